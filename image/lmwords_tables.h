// The built-in word tables behind LocalizedWord: the English words (generated at build time from
// resources/words/english.txt, one text per id) and the translations into the other languages
// (each a list of the ids it has, in ascending order, with non-empty UTF-8 texts).
// Internal to the localized-words unit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "image/lmwords.h"

namespace lumora {

struct TLMTranslatedWord {
  std::uint16_t Id;
  std::string_view Text;
};

// The English word of every id.
std::span<const std::string_view, kWordCount> EnglishWords();

// The translated words of `language`; empty for mlSystem, mlEnglish and values outside the enum.
std::span<const TLMTranslatedWord> BuiltInTranslation(TLMMessageLanguage language);

}  // namespace lumora
