// ICC profile holder and the generated sRGB profile.
#include "io/lmicc.h"

#include <cmath>
#include <string_view>

#include "platform/bytereader.h"

namespace lumora {
namespace {

// Big-endian profile builder: ICC profiles are big-endian throughout.
class TProfileBuilder {
public:
  void U8(std::uint8_t v) { FBytes.push_back(v); }
  // High byte first, and U32 splits into two U16 the same way, so 0x02100000 is stored as 02 10 00
  // 00 whatever the byte order of the machine.
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v >> 16));
    U16(static_cast<std::uint16_t>(v));
  }
  void Signature(std::string_view four) {
    for (const char c : four) U8(static_cast<std::uint8_t>(c));
  }
  // Signed 16.16 fixed point: 0.9642 * 65536 = 63189.8 rounds to 63190, stored as 00 00 F6 D6. The
  // step through int32_t keeps negative values in two's complement form.
  void S15Fixed16(double v) { U32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0)))); }
  void XYZ(double x, double y, double z) {
    S15Fixed16(x);
    S15Fixed16(y);
    S15Fixed16(z);
  }
  void Zeros(std::size_t count) { FBytes.insert(FBytes.end(), count, 0); }
  // The outer % 4 makes an aligned size add nothing: size 95 gets 1 byte, size 96 gets 0 instead
  // of 4.
  void Align4() { Zeros((4 - FBytes.size() % 4) % 4); }
  std::size_t Size() const { return FBytes.size(); }
  void PatchU32(std::size_t at, std::uint32_t v) { StoreU32BE(&FBytes[at], v); }
  std::vector<std::uint8_t> Take() { return std::move(FBytes); }

private:
  std::vector<std::uint8_t> FBytes;
};

constexpr double kD50[3] = {0.9642, 1.0, 0.8249};
// sRGB primaries in the profile connection space (D50, Bradford adaptation).
constexpr double kRed[3] = {0.4360747, 0.2225045, 0.0139322};
constexpr double kGreen[3] = {0.3850649, 0.7168786, 0.0971045};
constexpr double kBlue[3] = {0.1430804, 0.0606169, 0.7141733};
constexpr int kCurvePoints = 1024;

double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

void description_tag(TProfileBuilder& b, std::string_view text) {
  b.Signature("desc");
  b.U32(0);
  // The count includes the terminating zero, so "sRGB" is written as 5.
  b.U32(static_cast<std::uint32_t>(text.size() + 1));
  b.Signature(text);
  b.U8(0);
  b.U32(0);  // Unicode language
  b.U32(0);  // Unicode count
  b.U16(0);  // ScriptCode code
  b.U8(0);   // ScriptCode count
  b.Zeros(67);
}

void text_tag(TProfileBuilder& b, std::string_view text) {
  b.Signature("text");
  b.U32(0);
  b.Signature(text);
  b.U8(0);
}

void xyz_tag(TProfileBuilder& b, const double (&xyz)[3]) {
  b.Signature("XYZ ");
  b.U32(0);
  b.XYZ(xyz[0], xyz[1], xyz[2]);
}

void curve_tag(TProfileBuilder& b) {
  b.Signature("curv");
  b.U32(0);
  b.U32(kCurvePoints);
  // Dividing by 1023 puts the last sample exactly on 1.0, which is stored as 65535; the element
  // takes 12 + 2 * 1024 = 2060 bytes.
  for (int i = 0; i < kCurvePoints; ++i)
    b.U16(static_cast<std::uint16_t>(std::lround(srgb_to_linear(i / double(kCurvePoints - 1)) * 65535.0)));
}

std::vector<std::uint8_t> build_srgb_profile() {
  struct TTag {
    const char* Signature;
    int DataIndex;  // tags may share one data element
  };
  // The three tone curves share one element, as the ICC format allows.
  constexpr TTag kTags[] = {{"desc", 0}, {"cprt", 1}, {"wtpt", 2}, {"rXYZ", 3}, {"gXYZ", 4},
                            {"bXYZ", 5}, {"rTRC", 6}, {"gTRC", 6}, {"bTRC", 6}};
  constexpr int kTagCount = sizeof kTags / sizeof kTags[0];

  TProfileBuilder b;
  // Header (128 bytes).
  b.U32(0);  // size, patched below
  b.U32(0);  // preferred CMM
  b.U32(0x02100000);
  b.Signature("mntr");
  b.Signature("RGB ");
  b.Signature("XYZ ");
  for (const std::uint16_t v : {2000, 1, 1, 0, 0, 0}) b.U16(v);  // creation date and time
  b.Signature("acsp");
  b.Zeros(4 + 4 + 4 + 4 + 8);  // platform, flags, manufacturer, model, attributes
  b.U32(0);                    // perceptual intent
  b.XYZ(kD50[0], kD50[1], kD50[2]);
  b.Zeros(4 + 16 + 28);  // creator, profile id, reserved

  b.U32(kTagCount);
  // Offsets and sizes are known only once the data is written, so the table is reserved as zeros
  // and patched at the end. It starts at 128 + 4 = 132 and takes 9 * 12 = 108 bytes, so the first
  // element lands at 240.
  const std::size_t tableAt = b.Size();
  b.Zeros(kTagCount * 12);

  std::size_t dataOffset[7] = {};
  std::size_t dataSize[7] = {};
  // Alignment comes before the offset is taken, and the size leaves out padding: element 0 is 95
  // bytes at 240, so element 1 starts at 336.
  const auto element = [&](int index, auto&& write) {
    b.Align4();
    dataOffset[index] = b.Size();
    write();
    dataSize[index] = b.Size() - dataOffset[index];
  };
  element(0, [&] { description_tag(b, "sRGB"); });
  element(1, [&] { text_tag(b, "No copyright, use freely"); });
  element(2, [&] { xyz_tag(b, kD50); });
  element(3, [&] { xyz_tag(b, kRed); });
  element(4, [&] { xyz_tag(b, kGreen); });
  element(5, [&] { xyz_tag(b, kBlue); });
  element(6, [&] { curve_tag(b); });
  b.Align4();

  for (int i = 0; i < kTagCount; ++i) {
    const std::size_t at = tableAt + 12 * static_cast<std::size_t>(i);
    b.PatchU32(at, LoadU32BE(reinterpret_cast<const std::uint8_t*>(kTags[i].Signature)));
    b.PatchU32(at + 4, static_cast<std::uint32_t>(dataOffset[kTags[i].DataIndex]));
    b.PatchU32(at + 8, static_cast<std::uint32_t>(dataSize[kTags[i].DataIndex]));
  }
  // Must follow the final Align4, because the header size counts the closing padding too.
  b.PatchU32(0, static_cast<std::uint32_t>(b.Size()));
  return b.Take();
}

}  // namespace

std::span<const std::uint8_t> BuiltInSRGBProfile() {
  // Built on the first call and kept for the life of the process, so the returned span stays
  // valid; the language makes this initialization thread-safe.
  static const std::vector<std::uint8_t> profile = build_srgb_profile();
  return profile;
}

void TLMICC::LoadFromBuffer(std::span<const std::uint8_t> bytes) {
  FRaw.assign(bytes.begin(), bytes.end());
  FApplied = false;
}

void TLMICC::LoadSRGB() { LoadFromBuffer(BuiltInSRGBProfile()); }

void TLMICC::Clear() {
  FRaw.clear();
  FApplied = false;
}

std::string TLMICC::ColorSpace() const {
  // The colour space sits at bytes 16 to 19, but a buffer shorter than the full 128-byte header is
  // not read at all.
  if (FRaw.size() < 128) return {};
  return std::string(reinterpret_cast<const char*>(&FRaw[16]), 4);
}

}  // namespace lumora
