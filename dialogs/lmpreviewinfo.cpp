// The open-image dialog's preview decisions and information lines.
#include "dialogs/lmpreviewinfo.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "dialogs/lmdialogwords.h"
#include "image/lmwords.h"
#include "io/lmioparams.h"
#include "platform/filenames.h"

namespace lumora {

namespace {

// Decides where a file is previewed and words its three information lines, without touching any
// control. GoesToFrameStrip is asked before a load, LoadedFrameCount after it, and
// PreviewInfoLines turns the outcome into text. Counting frames is left to a callback that runs
// only when the format calls for it. Sizes are written with separators passed in by the caller,
// which SystemNumberFormat can supply from the user's locale.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kKBLimit = 10 * kKiB * kKiB;  // below it, sizes are told in KB
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kGiB = kKiB * kMiB;

std::string grouped(std::uint64_t value, const TLMNumberFormat& format) {
  const std::string digits = std::to_string(value);
  std::string result;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
    // (six left) and at i = 4 (three left). The test i > 0 prevents a leading one for 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) result += format.ThousandsSeparator;
    result += digits[i];
  }
  return result;
}

// value / unit with two decimals, trailing zeros and then a trailing separator removed.
std::string in_units(std::uint64_t value, std::uint64_t unit, const TLMNumberFormat& format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value) / static_cast<double>(unit));
  std::string text = buffer;
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  if (const std::size_t point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, format.DecimalSeparator);
  return text;
}

std::string locale_text(locale_t locale, nl_item item, const char* fallback) {
  const char* text = locale ? nl_langinfo_l(item, locale) : nullptr;
  // An empty item counts as missing too: the C locale has no thousands separator, so the fallback
  // is used there.
  return text && *text ? std::string(text) : std::string(fallback);
}

bool is_multi_image_format(TIOFormatId format) {
  switch (format) {
    case fiGIF: case fiTIFF: case fiICO: case fiDCX: case fiDICOM:
    case fiHDPhoto: case fiDDS: case fiHEIF: case fiWebP: case fiWICOther:
      return true;
    default:
      return false;
  }
}

bool is_imaging_component_format(TIOFormatId format) {
  return format == fiHDPhoto || format == fiDDS || format == fiHEIF || format == fiWebP || format == fiWICOther;
}

// List entries are separated by commas and carry no dot or blanks. For ".mp4" and "avi,mp4" the
// dot is dropped, "avi" fails, the list is cut after the comma and "mp4" matches.
bool in_video_list(std::string_view extension, std::string_view list) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  // An empty list still yields one empty entry, which a file without extension would match.
  if (extension.empty()) return false;
  while (true) {
    const std::size_t comma = list.find(',');
    if (SameText(list.substr(0, comma), extension)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

const TLMNumberFormat& SystemNumberFormat() {
  // Built once, at the first call; later changes to the locale settings are not noticed. The texts
  // are copied into strings before freelocale, as the pointers may not survive it.
  static const TLMNumberFormat format = [] {
    const locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    TLMNumberFormat result{locale_text(locale, THOUSEP, ","), locale_text(locale, RADIXCHAR, ".")};
    if (locale) freelocale(locale);
    return result;
  }();
  return format;
}

std::string ByteSizeText(std::uint64_t bytes, const TLMNumberFormat& format) {
  if (bytes < kKiB) return grouped(bytes, format) + " bytes";
  // Whole KB, rounded down: 2047 bytes give 1 KB.
  if (bytes < kKBLimit) return grouped(bytes / kKiB, format) + " KB";
  // The unit is chosen before rounding, so one byte less than kGiB is told as 1024 in MB.
  if (bytes < kGiB) return in_units(bytes, kMiB, format) + " MB";
  return in_units(bytes, kGiB, format) + " GB";
}

// Estimates the uncompressed bitmap from the stored dimensions if both are positive, since a
// reduced load may have a smaller Width and Height. Negative values count as 0, and 64-bit factors
// avoid int overflow.
std::uint64_t ImageMemorySize(const TIOParams& params) {
  const bool stored = params.StoredWidth > 0 && params.StoredHeight > 0;
  const std::uint64_t width = static_cast<std::uint64_t>(std::max(stored ? params.StoredWidth : params.Width, 0));
  const std::uint64_t height = static_cast<std::uint64_t>(std::max(stored ? params.StoredHeight : params.Height, 0));
  const std::uint64_t bitsPerPixel = params.SamplesPerPixel == 1 && params.BitsPerSample == 1 ? 1 : 24;
  // Rows are padded to 4 bytes: 101 pixels at 24 bits are 2424 bits, (2424 + 31) / 32 = 76 words,
  // so 304 bytes a row.
  return height * ((bitsPerPixel * width + 31) / 32) * 4;
}

std::array<std::string, 3> PreviewInfoLines(const TIOParams* params, int frameCount, std::uint64_t fileSize,
                                            const TLMNumberFormat& format) {
  if (params == nullptr || params->FileType == fiUnknown) return {};
  std::string dimensions = params->SizeDescription();
  if (frameCount > 1) dimensions += ", " + std::to_string(frameCount) + " " + LocalizedWord(kWordFrames);
  const std::string sizes = ByteSizeText(fileSize, format) + " (" + LocalizedWord(kWordFile) + "), " +
                            ByteSizeText(ImageMemorySize(*params), format) + " (" + LocalizedWord(kWordMem) + ")";
  return {params->FormatDescription(), dimensions, sizes};
}

bool GoesToFrameStrip(const TLMFrameStripFacts& facts, bool showAllFrames) {
  if (!showAllFrames) return false;
  // Without a callback the file counts as having a single frame.
  const auto severalFrames = [&facts] { return facts.CountFrames && facts.CountFrames() > 1; };
  switch (facts.Format) {
    case fiAVI: return true;
    case fiGIF: if (facts.GifReadable && severalFrames()) return true; break;
    case fiTIFF: if (severalFrames()) return true; break;
    case fiDCX: return true;
    default: break;
  }
  // Reached also by a GIF or TIFF with one frame: a listed extension sends a file to the strip
  // whatever its content was detected as.
  if (in_video_list(facts.Extension, facts.VideoExtensions)) return true;
  if (facts.Format == fiDICOM) return severalFrames();
  return is_imaging_component_format(facts.Format) && facts.ImagingComponent && severalFrames();
}

int LoadedFrameCount(TIOFormatId format, const TIOParams& params, const std::function<int()>& countFrames) {
  if (format == fiAVI) return params.AviFrameCount;
  // Includes fiICO, which GoesToFrameStrip does not test for: such a file can show one image while
  // its information line tells how many it holds.
  if (is_multi_image_format(format)) return countFrames ? countFrames() : 1;
  return 1;
}

}  // namespace lumora
