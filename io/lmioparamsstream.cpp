// The persistent form of a parameter record, compressed with zlib (RFC 1950):
//   signature string "LMIOPARAMSMAGIC", 32-bit version (85),
//   the dictionary's JSON-like text as a wide string (from version 51),
//   a 32-bit byte count and a TIFF structure of the record's metadata tags (from version 43),
//   FileName; FileType (one byte in version 1), BitsPerSample, SamplesPerPixel, Width, Height,
//   DpiX, DpiY, ColorMapCount (32-bit); the colour map (3 bytes per entry); ImageIndex,
//   ImageCount (32-bit); GetThumbnail, ReadMetadata, EnableAdjustOrientation, IsResource (bytes);
//   TiffCompression (1), TiffImageIndex (4), TiffPhotometric (1), TiffPlanarConfig (4),
//   TiffNewSubfileType (4), TiffXPos (4), TiffYPos (4), TiffDocumentName, TiffImageDescription;
//   then every remaining field in the order of transfer_remaining_fields (version 85).
// Older versions are read up to the TIFF strings; the other fields keep their defaults.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "io/lmioparams.h"
#include "io/lmpersist.h"
#include "io/lmtiffmeta.h"
#include "platform/streams.h"

namespace lumora {
namespace {

// Saves a TIOParams record as one zlib-compressed payload and loads it back. Saving builds the
// whole payload in memory, then compresses and writes it; loading inflates into memory, checks the
// signature, parses into a fresh record and assigns that to the target at the end. The payload
// carries no field names, so writer and reader must handle the same fields in the same order. For
// the long tail one template serves both directions through a saving or a loading archive; the
// part before it is coded twice and has to be kept in step by hand.
constexpr std::size_t kMaxPayloadBytes = std::size_t{256} << 20;  // far beyond any real record
constexpr std::size_t kInflateChunk = 64 * 1024;
constexpr char kInvalidStreamMessage[] =
    "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
    "parameters from image files.";

// No length goes in front of the compressed data, since zlib data marks its own end. size enters
// compress2 as the capacity, which compressBound makes large enough for the worst case, and comes
// back as the bytes really used.
void write_compressed(TStream& stream, std::span<const std::uint8_t> payload) {
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  std::vector<std::uint8_t> compressed(size);
  if (compress2(compressed.data(), &size, payload.data(), static_cast<uLong>(payload.size()), Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    throw EWriteError("Cannot compress the parameters");
  stream.WriteBuffer(compressed.data(), static_cast<std::int64_t>(size));
}

struct TInflated {
  std::vector<std::uint8_t> Bytes;
  bool Complete = false;  // the compressed data ended properly
};

// Inflates the zlib data at the stream position, leaving the stream right after it.
TInflated read_decompressed(TStream& stream) {
  TInflated result;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EOutOfMemory();
  // The stream may raise (a file error, or an inflating stream beneath with damaged data).
  const struct TInflateEnd {
    z_stream& Z;
    ~TInflateEnd() { inflateEnd(&Z); }
  } end{z};
  std::vector<std::uint8_t> input(kInflateChunk);
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0) {
      const std::int64_t got = stream.Read(input.data(), static_cast<std::int64_t>(input.size()));
      if (got <= 0) break;
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(got);
    }
    const std::size_t produced = result.Bytes.size();
    // The cap keeps a small input that inflates enormously from exhausting memory. Stopping here
    // leaves status at Z_OK, so an oversized payload counts as incomplete.
    if (produced >= kMaxPayloadBytes) break;
    // Grow by a chunk, let inflate fill it, then cut off the unused end. From empty, the buffer
    // becomes 65536 bytes; if avail_out ends at 60000, it shrinks to 5536 and the next pass
    // appends there. Sizes are arbitrary after a cut, so min is needed to stay within the cap.
    result.Bytes.resize(std::min(produced + kInflateChunk, kMaxPayloadBytes));
    z.next_out = result.Bytes.data() + produced;
    z.avail_out = static_cast<uInt>(result.Bytes.size() - produced);
    status = inflate(&z, Z_NO_FLUSH);
    result.Bytes.resize(result.Bytes.size() - z.avail_out);
    if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible yet: more input needed
  }
  result.Complete = status == Z_STREAM_END;
  // The last chunk read may reach past the zlib data into whatever follows it. With 1000 bytes
  // read and 300 left over, the stream goes back by 300, so it has to be seekable in that case.
  if (z.avail_in > 0) stream.Seek(-static_cast<std::int64_t>(z.avail_in), TSeekOrigin::soCurrent);
  return result;
}

// Encoding the magic with the writer that Payload uses compares it in its stored form, including
// any framing String adds, without parsing bytes that may not be a record at all.
bool starts_with_signature(std::span<const std::uint8_t> payload) {
  TLMPersistWriter expected;
  expected.String(TIOParams::kStreamMagic);
  const auto& signature = expected.Data();
  return payload.size() >= signature.size() && std::equal(signature.begin(), signature.end(), payload.begin());
}

// ---- field transfer, one list for both directions -------------------------------------------

class TSaveArchive {
public:
  explicit TSaveArchive(TLMPersistWriter& writer) : W(writer) {}
  // The field's declared type picks the overload and so the encoding; retyping a field changes the
  // stream layout. Each overload needs a counterpart in TLoadArchive that reads the same items in
  // the same order.
  void operator()(const std::int32_t& v) { W.I32(v); }
  void operator()(const std::uint32_t& v) { W.U32(v); }
  void operator()(const std::uint8_t& v) { W.U8(v); }
  void operator()(const bool& v) { W.Bool(v); }
  void operator()(const double& v) { W.Double(v); }
  void operator()(const std::string& v) { W.String(v); }
  void operator()(const std::vector<std::uint8_t>& v) { W.Block(v); }
  template <class E>
    requires std::is_enum_v<E>
  void operator()(const E& v) {
    // One byte per enumerator: a value above 255 would lose its high bits and come back as a
    // different one.
    W.U8(static_cast<std::uint8_t>(v));
  }
  void operator()(const TRGB& v) {
    W.U8(v.b);
    W.U8(v.g);
    W.U8(v.r);
  }
  void operator()(const TIOImageSize& v) {
    W.I32(v.Width);
    W.I32(v.Height);
  }
  // Writes the raw tick count, while TLoadArchive takes the number as seconds; the two agree only
  // as long as TLMDateTime counts in seconds.
  void operator()(const TLMDateTime& v) { W.I64(v.time_since_epoch().count()); }
  void operator()(const std::vector<std::string>& v) {
    W.U32(static_cast<std::uint32_t>(v.size()));
    for (const auto& item : v) W.String(item);
  }
  template <class T, std::size_t N>
  void operator()(const std::array<T, N>& v) {
    // No count is stored, since both sides know N; a different N would shift everything after it
    // in the stream.
    for (const T& item : v) (*this)(item);
  }
  template <class T>
  void operator()(const std::optional<T>& v) {
    W.Bool(v.has_value());
    if (v) (*this)(*v);
  }
  void operator()(const TLMMarkerList& v) { v.Save(W); }
  void operator()(const TLMIPTCInfoList& v) { v.Save(W); }
  void operator()(const TLMDicomTags& v) { v.Save(W); }
  void operator()(const TLMAnnotationBlock& v) { W.Block(v.Block()); }
  void operator()(const TLMICC& v) {
    W.Block(v.Raw());
    W.Bool(v.IsApplied());
  }

private:
  TLMPersistWriter& W;
};

class TLoadArchive {
public:
  explicit TLoadArchive(TLMPersistReader& reader) : R(reader) {}
  void operator()(std::int32_t& v) { v = R.I32(); }
  void operator()(std::uint32_t& v) { v = R.U32(); }
  void operator()(std::uint8_t& v) { v = R.U8(); }
  void operator()(bool& v) { v = R.Bool(); }
  void operator()(double& v) { v = R.Double(); }
  void operator()(std::string& v) { v = R.String(); }
  void operator()(std::vector<std::uint8_t>& v) { v = R.Block(); }
  template <class E>
    requires std::is_enum_v<E>
  void operator()(E& v) {
    v = static_cast<E>(R.U8());
  }
  void operator()(TRGB& v) {
    v.b = R.U8();
    v.g = R.U8();
    v.r = R.U8();
  }
  void operator()(TIOImageSize& v) {
    v.Width = R.I32();
    v.Height = R.I32();
  }
  void operator()(TLMDateTime& v) { v = TLMDateTime{std::chrono::seconds{R.I64()}}; }
  void operator()(std::vector<std::string>& v) {
    const std::uint32_t count = R.Count(4);
    std::vector<std::string> items;
    items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) items.push_back(R.String());
    v = std::move(items);
  }
  template <class T, std::size_t N>
  void operator()(std::array<T, N>& v) {
    for (T& item : v) (*this)(item);
  }
  template <class T>
  void operator()(std::optional<T>& v) {
    if (R.Bool())
      (*this)(v.emplace());
    else
      v.reset();
  }
  void operator()(TLMMarkerList& v) { v.Load(R); }
  void operator()(TLMIPTCInfoList& v) { v.Load(R); }
  void operator()(TLMDicomTags& v) { v.Load(R); }
  void operator()(TLMAnnotationBlock& v) { v.SetBlock(R.Block()); }
  void operator()(TLMICC& v) {
    v.LoadFromBuffer(R.Block());
    v.SetApplied(R.Bool());
  }

private:
  TLMPersistReader& R;
};

}  // namespace

// Reaches the record's protected fields for the persistent form.
class TIOParamsStreamer {
public:
  static std::vector<std::uint8_t> Payload(const TIOParams& p);
  static void ReadPayload(std::span<const std::uint8_t> payload, TIOParams& p);

private:
  // Every field the framed part and the TIFF block do not carry, in stream order.
  template <class TArchive, class TParams>
  static void TransferRemainingFields(TArchive& a, TParams& p) {
    // TParams is const when saving and non-const when loading, which lets one list serve both
    // archives. Position is a field's only identity here: inserting, removing or reordering one
    // makes existing version 85 payloads misread from that point on, so such a change needs a new
    // version and a branch for the old layout.
    a(p.StoredWidth); a(p.StoredHeight); a(p.IsNativePixelFormat); a(p.FOrientation);
    // JPEG
    a(p.JpegColorSpace); a(p.JpegQuality); a(p.JpegDctMethod); a(p.JpegSubsampling); a(p.JpegOptimizeCoding);
    a(p.JpegSmoothing); a(p.JpegProgressive); a(p.JpegScale); a(p.JpegScaleUsed); a(p.JpegWarningCount);
    a(p.JpegLastMessageCode); a(p.JpegAdjustOrientation); a(p.JpegGetExifThumbnail); a(p.JpegMarkers);
    // BMP, PNG
    a(p.BmpVersion); a(p.BmpCompression); a(p.BmpHandleAlpha);
    a(p.PngInterlaced); a(p.PngBackground); a(p.PngFilter); a(p.PngCompression); a(p.PngTextKeys);
    a(p.PngTextValues);
    // GIF
    a(p.GifVersion); a(p.GifImageIndex); a(p.GifImageCount); a(p.GifXPos); a(p.GifYPos); a(p.GifDelayTime);
    a(p.GifHasTranspColor); a(p.GifTranspColor); a(p.GifInterlaced); a(p.GifScreenWidth); a(p.GifScreenHeight);
    a(p.GifBackground); a(p.GifAspectRatio); a(p.GifComments); a(p.GifDisposal); a(p.GifRawFrame);
    // TIFF
    a(p.TiffImageCount); a(p.TiffPageName); a(p.TiffPageNumber); a(p.TiffPageCount); a(p.TiffJpegQuality);
    a(p.TiffJpegColorSpace); a(p.TiffAdjustOrientation); a(p.TiffPhotoshopResources); a(p.TiffImageSourceData);
    a(p.TiffSubIfdIndex); a(p.TiffTileIndex); a(p.TiffFillOrder); a(p.TiffZipCompression); a(p.TiffStripCount);
    a(p.TiffByteOrder); a(p.TiffBigTiff);
    // PCX, Targa, icons and cursors, anymaps
    a(p.PcxVersion); a(p.PcxCompression); a(p.DcxImageIndex);
    a(p.TgaXPos); a(p.TgaYPos); a(p.TgaCompressed); a(p.TgaImageId); a(p.TgaAuthor); a(p.TgaJobName);
    a(p.TgaDate); a(p.TgaKeyColor); a(p.TgaAspectRatio); a(p.TgaGamma); a(p.TgaGrayLevel);
    a(p.IcoImageIndex); a(p.CurImageIndex); a(p.IcoSizes); a(p.IcoBitCount); a(p.IcoBackground);
    a(p.CurXHotSpot); a(p.CurYHotSpot); a(p.CurBackground);
    a(p.PxmComments);
    // JPEG 2000, PostScript and PDF, DICOM
    a(p.J2000ColorSpace); a(p.J2000Rate);
    a(p.PsPaperWidth); a(p.PsPaperHeight); a(p.PsTitle); a(p.PdfPaperWidth); a(p.PdfPaperHeight); a(p.PdfTitle);
    a(p.DicomWindowCenter); a(p.DicomWindowWidth); a(p.FDicomTags);
    // camera raw, PSD, HD Photo, video, Windows-Imaging formats
    a(p.RawHalfSize); a(p.RawGetEmbeddedPreview); a(p.RawGetExifThumbnail); a(p.RawAutoAdjustColors);
    a(p.RawUseCameraWB); a(p.RawQuickInterpolate); a(p.RawFourColorRGB); a(p.RawUseAutoWB);
    a(p.RawCameraName); a(p.RawGamma); a(p.RawBrightness);
    a(p.PsdLoadLayers); a(p.HdpQuality);
    a(p.AviFrameCount); a(p.MediaFrameCount); a(p.AviFrameRate); a(p.MediaFrameRate);
    a(p.WicGetThumbnail); a(p.SizeHintMode);
    // metadata outside the TIFF block (which writes the EXIF resolution unit as inches)
    a(p.IPTC); a(p.Xmp); a(p.Exif.ResolutionUnit); a(p.ImageAnnot); a(p.FImagingAnnot);
    a(p.FInputProfile); a(p.FOutputProfile); a(p.FDefaultProfile);
  }
};

std::vector<std::uint8_t> TIOParamsStreamer::Payload(const TIOParams& p) {
  TLMPersistWriter w;
  w.String(TIOParams::kStreamMagic);
  w.I32(TIOParams::kStreamVersion);
  w.WideString(p.FDictionary.Dump(kDictionaryJsonForm));
  // The TIFF structure is built in a memory stream of its own, so its internal offsets count from
  // its first byte and its size is known before Block writes it.
  TMemoryStream tiff;
  WriteTiffMetadataStream(tiff, p);
  w.Block(tiff.Bytes());
  w.String(p.FileName);
  // The last value announces how many colour triples follow, so ColorMapCount has to equal the
  // number of entries the next loop writes.
  for (const std::int32_t v : {p.FileType, p.BitsPerSample, p.SamplesPerPixel, p.Width, p.Height, p.FDpiX, p.FDpiY,
                               p.ColorMapCount()})
    w.I32(v);
  for (const TRGB& c : p.ColorMap) {
    const std::uint8_t triple[3] = {c.b, c.g, c.r};
    w.Bytes(triple);
  }
  w.I32(p.FImageIndex);
  w.I32(p.FImageCount);
  for (const bool v : {p.FGetThumbnail, p.ReadMetadata, p.FEnableAdjustOrientation, p.IsResource}) w.Bool(v);
  w.U8(p.TiffCompression);
  w.I32(p.TiffImageIndex);
  w.U8(p.TiffPhotometric);
  w.I32(p.TiffPlanarConfig);
  w.U32(p.TiffNewSubfileType);
  w.I32(p.TiffXPos);
  w.I32(p.TiffYPos);
  w.String(p.TiffDocumentName);
  w.String(p.TiffImageDescription);
  TSaveArchive archive(w);
  TransferRemainingFields(archive, p);
  return w.Data();
}

// Throws on malformed input, which can leave p half filled, so LoadFromStream passes a temporary.
// p must start with defaults, since older versions do not set every field.
void TIOParamsStreamer::ReadPayload(std::span<const std::uint8_t> payload, TIOParams& p) {
  TLMPersistReader r(payload);
  r.String();  // the signature, checked by the caller
  const std::int32_t version = r.I32();
  if (version < 1 || version > TIOParams::kStreamVersion)
    throw EReadError("Unsupported TIOParams stream version " + std::to_string(version));
  // Each condition names the version that introduced the item: a version 45 payload has the TIFF
  // block but no dictionary, and a version 30 payload goes from the version number straight to
  // FileName.
  if (version >= 51) p.FDictionary.Parse(r.WideString());
  if (version >= 43) {
    const auto tiff = r.Block();
    TMemoryViewStream view(tiff);
    if (!ReadTiffMetadataStream(view, p)) TLMPersistReader::Fail();
  }
  p.FileName = r.String();
  // Reading four bytes from a version 1 payload would swallow the first three of BitsPerSample and
  // shift all that follows.
  p.FileType = version == 1 ? r.U8() : r.I32();
  p.BitsPerSample = r.I32();
  p.SamplesPerPixel = r.I32();
  p.Width = r.I32();
  p.Height = r.I32();
  p.FDpiX = r.I32();
  p.FDpiY = r.I32();
  const std::int32_t colorCount = r.I32();
  // Checks the count against the bytes left before the colour map is sized. With 10 bytes
  // remaining, 10 / 3 = 3, so 3 entries pass and 4 fail; dividing the remainder also avoids an
  // overflow in colorCount * 3.
  if (colorCount < 0 || static_cast<std::size_t>(colorCount) > r.Remaining() / 3) TLMPersistReader::Fail();
  const auto colors = r.Bytes(static_cast<std::size_t>(colorCount) * 3);
  p.ColorMap.resize(static_cast<std::size_t>(colorCount));
  // The braces fill TRGB in its declaration order, while Payload writes b, g, r by name, so
  // colours survive only if TRGB declares its members in that order.
  for (std::size_t i = 0; i < p.ColorMap.size(); ++i) p.ColorMap[i] = TRGB{colors[3 * i], colors[3 * i + 1], colors[3 * i + 2]};
  p.FImageIndex = r.I32();
  p.FImageCount = r.I32();
  p.FGetThumbnail = r.Bool();
  p.ReadMetadata = r.Bool();
  p.FEnableAdjustOrientation = r.Bool();
  p.IsResource = r.Bool();
  p.TiffCompression = r.U8();
  p.TiffImageIndex = r.I32();
  p.TiffPhotometric = r.U8();
  p.TiffPlanarConfig = r.I32();
  p.TiffNewSubfileType = r.U32();
  p.TiffXPos = r.I32();
  p.TiffYPos = r.I32();
  p.TiffDocumentName = r.String();
  p.TiffImageDescription = r.String();
  // This compares with the current version, so raising kStreamVersion to 86 would make version 85
  // payloads stop here and lose their remaining fields unless the test changes too.
  if (version < TIOParams::kStreamVersion) return;
  TLoadArchive archive(r);
  TransferRemainingFields(archive, p);
}

void TIOParams::SaveToStream(TStream& stream) const {
  write_compressed(stream, TIOParamsStreamer::Payload(*this));
}

void TIOParams::LoadFromStream(TStream& stream) {
  const TInflated inflated = read_decompressed(stream);
  // Tested before completeness, so an image file gets the message that explains the mistake. A
  // truncated record whose beginning is intact passes here and fails on the next check.
  if (!starts_with_signature(inflated.Bytes)) throw ELMException(kInvalidStreamMessage);
  if (!inflated.Complete) throw EReadError();
  // A fresh record supplies defaults for what an older version lacks, instead of whatever the
  // target held. It also shields the target: Assign runs only after the whole payload was parsed.
  TIOParams loaded;
  TIOParamsStreamer::ReadPayload(inflated.Bytes, loaded);
  Assign(loaded);
}

void TIOParams::SaveToFile(const std::string& fileName) const {
  TReplacingFileStream file(fileName);
  SaveToStream(file);
  // Reached only if SaveToStream returned normally; when compressing or writing throws, the file
  // stays uncommitted.
  file.Commit();
}

void TIOParams::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

}  // namespace lumora
