// GIF streams made block by block for the tests: LZW codes packed by hand, data through the
// library's encoder, and files of a logical screen, a global table, frames (with their graphic
// control extension, local table and interlacing), comments and any other bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/lmpixelformats.h"
#include "tests/io/bytebuilder.h"

namespace lumora::test {

inline const std::vector<TRGB> kGifColors4 = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255),
                                             CreateRGB(255, 255, 0)};

// LZW codes of the given widths packed least significant bit first, in data sub-blocks after the
// minimum code size byte, with the terminator.
std::vector<std::uint8_t> PackGifCodes(int codeSize, const std::vector<std::pair<int, int>>& codes);
// The library encoder's data of indexes.
std::vector<std::uint8_t> EncodeGifData(int width, int height, int bits, const std::vector<std::uint8_t>& indexes,
                                        bool interlaced = false);

struct TGifTestFrame {
  int X = 0, Y = 0, Width = 1, Height = 1;
  std::vector<std::uint8_t> Indexes{};  // Width × Height; empty: all 0
  std::vector<TRGB> LocalTable{};       // empty: none
  bool Interlaced = false;
  int Disposal = -1;                    // -1: no graphic control extension
  int Delay = 0;
  int Transparent = -1;
  std::vector<std::uint8_t> Data{};     // coded data as stored; empty: encoded from Indexes
};

class TGifTestFile {
public:
  explicit TGifTestFile(int width, int height, const std::vector<TRGB>& global = kGifColors4, int background = 0,
                        std::string_view version = "GIF89a");

  TGifTestFile& Frame(const TGifTestFrame& frame);
  TGifTestFile& Comment(const std::vector<std::string>& blocks);
  TGifTestFile& Bytes(const std::vector<std::uint8_t>& bytes);
  // The stream with its trailer.
  std::vector<std::uint8_t> End() const;

private:
  TBytes FBytes;
  int FGlobalBits = 1;
};

}  // namespace lumora::test
