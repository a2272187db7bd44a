// Test profiles and reference conversions over LittleCMS.
#include "tests/support/icctesting.h"

#include <lcms2.h>

#include <algorithm>
#include <stdexcept>

namespace lumora::test {

namespace {

// Takes over the handle: the profile is closed here, so the caller must not use it again. The
// first save has no buffer and only reports the size; the second fills the bytes. If the size
// stays 0, the vector is empty and the throw comes after the close, so nothing leaks.
std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  if (bytes.empty()) throw std::runtime_error("LittleCMS did not save the test profile");
  return bytes;
}

// Sampler of the CMYK table: ink amounts (16-bit) to PCS Lab (16-bit encoding) through sRGB.
int cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) {
  // Light left by one ink: 0 gives 1.0 and 65535 gives 0.0. With no cyan and black at 32768, red
  // is 1.0 × (32767 / 65535) × 65535 + 0.5, cut to 32767.
  const auto share = [&](int i) { return 1.0 - in[i] / 65535.0; };
  const double white = share(3);
  const cmsUInt16Number rgb[3] = {static_cast<cmsUInt16Number>(share(0) * white * 65535.0 + 0.5),
                                  static_cast<cmsUInt16Number>(share(1) * white * 65535.0 + 0.5),
                                  static_cast<cmsUInt16Number>(share(2) * white * 65535.0 + 0.5)};
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), rgb, out, 1);
  // A zero here would stop the sampling before the grid is full.
  return 1;
}

}  // namespace

std::vector<std::uint8_t> CmykTestProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  // The transform no longer needs the profiles once it is made.
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);

  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
  // Nine grid points on each of four ink axes make 9 × 9 × 9 × 9 = 6561 nodes of three Lab values.
  // The sampler fills them, and toLab must live until it has run.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, cmyk_to_lab, toLab, 0);
  // Version 4 tables are saved with curves on both sides of the grid; identity ones here.
  cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(table, cmsAT_END, clut);
  cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, table);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  // Writing the tag stored a copy, so the pipeline can go. It owns the stages inserted into it,
  // which is why clut is not freed by itself.
  cmsPipelineFree(table);
  cmsDeleteTransform(toLab);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Test CMYK");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  return saved(profile);
}

std::vector<std::uint8_t> GrayTestProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return saved(profile);
}

std::vector<std::uint8_t> RefusedRgbProfile() {
  // Only the fields set below look like a profile; the other bytes keep the filler value.
  std::vector<std::uint8_t> bytes(200, 0x5A);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
  };
  // Profile numbers are big-endian: the size 200 is stored as 00 00 00 C8.
  put32(0, static_cast<std::uint32_t>(bytes.size()));
  std::copy_n("mntrRGB XYZ ", 12, bytes.begin() + 12);
  std::copy_n("acsp", 4, bytes.begin() + 36);
  put32(128, 0x7FFFFFFF);  // a tag count no profile can hold
  return bytes;
}

// The caller must pass at least count pixels in samples, and destBytesPerPixel must match
// destType, since it alone sizes the output: 10 pixels of 3 bytes give 30.
std::vector<std::uint8_t> LittleCmsConvert(std::span<const std::uint8_t> sourceProfile, std::uint32_t sourceType,
                                           std::span<const std::uint8_t> destProfile, std::uint32_t destType,
                                           std::span<const std::uint8_t> samples, int count, int destBytesPerPixel) {
  cmsHPROFILE source = cmsOpenProfileFromMem(sourceProfile.data(), static_cast<cmsUInt32Number>(sourceProfile.size()));
  cmsHPROFILE dest = cmsOpenProfileFromMem(destProfile.data(), static_cast<cmsUInt32Number>(destProfile.size()));
  cmsHTRANSFORM transform =
      source && dest ? cmsCreateTransform(source, sourceType, dest, destType, INTENT_PERCEPTUAL, 0) : nullptr;
  // Closed before the check, so a refused conversion releases them too.
  if (source) cmsCloseProfile(source);
  if (dest) cmsCloseProfile(dest);
  if (!transform) throw std::runtime_error("LittleCMS refuses the test conversion");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * static_cast<std::size_t>(destBytesPerPixel));
  cmsDoTransform(transform, samples.data(), out.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(transform);
  return out;
}

}  // namespace lumora::test
