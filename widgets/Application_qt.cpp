// The application object's Qt side: the QApplication, its icon, and the
// event loop that runs the main form.
#include "Backend_qt.h"

#include <QApplication>
#include <QIcon>
#include <QSessionManager>
#include <QTimer>

#include <memory>

namespace {

// The fixed command line that QApplication wants: the program reads none.
int appArgc = 1;
char appName[] = "Zandrel";
char* appArgv[] = {appName, nullptr};
std::unique_ptr<QApplication> app;

// The desktop's session manager asks before a logout or shutdown; during a
// run the answer is no. The manager takes a refusal only from a client that
// it let interact, so the program asks for that first. Outside a run the
// session may end: the window has nothing to keep.
void RefuseSessionEndDuringARun(QSessionManager& manager)
{
    if (!widgets::BusyRunOn())
        return;
    manager.allowsInteraction();
    manager.cancel();
}

}  // namespace

namespace widgets::backend {

void InitApplication()
{
    app = std::make_unique<QApplication>(appArgc, appArgv);
    QApplication::setQuitOnLastWindowClosed(true);
    // Called on the window's thread, inside whatever loop runs there.
    QObject::connect(app.get(), &QGuiApplication::commitDataRequest, app.get(), RefuseSessionEndDuringARun,
                     Qt::DirectConnection);
    qt::detail::InstallOneActionPerKeyStroke();
}

void QuitApplication() { app.reset(); }

void SetApplicationIcon(const std::string& resourceName)
{
    QApplication::setWindowIcon(QIcon(":/icons/" + qt::detail::Q(resourceName) + ".png"));
}

int RunEventLoop(TForm& mainForm)
{
    mainForm.Show();
    return QApplication::exec();
}

void RunSoon(std::function<void()> task) { QTimer::singleShot(0, QApplication::instance(), std::move(task)); }

}  // namespace widgets::backend
