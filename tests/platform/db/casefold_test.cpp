// Case folding as users of the filter meet it: one mapping per script and rule, the mappings that
// are deliberately absent, and text that is not valid UTF-8.
#include "platform/db/casefold.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

struct TFoldCase {
  char32_t From;
  char32_t To;
};

TEST(CaseFoldTest, MapsEachScriptToItsSmallLetters) {
  const TFoldCase cases[] = {
      {U'A', U'a'},        {U'Z', U'z'},        {U'a', U'a'},        {U'@', U'@'},
      {U'Ä', U'ä'},        {U'Þ', U'þ'},        {U'×', U'×'},        {U'µ', U'μ'},
      {U'Ā', U'ā'},        {U'ā', U'ā'},        {U'Ł', U'ł'},        {U'Ÿ', U'ÿ'},
      {U'Ž', U'ž'},        {U'ſ', U's'},        {U'İ', U'i'},        {U'ı', U'ı'},
      {U'Ɓ', U'ɓ'},        {U'Ǆ', U'ǆ'},        {U'ǅ', U'ǆ'},        {U'Ș', U'ș'},
      {U'Σ', U'σ'},        {U'ς', U'σ'},        {U'Ά', U'ά'},        {U'Ϊ', U'ϊ'},
      {U'ϐ', U'β'},        {U'Ж', U'ж'},        {U'Ё', U'ё'},        {U'Ѣ', U'ѣ'},
      {U'Ӂ', U'ӂ'},        {U'Ԙ', U'ԙ'},        {U'Ա', U'ա'},        {U'Ẁ', U'ẁ'},
      {U'Ỹ', U'ỹ'},        {U'ẞ', U'ß'},        {U'\u212A', U'k'},   {U'\u2126', U'ω'},
      {U'Ａ', U'ａ'},      {U'ß', U'ß'},        {U'€', U'€'},        {U'\U0001F600', U'\U0001F600'},
  };
  for (const TFoldCase& c : cases)
    EXPECT_EQ(SimpleCaseFold(c.From), c.To) << std::hex << "U+" << static_cast<unsigned>(c.From);
}

struct TMatchCase {
  const char* Text;
  const char* Prefix;
  bool IgnoreCase;
  bool StartsWith;
  bool Equals;
};

TEST(CaseFoldTest, ComparesTextByFoldedCodePoints) {
  const TMatchCase cases[] = {
      {"Ärger", "ä", true, true, false},
      {"Ärger", "ä", false, false, false},
      {"ärger", "ÄRGER", true, true, true},
      {"ΣΟΦΊΑ", "σοφί", true, true, false},
      {"Жуков", "ЖУКОВ", true, true, true},
      {"STRASSE", "straße", true, false, false},  // only one-to-one mappings apply
      {"Ärger", "A", true, false, false},         // no accent stripping
      {"abc", "", true, true, false},
      {"", "", true, true, true},
      {"ab", "abc", true, false, false},
      // Invalid UTF-8 compares byte for byte and never matches a real character.
      {"\xFF\xFE", "\xFF", true, true, false},
      {"a\xC3", "A\xC3", true, true, true},
      {"\xC3", "\xC3\xA4", true, false, false},
      {"\xC0\xC1", "\xC0\xC1", true, true, true},    // overlong forms stay invalid
      {"\xED\xA0\x80", "\xED", true, true, false},   // so do surrogates
  };
  for (const TMatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " / " + c.Prefix);
    EXPECT_EQ(TextStartsWith(c.Text, c.Prefix, c.IgnoreCase), c.StartsWith);
    EXPECT_EQ(TextEquals(c.Text, c.Prefix, c.IgnoreCase), c.Equals);
  }
}

}  // namespace
}  // namespace lumora
