// The controls inside the form, drawn by Qt widgets: panels, labels,
// buttons and lists, with the settings every control shares.
#include "Backend_qt.h"
#include "widgets/WidgetsTesting_qt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

using namespace widgets::qt::detail;

QColor widgets::qt::detail::ColorOf(TColor color)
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

void widgets::qt::detail::SetBackground(QWidget& widget, TColor color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, ColorOf(color));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void QtNative::Apply(const TControl& control)
{
    // Settings change one at a time while the window is built: only what
    // really changed goes to Qt, which re-lays out on every font change.
    const QFont font = widgets::qt::FontOf(control.Font());
    if (Widget().font() != font)
        Widget().setFont(font);
    if (Widget().focusPolicy() != Qt::NoFocus)
        // Off the tab chain, a control still takes the focus by a click.
        Widget().setFocusPolicy(control.TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
    // A screen reader names a list by the label that stands for it.
    if (const QString name = Q(control.AccessibleName()); Widget().accessibleName() != name)
        Widget().setAccessibleName(name);
}

QWidget* widgets::qt::WidgetOf(const TControl& control) { return &WidgetOfNative(control.Native()); }

namespace {

class PanelWidget : public Realigning<QFrame> {
public:
    PanelWidget(TPanel& panel, QWidget* parent) : Realigning(panel, parent)
    {
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(1);
        setFocusPolicy(Qt::NoFocus);
    }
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

    // A held list keeps what is added: Qt would lay out every row anew at
    // each turn of the event loop that follows an added item.
    void AddItem(const std::string& text) override
    {
        if (held_) {
            kept_.push_back(Q(text));
            return;
        }
        const QSignalBlocker quiet(List());
        List().addItem(Q(text));
    }

    void ClearItems() override
    {
        kept_.clear();
        const QSignalBlocker quiet(List());
        List().clear();
        reported_ = -1;
    }

    std::string ItemText(int index) const override
    {
        if (const QListWidgetItem* item = List().item(index))
            return S(item->text());
        const qsizetype kept = index - List().count();
        return index >= 0 && kept < kept_.size() ? S(kept_[kept]) : std::string();
    }

    // Held, the list paints nothing, however often the loop turns. Let go,
    // what was kept goes in at once and is laid out and painted now, so
    // that a show pays for its paint itself.
    void HoldPainting(bool hold) override
    {
        held_ = hold;
        List().viewport()->setUpdatesEnabled(!hold);
        if (hold)
            return;
        AddKept();
        List().viewport()->repaint();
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
    void ShowItem(int index) override
    {
        AddKept();
        List().scrollToItem(List().item(index));
    }

    bool ItemInView(int index) const override
    {
        const QListWidgetItem* item = List().item(index);
        return item != nullptr && List().viewport()->rect().contains(List().visualItemRect(item));
    }

private:
    QListWidget& List() const { return static_cast<QListWidget&>(Widget()); }

    void AddKept()
    {
        if (kept_.isEmpty())
            return;
        const QSignalBlocker quiet(List());
        List().addItems(kept_);
        kept_.clear();
    }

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
    bool held_ = false;
    QStringList kept_;
};

}  // namespace

namespace widgets::backend {

std::unique_ptr<TNative> MakePanel(TPanel& panel) { return std::make_unique<PanelNative>(panel); }
std::unique_ptr<TNative> MakeLabel(TLabel& label) { return std::make_unique<LabelNative>(label); }
std::unique_ptr<TNative> MakeButton(TButton& button) { return std::make_unique<ButtonNative>(button); }
std::unique_ptr<TNative> MakeListBox(TListBox& list) { return std::make_unique<ListBoxNative>(list); }

}  // namespace widgets::backend
