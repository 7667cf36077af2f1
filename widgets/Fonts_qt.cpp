// Fonts: the designed "MS Sans Serif" where this machine has it, else a
// stand-in that fits the designed boxes.
#include "widgets/WidgetsTesting_qt.h"

#include "Backend_qt.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include <cstdlib>
#include <map>
#include <utility>

namespace {

// Fonts with the metrics of the usual sans fonts, narrowed a little so that
// every text of the window fits the box it was designed in with
// "MS Sans Serif".
const QStringList kFallbackFamilies = {"Liberation Sans", "Arimo", "Nimbus Sans"};
constexpr int kFallbackStretch = 93;

}  // namespace

QFont widgets::qt::FontOf(const TFont& font)
{
    // Asking the font database is slow, and every control asks.
    static std::map<std::pair<std::string, int>, QFont> made;
    const auto key = std::make_pair(font.Name, font.Height);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    QFont result;
    const QString family = detail::Q(font.Name);
    if (QFontDatabase::hasFamily(family)) {
        result.setFamily(family);
    } else {
        result.setFamilies(kFallbackFamilies);
        result.setStretch(kFallbackStretch);
    }
    // The height is the character height in pixels; a positive one counts
    // the line's leading too, which Qt has no setting for.
    result.setPixelSize(std::abs(font.Height));
    return made[key] = result;
}
