// The pixel-limit and allocation gate of the decoders.
#include "codecs/lmdecodelimits.h"

#include <limits>
#include <string>
#include <utility>

#include "codecs/lmcodecfailure.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmprogress.h"

namespace lumora {

namespace {

std::string size_text(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Why an image of this size is refused; empty when it is not.
std::string size_refusal(std::int64_t width, std::int64_t height) {
  // The sides are tested before the pixel limit is consulted. A side of 2147483647 gets past this
  // test and 2147483648 does not; zero also passes it.
  constexpr std::int64_t kMaxSide = std::numeric_limits<int>::max();
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return size_text(width, height);
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  if (settings.DecodedSizeAllowed(width, height)) return {};
  return PixelLimitDetail(width, height, settings.MaxDecodedPixels);
}

}  // namespace

// An empty refusal means allowed, so size_refusal must return some text for each size it rejects.
bool CheckDecodedSize(std::int64_t width, std::int64_t height, TProgressRec& progress) {
  std::string refusal = size_refusal(width, height);
  if (refusal.empty()) return true;
  progress.Abort(TLMFailure::TooLarge, std::move(refusal));
  return false;
}

// Raises instead of setting the abort flag, so it belongs in code running inside GuardCodec.
void RequireDecodedSize(std::int64_t width, std::int64_t height) {
  if (std::string refusal = size_refusal(width, height); !refusal.empty())
    FailCodec(TLMFailure::TooLarge, std::move(refusal));
}

bool AllocateDecoded(TLMBitmap& bitmap, std::int64_t width, std::int64_t height, TLMPixelFormat format,
                     TProgressRec& progress) {
  if (!CheckDecodedSize(width, height, progress)) return false;
  // The casts to int lose nothing because CheckDecodedSize has already refused sides outside that
  // range. A failed allocation is reported separately, as OutOfMemory with the size.
  if (bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format)) return true;
  progress.Abort(TLMFailure::OutOfMemory, size_text(width, height));
  return false;
}

}  // namespace lumora
