// Bench driver for quantize_vs_peers.sh: reads a binary PPM (P6, maxval 255), converts it to a
// palette image of N colours (default 256) the way the library does for every palette writer, and
// writes the result back as a PPM so that its error can be compared with the peers'.
//
//   quantize_ppm <in.ppm> <out.ppm> [colours]
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "image/lmxbitmaps.h"

namespace {

using namespace lumora;

// Next header number of a PPM, skipping white space and comments.
bool read_number(std::istream& in, long& value) {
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

bool read_ppm(const char* path, TLMBitmap& bitmap) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  long width = 0, height = 0, maxValue = 0;
  if (!(in >> magic) || magic != "P6" || !read_number(in, width) || !read_number(in, height) ||
      !read_number(in, maxValue) || maxValue != 255 || width <= 0 || height <= 0 || width > 1 << 20 || height > 1 << 20)
    return false;
  in.get();  // the single white-space character before the samples
  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), TLMPixelFormat::lm24RGB)) return false;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return false;
    auto* row = static_cast<TRGB*>(bitmap.ScanLine(y));
    for (long x = 0; x < width; ++x) row[x] = CreateRGB(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
  }
  return true;
}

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
  if (!read_ppm(argv[1], bitmap)) {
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
