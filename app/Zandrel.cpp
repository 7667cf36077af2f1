// Zandrel: the program entry.
#include "LibrarySearch.h"
#include "Zandrel_Unit.h"

int main()
{
    SearchSystemLibrariesOnly();
    TApplication application(ExecutableName());
    application.SetIcon("MAINICON");
    TForm1 form;
    Form1 = &form;
    return application.Run(form);
}
