// HD Photo (JPEG XR) over jxrlib: one part of the system imaging component. Reading converts every
// pixel format jxrlib can convert to 8-bit blue-green-red (with an alpha channel when the file has
// alpha) and takes the resolution; the frames of a file are jxrlib's frames. Writing stores 24-bit
// images (and their alpha channel) with HdpQuality: 100 is lossless, lower values quantize more.
//
// Nothing raises for bad data: jxrlib's errors and the pixel limit (checked on the size the header
// announces, before anything is decoded) set the abort flag with their reason. jxrlib crashes and
// fails assertions on some damaged files, so it reads files only in worker processes
// (codecs/lmisolated.h): a crash or a hang there is "damaged data", and the program goes on. Calls on
// different threads may run at once.
#pragma once

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

void LoadHDPhotoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       TLMCodecLoadContext& context);
void SaveHDPhotoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TLMCodecSaveContext& context);
// The number of frames; 0 when the data is no readable HD Photo file.
int CountHDPhotoFrames(TStream& stream);

}  // namespace lumora
