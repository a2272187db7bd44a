// The format registry: the built-in rows and their order, capabilities that are the codec table's,
// every lookup, the mask rule, GIF's capability following the LZW hooks, and plug-in rows.
#include "io/lmformats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "tests/io/registrysnapshot.h"

namespace lumora {
namespace {

// Reads the live registry in its own order, so comparing the result with a list also checks the
// sequence of the rows. The order carries meaning: the first row that lists an extension wins a
// lookup.
std::vector<TIOFormatId> RegisteredIds() {
  std::vector<TIOFormatId> ids;
  for (const auto& entry : RegisteredFormats()) ids.push_back(entry->TypeId);
  return ids;
}

// The rows of the system imaging component (HD Photo before SVG, then DDS, HEIF, WebP and "other")
// are there exactly when the component is built in.
TEST(FormatRegistry, BuiltInRowsInRegistrationOrder) {
  const bool imaging = SystemImagingAvailable();
  // One of the three libraries is enough to make the component available, and the whole group of
  // its rows then comes in.
  EXPECT_EQ(imaging, LUMORA_WITH_LIBHEIF || LUMORA_WITH_LIBWEBP || LUMORA_WITH_JXRLIB);
  std::vector<TIOFormatId> expected = {
      fiTIFF, fiGIF, fiJPEG, fiPCX, fiBMP, fiRawBitmap, fiICO, fiCUR, fiPNG,  fiDICOM, fiWMF, fiEMF, fiTGA,
      fiPXM,  fiWBMP, fiJP2, fiJ2K, fiPS,  fiPDF, fiDCX, fiCameraRaw, fiPSD, fiLMV, fiLayersAndObjects, fiLMN};
  if (imaging) expected.push_back(fiHDPhoto);
  expected.push_back(fiSVG);
  if (imaging) expected.insert(expected.end(), {fiDDS, fiHEIF, fiWebP, fiWICOther});
  EXPECT_EQ(RegisteredIds(), expected);
  for (const TIOFormatId absent : {fiAVI, fiWMV, fiMPEG, fiUnknown}) EXPECT_EQ(LookupFormatById(absent), nullptr) << absent;
  for (const TIOFormatId component : {fiHDPhoto, fiDDS, fiHEIF, fiWebP, fiWICOther})
    EXPECT_EQ(LookupFormatById(component) != nullptr, imaging) << component;
  // The settings object holds the very same list.
  EXPECT_EQ(GlobalSettings().FileFormats.size(), expected.size());
}

// What a built-in row says it can do is what the codec table can do: no row claims a reader or a
// writer that does not exist (or is not available now), and none hides one that does.
TEST(FormatRegistry, BuiltInCapabilitiesAreTheCodecTables) {
  // This loop goes from rows to codecs and finds a row that claims too much or too little; the
  // loop over CodecTable below goes the other way and finds a usable codec that has no row.
  for (const auto& entry : RegisteredFormats()) {
    EXPECT_TRUE(entry->BuiltIn) << entry->DisplayName;
    ASSERT_TRUE(entry->DetectProc) << entry->DisplayName;
    EXPECT_EQ(entry->ReadProc != nullptr, CanLoadFormat(entry->TypeId)) << entry->DisplayName;
    EXPECT_EQ(entry->WriteProc != nullptr, CanSaveFormat(entry->TypeId)) << entry->DisplayName;
  }
  for (const TLMCodecEntry& codec : CodecTable()) {
    // An entry that can neither load nor save at the moment may go without a row.
    if (CanLoadFormat(codec.Id) || CanSaveFormat(codec.Id)) {
      EXPECT_NE(LookupFormatById(codec.Id), nullptr) << codec.Id;
    }
  }
  // Formats this library has no codec for are described, but neither read nor written.
  for (const TIOFormatId id : {fiRawBitmap, fiPS, fiPDF, fiSVG, fiPSD, fiDICOM, fiCameraRaw, fiLMN}) {
    const TLMFileFormatInfo* entry = LookupFormatById(id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_FALSE(entry->ReadProc) << entry->DisplayName;
    EXPECT_FALSE(entry->WriteProc) << entry->DisplayName;
  }
  for (const TIOFormatId id : {fiJPEG, fiBMP, fiPNG}) {
    EXPECT_TRUE(LookupFormatById(id)->ReadProc) << id;
    EXPECT_TRUE(LookupFormatById(id)->WriteProc) << id;
  }
}

TEST(FormatRegistry, RowsDescribeTheirFormats) {
  struct TCase {
    TIOFormatId Id;
    const char* DisplayName;
    const char* DefaultExtension;
  };
  for (const TCase& c : std::vector<TCase>{{fiTIFF, "TIFF Image", "tiff"},
                                            {fiRawBitmap, "Raw Bitmap", ""},
                                            {fiCUR, "Windows Cursor", "cur"},
                                            {fiPS, "PostScript", "eps"},
                                            {fiSVG, "Scalable Vector Graphics", "svg"}}) {
    const TLMFileFormatInfo* entry = LookupFormatById(c.Id);
    ASSERT_NE(entry, nullptr) << c.Id;
    EXPECT_EQ(entry->DisplayName, c.DisplayName);
    EXPECT_EQ(entry->DefaultExtension, c.DefaultExtension);
  }
  EXPECT_TRUE(LookupFormatById(fiJPEG)->ParamPages.Contains(TIOParamPage::ppJPEG));
  // Compares the whole set and not one member: bit 9 must be there and no other.
  EXPECT_EQ(LookupFormatById(fiJ2K)->ParamPages.Bits(), 1u << 9);
  EXPECT_TRUE(LookupFormatById(fiICO)->ParamPages.Empty());
}

TEST(FormatRegistry, LookupByExtension) {
  struct TCase {
    const char* Ext;
    TIOFormatId Expected;
  };
  // One leading dot is dropped, case is ignored and the rest must equal a listed extension. So
  // "..jpg" fails because ".jpg" remains, and "jp" fails although JPG begins with it. The empty
  // string finds nothing, not even the raw bitmap row, whose own extension list is empty.
  for (const TCase& c : std::vector<TCase>{{".JPG", fiJPEG},
                                            {"jpg", fiJPEG},
                                            {"JpEg", fiJPEG},
                                            {".tif", fiTIFF},
                                            {"v2", fiDICOM},
                                            {".RW2", fiCameraRaw},
                                            {"lumorax", fiLMN},
                                            {"", fiUnknown},
                                            {".", fiUnknown},
                                            {"..jpg", fiUnknown},
                                            {"jp", fiUnknown},
                                            {"*.jpg", fiUnknown},
                                            {"avi", fiUnknown}}) {
    const TLMFileFormatInfo* entry = LookupFormatByExtension(c.Ext);
    EXPECT_EQ(entry != nullptr ? entry->TypeId : fiUnknown, c.Expected) << '"' << c.Ext << '"';
  }
}

TEST(FormatRegistry, ExtensionItems) {
  EXPECT_EQ(FormatExtensionCount(fiTIFF), 6);
  EXPECT_EQ(FormatExtensionAt(fiTIFF, 0), "TIF");
  EXPECT_EQ(FormatExtensionAt(fiTIFF, 5), "XIF");
  // Six items have the indexes 0 to 5; an index past the end or below zero gives an empty string.
  EXPECT_EQ(FormatExtensionAt(fiTIFF, 6), "");
  EXPECT_EQ(FormatExtensionAt(fiTIFF, -1), "");
  EXPECT_EQ(FormatExtensionCount(fiCameraRaw), 35);
  EXPECT_EQ(FormatExtensionAt(fiCameraRaw, 34), "SRW");
  EXPECT_EQ(FormatExtensionCount(fiRawBitmap), 0);
  EXPECT_EQ(FormatExtensionCount(fiMPEG), 0);  // no row
  EXPECT_EQ(FormatExtensionAt(fiMPEG, 0), "");
}

// Format 99 lists what WICExtensions lists, rebuilt at every lookup; "-" lists nothing.
TEST(FormatRegistry, OtherImagesFollowWicExtensions) {
  if (!SystemImagingAvailable()) GTEST_SKIP() << "no system imaging component in this build";
  // A reference into the global settings, so each assignment below changes what the next lookup
  // sees.
  std::string& masks = GlobalSettings().WICExtensions;
  const std::string saved = masks;
  masks = "*.avif;*.Jxl";
  EXPECT_EQ(LookupFormatById(fiWICOther)->ExtensionList, "AVIF;JXL");
  ASSERT_NE(LookupFormatByExtension(".jxl"), nullptr);
  EXPECT_EQ(LookupFormatByExtension(".jxl")->TypeId, fiWICOther);
  masks = "-";
  EXPECT_EQ(LookupFormatByExtension(".avif"), nullptr);
  EXPECT_EQ(FormatExtensionCount(fiWICOther), 0);
  // The settings are global, so the old masks go back for the tests that follow.
  masks = saved;
}

TEST(FormatRegistry, FormatOfExtensionAndFileName) {
  struct TCase {
    const char* Ext;
    TIOFormatId Expected;
  };
  // The MPEG and WMV extensions give their ids although these formats have no row in the registry,
  // while .avi gives fiUnknown. LookupFormatByExtension looks for a row and finds none for avi
  // either.
  for (const TCase& c : std::vector<TCase>{{".png", fiPNG},
                                            {".mpg", fiMPEG},
                                            {"MPEG", fiMPEG},
                                            {".mpe", fiMPEG},
                                            {".WMV", fiWMV},
                                            {".avi", fiUnknown},
                                            {".xyz", fiUnknown},
                                            {"", fiUnknown}}) {
    EXPECT_EQ(FormatOfExtension(c.Ext), c.Expected) << c.Ext;
  }
  EXPECT_EQ(FormatOfFileName("/photos/2024.01/holiday.Jpeg"), fiJPEG);
  EXPECT_EQ(FormatOfFileName("/photos/scan.tiff/README"), fiUnknown);  // a dot in a folder name is no extension
}

TEST(FormatRegistry, ExtensionIsReadable) {
  struct TCase {
    const char* FileName;
    bool IncludeVideo;
    bool Expected;
  };
  // A name counts as readable when its row has a read procedure: psd, pdf and svg have rows
  // without one. Video extensions have no row and depend on the second argument, so the same avi
  // name gives false and then true.
  for (const TCase& c : std::vector<TCase>{{"a.png", false, true},
                                            {"a.BMP", false, true},
                                            {"a.psd", false, false},  // no codec
                                            {"a.pdf", false, false},
                                            {"a.svg", false, false},
                                            {"a.xyz", false, false},
                                            {"noextension", false, false},
                                            {"clip.avi", false, false},
                                            {"clip.AVI", true, true},
                                            {"clip.mpeg", true, true},
                                            {"clip.wmv", false, false}}) {
    EXPECT_EQ(ExtensionIsReadable(c.FileName, c.IncludeVideo), c.Expected) << c.FileName << ' ' << c.IncludeVideo;
  }
}

TEST(FormatRegistry, MaskRule) {
  struct TCase {
    const char* Ext;
    const char* Masks;
    bool Expected;
  };
  // The extension must equal one whole item of the list. ".peg" is the tail of JPEG and ".jp" the
  // start of JPG, and both fail. "*.*" accepts even an empty extension, while an empty list does
  // not accept .jpg.
  for (const TCase& c : std::vector<TCase>{{".jpg", "*.JPG;*.JPEG", true},
                                            {"JPEG", "*.JPG;*.JPEG", true},
                                            {".peg", "*.JPG;*.JPEG", false},
                                            {".jp", "*.JPG;*.JPEG", false},
                                            {".jpg", "*.JPEG", false},
                                            {"x", "*.X;*.Y", true},
                                            {".", "*.JPG", false},
                                            {"", "*.JPG", false},
                                            {"", "*.*", true},
                                            {".anything", "*.*;", true},
                                            {".jpg", "", false}}) {
    EXPECT_EQ(ExtensionMatchesMasks(c.Ext, c.Masks), c.Expected) << '"' << c.Ext << "\" in \"" << c.Masks << '"';
  }
}

// GIF is readable exactly while its decompression hook is set and writable while its compression
// hook is set (and, of course, only where the GIF codec is built).
TEST(FormatRegistry, GifCapabilityFollowsTheLzwHooks) {
  test::TRegistrySnapshot snapshot;
  auto& settings = GlobalSettings();
  // Taken once and used for all cases: SyncGifCapability has to change this row in place, as a
  // replaced row would leave the pointer behind.
  const TLMFileFormatInfo* gif = LookupFormatById(fiGIF);
  const TLMCodecEntry* codec = FindCodec(fiGIF);
  // Whether the codec itself was built; in a build without it the expectations below become false
  // for every hook setting.
  const bool reader = codec != nullptr && codec->Load != nullptr, writer = codec != nullptr && codec->Save != nullptr;
  struct TCase {
    bool Decompress, Compress;
  };
  // The decompression hook goes off, on, off, on through the cases, so clearing a hook is tested
  // as well as setting it.
  for (const TCase& c : std::vector<TCase>{{false, false}, {true, false}, {false, true}, {true, true}}) {
    // The empty functions decode nothing; this test asks just whether a hook is set.
    settings.GifLzwDecompress = c.Decompress ? TLMGifLzwDecompressProc([](TStream&, int, int, std::span<std::uint8_t>, bool) {})
                                             : TLMGifLzwDecompressProc();
    settings.GifLzwCompress = c.Compress ? TLMGifLzwCompressProc([](TStream&, int, int, int, std::span<const std::uint8_t>, bool) {})
                                         : TLMGifLzwCompressProc();
    // The row is brought in line with the hooks here, so the call has to come after both
    // assignments and before the checks.
    SyncGifCapability();
    EXPECT_EQ(gif->ReadProc != nullptr, c.Decompress && reader);
    EXPECT_EQ(gif->WriteProc != nullptr, c.Compress && writer);
    EXPECT_EQ(ExtensionIsReadable("anim.gif", false), c.Decompress && reader);
  }
}

// Leaves DefaultExtension and BuiltIn as a new record has them, so the test can see what they are
// after AddFileFormat. The read procedure does nothing, but its presence is what makes the
// extension readable.
std::unique_ptr<TLMFileFormatInfo> PlugIn(TIOFormatId id, const char* extensions) {
  auto entry = std::make_unique<TLMFileFormatInfo>();
  entry->TypeId = id;
  entry->DisplayName = "Plug-in " + std::to_string(id);
  entry->ExtensionList = extensions;
  entry->ReadProc = [](TStream&, TLMBitmap&, TIOParams&, int, TProgressRec&) {};
  return entry;
}

TEST(FormatRegistry, PlugInRowsAreAppendedLookedUpAndRemoved) {
  test::TRegistrySnapshot snapshot;
  const std::size_t builtIns = RegisteredFormats().size();
  AddFileFormat(PlugIn(5000, "ABC;xyz"));
  AddFileFormat(PlugIn(5001, "JPG;QQQ"));
  // An assertion and not an expectation, because the index builtIns is used below and would be out
  // of range if nothing was added.
  ASSERT_EQ(RegisteredFormats().size(), builtIns + 2);
  const TLMFileFormatInfo* added = LookupFormatById(5000);
  ASSERT_NE(added, nullptr);
  // Rows are added at the end, so the first plug-in stands at the index equal to the former count.
  EXPECT_EQ(added, RegisteredFormats()[builtIns].get());
  EXPECT_FALSE(added->BuiltIn);
  EXPECT_EQ(added->DefaultExtension, "ABC");  // completed from the first extension
  EXPECT_EQ(LookupFormatByExtension(".XYZ"), added);
  EXPECT_TRUE(ExtensionIsReadable("file.abc", false));
  // The first row listing an extension wins: a later plug-in does not take JPG from JPEG.
  EXPECT_EQ(FormatOfExtension("jpg"), fiJPEG);
  EXPECT_EQ(FormatOfExtension("qqq"), 5001);

  RemoveFileFormat(4999);  // unknown: nothing happens
  EXPECT_EQ(RegisteredFormats().size(), builtIns + 2);
  // The pointer in added is not used after this, as its row leaves the registry.
  RemoveFileFormat(5000);
  EXPECT_EQ(LookupFormatById(5000), nullptr);
  EXPECT_EQ(LookupFormatByExtension("abc"), nullptr);
  // Only the row with id 5000 went; 5001 stays, which leaves one more than the built-in ones.
  EXPECT_EQ(RegisteredFormats().size(), builtIns + 1);

  // A plug-in may replace a built-in format by removing its row first.
  RemoveFileFormat(fiPCX);
  // An id is not reserved for the library: the plug-in carries fiPCX itself, and the lookup by
  // extension now ends at a row that is not built in.
  AddFileFormat(PlugIn(fiPCX, "PCX"));
  EXPECT_FALSE(LookupFormatByExtension("pcx")->BuiltIn);
}

}  // namespace
}  // namespace lumora
