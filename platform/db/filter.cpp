// Parsing of filter text (see filter.h): a small scanner over the one accepted form, strict about
// everything outside the quoted text so that a mistake is reported rather than guessed at.
#include "platform/db/filter.h"

#include "platform/db/dberrors.h"
#include "platform/db/sqlite.h"

namespace lumora {

namespace {

// Splits filter text into a field name, a comparison text and match flags. ParseFilter drives one
// scanner from left to right, whose position is the only parsing state. Blanks are skipped before
// each token but kept inside the quotes, and a mismatch at any step throws with the whole filter
// text in the message.
constexpr char kQuote = '\'';
constexpr char kPrefixMark = '*';

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_identifier_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

class TFilterScanner {
public:
  explicit TFilterScanner(std::string_view text) : FText(text) {}

  bool AtEnd() {
    SkipSpaces();
    return FPos == FText.size();
  }

  std::string Identifier() {
    SkipSpaces();
    const std::size_t start = FPos;
    if (FPos < FText.size() && is_identifier_start(FText[FPos]))
      while (FPos < FText.size() && is_identifier_char(FText[FPos])) ++FPos;
    // Nothing consumed means no name starts here: "2nd" fails on its digit, and so does a name
    // starting with a non-ASCII letter.
    if (FPos == start) Fail();
    return std::string(FText.substr(start, FPos - start));
  }

  void Expect(char c) {
    SkipSpaces();
    if (FPos == FText.size() || FText[FPos] != c) Fail();
    ++FPos;
  }

  // A quoted literal; two quotes in a row stand for one.
  std::string Literal() {
    Expect(kQuote);
    std::string value;
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c != kQuote) {
        value += c;
      } else if (FPos < FText.size() && FText[FPos] == kQuote) {
        // In 'O''Hara' the quote after O has another behind it, so one is kept and both are
        // consumed; the last quote has none and ends the literal.
        value += kQuote;
        ++FPos;
      } else {
        return value;
      }
    }
    // The text ran out before a closing quote.
    Fail();
  }

  [[noreturn]] void Fail() const {
    throw EDatabaseError("Filter \"" + std::string(FText) + "\" is not of the form <field> = '<text>'");
  }

private:
  void SkipSpaces() {
    while (FPos < FText.size() && is_space(FText[FPos])) ++FPos;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

}  // namespace

std::optional<TFilterCondition> ParseFilter(std::string_view filterText, TFilterOptions options) {
  TFilterScanner scanner(filterText);
  if (scanner.AtEnd()) return std::nullopt;
  TFilterCondition condition;
  condition.FieldName = scanner.Identifier();
  scanner.Expect('=');
  condition.Text = scanner.Literal();
  // Rejects whatever follows the closing quote, such as a second condition.
  if (!scanner.AtEnd()) scanner.Fail();
  condition.IgnoreCase = options.Contains(TFilterOption::foCaseInsensitive);
  // Only one mark is removed: 'ab**' becomes the prefix "ab*", and '*' alone an empty prefix.
  if (!options.Contains(TFilterOption::foNoPartialCompare) && condition.Text.ends_with(kPrefixMark)) {
    condition.Text.pop_back();
    condition.Prefix = true;
  }
  return condition;
}

std::string QuotedStr(std::string_view text) { return QuotedWith(text, kQuote); }

}  // namespace lumora
