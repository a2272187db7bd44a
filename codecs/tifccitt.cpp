// The T.4/T.6 code tables, turned into direct lookup tables at compile time, and the one- and
// two-dimensional row decoders. A row is decoded as the positions where its colour changes (even
// entries turn to black, odd ones back to white), which is also the form the next row's
// two-dimensional codes refer to; the row's bits are written from those positions at the end.
#include "codecs/tifccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "codecs/lmbitreader.h"

namespace lumora {

namespace {

// ---- code tables ---------------------------------------------------------------------------------

struct TCode {
  std::string_view Bits;
  int Value;
};

constexpr int kEndOfLine = -2;
constexpr std::string_view kEndOfLineBits = "000000000001";

constexpr TCode kWhiteCodes[] = {
    {"00110101", 0},      {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},          {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},        {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},       {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},      {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},      {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},     {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},     {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},     {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},     {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},     {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},     {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},     {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},       {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},    {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},   {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088},  {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408},  {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

constexpr TCode kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},             {"011", 4},
    {"0011", 5},           {"0010", 6},           {"00011", 7},          {"000101", 8},         {"000100", 9},
    {"0000100", 10},       {"0000101", 11},       {"0000111", 12},       {"00000100", 13},      {"00000111", 14},
    {"000011000", 15},     {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},   {"00000010111", 24},
    {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},  {"000011001100", 28},  {"000011001101", 29},
    {"000001101000", 30},  {"000001101001", 31},  {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},
    {"000011010011", 35},  {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},  {"000001010100", 44},
    {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},  {"000001100100", 48},  {"000001100101", 49},
    {"000001010010", 50},  {"000001010011", 51},  {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},
    {"000000100111", 55},  {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},  {"0000001111", 64},
    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256}, {"000000110011", 320}, {"000000110100", 384},
    {"000000110101", 448}, {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832}, {"0000001110010", 896},
    {"0000001110011", 960}, {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600}, {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of runs from 1792 to 2560, the same for both colours.
constexpr TCode kExtendedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

enum class TMode : std::uint8_t { None, Pass, Horizontal, Vertical, Extension };

struct TModeCode {
  std::string_view Bits;
  TMode Mode;
  int Offset;  // of a vertical mode: a1 - b1
};
constexpr TModeCode kModeCodes[] = {
    {"1", TMode::Vertical, 0},        {"011", TMode::Vertical, 1},      {"000011", TMode::Vertical, 2},
    {"0000011", TMode::Vertical, 3},  {"010", TMode::Vertical, -1},     {"000010", TMode::Vertical, -2},
    {"0000010", TMode::Vertical, -3}, {"001", TMode::Horizontal, 0},    {"0001", TMode::Pass, 0},
    {"0000001", TMode::Extension, 0},
};

constexpr unsigned bits_of(std::string_view bits) {
  unsigned value = 0;
  for (const char bit : bits) value = (value << 1) | (bit == '1' ? 1u : 0u);
  return value;
}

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
  const unsigned first = bits_of(bits) << spare;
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
    const unsigned first = bits_of(code.Bits) << spare;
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
