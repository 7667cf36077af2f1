// The application object's Qt side: the QApplication, its icon, and the
// event loop that runs the main form.
#include "Backend_qt.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <memory>

namespace {

// The fixed command line that QApplication wants: the program reads none.
int appArgc = 1;
char appName[] = "Zandrel";
char* appArgv[] = {appName, nullptr};
std::unique_ptr<QApplication> app;

}  // namespace

namespace widgets::backend {

void InitApplication()
{
    app = std::make_unique<QApplication>(appArgc, appArgv);
    QApplication::setQuitOnLastWindowClosed(true);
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
