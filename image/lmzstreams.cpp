// Deflate streams over zlib. Each keeps a 64 KiB buffer between zlib and the borrowed stream, so
// small writes and reads (the fields of a persistent form) cost no call on the underlying stream.
#include "image/lmzstreams.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "platform/exceptions.h"

namespace lumora {

namespace {

// Both classes run a zlib state against a borrowed stream and work directly on the caller's memory
// on the uncompressed side. Write feeds its bytes to Deflate, which passes compressed output on
// whenever the buffer fills, and Finish drains the rest. Read first takes bytes from Replay and
// then from Inflate, which ends by handing its output to Remember. FTotalOut and FBehind together
// give the reading position, so Seek moves back by changing FBehind alone and moves forward by
// reading.
constexpr std::size_t kBufferSize = 64 * 1024;
// zlib counts in 32-bit units; larger transfers are fed in pieces of this size.
constexpr std::int64_t kMaxPiece = 1 << 30;

}  // namespace

struct TLMZCompressionStream::TState {
  // The zeroed structure leaves the allocator hooks null, which makes zlib use its default
  // allocators.
  z_stream Z{};
  std::array<Bytef, kBufferSize> Out{};
};

struct TLMZDecompressionStream::TState {
  z_stream Z{};
  std::array<Bytef, kBufferSize> In{};
  // The last kLookBack bytes inflated, as a ring: byte n of the output sits at n % kLookBack.
  std::array<std::uint8_t, TLMZDecompressionStream::kLookBack> History{};
};

// ---- TLMZCompressionStream -----------------------------------------------------------------------

TLMZCompressionStream::TLMZCompressionStream(TStream& dest, int level)
    : FState(std::make_unique<TState>()), FDest(dest) {
  // Levels outside zlib's range are pulled in, so 12 becomes 9 and -5 becomes -1.
  if (deflateInit(&FState->Z, std::clamp(level, -1, 9)) != Z_OK) throw EOutOfMemory();
  FState->Z.next_out = FState->Out.data();
  FState->Z.avail_out = kBufferSize;
}

TLMZCompressionStream::~TLMZCompressionStream() {
  try {
    // This must come before deflateEnd, because finishing still needs the zlib state.
    Finish();
  } catch (const Exception&) {
    // A destructor cannot report it; Finish() is how callers see write errors.
  }
  deflateEnd(&FState->Z);
}

// Runs zlib until it has taken all pending input or, for Z_FINISH, until the compressed data has
// ended. The caller sets next_in and avail_in beforehand.
void TLMZCompressionStream::Deflate(int flush) {
  z_stream& z = FState->Z;
  for (;;) {
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) throw EWriteError("Compression failed");
    const bool full = z.avail_out == 0;
    // A partly filled buffer is written only at the very end. With 65000 bytes still free there,
    // 65536 - 65000 = 536 bytes go out.
    if (full || (flush == Z_FINISH && status == Z_STREAM_END)) {
      FDest.WriteBuffer(FState->Out.data(), static_cast<std::int64_t>(kBufferSize - z.avail_out));
      z.next_out = FState->Out.data();
      z.avail_out = kBufferSize;
    }
    // A full buffer may mean that zlib holds more output, so the loop goes round again even when
    // the input is used up.
    if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && !full)) return;
  }
}

std::int64_t TLMZCompressionStream::Write(const void* buffer, std::int64_t count) {
  if (FFinished) throw EWriteError("Compressed stream already finished");
  const auto* bytes = static_cast<const Bytef*>(buffer);
  for (std::int64_t left = count; left > 0;) {
    // A count of 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB, each of which fits avail_in.
    const std::int64_t piece = std::min(left, kMaxPiece);
    FState->Z.next_in = const_cast<Bytef*>(bytes);  // zlib's interface is not const-correct
    FState->Z.avail_in = static_cast<uInt>(piece);
    Deflate(Z_NO_FLUSH);
    bytes += piece;
    left -= piece;
  }
  // The total grows only after every piece was accepted. A negative count compresses nothing and
  // counts as 0.
  FTotalIn += std::max<std::int64_t>(count, 0);
  return std::max<std::int64_t>(count, 0);
}

void TLMZCompressionStream::Finish() {
  if (FFinished) return;
  FState->Z.avail_in = 0;
  Deflate(Z_FINISH);
  FFinished = true;
}

std::int64_t TLMZCompressionStream::Read(void*, std::int64_t) {
  throw EReadError("Cannot read from a compressing stream");
}

std::int64_t TLMZCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // A zero offset from the current position or the end asks for the position; both give FTotalIn,
  // as the end is always where writing stands.
  const bool query = offset == 0 && origin != TSeekOrigin::soBeginning;
  if (!query && !(origin == TSeekOrigin::soBeginning && offset == FTotalIn))
    throw EStreamError("A compressing stream cannot seek");
  return FTotalIn;
}

void TLMZCompressionStream::SetSize(std::int64_t) { throw EStreamError("A compressing stream has no size to set"); }

// ---- TLMZDecompressionStream ---------------------------------------------------------------------

TLMZDecompressionStream::TLMZDecompressionStream(TStream& source)
    : FState(std::make_unique<TState>()), FSource(source) {
  if (inflateInit(&FState->Z) != Z_OK) throw EOutOfMemory();
}

TLMZDecompressionStream::~TLMZDecompressionStream() { inflateEnd(&FState->Z); }

std::int64_t TLMZDecompressionStream::Read(void* buffer, std::int64_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Bytes behind the furthest point come first. Inflate gets a count above 0 only once FBehind is
  // 0, so new output continues exactly where the replay stopped.
  const std::int64_t replayed = Replay(out, count);
  return replayed + Inflate(out + replayed, count - replayed);
}

// Hands out again bytes that a move back left behind the position.
std::int64_t TLMZDecompressionStream::Replay(std::uint8_t* out, std::int64_t count) {
  std::int64_t produced = 0;
  while (produced < count && FBehind > 0) {
    const std::int64_t at = (FTotalOut - FBehind) % kLookBack;
    // A piece stops at the ring's edge. With FTotalOut 70000 and FBehind 10000, the first piece is
    // 5536 bytes from index 60000 and the second is 4464 bytes from index 0.
    const std::int64_t piece = std::min({count - produced, FBehind, kLookBack - at});
    std::copy_n(FState->History.data() + at, piece, out + produced);
    produced += piece;
    FBehind -= piece;
  }
  return produced;
}

std::int64_t TLMZDecompressionStream::Inflate(std::uint8_t* out, std::int64_t count) {
  z_stream& z = FState->Z;
  std::int64_t produced = 0;
  // Returning fewer bytes than asked means the compressed data has ended; a source that runs dry
  // before that raises an error instead.
  while (produced < count && !FEnded) {
    if (z.avail_in == 0) {
      const std::int64_t got = FSource.Read(FState->In.data(), kBufferSize);
      if (got <= 0) throw EReadError("Compressed data ends early");
      z.next_in = FState->In.data();
      z.avail_in = static_cast<uInt>(got);
    }
    const std::int64_t piece = std::min(count - produced, kMaxPiece);
    z.next_out = out + produced;
    z.avail_out = static_cast<uInt>(piece);
    const int status = inflate(&z, Z_NO_FLUSH);
    // zlib lowers avail_out by what it wrote: a piece of 1000 with 300 left over adds 700.
    produced += piece - z.avail_out;
    if (status == Z_STREAM_END) {
      FEnded = true;
      // Hand the bytes read past the compressed data back to the source.
      if (z.avail_in > 0) FSource.Seek(-static_cast<std::int64_t>(z.avail_in), TSeekOrigin::soCurrent);
      z.avail_in = 0;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      throw EReadError("Invalid compressed data");
    }
  }
  Remember(out, produced);
  return produced;
}

void TLMZDecompressionStream::Remember(const std::uint8_t* bytes, std::int64_t count) {
  // Only the last kLookBack bytes can be asked for again.
  const std::int64_t kept = std::min(count, kLookBack);
  for (std::int64_t done = 0; done < kept;) {
    // Uses FTotalOut from before this call, which is why it is raised last. For 100000 bytes from
    // the start, 65536 are kept: 31072 go to index 34464 onwards, then 34464 to index 0.
    const std::int64_t at = (FTotalOut + count - kept + done) % kLookBack;
    const std::int64_t piece = std::min(kept - done, kLookBack - at);
    std::copy_n(bytes + count - kept + done, piece, FState->History.data() + at);
    done += piece;
  }
  FTotalOut += count;
}

void TLMZDecompressionStream::Skip(std::int64_t count) {
  std::array<std::uint8_t, 4096> sink;
  while (count > 0) {
    // Going through Read puts the skipped bytes into the history too, so a later move back can
    // reach them.
    const std::int64_t got = Read(sink.data(), std::min<std::int64_t>(count, sink.size()));
    if (got == 0) return;
    count -= got;
  }
}

std::int64_t TLMZDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t position = FTotalOut - FBehind;
  std::int64_t target = position;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = position + offset; break;
    case TSeekOrigin::soEnd: throw EStreamError("An inflating stream cannot seek from its end");
  }
  // With 100000 bytes out the lowest target is 34464; with 500 out it is 0, which also rejects
  // negative targets.
  if (target < FTotalOut - std::min(FTotalOut, kLookBack))
    throw EStreamError("An inflating stream cannot seek that far back");
  if (target <= FTotalOut) {
    FBehind = FTotalOut - target;
  } else {
    // The target lies beyond everything inflated, so the bytes waiting for replay are dropped and
    // skipping counts from FTotalOut.
    FBehind = 0;
    Skip(target - FTotalOut);
  }
  // When the data ends during the skip, this is the end actually reached, not the target asked
  // for.
  return FTotalOut - FBehind;
}

std::int64_t TLMZDecompressionStream::Write(const void*, std::int64_t) {
  throw EWriteError("Cannot write to an inflating stream");
}

void TLMZDecompressionStream::SetSize(std::int64_t) {
  throw EStreamError("An inflating stream has no size to set");
}

std::int64_t TLMZDecompressionStream::Size() {
  throw EStreamError("The size of an inflating stream is unknown");
}

}  // namespace lumora
