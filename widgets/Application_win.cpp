// The application's native side: the common controls and our window
// classes, the icon, the event loop with the dialog keys, and the tasks a
// test runs from inside the loop.
#include "Backend_win.h"

#include <commctrl.h>

#include <functional>
#include <utility>
#include <vector>

using namespace widgets::win;

namespace {

std::vector<std::function<void()>>& SoonTasks()
{
    static std::vector<std::function<void()>> tasks;
    return tasks;
}

// A thread timer fires in every message loop, a message box's too.
void CALLBACK RunSoonTasks(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    auto tasks = std::move(SoonTasks());
    SoonTasks().clear();
    for (auto& task : tasks)
        task();
}


}  // namespace

void widgets::backend::InitApplication()
{
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterClasses();
    StartAccessibility();
}

void widgets::backend::QuitApplication() { StopAccessibility(); }

void widgets::backend::SetApplicationIcon(const std::string& resourceName)
{
    ApplicationIcon() = LoadIconW(GetModuleHandleW(nullptr), Wide(resourceName).c_str());
}

int widgets::backend::RunEventLoop(TForm& mainForm)
{
    mainForm.Show();
    HWND form = HandleOfForm(mainForm);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void widgets::backend::RunSoon(std::function<void()> task)
{
    SoonTasks().push_back(std::move(task));
    SetTimer(nullptr, 0, 0, RunSoonTasks);
}
