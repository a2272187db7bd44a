// The walk over a GIF stream's blocks that reads its index.
#include "codecs/gifblocks.h"

#include <algorithm>
#include <array>

#include "codecs/lmcodecfailure.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora::gif {

namespace {

// A table of 2^(bits+1) entries as far as the stream holds it.
std::vector<TRGB> read_table(TStream& stream, int bits) {
  const int entries = TableEntries(bits);
  std::array<std::uint8_t, 3 * 256> bytes{};
  stream.Read(bytes.data(), 3 * entries);
  std::vector<TRGB> table(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) table[i] = CreateRGB(bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]);
  return table;
}

bool read_byte(TStream& stream, std::uint8_t& byte) { return stream.Read(&byte, 1) == 1; }

bool introduces_block(std::uint8_t byte) {
  return byte == kImageIntroducer || byte == kExtensionIntroducer || byte == kTrailer;
}

// The next byte that introduces a block, after any stray bytes; false at the end of the stream. A
// run of stray bytes (damaged or padded files) is searched a buffer at a time, not a read per byte.
bool next_introducer(TStream& stream, std::uint8_t& introducer) {
  if (!read_byte(stream, introducer)) return false;
  if (introduces_block(introducer)) return true;
  std::array<std::uint8_t, 512> bytes;
  for (;;) {
    const std::int64_t start = stream.Position();
    const std::int64_t got = stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (got <= 0) return false;
    const std::uint8_t* first = bytes.data();
    const std::uint8_t* end = first + got;
    const std::uint8_t* found = std::find_if(first, end, introduces_block);
    if (found != end) {
      introducer = *found;
      stream.SetPosition(start + (found - first) + 1);
      return true;
    }
  }
}

// Sub-blocks up to the terminator, the end of the stream or one that runs past the end; each one
// the stream holds whole or in part goes to visit(bytes, length) when a visitor is given.
template <typename Visit>
std::int64_t walk_sub_blocks(TStream& stream, Visit&& visit) {
  std::int64_t total = 0;
  std::array<std::uint8_t, 255> block;
  for (std::uint8_t length = 0; read_byte(stream, length) && length != 0;) {
    const std::int64_t got = std::max<std::int64_t>(stream.Read(block.data(), length), 0);
    visit(block.data(), static_cast<int>(got));
    total += got;
    if (got < length) break;
  }
  return total;
}

// Skips sub-blocks without reading them; returns the bytes the stream holds of them.
std::int64_t skip_sub_blocks(TStream& stream) {
  std::int64_t total = 0;
  const std::int64_t size = stream.Size();
  for (std::uint8_t length = 0; read_byte(stream, length) && length != 0;) {
    const std::int64_t position = stream.Position();
    const std::int64_t held = std::min<std::int64_t>(length, std::max<std::int64_t>(size - position, 0));
    total += held;
    if (held < length) {
      stream.Seek(0, TSeekOrigin::soEnd);
      break;
    }
    stream.Seek(length, TSeekOrigin::soCurrent);
  }
  return total;
}

// The first four bytes of the extension's first sub-block are the control values; a shorter one
// leaves the missing values 0.
TGifControl read_control(TStream& stream) {
  std::array<std::uint8_t, 4> values{};
  bool first = true;
  walk_sub_blocks(stream, [&](const std::uint8_t* bytes, int length) {
    if (first) std::copy_n(bytes, std::min(length, 4), values.begin());
    first = false;
  });
  TLMByteReader reader(values);
  TGifControl control;
  control.Packed = reader.U8();
  control.Delay = reader.U16LE();
  control.TransparentIndex = reader.U8();
  return control;
}

// Every sub-block whose text (up to its first zero byte) is not empty becomes one comment.
void read_comments(TStream& stream, std::vector<std::string>& comments) {
  walk_sub_blocks(stream, [&](const std::uint8_t* bytes, int length) {
    if (length > 0 && bytes[0] != 0) comments.emplace_back(reinterpret_cast<const char*>(bytes), length);
  });
}

TGifScreen read_screen(TStream& stream) {
  std::array<std::uint8_t, kHeaderSize> header{};
  const std::int64_t got = stream.Read(header.data(), kHeaderSize);
  if (got < 3 || header[0] != 'G' || header[1] != 'I' || header[2] != 'F')
    FailCodec(TLMFailure::BadHeader, "no GIF signature");
  if (got < kHeaderSize) FailCodec(TLMFailure::Truncated, "the header");
  TLMByteReader reader(header);
  TGifScreen screen;
  screen.Version.assign(reinterpret_cast<const char*>(header.data()), 6);
  reader.Skip(6);
  screen.Width = reader.U16LE();
  screen.Height = reader.U16LE();
  screen.Packed = reader.U8();
  screen.BackgroundIndex = reader.U8();
  screen.AspectRatio = reader.U8();
  if (screen.HasGlobalTable()) screen.GlobalTable = read_table(stream, screen.TableBits());
  return screen;
}

TGifImage read_image(TStream& stream, const TGifControl& control) {
  std::array<std::uint8_t, kDescriptorSize> descriptor{};
  stream.Read(descriptor.data(), kDescriptorSize);
  TLMByteReader reader(descriptor);
  TGifImage image;
  image.X = reader.U16LE();
  image.Y = reader.U16LE();
  image.Width = reader.U16LE();
  image.Height = reader.U16LE();
  image.Packed = reader.U8();
  image.Control = control;
  if (image.HasLocalTable()) image.LocalTable = read_table(stream, image.TableBits());
  image.DataOffset = stream.Position();
  std::uint8_t codeSize = 0;
  if (read_byte(stream, codeSize)) image.DataBytes = skip_sub_blocks(stream);
  image.DataEnd = stream.Position();
  return image;
}

}  // namespace

std::vector<TRGB> ImageColors(const TGifStreamIndex& index, const TGifImage& image) {
  if (image.HasLocalTable()) return image.LocalTable;
  if (index.Screen.HasGlobalTable()) return index.Screen.GlobalTable;
  const int entries = TableEntries(index.Screen.TableBits());
  std::vector<TRGB> ramp(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    const auto level = static_cast<std::uint8_t>(i * 255 / (entries - 1));
    ramp[i] = CreateRGB(level, level, level);
  }
  return ramp;
}

int ImageBits(const TGifStreamIndex& index, const TGifImage& image) {
  return (image.HasLocalTable() ? image.TableBits() : index.Screen.TableBits()) + 1;
}

TRGB BackgroundColor(const TGifStreamIndex& index) {
  return TableColor(index.Screen.GlobalTable, index.Screen.BackgroundIndex);
}

TRGB TableColor(const std::vector<TRGB>& table, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < table.size() ? table[index] : TRGB{};
}

TGifStreamIndex ReadGifIndex(TStream& stream, TProgressRec& progress) {
  TGifStreamIndex index;
  index.Screen = read_screen(stream);
  if (stream.Position() >= stream.Size()) FailCodec(TLMFailure::Truncated, "nothing follows the header");
  TGifControl control;
  std::uint8_t introducer = 0;
  while (!progress.IsAborting() && next_introducer(stream, introducer) && introducer != kTrailer) {
    if (introducer == kImageIntroducer) {
      index.Images.push_back(read_image(stream, control));
      control = TGifControl{};
      continue;
    }
    std::uint8_t label = 0;
    if (!read_byte(stream, label)) break;
    if (label == kGraphicControlLabel)
      control = read_control(stream);
    else if (label == kCommentLabel)
      read_comments(stream, index.Comments);
    else
      skip_sub_blocks(stream);
  }
  return index;
}

}  // namespace lumora::gif
