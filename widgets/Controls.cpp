// What the controls keep of their settings, beside their native side, and
// how a container aligns its children.
#include "Native.h"

#include <algorithm>
#include <cassert>
#include <utility>

TControl::TControl(std::string name, TWinControl* parent)
    : name_(std::move(name)), parent_(parent)
{
}

TControl::~TControl() = default;

void TControl::AttachNative(std::unique_ptr<TNative> native)
{
    assert(!native_);
    native_ = std::move(native);
    Changed();
}

void TControl::Changed()
{
    if (native_)
        native_->Apply(*this);
}

TRect TControl::BoundsRect() const { return native_->Bounds(); }
TRect TControl::ClientRect() const { return native_->ClientRect(); }
bool TControl::Visible() const { return native_->Visible(); }
bool TControl::Enabled() const { return native_->Enabled(); }

void TControl::SetBoundsRect(const TRect& bounds)
{
    native_->SetBounds(bounds);
    // An aligned control goes back where its alignment puts it.
    if (align_ != alNone && parent_ != nullptr)
        parent_->Realign();
    Resized();
}

void TControl::SetAlign(TAlign align)
{
    align_ = align;
    Changed();
    if (parent_ != nullptr)
        parent_->Realign();
}
void TControl::SetTabOrder(int order) { tabOrder_ = order; Changed(); }
void TControl::SetTabStop(bool tabStop) { tabStop_ = tabStop; Changed(); }
void TControl::SetCaption(const std::string& caption)
{
    caption_ = caption;
    Changed();
    CaptionChanged();
}
void TControl::SetFont(const TFont& font) { font_ = font; Changed(); }
void TControl::SetColor(TColor color) { color_ = color; Changed(); }

const TFont& TControl::Font() const
{
    static const TFont kDefault;
    if (font_)
        return *font_;
    return parent_ != nullptr ? parent_->Font() : kDefault;
}

void TWinControl::Realign()
{
    if (realigning_)
        return;  // placing a child calls back here
    realigning_ = true;
    TRect free = ClientRect();
    for (const auto& child : children_) {
        if (child->Align() != alBottom)
            continue;
        const int height = child->BoundsRect().Height;
        child->SetBoundsRect({free.Left, free.Top + free.Height - height, free.Width, height});
        free.Height = std::max(0, free.Height - height);
    }
    for (const auto& child : children_)
        if (child->Align() == alClient)
            child->SetBoundsRect(free);
    realigning_ = false;
}

TPanel::TPanel(std::string name, TWinControl* parent) : TWinControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakePanel(*this));
}

TLabel::TLabel(std::string name, TWinControl* parent) : TControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakeLabel(*this));
}

void TLabel::SetAutoSize(bool autoSize) { autoSize_ = autoSize; Changed(); }
void TLabel::SetWordWrap(bool wordWrap) { wordWrap_ = wordWrap; Changed(); }

void TLabel::SetFocusControl(TControl* control)
{
    if (focusControl_ != nullptr) {
        focusControl_->labelledBy_ = nullptr;
        focusControl_->Changed();
    }
    focusControl_ = control;
    if (focusControl_ != nullptr) {
        focusControl_->labelledBy_ = this;
        focusControl_->Changed();
    }
    Changed();  // a backend may order the label beside its control
}

void TLabel::CaptionChanged()
{
    if (focusControl_ != nullptr)
        focusControl_->Changed();
}

std::string TControl::AccessibleName() const
{
    if (labelledBy_ != nullptr && !labelledBy_->Caption().empty())
        return labelledBy_->Caption();
    return accessibleName_;
}

void TControl::SetAccessibleName(const std::string& name)
{
    accessibleName_ = name;
    Changed();
}

TButton::TButton(std::string name, TWinControl* parent) : TControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakeButton(*this));
}

void TButton::Click() { Native().Click(); }

TListBox::TListBox(std::string name, TWinControl* parent) : TControl(std::move(name), parent)
{
    AttachNative(widgets::backend::MakeListBox(*this));
}

void TListBox::AddItem(const std::string& text, const std::filesystem::path& name)
{
    names_.push_back(name);
    Native().AddItem(text);
}

void TListBox::Clear()
{
    names_.clear();
    Native().ClearItems();
}

int TListBox::Count() const { return static_cast<int>(names_.size()); }
std::string TListBox::ItemText(int index) const { return Native().ItemText(index); }
std::filesystem::path TListBox::ItemName(int index) const { return names_.at(static_cast<std::size_t>(index)); }
int TListBox::ItemIndex() const { return Native().ItemIndex(); }
void TListBox::SetItemIndex(int index) { Native().SetItemIndex(index); }
void TListBox::SetItemHeight(int height) { itemHeight_ = height; Changed(); }
bool TListBox::ItemInView(int index) const { return Native().ItemInView(index); }
