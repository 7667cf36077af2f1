// A busy run on Qt: the form is deaf while the run paints and answers the
// window system, and the input given to it meanwhile is dropped.
#include "Backend_qt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <memory>

namespace {

// While a run is on, the main form is deaf. Its input is dropped here, on
// its way in: what the user gives it while the run paints without input
// waits in the platform's queue, and reaches this filter at the latest when
// the run ends and lets it through. The window system's request to close
// the form is the click on its frame, and goes the same way. Every other
// window, a message box above all, takes its input as ever.
class FormDeafness : public QObject {
public:
    explicit FormDeafness(QWidget& form) : form_(form) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!IsUserInput(*event) || !OfForm(*receiver))
            return false;
        event->ignore();
        return true;
    }

private:
    static bool IsUserInput(const QEvent& event)
    {
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        case QEvent::Close:
            return event.spontaneous();
        default:
            return false;
        }
    }

    bool OfForm(QObject& receiver) const
    {
        if (receiver.isWidgetType())
            return static_cast<QWidget&>(receiver).window() == &form_;
        return receiver.isWindowType() && &receiver == static_cast<QObject*>(form_.windowHandle());
    }

    QWidget& form_;
};

std::unique_ptr<FormDeafness> deafness;

// One pass of the event loop may leave out a source that was ready (the
// glib loop takes only those of the highest priority), so the passes go on
// until none finds anything, or for this long at the most.
constexpr int kMostMsPerTurn = 10;

}  // namespace

// The session's end is refused by the application (Application_qt.cpp);
// an X session manager takes no reason.
void widgets::backend::BeginBusy(TForm& form, const std::string& /*reason*/)
{
    deafness = std::make_unique<FormDeafness>(qt::detail::WidgetOfNative(form.Native()));
    QApplication::instance()->installEventFilter(deafness.get());
}

// Paint requests, layouts, timers and the window manager's pings go
// through; the platform keeps the user's input back.
void widgets::backend::ShowChangesWithoutInput(TForm& /*form*/)
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kMostMsPerTurn);
}

// What the platform kept back comes through now, into the filter. The
// loop looks at the platform's queue only when woken, and a turn without
// input has already taken the wake-up that the input brought.
void widgets::backend::DropPendingInput(TForm& /*form*/)
{
    QAbstractEventDispatcher::instance()->wakeUp();
    QCoreApplication::processEvents(QEventLoop::AllEvents, kMostMsPerTurn);
}

void widgets::backend::EndBusy(TForm& /*form*/)
{
    QApplication::instance()->removeEventFilter(deafness.get());
    deafness.reset();
}
