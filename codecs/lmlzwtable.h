// The string table of the hashed LZW encoders (GIF and TIFF): the codes of the strings seen so far,
// each a known string's code followed by one byte. Codes are at most 12 bits.
//
// An open-addressing table of 32768 slots, linear probing from a multiplicative hash of the key:
// a table at most an eighth full hardly ever probes twice, and on data that compresses poorly
// (photographs, where most lookups are misses) probing is what an LZW coder spends its time on.
// A slot holds the string's key (byte × 4096 + prefix) in its low 20 bits and its code above them;
// 0 marks a free slot (every string's code is above 0). The table is the same for every coder:
// the codes it gives do not depend on its layout.
//
// Use: Find the slot of prefix + byte; when it holds a code the string is known, else Add puts the
// new string's code there (the encoder first outputs the prefix). Clear forgets every string.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

class TLMLzwStringTable {
public:
  static constexpr int kCodeBits = 12;

  void Clear() { std::fill(FSlots.begin(), FSlots.end(), 0); }

  // The slot of the string prefix + byte: either the one that holds it or the free one it goes to.
  int Find(int prefix, int byte) const {
    const std::uint32_t key = key_of(prefix, byte);
    std::uint32_t slot = (key * kGoldenRatio) >> (32 - kSlotBits);
    while (FSlots[slot] != 0 && (FSlots[slot] & kKeyMask) != key) slot = (slot + 1) & (kSlotCount - 1);
    return static_cast<int>(slot);
  }
  bool Holds(int slot) const { return FSlots[static_cast<std::size_t>(slot)] != 0; }
  int Code(int slot) const { return static_cast<int>(FSlots[static_cast<std::size_t>(slot)] >> kKeyBits); }
  // Enters the string whose free slot Find gave, under code.
  void Add(int slot, int prefix, int byte, int code) {
    FSlots[static_cast<std::size_t>(slot)] = key_of(prefix, byte) | static_cast<std::uint32_t>(code) << kKeyBits;
  }

private:
  static constexpr int kSlotBits = 15;
  static constexpr std::uint32_t kSlotCount = std::uint32_t{1} << kSlotBits;
  static constexpr int kKeyBits = kCodeBits + 8;
  static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
  static constexpr std::uint32_t kGoldenRatio = 0x9E3779B1u;  // 2^32 / φ: spreads neighbouring keys

  static std::uint32_t key_of(int prefix, int byte) {
    return static_cast<std::uint32_t>(byte) << kCodeBits | static_cast<std::uint32_t>(prefix);
  }

  std::vector<std::uint32_t> FSlots = std::vector<std::uint32_t>(kSlotCount);  // 128 KB: not on the stack
};

}  // namespace lumora
