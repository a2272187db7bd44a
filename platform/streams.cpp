// Implementation of the byte streams declared in streams.h.
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/exceptions.h"

namespace lumora {

namespace {

// Upper bound of the buffer CopyFrom allocates, so copying a large stream needs 1 MiB of memory
// rather than the size of the stream.
constexpr std::int64_t kCopyChunk = 1 << 20;

// Turns an offset and origin into an absolute position for the two memory streams. The result can
// be negative (offset -30 from position 10 gives -20), so both callers clamp it to 0; it can also
// lie beyond size, which streams allow.
std::int64_t resolve_seek(std::int64_t offset, TSeekOrigin origin, std::int64_t position,
                          std::int64_t size) {
  const auto relative_to = [offset](std::int64_t base) {
    // Offsets come from file fields: a sum past the 64-bit range saturates instead of wrapping.
    std::int64_t target;
    // A sum overflows only when both operands have the same sign, so the sign of offset tells
    // which end of the range was passed.
    if (__builtin_add_overflow(base, offset, &target))
      return offset < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return target;
  };
  switch (origin) {
    case TSeekOrigin::soBeginning: return offset;
    case TSeekOrigin::soCurrent: return relative_to(position);
    case TSeekOrigin::soEnd: return relative_to(size);
  }
  return position;
}

// The system's text for an errno value, as users see it in file error messages.
std::string system_error_text(int error) { return std::strerror(error); }

// Used for error messages only. The path is normalised as text, without following links:
// "a/../b.png" under /tmp becomes "/tmp/b.png". If the absolute path cannot be found, the name is
// shown as given, so reporting one error does not raise another.
std::string expanded_file_name(const std::string& fileName) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(fileName, ec);
  return ec ? fileName : absolute.lexically_normal().string();
}

}  // namespace

// ---- TStream ---------------------------------------------------------------------------------

std::int64_t TStream::Size() {
  // The size is measured by seeking to the end, so the position has to be remembered first and
  // restored afterwards; otherwise asking for the size would disturb the next read or write.
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// Read may move only part of the request, so the loop continues until count is used up, and only a
// call that moves nothing counts as failure. Bytes read before the failure stay in buffer and the
// stream has advanced past them. A count of 0 or less does nothing.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int64_t moved = Read(bytes, count);
    if (moved <= 0) {
      const std::string reason = ErrorText();
      if (reason.empty()) throw EReadError();
      throw EReadError("Stream read error: " + reason);
    }
    bytes += moved;
    count -= moved;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const std::int64_t moved = Write(bytes, count);
    if (moved <= 0) {
      const std::string reason = ErrorText();
      if (reason.empty()) throw EWriteError();
      throw EWriteError("Stream write error: " + reason);
    }
    bytes += moved;
    count -= moved;
  }
}

// Writes at this stream's current position. A 2.5 MiB copy runs as chunks of 1, 1 and 0.5 MiB;
// when source ends early, the chunks before the failing one have already been written.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const std::int64_t total = count;
  // The inner max keeps the buffer at one byte or more when source is empty; the loop is then
  // skipped and 0 is returned.
  auto chunk = std::make_unique<std::uint8_t[]>(
      static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(count, 1), kCopyChunk)));
  while (count > 0) {
    const std::int64_t n = std::min(count, kCopyChunk);
    source.ReadBuffer(chunk.get(), n);
    WriteBuffer(chunk.get(), n);
    count -= n;
  }
  return total;
}

// ---- TMemoryViewStream -----------------------------------------------------------------------

TMemoryViewStream::TMemoryViewStream(const void* data, std::int64_t size)
    : FData(static_cast<const std::uint8_t*>(data)), FSize(std::max<std::int64_t>(size, 0)) {}

// The position may lie past the end after a seek, so it is tested first; this keeps FSize -
// FPosition positive for the copy.
std::int64_t TMemoryViewStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const std::int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FData + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryViewStream::Write(const void*, std::int64_t) {
  throw EWriteError();
}

std::int64_t TMemoryViewStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = std::max<std::int64_t>(0, resolve_seek(offset, origin, FPosition, FSize));
  return FPosition;
}

void TMemoryViewStream::SetSize(std::int64_t) { throw EWriteError(); }

// ---- TMemoryStream ---------------------------------------------------------------------------

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

// Makes room for needed bytes without touching FSize, so callers set the size and zero any gap
// themselves. The block may move, which invalidates pointers taken from Memory().
void TMemoryStream::EnsureCapacity(std::int64_t needed) {
  if (needed <= FCapacity) return;
  // Grow geometrically so that a sequence of small writes costs linear time.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 2;
  if (needed > kLargest) throw EOutOfMemory("Out of memory while expanding memory stream");
  // Takes the larger of the request and 1.5 times the old capacity, then rounds up to a multiple
  // of 8 KiB. With a capacity of 8192 and a request for 8193 bytes, this gives 12288, rounded to
  // 16384.
  std::int64_t capacity = std::max<std::int64_t>(needed, FCapacity + FCapacity / 2);
  capacity = (capacity + 0x1FFF) & ~std::int64_t{0x1FFF};
  // When realloc fails, the old block is still allocated, so FMemory is replaced only after the
  // null check; assigning the result directly would lose the content.
  void* grown = std::realloc(FMemory, static_cast<std::size_t>(capacity));
  if (!grown) throw EOutOfMemory("Out of memory while expanding memory stream");
  FMemory = static_cast<std::uint8_t*>(grown);
  FCapacity = capacity;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  const std::int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Compared by subtraction because FPosition + count could itself overflow; FPosition is never
  // negative, so the subtraction cannot.
  if (count > std::numeric_limits<std::int64_t>::max() - FPosition)
    throw EOutOfMemory("Out of memory while expanding memory stream");
  const std::int64_t end = FPosition + count;
  // Only a write that passes the end changes the size. With size 10, position 15 and 5 bytes to
  // write, end is 20: bytes 10 to 14 are zeroed and the data fills 15 to 19.
  if (end > FSize) {
    EnsureCapacity(end);
    // A write beyond the end leaves the gap zero-filled rather than holding stale bytes.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = std::max<std::int64_t>(0, resolve_seek(offset, origin, FPosition, FSize));
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  newSize = std::max<std::int64_t>(newSize, 0);
  EnsureCapacity(newSize);
  // Shrinking keeps the block and its old bytes, so growth has to clear them: going from size 10
  // to 4 and back to 10 leaves bytes 4 to 9 zero.
  if (newSize > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(newSize - FSize));
  FSize = newSize;
  FPosition = std::min(FPosition, FSize);
}

// Unlike SetSize(0), this gives the memory back. The stream remains usable, since realloc on a
// null block allocates a new one.
void TMemoryStream::Clear() {
  std::free(FMemory);
  FMemory = nullptr;
  FSize = FCapacity = FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  // Sizing the block first lets the data be read straight into it, with no intermediate buffer.
  // The old content is gone from here on, even if the read then raises.
  SetSize(size);
  if (size > 0) source.ReadBuffer(FMemory, size);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// Writes the whole content wherever this stream's position is, and leaves that position alone;
// dest receives it at its own current position.
void TMemoryStream::SaveToStream(TStream& dest) const {
  if (FSize > 0) dest.WriteBuffer(FMemory, FSize);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- THandleStream ---------------------------------------------------------------------------

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::int64_t total = 0;
  while (total < count) {
    const ssize_t n = ::read(FHandle, bytes + total, static_cast<std::size_t>(count - total));
    // A call interrupted by a signal before moving data is neither an error nor the end, so it is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    // End of file (n of 0) clears the error, so ErrorText stays empty there and ReadBuffer raises
    // its plain message. Bytes moved before an error are still returned as the total.
    FLastError = n < 0 ? errno : 0;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::int64_t total = 0;
  while (total < count) {
    const ssize_t n = ::write(FHandle, bytes + total, static_cast<std::size_t>(count - total));
    if (n < 0 && errno == EINTR) continue;
    FLastError = n < 0 ? errno : 0;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

std::string THandleStream::ErrorText() const { return FLastError != 0 ? system_error_text(FLastError) : std::string(); }

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  // Failure, as on a pipe, is reported as -1 and not raised.
  return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

void THandleStream::SetSize(std::int64_t newSize) {
  const std::int64_t position = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(std::max<std::int64_t>(newSize, 0))) != 0) {
    // Saved at once, because building the message may call functions that change errno.
    const int error = errno;
    throw EInOutError(system_error_text(error), error);
  }
  // ftruncate leaves the file offset where it was, so a position beyond the new end is pulled
  // back, as TMemoryStream does.
  if (position > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

// Asking the descriptor leaves the file position alone; seeking is only the fallback.
std::int64_t THandleStream::Size() {
  struct stat info {};
  if (::fstat(FHandle, &info) != 0) return TStream::Size();
  return static_cast<std::int64_t>(info.st_size);
}

std::optional<TFileIdentity> THandleStream::Identity() const {
  struct stat info {};
  if (::fstat(FHandle, &info) != 0) return std::nullopt;
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  // Seconds and nanoseconds are joined into one count, so 5 s and 20 ns become 5000000020.
  return TFileIdentity{.Device = static_cast<std::uint64_t>(info.st_dev),
                       .Inode = static_cast<std::uint64_t>(info.st_ino),
                       .Size = static_cast<std::int64_t>(info.st_size),
                       .ModifiedNs = info.st_mtim.tv_sec * kNsPerSecond + info.st_mtim.tv_nsec,
                       .ChangedNs = info.st_ctim.tv_sec * kNsPerSecond + info.st_ctim.tv_nsec};
}

// ---- TFileStream -----------------------------------------------------------------------------

namespace {

int open_flags_for_mode(std::uint16_t mode) {
  // Tested before the bits are split: fmCreate has all bits set and would otherwise be refused as
  // access 3 with sharing 15. A mode of 0x0022 splits into access 2 and sharing 2 and gives
  // O_RDWR; sharing never affects the flags.
  if (mode == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  const unsigned access = mode & 0x3;
  const unsigned sharing = (mode >> 4) & 0xF;
  if (access > 2 || sharing > 4) return -1;
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode)
    : THandleStream(-1), FFileName(fileName) {
  const bool creating = mode == fmCreate;
  // Always throws, so the code after each call runs only on success. The error number is passed by
  // value, which captures errno before the message is built.
  auto fail = [&](int error) -> void {
    const std::string reason = system_error_text(error);
    const std::string name = expanded_file_name(fileName);
    if (creating) throw EFCreateError("Cannot create file \"" + name + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + name + "\". " + reason);
  };
  const int flags = open_flags_for_mode(mode);
  if (flags < 0) fail(EINVAL);
  const int fd = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno);
  struct stat info {};
  // Linux lets a folder be opened for reading, so it is refused here. The descriptor is closed by
  // hand because the destructor does not run when a constructor throws.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    fail(EISDIR);
  }
  SetHandle(fd);
}

TFileStream::~TFileStream() {
  if (Handle() >= 0) ::close(Handle());
}

// ---- TReplacingFileStream --------------------------------------------------------------------

namespace {

// The file a name stands for: the name itself, or the end of its chain of links.
std::string replaced_file_of(const std::string& fileName) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(fileName, error);
  if (error || !std::filesystem::is_symlink(status)) return fileName;
  // Renaming onto a link would replace the link itself, so the path it leads to becomes the
  // target.
  const auto target = std::filesystem::weakly_canonical(fileName, error);
  return error ? fileName : target.string();
}

// A fresh file beside target, created exclusively; its name is written into name.
int create_temporary_beside(const std::string& target, std::string& name) {
  const std::filesystem::path path(target);
  // The temporary file must share the target's folder because rename cannot cross file systems.
  // "photo.png" gives the pattern "./.photo.png.XXXXXX".
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp overwrites the X characters in pattern with the name it chose. That name is passed on
  // only on success, so an empty name keeps meaning that there is no temporary file.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) name = pattern;
  return fd;
}

}  // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& fileName)
    : THandleStream(-1), FFileName(fileName), FTarget(replaced_file_of(fileName)) {
  struct stat existing {};
  const bool exists = ::stat(FTarget.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
    throw EFCreateError("Cannot create file \"" + expanded_file_name(fileName) + "\". " + system_error_text(EISDIR));
  // A file its owner made read-only stays protected, as it would be against being overwritten.
  if (exists && S_ISREG(existing.st_mode) && ::access(FTarget.c_str(), W_OK) != 0)
    throw EFCreateError("Cannot create file \"" + expanded_file_name(fileName) + "\". " + system_error_text(errno));
  if (exists && !S_ISREG(existing.st_mode)) {
    TFileStream direct(FTarget, fmCreate);  // raises with the reason
    // The local stream closes its own descriptor on return, so this object keeps a duplicate.
    // FTemporary stays empty, which makes Commit skip the rename and the destructor skip the
    // removal.
    SetHandle(::dup(direct.Handle()));
    return;
  }
  const int fd = create_temporary_beside(FTarget, FTemporary);
  if (fd < 0)
    throw EFCreateError("Cannot create file \"" + expanded_file_name(fileName) + "\". " + system_error_text(errno));
  // The new file gets the permissions of the one it replaces, or those a new file would get.
  mode_t mode = existing.st_mode & 07777;
  // mkostemp creates the file for its owner alone, so the mode is set explicitly. The mask can be
  // read only by setting it, hence the pair of calls; a mask of 022 gives 0644.
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  SetHandle(fd);
}

TReplacingFileStream::~TReplacingFileStream() {
  if (Handle() >= 0) ::close(Handle());
  if (!FCommitted && !FTemporary.empty()) ::unlink(FTemporary.c_str());
}

// No fsync: the rename guards against failed writes, which is what callers ask for; forcing every
// saved picture to the platter would cost tens of milliseconds each and buys only crash ordering.
void TReplacingFileStream::Commit() {
  if (FCommitted) return;
  // A failed rename leaves FCommitted false, so the destructor still removes the temporary file
  // and the old file stays as it was.
  if (!FTemporary.empty() && ::rename(FTemporary.c_str(), FTarget.c_str()) != 0)
    throw EWriteError("Cannot replace \"" + expanded_file_name(FFileName) + "\". " + system_error_text(errno));
  FCommitted = true;
}

}  // namespace lumora
