// The anymap tokenizer: one table classifies every byte, so the loops over text pixels test one
// byte per step.
#include "codecs/pnmtokens.h"

#include <algorithm>
#include <array>

#include "codecs/lmbytesource.h"

namespace lumora {

namespace {

// The order matters: bkSeparator comes first and so has the value 0, which the table below gives
// to every byte it does not set, those from 128 up included.
enum class TByteKind : std::uint8_t { bkSeparator, bkDigit, bkLetter, bkComment };

constexpr std::array<TByteKind, 256> kKinds = [] {
  std::array<TByteKind, 256> kinds{};
  for (int c = '0'; c <= '9'; ++c) kinds[c] = TByteKind::bkDigit;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = TByteKind::bkLetter;
  for (int c = 'a'; c <= 'z'; ++c) kinds[c] = TByteKind::bkLetter;
  kinds['#'] = TByteKind::bkComment;
  return kinds;
}();

// The cast keeps a negative char inside the table but also turns the end marker -1 into 255, a
// separator, so callers handling stream bytes test c >= 0 first.
TByteKind kind_of(int c) { return kKinds[static_cast<std::uint8_t>(c)]; }
bool in_token(int c) { return c >= 0 && (kind_of(c) == TByteKind::bkDigit || kind_of(c) == TByteKind::bkLetter); }
bool starts_comment(int c) { return c >= 0 && kind_of(c) == TByteKind::bkComment; }
bool ends_comment(int c) { return c < 0 || c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first byte of the next token or comment, -1 at the end.
int skip_separators(TLMByteSource& source) {
  int c = source.NextOrEnd();
  while (c >= 0 && kind_of(c) == TByteKind::bkSeparator) c = source.NextOrEnd();
  return c;
}

void skip_comment(TLMByteSource& source) {
  while (!ends_comment(source.NextOrEnd())) {
  }
}

std::string read_comment(TLMByteSource& source) {
  std::string text;
  // Characters past the limit are still consumed, so the source ends up behind the whole comment.
  for (int c = source.NextOrEnd(); !ends_comment(c); c = source.NextOrEnd())
    if (text.size() < kMaxAnymapTokenText) text += static_cast<char>(c);
  const auto first = std::find_if_not(text.begin(), text.end(), is_blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_blank).base();
  // A blank comment leaves first at the end and last at the beginning; it gives "#", which stays
  // distinct from the empty string for the end of the stream.
  return "#" + (first < last ? std::string(first, last) : std::string());
}

std::int64_t add_digit(std::int64_t value, int digit) {
  // Clamping at each digit keeps value at most 2^40, so the next multiplication by 10 cannot
  // overflow.
  return std::min(value * 10 + digit, kAnymapHugeNumber);
}

}  // namespace

std::string ReadAnymapToken(TLMByteSource& source) {
  int c = skip_separators(source);
  if (c < 0) return {};
  if (starts_comment(c)) return read_comment(source);
  std::string token;
  for (; in_token(c); c = source.NextOrEnd())
    if (token.size() < kMaxAnymapTokenText) token += static_cast<char>(c);
  if (starts_comment(c)) source.Unget();  // a comment right after the token is the next token
  return token;
}

std::int64_t AnymapNumber(std::string_view token) {
  if (token.empty()) return -1;
  std::int64_t value = 0;
  for (const char c : token) {
    // One letter spoils the token: "12a" gives -1, not 12.
    if (kind_of(c) != TByteKind::bkDigit) return -1;
    value = add_digit(value, c - '0');
  }
  return value;
}

std::int64_t ReadAnymapSample(TLMByteSource& source) {
  for (;;) {
    int c = skip_separators(source);
    if (c < 0) return -1;
    if (starts_comment(c)) {
      skip_comment(source);
      continue;
    }
    std::int64_t value = 0;
    bool number = true;
    // A token with a letter is consumed whole, so "1x2" counts as one sample, 0.
    for (; in_token(c); c = source.NextOrEnd()) {
      if (kind_of(c) == TByteKind::bkDigit)
        value = add_digit(value, c - '0');
      else
        number = false;
    }
    // The "#" is already consumed here; without this skip, "12#note" would give 12 and then a
    // false sample for "note".
    if (starts_comment(c)) skip_comment(source);
    return number ? value : 0;
  }
}

int ReadAnymapBit(TLMByteSource& source) {
  for (int c = source.NextOrEnd(); c >= 0; c = source.NextOrEnd()) {
    // Digits need no separators: "0110" is four pixels.
    if (c == '0' || c == '1') return c - '0';
    if (c == '#') skip_comment(source);
  }
  return -1;
}

}  // namespace lumora
