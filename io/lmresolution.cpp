// Implementation of the resolution fix-ups declared in lmresolution.h.
#include "io/lmresolution.h"

#include <cmath>
#include <limits>
#include <memory>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "processing/lmresample.h"

namespace lumora {

namespace {

// round(length / fromDpi × toDpi), or -1 when it does not fit an int.
int scaled_length(int length, int fromDpi, int toDpi) {
  // The range test runs on the double because converting an out-of-range value to int is
  // undefined. A length that rounds to 0 also gives -1. For example, 1000 rows at 98 dpi taken to
  // 204 dpi give 2081.6, so 2082.
  const double scaled = std::round(static_cast<double>(length) / fromDpi * toDpi);
  return scaled >= 1 && scaled <= std::numeric_limits<int>::max() ? static_cast<int>(scaled) : -1;
}

// A nearest-neighbour copy of source at width × height in source's pixel format; null when its
// storage cannot be had.
std::unique_ptr<TLMBitmap> stretched(const TLMBitmap& source, int width, int height) {
  auto result = std::make_unique<TLMBitmap>();
  if (!result->Allocate(width, height, source.PixelFormat())) return nullptr;
  LMBmpStretchEx(source, *result);
  return result;
}

}  // namespace

void NormalizeResolution(TIOParams& params) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  if (params.DpiX() < 2) params.SetDpiX(settings.DefaultDpiX);
  if (params.DpiY() < 2) params.SetDpiY(settings.DefaultDpiY);
}

bool AdjustToSquarePixels(TLMBitmap& bitmap, TIOParams& params, bool filtered) {
  const int dpiX = params.DpiX(), dpiY = params.DpiY();
  // Rejecting values below 1 also keeps scaled_length from dividing by zero.
  if (dpiX < 1 || dpiY < 1 || dpiX == dpiY) return false;
  if (bitmap.IsEmpty() || params.Width == 0 || params.Height == 0) return false;

  int width = bitmap.Width(), height = bitmap.Height();
  // The chosen side can also shrink: 1728 × 2200 at 204 × 98 dpi has the shorter width, which
  // becomes 1728 / 204 × 98 = 830. With equal sides the width changes.
  const bool stretchHeight = height < width;
  if (stretchHeight)
    height = scaled_length(height, dpiY, dpiX);
  else
    width = scaled_length(width, dpiX, dpiY);
  if (width < 1 || height < 1 || !GlobalSettings().DecodedSizeAllowed(width, height)) return false;

  // The alpha channel is detached and stretched before the image is touched, so a failed alpha
  // allocation skips the resize. Either the new or the old channel must then be reattached below.
  std::unique_ptr<TLMBitmap> alpha = bitmap.DetachAlphaChannel(false);
  std::unique_ptr<TLMBitmap> newAlpha = alpha ? stretched(*alpha, width, height) : nullptr;
  bool resized = false;
  if (!alpha || newAlpha) {
    if (filtered) {
      bitmap.SetPixelFormat(TLMPixelFormat::lm24RGB);
      ResampleInPlace(bitmap, GlobalSettings().DefaultZoomFilter, width, height);
      // Success is judged by the size the bitmap ends up with.
      resized = bitmap.Width() == width && bitmap.Height() == height;
    } else if (std::unique_ptr<TLMBitmap> image = stretched(bitmap, width, height)) {
      image->MoveTo(bitmap);
      resized = true;
    }
  }
  if (resized && newAlpha) {
    // The stretched channel is a new bitmap, so its Full flag has to be carried over.
    newAlpha->SetFull(alpha->Full());
    bitmap.ReplaceAlphaChannel(std::move(newAlpha));
  } else if (alpha) {
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  if (!resized) return false;
  if (stretchHeight)
    params.SetDpiY(dpiX);
  else
    params.SetDpiX(dpiY);
  return true;
}

}  // namespace lumora
