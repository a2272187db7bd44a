// The TIFF LZW decoder on streams made by a small encoder here: rows of any length out of any
// strings, both bit orders and fill orders, and damaged, cut and overflowing streams.
#include "codecs/tiflzw.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "codecs/lmrowtransfer.h"

namespace lumora {
namespace {

constexpr int kClear = 256, kEnd = 257;

// Packs codes with the widths a decoder of the form expects: 9 bits after a clear code, one bit
// more as the table reaches 511, 1023 and 2047 entries (one entry later in the old form).
std::vector<std::uint8_t> pack_codes(const std::vector<int>& codes, bool oldStyle = false) {
  std::vector<std::uint8_t> out;
  std::uint64_t buffer = 0;
  int bits = 0, width = 9, next = 258;
  bool previous = false;
  for (const int code : codes) {
    if (oldStyle) {
      buffer |= static_cast<std::uint64_t>(code) << bits;
      bits += width;
      for (; bits >= 8; bits -= 8, buffer >>= 8) out.push_back(static_cast<std::uint8_t>(buffer));
    } else {
      buffer = (buffer << width) | static_cast<std::uint64_t>(code);
      bits += width;
      for (; bits >= 8; bits -= 8) out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
    }
    if (code == kClear) {
      width = 9, next = 258, previous = false;
    } else if (code != kEnd) {
      if (previous && next < 4096) ++next;
      if (next >= (1 << width) - (oldStyle ? 0 : 1) && width < 12) ++width;
      previous = true;
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(oldStyle ? buffer : buffer << (8 - bits)));
  return out;
}

// A plain LZW encoder of the TIFF form: a clear code first and whenever the table is full.
std::vector<int> encode(const std::vector<std::uint8_t>& data) {
  std::vector<int> codes = {kClear};
  std::map<std::string, int> table;
  const auto reset = [&] {
    table.clear();
    for (int i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = i;
  };
  reset();
  int next = 258;
  std::string current;
  for (const std::uint8_t byte : data) {
    const std::string extended = current + static_cast<char>(byte);
    if (table.count(extended) != 0) {
      current = extended;
      continue;
    }
    codes.push_back(table[current]);
    table[extended] = next++;
    current = std::string(1, static_cast<char>(byte));
    if (next == 4094) {
      codes.push_back(table[current]);
      codes.push_back(kClear);
      reset();
      next = 258;
      current.clear();
    }
  }
  if (!current.empty()) codes.push_back(table[current]);
  codes.push_back(kEnd);
  return codes;
}

// Decodes rows of rowBytes until the data is used; false when a call fails.
bool decode_rows(std::span<const std::uint8_t> strip, std::size_t rowBytes, std::size_t rows, int fillOrder,
                 std::vector<std::uint8_t>& out) {
  std::unique_ptr<TLMTiffLzwState> state;
  out.assign(rowBytes * rows, 0xAA);
  for (std::size_t r = 0; r < rows; ++r)
    if (!TiffLzwDecode(strip, rowBytes, state, fillOrder, out.data() + r * rowBytes)) return false;
  TiffLzwDecode({}, 0, state, fillOrder, nullptr);
  EXPECT_EQ(state, nullptr);
  return true;
}

std::vector<std::uint8_t> photo_like(std::size_t size) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i / 7) % 50 + random() % 4);
  return data;
}

TEST(TiffLzw, DecodesWhatTheEncoderWroteInRowsOfAnyLength) {
  const auto data = photo_like(200000);
  const auto strip = pack_codes(encode(data));
  for (const std::size_t rowBytes : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, std::size_t{65536}}) {
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(decode_rows(strip, rowBytes, data.size() / rowBytes, 1, out)) << rowBytes;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << rowBytes;
  }
}

TEST(TiffLzw, OldBitOrderAndFillOrderTwo) {
  const auto data = photo_like(30000);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(decode_rows(pack_codes(encode(data), true), 300, 100, 1, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  auto reversed = pack_codes(encode(data));
  ReverseBitsInBytes(reversed.data(), reversed.size());
  ASSERT_TRUE(decode_rows(reversed, 300, 100, 2, out));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

TEST(TiffLzw, StringsThatNameTheEntryBeingMade) {
  // "AAAAAA": A, then 258 (AA) before it exists, then 259 (AAA) the same way.
  const auto strip = pack_codes({kClear, 'A', 258, 259, kEnd});
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(decode_rows(strip, 6, 1, 1, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "AAAAAA");
}

TEST(TiffLzw, DamagedCutAndUnknownCodes) {
  struct TCase {
    const char* Name;
    std::vector<int> Codes;
    bool Decodes;
    std::string Row;  // 4 bytes; 0 shown as '.'
  };
  const std::vector<TCase> cases = {
      {"a string code right after a clear code", {kClear, 300}, false, ""},
      {"a code beyond the table ends the data", {kClear, 'A', 'B', 400, 'C'}, true, "AB.."},
      {"the end code leaves the rest 0", {kClear, 'A', kEnd, 'B'}, true, "A..."},
      {"cut data leaves the rest 0", {kClear, 'A', 'B'}, true, "AB.."},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> out;
    const bool decoded = decode_rows(pack_codes(c.Codes), 4, 1, 1, out);
    EXPECT_EQ(decoded, c.Decodes) << c.Name;
    if (!c.Decodes) continue;
    std::string row;
    for (const std::uint8_t byte : out) row += byte == 0 ? '.' : static_cast<char>(byte);
    EXPECT_EQ(row, c.Row) << c.Name;
  }
}

TEST(TiffLzw, AFullTableMustBeCleared) {
  // 3839 codes after the clear code fill the table; one more needs a 4097th entry.
  std::vector<int> codes = {kClear};
  for (int i = 0; i < 3839; ++i) codes.push_back('x');
  auto full = codes;
  full.push_back(kClear);
  full.push_back('y');
  full.push_back(kEnd);
  codes.push_back('z');
  codes.push_back(kEnd);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(decode_rows(pack_codes(full), 3840, 1, 1, out));
  EXPECT_EQ(out.back(), 'y');
  EXPECT_FALSE(decode_rows(pack_codes(codes), 3840, 1, 1, out));
  // The old form's writers send that one more code before they clear.
  EXPECT_TRUE(decode_rows(pack_codes(codes, true), 3840, 1, 1, out));
  EXPECT_EQ(out.back(), 'z');
}

}  // namespace
}  // namespace lumora
