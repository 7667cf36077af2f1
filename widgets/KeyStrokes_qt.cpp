// One key stroke, one action. A key held down repeats, and its repeats go
// where the focus is by then: to the next message box, or, once the box that
// the first press answered is gone, to the form's focused button. Buttons
// and dialogs act on the first press of a stroke only.
#include "Backend_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

namespace {

class OneActionPerKeyStroke : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease) {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            lastRelease_ = {key.key(), key.timestamp()};
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!Repeats(key) || !Activates(key.key()) || !ActsOnKeys(*receiver))
            return false;
        event->accept();  // taken here, so that no parent acts on it either
        return true;
    }

private:
    struct Release {
        int key = 0;
        quint64 timestamp = 0;
    };

    // A repeat is a release and a press of the same moment. Qt marks the
    // press as such where it sees both at once; on X11 it may read the
    // release before the press has come, and then it does not.
    bool Repeats(const QKeyEvent& press) const
    {
        return press.isAutoRepeat() ||
               (press.timestamp() != 0 && press.key() == lastRelease_.key &&
                press.timestamp() == lastRelease_.timestamp);
    }

    static bool Activates(int key)
    {
        return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
    }

    static bool ActsOnKeys(QObject& receiver)
    {
        return qobject_cast<QAbstractButton*>(&receiver) != nullptr || qobject_cast<QDialog*>(&receiver) != nullptr;
    }

    Release lastRelease_;
};

}  // namespace

void widgets::qt::detail::InstallOneActionPerKeyStroke()
{
    QApplication::instance()->installEventFilter(new OneActionPerKeyStroke(QApplication::instance()));
}
