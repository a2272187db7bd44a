// The CCITT fax coders of the TIFF writer (ITU-T T.4 and T.6), over the code tables of
// codecs/tifccittcodes.h. Rows come in with 1 for black and 0 for white (the writer inverts lm1g
// rows first) and are coded from their change lists: the positions where the colour changes, the
// first one turning to black, ended by the width. A two-dimensional row is coded against the
// previous row's list (pass, vertical and horizontal modes); the reference of a strip's first row
// is all white.
//
// Modified Huffman: each row's runs, padded to a byte. Group 3: an end-of-line code before every
// row (with the tag bit in two-dimensional coding: 1 before a one-dimensional row, which the first
// row of every strip is), one more end-of-line code at the strip's end. Group 4: two-dimensional
// rows, the end-of-facsimile block (two end-of-line codes) at the strip's end. Every strip ends on
// a byte boundary; codes are packed most significant bit first and bit-reversed for fill order 2.
#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "codecs/lmbitwriter.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/tifccittcodes.h"
#include "codecs/tiffencode.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"

namespace lumora {

namespace {

using namespace ccitt;

struct TBits {
  std::uint32_t Value = 0;
  int Length = 0;
};

constexpr TBits bits_of(std::string_view bits) { return {BitsOf(bits), static_cast<int>(bits.size())}; }

// Terminating codes by run (0 to 63) and make-up codes by run / 64 (1 to 40) of one colour.
struct TRunCodes {
  std::array<TBits, 64> Terminating{};
  std::array<TBits, 41> MakeUp{};
};

template <std::size_t N>
constexpr TRunCodes run_codes(const TCode (&codes)[N]) {
  TRunCodes table;
  for (const TCode& code : codes) {
    if (code.Value < 64)
      table.Terminating[static_cast<std::size_t>(code.Value)] = bits_of(code.Bits);
    else
      table.MakeUp[static_cast<std::size_t>(code.Value / 64)] = bits_of(code.Bits);
  }
  for (const TCode& code : kExtendedMakeUpCodes) table.MakeUp[static_cast<std::size_t>(code.Value / 64)] = bits_of(code.Bits);
  return table;
}

constexpr TRunCodes kWhite = run_codes(kWhiteCodes);
constexpr TRunCodes kBlack = run_codes(kBlackCodes);
constexpr TBits kEndOfLine = bits_of(kEndOfLineBits);
constexpr TBits kPass = {0b0001, 4};
constexpr TBits kHorizontal = {0b001, 3};
// Vertical modes by a1 - b1 + 3.
constexpr std::array<TBits, 7> kVertical = {TBits{0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {0b1, 1},
                                            {0b011, 3},          {0b000011, 6}, {0b0000011, 7}};
constexpr int kLargestMakeUp = 2560;

class TCcittCoder final : public TLMTiffStripCoder {
public:
  TCcittCoder(TStream& stream, TProgressRec& progress, TTiffCompression compression, bool twoD, int fillOrder,
              int width)
      : FStream(stream), FProgress(progress), FCompression(compression), FTwoD(twoD), FReverse(fillOrder == 2),
        FWidth(width) {
    FReference.assign(1, width);
  }

  void Row(std::span<const std::uint8_t> row) override {
    Changes(row, FCurrent);
    switch (FCompression) {
      case TTiffCompression::CcittHuffman:
        OneDimensional();
        FCodes.AlignToByte();
        break;
      case TTiffCompression::CcittGroup3:
        Put(kEndOfLine);
        if (FTwoD) FCodes.Put(FFirstRow ? 1 : 0, 1);
        if (FTwoD && !FFirstRow)
          TwoDimensional();
        else
          OneDimensional();
        break;
      default: TwoDimensional(); break;
    }
    FFirstRow = false;
    std::swap(FReference, FCurrent);
    if (FCodes.Bytes().size() >= 65536) Drain();
  }

  void EndStrip() override {
    if (FCompression == TTiffCompression::CcittGroup3) Put(kEndOfLine);
    if (FCompression == TTiffCompression::CcittGroup4) {
      Put(kEndOfLine);
      Put(kEndOfLine);
    }
    FCodes.AlignToByte();
    Drain();
    FReference.assign(1, FWidth);
    FFirstRow = true;
  }

private:
  void Put(TBits code) { FCodes.Put(code.Value, code.Length); }

  void Drain() {
    FCodes.Flush();
    const std::span<std::uint8_t> bytes = FCodes.Bytes();
    if (FReverse) ReverseBitsInBytes(bytes.data(), bytes.size());
    WriteAll(FStream, bytes, FProgress);
    FCodes.Clear();
  }

  // The change list of a row: ascending positions, the width at the end. The row is scanned 64
  // bits at a time: with the bits of the current colour turned to 0, the next change is the first
  // 1 bit. Bits past the width end the list.
  void Changes(std::span<const std::uint8_t> row, std::vector<int>& changes) const {
    changes.clear();
    std::uint64_t colour = 0;  // all ones while the colour is black
    int x = 0;
    while (x < FWidth) {
      const int shift = x & 7;
      const std::uint64_t bits = ((bits_at(row, static_cast<std::size_t>(x >> 3)) << shift) ^ colour) & (~std::uint64_t{0} << shift);
      if (bits == 0) {
        x += 64 - shift;
        continue;
      }
      x += std::countl_zero(bits);
      if (x >= FWidth) break;
      changes.push_back(x);
      colour = ~colour;
    }
    changes.push_back(FWidth);
  }

  // The 64 bits of the row from byte `at` on, the first one most significant; 0 past its end.
  static std::uint64_t bits_at(std::span<const std::uint8_t> row, std::size_t at) {
    if (at + 8 <= row.size()) return LoadU64BE(row.data() + at);
    std::uint64_t bits = 0;
    for (std::size_t i = at; i < at + 8; ++i) bits = bits << 8 | (i < row.size() ? row[i] : 0);
    return bits;
  }

  void PutRun(int run, bool black) {
    const TRunCodes& codes = black ? kBlack : kWhite;
    while (run > kLargestMakeUp) {
      Put(codes.MakeUp[kLargestMakeUp / 64]);
      run -= kLargestMakeUp;
    }
    if (run >= 64) Put(codes.MakeUp[static_cast<std::size_t>(run / 64)]);
    Put(codes.Terminating[static_cast<std::size_t>(run % 64)]);
  }

  void OneDimensional() {
    int from = 0;
    bool black = false;
    for (const int change : FCurrent) {
      PutRun(change - from, black);
      from = change;
      black = !black;
      if (change == FWidth) break;
    }
  }

  // The index of the first change beyond x, searching from index `from` on (the sentinel when
  // there is none).
  static std::size_t next_change(const std::vector<int>& changes, int x, std::size_t from = 0) {
    std::size_t i = from;
    while (changes[i] <= x && changes[i] != changes.back()) ++i;
    return i;
  }

  void TwoDimensional() {
    const std::vector<int>& cur = FCurrent;
    const std::vector<int>& ref = FReference;
    int a0 = -1;
    bool black = false;  // the colour of a0
    std::size_t ia = 0, ib = 0;
    while (a0 < FWidth) {
      ia = next_change(cur, a0, ia);
      const int a1 = cur[ia];
      // b1: the first change of the reference beyond a0 that turns to the colour opposite a0's,
      // i.e. to black (even index) when a0 is white.
      ib = next_change(ref, a0, ib > 0 ? ib - 1 : 0);
      if (ref[ib] != FWidth && ((ib % 2 == 0) == black)) ++ib;
      const int b1 = ref[std::min(ib, ref.size() - 1)];
      const int b2 = ref[std::min(ib + 1, ref.size() - 1)];
      if (b2 < a1) {
        Put(kPass);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        Put(kVertical[static_cast<std::size_t>(a1 - b1 + 3)]);
        a0 = a1;
        black = !black;
      } else {
        const int a2 = cur[std::min(ia + 1, cur.size() - 1)];
        Put(kHorizontal);
        PutRun(a1 - std::max(a0, 0), black);
        PutRun(a2 - a1, !black);
        a0 = a2;
      }
    }
  }

  TStream& FStream;
  TProgressRec& FProgress;
  const TTiffCompression FCompression;
  const bool FTwoD;
  const bool FReverse;
  const int FWidth;
  bool FFirstRow = true;
  std::vector<int> FCurrent, FReference;
  TLMBitWriter<TLMBitOrder::MostSignificantFirst> FCodes;
};

}  // namespace

std::unique_ptr<TLMTiffStripCoder> MakeCcittCoder(TStream& stream, TProgressRec& progress, TTiffCompression compression,
                                                  bool twoD, int fillOrder, int width) {
  return std::make_unique<TCcittCoder>(stream, progress, compression, twoD, fillOrder, width);
}

}  // namespace lumora
