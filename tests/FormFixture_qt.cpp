// The fixture's part that Qt does its own way: the window shown once it is
// exposed, an event round trip as the window manager's ping, and input
// queued as the platform queues it.
#include "FormFixture.h"

#include "widgets/WidgetsTesting_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <future>

namespace formtest {

bool ShowOnScreen(TForm& form)
{
    form.Show();
    return QTest::qWaitForWindowExposed(widgets::qt::WidgetOf(form));
}

// An event posted to the application, which must come back within a second.
bool AnsweredWithinASecond(const TForm& /*form*/)
{
    auto answer = std::make_shared<std::promise<void>>();
    std::future<void> answered = answer->get_future();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [answer] { answer->set_value(); }, Qt::QueuedConnection);
    return answered.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

void AnswerPendingQuestions() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

void* MessageBoxUp() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

void PressEnterOn(void* box)
{
    QWindow* window = static_cast<QMessageBox*>(box)->windowHandle();
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QWindowSystemInterface::handleKeyEvent(window, type, Qt::Key_Return, Qt::NoModifier, "\r");
}

void CloseBox(void* box) { static_cast<QMessageBox*>(box)->hide(); }

struct LoopTimer::State {
    QTimer timer;
};

LoopTimer::LoopTimer(std::chrono::milliseconds interval, std::function<void()> tick) : state_(std::make_unique<State>())
{
    state_->timer.setInterval(interval);
    QObject::connect(&state_->timer, &QTimer::timeout, std::move(tick));
    state_->timer.start();
}

LoopTimer::~LoopTimer() = default;

}  // namespace formtest
