// Texts of the failure reasons.
#include "io/lmfailure.h"

#include <cstdio>

namespace lumora {

std::string_view FailureName(TLMFailure reason) {
  switch (reason) {
    case TLMFailure::None: return "no failure";
    case TLMFailure::Cancelled: return "cancelled";
    case TLMFailure::UnknownFormat: return "unknown format";
    case TLMFailure::NoCodec: return "format not supported here";
    case TLMFailure::Truncated: return "truncated";
    case TLMFailure::BadHeader: return "bad header";
    case TLMFailure::Unsupported: return "unsupported variant";
    case TLMFailure::TooLarge: return "too large";
    case TLMFailure::OutOfMemory: return "out of memory";
    case TLMFailure::Damaged: return "damaged data";
    case TLMFailure::FileError: return "file error";
    case TLMFailure::NetworkError: return "download failed";
  }
  return "failed";
}

std::string TLMFailureInfo::Text() const {
  std::string text(FailureName(Reason));
  if (!Detail.empty()) text += " (" + Detail + ")";
  return text;
}

namespace {

// Megapixels with one decimal below 10, whole above ("0.3", "4290").
std::string megapixels(double pixels) {
  const double mega = pixels / 1e6;
  char text[32];
  std::snprintf(text, sizeof text, mega < 10 ? "%.1f" : "%.0f", mega);
  return text;
}

}  // namespace

std::string PixelLimitDetail(std::int64_t width, std::int64_t height, std::int64_t limit) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  // Small limits (set by a tool's option, a test or a server) read better in plain pixels.
  if (limit < 1'000'000) return std::to_string(width * height) + " pixels, limit " + std::to_string(limit);
  return megapixels(pixels) + " megapixels, limit " + megapixels(static_cast<double>(limit));
}

}  // namespace lumora
