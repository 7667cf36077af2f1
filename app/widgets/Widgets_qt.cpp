// The window layer drawn by Qt 6 Widgets. Designed pixels are Qt's
// device-independent pixels, so the layout scales with the screen's pixel
// ratio as it is.
#include "Native.h"
#include "Widgets_qt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string_view>

namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

QRect QRectOf(const TRect& r) { return {r.Left, r.Top, r.Width, r.Height}; }
TRect TRectOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QColor ColorOf(TColor color)
{
    switch (color) {
    case clRed:
        return {255, 0, 0};
    case clBtnFace:
        return QApplication::palette().color(QPalette::Button);
    case clWindowText:
        break;
    }
    return QApplication::palette().color(QPalette::WindowText);
}

// Fonts with the metrics of the usual sans fonts, narrowed a little so that
// every text of the window fits the box it was designed in with
// "MS Sans Serif".
const QStringList kFallbackFamilies = {"Liberation Sans", "Arimo", "Nimbus Sans"};
constexpr int kFallbackStretch = 93;

// Each control's Qt widget, owned here; a native parent is destroyed only
// after its children, so it never deletes one of ours.
class QtNative : public TNative {
public:
    explicit QtNative(std::unique_ptr<QWidget> widget) : widget_(std::move(widget)) {}
    QWidget& Widget() const { return *widget_; }

    void Apply(const TControl& control) override;
    TRect Bounds() const override { return TRectOf(widget_->geometry()); }
    void SetBounds(const TRect& bounds) override { widget_->setGeometry(QRectOf(bounds)); }
    bool Visible() const override { return widget_->isVisible(); }
    bool Enabled() const override { return widget_->isEnabled(); }

private:
    std::unique_ptr<QWidget> widget_;
};

QWidget& WidgetOfNative(const TNative& native) { return static_cast<const QtNative&>(native).Widget(); }

QWidget* ParentWidget(const TControl& control)
{
    return control.Parent() != nullptr ? &WidgetOfNative(control.Parent()->Native()) : nullptr;
}

const TWinControl& RootOf(const TControl& control)
{
    const TControl* root = &control;
    while (root->Parent() != nullptr)
        root = root->Parent();
    return static_cast<const TWinControl&>(*root);
}

// Qt keeps one focus chain per window; it follows the layer's tab sequence.
void ChainTabOrder(const TControl& anyControl)
{
    QWidget* previous = nullptr;
    for (const TControl* control : widgets::TabSequence(RootOf(anyControl))) {
        QWidget* widget = &WidgetOfNative(control->Native());
        if (previous != nullptr)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

void QtNative::Apply(const TControl& control)
{
    // Settings change one at a time while the window is built: only what
    // really changed goes to Qt, which re-lays out on every font change.
    const QFont font = widgets::qt::FontOf(control.Font());
    if (widget_->font() != font)
        widget_->setFont(font);
    if (widget_->focusPolicy() != Qt::NoFocus)
        // Off the tab chain, a control still takes the focus by a click.
        widget_->setFocusPolicy(control.TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    // A screen reader names a list by the label that stands for it.
    if (const QString name = Q(control.AccessibleName()); widget_->accessibleName() != name)
        widget_->setAccessibleName(name);
}

void SetBackground(QWidget& widget, TColor color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, ColorOf(color));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// The form's window. The window manager brings the frame: Qt places the
// frame's corner and sizes the client area, which is what the form asks
// for. The outer size is known once the window is up and framed.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm& form) : form_(form)
    {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    }

    QMargins FrameMargins() const
    {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                outer.bottom() - inner.bottom()};
    }

    TRect Outer() const
    {
        const QMargins frame = FrameMargins();
        return {x(), y(), width() + frame.left() + frame.right(), height() + frame.top() + frame.bottom()};
    }

    void SetOuter(const TRect& outer)
    {
        const QMargins frame = FrameMargins();
        move(outer.Left, outer.Top);  // a window's position is its frame's
        resize(outer.Width - frame.left() - frame.right(), outer.Height - frame.top() - frame.bottom());
    }

    void SetClientBounds(const TRect& placement)
    {
        move(placement.Left, placement.Top);
        resize(placement.Width, placement.Height);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        form_.Realign();
    }

private:
    TForm& form_;
};

class FormNative : public QtNative {
public:
    explicit FormNative(TForm& form) : QtNative(std::make_unique<FormWidget>(form)), form_(form) {}

    void Apply(const TControl& control) override
    {
        QtNative::Apply(control);
        Form().setWindowTitle(Q(control.Caption()));
        SetBackground(Form(), control.Color());
    }
    TRect Bounds() const override { return Form().Outer(); }
    void SetBounds(const TRect& bounds) override { Form().SetOuter(bounds); }
    void SetClientBounds(const TRect& placement) override { Form().SetClientBounds(placement); }
    TRect ClientRect() const override { return {0, 0, Form().width(), Form().height()}; }
    void Show() override
    {
        // Once, when every control is there and has its tab order.
        ChainTabOrder(form_);
        Form().show();
    }
    void Close() override { Form().close(); }

private:
    FormWidget& Form() const { return static_cast<FormWidget&>(Widget()); }

    TForm& form_;
};

class PanelWidget : public QFrame {
public:
    PanelWidget(TPanel& panel, QWidget* parent) : QFrame(parent), panel_(panel)
    {
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(1);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        panel_.Realign();
    }

private:
    TPanel& panel_;
};

class PanelNative : public QtNative {
public:
    explicit PanelNative(TPanel& panel)
        : QtNative(std::make_unique<PanelWidget>(panel, ParentWidget(panel)))
    {
        Widget().show();
    }

    void Apply(const TControl& control) override
    {
        QtNative::Apply(control);
        SetBackground(Widget(), control.Color());
    }
};

class LabelNative : public QtNative {
public:
    explicit LabelNative(TLabel& label)
        : QtNative(std::make_unique<QLabel>(ParentWidget(label))), label_(label)
    {
        Label().setTextFormat(Qt::PlainText);
        Label().setAlignment(Qt::AlignLeft | Qt::AlignTop);
        Label().setFocusPolicy(Qt::NoFocus);
        Label().show();
    }

    void Apply(const TControl& control) override
    {
        QtNative::Apply(control);
        QPalette palette = Label().palette();
        palette.setColor(QPalette::WindowText, ColorOf(control.Font().Color));
        Label().setPalette(palette);
        Label().setWordWrap(label_.WordWrap());
        Label().setText(Q(control.Caption()));
        FitToText();
    }

    void SetBounds(const TRect& bounds) override
    {
        QtNative::SetBounds(bounds);
        FitToText();
    }

private:
    QLabel& Label() const { return static_cast<QLabel&>(Widget()); }

    // An auto-sized label follows its text: the width of one line, or the
    // height of the wrapped lines. An empty one keeps its size.
    void FitToText()
    {
        if (!label_.AutoSize() || Label().text().isEmpty())
            return;
        if (label_.WordWrap())
            Label().resize(Label().width(), Label().heightForWidth(Label().width()));
        else
            Label().resize(QFontMetrics(Label().font()).horizontalAdvance(Label().text()), Label().height());
    }

    const TLabel& label_;
};

class ButtonNative : public QtNative {
public:
    explicit ButtonNative(TButton& button)
        : QtNative(std::make_unique<QPushButton>(ParentWidget(button)))
    {
        QObject::connect(&Button(), &QPushButton::clicked,
                         [&button] { widgets::RunHandler(button.OnClick, &button); });
        // As on Windows: Enter clicks the button that has the focus.
        Button().setAutoDefault(true);
        Button().show();
    }

    void Apply(const TControl& control) override
    {
        QtNative::Apply(control);
        Button().setText(Q(control.Caption()));
    }

    void Click() override { Button().click(); }

private:
    QPushButton& Button() const { return static_cast<QPushButton&>(Widget()); }
};

// Every row of a list is one designed height tall, whatever the font.
class FixedRowHeight : public QStyledItemDelegate {
public:
    explicit FixedRowHeight(QObject* parent) : QStyledItemDelegate(parent) {}
    int height = 13;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height};
    }
};

class ListBoxNative : public QtNative {
public:
    explicit ListBoxNative(TListBox& list)
        : QtNative(std::make_unique<QListWidget>(ParentWidget(list))),
          list_(list),
          rows_(new FixedRowHeight(&List()))
    {
        List().setSelectionMode(QAbstractItemView::SingleSelection);
        List().setSortingEnabled(false);
        List().setUniformItemSizes(true);
        List().setItemDelegate(rows_);
        // The two signals of one change come in either order; OnClick runs
        // once, when the selected row is another than last time.
        QObject::connect(&List(), &QListWidget::currentRowChanged, [this] { SelectionMoved(); });
        QObject::connect(&List(), &QListWidget::itemSelectionChanged, [this] { SelectionMoved(); });
        List().show();
    }

    void Apply(const TControl& control) override
    {
        QtNative::Apply(control);
        if (rows_->height != list_.ItemHeight()) {
            rows_->height = list_.ItemHeight();
            List().doItemsLayout();
        }
    }

    void AddItem(const std::string& text) override
    {
        const QSignalBlocker quiet(List());
        List().addItem(Q(text));
    }

    void ClearItems() override
    {
        const QSignalBlocker quiet(List());
        List().clear();
        reported_ = -1;
    }

    std::string ItemText(int index) const override
    {
        const QListWidgetItem* item = List().item(index);
        return item != nullptr ? S(item->text()) : std::string();
    }

    int ItemIndex() const override
    {
        const QList<QListWidgetItem*> selected = List().selectedItems();
        return selected.isEmpty() ? -1 : List().row(selected.front());
    }

    // Set by the program, not by the user: no OnClick.
    void SetItemIndex(int index) override
    {
        const QSignalBlocker quiet(List());
        if (index < 0)
            List().selectionModel()->clear();
        else
            List().setCurrentRow(index);
        reported_ = ItemIndex();
    }

    // Lays out the rows first, which costs one pass over all of them.
    void ShowItem(int index) override { List().scrollToItem(List().item(index)); }

    bool ItemInView(int index) const override
    {
        const QListWidgetItem* item = List().item(index);
        return item != nullptr && List().viewport()->rect().contains(List().visualItemRect(item));
    }

private:
    QListWidget& List() const { return static_cast<QListWidget&>(Widget()); }

    void SelectionMoved()
    {
        const int index = ItemIndex();
        if (index == reported_)
            return;
        reported_ = index;
        widgets::RunHandler(list_.OnClick, &list_);
    }

    TListBox& list_;
    FixedRowHeight* rows_;  // owned by the list
    int reported_ = -1;
};

// The fixed command line that QApplication wants: the program reads none.
int appArgc = 1;
char appName[] = "Zandrel";
char* appArgv[] = {appName, nullptr};
std::unique_ptr<QApplication> app;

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

// Reports the box once it is up and modal, then presses its "OK". A box
// that is not modal by then goes unreported, so that a test fails rather
// than waits. What the observer throws must not pass through Qt: it is
// kept and thrown again once the box is gone.
void ReportAndDismiss(QMessageBox& box, std::exception_ptr& thrown)
{
    try {
        if (QApplication::activeModalWidget() == &box && messageBoxSeen)
            messageBoxSeen(S(box.text()), S(box.windowTitle()));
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

QWidget* widgets::qt::WidgetOf(const TControl& control) { return &WidgetOfNative(control.Native()); }

QFont widgets::qt::FontOf(const TFont& font)
{
    // Asking the font database is slow, and every control asks.
    static std::map<std::pair<std::string, int>, QFont> made;
    const auto key = std::make_pair(font.Name, font.Height);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    QFont result;
    const QString family = Q(font.Name);
    if (QFontDatabase::hasFamily(family)) {
        result.setFamily(family);
    } else {
        result.setFamilies(kFallbackFamilies);
        result.setStretch(kFallbackStretch);
    }
    // The height is the character height in pixels; a positive one counts
    // the line's leading too, which Qt has no setting for.
    result.setPixelSize(std::abs(font.Height));
    return made[key] = result;
}

namespace widgets::backend {

std::unique_ptr<TNative> MakeForm(TForm& form) { return std::make_unique<FormNative>(form); }
std::unique_ptr<TNative> MakePanel(TPanel& panel) { return std::make_unique<PanelNative>(panel); }
std::unique_ptr<TNative> MakeLabel(TLabel& label) { return std::make_unique<LabelNative>(label); }
std::unique_ptr<TNative> MakeButton(TButton& button) { return std::make_unique<ButtonNative>(button); }
std::unique_ptr<TNative> MakeListBox(TListBox& list) { return std::make_unique<ListBoxNative>(list); }

void InitApplication()
{
    app = std::make_unique<QApplication>(appArgc, appArgv);
    QApplication::setQuitOnLastWindowClosed(true);
}

void QuitApplication() { app.reset(); }

void SetApplicationIcon(const std::string& resourceName)
{
    QApplication::setWindowIcon(QIcon(":/icons/" + Q(resourceName) + ".png"));
}

int RunEventLoop(TForm& mainForm)
{
    mainForm.Show();
    return QApplication::exec();
}

void ShowMessageBox(const std::string& text, const std::string& caption)
{
    std::exception_ptr thrown;
    {
        ScreenCentredMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok);
        WithoutGlyphs(box);
        if (messageBoxSeen)
            QTimer::singleShot(0, &box, [&box, &thrown] { ReportAndDismiss(box, thrown); });
        box.exec();
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

void SetMessageBoxObserver(widgets::testing::MessageBoxSeen seen) { messageBoxSeen = std::move(seen); }

void RunSoon(std::function<void()> task) { QTimer::singleShot(0, QApplication::instance(), std::move(task)); }

}  // namespace widgets::backend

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

}  // namespace

void widgets::backend::BeginBusy(TForm& form)
{
    deafness = std::make_unique<FormDeafness>(WidgetOfNative(form.Native()));
    QApplication::instance()->installEventFilter(deafness.get());
}

// One pass of the event loop may leave out a source that was ready (the
// glib loop takes only those of the highest priority), so the passes go on
// until none finds anything, or for this long at the most.
constexpr int kMostMsPerTurn = 10;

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
