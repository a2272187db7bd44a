// The LZW decoder keeps the bytes it decoded since the last clear code, and a table entry names
// where its string lies in them: every new entry is the previous string followed by the first
// byte of the current one, which is exactly where the previous string was written, one byte
// longer. A code's string is therefore a copy from earlier output (overlapping for a code that
// names the entry being made), never a walk along a chain of entries; the 256 single bytes lie at
// the buffer's start, so that they are copied like any other string. A clear code makes all
// earlier output unreachable, so the buffer only ever holds what one table's codes produced and
// the bytes not yet handed out as rows.
//
// The encoder is the hashed coder of codecs/lmlzwtable.h with the TIFF rules: codes most
// significant bit first, one code wider as soon as the next free code reaches the next power of
// two, a clear code instead of code 4094, so that the decoder, which widens one code early, always
// reads codes of the width they were written with.
#include "codecs/tiflzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/lmbitreader.h"
#include "codecs/lmbitwriter.h"
#include "codecs/lmlzwtable.h"
#include "codecs/lmrowtransfer.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFreeCode = 258;
constexpr int kFirstWidth = 9, kMaxWidth = 12;
constexpr int kTableSize = 4096;
constexpr std::size_t kFirstCapacity = std::size_t{1} << 16;
constexpr std::size_t kOutputStart = 256;  // after the single bytes

// Copies a string of earlier output to the output's end. Short strings, most of them, move as two
// 8-byte words, loaded before they are stored: the buffer always has room for that beyond the end,
// and every byte of the string lies before the destination unless the string is the entry made
// just now (which overlaps its own copy and is copied a byte at a time).
inline void copy_string(const std::uint8_t* from, std::uint8_t* to, std::size_t length, bool apart) {
  if (!apart) {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  } else if (length <= 16) {
    std::uint64_t low, high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, from + 8, 8);
    std::memcpy(to, &low, 8);
    std::memcpy(to + 8, &high, 8);
  } else {
    std::memcpy(to, from, length);
  }
}

class TLzwState final : public TLMTiffLzwState {
public:
  TLzwState(std::span<const std::uint8_t> strip, int fillOrder) : FOut(kFirstCapacity) {
    for (int code = 0; code < 256; ++code) {
      FOut[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(code);
      FTable[static_cast<std::size_t>(code)] = {static_cast<std::uint32_t>(code), 1};
    }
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
  }

  bool DecodeRow(std::uint8_t* row, std::size_t rowBytes) {
    const bool decoded = FOldStyle ? Decode(FLsb, rowBytes) : Decode(FMsb, rowBytes);
    if (!decoded) return false;
    const std::size_t count = std::min(rowBytes, FWrite - FRead);
    std::memcpy(row, FOut.data() + FRead, count);
    std::memset(row + count, 0, rowBytes - count);
    FRead += count;
    return true;
  }

private:
  struct TEntry {
    std::uint32_t Start;  // of the string in FOut
    std::uint32_t Length;
  };

  // Decodes until a row's worth of bytes is ready, the data ends or is damaged (false).
  template <TLMBitOrder Order>
  bool Decode(TLMBitReader<Order>& source, std::size_t rowBytes);

  std::vector<std::uint8_t> FReversed;
  bool FOldStyle = false;
  TLMBitReader<TLMBitOrder::MostSignificantFirst> FMsb;
  TLMBitReader<TLMBitOrder::LeastSignificantFirst> FLsb;
  std::array<TEntry, kTableSize> FTable{};
  std::vector<std::uint8_t> FOut;
  std::size_t FRead = kOutputStart, FWrite = kOutputStart;
  // The coder: the next free code, the code width and the previous string's length.
  int FNext = kFirstFreeCode, FWidth = kFirstWidth;
  std::size_t FPreviousLength = 0;
  bool FEnded = false;
};

// The loop works on local copies of the coder's state: the output bytes may alias anything, and
// state kept in members would be reloaded after every byte written. The previous string always
// ends where the output ends, so its length alone says where it starts (0: there is none).
template <TLMBitOrder Order>
bool TLzwState::Decode(TLMBitReader<Order>& source, std::size_t rowBytes) {
  constexpr int kOldStyle = Order == TLMBitOrder::LeastSignificantFirst ? 1 : 0;
  TLMBitReader<Order> reader = source;
  int next = FNext, width = FWidth;
  std::size_t previousLength = FPreviousLength;
  std::size_t write = FWrite;
  std::size_t wanted = FRead + rowBytes;
  // The loop stops once a row is ready, and no string is longer than the table: room for both
  // beyond the output's end is made once here.
  if (FOut.size() < wanted + kTableSize) FOut.resize(std::max(FOut.size() * 2, wanted + kTableSize));
  std::uint8_t* const out = FOut.data();
  TEntry* const table = FTable.data();
  bool damaged = false, ended = FEnded;

  while (write < wanted && !ended) {
    if (reader.Exhausted()) {
      ended = true;
      break;
    }
    const int code = static_cast<int>(reader.Read(width));
    if (previousLength > 0 && code <= next && static_cast<unsigned>(code - kClearCode) > 1) {
      // The common case: a string of the table (or the entry made now), and the previous string
      // with this one's first byte, written right after it, as a new entry.
      if (next < kTableSize) {
        table[next] = {static_cast<std::uint32_t>(write - previousLength),
                       static_cast<std::uint32_t>(previousLength + 1)};
        if (++next >= (1 << width) - 1 + kOldStyle && width < 12) ++width;
      } else if (kOldStyle == 0) {
        // A full table cannot grow; writers of the old form send one more code before clearing.
        damaged = true;
        break;
      }
      const TEntry entry = table[code];
      copy_string(out + entry.Start, out + write, entry.Length, entry.Start + entry.Length <= write);
      write += entry.Length;
      previousLength = entry.Length;
      continue;
    }
    if (code == kClearCode || code == kEndCode) {
      ended = code == kEndCode;
      next = kFirstFreeCode;
      width = 9;
      previousLength = 0;
      // Nothing refers to the output before a clear code any more: drop what was handed out.
      if (FRead >= kFirstCapacity / 2) {
        const std::size_t dropped = FRead - kOutputStart;
        std::memmove(out + kOutputStart, out + FRead, write - FRead);
        write -= dropped;
        wanted -= dropped;
        FRead = kOutputStart;
      }
    } else if (previousLength == 0 && code < 256) {
      out[write++] = static_cast<std::uint8_t>(code);  // the first code after a clear code
      previousLength = 1;
    } else {
      // After a clear code only a single byte can follow: the data is damaged. Elsewhere a code
      // beyond the table names no string: the data ends there.
      damaged = previousLength == 0;
      ended = true;
    }
  }

  source = reader;
  FWrite = write;
  FNext = next;
  FWidth = width;
  FPreviousLength = previousLength;
  FEnded = ended;
  return !damaged;
}

// ---- encoder ---------------------------------------------------------------------------------------

constexpr int kLastCode = 4093;  // the decoder's table holds 4094 entries before it must be cleared

class TLzwEncodeState final : public TLMTiffLzwState {
public:
  TLzwEncodeState() { Output(kClearCode); }

  // The coder's state lives in locals during the loop, where the byte stores cannot alias it.
  void Encode(std::span<const std::uint8_t> data) {
    // At most a code and a clear code per byte, 12 bits each.
    auto codes = FCodes.Begin(data.size() * 3 + 8);
    int prefix = FPrefix, next = FNext, width = FWidth;
    std::size_t i = 0;
    if (prefix < 0) prefix = data[i++];
    for (; i < data.size(); ++i) {
      const int byte = data[i];
      const int slot = FTable.Find(prefix, byte);
      if (FTable.Holds(slot)) {
        prefix = FTable.Code(slot);
        continue;
      }
      codes.Put(static_cast<std::uint32_t>(prefix), width);
      if (next <= kLastCode) {
        FTable.Add(slot, prefix, byte, next);
        if (++next >= (1 << width) && width < kMaxWidth) ++width;
      } else {
        codes.Put(kClearCode, width);
        FTable.Clear();
        next = kFirstFreeCode;
        width = kFirstWidth;
      }
      prefix = byte;
    }
    FCodes.Commit(codes);
    FPrefix = prefix, FNext = next, FWidth = width;
  }

  // The pending string, as if it made an entry too (the decoder makes one when it reads it), and
  // the end code.
  void Finish() {
    if (FPrefix >= 0) {
      Output(FPrefix);
      if (FNext <= kLastCode) Grow();
    }
    Output(kEndCode);
    FCodes.AlignToByte();
  }

  // Writes the whole bytes coded so far.
  void WriteTo(TStream& stream) {
    FCodes.Flush();
    stream.WriteBuffer(FCodes.Bytes());
    FCodes.Clear();
  }

private:
  void Output(int code) { FCodes.Put(static_cast<std::uint32_t>(code), FWidth); }
  void Grow() {
    if (++FNext >= (1 << FWidth) && FWidth < kMaxWidth) ++FWidth;
  }

  TLMBitWriter<TLMBitOrder::MostSignificantFirst> FCodes;
  TLMLzwStringTable FTable;
  int FPrefix = -1;  // the code of the string read so far; -1 before the first byte
  int FNext = kFirstFreeCode, FWidth = kFirstWidth;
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


void TiffLzwEncode(std::span<const std::uint8_t> data, TStream& stream, std::unique_ptr<TLMTiffLzwState>& state) {
  if (data.empty()) {
    if (auto* lzw = dynamic_cast<TLzwEncodeState*>(state.get())) {
      lzw->Finish();
      lzw->WriteTo(stream);
    }
    state.reset();
    return;
  }
  if (!state) state = std::make_unique<TLzwEncodeState>();
  auto* lzw = dynamic_cast<TLzwEncodeState*>(state.get());
  if (lzw == nullptr) return;
  lzw->Encode(data);
  lzw->WriteTo(stream);
}

}  // namespace lumora
