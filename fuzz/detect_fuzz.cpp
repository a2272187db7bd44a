// Fuzz target of format detection. Any bytes, detected from the start and from one byte in, must
// give an answer without a fault, and every detector must leave the stream where it found it.
#include <cstdlib>
#include <initializer_list>

#include "fuzz/fuzzsupport.h"
#include "io/lmdetect.h"
#include "io/lmsignatures.h"
#include "platform/streams.h"

namespace {

// A detector that moves the stream is a bug even when its answer is right: stop here loudly.
void require_position(lumora::TStream& stream, std::int64_t expected) {
  if (stream.Position() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  fuzz::LimitDecoding();
  TMemoryViewStream stream(data, static_cast<std::int64_t>(size));
  for (const std::int64_t start : {std::int64_t{0}, std::int64_t{1}}) {
    stream.SetPosition(start);
    DetectStreamFormat(stream);
    require_position(stream, start);
    LocateJpegStart(stream, true);
    require_position(stream, start);
    CountDcxPages(stream);
    require_position(stream, start);
  }
  return 0;
}
