// The string table of the hashed LZW encoders (GIF and TIFF): the codes of the strings seen so far,
// each a known string's code followed by one byte, in an open-addressing table of 5003 slots
// probed by a secondary step, as the classic compress(1) coder does. Codes are at most 12 bits.
//
// Use: Find the slot of prefix + byte; when it holds a code the string is known, else Add puts the
// new string's code there (the encoder first outputs the prefix). Clear forgets every string.
#pragma once

#include <array>
#include <cstdint>

namespace lumora {

class TLMLzwStringTable {
public:
  static constexpr int kSlots = 5003;
  static constexpr int kCodeBits = 12;

  TLMLzwStringTable() { Clear(); }

  void Clear() { FKeys.fill(-1); }

  // The slot of the string prefix + byte: either the one that holds it or the free one it goes to.
  int Find(int prefix, int byte) const {
    const std::int32_t key = (byte << kCodeBits) + prefix;
    int slot = (byte << 4) ^ prefix;
    if (FKeys[slot] == key || FKeys[slot] < 0) return slot;
    const int step = slot == 0 ? 1 : kSlots - slot;
    do {
      slot -= step;
      if (slot < 0) slot += kSlots;
    } while (FKeys[slot] != key && FKeys[slot] >= 0);
    return slot;
  }
  bool Holds(int slot) const { return FKeys[slot] >= 0; }
  int Code(int slot) const { return FCodes[slot]; }
  // Enters the string whose free slot Find gave, under code.
  void Add(int slot, int prefix, int byte, int code) {
    FKeys[slot] = (byte << kCodeBits) + prefix;
    FCodes[slot] = static_cast<std::uint16_t>(code);
  }

private:
  std::array<std::int32_t, kSlots> FKeys{};
  std::array<std::uint16_t, kSlots> FCodes{};
};

}  // namespace lumora
