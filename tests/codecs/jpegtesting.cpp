// Implementation of the JPEG test helpers. libjpeg is driven here exactly as its documentation
// describes, with the codec's error manager so that a failure raises instead of ending the process.
#include "tests/codecs/jpegtesting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "codecs/jpegerror.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora::test {

namespace {

J_COLOR_SPACE libjpeg_space(TJpegColorSpace space) {
  switch (space) {
    case TJpegColorSpace::jcsGray: return JCS_GRAYSCALE;
    case TJpegColorSpace::jcsYCbCr: return JCS_YCbCr;
    case TJpegColorSpace::jcsCMYK: return JCS_CMYK;
    case TJpegColorSpace::jcsYCbCrK: return JCS_YCCK;
    case TJpegColorSpace::jcsRGB: break;
  }
  return JCS_RGB;
}

// Both spaces take four-component CMYK samples as input; for YCCK libjpeg does the conversion
// itself.
bool is_cmyk(TJpegColorSpace space) {
  return space == TJpegColorSpace::jcsCMYK || space == TJpegColorSpace::jcsYCbCrK;
}

}  // namespace

// Setup runs on the same params object that the reader then fills, so a test can pass settings in
// and inspect the results in one place. The progress callback writes into the local result, which
// is fine because it is used only during the read.
TJpegRead ReadJpegBytes(std::span<const std::uint8_t> bytes, const TJpegReadOptions& options,
                        const TParamsSetup& setup) {
  TJpegRead read;
  if (setup) setup(*read.Params);
  TMemoryViewStream stream(bytes);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting, [&read](int percent) { read.Percentages.push_back(percent); });
  read.Rows = ReadJpegStream(stream, *read.Bitmap, *read.Params, progress, options);
  read.Aborting = aborting;
  return read;
}

// The params live only for this call, so the caller gets back the bytes, the percentages and the
// abort flag, but not the params as ReadJpegBytes returns them.
TJpegWrite WriteJpegBytes(const TLMBitmap& bitmap, const TParamsSetup& setup) {
  TJpegWrite write;
  TIOParams params;
  if (setup) setup(params);
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting, [&write](int percent) { write.Percentages.push_back(percent); });
  WriteJpegStream(stream, bitmap, params, progress);
  // The bytes are copied out because the stream ends with this function.
  write.Bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
  write.Aborting = aborting;
  return write;
}

// Blue grows downwards, red grows to the right and green forms rings around a point at 60% of the
// width and 40% of the height. The values depend on nothing but the size, so every run gives the
// same picture, and slow gradients lose little in JPEG compression.
std::unique_ptr<TLMBitmap> PhotoLikeImage(int width, int height) {
  auto image = std::make_unique<TLMBitmap>(width, height, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(image->ScanLine(y));
    for (int x = 0; x < width; ++x, row += 3) {
      const double dx = x - width * 0.6, dy = y - height * 0.4;
      // The cosine is mapped to 0..1, so green stays within 30..210 and the cast cannot overflow.
      // Over a distance equal to the longer side the angle grows by 12 radians, just under two
      // rings.
      const double ring = 0.5 + 0.5 * std::cos(std::sqrt(dx * dx + dy * dy) * 12.0 / std::max(width, height));
      row[0] = static_cast<std::uint8_t>(40 + 150.0 * y / height);
      row[1] = static_cast<std::uint8_t>(30 + 180.0 * ring);
      row[2] = static_cast<std::uint8_t>(20 + 200.0 * x / width);
    }
  }
  return image;
}

std::vector<std::uint8_t> MakeJpegWithLibjpeg(const TLibjpegFile& file) {
  TLibjpegCompressor compressor;
  jpeg_compress_struct& info = compressor.Info;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and hands it over, so it must be
  // released with free below.
  jpeg_mem_dest(&info, &buffer, &size);
  const bool cmyk = is_cmyk(file.FileSpace);
  info.image_width = static_cast<JDIMENSION>(file.Width);
  info.image_height = static_cast<JDIMENSION>(file.Height);
  // Gray files are fed RGB as well and libjpeg reduces them, so Sample is asked for three
  // components there.
  info.input_components = cmyk ? 4 : 3;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space, so that is set first. They also overwrite
  // colour space, quality and density, so all of those must follow.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, libjpeg_space(file.FileSpace));
  jpeg_set_quality(&info, file.Quality, TRUE);
  // jpeg_set_colorspace sets this flag too, so the caller's choice has to come after it.
  info.write_JFIF_header = file.WriteJfif ? TRUE : FALSE;
  info.density_unit = static_cast<UINT8>(file.DensityUnit);
  info.X_density = static_cast<UINT16>(file.XDensity);
  info.Y_density = static_cast<UINT16>(file.YDensity);
  // The scan script depends on the file's colour space and component count, so it is made once
  // both are settled.
  if (file.Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers only between the start and the first scanline. They land behind
  // the JFIF header and before the frame header.
  for (const auto& [code, data] : file.Markers)
    jpeg_write_marker(&info, code, data.data(), static_cast<unsigned>(data.size()));
  // One row is enough, because libjpeg has taken over the samples when jpeg_write_scanlines
  // returns.
  std::vector<JSAMPLE> row(static_cast<std::size_t>(file.Width) * info.input_components);
  for (int y = 0; y < file.Height; ++y) {
    for (int x = 0; x < file.Width; ++x)
      for (int c = 0; c < info.input_components; ++c) row[static_cast<std::size_t>(x) * info.input_components + c] = file.Sample(x, y, c);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Buffer and size are final only after this call, so the copy must wait for it.
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

TPeerImage DecodeWithLibjpeg(std::span<const std::uint8_t> bytes, TLibjpegOutput output, int denominator) {
  TLibjpegDecompressor decompressor;
  jpeg_decompress_struct& info = decompressor.Info;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header fills in the default output settings, so scale and colour space are changed
  // after it and before the start. Sizes round up: a width of 100 at denominator 8 gives 13.
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denominator);
  // Native output skips colour conversion, so a YCbCr file yields YCbCr samples. The exception is
  // YCCK, which comes out as CMYK.
  if (output == TLibjpegOutput::Native)
    info.out_color_space = info.jpeg_color_space == JCS_YCCK ? JCS_CMYK : info.jpeg_color_space;
  else
    info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  TPeerImage image{static_cast<int>(info.output_width), static_cast<int>(info.output_height), info.output_components, {}};
  image.Samples.resize(static_cast<std::size_t>(image.Width) * image.Height * image.Channels);
  // jpeg_read_scanlines advances output_scanline, which serves as both loop counter and row
  // offset. All rows must be read before jpeg_finish_decompress, which otherwise raises an error.
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {image.Samples.data() + static_cast<std::size_t>(info.output_scanline) * image.Width * image.Channels};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  return image;
}

// Copies the bitmap into tightly packed rows with red first, the layout of libjpeg's RGB output.
// Rows are fetched through ScanLine one by one, so nothing is assumed about padding between them.
TPeerImage PeerImageOf(const TLMBitmap& image) {
  TPeerImage peer{image.Width(), image.Height(), 0, {}};
  switch (image.PixelFormat()) {
    case TLMPixelFormat::lm8g: peer.Channels = 1; break;
    case TLMPixelFormat::lm24RGB: peer.Channels = 3; break;
    case TLMPixelFormat::lmCMYK: peer.Channels = 4; break;
    // MaxDifference takes a channel count of 0 as a format it cannot compare.
    default: return {};
  }
  peer.Samples.resize(static_cast<std::size_t>(peer.Width) * peer.Height * peer.Channels);
  for (int y = 0; y < peer.Height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    std::uint8_t* out = peer.Samples.data() + static_cast<std::size_t>(y) * peer.Width * peer.Channels;
    if (peer.Channels != 3) {
      std::memcpy(out, row, static_cast<std::size_t>(peer.Width) * peer.Channels);
      continue;
    }
    for (int x = 0; x < peer.Width; ++x, row += 3, out += 3) {  // blue-green-red to red-green-blue
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
  }
  return peer;
}

// Returns the largest difference of any sample, 0..255. The value 256 lies above every real
// difference, so images that cannot be compared fail any tolerance a test may set.
int MaxDifference(const TLMBitmap& image, const TPeerImage& peer) {
  const TPeerImage own = PeerImageOf(image);
  if (own.Channels == 0 || own.Width != peer.Width || own.Height != peer.Height) return 256;
  if (peer.Channels != 1 && peer.Channels < own.Channels) return 256;
  int worst = 0;
  for (int y = 0; y < own.Height; ++y)
    for (int x = 0; x < own.Width; ++x)
      for (int c = 0; c < own.Channels; ++c) {
        // A gray peer has one sample per pixel, which is held against each channel of the bitmap.
        // Otherwise channels are paired by index and surplus peer channels are ignored.
        const int expected = peer.Pixel(x, y)[peer.Channels == 1 ? 0 : c];
        worst = std::max(worst, std::abs(own.Pixel(x, y)[c] - expected));
      }
  return worst;
}

namespace {

// A TIFF structure built from directories whose entries hold values, offsets of other directories
// or offsets of data blocks; every offset is known once all sizes are.
class TTiffBuilder {
public:
  // Index 0 is a valid directory and block, so "none" needs a negative value.
  static constexpr int kNone = -1;
  struct TEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count;
    std::vector<std::uint8_t> Value;  // in the structure's byte order
    int Directory = kNone;            // the value is this directory's offset
    int Block = kNone;                // the value is this data block's offset
  };

  // The byte order is needed from the start, because values are encoded when they are added and
  // not in Bytes.
  explicit TTiffBuilder(bool bigEndian) : FBigEndian(bigEndian) {}

  // The index is the handle for all later calls. The header points at directory 0, so the main
  // directory must be added first.
  int AddDirectory() {
    FDirectories.emplace_back();
    return static_cast<int>(FDirectories.size()) - 1;
  }
  int AddBlock(std::vector<std::uint8_t> bytes) {
    FBlocks.push_back(std::move(bytes));
    return static_cast<int>(FBlocks.size()) - 1;
  }
  // Entries are written in the order of the calls and never sorted. TIFF wants ascending tags, so
  // callers must add them that way.
  void Add(int directory, TEntry entry) { FDirectories[directory].push_back(std::move(entry)); }
  void Short(int directory, std::uint16_t tag, std::uint16_t value) { Add(directory, {tag, 3, 1, U16(value)}); }
  void Long(int directory, std::uint16_t tag, std::uint32_t value) { Add(directory, {tag, 4, 1, U32(value)}); }
  void Text(int directory, std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // Taken before the call, since moving the vector in the same argument list could empty it
    // first. The count includes the closing zero.
    const auto count = static_cast<std::uint32_t>(bytes.size());
    Data(directory, tag, 2, count, std::move(bytes));
  }
  // Numerator and denominator take 8 bytes, so the pair always goes to a data block; the count of
  // 1 means one pair.
  void Rational(int directory, std::uint16_t tag, const std::uint32_t (&value)[2]) {
    auto bytes = U32(value[0]);
    const auto denominator = U32(value[1]);
    bytes.insert(bytes.end(), denominator.begin(), denominator.end());
    Data(directory, tag, 5, 1, std::move(bytes));
  }
  // Only the index is stored. Bytes turns it into an offset, so the target may still gain entries
  // afterwards.
  void Pointer(int directory, std::uint16_t tag, int target) { Add(directory, {tag, 4, 1, {}, target}); }
  void BlockOffset(int directory, std::uint16_t tag, int block) { Add(directory, {tag, 4, 1, {}, kNone, block}); }
  // The directory that follows the first one in its chain.
  void SetNext(int directory) { FNext = directory; }

  // Works in two passes: the first computes where each directory and block will start, the second
  // writes them in that same order. A change to the written layout must be matched in the first
  // pass, or the offsets point at the wrong bytes.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint32_t> directoryAt, blockAt;
    // The header takes 8 bytes: byte order, the number 42 and the first directory's offset.
    std::uint32_t at = 8;
    for (const auto& entries : FDirectories) {
      directoryAt.push_back(at);
      // An entry count, 12 bytes per entry and the next offset. A first directory with one entry
      // takes 18 bytes, so the second starts at 26.
      at += 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    }
    for (const auto& block : FBlocks) {
      blockAt.push_back(at);
      at += static_cast<std::uint32_t>(block.size());
    }
    std::vector<std::uint8_t> out = FBigEndian ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
    Append(out, U16(42));
    Append(out, U32(directoryAt.empty() ? 0 : directoryAt[0]));
    for (std::size_t d = 0; d < FDirectories.size(); ++d) {
      Append(out, U16(static_cast<std::uint16_t>(FDirectories[d].size())));
      for (const TEntry& entry : FDirectories[d]) {
        Append(out, U16(entry.Tag));
        Append(out, U16(entry.Type));
        Append(out, U32(entry.Count));
        std::vector<std::uint8_t> value = entry.Value;
        if (entry.Directory != kNone) value = U32(directoryAt[static_cast<std::size_t>(entry.Directory)]);
        if (entry.Block != kNone) value = U32(blockAt[static_cast<std::size_t>(entry.Block)]);
        // Short values sit at the front of the four-byte field in both byte orders: a big-endian 6
        // becomes 00 06 00 00.
        value.resize(4);
        Append(out, value);
      }
      // Only directory 0 can have a successor; the others end their chain with 0 and are reached
      // by pointer entries or as that successor.
      const bool chained = d == 0 && FNext != kNone;
      Append(out, U32(chained ? directoryAt[static_cast<std::size_t>(FNext)] : 0));
    }
    for (const auto& block : FBlocks) Append(out, block);
    return out;
  }

private:
  // A value of more than four bytes lives in a data block of its own.
  void Data(int directory, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> bytes) {
    // The field of an entry holds four bytes. A three-letter text with its zero still fits, a
    // fourth letter moves it to a block.
    if (bytes.size() <= 4)
      Add(directory, {tag, type, count, std::move(bytes)});
    else
      Add(directory, {tag, type, count, {}, kNone, AddBlock(std::move(bytes))});
  }
  std::vector<std::uint8_t> U16(std::uint16_t v) const {
    return FBigEndian ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
                      : std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  }
  std::vector<std::uint8_t> U32(std::uint32_t v) const {
    // Each half is already in byte order, so only the order of the halves is left: 0x01020304
    // becomes 04 03 02 01 in little-endian.
    auto high = U16(static_cast<std::uint16_t>(v >> 16)), low = U16(static_cast<std::uint16_t>(v));
    if (FBigEndian) {
      high.insert(high.end(), low.begin(), low.end());
      return high;
    }
    low.insert(low.end(), high.begin(), high.end());
    return low;
  }
  static void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  }

  bool FBigEndian;
  std::vector<std::vector<TEntry>> FDirectories;
  std::vector<std::vector<std::uint8_t>> FBlocks;
  int FNext = kNone;
};

}  // namespace

// Fields that are zero or empty are left out, but the main directory is always there, even without
// entries. The result has neither marker nor length, so it can serve as the data of a segment.
std::vector<std::uint8_t> ExifSegment(const TExifFields& fields) {
  TTiffBuilder tiff(fields.BigEndian);
  const int main = tiff.AddDirectory();
  if (fields.Orientation != 0) tiff.Short(main, 274, static_cast<std::uint16_t>(fields.Orientation));
  // Only 0/0 counts as absent, so a test can still write a fraction with a zero denominator, such
  // as 72/0.
  if (fields.XResolution[1] != 0 || fields.XResolution[0] != 0) tiff.Rational(main, 282, fields.XResolution);
  if (fields.YResolution[1] != 0 || fields.YResolution[0] != 0) tiff.Rational(main, 283, fields.YResolution);
  if (fields.ResolutionUnit != 0) tiff.Short(main, 296, static_cast<std::uint16_t>(fields.ResolutionUnit));
  if (!fields.DateTime.empty()) tiff.Text(main, 306, fields.DateTime);
  // The interop directory hangs off the exif directory, so an interop index alone is reason enough
  // to create both.
  if (!fields.DateTimeOriginal.empty() || !fields.InteropIndex.empty()) {
    const int exif = tiff.AddDirectory();
    tiff.Pointer(main, 34665, exif);
    if (!fields.DateTimeOriginal.empty()) tiff.Text(exif, 36867, fields.DateTimeOriginal);
    if (!fields.InteropIndex.empty()) {
      const int interop = tiff.AddDirectory();
      tiff.Pointer(exif, 40965, interop);
      tiff.Text(interop, 1, fields.InteropIndex);
      tiff.Add(interop, {2, 7, 4, {'0', '1', '0', '0'}});
    }
  }
  if (!fields.Thumbnail.empty()) {
    const int thumbnail = tiff.AddDirectory();
    // The chain goes by index and not by position, so the thumbnail directory may come after the
    // exif and interop directories and still follow the main one.
    tiff.SetNext(thumbnail);
    tiff.Short(thumbnail, 259, 6);
    tiff.BlockOffset(thumbnail, 513, tiff.AddBlock(fields.Thumbnail));
    tiff.Long(thumbnail, 514, static_cast<std::uint32_t>(fields.Thumbnail.size()));
  }
  // These six bytes go in front of the finished structure, so its offsets count from the byte
  // order mark and not from the start of the segment.
  std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  const auto body = tiff.Bytes();
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

}  // namespace lumora::test
