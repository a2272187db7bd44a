// ReadTiffStream: the page's directory, its image tags with their defaults and repairs, the
// record's TIFF, EXIF and GPS fields and metadata blocks, then the pixel pass (tiffpixels.cpp) and
// the final orientation and colour profile. CountTiffPages and the codec table's entry.
#include "codecs/tiffilt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "codecs/exiforientation.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdecodedprofile.h"
#include "codecs/tiffcontext.h"
#include "codecs/tiffpixels.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lmtiffmeta.h"
#include "io/lmtifftags.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace tifftag;

// ReadImageTags copies at most this many extra-sample codes, however many the tag claims.
// PrepareAlpha looks at the first.
constexpr std::size_t kMaxExtraSamples = 10;
constexpr std::size_t kMaxOldJpegComponents = 7;
// Caps the palette at 2^16 = 65536 entries and keeps the shift in ReadColorMap small; deeper
// samples get no palette.
constexpr int kMaxColorMapBits = 16;
constexpr int kMaxBitsPerSample = 64;

// The record's compression code of a compression tag value.
std::uint8_t compression_code(std::int64_t tag, std::uint32_t t4Options) {
  // The record's codes are a numbering of their own, not the tag's: 8 becomes 10 and 32946 becomes
  // 9. Tag value 3 is split by bit 0 of the T4 options, so options 5 give 3 and options 4 give 2.
  // Unknown schemes give 11 and are not refused here.
  switch (tag) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (t4Options & 1) != 0 ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 8: return 10;
    case 32773: return 8;
    case 32946: return 9;
    default: return 11;
  }
}

// The record's photometric code: tag values 0 to 6 as they are, CIELab (8) as 7; others are none
// of the record's codes.
std::uint8_t photometric_code(TTiffPhotometric photometric) {
  const auto value = static_cast<std::uint32_t>(photometric);
  // A tag value of 7 falls through to 255, because 7 is already taken by CIELab in the record's
  // numbering.
  if (value <= 6) return static_cast<std::uint8_t>(value);
  if (photometric == TTiffPhotometric::CIELab) return 7;
  return 255;
}

// Saturates instead of wrapping: a width tag of 3000000000 becomes 2147483647, not a negative
// number.
int to_int(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A page position is a rational of the file's choosing: one that no int holds (or no number at
// all) is clamped, as the page sizes are, rather than converted.
int position_in_pixels(double value) {
  // NaN has to be caught first: clamp's comparisons are false for it and would hand it on to the
  // cast, which is undefined for NaN. Other values are truncated toward zero, so 12.9 gives 12.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp<double>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The old-style JPEG tables a tag points at, one per component: quantization tables of 64 bytes,
// Huffman tables of 16 counts followed by as many values as they add up to. A table that does not
// lie inside the stream ends the list.
std::vector<std::vector<std::uint8_t>> old_jpeg_tables(const TLMTIFFIFDReader& page, std::uint16_t tag, bool huffman) {
  std::vector<std::vector<std::uint8_t>> tables;
  TStream& stream = page.Stream();
  const std::int64_t size = stream.Size();
  for (const std::uint64_t offset : page.Unsigneds(tag, kMaxOldJpegComponents)) {
    // The offset is clamped to the stream size while still unsigned, so a huge value cannot turn
    // negative in the cast. It then points at or past the end, where the read comes up short and
    // the list stops.
    const std::int64_t at = page.Base() + static_cast<std::int64_t>(std::min<std::uint64_t>(offset, size));
    std::vector<std::uint8_t> table(huffman ? 16 : 64);
    stream.SetPosition(at);
    // A bad table stops the list instead of being skipped: OldJpegChunkHeader uses a table's
    // position in the list as its number, so skipping one would shift the later tables onto the
    // wrong components.
    if (stream.Read(table.data(), static_cast<std::int64_t>(table.size())) != static_cast<std::int64_t>(table.size()))
      break;
    if (huffman) {
      // The 16 counts give the length of the rest. Counts adding up to 12 make a table of 16 + 12
      // = 28 bytes, and the second read continues where the counts ended. The sum cannot exceed 16
      // * 255 = 4080, which bounds the resize.
      std::size_t values = 0;
      for (const std::uint8_t count : table) values += count;
      table.resize(16 + values);
      if (stream.Read(table.data() + 16, static_cast<std::int64_t>(values)) != static_cast<std::int64_t>(values)) break;
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

// The state of a single read. It holds references to the caller's objects, so it must not outlive
// the call; ReadTiffStream creates it as a temporary and calls Read once. The steps pass their
// findings on through the TTIFFReaderContext.
class TTiffPageReader {
public:
  TTiffPageReader(TStream& stream, TLMBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                  const TTiffReadOptions& options, TTiffReadResult& result)
      : FStream(stream), FBitmap(bitmap), FParams(params), FProgress(progress), FOptions(options), FResult(result) {}

  void Read();

private:
  TLMTiffPageDirectories LoadPage(const TLMTIFFHeader& header, std::int64_t base);
  void ReadImageTags(TTIFFReaderContext& context) const;
  void ReadColorMap(TTIFFReaderContext& context) const;
  void ReadMetadataBlocks(const TTIFFReaderContext& context) const;
  void FillParams(const TTIFFReaderContext& context) const;
  void PrepareAlpha(TTIFFReaderContext& context) const;
  void Finish(TTIFFReaderContext& context);

  TStream& FStream;
  // May be null, in which case Read stops once the record is filled.
  TLMBitmap* FBitmap;
  TIOParams& FParams;
  TProgressRec& FProgress;
  const TTiffReadOptions& FOptions;
  // Filled in place, so a page count stored by LoadPage survives a failure in a later step.
  TTiffReadResult& FResult;
};

// The order of steps matters: ReadColorMap needs the sample depth checked by ReadImageTags,
// FillParams copies the repaired tags and the colour map, and the pixel pass needs the alpha
// choice and the LZW decoder in the context. Each failure leaves through FailCodec, with whatever
// the record holds by then.
void TTiffPageReader::Read() {
  // The file's offsets count from this base, so a TIFF structure that starts in the middle of a
  // stream can be read.
  const std::int64_t base = FOptions.BaseAtPosition ? FStream.Position() : 0;
  const std::optional<TLMTIFFHeader> header = FOptions.Header ? FOptions.Header : ReadTiffHeader(FStream, base);
  if (!header) FailCodec(TLMFailure::BadHeader, "no TIFF header");
  TTIFFReaderContext context(LoadPage(*header, base), FParams, FProgress);
  context.Base = base;
  ReadImageTags(context);
  ReadColorMap(context);
  ReadMetadataBlocks(context);
  FillParams(context);
  if (FBitmap == nullptr || FOptions.ParamsOnly) return;

  // Looked up after the parameters-only return, so the record of an LZW page can be read with no
  // decoder installed. A decoder set in the record takes precedence over the global one.
  if (context.Compression == TTiffCompression::Lzw) {
    context.LzwDecode = FParams.TiffLzwDecompress ? FParams.TiffLzwDecompress : GlobalSettings().TiffLzwDecompress;
    if (!context.LzwDecode) FailCodec(TLMFailure::Unsupported, "no LZW decoder installed");
  }
  if (!FOptions.IgnoreAlpha) PrepareAlpha(context);
  // Tested before the pixel pass. Width and Height are the tile's when a single tile was asked
  // for. A side of 400 passes, 401 is refused.
  if (FOptions.Thumbnail && (context.Width > 400 || context.Height > 400))
    FailCodec(TLMFailure::Unsupported, "a thumbnail larger than 400 x 400");
  ReadTiffPixels(context, FStream, *FBitmap, FParams.IsNativePixelFormat);
  Finish(context);
}

// Page ImageIndex of the main chain (whose length is the page count), or an entry of its SubIFDs.
TLMTiffPageDirectories TTiffPageReader::LoadPage(const TLMTIFFHeader& header, std::int64_t base) {
  // The page below is a reference into this object, so loading a sub-directory replaces the main
  // page in what is returned.
  TLMTiffPageDirectories directories(TLMTIFFIFDReader(FStream, header, base));
  TLMTIFFIFDReader& page = directories.Page;
  const int index = FParams.ImageIndex();
  // A negative index still walks the chain, as page 0, so that the page count is known before the
  // index is refused.
  const int pages = page.LoadDirectory(header.FirstOffset, std::max(index, 0));
  // Stored ahead of the checks, so a caller that asks for a page beyond the end still learns how
  // many there are. The index counts from 0: with 3 pages, index 3 fails.
  FResult.PageCount = pages;
  FParams.SetImageCount(pages);
  if (pages == 0) FailCodec(TLMFailure::BadHeader, "no readable image directory");
  if (index < 0 || !page.Loaded())
    FailCodec(TLMFailure::BadHeader,
              "no page " + std::to_string(index) + " (the file has " + std::to_string(pages) + ")");
  // A negative index means the main page itself. The offsets are copied out first, because loading
  // the sub-directory replaces the entries they come from. The page count stays that of the main
  // chain.
  if (FParams.TiffSubIfdIndex >= 0) {
    const std::vector<std::uint64_t> subIfds = page.Unsigneds(kSubIfds);
    const auto subIndex = static_cast<std::size_t>(FParams.TiffSubIfdIndex);
    if (subIndex >= subIfds.size())
      FailCodec(TLMFailure::BadHeader, "no sub-directory " + std::to_string(subIndex) + " (the page has " +
                                           std::to_string(subIfds.size()) + ")");
    page.LoadDirectory(subIfds[subIndex]);
    if (!page.Loaded())
      FailCodec(TLMFailure::BadHeader, "sub-directory " + std::to_string(subIndex) + " cannot be read");
  }
  // Comes last so that the sub-directories belong to the directory finally chosen, not to its
  // parent page.
  directories.LoadSubDirectories(FOptions.ExifOffsetsFromBase);
  return directories;
}

// Turns raw tags into context values that the later steps can use without checking again. The last
// argument of Integer is the value taken when the tag is missing; -1 marks absence where 0 could
// be a real value.
void TTiffPageReader::ReadImageTags(TTIFFReaderContext& c) const {
  const TLMTIFFIFDReader& page = c.Page();
  const std::int64_t tileWidth = page.Integer(kTileWidth, 0, -1);
  const std::int64_t tileLength = page.Integer(kTileLength, 0, -1);
  // Both sizes must be usable, otherwise neither is stored; one without the other does not
  // describe a tile.
  if (tileWidth > 0 && tileLength > 0 && tileWidth <= std::numeric_limits<int>::max() &&
      tileLength <= std::numeric_limits<int>::max()) {
    c.TileWidth = static_cast<int>(tileWidth);
    c.TileLength = static_cast<int>(tileLength);
  }
  c.ImageWidth = std::max(to_int(page.Integer(kImageWidth, 0, 0)), 0);
  c.ImageHeight = std::max(to_int(page.Integer(kImageLength, 0, 0)), 0);
  // A tile index is ignored on a page without tiles. With a tile chosen, Width and Height below
  // become the tile's, and everything after this, the record included, treats the tile as the
  // image.
  c.TileIndex = c.Tiled() ? FParams.TiffTileIndex : -1;
  c.Width = c.TileIndex >= 0 ? c.TileWidth : c.ImageWidth;
  c.Height = c.TileIndex >= 0 ? c.TileLength : c.ImageHeight;

  const std::int64_t samples = page.Integer(kSamplesPerPixel, 0, 1);
  if (samples < 1 || samples > 65535) FailCodec(TLMFailure::BadHeader, "samples per pixel " + std::to_string(samples));
  c.SamplesPerPixel = static_cast<int>(samples);
  const std::vector<std::int64_t> bits = page.Integers(kBitsPerSample);
  // A missing tag means one bit. The samples must share one depth: 8, 8, 8 is accepted and 5, 6, 5
  // is refused.
  c.BitsPerSample = bits.empty() ? 1 : to_int(bits.front());
  if (std::any_of(bits.begin(), bits.end(), [&](std::int64_t b) { return b != bits.front(); }))
    FailCodec(TLMFailure::Unsupported, "bits per sample differ between samples");
  if (c.BitsPerSample < 1 || c.BitsPerSample > kMaxBitsPerSample)
    FailCodec(TLMFailure::BadHeader, "bits per sample " + std::to_string(c.BitsPerSample));

  const std::int64_t rowsPerStrip = page.Integer(kRowsPerStrip, 0, c.Height);
  // A missing, zero, negative or oversized value means one strip for the whole height: 4294967295
  // on a page of 300 rows gives 300. The comparison is made in 64 bits, so the cast that follows
  // fits.
  c.RowsPerStrip = rowsPerStrip <= 0 || rowsPerStrip > c.Height ? c.Height : static_cast<int>(rowsPerStrip);
  c.SampleFormat = static_cast<TTiffSampleFormat>(page.Integer(kSampleFormat, 0, 1));
  // A page without this tag is taken as RGB (2); the repair at the end of this method corrects
  // that for one-bit single-sample pages.
  c.Photometric = static_cast<TTiffPhotometric>(page.Integer(kPhotometric, 0, 2));
  c.PlanarConfig = to_int(page.Integer(kPlanarConfig, 0, 1));
  c.Orientation = to_int(page.Integer(kOrientation, 0, 1));
  c.Compression = static_cast<TTiffCompression>(page.Integer(kCompression, 0, 1));
  c.Predictor = to_int(page.Integer(kPredictor, 0, 1));
  c.T4Options = static_cast<std::uint32_t>(page.Integer(kT4Options, 0, 0));
  c.T6Options = static_cast<std::uint32_t>(page.Integer(kT6Options, 0, 0));
  c.FillOrder = page.Integer(kFillOrder, 0, 1) == 2 ? 2 : 1;
  c.Software = page.String(kSoftware);
  // IsOldJpegPage relies on -1 for a missing offset, since it takes any offset of 0 or more as an
  // embedded stream.
  c.OldJpegProcess = page.Integer(kJpegProcess, 0, -1);
  c.OldJpegOffset = page.Integer(kJpegInterchange, 0, -1);
  c.OldJpegLength = page.Integer(kJpegInterchangeLength, 0, -1);
  c.OldJpegRestartInterval = page.Integer(kJpegRestartInterval, 0, -1);
  if (c.Compression == TTiffCompression::OldJpeg) {
    c.OldJpegQuantTables = old_jpeg_tables(page, kJpegQuantTables, false);
    c.OldJpegDcTables = old_jpeg_tables(page, kJpegDcTables, true);
    c.OldJpegAcTables = old_jpeg_tables(page, kJpegAcTables, true);
  }
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(page.EntryCount(kExtraSamples), kMaxExtraSamples); ++i)
    c.ExtraSamples.push_back(static_cast<std::uint16_t>(page.Integer(kExtraSamples, i, 0)));
  // Values outside 1 to 4 become 2, so 0 and 5 both give 2. OldJpegChunkHeader packs the two
  // factors into one byte, four bits each, and strip_restart_interval divides by them, so neither
  // may be zero or large.
  const auto subsampling = [&](std::uint64_t index) {
    const std::int64_t value = page.Integer(kYCbCrSubsampling, index, 2);
    return value <= 0 || value > 4 ? 2 : static_cast<int>(value);
  };
  c.YCbCrSubsamplingX = subsampling(0);
  c.YCbCrSubsamplingY = subsampling(1);
  c.JpegTables = page.Bytes(kJpegTables);
  for (const std::int64_t value : page.Integers(kTransferFunction))
    c.TransferFunction.push_back(static_cast<std::uint16_t>(value));

  // A one-bit single-sample page that calls itself RGB is a fax page or a bilevel page.
  if (c.SamplesPerPixel == 1 && c.BitsPerSample == 1 && c.Photometric == TTiffPhotometric::RGB) {
    // With compression 4 the page becomes white-is-zero, with 5 (LZW) black-is-zero. Uncompressed
    // pages (1) count with the fax codes.
    const auto compression = static_cast<std::uint32_t>(c.Compression);
    c.Photometric =
        compression >= 1 && compression <= 4 ? TTiffPhotometric::WhiteIsZero : TTiffPhotometric::BlackIsZero;
  }
}

// 2^bits entries of red, then green, then blue. Values all below 256 are 8-bit values; otherwise
// the high byte of each 16-bit value is the colour.
void TTiffPageReader::ReadColorMap(TTIFFReaderContext& c) const {
  if (c.BitsPerSample > kMaxColorMapBits || !c.Page().HasTag(kColorMap)) return;
  const std::vector<std::uint64_t> values = c.Page().Unsigneds(kColorMap);
  // A short map gives fewer entries than the depth allows: 300 values at 8 bits give 100, not 256.
  const std::size_t entries = std::min<std::size_t>(std::size_t{1} << c.BitsPerSample, values.size() / 3);
  if (entries == 0) return;
  // The planes are spaced by the map's own length, not by the entries used. At 4 bits with 768
  // values, 16 entries are taken but green still starts at 256 and blue at 512.
  const std::size_t stride = values.size() / 3;
  // Judged over the whole map, since a single small value proves nothing. In an 8-bit map 200
  // stays 200, where its high byte would give 0; in a 16-bit map 0xFF00 gives 255.
  const bool eightBit = std::all_of(values.begin(), values.end(), [](std::uint64_t v) { return v < 256; });
  const auto colour = [&](std::size_t index) {
    const std::uint64_t value = values[index];
    return static_cast<std::uint8_t>(eightBit ? value : (value >> 8) & 0xFF);
  };
  c.ColorMap.resize(entries);
  for (std::size_t i = 0; i < entries; ++i)
    c.ColorMap[i] = CreateRGB(colour(i), colour(stride + i), colour(2 * stride + i));
}

// Empty blocks leave the record's fields as they were, except for the last two, which are assigned
// even when empty and so clear earlier contents. ReadMetadata governs IPTC and XMP alone.
void TTiffPageReader::ReadMetadataBlocks(const TTIFFReaderContext& c) const {
  const TLMTIFFIFDReader& page = c.Page();
  if (FParams.ReadMetadata) {
    if (const auto iptc = page.Bytes(kIptc); !iptc.empty()) FParams.IPTC.ParseBlock(iptc);
    if (const auto xmp = page.Bytes(kXmp); !xmp.empty()) FParams.Xmp.assign(xmp.begin(), xmp.end());
  }
  if (const auto annotations = page.Bytes(kImagingAnnotations); !annotations.empty())
    FParams.ImagingAnnot().SetBlock(annotations);
  // The tag number is a global setting, so files written under another setting do not yield their
  // annotations here.
  if (const auto own = page.Bytes(GlobalSettings().TiffPrivateTag); !own.empty()) FParams.ImageAnnot.SetBlock(own);
  // Loaded ahead of the pixel pass because the sample conversion may apply it to inks; Finish then
  // drops it or passes it on.
  if (const auto profile = page.Bytes(kIccProfile); !profile.empty()) FParams.InputProfile().LoadFromBuffer(profile);
  FParams.TiffPhotoshopResources = page.Bytes(kPhotoshopResources);
  FParams.TiffImageSourceData = page.Bytes(kImageSourceData);
}

void TTiffPageReader::FillParams(const TTIFFReaderContext& c) const {
  const TLMTIFFIFDReader& page = c.Page();
  ReadTiffMetadataTags(c.Directories, FParams, FOptions.ExifBlock);
  // These come from the context, with defaults and repairs applied, so a fax page that calls
  // itself RGB is reported as white-is-zero.
  FParams.BitsPerSample = c.BitsPerSample;
  FParams.SamplesPerPixel = c.SamplesPerPixel;
  // The stored sizes keep the file's layout; Finish changes just Width and Height when it turns
  // the image.
  FParams.Width = FParams.StoredWidth = c.Width;
  FParams.Height = FParams.StoredHeight = c.Height;
  FParams.TiffByteOrder = page.Header().LittleEndian ? 1 : 0;
  FParams.TiffBigTiff = page.Header().BigTiff;
  FParams.TiffCompression = compression_code(static_cast<std::int64_t>(c.Compression), c.T4Options);
  FParams.TiffPhotometric = photometric_code(c.Photometric);
  FParams.TiffPlanarConfig = c.PlanarConfig;
  FParams.TiffDocumentName = page.String(kDocumentName);
  FParams.TiffPageName = page.String(kPageName);
  // One tag holds both values: the page's number, then the total. Each is -1 when missing.
  FParams.TiffPageNumber = to_int(page.Integer(kPageNumber, 0, -1));
  FParams.TiffPageCount = to_int(page.Integer(kPageNumber, 1, -1));
  FParams.TiffFillOrder = c.FillOrder;
  FParams.TiffNewSubfileType = static_cast<std::uint32_t>(page.Integer(kNewSubfileType, 0, 0));
  const double factor = TiffResolutionFactor(page.Integer(kResolutionUnit, 0, 2));
  FParams.TiffXPos = position_in_pixels(page.Float(kXPosition, 0, 0) * factor);
  FParams.TiffYPos = position_in_pixels(page.Float(kYPosition, 0, 0) * factor);
  // Pages of other kinds get an empty map even if the file carries one, which also clears a map
  // left from an earlier read.
  FParams.ColorMap = c.Photometric == TTiffPhotometric::Palette ? c.ColorMap : std::vector<TRGB>{};
}

// Alpha comes from the first extra sample of most layouts; four samples of an RGB page are red,
// green, blue and alpha even without an extra-samples tag.
void TTiffPageReader::PrepareAlpha(TTIFFReaderContext& c) const {
  const int samples = c.SamplesPerPixel;
  const bool extra = !c.ExtraSamples.empty();
  const bool unassociated = extra && c.ExtraSamples.front() == 2;
  const bool associated = extra && c.ExtraSamples.front() == 1;
  // Two samples of 8 bits count as grey and alpha without a tag, while two of 16 bits need code 1.
  // Three samples with code 2 get no alpha; five samples with any code do, as with CMYK plus one.
  // This states a wish: Finish still has to allow for an absent mask.
  c.AlphaWanted = (samples == 4 && unassociated) || (samples >= 4 && extra) || (samples == 2 && c.BitsPerSample == 8) ||
                  (samples >= 2 && associated) || (samples == 4 && c.Photometric == TTiffPhotometric::RGB);
}

// The orientation turned upright when asked; the file's colour profile applied to the pixels or
// given to the image (codecs/lmdecodedprofile.h).
void TTiffPageReader::Finish(TTIFFReaderContext& c) {
  if (FParams.TiffAdjustOrientation && c.Orientation > kExifOrientationNormal) {
    // The mask goes into the bitmap before the turn so that it is turned along with the pixels.
    // Giving it up here is why the result then carries no separate mask.
    if (c.Alpha) {
      FBitmap->AlphaChannel().CopyFromTLMMask(c.Alpha.get());
      c.Alpha.reset();
    }
    ApplyExifOrientation(*FBitmap, c.Orientation);
    if (ExifOrientationTransposes(c.Orientation)) std::swap(FParams.Exif.ExifImageWidth, FParams.Exif.ExifImageHeight);
    // The record must now say upright, or whoever reads it next would turn the image a second
    // time. A 600 x 400 page turned by a quarter reports 400 x 600.
    FParams.SetTiffOrientation(kExifOrientationNormal);
    FParams.Width = FBitmap->Width();
    FParams.Height = FBitmap->Height();
  }
  if (c.InksThroughProfile)
    FParams.FreeInputProfile();  // applied by the sample conversion: it no longer describes the pixels
  else
    FinishDecodedProfile(*FBitmap, FParams);
  // Null when the page gave no alpha or when the mask has already become the bitmap's alpha
  // channel.
  FResult.AlphaMask = std::move(c.Alpha);
}

}  // namespace

TTiffReadResult ReadTiffStream(TStream& stream, TLMBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                               const TTiffReadOptions& options) {
  TTiffReadResult result;
  // GuardCodec encloses the whole read, so failures raised by FailCodec end up in progress. The
  // result is returned either way, which means callers must look at the abort flag rather than at
  // the result alone.
  GuardCodec(progress, [&] { TTiffPageReader(stream, bitmap, params, progress, options, result).Read(); });
  return result;
}

int CountTiffPages(TStream& stream) {
  const std::int64_t base = stream.Position();
  const auto header = ReadTiffHeader(stream, base);
  int pages = 0;
  // With -1 in place of a page index the chain is walked for its length alone.
  if (header) pages = TLMTIFFIFDReader(stream, *header, base).LoadDirectory(header->FirstOffset, -1);
  // Reading the header and the directories moves the stream, so the position is put back whether
  // or not a header was found.
  stream.SetPosition(base);
  return pages;
}

// Offsets count from the current position, and a header-only request becomes a parameters-only
// read. The alpha mask is handed to the context; the page count reaches the caller through params,
// where LoadPage put it.
void LoadTiffStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  TTiffReadOptions options;
  options.BaseAtPosition = true;
  options.ParamsOnly = context.HeaderOnly;
  TTiffReadResult result = ReadTiffStream(stream, &bitmap, params, progress, options);
  context.AlphaMask = std::move(result.AlphaMask);
}

}  // namespace lumora
