// Pixel storage of images and picture stores: the tagged block allocator, one aligned memory block
// per image, memory split into row segments when one block cannot be had, and the temporary-file
// buffer from which byte ranges are mapped into memory views and written back when released.
//
// Linux mapping. "The operating system's global allocator, fixed and zero-filled" is an anonymous
// private mmap (zero pages, returned to the system on release); "the heap" is malloc. Every block
// of the tagged allocator carries a small header in front of the returned address whose last byte
// is the tag that decides how it is released; the header is 16 bytes so that returned addresses
// keep malloc's alignment. Nothing here locks: a buffer and its views belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/streams.h"

namespace lumora {

// Blocks above this size always come from the system's page allocator instead of the heap.
inline constexpr std::int64_t kLargeBlockSize = 1048575;

// Size + a small header; from the page allocator when forceGlobal, when size > kLargeBlockSize or
// when the heap fails. Null when no memory can be had (never raises). TaggedFree(nullptr) is a
// no-op. Only forceGlobal blocks are sure to start zero-filled: other large blocks may be ones
// freed before, kept for reuse so that each new frame does not fault in fresh pages.
void* TaggedAlloc(bool forceGlobal, std::int64_t size);
void TaggedFree(void* block);

// Largest single storage block the process will allocate; 0 (the default) means no limit beyond
// the system's own. Blocks above it fail as if memory were exhausted, which lets a server cap its
// appetite and lets tests drive the fallbacks (segments, file) deterministically.
void SetMaxStorageBlockSize(std::int64_t bytes);
std::int64_t MaxStorageBlockSize();

// How an image's memory block is obtained (values stored with the image).
enum class TLMMemoryKind : std::uint8_t {
  lmmkHeap,    // malloc; failure gives "no memory"
  lmmkGlobal,  // always the page allocator (zero-filled)
  lmmkTagged,  // tagged allocator with its size rule (default)
};

// One owned memory block whose Data() is the first 64-byte aligned address in it; it carries 128
// spare bytes so that the alignment never shortens the usable size.
class TLMMemoryBlock {
public:
  TLMMemoryBlock() = default;
  TLMMemoryBlock(TLMMemoryBlock&& other) noexcept;
  TLMMemoryBlock& operator=(TLMMemoryBlock&& other) noexcept;
  ~TLMMemoryBlock() { Release(); }

  // Releases any previous block; false (and empty) when size bytes cannot be had.
  bool Allocate(TLMMemoryKind kind, std::int64_t size);
  void Release();
  std::uint8_t* Data() const { return FData; }
  bool Empty() const { return FRaw == nullptr; }

private:
  void* FRaw = nullptr;
  std::uint8_t* FData = nullptr;
  TLMMemoryKind FKind = TLMMemoryKind::lmmkTagged;
};

// Rows kept in several page-allocator blocks of SegmentRows() rows each (row 0 first).
class TLMSegmentedMemory {
public:
  TLMSegmentedMemory() = default;
  TLMSegmentedMemory(TLMSegmentedMemory&& other) noexcept = default;
  TLMSegmentedMemory& operator=(TLMSegmentedMemory&& other) noexcept = default;
  ~TLMSegmentedMemory() = default;

  // Starts with 4 segments and doubles their number while one of them cannot be had, giving up
  // when more than 4 segments would each be smaller than 10 MiB or there would be a segment per
  // row. False (and empty) on failure.
  bool Allocate(std::int64_t rowLen, int height);
  void Release();
  bool Empty() const { return FSegments.empty(); }
  int SegmentCount() const { return static_cast<int>(FSegments.size()); }
  int SegmentRows() const { return FSegmentRows; }
  std::uint8_t* Row(int row) const {
    return static_cast<std::uint8_t*>(FSegments[row / FSegmentRows].get()) +
           (row % FSegmentRows) * FRowLen;
  }

private:
  struct TTaggedDeleter {
    void operator()(void* block) const { TaggedFree(block); }
  };
  std::vector<std::unique_ptr<void, TTaggedDeleter>> FSegments;
  int FSegmentRows = 0;
  std::int64_t FRowLen = 0;
};

// Access rights of a mapped view (and of an image's row views): read fills the view from the file
// when it is mapped, write stores it back when it is released.
using TLMAccess = std::uint8_t;
inline constexpr TLMAccess lmaRead = 1;
inline constexpr TLMAccess lmaWrite = 2;
inline constexpr TLMAccess lmaReadWrite = lmaRead | lmaWrite;

// A temporary file (or, without a file, a memory stream) from which byte ranges are mapped into
// memory views. A view is a copy: changes reach the file when it is unmapped with write access.
class TLMFileBuffer {
public:
  TLMFileBuffer() = default;
  TLMFileBuffer(const TLMFileBuffer&) = delete;
  TLMFileBuffer& operator=(const TLMFileBuffer&) = delete;
  ~TLMFileBuffer();

  // Releases any previous file, then creates "<temp dir><prefix>-XXXXXXXX.tmp" (useFile) or a
  // memory stream, of size bytes. False on any failure (no directory, full disk, ...).
  bool AllocateFile(const std::string& prefix, bool useFile, std::int64_t size);
  bool IsAllocated() const { return FStream != nullptr; }
  // Drops every view and the stream; the file, already unlinked at creation, is gone with it.
  void Deallocate() noexcept;
  void SetSize(std::int64_t size);
  std::int64_t Size() const;

  // Copies size bytes at position into the same position of dest (1 MiB chunks), after writing
  // back the views of both. Only when both are allocated.
  void CopyTo(TLMFileBuffer& dest, std::int64_t position, std::int64_t size);
  // Copies size bytes at position (0: the whole buffer from its start) to the current position of
  // dest in chunks of at most 196607 bytes, after writing back the views.
  void CopyToStream(TStream& dest, std::int64_t position, std::int64_t size);

  // A view of size bytes at position, filled from the file when access has lmaRead; null when the
  // memory cannot be had or the buffer is not allocated.
  void* Map(TLMAccess access, std::int64_t position, std::int64_t size);
  // Writes the view back when it was mapped with lmaWrite, then frees it; null is ignored.
  void Unmap(void* view);
  // Adds access rights to a mapped view (a view mapped read-only may become writable).
  void AddViewAccess(void* view, TLMAccess access);
  void UnmapAll();
  // Frees every view without writing anything back (the content is being discarded).
  void DiscardViews() noexcept;
  void Write(const void* buffer, std::int64_t position, std::int64_t count);

  const std::string& FileName() const { return FFileName; }
  int ViewCount() const { return static_cast<int>(FViews.size()); }

private:
  struct TView {
    std::int64_t Position = 0;
    std::int64_t Size = 0;
    void* Memory = nullptr;
    TLMAccess Access = 0;
  };
  void ReadAt(void* buffer, std::int64_t position, std::int64_t count);
  void WriteAt(const void* buffer, std::int64_t position, std::int64_t count);
  void ReleaseView(const TView& view);

  std::string FFileName;
  std::vector<TView> FViews;
  std::unique_ptr<TStream> FStream;
  int FHandle = -1;  // the file's descriptor for positioned I/O; -1 for the memory stream
};

// MinFileSize of a new image: the setting when it is 0 or more; otherwise the physical memory
// divided by 1.1, or 32 MiB when the memory size is unknown (0).
std::int64_t DefaultMinFileSizeFor(std::int64_t setting, std::uint64_t totalPhysicalMemory);
// The same for the current settings and machine.
std::int64_t DefaultMinFileSize();

}  // namespace lumora
