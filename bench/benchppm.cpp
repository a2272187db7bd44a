// Reading the benchmarks' PPM pictures.
#include "bench/benchppm.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <vector>

#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

// Next header number of a PPM, skipping white space and comments.
bool read_number(std::istream& in, long& value) {
  // Peeking leaves the number's first digit in the stream for the extraction below; a comment that
  // runs to the end of the file ends the loop too.
  for (int c = in.peek(); c != EOF; c = in.peek()) {
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (std::isspace(c)) {
      in.get();
    } else {
      break;
    }
  }
  return static_cast<bool>(in >> value);
}

}  // namespace

bool ReadPpm(const std::string& path, TLMBitmap& bitmap) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  long width = 0, height = 0, maxValue = 0;
  // The limit of 1048576 per side keeps both casts to int exact and the row buffer within 3 MiB.
  if (!(in >> magic) || magic != "P6" || !read_number(in, width) || !read_number(in, height) ||
      !read_number(in, maxValue) || maxValue != 255 || width <= 0 || height <= 0 || width > 1 << 20 || height > 1 << 20)
    return false;
  // Only one is taken: skipping more would swallow a first sample of 10 or 32, which also reads as
  // white space.
  in.get();  // the single white-space character before the samples
  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), TLMPixelFormat::lm24RGB)) return false;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // A file that ends early gives false with the bitmap already allocated and the rows above
    // filled.
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return false;
    auto* row = static_cast<TRGB*>(bitmap.ScanLine(y));
    for (long x = 0; x < width; ++x) row[x] = CreateRGB(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
  }
  return true;
}

}  // namespace lumora
