// The icon and cursor reader: Windows icon files (a directory of images, each a PNG stream or a
// headerless device-independent bitmap of 1, 4, 8, 24 or 32 bits followed by its 1-bit AND mask),
// cursor files (the same directory with a hot spot in each entry; bitmaps only), bare icon and
// cursor resources (IsResource: one bitmap, without directory), and Windows bitmaps that carry an
// icon's name ("BM"). Which image is read is IcoImageIndex or CurImageIndex (mirrors of
// ImageIndex), the first by default; ImageCount is the directory's count and IcoSizes/IcoBitCount
// describe its first 16 entries.
//
// Transparency: the AND mask (and the fourth byte of 32-bit pixels) becomes an 8-bit mask handed to
// the caller, 0 transparent, 255 opaque; icons whose mask is all 255 hand none, cursors always hand
// one. Masked pixels of 1-bit images are inverted when the background (IcoBackground,
// CurBackground) is white; masked pixels of 4- and 8-bit images take the background colour.
//
// Neither reader raises for bad data: a directory or entry that the stream cannot hold, an index
// outside the directory, a missing or unsupported bit depth or compression, a refused size or a
// failed allocation sets the abort flag; a stream that ends inside the pixels or the mask keeps
// what was read and fails "truncated". Exceptions of the stream itself pass through. Every call
// works on its own buffers, so calls on different threads may run at the same time.
#pragma once

#include <cstdint>
#include <memory>

namespace lumora {

class TStream;
class TLMBitmap;
class TLMMask;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;

// What the reader does about a 256 × 256 32-bit image whose content ends in its top 66 rows (the
// bottom rows transparent) in an icon whose every entry claims the full 256 pixels: the form in
// which the shell hands out a small icon as a large one.
enum class TIco256Check : std::uint8_t {
  icIgnore,      // read it as it is (loads through the dispatcher)
  icRefuse,      // fail "unsupported variant" with "Not valid 256x256 Icon"
  icAlphaAtOnce  // put the transparency into the bitmap's alpha channel instead of the mask
};

inline constexpr const char* kInvalid256Icon = "Not valid 256x256 Icon";

void ReadIcoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TIco256Check check,
                   std::unique_ptr<TLMMask>& mask, TProgressRec& progress, bool headerOnly = false);
void ReadCurStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, bool headerOnly,
                   std::unique_ptr<TLMMask>& mask, TProgressRec& progress);

// The entries of the dispatcher's codec table, and the icon row's frame counter: the number of
// images in the icon or cursor directory at the stream's position (0 when there is none, or when
// the stream cannot hold it).
void LoadIcoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void LoadCurStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
int CountIconImages(TStream& stream);

}  // namespace lumora
