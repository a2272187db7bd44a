// WebP over libwebp: one part of the system imaging component. Still images (lossy, lossless, with
// or without alpha) decode into lm24RGB with an alpha channel; an animation's frames are counted by
// libwebp's demuxer and frame N is the animation's canvas after its first N + 1 frames (offsets,
// blending and disposal applied by libwebp's animation decoder), so that the frames of the open
// dialog's strip look as a player shows them. An ICC chunk is the input profile, applied or
// attached to the image as codecs/lmdecodedprofile.h says.
//
// Nothing raises for bad data: libwebp's status and the pixel limit (checked on the canvas size
// the header announces, before anything is decoded) set the abort flag with their reason.
#pragma once

#include <cstdint>
#include <span>

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;

// The bytes (the start of a file) are a WebP file whose header libwebp accepts.
bool IsWebPData(std::span<const std::uint8_t> head);

void LoadWebPStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context);
// The number of frames (1 for a still image); 0 when the data is no readable WebP file.
int CountWebPFrames(TStream& stream);

}  // namespace lumora
