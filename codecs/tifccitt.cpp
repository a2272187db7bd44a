// The T.4/T.6 code tables (codecs/tifccittcodes.h), turned into direct lookup tables at compile
// time, and the one- and two-dimensional row decoders. A row is decoded as the positions where its
// colour changes (even entries turn to black, odd ones back to white), which is also the form the
// next row's two-dimensional codes refer to; the row's bits are written from those positions at
// the end.
#include "codecs/tifccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "codecs/lmbitreader.h"
#include "codecs/tifccittcodes.h"

namespace lumora {

namespace {

// ---- lookup tables ---------------------------------------------------------------------------------

using namespace ccitt;

constexpr int kEndOfLine = -2;

// One slot per value of the next Width bits: the code they start with and its length (0: none).
struct TRunEntry {
  std::int16_t Run = 0;
  std::uint8_t Length = 0;
};
template <int Width>
using TRunTable = std::array<TRunEntry, std::size_t{1} << Width>;

template <int Width>
constexpr void enter(TRunTable<Width>& table, std::string_view bits, int value) {
  const int spare = Width - static_cast<int>(bits.size());
  const unsigned first = BitsOf(bits) << spare;
  for (unsigned slot = 0; slot < (1u << spare); ++slot)
    table[first | slot] = {static_cast<std::int16_t>(value), static_cast<std::uint8_t>(bits.size())};
}

template <int Width, std::size_t N>
constexpr TRunTable<Width> run_table(const TCode (&codes)[N]) {
  TRunTable<Width> table{};
  for (const TCode& code : codes) enter<Width>(table, code.Bits, code.Value);
  for (const TCode& code : kExtendedMakeUpCodes) enter<Width>(table, code.Bits, code.Value);
  enter<Width>(table, kEndOfLineBits, kEndOfLine);
  return table;
}

constexpr int kWhiteBits = 12;  // the longest white code
constexpr int kBlackBits = 13;  // the longest black code
constexpr auto kWhiteTable = run_table<kWhiteBits>(kWhiteCodes);
constexpr auto kBlackTable = run_table<kBlackBits>(kBlackCodes);

struct TModeEntry {
  TMode Mode = TMode::None;
  std::int8_t Offset = 0;
  std::uint8_t Length = 0;
};
constexpr int kModeBits = 7;
constexpr auto kModeTable = [] {
  std::array<TModeEntry, 1 << kModeBits> table{};
  for (const TModeCode& code : kModeCodes) {
    const int spare = kModeBits - static_cast<int>(code.Bits.size());
    const unsigned first = BitsOf(code.Bits) << spare;
    for (unsigned slot = 0; slot < (1u << spare); ++slot)
      table[first | slot] = {code.Mode, static_cast<std::int8_t>(code.Offset),
                             static_cast<std::uint8_t>(code.Bits.size())};
  }
  return table;
}();

// ---- rows ------------------------------------------------------------------------------------------

using TReader = TLMBitReader<TLMBitOrder::MostSignificantFirst>;

constexpr int kRowEnded = -1;  // an end-of-line code, an extension or the end of the data

// Passes fill bits and an end-of-line code when they come next; true when there was one.
bool skip_end_of_line(TReader& reader) {
  const std::uint32_t next = reader.Peek(12);
  if (next == 1) {
    reader.Skip(12);
    return true;
  }
  if (next != 0) return false;
  while (!reader.Exhausted()) {
    const std::uint32_t word = reader.Peek(32);
    if (word != 0) {
      reader.Skip(std::countl_zero(word) + 1);
      return true;
    }
    reader.Skip(32);
  }
  return false;
}

// One run of a colour: make-up codes and their terminating code, at most width pixels. Bits that
// start no code are passed over one at a time.
template <std::size_t Slots>
int decode_run(TReader& reader, const std::array<TRunEntry, Slots>& table, int width) {
  constexpr int kTableBits = std::countr_zero(Slots);
  int total = 0;
  for (;;) {
    if (reader.Exhausted()) return kRowEnded;
    const TRunEntry entry = table[reader.Peek(kTableBits)];
    if (entry.Length == 0) {
      reader.Skip(1);
      continue;
    }
    reader.Skip(entry.Length);
    if (entry.Run == kEndOfLine) return kRowEnded;
    total = std::min(total + entry.Run, width);
    if (entry.Run < 64) return total;
  }
}

int decode_run(TReader& reader, bool black, int width) {
  return black ? decode_run(reader, kBlackTable, width) : decode_run(reader, kWhiteTable, width);
}

// The colour changes of a row: even entries turn to black, odd ones back to white; at most the
// width of them, followed by three sentinels at the width (where searches stop).
class TChanges {
public:
  explicit TChanges(int width) : FWidth(width), FPositions(static_cast<std::size_t>(width) + 3, width) {}
  int* Data() { return FPositions.data(); }
  const int* Data() const { return FPositions.data(); }
  int Count() const { return FCount; }
  // Ends a row of count changes.
  void Finish(int count) {
    FCount = count;
    std::fill_n(FPositions.begin() + count, 3, FWidth);
  }

private:
  int FWidth;
  std::vector<int> FPositions;
  int FCount = 0;
};

// Decodes the changes of one row into current; the loops keep their state in locals, as the
// stores into the change list could otherwise alias it.
// A row whose codes end before its last pixel keeps the pixels it has and white after them: a
// change to black with no run after it is dropped.
int finish_row(int a0, int width, int count) { return a0 < width && count % 2 == 1 ? count - 1 : count; }

int decode_one_dimensional(TReader& reader, int width, int* current) {
  int a0 = 0, count = 0;
  bool black = false;
  while (a0 < width) {
    const int run = decode_run(reader, black, width);
    if (run == kRowEnded) break;
    a0 = std::min(a0 + run, width);
    if (a0 < width) current[count++] = a0;
    black = !black;
  }
  return finish_row(a0, width, count);
}

int decode_two_dimensional(TReader& reader, int width, const int* reference, int referenceCount, int* current) {
  int a0 = -1;  // the imaginary white pixel before the row
  int color = 0;  // 0 white, 1 black
  int k = 0;      // the reference change searched from
  int count = 0;
  const auto add = [&](int position) {
    if (position < width && count < width) current[count++] = position;
  };
  while (a0 < width && !reader.Exhausted()) {
    // b1: the first change of the reference row right of a0 to the colour opposite a0's. a0 moves
    // right, and back by at most a few changes after a vertical mode, so the search is short.
    while (k > 0 && reference[k - 1] > a0) --k;
    while (reference[k] <= a0 && k < referenceCount) ++k;
    k += (k & 1) ^ color;
    const int b1 = reference[k];
    const int start = a0 < 0 ? 0 : a0;
    const TModeEntry mode = kModeTable[reader.Peek(kModeBits)];
    if (mode.Mode == TMode::Vertical) {
      reader.Skip(mode.Length);
      const int a1 = std::clamp(b1 + mode.Offset, start, width);
      add(a1);
      a0 = a1;
      color ^= 1;
    } else if (mode.Mode == TMode::Horizontal) {
      reader.Skip(mode.Length);
      const int first = decode_run(reader, color != 0, width);
      if (first == kRowEnded) break;
      const int second = decode_run(reader, color == 0, width);
      if (second == kRowEnded) break;
      const int a1 = std::min(start + first, width);
      const int a2 = std::min(a1 + second, width);
      add(a1);
      add(a2);
      a0 = a2;
    } else if (mode.Mode == TMode::Pass) {
      reader.Skip(mode.Length);
      a0 = std::max(reference[k + 1], start);
    } else if (mode.Mode == TMode::Extension) {
      break;  // uncompressed mode is not read: the rest of the row stays white
    } else {
      if (skip_end_of_line(reader)) break;  // an end-of-line code inside the row ends it
      reader.Skip(1);
    }
  }
  return finish_row(a0, width, count);
}

// The row's bits from its changes. Every change flips the colour from its pixel on, so a pixel is
// black when an odd number of changes lie at or before it: the changes are marked in a row of
// 64-bit words (most significant bit the leftmost pixel; two changes at one pixel cancel), each
// word turned into its running parity, carried from word to word, and the row is the complement
// (1 white).
void write_row(const int* changes, int count, int width, std::vector<std::uint64_t>& words, std::uint8_t* row) {
  const auto bytes = static_cast<std::size_t>((width + 7) / 8);
  if (count == 0) {  // a white row, the most frequent kind on a page
    std::memset(row, 0xFF, bytes);
    return;
  }
  const std::size_t wordCount = (static_cast<std::size_t>(width) + 63) / 64;
  words.assign(wordCount, 0);
  for (int i = 0; i < count; ++i) {
    const auto position = static_cast<unsigned>(changes[i]);
    words[position >> 6] ^= std::uint64_t{1} << (63 - (position & 63));
  }
  std::uint64_t carry = 0;
  for (std::uint64_t& word : words) {
    if (word == 0) {  // no change: the colour carried in
      word = ~carry;
      continue;
    }
    std::uint64_t parity = word;
    parity ^= parity >> 1;
    parity ^= parity >> 2;
    parity ^= parity >> 4;
    parity ^= parity >> 8;
    parity ^= parity >> 16;
    parity ^= parity >> 32;
    parity ^= carry;
    carry = (parity & 1) != 0 ? ~std::uint64_t{0} : 0;
    word = __builtin_bswap64(~parity);
  }
  std::memcpy(row, words.data(), bytes);
}

}  // namespace

struct TLMCcittDecoder::TState {
  TState(TLMCcittCoding coding, int width) : Coding(coding), Width(width), Current(width), Reference(width) {}

  TLMCcittCoding Coding;
  int Width;
  TReader Reader;
  bool FirstRow = true;
  TChanges Current, Reference;  // of the row being decoded and of the previous row
  std::vector<std::uint64_t> Words;  // the row being written

  void Begin(std::span<const std::uint8_t> data) {
    Reader = TReader(data);
    FirstRow = true;
    Reference.Finish(0);
  }

  void DecodeRow(std::uint8_t* row) {
    TReader reader = Reader;
    bool twoDimensional = Coding == TLMCcittCoding::Group4;
    if (Coding == TLMCcittCoding::ModifiedHuffman) {
      if (!FirstRow) reader.AlignToByte();
      skip_end_of_line(reader);
    } else if (Coding != TLMCcittCoding::Group4) {
      const bool endOfLine = skip_end_of_line(reader);
      if (Coding == TLMCcittCoding::Group3TwoD) twoDimensional = endOfLine && reader.Read(1) == 0;
    }
    FirstRow = false;
    const int count = twoDimensional
                          ? decode_two_dimensional(reader, Width, Reference.Data(), Reference.Count(), Current.Data())
                          : decode_one_dimensional(reader, Width, Current.Data());
    Current.Finish(count);
    write_row(Current.Data(), count, Width, Words, row);
    std::swap(Current, Reference);
    Reader = reader;
  }
};

TLMCcittDecoder::TLMCcittDecoder(TLMCcittCoding coding, int width)
    : FState(std::make_unique<TState>(coding, std::max(width, 0))) {}

TLMCcittDecoder::~TLMCcittDecoder() = default;

void TLMCcittDecoder::BeginStrip(std::span<const std::uint8_t> data) { FState->Begin(data); }

void TLMCcittDecoder::DecodeRow(std::uint8_t* row) { FState->DecodeRow(row); }

}  // namespace lumora
