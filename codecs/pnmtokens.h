// The tokens of portable anymaps, shared by the header and the text forms of the pixels. A token is
// a run of ASCII digits and letters; every other byte separates tokens. "#" starts a comment that
// runs to the next line feed or carriage return. The byte that ends a token is consumed with it, so
// after the last header token the source stands on the first byte of binary pixel data.
//
// Only the first kMaxAnymapTokenText characters of a token are kept (the rest is read and dropped)
// and numbers saturate at kAnymapHugeNumber, so that a huge number or an endless comment costs time
// in proportion to its length and no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

class TLMByteSource;

inline constexpr std::size_t kMaxAnymapTokenText = 4096;
inline constexpr std::int64_t kAnymapHugeNumber = std::int64_t{1} << 40;

// The next token: digits and letters, or "#" followed by the comment's text with the blanks around
// it removed. Empty at the end of the stream.
std::string ReadAnymapToken(TLMByteSource& source);

// A token as a decimal number (at most kAnymapHugeNumber); -1 when it is not one.
std::int64_t AnymapNumber(std::string_view token);

// The next sample of a text graymap or pixmap: the value of the next token (at most
// kAnymapHugeNumber), 0 for a token that is not a number; comments between samples are skipped.
// -1 at the end of the stream.
std::int64_t ReadAnymapSample(TLMByteSource& source);

// The next pixel of a text bitmap: 0 or 1 for the next digit "0" or "1"; every other byte, and
// every comment, is skipped. -1 at the end of the stream.
int ReadAnymapBit(TLMByteSource& source);

}  // namespace lumora
