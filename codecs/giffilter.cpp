// The GIF reader of single frames and the codec table's entries.
#include "codecs/giffilter.h"

#include <atomic>
#include <string>

#include "codecs/gifblocks.h"
#include "codecs/gifcompose.h"
#include "codecs/gifframe.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"

namespace lumora {

namespace {

// The frame alone, as stored; a frame the stream does not hold is a failed load, not an empty image.
void load_raw_frame(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  // ReadGifFrame treats an index outside the stream as no failure, so the returned count is
  // checked here: with 3 frames, 0 to 2 pass and 3 aborts. The check is skipped once the load is
  // aborting, which keeps the reason already recorded.
  const int count = ReadGifFrame(stream, bitmap, params, progress, {}, context.AlphaMask);
  const int frame = params.ImageIndex();
  if (!progress.IsAborting() && (frame < 0 || frame >= count))
    progress.Abort(TLMFailure::Truncated,
                   "the stream holds " + std::to_string(count) + " frames, frame " + std::to_string(frame) + " was asked for");
}

}  // namespace

// The count is stored before the frame is decoded, so a codec failure in the frame itself still
// returns the number of frames found. The stream's fields are likewise set before the index is
// tested, and so are filled even when the requested frame does not exist.
int ReadGifFrame(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 const TGifReadOptions& options, std::unique_ptr<TLMMask>& mask) {
  progress.Report(0);
  if (progress.IsAborting()) return 0;
  int count = 0;
  GuardCodec(progress, [&] {
    const gif::TGifStreamIndex index = gif::ReadGifIndex(stream, progress);
    count = static_cast<int>(index.Images.size());
    gif::SetStreamParams(params, index);
    const int frame = params.ImageIndex();
    if (frame >= 0 && frame < count)
      gif::ReadFrame(stream, index, frame, bitmap, params, progress, {options.ParamsOnly, options.SuppressMask}, mask);
  });
  if (!progress.IsAborting()) progress.Report(100);
  return count;
}

void LoadGifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  // Comes before the choice between raw and composed, so the record describes the frame as stored
  // and not a composed canvas. An index outside the stream does not fail here, and
  // context.Background is left as it was.
  if (context.HeaderOnly) {
    ReadGifFrame(stream, bitmap, params, progress, {.SuppressMask = true, .ParamsOnly = true}, context.AlphaMask);
    return;
  }
  if (params.GifRawFrame)
    load_raw_frame(stream, bitmap, params, progress, context);
  else
    LoadComposedGif(stream, bitmap, params, progress, context);
  // The transparent colour, when the record has one, takes precedence over the stream's background
  // colour.
  context.Background = TRGB2TColor(params.GifHasTranspColor ? params.GifTranspColor : params.GifBackground);
}

void SaveGifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext&) {
  WriteGifFrame(stream, bitmap, params, progress);
}

// Uses an abort flag and progress record of its own, so a stream that cannot be read shows up only
// as a result of 0.
int CountGifFrames(TStream& stream) {
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  int count = 0;
  GuardCodec(progress, [&] { count = static_cast<int>(gif::ReadGifIndex(stream, progress).Images.size()); });
  return aborting ? 0 : count;
}

// The hooks are looked up on each call, so the answer follows a later change of the settings.
bool GifReadable() { return static_cast<bool>(GlobalSettings().GifLzwDecompress); }
bool GifWritable() { return static_cast<bool>(GlobalSettings().GifLzwCompress); }

}  // namespace lumora
