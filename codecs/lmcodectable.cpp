// The codec table itself. Each built-in codec adds its row here (see codecs/lmcodectable.h); ids are
// unique, which a test checks over the whole table.
#include "codecs/lmcodectable.h"

#include <algorithm>

#include "codecs/bmpfilt.h"
#include "codecs/dcxfilt.h"
#include "codecs/giffilter.h"
#include "codecs/giflzw.h"
#include "codecs/icofilt.h"
#include "codecs/jpegfilt.h"
#include "codecs/pcxfilt.h"
#include "codecs/pngfilt.h"
#include "codecs/pnmfilt.h"
#include "codecs/systemcodecs.h"
#include "codecs/tgafilt.h"
#include "codecs/tiffilt.h"
#include "codecs/tiflzw.h"
#include "codecs/wbmpfilt.h"
#if LUMORA_WITH_LIBHEIF
#include "codecs/heiffilt.h"
#endif
#if LUMORA_WITH_LIBWEBP
#include "codecs/webpfilt.h"
#endif
#if LUMORA_WITH_JXRLIB
#include "codecs/hdphotofilt.h"
#endif
#include "image/lmsettings.h"
#include "io/lmsignatures.h"

namespace lumora {

namespace {

// One row per codec; keep the rows in format-id order. PCX, Targa and anymaps buffer their coded
// data themselves.
constexpr TLMCodecEntry kCodecTable[] = {
    {.Id = fiTIFF, .Load = LoadTiffStream, .Save = SaveTiffStream, .CountFrames = CountTiffPages, .StreamHeader = "TIFF",
     .FileReadBuffer = 65536},
    {.Id = fiGIF, .Load = LoadGifStream, .Save = SaveGifStream, .LoadAvailable = GifReadable,
     .SaveAvailable = GifWritable, .CountFrames = CountGifFrames, .FileReadBuffer = 65536},
    {.Id = fiJPEG, .Load = LoadJpegStream, .Save = SaveJpegStream, .StreamHeader = "JFIF", .FileReadBuffer = 65536},
    {.Id = fiPCX, .Load = LoadPcxStream, .Save = SavePcxStream, .StreamHeader = "PCX2"},
    {.Id = fiBMP, .Load = LoadBmpStream, .Save = SaveBmpStream, .FileReadBuffer = 65536},
    {.Id = fiICO, .Load = LoadIcoStream, .CountFrames = CountIconImages, .FileReadBuffer = 65536},
    {.Id = fiCUR, .Load = LoadCurStream, .FileReadBuffer = 65536},
    {.Id = fiPNG, .Load = LoadPngStream, .Save = SavePngStream, .FileReadBuffer = 65536},
    {.Id = fiTGA, .Load = LoadTgaStream, .Save = SaveTgaStream},
    {.Id = fiPXM, .Load = LoadAnymapStream, .Save = SaveAnymapStream},
    {.Id = fiWBMP, .Load = LoadWbmpStream, .Save = SaveWbmpStream, .FileReadBuffer = 65536},
    {.Id = fiDCX, .Load = LoadDcxStream, .Save = SaveDcxStream, .CountFrames = CountDcxPages},
    // The system imaging component (codecs/systemcodecs.h): each library's rows when it is built in.
#if LUMORA_WITH_JXRLIB
    {.Id = fiHDPhoto, .Load = LoadHDPhotoStream, .Save = SaveHDPhotoStream, .CountFrames = CountHDPhotoFrames},
#endif
#if LUMORA_WITH_LIBHEIF
    {.Id = fiHEIF, .Load = LoadHeifStream, .CountFrames = CountHeifImages},
#endif
#if LUMORA_WITH_LIBWEBP
    {.Id = fiWebP, .Load = LoadWebPStream, .CountFrames = CountWebPFrames},
#endif
#if LUMORA_WITH_LIBHEIF || LUMORA_WITH_LIBWEBP || LUMORA_WITH_JXRLIB
    {.Id = fiWICOther, .Load = LoadSystemImageStream, .CountFrames = CountSystemImageFrames},
#endif
};

}  // namespace

// The span points at a constexpr array, so it stays valid for the whole run. Its length depends on
// the LUMORA_WITH_ switches of the build, so walk it rather than index it by position or count on
// a fixed number of rows.
std::span<const TLMCodecEntry> CodecTable() { return kCodecTable; }

// Plain assignments into the shared settings: a hook put in any of these four fields earlier is
// replaced, so a caller's own procedures have to be set after this call. The TIFF encoder is
// installed along with the decoder.
void InstallBuiltInCodecHooks() {
  TLMLumoraGlobalSettings& settings = GlobalSettings();
  settings.GifLzwDecompress = GifLzwDecode;
  settings.GifLzwCompress = GifLzwEncode;
  settings.TiffLzwDecompress = TiffLzwDecode;
  settings.TiffLzwCompress = TiffLzwEncode;
}

// A linear search in which the first match wins: a second row with the same id would never be
// reached. The result points into the static table, so callers may keep it and must not free it.
const TLMCodecEntry* FindCodec(TIOFormatId id) {
  const auto found = std::find_if(std::begin(kCodecTable), std::end(kCodecTable),
                                  [id](const TLMCodecEntry& entry) { return entry.Id == id; });
  // The end pointer is turned into null here because it points past the last row and must not be
  // dereferenced.
  return found == std::end(kCodecTable) ? nullptr : found;
}

// Null covers three cases: no row, a row without a Load entry, and an entry that is unavailable
// now. Availability is asked anew on each call, so the answer for one id may change while the
// program runs.
TLMCodecLoadProc CodecLoader(TIOFormatId id) {
  const TLMCodecEntry* codec = FindCodec(id);
  if (codec == nullptr || codec->Load == nullptr) return nullptr;
  // The null test has to come first: it short-circuits the call through LoadAvailable, which most
  // rows leave null. For fiPNG it yields LoadPngStream at once; for fiGIF, GifReadable decides.
  return codec->LoadAvailable == nullptr || codec->LoadAvailable() ? codec->Load : nullptr;
}

// Mirrors CodecLoader on the Save side. fiICO shows why both are needed: its row is found and
// loads, but its Save is null, so this gives null.
TLMCodecSaveProc CodecSaver(TIOFormatId id) {
  const TLMCodecEntry* codec = FindCodec(id);
  if (codec == nullptr || codec->Save == nullptr) return nullptr;
  return codec->SaveAvailable == nullptr || codec->SaveAvailable() ? codec->Save : nullptr;
}

}  // namespace lumora
