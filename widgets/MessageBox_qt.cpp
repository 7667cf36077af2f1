// The plain modal message box, centred on the screen, and the observer that
// answers it in tests.
#include "Backend_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QTimer>

#include <exception>

using namespace widgets::qt::detail;

namespace {

widgets::testing::MessageBoxSeen messageBoxSeen;

// Centred on the screen, as the program's boxes are, not on the window.
class ScreenCentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(screen.center());
        move(frame.topLeft());
    }
};

// What a label shows: its text, or where Qt renders it as markup, what
// that leaves of it to read.
QString ShownText(const QLabel& label)
{
    const bool plain = label.textFormat() == Qt::PlainText ||
                       (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text()));
    return plain ? label.text() : QTextDocumentFragment::fromHtml(label.text()).toPlainText();
}

// The box's texts as a user reads them, one label a line.
QString ShownText(const QMessageBox& box)
{
    QStringList lines;
    for (const QLabel* label : box.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            lines << ShownText(*label);
    return lines.join(u'\n');
}

// The text comes from the folder: a name may hold "<", "&" and quotes, and
// the box's default is to render what looks like markup, which loads
// images from any path and draws links. Every label of the box shows its
// text as it is, and none opens a link.
void AsPlainText(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(label->textInteractionFlags() &
                                       ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    }
}

// Reports the box once it is up and modal, then presses its "OK". A box
// that is not modal by then goes unreported, so that a test fails rather
// than waits. What the observer throws must not pass through Qt: it is
// kept and thrown again once the box is gone.
void ReportAndDismiss(QMessageBox& box, std::exception_ptr& thrown)
{
    try {
        if (QApplication::activeModalWidget() == &box && messageBoxSeen)
            messageBoxSeen(S(ShownText(box)), S(box.windowTitle()));
    } catch (...) {
        thrown = std::current_exception();
    }
    box.button(QMessageBox::Ok)->click();
}

// A plain box: some styles put a stock picture on a standard button.
void WithoutGlyphs(QMessageBox& box)
{
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
}

}  // namespace

namespace widgets::backend {

void ShowMessageBox(const std::string& text, const std::string& caption)
{
    std::exception_ptr thrown;
    {
        ScreenCentredMessageBox box(QMessageBox::NoIcon, Q(caption), QString(), QMessageBox::Ok);
        AsPlainText(box);
        box.setText(Q(text));
        WithoutGlyphs(box);
        if (messageBoxSeen)
            QTimer::singleShot(0, &box, [&box, &thrown] { ReportAndDismiss(box, thrown); });
        box.exec();
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

void SetMessageBoxObserver(widgets::testing::MessageBoxSeen seen) { messageBoxSeen = std::move(seen); }

}  // namespace widgets::backend
