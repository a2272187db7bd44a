// The source and destination managers: libjpeg's manager records extended with the stream, the
// progress record and a buffer, recovered from the libjpeg object in each callback.
#include "codecs/jpegstreams.h"

#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/lmcodecfailure.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora {

// Lets libjpeg pull compressed bytes from a stream and push them to one, a block at a time. Attach
// hangs a manager on the libjpeg object, and libjpeg then calls back whenever its buffer runs dry
// or fills up. Both sides share the next-byte pointer and byte count in the base record, which
// libjpeg advances between callbacks. Trouble goes to the progress record while the callbacks keep
// returning TRUE, so coding runs on to its normal end.
struct TJpegSource::TManager : jpeg_source_mgr {
  TStream* Stream = nullptr;
  TProgressRec* Progress = nullptr;
  // Left uninitialised: libjpeg reads only the bytes that bytes_in_buffer covers.
  std::unique_ptr<JOCTET[]> Buffer = std::make_unique_for_overwrite<JOCTET[]>(kJpegStreamBufferSize);
  bool FirstFill = true;
  bool EndMadeUp = false;

  static TManager& Of(j_decompress_ptr info) { return static_cast<TManager&>(*info->src); }

  // Nothing to reset here: the constructor's zero byte count forces the first fill, and bytes
  // already buffered survive a new header read.
  static void InitSource(j_decompress_ptr) {}
  static void TermSource(j_decompress_ptr) {}

  static boolean FillInputBuffer(j_decompress_ptr info) {
    TManager& self = Of(info);
    std::int64_t count = self.Stream->Read(self.Buffer.get(), kJpegStreamBufferSize);
    if (count <= 0) {
      if (self.FirstFill) self.Progress->Abort(TLMFailure::Truncated, "no JPEG data");
      WARNMS(info, JWRN_JPEG_EOF);
      self.Buffer[0] = 0xFF;
      self.Buffer[1] = JPEG_EOI;
      count = 2;
      // From here the buffer holds bytes that never came from the stream, so they must not be
      // counted or seeked back over.
      self.EndMadeUp = true;
    }
    self.FirstFill = false;
    self.next_input_byte = self.Buffer.get();
    self.bytes_in_buffer = static_cast<std::size_t>(count);
    return TRUE;
  }

  static void SkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    TManager& self = Of(info);
    auto remaining = static_cast<std::size_t>(count);
    // With 100 bytes buffered, skipping 70000 leaves 69900, a full refill of 65536 leaves 4364,
    // and the pointer then moves that far into the next block. An exact fit empties the buffer
    // without reading.
    while (remaining > self.bytes_in_buffer) {
      remaining -= self.bytes_in_buffer;
      FillInputBuffer(info);
      // Past the end there is only the made-up marker, which libjpeg must still see.
      if (self.EndMadeUp) return;
    }
    self.next_input_byte += remaining;
    self.bytes_in_buffer -= remaining;
  }
};

TJpegSource::TJpegSource(TStream& stream, TProgressRec& progress) : FManager(std::make_unique<TManager>()) {
  TManager& m = *FManager;
  m.Stream = &stream;
  m.Progress = &progress;
  m.init_source = TManager::InitSource;
  m.fill_input_buffer = TManager::FillInputBuffer;
  m.skip_input_data = TManager::SkipInputData;
  m.resync_to_restart = jpeg_resync_to_restart;
  m.term_source = TManager::TermSource;
  m.next_input_byte = nullptr;
  m.bytes_in_buffer = 0;
}

TJpegSource::~TJpegSource() = default;

void TJpegSource::Attach(jpeg_decompress_struct& info) { info.src = FManager.get(); }

bool TJpegSource::EndMadeUp() const { return FManager->EndMadeUp; }

std::int64_t TJpegSource::BytesBuffered() const {
  return FManager->EndMadeUp ? 0 : static_cast<std::int64_t>(FManager->bytes_in_buffer);
}

void TJpegSource::ReturnUnusedBytes() {
  TManager& m = *FManager;
  if (m.EndMadeUp || m.bytes_in_buffer == 0) return;
  m.Stream->Seek(-static_cast<std::int64_t>(m.bytes_in_buffer), TSeekOrigin::soCurrent);
  // Makes a second call harmless and forces any later read to refill from the new position.
  m.bytes_in_buffer = 0;
}

struct TJpegDestination::TManager : jpeg_destination_mgr {
  TStream* Stream = nullptr;
  TProgressRec* Progress = nullptr;
  std::unique_ptr<JOCTET[]> Buffer = std::make_unique_for_overwrite<JOCTET[]>(kJpegStreamBufferSize);
  bool Failed = false;

  static TManager& Of(j_compress_ptr info) { return static_cast<TManager&>(*info->dest); }

  void Write(std::int64_t count) {
    // After one short write later blocks are dropped, so nothing lands behind the gap.
    if (Failed || count <= 0) return;
    if (Stream->Write(Buffer.get(), count) != count) {
      Failed = true;
      Progress->Abort(TLMFailure::FileError, ShortWriteDetail(*Stream));
    }
  }
  void Rewind() {
    next_output_byte = Buffer.get();
    free_in_buffer = static_cast<std::size_t>(kJpegStreamBufferSize);
  }

  static void InitDestination(j_compress_ptr info) { Of(info).Rewind(); }
  // Called when the buffer is full, whatever free_in_buffer says.
  static boolean EmptyOutputBuffer(j_compress_ptr info) {
    TManager& self = Of(info);
    self.Write(kJpegStreamBufferSize);
    self.Rewind();
    return TRUE;
  }
  static void TermDestination(j_compress_ptr info) {
    TManager& self = Of(info);
    // Only the used part goes out: with 65000 bytes free, 536 are written.
    self.Write(kJpegStreamBufferSize - static_cast<std::int64_t>(self.free_in_buffer));
    self.Rewind();
  }
};

TJpegDestination::TJpegDestination(TStream& stream, TProgressRec& progress)
    : FManager(std::make_unique<TManager>()) {
  TManager& m = *FManager;
  m.Stream = &stream;
  m.Progress = &progress;
  m.init_destination = TManager::InitDestination;
  m.empty_output_buffer = TManager::EmptyOutputBuffer;
  m.term_destination = TManager::TermDestination;
  m.Rewind();
}

TJpegDestination::~TJpegDestination() = default;

// The compressor keeps a plain pointer, so this object must live until compression finishes, when
// the last partial block is written.
void TJpegDestination::Attach(jpeg_compress_struct& info) { info.dest = FManager.get(); }

}  // namespace lumora
