#pragma once
// The main window: the locomotives found beside the program, the two switch
// buttons, the switched locomotives, and the exit.

#include "loco/Locos.h"
#include "widgets/Widgets.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class TForm1 : public TForm {
public:
    // Where the program directory comes from: the running executable's, or
    // a test's fixture directory.
    using ProgramDirSource = std::function<std::filesystem::path()>;

    explicit TForm1(ProgramDirSource programDir = DefaultProgramDir);

    TPanel* Panel1 = nullptr;
    TPanel* Panel3 = nullptr;
    TButton* EndeButton = nullptr;
    TButton* TSButton = nullptr;
    TButton* BPButton = nullptr;
    TListBox* ListBox1 = nullptr;
    TListBox* ListBox2 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Label8 = nullptr;
    TLabel* Label9 = nullptr;
    TLabel* Label10 = nullptr;

    void EndeButtonClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    void TSButtonClick(TObject* Sender);
    void ListBox1Click(TObject* Sender);

    // Set by FormCreate, held until the window goes.
    std::filesystem::path ProgramDir;
    loco::ScannedFolder ScannedDir;  // the folder behind ProgramDir that was scanned

private:
    static std::filesystem::path DefaultProgramDir();

    void LoadLayout();
    TWinControl* ParentNamed(std::string_view name);
    TControl* ControlNamed(std::string_view name);
    TNotifyEvent Handler(std::string_view name);

    ProgramDirSource programDirSource_;
};

extern TForm1* Form1;

// The file name of the executable at `exe`, without its directory, as text:
// what the application object makes its title of.
std::string ExecutableNameOf(const std::filesystem::path& exe);
// The running executable's.
std::string ExecutableName();
