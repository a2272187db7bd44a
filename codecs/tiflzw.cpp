// The LZW string table and the row loop. A table entry knows its string's length, last byte and
// first byte and the entry it extends, so a string is written backwards from its end straight into
// the row; only a string that runs past the row goes through the pending buffer.
#include "codecs/tiflzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/lmbitreader.h"
#include "codecs/lmrowtransfer.h"

namespace lumora {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFreeCode = 258;
constexpr int kTableSize = 4096;
constexpr int kNoCode = -1;

class TLzwState final : public TLMTiffLzwState {
public:
  TLzwState(std::span<const std::uint8_t> strip, int fillOrder) {
    if (fillOrder == 2) {
      FReversed.assign(strip.begin(), strip.end());
      ReverseBitsInBytes(FReversed.data(), FReversed.size());
      strip = FReversed;
    }
    // The old form's first code, a clear code least significant bit first, gives 0x00 0x01; in
    // the standard form the first byte of a clear code is 0x80.
    FOldStyle = strip.size() >= 2 && strip[0] == 0 && (strip[1] & 1) != 0;
    if (FOldStyle)
      FLsb = TLMBitReader<TLMBitOrder::LeastSignificantFirst>(strip);
    else
      FMsb = TLMBitReader<TLMBitOrder::MostSignificantFirst>(strip);
    for (int code = 0; code < 256; ++code)
      FTable[code] = {0, 1, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code)};
    Clear();
  }

  bool DecodeRow(std::uint8_t* row, std::size_t rowBytes) {
    return FOldStyle ? DecodeRowFrom(FLsb, row, rowBytes) : DecodeRowFrom(FMsb, row, rowBytes);
  }

private:
  struct TEntry {
    std::uint16_t Prefix;
    std::uint16_t Length;
    std::uint8_t Last;
    std::uint8_t First;
  };

  void Clear() {
    FNext = kFirstFreeCode;
    FWidth = 9;
    FPrevious = kNoCode;
  }

  // The standard form widens as the table reaches 511, 1023 and 2047 entries, the old form one
  // entry later. False when a full table would have to grow.
  bool AddEntry(int prefix, std::uint8_t first) {
    // Writers of the old form send one more code when the table is full, before their clear code.
    if (FNext >= kTableSize) return FOldStyle;
    const TEntry& base = FTable[prefix];
    FTable[FNext] = {static_cast<std::uint16_t>(prefix), static_cast<std::uint16_t>(base.Length + 1), first, base.First};
    ++FNext;
    const int widenAt = (1 << FWidth) - (FOldStyle ? 0 : 1);
    if (FNext >= widenAt && FWidth < 12) ++FWidth;
    return true;
  }

  // Writes the string of code backwards so that it ends at end.
  void WriteString(int code, std::uint8_t* end) const {
    while (code >= kFirstFreeCode) {
      *--end = FTable[code].Last;
      code = FTable[code].Prefix;
    }
    *--end = static_cast<std::uint8_t>(code);
  }

  // Copies what is pending into the row; returns the bytes filled.
  std::size_t TakePending(std::uint8_t* row, std::size_t rowBytes) {
    const std::size_t count = std::min(FPendingEnd - FPendingStart, rowBytes);
    std::memcpy(row, FPending.data() + FPendingStart, count);
    FPendingStart += count;
    return count;
  }

  template <typename TReader>
  bool DecodeRowFrom(TReader& reader, std::uint8_t* row, std::size_t rowBytes) {
    std::size_t filled = TakePending(row, rowBytes);
    while (filled < rowBytes) {
      if (FEnded || reader.Exhausted()) break;
      const int code = static_cast<int>(reader.Read(FWidth));
      if (code == kEndCode) {
        FEnded = true;
        break;
      }
      if (code == kClearCode) {
        Clear();
        continue;
      }
      if (FPrevious == kNoCode) {
        if (code >= 256) return false;  // after a clear only a single byte can follow
        row[filled++] = static_cast<std::uint8_t>(code);
        FPrevious = code;
        continue;
      }
      if (code > FNext) break;  // no such string yet: the row ends here
      // A code equal to the next free one is the previous string plus its own first byte.
      const std::uint8_t first = code < FNext ? FTable[code].First : FTable[FPrevious].First;
      if (!AddEntry(FPrevious, first)) return false;
      FPrevious = code;
      const std::size_t length = FTable[code].Length;
      if (length <= rowBytes - filled) {
        WriteString(code, row + filled + length);
        filled += length;
      } else {
        WriteString(code, FPending.data() + length);
        FPendingStart = 0;
        FPendingEnd = length;
        filled += TakePending(row + filled, rowBytes - filled);
      }
    }
    std::memset(row + filled, 0, rowBytes - filled);
    return true;
  }

  std::vector<std::uint8_t> FReversed;
  bool FOldStyle = false;
  TLMBitReader<TLMBitOrder::MostSignificantFirst> FMsb;
  TLMBitReader<TLMBitOrder::LeastSignificantFirst> FLsb;
  std::array<TEntry, kTableSize> FTable{};
  int FNext = kFirstFreeCode;
  int FWidth = 9;
  int FPrevious = kNoCode;
  bool FEnded = false;
  std::array<std::uint8_t, kTableSize> FPending{};
  std::size_t FPendingStart = 0, FPendingEnd = 0;
};

}  // namespace

bool TiffLzwDecode(std::span<const std::uint8_t> strip, std::size_t rowBytes, std::unique_ptr<TLMTiffLzwState>& state,
                   int fillOrder, std::uint8_t* row) {
  if (strip.empty()) {
    state.reset();
    return true;
  }
  if (!state) state = std::make_unique<TLzwState>(strip, fillOrder);
  auto* lzw = dynamic_cast<TLzwState*>(state.get());
  return lzw != nullptr && lzw->DecodeRow(row, rowBytes);
}

}  // namespace lumora
