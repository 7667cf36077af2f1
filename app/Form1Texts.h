#pragma once
// The main window's texts, German first.

#include <string_view>

namespace texts {

#define ZANDREL_PUBLISHER_ADDRESS "www.example.org"

inline constexpr std::string_view kCaption = "Zandrel  (c) The Zandrel developers, 20.12.2026";

inline constexpr std::string_view kLabel7 =
    "Dieses Programm \u00e4ndert die Lokomotiven so, dass sie entweder zum original MSTS oder zum "
    "sogenannten Bin Patch kompatibel sind. Einfach auf den jeweiligen Schalter klicken. Es werden "
    "alle angezeigten Lokomotiven angepasst.";
inline constexpr std::string_view kLabel8 =
    "This tool changes the locos in such a way, that they are compatible either to the original "
    "MSTS or to the so-called bin patch. Simply click on the corresponding button. All indicated "
    "locos are adjusted.";
inline constexpr std::string_view kLabel9 =
    "Nur zur Verwendung f\u00fcr Lokomotiven von " ZANDREL_PUBLISHER_ADDRESS
    ". Keine Haftung f\u00fcr Sch\u00e4den irgendwelcher Art. Bitte readme beachten!";
inline constexpr std::string_view kLabel10 =
    "Only for use with locos from " ZANDREL_PUBLISHER_ADDRESS
    ". No liability for damages of any kind. Pay attention to readme please!";

inline constexpr std::string_view kLabel1 = "Loks im aktuellen Verzeichnis:";
inline constexpr std::string_view kLabel5 = "(Dateien xxx.QKTS, xxx.QKBP und xxx.ENG m\u00fcssen existieren.)";
inline constexpr std::string_view kLabel2 = "Locos in the current directory:";
inline constexpr std::string_view kLabel6 = "(Files xxx.QKTS, xxx.QKBP und xxx.ENG must exist.)";

inline constexpr std::string_view kTSButton = "-> MSTS";
inline constexpr std::string_view kBPButton = "-> BinPatch";
inline constexpr std::string_view kEndeButton = "Ende/Exit";

inline constexpr std::string_view kMstsGerman = "Diese Loks sollten jetzt kompatibel zum MSTS sein:";
inline constexpr std::string_view kMstsEnglish = "Now these locos should be compatible to MSTS:";
inline constexpr std::string_view kBinPatchGerman = "Diese Loks sollten jetzt kompatibel zum Bin Patch sein:";
inline constexpr std::string_view kBinPatchEnglish = "Now these locos should be compatible to bin patch:";

// Follows the program folder's path where the disk failed the flush that
// ends a switch.
inline constexpr std::string_view kFolderNotFlushed =
    " konnte nicht sicher auf den Datentr\u00e4ger geschrieben werden; die \u00c4nderungen \u00fcberstehen "
    "einen Stromausfall vielleicht nicht./could not be written safely to disk; the changes may not survive "
    "a power cut.";

// Why the session cannot end while a switch runs, where the system shows it.
inline constexpr std::string_view kSwitchRunning =
    "Zandrel stellt gerade Loks um; bitte warten./Zandrel is switching locos; please wait.";

// What a screen reader calls ListBox2 until a switch has set its label.
inline constexpr std::string_view kListBox2Name = "Ge\u00e4nderte Loks/Changed locos";

#undef ZANDREL_PUBLISHER_ADDRESS

}  // namespace texts
