// Format detection: which format a stream's content is, which format a file is when its content and
// its extension are both considered, where a JPEG starts, and how many images a file holds.
//
// Detection never raises and never moves the stream: whatever happens (short or hostile data, a
// stream that fails), the stream is back at its starting position afterwards and an undecided
// stream gives 0 (fiUnknown). It only reads the registry, so it may run on loader threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/lmformats.h"

namespace lumora {

class TStream;

// How DetectFileFormat weighs a file's extension against its content.
enum class TFormatDetectMode : std::uint8_t {
  dmContentOnly,          // the content decides
  dmVerifyExtension,      // the content must agree with the extension, else 0
  dmFallbackToExtension,  // the content decides; the extension answers when the content says nothing
};
static_assert(static_cast<int>(TFormatDetectMode::dmFallbackToExtension) == 2);

// The format of the data at the stream's position, by signature, or 0.
TIOFormatId DetectStreamFormat(TStream& stream);
// The format of a file; 0 for an empty name and for a missing, unreadable or special file.
TIOFormatId DetectFileFormat(std::string_view fileName, TFormatDetectMode mode);
// Looks for a JPEG start of image (FF D8 FF). With scan false only at the stream's position:
// 0 when it is there, else -1. With scan true at that position and the next 149: the absolute
// stream position of the first one, else -1. The position is restored; stream errors pass through.
std::int64_t LocateJpegStart(TStream& stream, bool scan);
// Images in a file: the format's own counter where it has one, 1 for every other known format,
// 0 for files of unknown format (and AVI videos, which need video playback).
int CountFileFrames(std::string_view fileName);

}  // namespace lumora
