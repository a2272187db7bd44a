// One load or save of the library as a whole program, for the scripts that time it against other
// programs doing the same work (bench/tgapcx_vs_peers.sh, bench/pnm_ico_vs_peers.sh):
//   codec_once decode FILE [--native] [--frames N]   decodes frames 0 .. N - 1 (default 1), the
//                                                    format by extension, then by content
//   codec_once convert IN OUT                        decodes IN natively, saves OUT by its extension
//   codec_once encode IN.ppm OUT [--uncompressed]    the PPM's picture saved as OUT by its extension,
//                                                    run-length encoded unless told otherwise
//                                                    (Targa, PCX)
//   codec_once encode-raw RAW WIDTH HEIGHT LAYOUT OUT
//                                                    rows of raw samples (LAYOUT rgb8: red, green,
//                                                    blue bytes; gray16: big-endian 16-bit gray)
//                                                    saved as OUT by its extension
// Exit status 0 on success, 1 when a file cannot be read or written, 2 for wrong usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchppm.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lumoraio.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

int decode(const std::string& fileName, bool native, int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    TLumoraIO io;
    io.SetNativePixelFormat(native);
    io.Params().SetImageIndex(frame);
    if (!io.LoadFromFile(fileName, true)) return 1;
  }
  return 0;
}

int convert(const std::string& in, const std::string& out) {
  TLumoraIO io;
  io.SetNativePixelFormat(true);
  if (!io.LoadFromFile(in, true)) return 1;
  io.SaveToFile(out);
  return io.Aborting() ? 1 : 0;
}

int save(TLMBitmap& image, const std::string& out, bool uncompressed) {
  TLumoraIO io(image);
  if (uncompressed) {
    io.Params().TgaCompressed = false;
    io.Params().PcxCompression = 0;
  }
  io.SaveToFile(out);
  return io.Aborting() ? 1 : 0;
}

// The raw rows into an image of the layout's own pixel format.
bool fill_from_raw(const std::string& fileName, int width, int height, const std::string& layout, TLMBitmap& image) {
  const bool gray16 = layout == "gray16";
  if (!gray16 && layout != "rgb8") return false;
  TMemoryStream raw;
  raw.LoadFromFile(fileName);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (gray16 ? 2 : 3);
  if (raw.Size() < static_cast<std::int64_t>(rowBytes) * height) return false;
  if (!image.Allocate(width, height, gray16 ? TLMPixelFormat::lm16g : TLMPixelFormat::lm24RGB)) return false;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = raw.Memory() + rowBytes * y;
    if (gray16) {
      auto* gray = static_cast<std::uint16_t*>(image.ScanLine(y));
      for (int x = 0; x < width; ++x) gray[x] = LoadU16BE(row + 2 * x);
    } else {
      auto* colors = static_cast<TRGB*>(image.ScanLine(y));
      for (int x = 0; x < width; ++x) colors[x] = CreateRGB(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
  }
  return true;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s decode FILE [--native] [--frames N] | convert IN OUT | "
               "encode IN.ppm OUT [--uncompressed] | encode-raw RAW WIDTH HEIGHT rgb8|gray16 OUT\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 2 && args[0] == "decode") {
      bool native = false;
      int frames = 1;
      for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--native")
          native = true;
        else if (args[i] == "--frames" && i + 1 < args.size())
          frames = std::atoi(args[++i].c_str());
        else
          return usage(argv[0]);
      }
      return decode(args[1], native, frames);
    }
    if (args.size() == 3 && args[0] == "convert") return convert(args[1], args[2]);
    if ((args.size() == 3 || (args.size() == 4 && args[3] == "--uncompressed")) && args[0] == "encode") {
      TLMBitmap image;
      return ReadPpm(args[1], image) ? save(image, args[2], args.size() == 4) : 1;
    }
    if (args.size() == 6 && args[0] == "encode-raw") {
      TLMBitmap image;
      const bool filled = fill_from_raw(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4], image);
      return filled ? save(image, args[5], false) : 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return usage(argv[0]);
}
