// The scratch image between the two passes of a separable resampling: destination width × source
// height pixels of 8 or 24 bits (48 for the 16-bit formats), rows 32-bit aligned. It is one block
// from the tagged allocator when one can be had (row 0 stored last, as in an image block), otherwise
// row segments (unless the settings forbid segmented memory); when neither can be had the
// constructor raises EOutOfMemory. Rows are plain memory: bands may write disjoint rows at once.
#pragma once

#include <cstdint>

#include "image/lmbitmapstorage.h"

namespace lumora {

class TLMWorkBitmap {
public:
  TLMWorkBitmap(int width, int height, int bitCount);
  TLMWorkBitmap(const TLMWorkBitmap&) = delete;
  TLMWorkBitmap& operator=(const TLMWorkBitmap&) = delete;
  ~TLMWorkBitmap();

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::int64_t RowLen() const { return FRowLen; }
  bool Segmented() const { return FBlock == nullptr; }

  std::uint8_t* Row(int row) const {
    return FBlock ? FBlock + (FHeight - 1 - row) * FRowLen : FSegments.Row(row);
  }

private:
  int FWidth;
  int FHeight;
  std::int64_t FRowLen;
  std::uint8_t* FBlock = nullptr;
  TLMSegmentedMemory FSegments;
};

}  // namespace lumora
