// The resource walk of Photoshop APP13 segments and the two edits the writers make.
#include "io/lmphotoshop.h"

#include <algorithm>
#include <string_view>

#include "platform/bytereader.h"

namespace lumora {

namespace {

// The explicit length of 14 keeps the trailing zero byte in the view; built from the literal
// alone, the view would stop at that zero and hold 13.
constexpr std::string_view kSignature{"Photoshop 3.0\0", 14};
constexpr std::string_view kResourceType = "8BIM";
constexpr std::size_t kResolutionBytes = 16;

struct TResource {
  std::uint16_t Id = 0;
  std::size_t Start = 0;  // of "8BIM" in the segment
  std::size_t End = 0;    // after the padded data
  std::size_t DataStart = 0;
  std::size_t DataSize = 0;
};

struct TResources {
  std::vector<TResource> Items;
  bool Complete = true;  // every byte after the signature belongs to a resource
};

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Rounds up to an even number: 5 becomes 6, 4 stays 4.
std::size_t padded(std::size_t size) { return size + (size & 1); }

// Lists the resources up to the first that is malformed or does not fit. That one is never added,
// so the offsets of every listed item lie within the segment.
TResources walk(std::span<const std::uint8_t> segment) {
  TResources result;
  if (!IsPhotoshopSegment(segment)) {
    result.Complete = false;
    return result;
  }
  TLMByteReader in(segment);
  in.Seek(kSignature.size());
  while (in.Remaining() > 0) {
    TResource resource;
    resource.Start = in.Position();
    if (!starts_with(in.Bytes(4), kResourceType)) break;
    resource.Id = in.U16BE();
    const std::uint8_t nameLength = in.U8();
    // The padding covers the length byte and the name together, and the length byte is already
    // read, hence the final -1. An empty name skips 1 byte, a name of 3 skips 3, a name of 4 skips
    // 5.
    in.Skip(padded(std::size_t{nameLength} + 1) - 1);
    const std::uint32_t size = in.U32BE();
    resource.DataStart = in.Position();
    if (!in.Ok() || size > in.Remaining()) break;
    resource.DataSize = size;
    // The last resource may lack its pad byte.
    in.Skip(std::min(padded(size), in.Remaining()));
    resource.End = in.Position();
    result.Items.push_back(resource);
  }
  // Some writers pad the segment with zero bytes after the last resource.
  const auto rest = segment.subspan(result.Items.empty() ? kSignature.size() : result.Items.back().End);
  // After an early break, rest begins at the resource that failed, so any nonzero byte there marks
  // the walk incomplete. An empty rest counts as complete.
  result.Complete = std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
  return result;
}

void append_resource(std::vector<std::uint8_t>& out, std::uint16_t id, std::span<const std::uint8_t> data) {
  out.insert(out.end(), kResourceType.begin(), kResourceType.end());
  out.push_back(static_cast<std::uint8_t>(id >> 8));
  out.push_back(static_cast<std::uint8_t>(id));
  out.push_back(0);  // an empty name, padded to two bytes
  out.push_back(0);
  std::uint8_t size[4];
  // The size field leaves out the pad byte, as walk expects: 5 data bytes store size 5 and take up
  // 18 bytes in all.
  StoreU32BE(size, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

}  // namespace

bool IsPhotoshopSegment(std::span<const std::uint8_t> segment) { return starts_with(segment, kSignature); }

// The span returned points into segment and lives only as long as those bytes. Resources ahead of
// a damaged one are still found, since Complete is not consulted.
std::optional<std::span<const std::uint8_t>> PhotoshopResourceData(std::span<const std::uint8_t> segment,
                                                                   std::uint16_t id) {
  for (const TResource& resource : walk(segment).Items)
    if (resource.Id == id) return segment.subspan(resource.DataStart, resource.DataSize);
  return std::nullopt;
}

bool SetPhotoshopResolution(std::span<std::uint8_t> segment, std::int32_t dpiX, std::int32_t dpiY) {
  for (const TResource& resource : walk(segment).Items) {
    // A resource too short for the 16 bytes is passed over, and a later one with the same id may
    // still be used.
    if (resource.Id != kPhotoshopResolutionResource || resource.DataSize < kResolutionBytes) continue;
    std::uint8_t* info = segment.data() + resource.DataStart;
    // hRes, hResUnit, widthUnit, vRes, vResUnit, heightUnit
    StoreU32BE(info, static_cast<std::uint32_t>(std::clamp(dpiX, 0, 0x7FFF)) << 16);
    StoreU16BE(info + 4, 1);
    StoreU16BE(info + 6, 1);
    // Clamping keeps the whole part within a signed 16-bit range: 300 is stored as 0x012C0000, a
    // negative value as 0.
    StoreU32BE(info + 8, static_cast<std::uint32_t>(std::clamp(dpiY, 0, 0x7FFF)) << 16);
    StoreU16BE(info + 12, 1);
    StoreU16BE(info + 14, 1);
    return true;
  }
  return false;
}

std::vector<std::uint8_t> ReplacePhotoshopResource(std::span<const std::uint8_t> segment, std::uint16_t id,
                                                   std::span<const std::uint8_t> data,
                                                   std::initializer_list<std::uint16_t> drop) {
  const TResources resources = walk(segment);
  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  bool placed = false;
  if (resources.Complete) {
    for (const TResource& resource : resources.Items) {
      // Tested before the id, so if drop also names id, the old resource goes and the new data
      // lands at the end.
      if (std::find(drop.begin(), drop.end(), resource.Id) != drop.end()) continue;
      if (resource.Id != id) {
        out.insert(out.end(), segment.begin() + static_cast<std::ptrdiff_t>(resource.Start),
                   segment.begin() + static_cast<std::ptrdiff_t>(resource.End));
        if ((resource.End - resource.Start) & 1) out.push_back(0);  // a last resource without its pad byte
      } else if (!placed) {
        if (!data.empty()) append_resource(out, id, data);
        // Set even when data is empty. Later resources with the same id then match neither branch
        // and are left out, so at most one remains.
        placed = true;
      }
    }
  }
  if (!placed && !data.empty()) append_resource(out, id, data);
  // Only the signature was written, so no resource is left.
  if (out.size() == kSignature.size()) return {};
  return out;
}

}  // namespace lumora
