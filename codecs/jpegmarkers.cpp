// ICC chunks. The profile walk reads marker by marker and skips segment bodies by their length, so
// it touches little more than the segments before the frame header.
#include "codecs/jpegmarkers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "codecs/jpegstreams.h"
#include "io/lmbufferedstreams.h"
#include "io/lmprobe.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::size_t kMaxIccChunks = 255;

// Markers that stand alone: stuffed zeros, restart markers, start of image.
bool has_no_length(int code) { return code <= 0xBF || (code >= 0xD0 && code <= 0xD8); }

// Frame headers (SOF0 to SOF15 apart from DHT, JPG and DAC) and the end of image: nothing of
// interest follows before the image data.
bool ends_walk(int code) {
  return (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) || code == 0xD9;
}

class TIccChunks {
public:
  // Keeps a chunk the first time its number appears; true once the announced count is complete.
  bool Add(std::span<const std::uint8_t> segment) {
    const std::uint8_t number = segment[12], count = segment[13];
    if (number == 0 || count == 0 || !FChunks[number].empty()) return Complete();
    FChunks[number].assign(segment.begin() + kIccChunkHeaderBytes, segment.end());
    if (FExpected == 0) FExpected = count;
    ++FFound;
    return Complete();
  }
  std::vector<std::uint8_t> Joined() const {
    std::vector<std::uint8_t> profile;
    for (const auto& chunk : FChunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
    return profile;
  }

private:
  bool Complete() const { return FExpected != 0 && FFound >= FExpected; }

  std::array<std::vector<std::uint8_t>, kMaxIccChunks + 1> FChunks;
  int FExpected = 0;
  int FFound = 0;
};

}  // namespace

std::vector<std::uint8_t> ReadJpegIccProfile(TStream& stream) {
  const TPositionGuard guard(stream);
  TLMBufferedReadStream in(stream, true, kJpegStreamBufferSize);
  const auto next = [&in]() -> int {
    std::uint8_t byte = 0;
    return in.Read(&byte, 1) == 1 ? byte : -1;
  };
  TIccChunks chunks;
  std::vector<std::uint8_t> segment;
  for (;;) {
    int byte = next();
    while (byte >= 0 && byte != 0xFF) byte = next();
    int code = next();
    while (code == 0xFF) code = next();  // fill bytes before a marker
    if (code < 0 || ends_walk(code)) break;
    if (has_no_length(code)) continue;
    const int high = next(), low = next();
    if (low < 0) break;
    const int length = ((high << 8) | low) - 2;
    if (length < 0) break;
    if (code != kJpegAPP2 || static_cast<std::size_t>(length) < kIccChunkHeaderBytes) {
      in.Seek(length, TSeekOrigin::soCurrent);
      continue;
    }
    segment.resize(static_cast<std::size_t>(length));
    if (in.Read(segment.data(), length) != length) break;
    if (IsIccChunk(segment) && chunks.Add(segment)) break;
  }
  return chunks.Joined();
}

std::vector<std::vector<std::uint8_t>> IccProfileSegments(std::span<const std::uint8_t> profile) {
  const std::size_t count = (profile.size() + kIccChunkBytes - 1) / kIccChunkBytes;
  if (count == 0 || count > kMaxIccChunks) return {};
  std::vector<std::vector<std::uint8_t>> segments(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto part = profile.subspan(i * kIccChunkBytes, std::min(kIccChunkBytes, profile.size() - i * kIccChunkBytes));
    auto& segment = segments[i];
    segment.reserve(kIccChunkHeaderBytes + part.size());
    segment.assign(kIccChunkSignature.begin(), kIccChunkSignature.end());
    segment.push_back(0);
    segment.push_back(static_cast<std::uint8_t>(i + 1));
    segment.push_back(static_cast<std::uint8_t>(count));
    segment.insert(segment.end(), part.begin(), part.end());
  }
  return segments;
}

}  // namespace lumora
