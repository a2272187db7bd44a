// The shared corpus as tests see it: the manifest rows of one format, the reference decodes of its
// files (8-bit RGBA PNG per frame, CMYK bytes for CMYK files) and the PNG reader for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::test {

// An image as peers deliver it: rows top to bottom, Channels interleaved bytes per pixel.
struct TPeerImage {
  int Width = 0, Height = 0, Channels = 0;
  std::vector<std::uint8_t> Samples;
  const std::uint8_t* Pixel(int x, int y) const {
    return Samples.data() + (static_cast<std::size_t>(y) * Width + x) * Channels;
  }
};

struct TCorpusFile {
  std::string Path;   // relative to the corpus folder
  std::string Class;  // valid, questionable or invalid
  std::string Notes;
};

struct TReferenceFrame {
  std::string Path;     // corpus file, relative to the corpus folder
  int Frame = 0;
  std::string RefPath;  // relative to the reference folder
  int Width = 0, Height = 0;
  std::string Notes;
};

std::filesystem::path CorpusDir();     // SharedDir() / "corpus"
std::filesystem::path ReferenceDir();  // SharedDir() / "corpus-ref"

// Manifest rows of one format ("jpeg", "png", ...), in manifest order.
std::vector<TCorpusFile> CorpusFiles(std::string_view format);
// Reference frames of the files under one corpus folder ("jpeg/"); files without a reference
// are left out.
std::vector<TReferenceFrame> ReferenceFrames(std::string_view folder);

// An 8-bit PNG of any colour type as 8-bit RGBA; none when it cannot be read.
std::optional<TPeerImage> ReadPngRgba(const std::filesystem::path& file);
// The CMYK bytes kept beside the reference of a CMYK file (4 channels), when there are any.
std::optional<TPeerImage> ReadReferenceCmyk(const TReferenceFrame& frame);

}  // namespace lumora::test
