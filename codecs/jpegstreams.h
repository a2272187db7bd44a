// libjpeg's stream managers over our streams: TJpegSource feeds a decompressor, TJpegDestination
// takes a compressor's output. Both move data in 64 KiB blocks through a buffer of their own.
//
// The source never fails: when the stream is exhausted it hands libjpeg a made-up end-of-image
// marker (FF D9), as often as it is asked, with libjpeg's "Premature end of JPEG file" warning,
// and remembers that the data ended early; running dry on the very first fill (an empty stream)
// also sets the abort flag. The destination writes the whole
// buffer whenever it is full and the rest at the end; a stream that takes fewer bytes than offered
// sets the abort flag, and from then on output is dropped. Exceptions of the stream itself pass
// through libjpeg to the caller.
#pragma once

#include <cstdint>
#include <memory>

struct jpeg_decompress_struct;
struct jpeg_compress_struct;

namespace lumora {

class TStream;
struct TProgressRec;

inline constexpr std::int64_t kJpegStreamBufferSize = 65536;

class TJpegSource {
public:
  TJpegSource(TStream& stream, TProgressRec& progress);
  TJpegSource(const TJpegSource&) = delete;
  TJpegSource& operator=(const TJpegSource&) = delete;
  ~TJpegSource();

  // Makes this the decompressor's data source (the decompressor must not outlive it).
  void Attach(jpeg_decompress_struct& info);
  // The stream ended before libjpeg was done: an end-of-image marker had to be made up.
  bool EndMadeUp() const;
  // Bytes read ahead from the stream that libjpeg has not consumed yet.
  std::int64_t BytesBuffered() const;
  // Moves the stream back over the bytes read ahead but not consumed, so that it stands right after
  // the data libjpeg used.
  void ReturnUnusedBytes();

private:
  struct TManager;
  std::unique_ptr<TManager> FManager;
};

class TJpegDestination {
public:
  TJpegDestination(TStream& stream, TProgressRec& progress);
  TJpegDestination(const TJpegDestination&) = delete;
  TJpegDestination& operator=(const TJpegDestination&) = delete;
  ~TJpegDestination();

  void Attach(jpeg_compress_struct& info);

private:
  struct TManager;
  std::unique_ptr<TManager> FManager;
};

}  // namespace lumora
