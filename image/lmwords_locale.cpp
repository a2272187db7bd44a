// The language choice of the library's words on a POSIX system.
//
// The language list is defined over Windows language ids (primary language in the low 10 bits,
// sub-language in the next 6). A POSIX locale name is first turned into such an id, then the id
// into a TLMMessageLanguage, so the second step stays the documented mapping table. The system
// language is taken once, while the program starts, from LC_ALL, LC_MESSAGES or LANG.
#include <cstdlib>
#include <initializer_list>

#include "image/lmwords.h"

namespace lumora {
namespace {

using enum TLMMessageLanguage;

using TLMLanguageId = std::uint16_t;

constexpr TLMLanguageId make_language_id(std::uint16_t primary, std::uint16_t sub) {
  return static_cast<TLMLanguageId>(primary | sub << 10);
}

constexpr std::uint16_t kPrimaryChinese = 0x04;
constexpr std::uint16_t kPrimaryEnglish = 0x09;
constexpr std::uint16_t kSubChineseTraditional = 1;
constexpr std::uint16_t kSubChineseSimplified = 2;
constexpr std::uint16_t kSubEnglishUS = 1;

// What a system without a usable locale is taken to be: English (United States).
constexpr TLMLanguageId kDefaultLanguageId = make_language_id(kPrimaryEnglish, kSubEnglishUS);

// ISO 639 codes of the languages the word tables know, with their Windows primary language ids.
// Norwegian has three codes; Serbian, Croatian and Bosnian share one primary id.
struct TLMLanguageCode {
  std::string_view Code;
  std::uint16_t Primary;
};
constexpr TLMLanguageCode kLanguageCodes[] = {
    {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
    {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"hu", 0x0E}, {"it", 0x10},
    {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"sr", 0x1A}, {"hr", 0x1A}, {"bs", 0x1A},
    {"sv", 0x1D}, {"tr", 0x1F}, {"fa", 0x29},
};

// The message language of each Windows primary language id; ids not listed give mlEnglish and
// Chinese depends on its sub-language.
struct TLMPrimaryLanguage {
  std::uint16_t Primary;
  TLMMessageLanguage Language;
};
constexpr TLMPrimaryLanguage kPrimaryLanguages[] = {
    {0x01, mlArabic},
    {0x05, mlCzech},
    {0x06, mlDanish},
    {0x07, mlGerman},
    {0x08, mlGreek},
    {0x0A, mlSpanish},
    {0x0B, mlFinnish},
    {0x0C, mlFrench},
    {0x0E, mlHungarian},
    {0x10, mlItalian},
    {0x11, mlJapanese},
    {0x12, mlKorean},
    {0x13, mlDutch},
    {0x14, mlNorwegian},
    {0x15, mlPolish},
    {0x16, mlPortuguese},
    {0x19, mlRussian},
    {0x1A, mlSerbian},
    {0x1D, mlSwedish},
    {0x1F, mlTurkish},
    {0x29, mlFarsi},
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_any_of(std::string_view territory, std::initializer_list<std::string_view> territories) {
  for (std::string_view candidate : territories) {
    if (equals_ignoring_case(territory, candidate)) return true;
  }
  return false;
}

// Traditional script for Taiwan, Hong Kong and Macau, simplified for mainland China and Singapore;
// 0 when the territory does not tell.
std::uint16_t chinese_sub_language(std::string_view territory) {
  if (is_any_of(territory, {"TW", "HK", "MO"})) return kSubChineseTraditional;
  if (is_any_of(territory, {"CN", "SG"})) return kSubChineseSimplified;
  return 0;
}

// A locale name reads language[_territory][.codeset][@modifier]; "-" is taken for "_" as well.
TLMLanguageId language_id_of(std::string_view localeName) {
  localeName = localeName.substr(0, localeName.find_first_of(".@"));
  const std::size_t separator = localeName.find_first_of("_-");
  const std::string_view code = localeName.substr(0, separator);
  const std::string_view territory =
      separator == std::string_view::npos ? std::string_view{} : localeName.substr(separator + 1);
  for (const TLMLanguageCode& known : kLanguageCodes) {
    if (!equals_ignoring_case(code, known.Code)) continue;
    const std::uint16_t sub = known.Primary == kPrimaryChinese ? chinese_sub_language(territory) : 0;
    return make_language_id(known.Primary, sub);
  }
  return kDefaultLanguageId;
}

TLMMessageLanguage message_language_of(TLMLanguageId id) {
  const std::uint16_t primary = id & 0x3FF;
  const std::uint16_t sub = id >> 10;
  if (primary == kPrimaryChinese) {
    if (sub == kSubChineseTraditional) return mlChineseTraditional;
    if (sub == kSubChineseSimplified) return mlChineseSimplified;
    return mlSystem;  // no table: the words stay English
  }
  for (const TLMPrimaryLanguage& known : kPrimaryLanguages) {
    if (known.Primary == primary) return known.Language;
  }
  return mlEnglish;
}

std::string_view system_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Taken during start-up, before the program can change its environment, so the answer is the
// language the user started the program with.
[[maybe_unused]] const TLMMessageLanguage kSystemLanguageAtStart = SystemMessageLanguage();

}  // namespace

TLMMessageLanguage LanguageFromLocaleName(std::string_view localeName) {
  return message_language_of(language_id_of(localeName));
}

TLMMessageLanguage SystemMessageLanguage() {
  static const TLMMessageLanguage language = LanguageFromLocaleName(system_locale_name());
  return language;
}

TLMMessageLanguage ResolvedMessageLanguage(TLMMessageLanguage setting) {
  return setting == mlSystem ? SystemMessageLanguage() : setting;
}

}  // namespace lumora
