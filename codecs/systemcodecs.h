// The system imaging component: the formats this platform reads through its own imaging libraries
// rather than through codecs of this library. On Linux it is a small layer over libheif (HEIF,
// HEIC, AVIF), libwebp (WebP) and jxrlib (HD Photo), each built in when the build found it
// (LUMORA_WITH_SYSTEM_CODECS=OFF leaves all three out). DirectDraw surfaces have no such library:
// the component never reads them.
//
// What the rest of the library asks of it: whether it is there at all (the registry then lists its
// formats, the open dialog shows their frames) and which of its formats a stream is (the last step of
// content detection), declared with the codec table through which io/ reaches the codecs; and
// loading or counting "any other format it reads" (format 99), declared here.
#pragma once

#include "codecs/lmcodectable.h"

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;

// Format 99: the data goes to the part of the component that reads it.
void LoadSystemImageStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                           TLMCodecLoadContext& context);
int CountSystemImageFrames(TStream& stream);

}  // namespace lumora
