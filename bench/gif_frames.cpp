// Bench driver for gif_vs_peers.sh: decodes every frame of a GIF the way the open dialog's frame
// strip and playback do (one load per frame, by file name, with the frame index set, each frame
// composed as a viewer shows it) and writes the frames one after another as RGBA rows, the output
// Pillow and ImageMagick give for the same file. With --stream every frame is loaded from a memory
// stream instead, which composes it afresh from the first frame: what the file cache saves.
//
//   gif_frames <in.gif> <out.rgba> [--stream]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "image/lmxbitmaps.h"
#include "io/lmdetect.h"
#include "io/lumoraio.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

void write_rgba(const TLMBitmap& image, std::ofstream& out) {
  const TLMBitmap* alpha = image.AlphaChannelOrNil();
  const int width = image.Width();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < image.Height(); ++y) {
    const auto* colors = static_cast<const TRGB*>(image.ScanLine(y));
    const auto* alphas = alpha ? static_cast<const std::uint8_t*>(alpha->ScanLine(y)) : nullptr;
    for (int x = 0; x < width; ++x) {
      row[4 * x] = colors[x].r;
      row[4 * x + 1] = colors[x].g;
      row[4 * x + 2] = colors[x].b;
      row[4 * x + 3] = alphas ? alphas[x] : 255;
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--stream") != 0)) {
    std::cerr << "usage: gif_frames <in.gif> <out.rgba> [--stream]\n";
    return 2;
  }
  const std::string in = argv[1];
  const bool fromStream = argc == 4;
  std::ofstream out(argv[2], std::ios::binary);
  TMemoryStream bytes;
  if (fromStream) bytes.LoadFromFile(in);
  const int frames = CountFileFrames(in);
  TLumoraIO io;
  for (int frame = 0; frame < frames; ++frame) {
    io.Params().SetImageIndex(frame);
    bytes.SetPosition(0);
    const bool loaded = fromStream ? io.LoadFromStream(bytes, fiGIF) : io.LoadFromFileFormat(in, fiGIF);
    if (!loaded) {
      std::cerr << in << ": frame " << frame << ": " << io.Failure().Text() << "\n";
      return 1;
    }
    TLMBitmap& image = *io.Target();
    if (image.PixelFormat() != TLMPixelFormat::lm24RGB) image.SetPixelFormat(TLMPixelFormat::lm24RGB);
    write_rgba(image, out);
  }
  return out ? 0 : 1;
}
