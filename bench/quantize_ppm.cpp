// Bench driver for quantize_vs_peers.sh: reads a binary PPM (P6, maxval 255), converts it to a
// palette image of N colours (default 256) the way the library does for every palette writer, and
// writes the result back as a PPM so that its error can be compared with the peers'.
//
//   quantize_ppm <in.ppm> <out.ppm> [colours]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/benchppm.h"
#include "image/lmxbitmaps.h"

namespace {

using namespace lumora;

bool write_ppm(const char* path, TLMBitmap& bitmap) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << bitmap.Width() << ' ' << bitmap.Height() << "\n255\n";
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(bitmap.Width()) * 3);
  const TRGB* palette = bitmap.Palette();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* indexes = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TRGB c = palette[indexes[x]];
      rgb[3 * x] = c.r, rgb[3 * x + 1] = c.g, rgb[3 * x + 2] = c.b;
    }
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quantize_ppm <in.ppm> <out.ppm> [colours]\n";
    return 2;
  }
  TLMBitmap bitmap;
  if (!ReadPpm(argv[1], bitmap)) {
    std::cerr << "quantize_ppm: cannot read " << argv[1] << " as an 8-bit binary PPM\n";
    return 1;
  }
  bitmap.SetPaletteUsed(argc > 3 ? std::atoi(argv[3]) : 256);
  bitmap.SetPixelFormat(TLMPixelFormat::lm8p);
  if (bitmap.PixelFormat() != TLMPixelFormat::lm8p || !write_ppm(argv[2], bitmap)) {
    std::cerr << "quantize_ppm: conversion or writing failed\n";
    return 1;
  }
  return 0;
}
