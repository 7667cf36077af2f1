/*
 * Sets up a locomotive folder and the window over it; files must be written before MakeForm, which
 * scans them.
 */
#include "FormFixture.h"

#include "widgets/WidgetsTesting.h"

#include <filesystem>

namespace formtest {

FormFixture::~FormFixture()
{
    // Observers go first because those the tests install may read the form.
    widgets::testing::SetMessageBoxObserver(nullptr);
    widgets::testing::SetBusyStepObserver(nullptr);
    form.reset();
}

void FormFixture::WriteLocos(std::initializer_list<const char*> bases) const
{
    for (const char* base : bases)
        testdir::WriteLoco(dir, base);
}

void FormFixture::WriteNumberedLocos(int count) const
{
    // Starting at 100 keeps names equally long up to 900 locomotives.
    for (int i = 0; i < count; ++i)
        testdir::WriteLoco(dir, "QK_110n" + std::to_string(100 + i));
}

TForm1& FormFixture::MakeForm()
{
    form = std::make_unique<TForm1>([this] { return dir.Dir(); });
    return *form;
}

std::string FormFixture::ListedBase(int index) const
{
    // Display text, so "QK_110a.ENG" gives "QK_110a", but a non-UTF-8 file name would not match.
    const std::string engine = form->ListBox1->ItemText(index);
    return engine.substr(0, engine.size() - std::string(".ENG").size());
}

void FormFixture::RemoveListedFile(int index, const std::string& extension) const
{
    // A file already gone raises no error.
    std::filesystem::remove(dir / (ListedBase(index) + extension));
}

}  // namespace formtest
