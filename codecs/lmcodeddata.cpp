/*
 * Presents coded data as one contiguous span, borrowed from a memory stream or read into an owned
 * buffer. Frame counting builds such a block inside GuardCodec, so a failure ends as a count of 0.
 */
#include "codecs/lmcodeddata.h"

#include <algorithm>
#include <atomic>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmdatabound.h"
#include "io/lmprobe.h"
#include "platform/streams.h"

namespace lumora {

namespace {

// The memory behind the stream when it is a memory stream, else null.
const std::uint8_t* memory_of(TStream& stream) {
  if (const auto* view = dynamic_cast<const TMemoryViewStream*>(&stream)) return view->Memory();
  if (const auto* memory = dynamic_cast<const TMemoryStream*>(&stream)) return memory->Memory();
  return nullptr;
}

}  // namespace

TLMCodedData::TLMCodedData(TStream& stream, std::int64_t length) {
  const std::int64_t left = BytesLeft(stream);
  const std::int64_t start = stream.Position();
  // With 100 bytes left, a length of 40 gives 40 and a length of 500 gives 100; a negative length
  // gives 0.
  const std::int64_t count = std::max<std::int64_t>(left < 0 ? length : std::min(length, left), 0);
  if (const std::uint8_t* memory = memory_of(stream)) {
    // Borrowed, not copied: the stream's memory must outlive this object.
    FBytes = std::span(memory + start, static_cast<std::size_t>(count));
    stream.SetPosition(start + count);
    return;
  }
  FOwned = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count));
  // The span takes the count actually read, so the uninitialised tail of a short read stays out of
  // it.
  FBytes = std::span(FOwned.get(), static_cast<std::size_t>(ReadFully(stream, FOwned.get(), count)));
}

int CountInCodedData(TStream& stream, const std::function<int(std::span<const std::uint8_t>)>& count) {
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  int frames = 0;
  GuardCodec(progress, [&] {
    const TLMCodedData data(stream, BytesLeft(stream));
    frames = count(data.Bytes());
  });
  return frames;
}

}  // namespace lumora
