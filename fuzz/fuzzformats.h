// The formats the codec fuzz target is built for, and what it does for each beyond the reads every
// format gets (header only, converted, native pixels, every frame up to a few, and writing a small
// decoded image back): the record set-ups of its own variants (a BMP without its file header, a
// JPEG scaled while decoding and turned upright, ...). A codec adds its row here and one line to
// fuzz/CMakeLists.txt.
#pragma once

#include <functional>
#include <span>

#include "io/lmformats.h"

namespace lumora {
class TIOParams;
}

namespace lumora::fuzz {

using TParamsVariant = std::function<void(TIOParams&)>;

struct TFuzzFormat {
  TIOFormatId Id = fiUnknown;
  std::span<const TParamsVariant> Variants;
  // Variants that read a part of the image (a TIFF tile), which the reader ignores where the file
  // has no such parts: they are read only when their header read describes an image of another
  // size than the plain one, since otherwise the read would repeat the plain read exactly.
  std::span<const TParamsVariant> PartVariants = {};
};

// The row of id; one without variants for a format the table does not list.
TFuzzFormat FuzzFormat(TIOFormatId id);

// The body of the codec fuzz target: reads the bytes through the codec row of id in every way above.
void FuzzCodec(TIOFormatId id, std::span<const std::uint8_t> bytes);

}  // namespace lumora::fuzz
