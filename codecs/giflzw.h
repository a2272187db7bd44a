// The GIF codec's LZW procedures, which the library installs as the process-wide hooks
// GifLzwDecompress and GifLzwCompress (image/lmsettings.h) and which the reader and the writer reach
// only through the copies of those hooks in their parameter record; and the row order of
// interlaced frames that both follow.
//
// Codes are packed least significant bit first into data sub-blocks of at most 255 bytes, ended by
// a zero-length sub-block. The code table holds at most 4096 codes of at most 12 bits; a full table
// is kept until the data clears it.
#pragma once

#include <cstdint>
#include <span>

namespace lumora {

class TStream;

// Decodes one frame's data from the stream's position (the minimum code size byte) into indexes
// (height × width palette indexes in row order), reading every data sub-block up to the
// terminator. Data that ends early leaves the remaining indexes as they were; codes beyond the last
// row are dropped. A minimum code size outside 2 to 9, a code beyond the next free code or an end
// right after a clear code with data still following leave the stream where it was, which tells the
// caller that the data is damaged.
void GifLzwDecode(TStream& stream, int height, int width, std::span<std::uint8_t> indexes, bool interlaced);

// Encodes height × width indexes of bitsPerPixel bits (1 to 8) at the stream's position: the
// minimum code size byte (bitsPerPixel, at least 2), data sub-blocks of 254 bytes and the
// terminator. Interlaced frames are written in the four interlace passes.
void GifLzwEncode(TStream& stream, int height, int width, int bitsPerPixel, std::span<const std::uint8_t> indexes,
                  bool interlaced);

// The rows of a frame in the order its data holds them: top to bottom, or for an interlaced frame
// every 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
class TGifRowOrder {
public:
  TGifRowOrder(int height, bool interlaced) : FHeight(height), FInterlaced(interlaced) { Settle(); }

  bool Done() const { return FRow >= FHeight; }
  int Row() const { return FRow; }
  void Next() {
    FRow += FInterlaced ? kPasses[FPass].Step : 1;
    Settle();
  }

private:
  struct TPass {
    int Start, Step;
  };
  static constexpr TPass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

  // Moves on to the first row of the next pass that has one.
  void Settle() {
    while (FInterlaced && FRow >= FHeight && FPass + 1 < 4) FRow = kPasses[++FPass].Start;
  }

  int FHeight;
  bool FInterlaced;
  int FPass = 0;
  int FRow = 0;
};

}  // namespace lumora
