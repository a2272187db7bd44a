// Localized words: the process-wide table of the 745 captions, hints, labels and unit words that
// the library shows, fetched by numeric word id in the current language. Ids 743 and 744 are the
// texts of a thumbnail grid without entries; the built-in translations end before them.
//
// English is the base: loading a language stores all English words first, then the language's own
// words, then the customized words registered for that language, so a partial translation falls
// back to English word by word and an empty text never blanks out a word. The table holds one
// language at a time and is reloaded by a lookup that finds the effective language changed.
// Texts are UTF-8. All functions here are safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The language of the library's words. The values are stored as one byte (the settings'
// MessageLanguage, customized words) and keep this order.
enum class TLMMessageLanguage : std::uint8_t {
  mlSystem,  // follow the operating system's user language
  mlEnglish,
  mlItalian,
  mlGerman,
  mlSpanish,
  mlFrench,
  mlPortuguese,
  mlGreek,
  mlRussian,
  mlDutch,
  mlSwedish,
  mlPolish,
  mlJapanese,
  mlCzech,
  mlFinnish,
  mlFarsi,
  mlChineseSimplified,
  mlChineseTraditional,
  mlDanish,
  mlTurkish,
  mlKorean,
  mlHungarian,
  mlArabic,
  mlSerbian,
  mlNorwegian,
};
static_assert(static_cast<int>(TLMMessageLanguage::mlSystem) == 0);
static_assert(static_cast<int>(TLMMessageLanguage::mlEnglish) == 1);
static_assert(static_cast<int>(TLMMessageLanguage::mlDutch) == 9);
static_assert(static_cast<int>(TLMMessageLanguage::mlJapanese) == 12);
static_assert(static_cast<int>(TLMMessageLanguage::mlChineseSimplified) == 16);
static_assert(static_cast<int>(TLMMessageLanguage::mlChineseTraditional) == 17);
static_assert(static_cast<int>(TLMMessageLanguage::mlSerbian) == 23);
static_assert(static_cast<int>(TLMMessageLanguage::mlNorwegian) == 24);

// Word ids run from 0 to kWordCount - 1.
inline constexpr std::uint16_t kWordCount = 745;

// The words of a thumbnail grid without entries: of an empty table, and of a name filter that
// matches nothing (its "%s" stands for the filter's text).
inline constexpr std::uint16_t kWordNoPictures = 743;
inline constexpr std::uint16_t kWordNoNameBeginsWith = 744;

// What LoadedLanguage() reports while no language has been loaded yet.
inline constexpr auto kNoLanguageLoaded = static_cast<TLMMessageLanguage>(255);

// An application's override of one word in one language.
struct TCustomizedWord {
  TLMMessageLanguage Language = TLMMessageLanguage::mlSystem;
  std::uint16_t Id = 0;
  std::string Text;
};

// The word `id` in the effective language (the settings' MessageLanguage, or the system language
// when that is mlSystem); loads that language first when it is not the one loaded. An id of
// kWordCount or more yields an empty string.
std::string LocalizedWord(std::uint16_t id);

// The language whose words the table holds; kNoLanguageLoaded before the first lookup.
TLMMessageLanguage LoadedLanguage();

// A copy of the customized words, in the order they were added.
std::vector<TCustomizedWord> CustomizedWords();

// Appends an override; a later override of the same language and id wins over an earlier one.
// When `language` is the loaded language the override shows at the next lookup.
void AddCustomizedWord(TLMMessageLanguage language, std::uint16_t id, std::string text);

// Removes every override; the loaded language is reloaded without them.
void ClearCustomizedWords();

// The language of a POSIX locale name ("de_DE.UTF-8", "zh_TW", "pt_BR", "C"). Unknown names, "C",
// "POSIX" and "" give mlEnglish. Chinese other than Taiwan, Hong Kong, Macau (traditional) and
// mainland China, Singapore (simplified) gives mlSystem: no table, English words only.
TLMMessageLanguage LanguageFromLocaleName(std::string_view localeName);

// The operating system's user language, taken once at process start from the first non-empty of
// LC_ALL, LC_MESSAGES and LANG.
TLMMessageLanguage SystemMessageLanguage();

// The language a MessageLanguage setting stands for: the setting itself, or the system language
// when the setting is mlSystem.
TLMMessageLanguage ResolvedMessageLanguage(TLMMessageLanguage setting);

}  // namespace lumora
