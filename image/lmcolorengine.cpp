// LittleCMS behind the profile holders: profiles opened from memory, transforms in a small shared
// cache, descriptions, and the built-in profiles. Profiles are opened only while a transform is
// built or a description read and closed right after; a transform needs none of them afterwards.
#include "image/lmcolorengine.h"

#include <lcms2.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "image/lmwidetext.h"

namespace lumora {

using enum TLMSampleFormat;

class TLMColorTransform {
public:
  explicit TLMColorTransform(cmsHTRANSFORM handle) : FHandle(handle) {}
  TLMColorTransform(const TLMColorTransform&) = delete;
  TLMColorTransform& operator=(const TLMColorTransform&) = delete;
  ~TLMColorTransform() { cmsDeleteTransform(FHandle); }

  // cmsDoTransform is reentrant: one transform serves every thread.
  void Run(const std::uint8_t* source, std::uint8_t* dest, int count) const {
    cmsDoTransform(FHandle, source, dest, static_cast<cmsUInt32Number>(count));
  }

private:
  cmsHTRANSFORM FHandle;
};

namespace {

// Enough for the colour spaces of a page of thumbnails and the display; older entries are dropped.
constexpr std::size_t kCachedTransforms = 16;

struct TProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using TProfileHandle = std::unique_ptr<void, TProfileCloser>;

TProfileHandle open_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  return TProfileHandle(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// The engine's pixel type of a sample layout; 0 for layouts it does not take.
cmsUInt32Number engine_format(TLMSampleFormat format) {
  switch (format) {
    case sfBGR24: return TYPE_BGR_8;
    case sfRGB24: return TYPE_RGB_8;
    case sfCMYK32: return TYPE_CMYK_8;
    case sfCMYK32Inverted: return TYPE_CMYK_8_REV;  // 255 is no ink, as Adobe files and lmCMYK store it
    case sfGray8: return TYPE_GRAY_8;
    case sfRGB48: return TYPE_RGB_16;
    case sfRGBA64: return TYPE_RGBA_16;
    case sfCIELab24:
    case sfYCbCr24: break;
  }
  return 0;
}

bool same_profile(const TLMProfileBytes& a, const TLMProfileBytes& b) { return a == b || (a && b && *a == *b); }

bool same_key(const TLMColorTransformKey& a, const TLMColorTransformKey& b) {
  return a.SourceFormat == b.SourceFormat && a.DestFormat == b.DestFormat && a.Intent == b.Intent &&
         a.Flags == b.Flags && same_profile(a.Source, b.Source) && same_profile(a.Dest, b.Dest);
}

std::shared_ptr<const TLMColorTransform> build_transform(const TLMColorTransformKey& key) {
  const cmsUInt32Number sourceFormat = engine_format(key.SourceFormat), destFormat = engine_format(key.DestFormat);
  if (sourceFormat == 0 || destFormat == 0 || !key.Source || !key.Dest) return nullptr;
  const TProfileHandle source = open_profile(*key.Source), dest = open_profile(*key.Dest);
  if (!source || !dest) return nullptr;
  cmsUInt32Number flags = key.Flags;
  if (key.SourceFormat == sfRGBA64 && key.DestFormat == sfRGBA64) flags |= cmsFLAGS_COPY_ALPHA;
  // The engine checks that each layout fits its profile's colour space and refuses the pair else.
  cmsHTRANSFORM handle = cmsCreateTransform(source.get(), sourceFormat, dest.get(), destFormat,
                                            static_cast<cmsUInt32Number>(key.Intent), flags);
  if (handle == nullptr) return nullptr;
  return std::make_shared<const TLMColorTransform>(handle);
}

class TTransformCache {
public:
  std::shared_ptr<const TLMColorTransform> Find(const TLMColorTransformKey& key) {
    {
      const std::lock_guard lock(FMutex);
      if (const auto hit = Take(key)) return hit->Transform;
    }
    // Built outside the lock: a large profile takes a while, and other threads' lookups should not
    // wait for it. Two threads may build the same transform at once; the first one stays.
    TEntry entry{key, build_transform(key)};
    const std::lock_guard lock(FMutex);
    if (const auto hit = Take(key)) return hit->Transform;
    FEntries.push_front(std::move(entry));
    if (FEntries.size() > kCachedTransforms) FEntries.pop_back();
    return FEntries.front().Transform;
  }

private:
  struct TEntry {
    TLMColorTransformKey Key;
    std::shared_ptr<const TLMColorTransform> Transform;  // null: refused
  };

  // The entry for key moved to the front; null when there is none.
  const TEntry* Take(const TLMColorTransformKey& key) {
    const auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return same_key(e.Key, key); });
    if (it == FEntries.end()) return nullptr;
    FEntries.splice(FEntries.begin(), FEntries, it);
    return &FEntries.front();
  }

  std::mutex FMutex;
  std::list<TEntry> FEntries;
};

TTransformCache& transform_cache() {
  static TTransformCache cache;
  return cache;
}

// ---- built-in profiles ------------------------------------------------------------------------------

void set_text_tag(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(profile, tag, mlu);
  cmsMLUfree(mlu);
}

TLMProfileBytes saved(cmsHPROFILE profile, const char* description) {
  set_text_tag(profile, cmsSigProfileDescriptionTag, description);
  set_text_tag(profile, cmsSigCopyrightTag, "No copyright, use freely");
  cmsUInt32Number size = 0;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes->resize(size);
    if (!cmsSaveProfileToMem(profile, bytes->data(), &size)) bytes->clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

TLMProfileBytes make_srgb() { return saved(cmsCreate_sRGBProfile(), "sRGB IEC61966-2.1"); }

TLMProfileBytes make_adobe_rgb() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(gamma);
  // Version 2, the form every reader of embedded profiles understands.
  cmsSetProfileVersion(profile, 2.1);
  return saved(profile, "Adobe RGB (1998) compatible");
}

// The engine's wide text (UTF-32 here) as UTF-8.
std::string utf8_of(const std::wstring& text) {
  std::u16string utf16;
  for (const wchar_t c : text) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x10000) {
      utf16 += static_cast<char16_t>(code);
    } else if (code <= 0x10FFFF) {
      utf16 += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return Utf16ToUtf8(utf16);
}

}  // namespace

std::shared_ptr<const TLMColorTransform> FindColorTransform(const TLMColorTransformKey& key) {
  return transform_cache().Find(key);
}

void RunColorTransform(const TLMColorTransform& transform, const std::uint8_t* source, std::uint8_t* dest, int count) {
  if (count > 0) transform.Run(source, dest, count);
}

std::string ColorProfileDescription(std::span<const std::uint8_t> profile) {
  const TProfileHandle handle = open_profile(profile);
  if (!handle) return {};
  const cmsUInt32Number length = cmsGetProfileInfo(handle.get(), cmsInfoDescription, "en", "US", nullptr, 0);
  if (length == 0) return {};
  std::wstring text(length / sizeof(wchar_t), L'\0');
  cmsGetProfileInfo(handle.get(), cmsInfoDescription, "en", "US", text.data(), length);
  // The text ends at its terminator; writers often pad it with blanks too.
  text.resize(std::min(text.find(L'\0'), text.size()));
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return utf8_of(text);
}

const TLMProfileBytes& BuiltInSRGBProfile() {
  static const TLMProfileBytes profile = make_srgb();
  return profile;
}

const TLMProfileBytes& BuiltInAdobeRGBProfile() {
  static const TLMProfileBytes profile = make_adobe_rgb();
  return profile;
}

TLMProfileBytes MakeRGBProfile(const TLMRGBProfileRecipe& recipe) {
  const cmsCIExyY white = {recipe.WhiteX, recipe.WhiteY, 1.0};
  const cmsCIExyYTRIPLE primaries = {{recipe.RedX, recipe.RedY, 1.0}, {recipe.GreenX, recipe.GreenY, 1.0}, {recipe.BlueX, recipe.BlueY, 1.0}};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, recipe.CurveType, recipe.CurveParams.data());
  if (curve == nullptr) return std::make_shared<const std::vector<std::uint8_t>>();
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (profile == nullptr) return std::make_shared<const std::vector<std::uint8_t>>();
  return saved(profile, recipe.Description.c_str());
}

}  // namespace lumora
