// The application object, its title, and the tasks a test runs from inside
// its loop.
#include "Native.h"

#include <cassert>
#include <string>
#include <utility>

TApplication* Application = nullptr;

TApplication::TApplication(const std::string& exeName) : title_(ApplicationTitleOf(exeName))
{
    assert(Application == nullptr);
    widgets::backend::InitApplication();
    Application = this;
}

TApplication::~TApplication()
{
    Application = nullptr;
    widgets::backend::QuitApplication();
}

void TApplication::SetIcon(const std::string& resourceName) { widgets::backend::SetApplicationIcon(resourceName); }
int TApplication::Run(TForm& mainForm) { return widgets::backend::RunEventLoop(mainForm); }

namespace {

// `text` in lower case: ASCII, and the Latin-1 capitals (UTF-8 "À" to "Þ"
// but "×") that names of this code page use; everything else as it is.
std::string Lowered(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[++i]);
            const bool capital = next >= 0x80 && next <= 0x9E && next != 0x97;  // À..Þ but ×
            out += static_cast<char>(c);
            out += static_cast<char>(capital ? next + 0x20 : next);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::size_t FirstCharacterLength(const std::string& text)
{
    std::size_t length = text.empty() ? 0 : 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

}  // namespace

std::string ApplicationTitleOf(const std::string& exeName)
{
    const std::string name = exeName.substr(0, exeName.find('.'));
    const std::size_t first = FirstCharacterLength(name);
    return name.substr(0, first) + Lowered(name.substr(first));
}

void widgets::testing::RunSoon(std::function<void()> task)
{
    widgets::backend::RunSoon(std::move(task));
}
