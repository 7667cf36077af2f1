// The window's thread while a busy run's work is on a worker: Qt's event
// loop, woken by an event the worker posts, so that the window system is
// answered whenever it asks. The form's input reaches the busy run's filter
// and is dropped there (BusyRun_qt.cpp).
#include "Backend_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

class QtWorkerWait final : public QObject, public widgets::backend::TWorkerWait {
public:
    QtWorkerWait()
    {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline_, &QTimer::timeout, this, [this] { late_ = true; });
    }

    // The flag holds the wake-up where a loop other than this wait's (a
    // show's, a message box's) takes the event.
    void Wake() override
    {
        woken_ = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

    void Wait(std::optional<std::chrono::steady_clock::time_point> deadline) override
    {
        late_ = false;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            deadline_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
        }
        while (!woken_.exchange(false) && !late_)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        deadline_.stop();
    }

protected:
    bool event(QEvent* event) override { return event->type() == QEvent::User || QObject::event(event); }

private:
    std::atomic<bool> woken_{false};
    bool late_ = false;
    QTimer deadline_;
};

}  // namespace

std::unique_ptr<widgets::backend::TWorkerWait> widgets::backend::MakeWorkerWait(TForm& /*form*/)
{
    return std::make_unique<QtWorkerWait>();
}
