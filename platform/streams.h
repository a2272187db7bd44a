// Byte streams: the abstract `TStream` with positioned reads and writes, a growing memory stream,
// a read-only view over caller-owned memory, and streams over POSIX file descriptors.
//
// Invariants shared by all streams: positions and sizes are 64-bit; a position may lie beyond the
// end (reads there return 0 bytes, writes there extend the stream); `ReadBuffer`/`WriteBuffer`
// raise on a short transfer while `Read`/`Write` report how much they moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumora {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Moves up to count bytes; returns the number moved (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position measured from the start.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t newSize) = 0;
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Why the last transfer moved fewer bytes than asked when the system refused it ("No space left
  // on device"); empty when it did not, or for streams without a system behind them.
  virtual std::string ErrorText() const { return {}; }

  // Whole-buffer transfers: raise EReadError / EWriteError when fewer bytes move, naming the
  // system's reason when there is one.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  void WriteBuffer(std::span<const std::uint8_t> bytes) {
    WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }

  // Copies count bytes from the current position of source; count 0 copies the whole of source
  // from its start. Raises EReadError when source ends early. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// Read-only stream over memory the caller owns and keeps alive; writing raises EWriteError.
class TMemoryViewStream : public TStream {
public:
  TMemoryViewStream(const void* data, std::int64_t size);
  explicit TMemoryViewStream(std::span<const std::uint8_t> bytes)
      : TMemoryViewStream(bytes.data(), static_cast<std::int64_t>(bytes.size())) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override { return FSize; }

  const std::uint8_t* Memory() const { return FData; }

private:
  const std::uint8_t* FData;
  std::int64_t FSize;
  std::int64_t FPosition = 0;
};

// Growing stream in one heap block; Memory() stays valid until the next size change.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Raises EOutOfMemory when the block cannot grow; the old content stays.
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override { return FSize; }

  std::uint8_t* Memory() { return FMemory; }
  const std::uint8_t* Memory() const { return FMemory; }
  std::span<const std::uint8_t> Bytes() const {
    return {FMemory, static_cast<std::size_t>(FSize)};
  }
  void Clear();
  // Replaces the content with the whole of source (from its start) / of the named file.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& dest) const;
  void SaveToFile(const std::string& fileName) const;

private:
  void EnsureCapacity(std::int64_t needed);

  std::uint8_t* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
};

// What tells one file's content from another's: the file itself (device and inode), its size and
// its last modification and status change, to the nanosecond. Two reads that find the same identity
// read the same bytes, unless the file was rewritten in place within the clock's resolution.
struct TFileIdentity {
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0, ChangedNs = 0;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

// Stream over an open file descriptor it does not own. A read or write the system refuses (a full
// disk, an I/O error) ends short and keeps the system's reason for ErrorText.
class THandleStream : public TStream {
public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  std::string ErrorText() const override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Raises EInOutError when the file cannot be resized (a full disk, a read-only handle).
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

  int Handle() const { return FHandle; }
  // The identity of the open file; none when the descriptor cannot tell it.
  std::optional<TFileIdentity> Identity() const;

protected:
  void SetHandle(int handle) { FHandle = handle; }

private:
  int FHandle;
  int FLastError = 0;
};

// File-mode words: fmCreate, or an access value in the low two bits combined with a sharing value
// in bits 4-7. Sharing is checked for validity; Linux has no mandatory share locks.
inline constexpr std::uint16_t fmCreate = 0xFFFF;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A named file opened in a file mode; owns and closes its descriptor.
// Raises EFCreateError "Cannot create file "<name>". <reason>" when fmCreate fails and
// EFOpenError "Cannot open file "<name>". <reason>" otherwise (invalid modes included).
class TFileStream : public THandleStream {
public:
  TFileStream(const std::string& fileName, std::uint16_t mode);
  ~TFileStream() override;

  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

// An output file that replaces its name only once it is complete. It is written under a temporary
// name in the same folder ("<folder>/.<name>.XXXXXX") and Commit renames it over the final name, keeping the permissions of the file it replaces; destroyed without Commit
// (a failed or abandoned write), it removes the temporary file. So a write that fails, on a full
// disk or in a codec, leaves neither a partial file nor a truncated old one. A name that is a link
// is written through to the file it points at; a name that exists as something other than a regular
// file (a device, a pipe) is written directly.
// Raises EFCreateError "Cannot create file "<name>". <reason>" when the file cannot be created.
class TReplacingFileStream : public THandleStream {
public:
  explicit TReplacingFileStream(const std::string& fileName);
  ~TReplacingFileStream() override;
  TReplacingFileStream(const TReplacingFileStream&) = delete;
  TReplacingFileStream& operator=(const TReplacingFileStream&) = delete;

  // Puts the written file in place; raises EWriteError with the system's reason when it cannot.
  void Commit();
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;  // as given
  std::string FTarget;    // the file that is replaced (the name, or what the link names)
  std::string FTemporary;  // empty when writing directly
  bool FCommitted = false;
};

}  // namespace lumora
