/*
 * Appends GIF blocks in file order to one byte buffer: the constructor writes the header, screen
 * descriptor and global table, then Frame, Comment and Bytes add blocks and return the object for
 * chaining. The constructor also keeps the bit depth of the global table, which Frame uses for
 * pictures without a local table. End works on a copy of the buffer. Raw bytes and ready-made
 * frame data go in unchecked, so malformed streams can be built too.
 */
#include "tests/codecs/giftesting.h"

#include <algorithm>

#include "codecs/giflzw.h"
#include "platform/streams.h"

namespace lumora::test {

namespace {

void put_table(TBytes& bytes, const std::vector<TRGB>& table) {
  for (const TRGB& color : table) bytes.U8(color.r).U8(color.g).U8(color.b);
}

// Size field of a table of `entries` entries (2 to 256, a power of two).
unsigned table_bits(std::size_t entries) {
  // The field means 2 << bits entries, so 2 entries give 0, 4 give 1 and 256 give 7.
  unsigned bits = 0;
  while ((std::size_t{2} << bits) < entries) ++bits;
  return bits;
}

}  // namespace

std::vector<std::uint8_t> PackGifCodes(int codeSize, const std::vector<std::pair<int, int>>& codes) {
  std::vector<std::uint8_t> data;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const auto& [code, width] : codes) {
    // Fewer than 8 bits are left over from the code before. Codes 4, 1 and 5 of width 3 make 4 | 1
    // << 3 | 5 << 6 = 0x14C, stored as 4C 01.
    buffer |= static_cast<std::uint32_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, buffer >>= 8) data.push_back(static_cast<std::uint8_t>(buffer));
  }
  if (bits > 0) data.push_back(static_cast<std::uint8_t>(buffer));
  TBytes blocks;
  blocks.U8(static_cast<unsigned>(codeSize));
  // A sub-block's length is one byte, so 300 bytes become blocks of 255 and 45; a length of 0 ends
  // the chain.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, data.size() - at);
    blocks.U8(static_cast<unsigned>(length));
    blocks.Append(std::vector<std::uint8_t>(data.begin() + at, data.begin() + at + length));
  }
  return blocks.U8(0);
}

std::vector<std::uint8_t> EncodeGifData(int width, int height, int bits, const std::vector<std::uint8_t>& indexes,
                                        bool interlaced) {
  TMemoryStream stream;
  GifLzwEncode(stream, height, width, bits, indexes, interlaced);
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

TGifTestFile::TGifTestFile(int width, int height, const std::vector<TRGB>& global, int background,
                           std::string_view version) {
  FBytes.Text(version).U16LE(static_cast<unsigned>(width)).U16LE(static_cast<unsigned>(height));
  FBytes.U8(global.empty() ? 0 : 0x80 | table_bits(global.size()) << 4 | table_bits(global.size()));
  FBytes.U8(static_cast<unsigned>(background)).U8(0);
  put_table(FBytes, global);
  FGlobalBits = global.empty() ? 1 : static_cast<int>(table_bits(global.size())) + 1;
}

TGifTestFile& TGifTestFile::Frame(const TGifTestFrame& frame) {
  // A delay on its own writes no extension; it needs a disposal or a transparent index beside it.
  if (frame.Disposal >= 0 || frame.Transparent >= 0) {
    const unsigned packed = static_cast<unsigned>(std::max(frame.Disposal, 0)) << 2 | (frame.Transparent >= 0 ? 1 : 0);
    FBytes.U8(0x21).U8(0xF9).U8(4).U8(packed).U16LE(static_cast<unsigned>(frame.Delay));
    FBytes.U8(static_cast<unsigned>(std::max(frame.Transparent, 0))).U8(0);
  }
  FBytes.U8(0x2C).U16LE(static_cast<unsigned>(frame.X)).U16LE(static_cast<unsigned>(frame.Y));
  FBytes.U16LE(static_cast<unsigned>(frame.Width)).U16LE(static_cast<unsigned>(frame.Height));
  const unsigned localBits = frame.LocalTable.empty() ? 0 : table_bits(frame.LocalTable.size());
  FBytes.U8((frame.LocalTable.empty() ? 0 : 0x80 | localBits) | (frame.Interlaced ? 0x40 : 0));
  put_table(FBytes, frame.LocalTable);
  const int bits = frame.LocalTable.empty() ? FGlobalBits : static_cast<int>(localBits) + 1;
  std::vector<std::uint8_t> indexes = frame.Indexes;
  // Missing indexes become 0 and surplus ones are dropped, so the encoder gets Width × Height of
  // them.
  indexes.resize(static_cast<std::size_t>(frame.Width) * frame.Height);
  FBytes.Append(frame.Data.empty() ? EncodeGifData(frame.Width, frame.Height, bits, indexes, frame.Interlaced) : frame.Data);
  return *this;
}

TGifTestFile& TGifTestFile::Comment(const std::vector<std::string>& blocks) {
  FBytes.U8(0x21).U8(0xFE);
  // The length must fit one byte, and an empty block would write the 0 that ends the comment.
  for (const std::string& block : blocks) FBytes.U8(static_cast<unsigned>(block.size())).Text(block);
  FBytes.U8(0);
  return *this;
}

TGifTestFile& TGifTestFile::Bytes(const std::vector<std::uint8_t>& bytes) {
  FBytes.Append(bytes);
  return *this;
}

std::vector<std::uint8_t> TGifTestFile::End() const { return TBytes(FBytes).U8(0x3B); }

}  // namespace lumora::test
