// The load/save dispatcher's codec table: one row per format id that has a built-in codec, with the
// codec's entry points and the little the dispatcher must know to wrap them.
//
// A codec unit (codecs/xxxfilt.{h,cpp}) provides a load and/or a save function of exactly the types
// below and adds ONE row to kCodecTable in codecs/lmcodectable.cpp, e.g.
//     {.Id = fiJPEG, .Load = LoadJpegStream, .Save = SaveJpegStream, .StreamHeader = "JFIF",
//      .FileReadBuffer = 65536},
// Nothing else changes: every load and save route of TLumoraIO (file, stream, memory block, address,
// parameters only, the image container's Read/ReadFromStream/WriteToStream) finds the codec through
// FindCodec. An id without a row (or a row without the entry asked for) fails cleanly: the operation
// ends with Aborting set, nothing raises.
//
// What the dispatcher does around an entry, so that codecs do not:
//  - loads: opens files (and, with FileReadBuffer, reads them through a TLMBufferedReadStream of that
//    size), resets the record (ResetInfo), removes the target's alpha channel, and afterwards turns
//    AlphaMask into the alpha channel, fixes resolutions below 2, sets FileType/FileName and reports
//    the end of the work;
//  - stream headers: with StreamHeader set, a stream load that starts with the 12-byte header
//    (signature, a zero byte ...) enters the entry positioned after it with DataLength = the stored
//    length, and the stream ends right after the data whatever the codec consumed; a stream save with
//    TLumoraIO::StreamHeaders writes the header around the entry's output;
//  - parameters only (ParamsFromFile/ParamsFromStream): the same Load entry with HeaderOnly set.
// Entries report failure only through progress.Abort(reason) (bad data, a short stream, an
// unsupported variant, the pixel limit) and never raise for bad data; exceptions of the underlying
// stream may pass through.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "image/lmmask.h"
#include "io/lmformats.h"
#include "platform/colors.h"

namespace lumora {

class TStream;
class THandleStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;

// What a load entry is told beyond its stream, target, record and progress record.
struct TLMCodecLoadContext {
  // Fill the record (size, bit depth, samples, resolution, frame count, metadata) and stop after the
  // header: allocate nothing, decode no pixels.
  bool HeaderOnly = false;
  // The stream is a whole file that the dispatcher opened (position 0, no stream header expected).
  bool FromFile = false;
  // That file (whose identity lets a codec recognise a file it has read before); null for streams.
  THandleStream* File = nullptr;
  // Bytes of image data from the stream's position on: the length stored in a stream header, else
  // the rest of the stream. Codecs whose data does not say where it ends (PCX) stop here.
  std::int64_t DataLength = 0;
  // In and out: the bound view's background; a codec that reads a background colour (PNG) returns it.
  TColor Background = 0;
  // Out: a transparency mask; the dispatcher makes it the target's alpha channel (CopyFromTLMMask).
  std::unique_ptr<TLMMask> AlphaMask;
};

// What a save entry is told beyond its stream, source, record and progress record.
struct TLMCodecSaveContext {
  // The stream is a file that the dispatcher created (e.g. PNM keeps 48-bit images only in files).
  bool ToFile = false;
  TColor Background = 0;
};

// Decodes the image at the stream's position into bitmap (or, HeaderOnly, only into params).
using TLMCodecLoadProc = void (*)(TStream& stream, TLMBitmap& bitmap, TIOParams& params,
                                  TProgressRec& progress, TLMCodecLoadContext& context);
// Encodes bitmap at the stream's position. The source may be changed temporarily (alpha blended,
// format converted) but must be as it was when the entry returns.
using TLMCodecSaveProc = void (*)(TStream& stream, TLMBitmap& bitmap, TIOParams& params,
                                  TProgressRec& progress, const TLMCodecSaveContext& context);

// The number of images (frames, pages, icons) in the file the stream holds from its position on,
// without decoding them; 0 when it cannot be told.
using TLMCodecFrameCounter = int (*)(TStream& stream);
// Whether an entry can be used now (a codec that depends on a hook or on a library found at run time).
using TLMCodecAvailability = bool (*)();

// One row of the codec table.
struct TLMCodecEntry {
  TIOFormatId Id = fiUnknown;
  TLMCodecLoadProc Load = nullptr;  // null: the format cannot be read here
  TLMCodecSaveProc Save = nullptr;  // null: the format cannot be written here
  // Null: the entry is always usable.
  TLMCodecAvailability LoadAvailable = nullptr;
  TLMCodecAvailability SaveAvailable = nullptr;
  // Null: a file holds one image.
  TLMCodecFrameCounter CountFrames = nullptr;
  // Signature of the 12-byte stream header ("JFIF", "PCX2", "TIFF"); empty: the format has none.
  std::string_view StreamHeader = {};
  // File loads read through a TLMBufferedReadStream of this many bytes; 0 reads the file directly.
  std::int32_t FileReadBuffer = 0;
};

// The row of id, or none.
const TLMCodecEntry* FindCodec(TIOFormatId id);
// Every row, in table order.
std::span<const TLMCodecEntry> CodecTable();

// Sets the process-wide codec hooks of the settings (the GIF LZW procedures and the TIFF LZW
// decoder) to the built-in procedures. The registry's start-up calls it once, before it adds its
// rows.
void InstallBuiltInCodecHooks();

// The loader / saver of id when it exists and is available now, else null.
TLMCodecLoadProc CodecLoader(TIOFormatId id);
TLMCodecSaveProc CodecSaver(TIOFormatId id);
inline bool CanLoadFormat(TIOFormatId id) { return CodecLoader(id) != nullptr; }
inline bool CanSaveFormat(TIOFormatId id) { return CodecSaver(id) != nullptr; }

// The system imaging component (codecs/systemcodecs.h): at least one of its libraries is built in.
bool SystemImagingAvailable();
// Its answer for the stream at its position, asked in this order: DDS, HEIF, WebP, any other format
// it reads (fiWICOther); fiUnknown when it reads none or is not available. The position is restored.
TIOFormatId DetectSystemImageFormat(TStream& stream);

}  // namespace lumora
