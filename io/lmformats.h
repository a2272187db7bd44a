// The format registry: the id of every format the library knows, the registry row, the rows the
// library registers itself, formats added at run time (plug-ins) and every lookup over them.
//
// The registry is the ordered list GlobalSettings().FileFormats; it owns its rows. Order matters:
// lookups by extension return the first match, plug-in detection runs in list order and the
// open-image dialog lists formats in this order. Every function here fills the list with the
// built-in rows before it looks at it (see EnsureFileFormatsRegistered), so no caller depends on
// start-up order. The list is not locked: it is filled once and only read afterwards, which lets
// background loaders consult it; adding or removing plug-ins while loads run is not supported.
// No function here raises for an unknown id or extension: lookups answer "none" (nullptr) or 0.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

class TLMBitmap;
class TIOParams;
class TStream;
struct TProgressRec;

// 32-bit format id. The same number selects the codec when saving and is stored as the file type
// of the last image read or written. 0 means "unknown" everywhere.
using TIOFormatId = std::int32_t;

inline constexpr TIOFormatId fiUnknown = 0;
inline constexpr TIOFormatId fiTIFF = 1;
inline constexpr TIOFormatId fiGIF = 2;
inline constexpr TIOFormatId fiJPEG = 3;
inline constexpr TIOFormatId fiPCX = 4;
inline constexpr TIOFormatId fiBMP = 5;
inline constexpr TIOFormatId fiICO = 6;
inline constexpr TIOFormatId fiCUR = 7;
inline constexpr TIOFormatId fiPNG = 8;
inline constexpr TIOFormatId fiWMF = 9;
inline constexpr TIOFormatId fiEMF = 10;
inline constexpr TIOFormatId fiTGA = 11;
inline constexpr TIOFormatId fiPXM = 12;
inline constexpr TIOFormatId fiJP2 = 13;
inline constexpr TIOFormatId fiJ2K = 14;
inline constexpr TIOFormatId fiAVI = 15;  // no registry row; loaders and detection use the id
inline constexpr TIOFormatId fiWBMP = 16;
inline constexpr TIOFormatId fiPS = 17;
inline constexpr TIOFormatId fiPDF = 18;
inline constexpr TIOFormatId fiDCX = 19;
inline constexpr TIOFormatId fiCameraRaw = 20;
inline constexpr TIOFormatId fiRawBitmap = 21;
inline constexpr TIOFormatId fiWMV = 22;   // no registry row
inline constexpr TIOFormatId fiMPEG = 23;  // no registry row
inline constexpr TIOFormatId fiPSD = 24;
inline constexpr TIOFormatId fiLMV = 25;
inline constexpr TIOFormatId fiLMN = 26;
inline constexpr TIOFormatId fiLayersAndObjects = 27;
inline constexpr TIOFormatId fiDICOM = 28;
inline constexpr TIOFormatId fiHDPhoto = 29;
inline constexpr TIOFormatId fiSVG = 31;  // write only
inline constexpr TIOFormatId fiDDS = 32;
inline constexpr TIOFormatId fiHEIF = 33;
inline constexpr TIOFormatId fiWebP = 34;
inline constexpr TIOFormatId fiWICOther = 99;

// Pages of the parameters dialog, by their bit number in TIOParamPages (bits 0 and 1 are pages
// that no registered format uses).
enum class TIOParamPage : std::uint8_t { ppJPEG = 2, ppTIFF, ppGIF, ppBMP, ppPCX, ppPNG, ppTGA, ppJ2000 };
static_assert(static_cast<int>(TIOParamPage::ppJ2000) == 9);

// A set of parameter pages over the 16-bit word the registry row stores.
class TIOParamPages {
public:
  constexpr TIOParamPages() = default;
  constexpr TIOParamPages(std::initializer_list<TIOParamPage> pages) {
    for (const TIOParamPage page : pages) FBits |= bit_of(page);
  }
  constexpr bool Contains(TIOParamPage page) const { return (FBits & bit_of(page)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint16_t Bits() const { return FBits; }
  friend constexpr bool operator==(TIOParamPages, TIOParamPages) = default;

private:
  static constexpr std::uint16_t bit_of(TIOParamPage page) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(page));
  }
  std::uint16_t FBits = 0;
};

// Codec entry points of a registry row. An empty procedure means "cannot read" / "cannot write".
// The reserved integer of a read is always 0. Detection gets the stream at the data start and the
// row's TypeId, and answers whether the stream is in this format.
using TLMReadProc =
    std::function<void(TStream& stream, TLMBitmap& bitmap, TIOParams& params, int reserved, TProgressRec& progress)>;
using TLMWriteProc =
    std::function<void(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress)>;
using TLMDetectProc = std::function<bool(TStream& stream, TIOFormatId typeId)>;

// One registry row. Built-in rows carry shared placeholder procedures that do nothing (detection
// answers false): they only mark what the format supports, the dispatcher and the detector do the
// real work. Plug-in rows bring procedures that are called.
struct TLMFileFormatInfo {
  TIOFormatId TypeId = fiUnknown;
  std::string DisplayName;       // shown to users, e.g. in dialog filters
  std::string ExtensionList;     // extensions without dots, separated by ";" ("JPG;JPEG;JPE;JIF")
  std::string DefaultExtension;  // proposed when saving; completed from ExtensionList when empty
  bool BuiltIn = false;
  TIOParamPages ParamPages;
  TLMReadProc ReadProc;
  TLMWriteProc WriteProc;
  TLMDetectProc DetectProc;
};

using TLMFileFormatList = std::vector<std::shared_ptr<TLMFileFormatInfo>>;

// Fills the registry with the built-in rows exactly once per process (thread-safe). Every function
// of this header calls it, and so does a start-up initializer of this unit.
void EnsureFileFormatsRegistered();
// The registry in its order (built-in rows first, then plug-ins as they were added).
const TLMFileFormatList& RegisteredFormats();

// Completes DefaultExtension (the first item of ExtensionList when empty) and appends the row.
void AddFileFormat(std::unique_ptr<TLMFileFormatInfo> entry);
// Removes and frees the first row with this id; nothing happens for an unknown id.
void RemoveFileFormat(TIOFormatId id);

// The first row with this id; none for 0 or an unknown id.
TLMFileFormatInfo* LookupFormatById(TIOFormatId id);
// The first row (in registry order, then extension order within the row) that lists ext; ext is
// compared without case and may have one leading ".". None for an empty or unknown extension.
TLMFileFormatInfo* LookupFormatByExtension(std::string_view ext);
// Items of a row's ExtensionList: their count (0 for an unknown id) and the item at a 0-based
// index (empty beyond the end).
int FormatExtensionCount(TIOFormatId id);
std::string FormatExtensionAt(TIOFormatId id, int index);

// The id of the row that lists ext; without one, fiMPEG or fiWMV for those video extensions, else 0.
TIOFormatId FormatOfExtension(std::string_view ext);
TIOFormatId FormatOfFileName(std::string_view fileName);
// Whether a file of this name can be read: video extensions answer includeVideo; any other
// extension needs a row with a read procedure.
bool ExtensionIsReadable(std::string_view fileName, bool includeVideo);

// The mask rule: whether an extension (with or without its dot) is in a ";"-separated list of
// "*.EXT" masks. "*.*" matches everything; the comparison ignores case; an extension of less than
// two characters (dot included) matches nothing else.
bool ExtensionMatchesMasks(std::string_view ext, std::string_view masks);

// Makes the built-in GIF row readable exactly while GlobalSettings().GifLzwDecompress is set and
// writable exactly while GifLzwCompress is set.
void SyncGifCapability();

}  // namespace lumora
