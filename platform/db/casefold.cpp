// Simple case folding from a table of runs, and comparisons of UTF-8 text over it.
//
// Invariant of the table: runs are sorted by first code point and do not overlap; a run maps the
// code points First, First + Stride, ... up to Last by adding Delta. The values are those of the
// Unicode character database's simple folding (status C and S) for the blocks named in
// casefold.h, with one addition: "İ" (U+0130), which has no simple folding, folds to "i" so that
// typing "i" finds "İstanbul".
#include "platform/db/casefold.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/utf8.h"

namespace lumora {

namespace {

struct TFoldRun {
  char32_t First;
  char32_t Last;
  std::int32_t Delta;
  std::uint8_t Stride;
};

constexpr std::array kFoldRuns = std::to_array<TFoldRun>({
    // Basic Latin and Latin-1 Supplement
    {0x0041, 0x005A, 32, 1},
    {0x00B5, 0x00B5, 775, 1},  // micro sign -> Greek mu
    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},
    // Latin Extended-A
    {0x0100, 0x012E, 1, 2},
    {0x0130, 0x0130, -199, 1},  // İ -> i (see above)
    {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1},  // Ÿ -> ÿ
    {0x0179, 0x017D, 1, 2},
    {0x017F, 0x017F, -268, 1},  // long s -> s
    // Latin Extended-B
    {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},
    {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},
    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},
    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},
    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1},  // DŽ, Dž -> dž (and likewise LJ, NJ, DZ below)
    {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},
    {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1},
    {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},
    // Greek and Coptic (with the combining iota subscript)
    {0x0345, 0x0345, 116, 1},
    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1},
    {0x03C2, 0x03C2, 1, 1},  // final sigma -> sigma
    {0x03CF, 0x03CF, 8, 1},
    {0x03D0, 0x03D0, -30, 1},
    {0x03D1, 0x03D1, -25, 1},
    {0x03D5, 0x03D5, -15, 1},
    {0x03D6, 0x03D6, -22, 1},
    {0x03D8, 0x03EE, 1, 2},
    {0x03F0, 0x03F0, -54, 1},
    {0x03F1, 0x03F1, -48, 1},
    {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1},
    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1},
    // Cyrillic and Cyrillic Supplement
    {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},
    // Armenian
    {0x0531, 0x0556, 48, 1},
    // Latin Extended Additional
    {0x1E00, 0x1E94, 1, 2},
    {0x1E9B, 0x1E9B, -58, 1},
    {0x1E9E, 0x1E9E, -7615, 1},  // capital sharp s -> ß
    {0x1EA0, 0x1EFE, 1, 2},
    // Letterlike symbols: Ohm, Kelvin and Angstrom signs
    {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},
    // Fullwidth Latin capitals
    {0xFF21, 0xFF3A, 32, 1},
});

constexpr bool runs_are_sorted_and_disjoint() {
  for (std::size_t i = 0; i < kFoldRuns.size(); ++i) {
    const TFoldRun& run = kFoldRuns[i];
    if (run.Last < run.First || (run.Stride != 1 && run.Stride != 2)) return false;
    if ((run.Last - run.First) % run.Stride != 0) return false;
    if (i > 0 && kFoldRuns[i - 1].Last >= run.First) return false;
  }
  return true;
}
static_assert(runs_are_sorted_and_disjoint());

// Stand-ins for bytes that are not valid UTF-8: above every code point, one per byte value.
constexpr char32_t kInvalidByteBase = 0x110000;

// Length, payload bits of the lead byte and smallest value of a UTF-8 sequence by its lead byte;
// length 0 for bytes that cannot start one (continuation bytes, C0, C1, F5-FF).
struct TSequenceForm {
  int Length;
  char32_t LeadBits;
  char32_t Minimum;
};

constexpr TSequenceForm sequence_form(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, lead & 0x1Fu, 0x80};
  if (lead >= 0xE0 && lead <= 0xEF) return {3, lead & 0x0Fu, 0x800};
  if (lead >= 0xF0 && lead <= 0xF4) return {4, lead & 0x07u, 0x10000};
  return {0, 0, 0};
}

// Decodes the code point at pos and moves pos past it. Overlong forms, surrogates and values beyond
// U+10FFFF are invalid; an invalid sequence yields its first byte's stand-in and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  const TSequenceForm form = sequence_form(lead);
  const char32_t invalid = kInvalidByteBase + lead;
  if (form.Length == 0 || text.size() - pos < static_cast<std::size_t>(form.Length)) {
    ++pos;
    return invalid;
  }
  char32_t value = form.LeadBits;
  for (int i = 1; i < form.Length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return invalid;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < form.Minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return invalid;
  }
  pos += static_cast<std::size_t>(form.Length);
  return value;
}

// Walks both texts together; true when all of prefix matched. `rest` reports whether text goes on.
bool match_prefix(std::string_view text, std::string_view prefix, bool& rest) {
  std::size_t t = 0;
  std::size_t p = 0;
  while (p < prefix.size()) {
    if (t >= text.size()) return false;
    if (SimpleCaseFold(next_code_point(text, t)) != SimpleCaseFold(next_code_point(prefix, p)))
      return false;
  }
  rest = t < text.size();
  return true;
}

}  // namespace

std::vector<std::string> FoldedLeadVariants(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t lead = next_code_point(text, pos);
  if (lead >= kInvalidByteBase) return {std::string(text.substr(0, 1))};  // matches only itself
  const char32_t folded = SimpleCaseFold(lead);
  std::vector<std::string> variants;
  const auto utf8_of = [](char32_t codePoint) {
    std::string bytes;
    AppendUtf8(bytes, codePoint);
    return bytes;
  };
  if (SimpleCaseFold(folded) == folded) variants.push_back(utf8_of(folded));
  for (const TFoldRun& run : kFoldRuns) {
    const auto source = static_cast<char32_t>(static_cast<std::int32_t>(folded) - run.Delta);
    if (source >= run.First && source <= run.Last && (source - run.First) % run.Stride == 0 && source != folded)
      variants.push_back(utf8_of(source));
  }
  return variants;
}

char32_t SimpleCaseFold(char32_t codePoint) {
  if (codePoint < 0x80)
    return codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
  // The last run starting at or before the code point is the only one that can hold it.
  const auto after = std::upper_bound(
      kFoldRuns.begin(), kFoldRuns.end(), codePoint,
      [](char32_t value, const TFoldRun& run) { return value < run.First; });
  if (after == kFoldRuns.begin()) return codePoint;
  const TFoldRun& run = *(after - 1);
  if (codePoint > run.Last || (codePoint - run.First) % run.Stride != 0) return codePoint;
  return static_cast<char32_t>(static_cast<std::int32_t>(codePoint) + run.Delta);
}

bool TextStartsWith(std::string_view text, std::string_view prefix, bool ignoreCase) {
  if (!ignoreCase) return text.starts_with(prefix);
  bool rest = false;
  return match_prefix(text, prefix, rest);
}

bool TextEquals(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  bool rest = true;
  return match_prefix(a, b, rest) && !rest;
}

}  // namespace lumora
