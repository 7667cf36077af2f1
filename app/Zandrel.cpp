// Zandrel: the program entry.
#include "Zandrel_Unit.h"

int main()
{
    TApplication application(ExecutableName());
    application.SetIcon("MAINICON");
    TForm1 form;
    Form1 = &form;
    return application.Run(form);
}
