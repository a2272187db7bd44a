// One decode or one encode through the load and save dispatcher, for timing whole programs against
// peer tools on the same files (bench/tgapcx_vs_peers.sh):
//
//   codec_once decode FILE                           reads FILE the way programs load files (the
//                                                    image container's Read: format by extension,
//                                                    then by content)
//   codec_once encode IN.ppm OUT [--uncompressed]    writes the PPM's picture in the format that
//                                                    OUT's extension names, run-length encoded
//                                                    unless told otherwise (Targa, PCX)
//
// Exit status 0 on success, 1 when the file cannot be read or written, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/benchppm.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lumoraio.h"

namespace {

using namespace lumora;

int decode(const std::string& path) {
  TLMBitmap bitmap;
  return bitmap.Read(path) && !bitmap.IsEmpty() ? 0 : 1;
}

int encode(const std::string& in, const std::string& out, bool uncompressed) {
  TLMBitmap bitmap;
  if (!ReadPpm(in, bitmap)) return 1;
  TLumoraIO io(bitmap);
  if (uncompressed) {
    io.Params().TgaCompressed = false;
    io.Params().PcxCompression = 0;
  }
  io.SaveToFile(out, fiUnknown);
  return io.Aborting() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "decode" && argc == 3) return decode(argv[2]);
  const bool uncompressed = argc == 5 && std::strcmp(argv[4], "--uncompressed") == 0;
  if (what == "encode" && (argc == 4 || uncompressed)) return encode(argv[2], argv[3], uncompressed);
  std::fprintf(stderr, "usage: %s decode FILE | encode IN.ppm OUT [--uncompressed]\n", argv[0]);
  return 2;
}
