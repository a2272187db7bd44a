// TLumoraIO's save routes: files (format by id or by the save-side extension table), streams (with
// the optional stream header) and the text forms, each to the codec table's writer of its format or
// a plug-in's write procedure. A format nobody can write fails before anything is created, so a
// failed save never replaces an existing file with an empty one.
#include <array>
#include <memory>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmsavetext.h"
#include "io/lmstreamheader.h"
#include "io/lumoraio.h"
#include "platform/exceptions.h"
#include "platform/filenames.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr TIOFormatId kPdfPlugInId = 8222;

struct TSaveMasks {
  std::string_view Masks;
  TIOFormatId Id;
};

// The save-side extension table in its order (the first match wins). WICExtensions, the PDF group
// and the camera-raw group are looked at in their places by SaveFormatOfFileName.
constexpr std::array kSaveMasksBeforePdf = {
    TSaveMasks{"*.JPG;*.JPEG;*.JPE;*.JIF", fiJPEG},
    TSaveMasks{"*.JP2", fiJP2},
    TSaveMasks{"*.J2K;*.JPC;*.J2C", fiJ2K},
    TSaveMasks{"*.PCX", fiPCX},
    TSaveMasks{"*.DCX", fiDCX},
    TSaveMasks{"*.GIF", fiGIF},
    TSaveMasks{"*.TIF;*.TIFF;*.FAX;*.G3F;*.G3N", fiTIFF},
    TSaveMasks{"*.PNG", fiPNG},
    TSaveMasks{"*.BMP;*.DIB;*.RLE", fiBMP},
    TSaveMasks{"*.TGA;*.TARGA;*.VDA;*.ICB;*.VST;*.WIN", fiTGA},
    TSaveMasks{"*.PXM;*.PBM;*.PGM;*.PPM", fiPXM},
    TSaveMasks{"*.ICO", fiICO},
    TSaveMasks{"*.WBMP", fiWBMP},
    TSaveMasks{"*.PS;*.EPS", fiPS},
};
constexpr std::string_view kPdfMasks = "*.PDF;*.PDFA;*.EPDF";
constexpr std::array kSaveMasksAfterPdf = {
    TSaveMasks{"*.PSD;*.PSB", fiPSD},
    TSaveMasks{"*.WDP;*.JXR;*.HDP", fiHDPhoto},
    TSaveMasks{"*.DDS", fiDDS},
    TSaveMasks{"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", fiHEIF},
    TSaveMasks{"*.WEBP", fiWebP},
    TSaveMasks{"*.DCM;*.DIC;*.DICOM;*.V2", fiDICOM},
    TSaveMasks{"*.ALL", fiLayersAndObjects},
    TSaveMasks{"*.LMN;*.LUMORAX;*.LYR", fiLMN},
    TSaveMasks{"*.CUR", fiCUR},
    TSaveMasks{"*.EMF", fiEMF},
    TSaveMasks{"*.WMF", fiWMF},
    TSaveMasks{"*.LMV", fiLMV},
    TSaveMasks{"*.SVG", fiSVG},
};

TIOFormatId first_match(std::string_view ext, std::span<const TSaveMasks> table) {
  for (const TSaveMasks& row : table) {
    if (ExtensionMatchesMasks(ext, row.Masks)) return row.Id;
  }
  return fiUnknown;
}

// "*.CRW;*.CR2;..." from the camera-raw row's extension list.
std::string camera_raw_masks() {
  std::string masks;
  for (int i = 0; i < FormatExtensionCount(fiCameraRaw); ++i) masks += "*." + FormatExtensionAt(fiCameraRaw, i) + ";";
  return masks;
}

// Writers that need a pixel format the plug-in interface promises (24-bit colour or 1 bit) get a
// converted copy: saving must not change the caller's image.
TLMBitmap& plug_in_source(TLMBitmap& target, std::unique_ptr<TLMBitmap>& copy) {
  const TLMPixelFormat format = target.PixelFormat();
  if (format == TLMPixelFormat::lm24RGB || format == TLMPixelFormat::lm1g || target.IsEmpty()) return target;
  copy = std::make_unique<TLMBitmap>(target);
  copy->SetPixelFormat(TLMPixelFormat::lm24RGB);
  return *copy;
}

void write_text_file(const std::string& fileName, const std::string& text) {
  TReplacingFileStream file(fileName);
  file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  file.Commit();
}

}  // namespace

TIOFormatId SaveFormatOfFileName(std::string_view fileName, bool includeVideo) {
  const std::string ext = ExtractFileExt(fileName);
  const std::string& wicMasks = GlobalSettings().WICExtensions;
  if (!wicMasks.empty() && ExtensionMatchesMasks(ext, wicMasks)) return fiWICOther;
  if (const TIOFormatId id = first_match(ext, kSaveMasksBeforePdf)) return id;
  if (ExtensionMatchesMasks(ext, kPdfMasks)) {
    if (LookupFormatById(fiPDF) != nullptr) return fiPDF;
    if (LookupFormatById(kPdfPlugInId) != nullptr) return kPdfPlugInId;
  }
  if (const TIOFormatId id = first_match(ext, kSaveMasksAfterPdf)) return id;
  if (ExtensionMatchesMasks(ext, camera_raw_masks())) return fiCameraRaw;
  if (includeVideo && SameText(ext, ".avi")) return fiAVI;
  return fiUnknown;
}

// ---- files and streams ----------------------------------------------------------------------------

void TLumoraIO::SaveToFile(const std::string& fileName, TIOFormatId id) {
  if (fileName.empty()) return;
  if (RunsInBackground([this, fileName, id] { SaveToFile(fileName, id); })) return;
  const bool idGiven = id > 0;
  if (!idGiven) id = SaveFormatOfFileName(fileName);
  if (id == fiLMN && FViewLink == nullptr)
    throw ELMException("Must be attached to a TLumoraView to save in LMN format");

  if (const TLMCodecEntry* codec = FindCodec(id); codec != nullptr && CodecSaver(id) != nullptr) {
    if (!BeginOperation()) {
      Finishing([] {});
      return;
    }
    Finishing([&] {
      TReplacingFileStream file(fileName);
      SaveBuiltIn(*codec, file, true);
      if (Aborting()) return;  // the file it would replace stays as it was
      file.Commit();
      Params().FileName = fileName;
      Params().FileType = id;
    });
    return;
  }
  const TLMFileFormatInfo* entry = idGiven || id != fiUnknown ? LookupFormatById(id)
                                                              : LookupFormatByExtension(ExtractFileExt(fileName));
  if (entry == nullptr || entry->BuiltIn || !entry->WriteProc) {
    FailWithoutWriter(id);
    return;
  }
  if (!BeginOperation()) {
    Finishing([] {});
    return;
  }
  Finishing([&] {
    TReplacingFileStream file(fileName);
    SavePlugIn(*entry, file, fileName);
    if (!Aborting()) file.Commit();
  });
}

void TLumoraIO::SaveToStream(TStream& stream, TIOFormatId id) {
  if (RunsInBackground([this, &stream, id] { SaveToStream(stream, id); })) return;
  if (id == fiUnknown) id = Params().FileType;
  if (id == fiUnknown) id = fiJPEG;

  if (const TLMCodecEntry* codec = FindCodec(id); codec != nullptr && CodecSaver(id) != nullptr) {
    if (!BeginOperation()) {
      Finishing([] {});
      return;
    }
    Finishing([&] {
      if (FStreamHeaders && !codec->StreamHeader.empty()) {
        if (!WriteWithStreamHeader(stream, codec->StreamHeader, [&] { SaveBuiltIn(*codec, stream, false); }))
          Fail(TLMFailure::TooLarge, "the data does not fit the stream header's 32-bit length");
      } else {
        SaveBuiltIn(*codec, stream, false);
      }
      Params().FileType = id;
    });
    return;
  }
  const TLMFileFormatInfo* entry = LookupFormatById(id);
  if (entry == nullptr || entry->BuiltIn || !entry->WriteProc) {
    FailWithoutWriter(id);
    return;
  }
  if (!BeginOperation()) {
    Finishing([] {});
    return;
  }
  Finishing([&] { SavePlugIn(*entry, stream, {}); });
}

void TLumoraIO::SaveBuiltIn(const TLMCodecEntry& codec, TStream& stream, bool toFile) {
  TLMBitmap& target = CheckedTarget();
  TLMCodecSaveContext context;
  context.ToFile = toFile;
  context.Background = Background();
  TProgressRec progress = MakeProgress();
  codec.Save(stream, target, Params(), progress, context);
}

void TLumoraIO::SavePlugIn(const TLMFileFormatInfo& entry, TStream& stream, const std::string& fileName) {
  TIOParams& params = Params();
  std::unique_ptr<TLMBitmap> copy;
  TLMBitmap& source = plug_in_source(CheckedTarget(), copy);
  params.FileName = fileName;
  params.FileType = entry.TypeId;
  TProgressRec progress = MakeProgress();
  entry.WriteProc(stream, source, params, progress);
  params.FileName = fileName;
  params.FileType = entry.TypeId;
}

// No writer for the format here (a codec still to come, a document or vector format, an unknown
// id): the save fails as a whole and nothing is written.
void TLumoraIO::FailWithoutWriter(TIOFormatId id) {
  if (id == fiUnknown) {
    Fail(TLMFailure::UnknownFormat, "no format for this file name");
  } else {
    const TLMFileFormatInfo* entry = LookupFormatById(id);
    Fail(TLMFailure::NoCodec, "no writer for " + (entry != nullptr ? entry->DisplayName : "format " + std::to_string(id)));
  }
  DoFinishWork();
}

// ---- text ---------------------------------------------------------------------------------------

void TLumoraIO::SaveToText(const std::string& fileName, TIOFormatId id, TLMTextKind kind) {
  if (fileName.empty()) return;
  if (RunsInBackground([this, fileName, id, kind] { SaveToText(fileName, id, kind); })) return;
  if (kind == TLMTextKind::tkTextPicture) {
    if (!BeginOperation()) {
      Finishing([] {});
      return;
    }
    Finishing([&] { write_text_file(fileName, TextPicture(CheckedTarget())); });
    return;
  }
  // The data is named after the image's file (its first "." made "_"), else after the text file.
  std::string name = ExtractFileName(Params().FileName.empty() ? fileName : Params().FileName);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) name[dot] = '_';
  TMemoryStream encoded;
  SaveToStream(encoded, id);  // runs its own frame, OnFinishWork included
  if (Aborting()) return;
  switch (kind) {
    case TLMTextKind::tkPascalArray: write_text_file(fileName, PascalByteArrayText(name, encoded.Bytes())); break;
    case TLMTextKind::tkCList: write_text_file(fileName, CByteListText(encoded.Bytes())); break;
    default: write_text_file(fileName, Base64Text(encoded.Bytes())); break;
  }
}

}  // namespace lumora
