// Every row of an image at once, for code that reads rows in any order (rotation, a transposing
// orientation). A file-backed row pointer is valid only until the next row is asked for, so an
// image kept in a file (or made on demand) is copied to memory first; others are read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora {

class TLMBitmap;

class TLMAllRows {
public:
  explicit TLMAllRows(const TLMBitmap& image);
  TLMAllRows(const TLMAllRows&) = delete;
  TLMAllRows& operator=(const TLMAllRows&) = delete;
  ~TLMAllRows();

  // Whether the rows are those of an image of like's size (false when the copy could not be had).
  bool Complete(const TLMBitmap& like) const;
  const std::uint8_t* operator[](int y) const { return FRows[static_cast<std::size_t>(y)]; }

private:
  const TLMBitmap* FImage;
  std::unique_ptr<TLMBitmap> FCopy;
  std::vector<const std::uint8_t*> FRows;
};

}  // namespace lumora
