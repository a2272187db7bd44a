// How a decoder gives up from deep inside its reading: FailCodec raises the reason (truncated, bad
// header, unsupported, ...), and the codec's entry point runs its body inside GuardCodec, which turns
// the reason (or an allocation failure) into the abort flag and the failure of the operation. Codecs
// therefore read headers as straight-line code (ReadExact fails "truncated" by itself) and never let
// anything but the underlying stream's own errors reach their caller. Writers give up on a stream
// that takes fewer bytes than written (WriteAll).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "io/lmfailure.h"
#include "io/lmprogress.h"

namespace lumora {

class TStream;

// Raised by FailCodec; caught only by GuardCodec.
struct ELMCodecFailure {
  TLMFailure Reason;
  std::string Detail;
};

[[noreturn]] inline void FailCodec(TLMFailure reason, std::string detail = {}) {
  throw ELMCodecFailure{reason, std::move(detail)};
}

// Reads exactly count bytes into buffer, or fails "truncated" naming what was being read.
void ReadExact(TStream& stream, void* buffer, std::int64_t count, std::string_view what);

// The detail of a write the stream took only in part: the system's reason when it gave one.
std::string ShortWriteDetail(const TStream& stream);

// Writes count bytes; a stream that takes fewer sets the abort flag ("file error", with the
// system's reason) and gives false.
bool WriteAll(TStream& stream, const void* bytes, std::size_t count, TProgressRec& progress);
inline bool WriteAll(TStream& stream, std::span<const std::uint8_t> bytes, TProgressRec& progress) {
  return WriteAll(stream, bytes.data(), bytes.size(), progress);
}

// Runs body; a codec failure or an allocation failure raised by it aborts progress with its reason.
template <typename Body>
void GuardCodec(TProgressRec& progress, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const ELMCodecFailure& failure) {
    progress.Abort(failure.Reason, failure.Detail);
  } catch (const std::bad_alloc&) {
    progress.Abort(TLMFailure::OutOfMemory);
  }
}

}  // namespace lumora
