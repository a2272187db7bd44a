// What the open-image dialog decides and says about the file it previews: whether the file goes to
// the frame strip or to the single-image view, how many frames it reports, and its three
// information lines (format; dimensions, colours and frames; file and memory size).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "io/lmformats.h"

namespace lumora {

class TIOParams;

// The separators a number is written with.
struct TLMNumberFormat {
  std::string ThousandsSeparator = ",";
  std::string DecimalSeparator = ".";
};

// The separators of the user's numeric locale (LC_NUMERIC, LC_ALL, LANG), read once; "," and "."
// where the locale has none.
const TLMNumberFormat& SystemNumberFormat();

// A byte count for people: "1,023 bytes", "10,239 KB" below 10 MiB, then MB below 1 GiB and GB,
// with at most two decimals (trailing zeros and a trailing separator removed): "10 MB", "1.5 GB".
std::string ByteSizeText(std::uint64_t bytes, const TLMNumberFormat& format = SystemNumberFormat());

// Bytes the image takes as a bitmap: rows of 1-bit (one sample of one bit) or 24-bit pixels,
// padded to 32 bits. The size is the one stored in the file, else the loaded one.
std::uint64_t ImageMemorySize(const TIOParams& params);

// The three information lines; all empty without parameters or for an unknown format. A frame
// count above 1 is added to the dimensions line (", 3 frames").
std::array<std::string, 3> PreviewInfoLines(const TIOParams* params, int frameCount, std::uint64_t fileSize,
                                            const TLMNumberFormat& format = SystemNumberFormat());

// What decides where a file is previewed.
struct TLMFrameStripFacts {
  TIOFormatId Format = fiUnknown;  // found in the file's content
  std::string Extension;           // lower case, with its dot
  bool GifReadable = false;
  std::string VideoExtensions;  // comma-separated, without dots ("mpg,mpeg,wmv,avi")
  bool ImagingComponent = false;  // a system imaging component reads HD Photo, DDS, HEIF, WebP, ...
  std::function<int()> CountFrames;  // the file's frames or pages; asked only when a rule needs it
};

// Whether the file goes to the frame strip (the first rule that holds decides): AVI; a readable GIF
// of several frames; a TIFF of several pages; multi-page PCX; an extension of the video list; a
// DICOM file of several frames; a format of the imaging component, when there is one, with several
// frames. Never without showAllFrames.
bool GoesToFrameStrip(const TLMFrameStripFacts& facts, bool showAllFrames);

// The frame count reported for a file loaded into the single view, by its loaded format: AVI from
// its parameters, the multi-image formats from the file's counter, any other format 1.
int LoadedFrameCount(TIOFormatId format, const TIOParams& params, const std::function<int()>& countFrames);

}  // namespace lumora
