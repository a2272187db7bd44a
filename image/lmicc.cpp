// ICC profile holder: bytes, stream forms, header facts, and the conversions it hands to the colour
// engine.
#include "image/lmicc.h"

#include <algorithm>

#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

namespace {

// Loading and clearing both end in Share, which swaps the shared bytes and forgets the applied
// flag and the remembered transform. CanTransform and Transform build the same kind of key from
// both profiles' bytes, the layouts, the intent and the flags. TransformFor asks the colour engine
// only when that key differs from the last one, so a successful CanTransform leaves its result
// ready for a matching Transform.
constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kColorSpaceOffset = 16;

// Clamped at zero because LoadFromStream casts the result to unsigned, where a negative value
// would pass as a huge remainder.
std::int64_t bytes_left(TStream& stream) { return std::max<std::int64_t>(stream.Size() - stream.Position(), 0); }

}  // namespace

// Empty input is stored as null, and other input is copied before Share replaces FRaw, so bytes
// may view this holder's own data.
void TLMICC::LoadFromBuffer(std::span<const std::uint8_t> bytes) {
  Share(bytes.empty() ? nullptr : std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

void TLMICC::Share(const TLMProfileBytes& bytes) {
  FRaw = bytes;
  FApplied = false;
  FHasLast = false;
  FLastTransform.reset();
}

void TLMICC::Clear() { Share(nullptr); }

void TLMICC::SaveToStream(TStream& stream, bool withLength) const {
  if (withLength) {
    std::uint8_t length[4];
    StoreU32LE(length, static_cast<std::uint32_t>(Length()));
    stream.WriteBuffer(length, 4);
  }
  stream.WriteBuffer(Raw());
}

void TLMICC::LoadFromStream(TStream& stream, bool withLength) {
  std::uint8_t field[4];
  stream.ReadBuffer(field, 4);
  std::vector<std::uint8_t> bytes;
  std::uint64_t length = 0;
  if (withLength) {
    length = LoadU32LE(field);
  } else {
    // The profile's own size field counts the four bytes just read.
    length = LoadU32BE(field);
    if (length < kHeaderBytes) throw EReadError("Invalid ICC profile: it announces " + std::to_string(length) + " bytes");
    bytes.assign(field, field + 4);
    length -= 4;
  }
  // Checked before the resize, so a false length cannot cause a huge allocation. Without a prefix,
  // a profile announcing 3144 bytes needs 3140 more here.
  if (length > kMaxStreamBytes || length > static_cast<std::uint64_t>(bytes_left(stream)))
    throw EReadError("Stream read error: the ICC profile announces more bytes than the stream holds");
  bytes.resize(bytes.size() + static_cast<std::size_t>(length));
  stream.ReadBuffer(bytes.data() + (withLength ? 0 : 4), static_cast<std::int64_t>(length));
  LoadFromBuffer(bytes);
}

std::string TLMICC::ColorSpace() const {
  if (Length() < kHeaderBytes) return {};
  return std::string(reinterpret_cast<const char*>(FRaw->data() + kColorSpaceOffset), 4);
}

std::string TLMICC::Description() const { return IsValid() ? ColorProfileDescription(*FRaw) : std::string(); }

const TLMColorTransform* TLMICC::TransformFor(const TLMColorTransformKey& key) const {
  // The source profile is not compared because Share drops the cache whenever it changes. Dest is
  // compared by pointer, so equal bytes loaded separately count as a different profile.
  const bool sameAsLast = FHasLast && key.SourceFormat == FLastKey.SourceFormat &&
                          key.DestFormat == FLastKey.DestFormat && key.Intent == FLastKey.Intent &&
                          key.Flags == FLastKey.Flags && key.Dest == FLastKey.Dest;
  if (!sameAsLast) {
    // A null result is remembered too, so a refused conversion is not looked up again for the same
    // key.
    FLastTransform = FindColorTransform(key);
    FLastKey = key;
    FHasLast = true;
  }
  // The holder keeps ownership: the pointer lasts until another key or Share replaces the
  // transform.
  return FLastTransform.get();
}

bool TLMICC::CanTransform(TLMSampleFormat sourceFormat, const TLMICC& dest, TLMSampleFormat destFormat,
                          TLMRenderingIntent intent, std::uint32_t flags) const {
  if (!IsValid() || !dest.IsValid()) return false;
  return TransformFor({FRaw, sourceFormat, dest.FRaw, destFormat, intent, flags}) != nullptr;
}

bool TLMICC::Transform(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                       TLMSampleFormat destFormat, int count, const TLMICC& destProfile, TLMRenderingIntent intent,
                       std::uint32_t flags) const {
  if (!IsValid() || !destProfile.IsValid()) return false;
  const TLMColorTransform* transform = TransformFor({FRaw, sourceFormat, destProfile.FRaw, destFormat, intent, flags});
  if (transform == nullptr) return false;
  RunColorTransform(*transform, source, dest, count);
  return true;
}

}  // namespace lumora
