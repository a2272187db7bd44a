// The block structure of GIF streams (GIF87a and GIF89a): the 13-byte header with the logical
// screen, colour tables of 2^(n+1) red-green-blue entries, extension blocks and images, each made of
// data sub-blocks ended by a zero-length one, and the trailer.
//
// One walk over a stream gives its index: the screen, every image (descriptor, colour table,
// graphic control values, where its coded data lies and how much of it the stream holds) and every
// comment. The walk is forgiving the way viewers are: the end of the stream stands for the trailer,
// unknown bytes between blocks are passed over one by one, extensions it does not use are skipped
// by their sub-blocks, and an image whose data runs past the end still counts. Reading an index
// never decodes pixels and keeps at most what the stream itself holds (tables, comments, one small
// record per image), so it is cheap even for hostile input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/lmpixelformats.h"

namespace lumora {

class TStream;
struct TProgressRec;

namespace gif {

inline constexpr std::uint8_t kExtensionIntroducer = 0x21;
inline constexpr std::uint8_t kImageIntroducer = 0x2C;
inline constexpr std::uint8_t kTrailer = 0x3B;
inline constexpr std::uint8_t kGraphicControlLabel = 0xF9;
inline constexpr std::uint8_t kCommentLabel = 0xFE;
inline constexpr int kHeaderSize = 13;
inline constexpr int kDescriptorSize = 9;
inline constexpr std::uint8_t kTableFlag = 0x80;
inline constexpr std::uint8_t kInterlaceFlag = 0x40;

// Disposal methods of the graphic control extension that change the canvas after a frame.
inline constexpr std::uint8_t kDisposeToBackground = 2;
inline constexpr std::uint8_t kDisposeToPrevious = 3;

// Entries of a colour table whose packed size field is bits (0 to 7).
constexpr int TableEntries(int bits) { return 2 << bits; }

// The values of a graphic control extension; all 0 for an image without one.
struct TGifControl {
  std::uint8_t Packed = 0;
  std::uint16_t Delay = 0;  // hundredths of a second
  std::uint8_t TransparentIndex = 0;

  bool HasTransparency() const { return (Packed & 1) != 0; }
  std::uint8_t Disposal() const { return (Packed >> 2) & 7; }
};

struct TGifScreen {
  std::string Version;  // signature and version, six characters
  int Width = 0, Height = 0;
  std::uint8_t Packed = 0;
  std::uint8_t BackgroundIndex = 0;
  std::uint8_t AspectRatio = 0;
  std::vector<TRGB> GlobalTable;  // empty without one; entries the stream lacks are black

  bool HasGlobalTable() const { return (Packed & kTableFlag) != 0; }
  int TableBits() const { return Packed & 7; }
};

struct TGifImage {
  int X = 0, Y = 0, Width = 0, Height = 0;
  std::uint8_t Packed = 0;
  std::vector<TRGB> LocalTable;  // empty without one; entries the stream lacks are black
  TGifControl Control;
  std::int64_t DataOffset = 0;  // the minimum code size byte
  std::int64_t DataBytes = 0;   // coded bytes of its sub-blocks that the stream holds
  std::int64_t DataEnd = 0;     // the stream position after its data

  bool HasLocalTable() const { return (Packed & kTableFlag) != 0; }
  bool Interlaced() const { return (Packed & kInterlaceFlag) != 0; }
  int TableBits() const { return Packed & 7; }
};

struct TGifStreamIndex {
  TGifScreen Screen;
  std::vector<TGifImage> Images;
  std::vector<std::string> Comments;  // every sub-block of every comment extension that holds text
};

// The colours an image is drawn with: its local table, else the global one, else (a stream with
// neither) a gray ramp of the size the table fields give.
std::vector<TRGB> ImageColors(const TGifStreamIndex& index, const TGifImage& image);
// Bits per index of an image's colours: its table's size field + 1.
int ImageBits(const TGifStreamIndex& index, const TGifImage& image);
// The global table's entry at the background index; black without one (or beyond it).
TRGB BackgroundColor(const TGifStreamIndex& index);
// The entry at index, black beyond the table.
TRGB TableColor(const std::vector<TRGB>& table, int index);

// Reads the index of the stream from its position (the signature) to the trailer or the end, checking
// the abort flag between blocks. Fails (lmcodecfailure.h) for a stream that is not GIF, one cut off
// inside the header, and one that ends right after the header and global table.
TGifStreamIndex ReadGifIndex(TStream& stream, TProgressRec& progress);

}  // namespace gif
}  // namespace lumora
