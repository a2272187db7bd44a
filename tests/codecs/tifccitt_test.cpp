// The CCITT decoders on codes written out bit by bit: one-dimensional runs with make-up codes,
// two-dimensional modes against the row above, end-of-line codes and fill bits, byte-aligned
// modified Huffman rows, and data that ends early.
#include "codecs/tifccitt.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora {
namespace {

// "1000 11 ..." to bytes, most significant bit first, zero-padded.
std::vector<std::uint8_t> bits(const std::string& text) {
  std::vector<std::uint8_t> out;
  int count = 0;
  for (const char c : text) {
    if (c != '0' && c != '1') continue;
    if (count % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (count % 8));
    ++count;
  }
  return out;
}

// Rows as text, "#" black and "." white.
std::vector<std::string> decode(TLMCcittCoding coding, int width, int rows, const std::vector<std::uint8_t>& data) {
  TLMCcittDecoder decoder(coding, width);
  decoder.BeginStrip(data);
  std::vector<std::string> out;
  std::vector<std::uint8_t> row(static_cast<std::size_t>((width + 7) / 8));
  for (int r = 0; r < rows; ++r) {
    decoder.DecodeRow(row.data());
    std::string text;
    for (int x = 0; x < width; ++x) text += (row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1 ? '.' : '#';
    out.push_back(text);
  }
  return out;
}

TEST(TiffCcitt, ModifiedHuffmanRowsStartOnByteBoundaries) {
  // Row 1: white 3 (1000), black 2 (11), white 5 (1100); row 2 after padding: white 0 (00110101),
  // black 10 (0000100).
  const auto data = bits("1000 11 1100 000000  00110101 0000100");
  EXPECT_EQ(decode(TLMCcittCoding::ModifiedHuffman, 10, 2, data),
            (std::vector<std::string>{"...##.....", "##########"}));
}

TEST(TiffCcitt, MakeUpCodesAndLongRuns) {
  // White 64 + 6 (11011 1110), black 1730 = 1728 + 2 (0000001100101 11), white 0 to the end.
  const auto data = bits("000000000001 11011 1110 0000001100101 11");
  const auto rows = decode(TLMCcittCoding::Group3OneD, 1800, 1, data);
  EXPECT_EQ(rows[0].find('#'), 70u);
  EXPECT_EQ(rows[0].find('.', 70), std::string::npos);
}

TEST(TiffCcitt, GroupThreeEndOfLineCodesAndFillBits) {
  // Fill bits before each end-of-line code; an end-of-line code inside the second row ends it.
  const auto data = bits("0000 000000000001 1000 11 1100  0000000 000000000001 0111 000000000001");
  EXPECT_EQ(decode(TLMCcittCoding::Group3OneD, 10, 2, data),
            (std::vector<std::string>{"...##.....", ".........."}));
}

TEST(TiffCcitt, TwoDimensionalModesAgainstTheRowAbove) {
  // Row 1 (one-dimensional, tag bit 1): white 2 (0111), black 3 (10), white 3 (1000).
  // Row 2 (two-dimensional, tag bit 0): vertical 0 (a1 = b1 = 2), vertical right 1 (a1 = 6),
  // then pass to the end is not needed: vertical 0 against the row's end.
  // Row 3: horizontal (001) white 1 (000111) black 1 (010), then vertical 0 to the end.
  const auto data = bits("000000000001 1 0111 10 1000 "
                         "000000000001 0 1 011 1 "
                         "000000000001 0 001 000111 010 1");
  EXPECT_EQ(decode(TLMCcittCoding::Group3TwoD, 8, 3, data),
            (std::vector<std::string>{"..###...", "..####..", ".#......"}));
}

TEST(TiffCcitt, GroupFourPassModeAndTheEndOfTheData) {
  // Row 1 (reference white): horizontal white 2 black 2 (001 0111 11), vertical 0 to the end.
  // Row 2: pass (0001) over the black run, vertical 0 to the end: all white.
  // Row 3: the data has ended: white.
  const auto data = bits("001 0111 11 1  0001 1");
  EXPECT_EQ(decode(TLMCcittCoding::Group4, 6, 3, data),
            (std::vector<std::string>{"..##..", "......", "......"}));
}

TEST(TiffCcitt, ARowWhoseCodesEndEarlyIsWhiteAfterItsLastRun) {
  // White 2, black 2, white 3 in a row of 9: the data ends where a black run would start.
  EXPECT_EQ(decode(TLMCcittCoding::ModifiedHuffman, 9, 1, bits("0111 11 1000")),
            (std::vector<std::string>{"..##....."}));
}

}  // namespace
}  // namespace lumora
