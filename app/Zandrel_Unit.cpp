#include "Zandrel_Unit.h"

#include "Form1Layout.h"
#include "Form1Texts.h"
#include "loco/Locos.h"

#include <algorithm>
#include <cassert>
#include <variant>

TForm1* Form1 = nullptr;

namespace {

template <class T>
using FieldOf = T* TForm1::*;

// The fields the stored layout binds its controls to, by name.
struct FieldBinding {
    std::string_view name;
    std::variant<FieldOf<TPanel>, FieldOf<TButton>, FieldOf<TListBox>, FieldOf<TLabel>> field;
};

const FieldBinding kFields[] = {
    {"Panel1", &TForm1::Panel1},     {"Panel3", &TForm1::Panel3},
    {"EndeButton", &TForm1::EndeButton}, {"TSButton", &TForm1::TSButton},
    {"BPButton", &TForm1::BPButton}, {"ListBox1", &TForm1::ListBox1},
    {"ListBox2", &TForm1::ListBox2}, {"Label1", &TForm1::Label1},
    {"Label2", &TForm1::Label2},     {"Label3", &TForm1::Label3},
    {"Label4", &TForm1::Label4},     {"Label5", &TForm1::Label5},
    {"Label6", &TForm1::Label6},     {"Label7", &TForm1::Label7},
    {"Label8", &TForm1::Label8},     {"Label9", &TForm1::Label9},
    {"Label10", &TForm1::Label10},
};

struct HandlerBinding {
    std::string_view name;
    void (TForm1::*handler)(TObject*);
};

const HandlerBinding kHandlers[] = {
    {"EndeButtonClick", &TForm1::EndeButtonClick},
    {"FormCreate", &TForm1::FormCreate},
    {"TSButtonClick", &TForm1::TSButtonClick},
    {"ListBox1Click", &TForm1::ListBox1Click},
};

template <class T>
void BindField(TForm1& form, T* control)
{
    const auto binding = std::find_if(std::begin(kFields), std::end(kFields),
                                      [&](const FieldBinding& b) { return b.name == control->Name(); });
    assert(binding != std::end(kFields) && "a control of the layout has no field");
    form.*std::get<FieldOf<T>>(binding->field) = control;
}

void ApplyCommon(TControl& control, const TControlLayout& layout)
{
    control.SetBoundsRect(layout.Bounds);
    control.SetCaption(std::string(layout.Caption));
    control.SetAlign(layout.Align);
    control.SetTabOrder(layout.TabOrder);
    control.SetTabStop(layout.TabStop);
    if (!layout.AccessibleName.empty())
        control.SetAccessibleName(std::string(layout.AccessibleName));
    if (layout.FontColor != control.Font().Color) {
        TFont font = control.Font();
        font.Color = layout.FontColor;
        control.SetFont(font);
    }
}

}  // namespace

TForm1::TForm1(ProgramDirSource programDir)
    : TForm("Form1"), programDirSource_(std::move(programDir))
{
    LoadLayout();
}

std::filesystem::path TForm1::DefaultProgramDir()
{
    return loco::DetermineProgramDir();
}

void TForm1::LoadLayout()
{
    const TFormLayout& layout = Form1Layout();
    SetFont(layout.Font);
    SetColor(layout.Color);
    SetCaption(std::string(texts::kCaption));
    SetClientBounds(layout.ClientBounds);
    for (const TControlLayout& c : layout.Controls) {
        TWinControl* parent = ParentNamed(c.Parent);
        const std::string name(c.Name);
        switch (c.Kind) {
        case TControlKind::ckPanel:
            BindField(*this, parent->Add<TPanel>(name));
            break;
        case TControlKind::ckLabel: {
            TLabel* label = parent->Add<TLabel>(name);
            label->SetAutoSize(c.AutoSize);
            label->SetWordWrap(c.WordWrap);
            BindField(*this, label);
            break;
        }
        case TControlKind::ckButton: {
            TButton* button = parent->Add<TButton>(name);
            button->OnClick = Handler(c.OnClick);
            BindField(*this, button);
            break;
        }
        case TControlKind::ckListBox: {
            TListBox* list = parent->Add<TListBox>(name);
            list->SetItemHeight(c.ItemHeight);
            list->OnClick = Handler(c.OnClick);
            BindField(*this, list);
            break;
        }
        }
        ApplyCommon(*parent->Children().back(), c);
    }
    for (const TControlLayout& c : layout.Controls)
        if (!c.FocusControl.empty())
            static_cast<TLabel*>(ControlNamed(c.Name))->SetFocusControl(ControlNamed(c.FocusControl));
    // Runs once every control is made and set, before the window is shown.
    Handler(layout.OnCreate)(this);
}

TWinControl* TForm1::ParentNamed(std::string_view name)
{
    if (name == Name())
        return this;
    for (const auto& child : Children())
        if (child->Name() == name)
            return dynamic_cast<TWinControl*>(child.get());
    assert(false && "the layout names a parent before it is made");
    return this;
}

TControl* TForm1::ControlNamed(std::string_view name)
{
    for (const FieldBinding& binding : kFields)
        if (binding.name == name)
            return std::visit([this](auto field) -> TControl* { return this->*field; }, binding.field);
    assert(false && "the layout names an unknown control");
    return nullptr;
}

TNotifyEvent TForm1::Handler(std::string_view name)
{
    if (name.empty())
        return nullptr;
    const auto binding = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                      [&](const HandlerBinding& b) { return b.name == name; });
    assert(binding != std::end(kHandlers) && "the layout names an unknown handler");
    return [this, handler = binding->handler](TObject* Sender) { (this->*handler)(Sender); };
}

void TForm1::EndeButtonClick(TObject* /*Sender*/)
{
    Close();
}

void TForm1::FormCreate(TObject* /*Sender*/)
{
    ProgramDir = programDirSource_();
    for (const std::filesystem::path& entry : loco::ScanLocos(ProgramDir, &ScannedDir))
        ListBox1->AddItem(loco::DisplayText(entry), entry);
}

void TForm1::TSButtonClick(TObject* Sender)
{
    ListBox2->Clear();
    if (ListBox1->Count() == 0)
        return;
    const loco::LocoVariant variant = Sender == TSButton ? loco::lvMSTS : loco::lvBinPatch;
    loco::LocoList locos;
    for (int i = 0; i < ListBox1->Count(); ++i)
        locos.push_back(ListBox1->ItemName(i));
    // The list grows on the screen while the run goes on; the window takes
    // no input until the run has ended, and shows its end with the status.
    // Neither a close request nor the session's end cuts the run short.
    // The files are worked on by a worker, so that a call that blocks (a
    // share gone away, a disk spinning up) never keeps the window from
    // answering; each entry's line or box comes on the window's thread
    // before the next entry is started.
    TBusyRun run(*this, *ListBox2, std::string(texts::kSwitchRunning));
    const bool onDisk = run.OnWorker([&] {
        return loco::SwitchLocos(variant, ProgramDir, locos,
                                 run.OnWindow([this, &run](const std::filesystem::path& entry) {
                                     ListBox2->AddItem(loco::DisplayText(entry), entry);
                                     run.Step();
                                 }),
                                 run.OnWindow([](const loco::FailureMessage& message) { ShowMessage(message.Text()); }),
                                 {ScannedDir});
    });
    // The status says the locomotives suit the variant now, which holds only
    // once their engines are safely on the disk. The second list still
    // shows what was replaced.
    if (!onDisk) {
        ShowMessage(loco::DisplayText(ProgramDir) + std::string(texts::kFolderNotFlushed));
        return;
    }
    const bool msts = variant == loco::lvMSTS;
    Label3->SetCaption(std::string(msts ? texts::kMstsGerman : texts::kBinPatchGerman));
    Label4->SetCaption(std::string(msts ? texts::kMstsEnglish : texts::kBinPatchEnglish));
}

void TForm1::ListBox1Click(TObject* /*Sender*/)
{
    ListBox1->SetItemIndex(-1);  // the left list never keeps a highlighted entry
}

std::string ExecutableNameOf(const std::filesystem::path& exe)
{
    const std::size_t dirLength = loco::ProgramDirOf(exe).native().size();
    return loco::DisplayText(std::filesystem::path(exe.native().substr(dirLength)));
}

std::string ExecutableName() { return ExecutableNameOf(loco::ExecutablePath()); }
