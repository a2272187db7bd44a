// An ICC colour profile holder: the raw profile bytes, the colour space its header names, a flag
// telling that the profile has already been applied to the pixels it came with, and the colour
// engine's transform last used from it (image/lmcolorengine.h).
//
// Holders are values: a copy has the same profile (the bytes themselves are shared, never changed
// in place) and the same applied flag. The transform a holder remembers is rebuilt only when the
// layouts, the destination profile, the intent or the flags of a conversion change; like a bitmap,
// a holder is used by one thread at a time (copies may go to other threads).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/lmcolorengine.h"
#include "image/lmsettings.h"

namespace lumora {

class TStream;

class TLMICC {
public:
  // The largest profile the stream forms read; JPEG's 255 chunks hold less than this.
  static constexpr std::size_t kMaxStreamBytes = std::size_t{64} << 20;

  bool IsValid() const { return FRaw && !FRaw->empty(); }
  std::span<const std::uint8_t> Raw() const { return FRaw ? std::span<const std::uint8_t>(*FRaw) : std::span<const std::uint8_t>(); }
  std::size_t Length() const { return FRaw ? FRaw->size() : 0; }
  void LoadFromBuffer(std::span<const std::uint8_t> bytes);
  void Assign(const TLMICC& source) { *this = source; }
  void Clear();
  // The library's built-in profiles (made by the colour engine).
  void LoadSRGB() { Share(BuiltInSRGBProfile()); }
  void LoadAdobeRGB() { Share(BuiltInAdobeRGBProfile()); }

  // With withLength a 32-bit little-endian byte count precedes the profile; without, the profile's
  // own header (its first four bytes, big-endian) tells its length. Loading raises EReadError when
  // the stream ends early or the length is impossible, and leaves the holder unchanged then.
  void SaveToStream(TStream& stream, bool withLength) const;
  void LoadFromStream(TStream& stream, bool withLength);

  // The data colour space of the header ("RGB ", "CMYK", "Lab ", "GRAY", "YCbr"); empty when the
  // holder has no complete header.
  std::string ColorSpace() const;
  // The description the profile carries; empty when the engine refuses it.
  std::string Description() const;
  bool IsApplied() const { return FApplied; }
  void SetApplied(bool applied) { FApplied = applied; }

  // Whether the engine converts sourceFormat samples described by this profile into destFormat
  // samples described by dest (building the transform now, so that Transform finds it).
  bool CanTransform(TLMSampleFormat sourceFormat, const TLMICC& dest, TLMSampleFormat destFormat,
                    TLMRenderingIntent intent = TLMRenderingIntent::riPerceptual, std::uint32_t flags = 0) const;
  // Converts count pixels; false, and nothing written, when the engine cannot (see CanTransform).
  bool Transform(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                 TLMSampleFormat destFormat, int count, const TLMICC& destProfile,
                 TLMRenderingIntent intent = TLMRenderingIntent::riPerceptual, std::uint32_t flags = 0) const;

  // Equal profile bytes and applied flag.
  friend bool operator==(const TLMICC& a, const TLMICC& b) {
    return a.FApplied == b.FApplied && std::ranges::equal(a.Raw(), b.Raw());
  }

private:
  void Share(const TLMProfileBytes& bytes);
  const TLMColorTransform* TransformFor(const TLMColorTransformKey& key) const;

  TLMProfileBytes FRaw;
  bool FApplied = false;
  // The transform of the last conversion from this profile, with what it was built for.
  mutable TLMColorTransformKey FLastKey;
  mutable std::shared_ptr<const TLMColorTransform> FLastTransform;
  mutable bool FHasLast = false;
};

// What a colour-managed conversion is given besides the samples (TLMColorConvertProc): samples
// described by Source become samples described by Dest.
struct TLMColorProfiles {
  const TLMICC* Source = nullptr;
  const TLMICC* Dest = nullptr;
  TLMRenderingIntent Intent = TLMRenderingIntent::riPerceptual;
  std::uint32_t Flags = 0;
};

}  // namespace lumora
