// The wireless bitmap codec: black-and-white images of type 0, a header of four multi-byte
// integers (type, fixed header, width, height) and rows of ceil(width / 8) bytes, top row first,
// bit 7 the leftmost pixel, 1 white. The rows are lm1g rows as they are. The format has no
// signature: files are recognised by their extension.
//
// Reading never raises for bad data: another type, a fixed header with extension fields, a size of
// 0 or an integer of more than 4 bytes (which could not fit 28 bits) sets the abort flag before
// anything is allocated; a file that ends early keeps the rows it holds and fails "truncated".
// Writing converts other images to 1 bit and reduces images larger than 255 pixels on a side to
// fit 255 × 255, as the format's readers expect; the caller's image is not changed.
#pragma once

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

void ReadWbmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool headerOnly = false);
void WriteWbmpStream(TStream& stream, const TLMBitmap& bitmap, TProgressRec& progress);

// The entries of the dispatcher's codec table.
void LoadWbmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context);
void SaveWbmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMCodecSaveContext& context);

}  // namespace lumora
