// An ICC colour profile held as its raw bytes, with the colour space its header names and a flag
// telling that its conversion has already been applied to the pixels. The library has no colour
// management engine: profiles are kept, copied and written back, never used to convert pixels.
//
// LoadSRGB fills the holder with the library's own sRGB display profile (ICC version 2: D50
// white point and Bradford-adapted colorants, the sRGB transfer curve sampled at 1024 points),
// generated once per process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumora {

class TLMICC {
public:
  bool IsValid() const { return !FRaw.empty(); }
  std::span<const std::uint8_t> Raw() const { return FRaw; }
  void LoadFromBuffer(std::span<const std::uint8_t> bytes);
  void LoadSRGB();
  void Clear();

  // The data colour space of the header ("RGB ", "CMYK", "Lab ", "GRAY", "YCbr"); empty when the
  // holder has no complete header.
  std::string ColorSpace() const;
  bool IsApplied() const { return FApplied; }
  void SetApplied(bool applied) { FApplied = applied; }

  friend bool operator==(const TLMICC&, const TLMICC&) = default;

private:
  std::vector<std::uint8_t> FRaw;
  bool FApplied = false;
};

// The built-in sRGB profile's bytes.
std::span<const std::uint8_t> BuiltInSRGBProfile();

}  // namespace lumora
