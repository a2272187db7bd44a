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
#include "tests/support/tiffbuilder.h"

namespace lumora::test {

namespace {

// Makes JPEG files and EXIF segments for the tests, runs the codec on them in memory, and decodes
// the same bytes with plain libjpeg as a reference. Files go from a description through libjpeg's
// compressor to a byte vector, which can be given to both the codec and the reference decoder. The
// codec's bitmap is then brought to the reference's packed sample layout, and the largest
// difference between the two is the verdict. The helpers share no state between calls.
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

bool is_cmyk(TJpegColorSpace space) {
  return space == TJpegColorSpace::jcsCMYK || space == TJpegColorSpace::jcsYCbCrK;
}

}  // namespace

// The setup runs before the stream is read, so it can switch options of the record such as
// ReadMetadata. Progress percentages are collected in call order through a reference to the
// result.
TJpegRead ReadJpegBytes(std::span<const std::uint8_t> bytes, const TJpegReadOptions& options,
                        const TParamsSetup& setup) {
  TJpegRead read;
  if (setup) setup(*read.Params);
  TMemoryViewStream stream(bytes);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting, [&read](int percent) { read.Percentages.push_back(percent); });
  read.Rows = ReadJpegStream(stream, *read.Bitmap, *read.Params, progress, options);
  // The flag is a local that the progress record refers to, so its final value is taken only after
  // the read has returned.
  read.Aborting = aborting;
  return read;
}

TJpegWrite WriteJpegBytes(const TLMBitmap& bitmap, const TParamsSetup& setup) {
  TJpegWrite write;
  TIOParams params;
  if (setup) setup(params);
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting, [&write](int percent) { write.Percentages.push_back(percent); });
  WriteJpegStream(stream, bitmap, params, progress);
  write.Bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
  write.Aborting = aborting;
  return write;
}

std::unique_ptr<TLMBitmap> PhotoLikeImage(int width, int height) {
  auto image = std::make_unique<TLMBitmap>(width, height, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(image->ScanLine(y));
    for (int x = 0; x < width; ++x, row += 3) {
      const double dx = x - width * 0.6, dy = y - height * 0.4;
      // The phase grows by 12 radians over the longer side, nearly two full rings. The result
      // stays within 0 to 1, so green lies between 30 and 210 and the cast to a byte cannot
      // overflow.
      const double ring = 0.5 + 0.5 * std::cos(std::sqrt(dx * dx + dy * dy) * 12.0 / std::max(width, height));
      // Blue is stored first. With height 16 the last row gives 40 + 150 * 15 / 16 = 180.6, stored
      // as 180.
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
  jpeg_mem_dest(&info, &buffer, &size);
  const bool cmyk = is_cmyk(file.FileSpace);
  info.image_width = static_cast<JDIMENSION>(file.Width);
  info.image_height = static_cast<JDIMENSION>(file.Height);
  // YCCK files are fed CMYK samples too, which libjpeg converts. The other spaces, grey included,
  // start from RGB.
  info.input_components = cmyk ? 4 : 3;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that must be set before this call.
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, libjpeg_space(file.FileSpace));
  jpeg_set_quality(&info, file.Quality, TRUE);
  // jpeg_set_colorspace sets this flag itself, so the file's own choice has to come after it.
  info.write_JFIF_header = file.WriteJfif ? TRUE : FALSE;
  info.density_unit = static_cast<UINT8>(file.DensityUnit);
  info.X_density = static_cast<UINT16>(file.XDensity);
  info.Y_density = static_cast<UINT16>(file.YDensity);
  // The scan script is chosen from the component count and colour space, so both must be final
  // here.
  if (file.Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers only between the start of compression and the first scanline.
  // The JFIF header is already written by then, so these follow it.
  for (const auto& [code, data] : file.Markers)
    jpeg_write_marker(&info, code, data.data(), static_cast<unsigned>(data.size()));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(file.Width) * info.input_components);
  for (int y = 0; y < file.Height; ++y) {
    for (int x = 0; x < file.Width; ++x)
      for (int c = 0; c < info.input_components; ++c) row[static_cast<std::size_t>(x) * info.input_components + c] = file.Sample(x, y, c);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  // The memory destination sets buffer and size when compression finishes. The buffer was
  // allocated by libjpeg and belongs to the caller, hence the copy and the free.
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

TPeerImage DecodeWithLibjpeg(std::span<const std::uint8_t> bytes, TLibjpegOutput output, int denominator) {
  TLibjpegDecompressor decompressor;
  jpeg_decompress_struct& info = decompressor.Info;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Scale and output space must be set after the header is read, which resets them, and before
  // decompression starts, which fixes the output size.
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denominator);
  // Native avoids colour conversion except for YCCK, which becomes CMYK. A YCbCr file therefore
  // yields YCbCr samples here, not RGB.
  if (output == TLibjpegOutput::Native)
    info.out_color_space = info.jpeg_color_space == JCS_YCCK ? JCS_CMYK : info.jpeg_color_space;
  else
    info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  TPeerImage image{static_cast<int>(info.output_width), static_cast<int>(info.output_height), info.output_components, {}};
  image.Samples.resize(static_cast<std::size_t>(image.Width) * image.Height * image.Channels);
  // jpeg_read_scanlines advances output_scanline itself, so the counter both ends the loop and
  // selects the target row.
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[] = {image.Samples.data() + static_cast<std::size_t>(info.output_scanline) * image.Width * image.Channels};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  return image;
}

TPeerImage PeerImageOf(const TLMBitmap& image) {
  TPeerImage peer{image.Width(), image.Height(), 0, {}};
  switch (image.PixelFormat()) {
    case TLMPixelFormat::lm8g: peer.Channels = 1; break;
    case TLMPixelFormat::lm24RGB: peer.Channels = 3; break;
    case TLMPixelFormat::lmCMYK: peer.Channels = 4; break;
    default: return {};
  }
  peer.Samples.resize(static_cast<std::size_t>(peer.Width) * peer.Height * peer.Channels);
  // Rows are fetched one by one through ScanLine, so the packed copy does not depend on how the
  // bitmap spaces its rows.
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

// Byte samples differ by at most 255, so 256 marks images that cannot be compared and exceeds
// every possible real difference.
int MaxDifference(const TLMBitmap& image, const TPeerImage& peer) {
  const TPeerImage own = PeerImageOf(image);
  if (own.Channels == 0 || own.Width != peer.Width || own.Height != peer.Height) return 256;
  // A one-channel peer fits any image. Otherwise the peer needs at least as many channels as the
  // image, and extra ones are ignored.
  if (peer.Channels != 1 && peer.Channels < own.Channels) return 256;
  int worst = 0;
  for (int y = 0; y < own.Height; ++y)
    for (int x = 0; x < own.Width; ++x)
      for (int c = 0; c < own.Channels; ++c) {
        // A grey peer's single sample is compared with each channel, so a grey file read into
        // colour must have equal red, green and blue to match.
        const int expected = peer.Pixel(x, y)[peer.Channels == 1 ? 0 : c];
        worst = std::max(worst, std::abs(own.Pixel(x, y)[c] - expected));
      }
  return worst;
}


// Builds the segment data without marker and length. Empty or zero fields leave their tag out, so
// a test controls exactly which entries exist.
std::vector<std::uint8_t> ExifSegment(const TExifFields& fields) {
  TTiffBuilder tiff(fields.BigEndian);
  const int main = tiff.AddDirectory();
  if (fields.Orientation != 0) tiff.Short(main, 274, static_cast<std::uint16_t>(fields.Orientation));
  // Only 0/0 counts as absent: a fraction such as 72/0 is still written, which lets a test supply
  // a zero denominator.
  if (fields.XResolution[1] != 0 || fields.XResolution[0] != 0)
    tiff.Rational(main, 282, fields.XResolution[0], fields.XResolution[1]);
  if (fields.YResolution[1] != 0 || fields.YResolution[0] != 0)
    tiff.Rational(main, 283, fields.YResolution[0], fields.YResolution[1]);
  if (fields.ResolutionUnit != 0) tiff.Short(main, 296, static_cast<std::uint16_t>(fields.ResolutionUnit));
  if (!fields.DateTime.empty()) tiff.Text(main, 306, fields.DateTime);
  // The interoperability directory is reached through the EXIF directory, so an index alone is
  // enough to create both.
  if (!fields.DateTimeOriginal.empty() || !fields.InteropIndex.empty()) {
    const int exif = tiff.AddDirectory();
    tiff.Pointer(main, 34665, exif);
    if (!fields.DateTimeOriginal.empty()) tiff.Text(exif, 36867, fields.DateTimeOriginal);
    if (!fields.InteropIndex.empty()) {
      const int interop = tiff.AddDirectory();
      tiff.Pointer(exif, 40965, interop);
      tiff.Text(interop, 1, fields.InteropIndex);
      tiff.Bytes(interop, 2, TTiffBuilder::kUndefined, {'0', '1', '0', '0'});
    }
  }
  if (!fields.Thumbnail.empty()) {
    const int thumbnail = tiff.AddDirectory();
    // The thumbnail directory is chained as the successor of the main one, not reached through a
    // pointer tag like the other two.
    tiff.SetNext(main, thumbnail);
    tiff.Short(thumbnail, 259, 6);
    const int block = tiff.AddBlock(fields.Thumbnail);
    tiff.BlockOffsets(thumbnail, 513, {block});
    tiff.BlockSizes(thumbnail, 514, {block});
  }
  // TIFF offsets count from the start of the TIFF data, so the body is built on its own and the
  // six-byte header put in front without shifting them.
  std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  const auto body = tiff.Build();
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

}  // namespace lumora::test
