// Case-insensitive comparison of UTF-8 text by simple case folding.
//
// Simple folding maps every code point to exactly one code point ("Ä" -> "ä", "Σ" and "ς" -> "σ",
// "Ж" -> "ж"), so two texts are compared code point by code point without building folded copies,
// and a prefix of a text stays a prefix after folding. Folding covers ASCII, Latin-1 Supplement,
// Latin Extended-A, Extended-B and Additional, Greek and Coptic, Cyrillic with its supplement,
// Armenian, the Kelvin/Ohm/Angstrom signs and fullwidth Latin; every other code point stands for
// itself. Mappings that would change the length ("ß" -> "ss") are not applied.
//
// Bytes that do not form valid UTF-8 compare as themselves, each distinct from every code point, so
// a malformed name still matches its own bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora {

char32_t SimpleCaseFold(char32_t codePoint);

// True when text begins with prefix; ignoreCase compares the folded forms.
bool TextStartsWith(std::string_view text, std::string_view prefix, bool ignoreCase);
// What every text that begins like text under folding begins with: the UTF-8 form of each code point
// that folds as text's first one does (text's first byte alone when it does not start valid UTF-8).
// Empty for empty text. Lets a search look at the names of a few index ranges only.
std::vector<std::string> FoldedLeadVariants(std::string_view text);
// True when both texts are the same; ignoreCase compares the folded forms.
bool TextEquals(std::string_view a, std::string_view b, bool ignoreCase);

}  // namespace lumora
