// The codec table itself. Each built-in codec adds its row here (see io/lmcodectable.h); ids are
// unique, which a test checks over the whole table.
#include "io/lmcodectable.h"

#include <algorithm>

#include "codecs/bmpfilt.h"
#include "codecs/jpegfilt.h"
#include "codecs/pngfilt.h"

namespace lumora {

namespace {

// One row per codec; keep the rows in format-id order.
constexpr TLMCodecEntry kCodecTable[] = {
    {.Id = fiJPEG, .Load = LoadJpegStream, .Save = SaveJpegStream, .StreamHeader = "JFIF", .FileReadBuffer = 65536},
    {.Id = fiBMP, .Load = LoadBmpStream, .Save = SaveBmpStream, .FileReadBuffer = 65536},
    {.Id = fiPNG, .Load = LoadPngStream, .Save = SavePngStream, .FileReadBuffer = 65536},
};

}  // namespace

std::span<const TLMCodecEntry> CodecTable() { return kCodecTable; }

const TLMCodecEntry* FindCodec(TIOFormatId id) {
  const auto found = std::find_if(std::begin(kCodecTable), std::end(kCodecTable),
                                  [id](const TLMCodecEntry& entry) { return entry.Id == id; });
  return found == std::end(kCodecTable) ? nullptr : found;
}

}  // namespace lumora
