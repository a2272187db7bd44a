// The run-length encoder of BMP rows. Equal neighbours start a run (at most 255 pixels, cut by the
// shared SplitRuns); the pixels between runs go out as literals in pieces of at most 255: one pixel
// as a run of 1, two as runs of 1 (RLE4: one run of 2 whose nibbles alternate between them), more in
// absolute mode.
#include "codecs/bmprle.h"

#include "codecs/lmrowtransfer.h"
#include "codecs/lmrunlength.h"

namespace lumora::bmp {

namespace {

constexpr int kMaxRun = 255;

class TRowEncoder {
public:
  TRowEncoder(const std::uint8_t* indexes, bool fourBit, std::vector<std::uint8_t>& out)
      : FIndexes(indexes), FFourBit(fourBit), FOut(out) {}

  void Run(std::uint8_t index, int count) {
    Pair(count, FFourBit ? index * 17 : index);
  }

  void Literals(int from, int count) {
    while (count > 0) {
      const int piece = std::min(count, kMaxRun);
      LiteralPiece(from, piece);
      from += piece;
      count -= piece;
    }
  }

private:
  void Pair(int first, int second) {
    FOut.push_back(static_cast<std::uint8_t>(first));
    FOut.push_back(static_cast<std::uint8_t>(second));
  }

  void LiteralPiece(int from, int count) {
    const std::uint8_t* pixels = FIndexes + from;
    if (count == 1) {
      Pair(1, FFourBit ? pixels[0] << 4 : pixels[0]);
    } else if (count == 2 && FFourBit) {
      Pair(2, pixels[0] << 4 | pixels[1]);
    } else if (count == 2) {
      Pair(1, pixels[0]);
      Pair(1, pixels[1]);
    } else {
      Pair(0, count);
      const std::size_t bytes = FFourBit ? (static_cast<std::size_t>(count) + 1) / 2 : count;
      const std::size_t start = FOut.size();
      FOut.resize(start + bytes + (bytes & 1), 0);
      PackIndexes(pixels, FFourBit ? 4 : 8, FOut.data() + start, count);
    }
  }

  const std::uint8_t* FIndexes;
  bool FFourBit;
  std::vector<std::uint8_t>& FOut;
};

}  // namespace

void EncodeRleRow(const std::uint8_t* indexes, int width, bool fourBit, std::vector<std::uint8_t>& out) {
  TRowEncoder encoder(indexes, fourBit, out);
  SplitRuns(
      width, kMaxRun, [indexes](int a, int b) { return indexes[a] == indexes[b]; },
      [&](int first, int length) { encoder.Run(indexes[first], length); },
      [&](int first, int length) { encoder.Literals(first, length); });
  out.insert(out.end(), kRleEndOfRow.begin(), kRleEndOfRow.end());
}

}  // namespace lumora::bmp
