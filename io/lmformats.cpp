// The format registry: the built-in rows, how the registry gets filled, plug-in rows and lookups.
//
// Start-up. The registry must be full before anything reads it, whatever the program links and in
// whatever order static objects are built. A static initializer alone would not do: this library
// is a static archive, and the linker drops an object file that nothing references, taking its
// initializer with it. So filling is a call_once behind EnsureFileFormatsRegistered, which every
// function of this unit (and the detector) calls first; any program that can reach the registry
// links this object file. The initializer below still runs that call while statics are built, so
// code reading GlobalSettings().FileFormats directly sees a full list once the program has started.
#include "io/lmformats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "platform/filenames.h"

namespace lumora {

namespace {

using enum TIOParamPage;

struct TBuiltInRow {
  TIOFormatId Id;
  std::string_view DisplayName;
  std::string_view Extensions;
  std::string_view DefaultExtension;
  TIOParamPages Pages;
  bool SystemImaging = false;  // read through the system imaging component: registered only with it
};

constexpr std::string_view kCameraRawExtensions =
    "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;DCS;"
    "FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

// The built-in rows in registration order. The rows of the formats read through the system imaging
// component (HD Photo, DDS, HEIF, WebP and "other", codecs/systemcodecs.h) are registered only when
// that component is built in; without it their ids have no row. What a row's format can do is not stated here:
// it is what the codec table can do now (a format without a codec is neither readable nor writable;
// GIF's capability follows its LZW hooks through the table's availability).
constexpr std::array kBuiltInRows = {
    TBuiltInRow{fiTIFF, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", {ppTIFF}},
    TBuiltInRow{fiGIF, "GIF Image", "GIF", "gif", {ppGIF}},
    TBuiltInRow{fiJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", {ppJPEG}},
    TBuiltInRow{fiPCX, "PaintBrush", "PCX", "pcx", {ppPCX}},
    TBuiltInRow{fiBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", {ppBMP}},
    TBuiltInRow{fiRawBitmap, "Raw Bitmap", "", "", {}},
    TBuiltInRow{fiICO, "Windows Icon", "ICO", "ico", {}},
    TBuiltInRow{fiCUR, "Windows Cursor", "CUR", "cur", {}},
    TBuiltInRow{fiPNG, "Portable Network Graphics", "PNG", "png", {ppPNG}},
    TBuiltInRow{fiDICOM, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom", {}},
    TBuiltInRow{fiWMF, "Windows Metafile", "WMF", "wmf", {}},
    TBuiltInRow{fiEMF, "Enhanced Windows Metafile", "EMF", "emf", {}},
    TBuiltInRow{fiTGA, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", {ppTGA}},
    TBuiltInRow{fiPXM, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM", "pxm", {}},
    TBuiltInRow{fiWBMP, "Wireless Bitmap", "WBMP", "wbmp", {}},
    TBuiltInRow{fiJP2, "JPEG2000", "JP2", "jp2", {ppJ2000}},
    TBuiltInRow{fiJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", {ppJ2000}},
    TBuiltInRow{fiPS, "PostScript", "PS;EPS", "eps", {}},
    TBuiltInRow{fiPDF, "Adobe PDF", "PDF", "pdf", {}},
    TBuiltInRow{fiDCX, "Multipage PCX", "DCX", "dcx", {}},
    TBuiltInRow{fiCameraRaw, "Camera Raw Image", kCameraRawExtensions, "raw", {}},
    TBuiltInRow{fiPSD, "Photoshop PSD", "PSD;PSB", "psd", {}},
    TBuiltInRow{fiLMV, "Vectorial Objects", "LMV", "lmv", {}},
    TBuiltInRow{fiLayersAndObjects, "Layers and Objects", "ALL", "all", {}},
    TBuiltInRow{fiLMN, "Lumora Layers", "LMN;LUMORAX;LYR", "lmn", {}},
    TBuiltInRow{fiHDPhoto, "Microsoft HD Photo", "WDP;HDP;JXR", "wdp", {}, true},
    TBuiltInRow{fiSVG, "Scalable Vector Graphics", "SVG", "svg", {}},
    TBuiltInRow{fiDDS, "DirectDraw Surface", "DDS", "dds", {}, true},
    TBuiltInRow{fiHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", "heif", {}, true},
    TBuiltInRow{fiWebP, "WebP", "WEBP", "webp", {}, true},
    // The extensions are WICExtensions' (see other_images_extensions).
    TBuiltInRow{fiWICOther, "Other Windows Images", "", "wic", {}, true},
};
static_assert(kBuiltInRows.size() == 31, "one row per built-in format");

constexpr std::string_view kVideoMasks = "*.AVI;*.MPE;*.MPG;*.MPEG;*.WMV";
constexpr std::string_view kMpegMasks = "*.MPE;*.MPG;*.MPEG";
constexpr std::string_view kWmvMasks = "*.WMV";

// Shared placeholders of the built-in rows: their presence says "supported" (the codec table has an
// available entry), the dispatcher and the detector do the work.
void read_placeholder(TStream&, TLMBitmap&, TIOParams&, int, TProgressRec&) {}
void write_placeholder(TStream&, TLMBitmap&, TIOParams&, TProgressRec&) {}
bool detect_placeholder(TStream&, TIOFormatId) { return false; }

// The items of a ";"-separated extension list, empty items skipped.
std::vector<std::string_view> extension_items(std::string_view list) {
  std::vector<std::string_view> items;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    if (end > 0) items.push_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return items;
}

void complete_default_extension(TLMFileFormatInfo& entry) {
  if (entry.DefaultExtension.empty()) {
    entry.DefaultExtension = entry.ExtensionList.substr(0, entry.ExtensionList.find(';'));
  }
}

TLMFileFormatInfo* find_by_id(TLMFileFormatList& formats, TIOFormatId id) {
  if (id == fiUnknown) return nullptr;
  const auto found = std::find_if(formats.begin(), formats.end(),
                                  [id](const auto& entry) { return entry->TypeId == id; });
  return found == formats.end() ? nullptr : found->get();
}

// A built-in row can read and write what the codec table can now; plug-in rows keep their own
// procedures.
void apply_codec_capability(TLMFileFormatInfo& entry) {
  if (!entry.BuiltIn) return;
  entry.ReadProc = CanLoadFormat(entry.TypeId) ? TLMReadProc(read_placeholder) : TLMReadProc();
  entry.WriteProc = CanSaveFormat(entry.TypeId) ? TLMWriteProc(write_placeholder) : TLMWriteProc();
}

std::shared_ptr<TLMFileFormatInfo> make_built_in_entry(const TBuiltInRow& row) {
  auto entry = std::make_shared<TLMFileFormatInfo>();
  entry->TypeId = row.Id;
  entry->DisplayName = row.DisplayName;
  entry->ExtensionList = row.Extensions;
  entry->DefaultExtension = row.DefaultExtension;
  entry->BuiltIn = true;
  entry->ParamPages = row.Pages;
  apply_codec_capability(*entry);
  entry->DetectProc = detect_placeholder;
  complete_default_extension(*entry);
  return entry;
}

void register_built_in_formats() {
  InstallBuiltInCodecHooks();
  auto& formats = GlobalSettings().FileFormats;
  formats.reserve(formats.size() + kBuiltInRows.size());
  const bool systemImaging = SystemImagingAvailable();
  for (const TBuiltInRow& row : kBuiltInRows) {
    if (!row.SystemImaging || systemImaging) formats.push_back(make_built_in_entry(row));
  }
}

// The extension list of format 99 as WICExtensions says it now: masks "*.EXT" without "*" and ".",
// upper-cased ("-" turns the component off and lists nothing).
std::string other_images_extensions() {
  const std::string& masks = GlobalSettings().WICExtensions;
  if (masks == "-") return {};
  std::string list;
  for (const char c : masks) {
    if (c != '*' && c != '.') list += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return list;
}

void refresh_other_images(TLMFileFormatList& formats) {
  TLMFileFormatInfo* other = find_by_id(formats, fiWICOther);
  if (other == nullptr || !other->BuiltIn) return;
  // Written only when the setting changed: lookups run on loading threads too.
  if (std::string list = other_images_extensions(); other->ExtensionList != list) other->ExtensionList = std::move(list);
}

std::once_flag gRegistered;

TLMFileFormatList& registry() {
  EnsureFileFormatsRegistered();
  return GlobalSettings().FileFormats;
}

[[maybe_unused]] const bool kRegisteredAtStartUp = (EnsureFileFormatsRegistered(), true);

}  // namespace

void EnsureFileFormatsRegistered() { std::call_once(gRegistered, register_built_in_formats); }

const TLMFileFormatList& RegisteredFormats() { return registry(); }

void AddFileFormat(std::unique_ptr<TLMFileFormatInfo> entry) {
  if (!entry) return;
  complete_default_extension(*entry);
  registry().push_back(std::move(entry));
}

void RemoveFileFormat(TIOFormatId id) {
  auto& formats = registry();
  const auto found = std::find_if(formats.begin(), formats.end(),
                                  [id](const auto& entry) { return entry->TypeId == id; });
  if (found != formats.end()) formats.erase(found);
}

TLMFileFormatInfo* LookupFormatById(TIOFormatId id) {
  if (id == fiWICOther) refresh_other_images(registry());
  return find_by_id(registry(), id);
}

TLMFileFormatInfo* LookupFormatByExtension(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty()) return nullptr;
  refresh_other_images(registry());
  for (const auto& entry : registry()) {
    for (const std::string_view item : extension_items(entry->ExtensionList)) {
      if (SameText(item, ext)) return entry.get();
    }
  }
  return nullptr;
}

int FormatExtensionCount(TIOFormatId id) {
  const TLMFileFormatInfo* entry = LookupFormatById(id);
  return entry == nullptr ? 0 : static_cast<int>(extension_items(entry->ExtensionList).size());
}

std::string FormatExtensionAt(TIOFormatId id, int index) {
  const TLMFileFormatInfo* entry = LookupFormatById(id);
  if (entry == nullptr || index < 0) return {};
  const auto items = extension_items(entry->ExtensionList);
  return static_cast<std::size_t>(index) < items.size() ? std::string(items[index]) : std::string();
}

TIOFormatId FormatOfExtension(std::string_view ext) {
  if (const TLMFileFormatInfo* entry = LookupFormatByExtension(ext)) return entry->TypeId;
  if (ExtensionMatchesMasks(ext, kMpegMasks)) return fiMPEG;
  if (ExtensionMatchesMasks(ext, kWmvMasks)) return fiWMV;
  return fiUnknown;
}

TIOFormatId FormatOfFileName(std::string_view fileName) { return FormatOfExtension(ExtractFileExt(fileName)); }

bool ExtensionIsReadable(std::string_view fileName, bool includeVideo) {
  const std::string ext = ExtractFileExt(fileName);
  if (ExtensionMatchesMasks(ext, kVideoMasks)) return includeVideo;
  const TLMFileFormatInfo* entry = LookupFormatByExtension(ext);
  return entry != nullptr && entry->ReadProc != nullptr;
}

bool ExtensionMatchesMasks(std::string_view ext, std::string_view masks) {
  if (masks == "*.*" || masks == "*.*;") return true;
  std::string needle = LowerCaseAscii(ext);
  if (needle.empty() || needle.front() != '.') needle.insert(needle.begin(), '.');
  if (needle.size() < 2) return false;
  needle += ';';
  const std::string haystack = LowerCaseAscii(masks) + ';';
  return haystack.find(needle) != std::string::npos;
}

void SyncGifCapability() {
  if (TLMFileFormatInfo* gif = LookupFormatById(fiGIF)) apply_codec_capability(*gif);
}

}  // namespace lumora
