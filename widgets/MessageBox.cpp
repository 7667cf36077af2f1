// The plain modal box, with the application's title, shown once a busy
// run has shown what it did so far.
#include "Native.h"

#include <string>
#include <utility>

void ShowMessage(const std::string& text)
{
    widgets::ShowBusyRunNow();
    widgets::backend::ShowMessageBox(text, Application != nullptr ? Application->Title() : std::string());
}

void widgets::testing::SetMessageBoxObserver(MessageBoxSeen seen)
{
    widgets::backend::SetMessageBoxObserver(std::move(seen));
}
