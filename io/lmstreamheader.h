// The 12-byte stream header that may precede JPEG, PCX and TIFF data saved to a stream: a 4-byte
// ASCII signature ("JFIF", "PCX2", "TIFF"), four zero bytes, and the number of data bytes that
// follow as a 32-bit little-endian integer. It lets several images follow each other in one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace lumora {

class TStream;

inline constexpr std::int64_t kStreamHeaderSize = 12;

// When the stream holds a header with this signature at its position (the signature followed by a
// zero byte): the stored data length, with the stream right after the header. Otherwise nothing,
// with the stream back where it was.
std::optional<std::int64_t> ReadStreamHeader(TStream& stream, std::string_view signature);

// Reserves the header, runs writeData at the position after it, then fills the header in and
// leaves the stream after the data. False (and a header with length 0) when the data does not fit
// the 32-bit length field.
bool WriteWithStreamHeader(TStream& stream, std::string_view signature, const std::function<void()>& writeData);

}  // namespace lumora
