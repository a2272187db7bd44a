// The system imaging component: files written by the libraries' own tools (cwebp, img2webp,
// heif-enc, avifenc, JxrEncApp) decode to the tools' own decodes (dwebp, heif-convert, JxrDecApp),
// lossless ones exactly and lossy ones within one level, alpha included; animations have their
// frames; HEIF thumbnails stand in for the image when they cover the size hint; wide HEIF samples
// stay wide on request; colour descriptions in code points become ICC profiles; the pixel limit
// refuses before decoding. Without the component in the
// build, its formats are not there and their data is of no format. A case whose tool is missing
// reports SKIPPED.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "io/lumoraio.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// A 16 × 16 lossy WebP made by cwebp.
constexpr std::uint8_t kSmallWebP[] = {
    0x52, 0x49, 0x46, 0x46, 0x48, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x20, 0x3c, 0x00, 0x00, 0x00,
    0x30, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x10, 0x00, 0x10, 0x00, 0x01, 0x40, 0x26, 0x25, 0xb0, 0x02, 0x74, 0x6b, 0x80, 0xfe,
    0x00, 0x05, 0xbb, 0x59, 0x78, 0x58, 0x00, 0xfe, 0xf8, 0x5d, 0x6a, 0x31, 0x43, 0x23, 0xaf, 0x7c, 0x2e, 0x1f, 0xff, 0xfe,
    0xf4, 0x5a, 0x0f, 0xf2, 0x8a, 0xbf, 0xff, 0x81, 0x4a, 0x0f, 0xff, 0xc0, 0xa5, 0x06, 0x4b, 0x2c, 0x10, 0x80, 0x00, 0x00};

bool has_tool(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void write_file(TIOFormatId id, TLMBitmap& image, const std::string& path) {
  const TCodecWrite written = WriteThroughCodec(id, image);
  ASSERT_FALSE(written.Aborting);
  TFileStream file(path, fmCreate);
  file.WriteBuffer(written.Bytes);
}

// A reference decode written by a tool: PNG or BMP.
TPeerImage reference_of(const std::string& path) {
  if (path.ends_with(".png")) return ReadPngRgba(path).value_or(TPeerImage{});
  const TCodecRead read = ReadThroughCodec(fiBMP, ReadFileBytes(path));
  return RgbaOf(*read.Bitmap);
}

TCodecRead read_file(TIOFormatId id, const std::string& path, const TParamsSetup& setup = {}) {
  return ReadThroughCodec(id, ReadFileBytes(path), setup);
}

struct TToolCase {
  const char* Name;
  TIOFormatId Format;
  bool Alpha;
  const char* Source;   // "png" or "bmp"
  const char* Coded;    // the extension the tools want
  const char* Encode;   // {in} and {out} are replaced
  const char* Decode;   // empty: the source itself is the reference; {in} and {ref}
  int Tolerance;        // levels
};

std::string filled(std::string command, const std::string& in, const std::string& out, const std::string& ref) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}, {"{ref}", ref}}) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  }
  return command;
}

std::string tool_of(const char* command) { return std::string(command).substr(0, std::string(command).find(' ')); }

TEST(SystemCodecs, FilesOfTheToolsDecodeToTheToolsOwnDecodes) {
  if (!SystemImagingAvailable()) GTEST_SKIP() << "the system imaging component is not built in";
  const TToolCase cases[] = {
      {"WebP lossy", fiWebP, false, "png", "webp", "cwebp -quiet -q 80 {in} -o {out}", "dwebp -quiet {in} -o {ref}", 1},
      {"WebP lossy with alpha", fiWebP, true, "png", "webp", "cwebp -quiet -q 70 {in} -o {out}", "dwebp -quiet {in} -o {ref}", 1},
      {"WebP lossless with alpha", fiWebP, true, "png", "webp", "cwebp -quiet -lossless -exact {in} -o {out}", "", 0},
      {"HEIC", fiHEIF, false, "png", "heic", "heif-enc -q 80 {in} -o {out}", "heif-convert {in} {ref}", 1},
      {"HEIC with alpha", fiHEIF, true, "png", "heic", "heif-enc -q 80 {in} -o {out}", "heif-convert {in} {ref}", 1},
      {"AVIF", fiHEIF, false, "png", "avif", "avifenc -s 10 {in} {out}", "heif-convert {in} {ref}", 1},
      {"HD Photo lossless", fiHDPhoto, false, "bmp", "jxr", "JxrEncApp -i {in} -o {out}", "", 0},
      {"HD Photo lossy", fiHDPhoto, false, "bmp", "jxr", "JxrEncApp -i {in} -o {out} -q 0.7", "JxrDecApp -i {in} -o {ref}", 1},
  };
  const TScratchDir scratch;
  for (const TToolCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!CanLoadFormat(c.Format)) {
      ADD_FAILURE() << "the library of format " << c.Format << " is not built in";
      continue;
    }
    if (!has_tool(tool_of(c.Encode)) || (*c.Decode != 0 && !has_tool(tool_of(c.Decode)))) {
      std::cout << "[  SKIPPED ] " << c.Name << ": its tools are not installed\n";
      continue;
    }
    auto source = PatternImage(TLMPixelFormat::lm24RGB, 61, 37);
    if (c.Alpha) AddAlphaRamp(*source);
    const std::string in = scratch.File(std::string("source.") + c.Source);
    write_file(std::string(c.Source) == "png" ? fiPNG : fiBMP, *source, in);
    const std::string out = scratch.File(std::string("coded.") + c.Coded), ref = scratch.File(std::string("reference.") + c.Source);
    ASSERT_TRUE(run(filled(c.Encode, in, out, ref)));
    if (*c.Decode != 0) {
      ASSERT_TRUE(run(filled(c.Decode, out, out, ref)));
    }

    const TCodecRead read = read_file(c.Format, out);
    ASSERT_FALSE(read.Aborting) << read.Failure.Text();
    EXPECT_EQ(read.Bitmap->HasAlphaChannel(), c.Alpha);
    const TPeerImage want = *c.Decode != 0 ? reference_of(ref) : RgbaOf(*source);
    const auto within = [&c](int got, int wanted) { return std::abs(got - wanted) <= c.Tolerance; };
    const TRgbaDifference difference = CompareRgba(RgbaOf(*read.Bitmap), want, within);
    EXPECT_EQ(difference.First, "");
    EXPECT_LE(difference.Alpha, c.Tolerance);
    // The content test names the format too, and the dispatcher loads the file by it.
    TLumoraIO io;
    EXPECT_EQ(DetectFileFormat(out, TFormatDetectMode::dmContentOnly), c.Format);
    EXPECT_TRUE(io.LoadFromFileFormat(out, fiUnknown));
  }
}

// Frame N of an animation is the canvas after N + 1 frames, and CountFileFrames (which sends the
// file to the open dialog's frame strip) counts them.
TEST(SystemCodecs, AnimatedWebPHasItsFrames) {
  if (!CanLoadFormat(fiWebP)) GTEST_SKIP() << "libwebp is not built in";
  if (!has_tool("img2webp")) GTEST_SKIP() << "img2webp is not installed";
  const TScratchDir scratch;
  std::vector<std::unique_ptr<TLMBitmap>> frames;
  std::string command = "img2webp";
  for (const TLMPixelFormat format : {TLMPixelFormat::lm24RGB, TLMPixelFormat::lm8p, TLMPixelFormat::lm8g}) {
    const auto i = frames.size();
    frames.push_back(PatternImage(format, 40, 30));
    const std::string name = scratch.File("frame" + std::to_string(i) + ".png");
    write_file(fiPNG, *frames.back(), name);
    command += " " + name;
  }
  const std::string animation = scratch.File("animation.webp");
  ASSERT_TRUE(run(command + " -o " + animation));

  EXPECT_EQ(CountFileFrames(animation), 3);
  for (int i = 0; i < 3; ++i) {
    const TCodecRead read = read_file(fiWebP, animation, [i](TIOParams& params) { params.SetImageIndex(i); });
    ASSERT_FALSE(read.Aborting) << i << ": " << read.Failure.Text();
    EXPECT_EQ(read.Params->ImageCount(), 3);
    EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*frames[static_cast<std::size_t>(i)])).First, "") << i;
  }
  const TCodecRead beyond = read_file(fiWebP, animation, [](TIOParams& params) { params.SetImageIndex(3); });
  EXPECT_EQ(beyond.Failure.Reason, TLMFailure::BadHeader);
}

// The thumbnail stands in for the image when it covers the size hint (the JPEG scale's rule), or
// when one is asked for outright; the record tells the image's size from the delivered one.
TEST(SystemCodecs, HeifThumbnailCoversTheSizeHint) {
  if (!CanLoadFormat(fiHEIF)) GTEST_SKIP() << "libheif is not built in";
  if (!has_tool("heif-enc")) GTEST_SKIP() << "heif-enc is not installed";
  const TScratchDir scratch;
  auto source = PatternImage(TLMPixelFormat::lm24RGB, 320, 240);
  write_file(fiPNG, *source, scratch.File("photo.png"));
  const std::string photo = scratch.File("photo.heic");
  ASSERT_TRUE(run("heif-enc -q 60 -t 64 " + scratch.File("photo.png") + " -o " + photo));
  struct TCase {
    int HintWidth, HintHeight;
    bool AskThumbnail;
    int Width, Height;
  };
  for (const TCase& c : {TCase{60, 40, false, 64, 48}, TCase{64, 48, false, 64, 48}, TCase{65, 40, false, 320, 240},
                         TCase{0, 0, false, 320, 240}, TCase{0, 0, true, 64, 48}}) {
    const TCodecRead read = read_file(fiHEIF, photo, [&c](TIOParams& params) {
      params.SetSizeHint(c.HintWidth, c.HintHeight, false);
      params.SetGetThumbnail(c.AskThumbnail);
    });
    ASSERT_FALSE(read.Aborting) << read.Failure.Text();
    EXPECT_EQ(read.Bitmap->Width(), c.Width) << c.HintWidth << " x " << c.HintHeight;
    EXPECT_EQ(read.Bitmap->Height(), c.Height);
    EXPECT_EQ(read.Params->Width, c.Width);
    EXPECT_EQ(read.Params->StoredWidth, 320);
    EXPECT_EQ(read.Params->StoredHeight, 240);
  }
}

// 10-bit samples become lmRGB48 with IsNativePixelFormat, else 8-bit colour.
TEST(SystemCodecs, WideHeifSamplesStayWideOnRequest) {
  if (!CanLoadFormat(fiHEIF)) GTEST_SKIP() << "libheif is not built in";
  if (!has_tool("heif-enc")) GTEST_SKIP() << "heif-enc is not installed";
  const TScratchDir scratch;
  auto source = PatternImage(TLMPixelFormat::lm24RGB, 48, 32);
  write_file(fiPNG, *source, scratch.File("source.png"));
  const std::string wide = scratch.File("wide.heic");
  // heif-enc writes 10 bits from 16-bit PNG input.
  if (!has_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_TRUE(run("convert " + scratch.File("source.png") + " PNG48:" + scratch.File("source16.png")));
  ASSERT_TRUE(run("heif-enc -b 10 -q 90 " + scratch.File("source16.png") + " -o " + wide));
  const TCodecRead native = read_file(fiHEIF, wide, [](TIOParams& params) { params.IsNativePixelFormat = true; });
  const TCodecRead reduced = read_file(fiHEIF, wide);
  ASSERT_FALSE(native.Aborting || reduced.Aborting);
  EXPECT_EQ(native.Bitmap->PixelFormat(), TLMPixelFormat::lmRGB48);
  EXPECT_EQ(reduced.Bitmap->PixelFormat(), TLMPixelFormat::lm24RGB);
  EXPECT_EQ(native.Params->BitsPerSample, 10);
  const auto within = [](int got, int wanted) { return std::abs(got - wanted) <= 1; };
  EXPECT_EQ(CompareRgba(RgbaOf(*native.Bitmap), RgbaOf(*reduced.Bitmap), within).First, "");
}

// The size a header announces meets the pixel limit before anything is decoded; the header-only
// read still tells it.
TEST(SystemCodecs, PixelLimitRefusesBeforeDecoding) {
  if (!SystemImagingAvailable()) GTEST_SKIP() << "the system imaging component is not built in";
  const TScratchDir scratch;
  auto source = PatternImage(TLMPixelFormat::lm24RGB, 64, 48);
  write_file(fiPNG, *source, scratch.File("source.png"));
  write_file(fiBMP, *source, scratch.File("source.bmp"));
  struct TCase {
    TIOFormatId Format;
    const char* Encode;
  };
  for (const TCase& c : {TCase{fiWebP, "cwebp -quiet {in}.png -o {out}"}, TCase{fiHEIF, "heif-enc {in}.png -o {out}"},
                         TCase{fiHDPhoto, "JxrEncApp -i {in}.bmp -o {out}"}}) {
    if (!CanLoadFormat(c.Format) || !has_tool(tool_of(c.Encode))) continue;
    const std::string out = scratch.File("coded" + std::to_string(c.Format));
    ASSERT_TRUE(run(filled(c.Encode, scratch.File("source"), out, "")));
    const auto previous = std::exchange(GlobalSettings().MaxDecodedPixels, 64 * 47);
    const TCodecRead refused = read_file(c.Format, out);
    const TCodecRead header = ReadThroughCodec(c.Format, ReadFileBytes(out), {}, true);
    GlobalSettings().MaxDecodedPixels = previous;
    EXPECT_EQ(refused.Failure.Reason, TLMFailure::TooLarge) << c.Format << ": " << refused.Failure.Text();
    EXPECT_TRUE(refused.Bitmap->IsEmpty()) << c.Format;
    EXPECT_FALSE(header.Aborting) << c.Format;
    EXPECT_EQ(header.Params->Width, 64) << c.Format;
    EXPECT_EQ(header.Params->Height, 48) << c.Format;
  }
}

// The sRGB value a profile's grey `code` (0..255 in every channel) shows as, through LittleCMS.
int srgb_grey_of(std::span<const std::uint8_t> profile, std::uint8_t code) {
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::uint8_t in[3] = {code, code, code}, out[3] = {};
  if (transform != nullptr) cmsDoTransform(transform, in, out, 1);
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  return transform != nullptr ? out[1] : -1;
}

// A colour description in code points (the nclx box, written here by avifenc) becomes an ICC
// profile of those primaries and that transfer, unless it is sRGB's or has no ICC form (PQ).
TEST(SystemCodecs, HeifColourDescriptionsBecomeProfiles) {
  if (!CanLoadFormat(fiHEIF)) GTEST_SKIP() << "libheif is not built in";
  if (!has_tool("avifenc")) GTEST_SKIP() << "avifenc is not installed";
  struct TCase {
    const char* Cicp;  // primaries / transfer / matrix
    bool Profile;
    int Grey128;       // what grey 128 is in sRGB
  };
  const TCase cases[] = {
      {"1/13/6", false, 0},   // sRGB
      {"2/2/6", false, 0},    // unspecified: sRGB
      {"12/13/6", true, 128}, // Display P3: sRGB's white and curve, wider primaries
      {"1/8/6", true, 188},   // linear light: 0.502 is sRGB's 0.735
      {"9/1/9", true, 140},   // BT.2020 with the BT.709 curve: 0.502 is 0.262 linear
      {"9/16/9", false, 0},   // PQ: needs tone mapping, no ICC curve
  };
  const TScratchDir scratch;
  write_file(fiPNG, *PatternImage(TLMPixelFormat::lm24RGB, 32, 24), scratch.File("source.png"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cicp);
    const std::string coded = scratch.File("coded.avif");
    ASSERT_TRUE(run("avifenc -s 10 --cicp " + std::string(c.Cicp) + " " + scratch.File("source.png") + " " + coded));
    const TCodecRead read = ReadThroughCodec(fiHEIF, ReadFileBytes(coded), {}, true);
    ASSERT_FALSE(read.Aborting) << read.Failure.Text();
    TLMICC& profile = read.Params->InputProfile();
    ASSERT_EQ(profile.IsValid(), c.Profile);
    if (!c.Profile) continue;
    EXPECT_EQ(profile.ColorSpace(), "RGB ");
    EXPECT_NEAR(srgb_grey_of(profile.Raw(), 128), c.Grey128, 1);
  }
  // Display P3's red, adapted to the profile connection space's D50 white as every P3 display
  // profile states it.
  ASSERT_TRUE(run("avifenc -s 10 --cicp 12/13/6 " + scratch.File("source.png") + " " + scratch.File("p3.avif")));
  const TCodecRead p3 = ReadThroughCodec(fiHEIF, ReadFileBytes(scratch.File("p3.avif")), {}, true);
  const auto raw = p3.Params->InputProfile().Raw();
  cmsHPROFILE profile = cmsOpenProfileFromMem(raw.data(), static_cast<cmsUInt32Number>(raw.size()));
  ASSERT_NE(profile, nullptr);
  const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
  ASSERT_NE(red, nullptr);
  EXPECT_NEAR(red->X, 0.5151, 0.002);
  EXPECT_NEAR(red->Y, 0.2412, 0.002);
  EXPECT_NEAR(red->Z, -0.0011, 0.002);
  cmsCloseProfile(profile);
}

// The profile travels with the decoded image; with the settings' colour management on, the reader
// applies it instead (the pixels become sRGB, as LittleCMS makes them) and it no longer describes them.
TEST(SystemCodecs, HeifProfilesTravelWithTheImageOrAreApplied) {
  if (!CanLoadFormat(fiHEIF)) GTEST_SKIP() << "libheif is not built in";
  if (!has_tool("avifenc")) GTEST_SKIP() << "avifenc is not installed";
  const TScratchDir scratch;
  write_file(fiPNG, *PatternImage(TLMPixelFormat::lm24RGB, 32, 24), scratch.File("source.png"));
  ASSERT_TRUE(run("avifenc -s 10 -l --cicp 12/13/0 " + scratch.File("source.png") + " " + scratch.File("p3.avif")));
  const std::vector<std::uint8_t> bytes = ReadFileBytes(scratch.File("p3.avif"));
  const TCodecRead asStored = ReadThroughCodec(fiHEIF, bytes);
  ASSERT_FALSE(asStored.Aborting) << asStored.Failure.Text();
  const TLMICC& profile = asStored.Bitmap->ColorProfile();
  ASSERT_TRUE(profile.IsValid());
  EXPECT_EQ(profile, asStored.Params->InputProfile());

  const bool saved = std::exchange(GlobalSettings().ApplyColorProfiles, true);
  const TCodecRead managed = ReadThroughCodec(fiHEIF, bytes);
  GlobalSettings().ApplyColorProfiles = saved;
  ASSERT_FALSE(managed.Aborting) << managed.Failure.Text();
  EXPECT_FALSE(managed.Bitmap->ColorProfile().IsValid());
  EXPECT_EQ(managed.Params->InputProfileOrNil(), nullptr);

  cmsHPROFILE p3 = cmsOpenProfileFromMem(profile.Raw().data(), static_cast<cmsUInt32Number>(profile.Raw().size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM toSrgb = cmsCreateTransform(p3, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(toSrgb, nullptr);
  int changed = 0;
  for (int y = 0; y < asStored.Bitmap->Height(); ++y) {
    const auto* stored = static_cast<const std::uint8_t*>(asStored.Bitmap->ScanLine(y));
    const auto* got = static_cast<const std::uint8_t*>(managed.Bitmap->ScanLine(y));
    std::vector<std::uint8_t> want(static_cast<std::size_t>(asStored.Bitmap->Width()) * 3);
    cmsDoTransform(toSrgb, stored, want.data(), static_cast<cmsUInt32Number>(asStored.Bitmap->Width()));
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], 1) << "row " << y << " byte " << i;
      changed += got[i] != stored[i] ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 0);
  cmsDeleteTransform(toSrgb);
  cmsCloseProfile(srgb);
  cmsCloseProfile(p3);
}

// HD Photo writes what it reads: lossless at quality 100, alpha kept.
TEST(SystemCodecs, HDPhotoWritesLosslessWithAlphaAtQuality100) {
  if (!CanSaveFormat(fiHDPhoto)) GTEST_SKIP() << "jxrlib is not built in";
  auto source = PatternImage(TLMPixelFormat::lm24RGB, 37, 21);
  AddAlphaRamp(*source);
  const TCodecWrite written = WriteThroughCodec(fiHDPhoto, *source, [](TIOParams& params) { params.HdpQuality = 100; });
  ASSERT_FALSE(written.Aborting) << written.Failure.Text();
  const TCodecRead read = ReadThroughCodec(fiHDPhoto, written.Bytes);
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*source)).First, "");
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*source)).Alpha, 0);
}

// With the component, a WebP is found by content and loads; without it (LUMORA_WITH_SYSTEM_CODECS
// off), the format has no row, the data is of no format and the load fails cleanly.
TEST(SystemCodecs, WebPIsReadExactlyWhenTheComponentIsThere) {
  TMemoryViewStream stream(kSmallWebP, sizeof kSmallWebP);
  TLumoraIO io;
  const bool loaded = io.LoadFromStream(stream, fiUnknown);
  stream.SetPosition(0);
  if (LUMORA_WITH_LIBWEBP) {
    EXPECT_EQ(DetectStreamFormat(stream), fiWebP);
    ASSERT_TRUE(loaded) << io.Failure().Text();
    EXPECT_EQ(io.Target()->Width(), 16);
    EXPECT_EQ(io.Params().FileType, fiWebP);
  } else {
    EXPECT_EQ(DetectStreamFormat(stream), fiUnknown);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(CanLoadFormat(fiWebP));
  }
  EXPECT_EQ(LookupFormatById(fiWebP) != nullptr, SystemImagingAvailable());
  // "-" turns the component's detection off.
  const std::string saved = std::exchange(GlobalSettings().WICExtensions, "-");
  EXPECT_EQ(DetectStreamFormat(stream), fiUnknown);
  GlobalSettings().WICExtensions = saved;
}

}  // namespace
}  // namespace lumora
