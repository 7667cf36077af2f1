// Start-up of the window, against a bare Qt window with the same controls:
// one process per run, which prints when its window is shown and idle and
// then ends, so that a timer of whole processes (hyperfine) measures from
// process start to idle. Also prints the process's peak memory then.
//
//   zandrel_startup form DIR   TForm1 on DIR, through the window layer
//   zandrel_startup bare N     the same controls straight in Qt, N list rows
//
// And for the hostile folders (bench/hostile-window.sh): the switch as a
// click on "-> MSTS" once the window is idle, its failure boxes answered,
// until it is done; and the folders themselves.
//
//   zandrel_startup switch DIR                 TForm1 on DIR, one click
//   zandrel_startup fixture KIND DIR           DIR made a folder of KIND:
//       colliding | plain    100,000 names, made to collide or not
//       users                a locomotive behind 800 folders of 400 users
//       links | links-most   20 locomotives behind 40 links of 2,000
//                            folders, or of as many as the walk takes
#include "HostileFolders_posix.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void ReportIdle(const char* what)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s idle, peak %ld KiB\n", what, usage.ru_maxrss);
    std::fflush(stdout);
}

int RunForm(const char* dir)
{
    TApplication application(ExecutableName());
    TForm1 form([dir] { return std::filesystem::path(dir) / ""; });
    widgets::testing::RunSoon([&form] {
        ReportIdle("form");
        form.Close();
    });
    return application.Run(form);
}

int RunSwitch(const char* dir)
{
    TApplication application(ExecutableName());
    TForm1 form([dir] { return std::filesystem::path(dir) / ""; });
    int failures = 0;
    widgets::testing::SetMessageBoxObserver([&failures](const std::string&, const std::string&) { ++failures; });
    widgets::testing::RunSoon([&form, &failures] {
        form.TSButton->Click();
        std::printf("switched %d, failed %d\n", form.ListBox2->Count(), failures);
        ReportIdle("switch");
        form.Close();
    });
    return application.Run(form);
}

int MakeFixture(const std::string& kind, const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "g");
    if (kind == "colliding" || kind == "plain")
        bench::MakeNames(dir / "g", 100000, kind == "colliding");
    else if (kind == "users")
        bench::MakeVariantBehindNamedUsers(dir, dir / "g", 800, 400);
    else if (kind == "links")
        bench::MakeVariantsBehindLinks(dir, dir / "g", 20, 40, 2000);
    else if (kind == "links-most")  // each link's text: DIR, its tree, the folders, the next
        bench::MakeVariantsBehindLinks(dir, dir / "g", 20, 40, 2048 / 40 - bench::Components(dir) - 2);
    else
        return 2;
    return 0;
}

// The window's controls, made the plain way: what any Qt program of this
// shape pays at start.
int RunBare(int rows)
{
    int argc = 1;
    char name[] = "bare";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QWidget window;
    window.setGeometry(198, 130, 642, 453);
    auto* top = new QFrame(&window);
    top->setFrameStyle(QFrame::Panel | QFrame::Raised);
    top->setGeometry(0, 0, 642, 412);
    auto* bottom = new QFrame(&window);
    bottom->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bottom->setGeometry(0, 412, 642, 41);
    for (int i = 0; i < 10; ++i) {
        auto* label = new QLabel(QString("Label %1 with a line of text").arg(i), top);
        label->setWordWrap(i < 4);
        label->setGeometry(28, 8 + 16 * i, 372, 13);
    }
    new QPushButton("-> MSTS", top);
    new QPushButton("-> BinPatch", top);
    new QPushButton("Ende/Exit", bottom);
    auto* left = new QListWidget(top);
    left->setGeometry(28, 232, 241, 153);
    new QListWidget(top);
    for (int i = 0; i < rows; ++i)
        left->addItem(QString("QK_110bench%1.ENG").arg(i));
    window.show();
    QTimer::singleShot(0, [&window] {
        ReportIdle("bare");
        window.close();
    });
    return application.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "form")
        return RunForm(argv[2]);
    if (mode == "bare")
        return RunBare(std::atoi(argv[2]));
    if (mode == "switch")
        return RunSwitch(argv[2]);
    if (mode == "fixture" && argc > 3)
        return MakeFixture(argv[2], argv[3]);
    std::fprintf(stderr, "usage: zandrel_startup form DIR | bare ROWS | switch DIR | fixture KIND DIR\n");
    return 2;
}
