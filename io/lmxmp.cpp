// XMP packets in APP1 segments.
#include "io/lmxmp.h"

#include <algorithm>

namespace lumora {

namespace {

constexpr std::string_view kNamespace = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t kComparedBytes = 24;
constexpr std::size_t kMinSegmentBytes = 30;

}  // namespace

bool IsXmpSegment(std::span<const std::uint8_t> segment) {
  return segment.size() >= kMinSegmentBytes &&
         std::equal(kNamespace.begin(), kNamespace.begin() + kComparedBytes, segment.begin());
}

std::string XmpPacketOf(std::span<const std::uint8_t> segment) {
  if (!IsXmpSegment(segment)) return {};
  const auto zero = std::find(segment.begin() + kComparedBytes, segment.end(), 0);
  if (zero == segment.end()) return {};
  return std::string(zero + 1, segment.end());
}

std::vector<std::uint8_t> XmpSegment(std::string_view packet) {
  std::vector<std::uint8_t> segment(kNamespace.begin(), kNamespace.end());
  segment.push_back(0);
  segment.insert(segment.end(), packet.begin(), packet.end());
  return segment;
}

}  // namespace lumora
