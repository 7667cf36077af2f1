/*
 * Fills a temporary folder with locomotive files and puts the main window over it. Locomotives are
 * written before MakeForm, whose window lists what it finds then; the functions that take a list
 * index read that window, so they need MakeForm first.
 */
#include "FormFixture.h"

#include "widgets/WidgetsTesting.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace formtest {

FormFixture::~FormFixture()
{
    // Both observers go before the window does, so that closing it cannot call back into a test's
    // state.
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
    // Counting from 100 keeps the names equally long up to 900 locomotives: a count of 3 gives
    // n100 to n102.
    for (int i = 0; i < count; ++i)
        testdir::WriteLoco(dir, "QK_110n" + std::to_string(100 + i));
}

TForm1& FormFixture::MakeForm()
{
    // The window's callback holds this fixture's address, so the window must not outlive it.
    form = std::make_unique<TForm1>([this] { return dir.Dir(); });
    return *form;
}

std::string FormFixture::ListedBase(int index) const
{
    const std::string engine = form->ListBox1->ItemText(index);
    // "QK_110a.ENG" gives "QK_110a"; the ending is cut by length, unchecked.
    return engine.substr(0, engine.size() - std::string(".ENG").size());
}

bool FormFixture::FolderTakesName(const std::string& name) const
{
    // Opening truncates, and the probe is removed below: a file already there under that name
    // would be lost.
    std::ofstream probe(dir / name);
    const bool taken = probe.is_open();
    probe.close();
    std::error_code ignored;
    std::filesystem::remove(dir / name, ignored);
    return taken;
}

namespace {

// A path as markup writes it where "/" may not stand, in a file name.
std::string WithSlashesAsEntities(const std::filesystem::path& path)
{
    std::string written;
    // "/tmp/a" becomes "&#47;tmp&#47;a".
    for (const char c : path.generic_string())
        written += c == '/' ? std::string("&#47;") : std::string(1, c);
    return written;
}

}  // namespace

// No "/" in a name: an element stays open to the name's end.
std::vector<MarkupName> MarkupNames(const std::filesystem::path& image)
{
    return {
        {"an image, which a renderer reads from its path", "QK_110<img src=\"" + WithSlashesAsEntities(image) + "\">"},
        {"a span with a red background", "QK_110<span style=\"background-color:red\">rot red"},
        {"a link, drawn large", "QK_110<a href=\"https:&#47;&#47;example.org&#47;x\" style=\"font-size:40px\">WEITER"},
        {"a character entity", "QK_110a&amp;b"},
        {"a numeric entity for a slash", "QK_110a&#47;b"},
        {"a lone less-than sign", "QK_110<b"},
        {"a mnemonic", "QK_110&Weiter"},
        {"a doubled ampersand", "QK_110a&&b"},
    };
}

void FormFixture::RemoveListedFile(int index, const std::string& extension) const
{
    // A file already gone raises no error here.
    std::filesystem::remove(dir / (ListedBase(index) + extension));
}

}  // namespace formtest
