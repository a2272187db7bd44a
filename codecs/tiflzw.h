// TIFF LZW coding: TiffLzwDecode and TiffLzwEncode, the library's TiffLzwDecompress and
// TiffLzwCompress hooks (image/lmsettings.h).
//
// A strip is one code stream: codes most significant bit first (bytes bit-reversed first for fill
// order 2), 256 clears the table, 257 ends the data, the table starts with 258 entries and 9-bit
// codes and widens to 10, 11 and 12 bits when it reaches 511, 1023 and 2047 entries. Streams of
// the old TIFF LZW form (least significant bit first, widening one entry later), which start with
// the bytes 0 and 1, are read too. The decoder delivers one row per call and keeps the bytes of a
// string that run past the row for the next call.
//
// Damage: a table that would grow past 4096 entries (in the standard form; old-form writers send
// one code more before they clear), or a code after a clear code that is not in the table, fails
// the call. A code beyond the next free one ends the row (its rest stays 0); the
// end code or the end of the data leaves the remaining rows 0.
//
// Encoding: the first call of a strip starts its code stream with a clear code, each call codes
// its bytes (a row), a call with no data ends the stream (the pending string, the end code, zero
// bits to the byte boundary) and frees the state. Codes grow to 12 bits; the table is cleared
// instead of assigning code 4094, so the largest code is 4093.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "image/lmsettings.h"

namespace lumora {

class TStream;

bool TiffLzwDecode(std::span<const std::uint8_t> strip, std::size_t rowBytes, std::unique_ptr<TLMTiffLzwState>& state,
                   int fillOrder, std::uint8_t* row);

void TiffLzwEncode(std::span<const std::uint8_t> data, TStream& stream, std::unique_ptr<TLMTiffLzwState>& state);

}  // namespace lumora
