// Why a load or a save failed. Codecs name the reason when they set the abort flag, the dispatcher
// adds its own (no format, no codec, cancelled, the file itself), and tools and dialogs print the
// text, so that "truncated", "too large" and "unsupported" can be told apart by users and by tests.
// A failure carries an optional detail (the numbers or the library message behind the reason).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

enum class TLMFailure : std::uint8_t {
  None,           // nothing failed
  Cancelled,      // the caller asked the operation to stop
  UnknownFormat,  // the data is in no format the library recognises
  NoCodec,        // the format is known but cannot be read (or written) here
  Truncated,      // the data ends before the image does
  BadHeader,      // a header field is invalid or contradicts another
  Unsupported,    // a valid variant of the format that is not handled
  TooLarge,       // the image exceeds the pixel limit
  OutOfMemory,    // storage for the image could not be had
  Damaged,        // the coded data is corrupt
  FileError,      // the file or stream itself failed
  NetworkError,   // an address could not be fetched
};

// The reason in a few words: "truncated", "too large", ...
std::string_view FailureName(TLMFailure reason);

struct TLMFailureInfo {
  TLMFailure Reason = TLMFailure::None;
  std::string Detail;

  bool Failed() const { return Reason != TLMFailure::None; }
  // The name, with the detail in parentheses when there is one: "too large (300 megapixels, limit 256)".
  std::string Text() const;
};

// The detail of a refusal by the pixel limit: "N megapixels, limit M".
std::string PixelLimitDetail(std::int64_t width, std::int64_t height, std::int64_t limit);

}  // namespace lumora
