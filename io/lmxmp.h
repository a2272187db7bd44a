// The XMP packet in the form JPEG files carry it: an APP1 segment holding the XMP namespace
// identifier "http://ns.adobe.com/xap/1.0/", a zero byte and the packet (XML text, UTF-8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// Whether APP1 data holds an XMP packet: at least 30 bytes, the first 24 of which are those of the
// namespace identifier. (Extended XMP, "http://ns.adobe.com/xmp/extension/", does not match.)
bool IsXmpSegment(std::span<const std::uint8_t> segment);

// The packet of an XMP segment: the bytes after the identifier's zero byte (empty when it is not
// one).
std::string XmpPacketOf(std::span<const std::uint8_t> segment);

// The APP1 data of a packet: the identifier, a zero byte and the text.
std::vector<std::uint8_t> XmpSegment(std::string_view packet);

}  // namespace lumora
