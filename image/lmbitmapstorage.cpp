// Pixel storage: the tagged allocator over malloc and anonymous mmap, aligned image blocks, row
// segments, and the temporary-file buffer with its memory views (positioned reads and writes on
// the file's descriptor, so a row view costs one system call each way).
//
// A fresh mapping costs a page fault per 4 KiB page on first touch (2 200 for a 1080p frame, 9 000
// for 12 megapixels), which is a large part of decoding a frame. Large tagged blocks that are freed
// are therefore kept for the next block of about their size (a few, up to kReusedBytes in all), and
// fresh ones ask for transparent huge pages. Blocks that must start zero-filled (forceGlobal) are
// always fresh.
#include "image/lmbitmapstorage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

#include "image/lmsettings.h"
#include "image/lmtempfiles.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"

namespace lumora {

namespace {

// Header in front of every tagged block: the mapped length (for munmap) and, in its last byte, the
// tag. 16 bytes keep the returned address aligned like malloc's.
constexpr std::size_t kTagHeaderSize = 16;
constexpr std::uint8_t kTagHeap = 0;
constexpr std::uint8_t kTagGlobal = 1;
constexpr std::uint8_t kTagReusable = 2;  // mapped, and may be handed out again unzeroed

// What the kept blocks may hold together, and how much larger than asked a kept block may be.
constexpr std::size_t kReusedBytes = std::size_t{64} << 20;
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

constexpr std::int64_t kBlockAlignment = 64;
// Aligning skips at most 63 bytes of a raw block, so of these 128 at least 65 remain readable and
// writable behind the requested size.
constexpr std::int64_t kBlockSpare = 128;
constexpr std::int64_t kMinSegmentSize = 10 * 1024 * 1024;
constexpr int kFirstSegmentCount = 4;
constexpr std::int64_t kFileCopyChunk = 1 << 20;
constexpr std::int64_t kStreamCopyChunk = 196607;
constexpr int kTempFileAttempts = 8;

// Zero means no limit. The value is shared by the whole process and guards no other data, so
// relaxed atomic access is enough.
std::atomic<std::int64_t> g_max_storage_block{0};

// Sizes the allocator refuses outright: negative, above the test/server limit, or beyond what a
// size_t with header can express.
bool block_size_refused(std::int64_t size) {
  if (size < 0) return true;
  const std::int64_t limit = g_max_storage_block.load(std::memory_order_relaxed);
  if (limit > 0 && size > limit) return true;
  // Up to this bound, adding the tag header to the size cannot wrap around. Where size_t has 64
  // bits the bound equals INT64_MAX, so only a narrower size_t can refuse here.
  return static_cast<std::uint64_t>(size) > SIZE_MAX / 2;
}

void* page_alloc(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // A hint: fewer, larger faults where the system has huge pages to spare; nothing otherwise.
  if (bytes >= kHugePageSize) ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

// Freed large blocks kept for reuse: (mapped base, mapped length), most recently freed last.
class TReusedBlocks {
public:
  // A kept block of at least bytes and not much more, taken out of the list; null when none.
  void* Take(std::size_t bytes, std::size_t& length) {
    const std::lock_guard lock(FLock);
    for (auto block = FBlocks.rbegin(); block != FBlocks.rend(); ++block) {
      if (block->second < bytes || block->second - bytes > bytes / 4) continue;
      void* base = block->first;
      length = block->second;
      FBytes -= length;
      FBlocks.erase(std::next(block).base());
      return base;
    }
    return nullptr;
  }

  // Keeps the block, giving up the oldest ones beyond the budget; false when it is too large.
  bool Keep(void* base, std::size_t length) {
    if (length > kReusedBytes) return false;
    std::vector<std::pair<void*, std::size_t>> released;
    {
      const std::lock_guard lock(FLock);
      FBlocks.emplace_back(base, length);
      FBytes += length;
      while (FBytes > kReusedBytes) {
        released.push_back(FBlocks.front());
        FBytes -= FBlocks.front().second;
        FBlocks.erase(FBlocks.begin());
      }
    }
    for (const auto& [oldBase, oldLength] : released) ::munmap(oldBase, oldLength);
    return true;
  }

private:
  std::mutex FLock;
  std::vector<std::pair<void*, std::size_t>> FBlocks;
  std::size_t FBytes = 0;
};

TReusedBlocks& reused_blocks() {
  static TReusedBlocks* blocks = new TReusedBlocks;  // never destroyed: blocks are freed until exit
  return *blocks;
}

}  // namespace

// ---- tagged allocator --------------------------------------------------------------------------

void* TaggedAlloc(bool forceGlobal, std::int64_t size) {
  if (block_size_refused(size)) return nullptr;
  const std::size_t total = static_cast<std::size_t>(size) + kTagHeaderSize;
  std::uint8_t tag = kTagHeap;
  std::size_t length = total;  // what munmap needs for a mapped block
  void* base = nullptr;
  if (!forceGlobal && size <= kLargeBlockSize) base = std::malloc(total);
  if (!base && !forceGlobal) {
    base = reused_blocks().Take(total, length);
    if (!base) base = page_alloc(total);
    tag = kTagReusable;
  }
  if (!base) {
    base = page_alloc(total);
    length = total;
    tag = kTagGlobal;
  }
  if (!base) return nullptr;
  auto* header = static_cast<std::uint8_t*>(base);
  std::memcpy(header, &length, sizeof length);
  header[kTagHeaderSize - 1] = tag;
  return header + kTagHeaderSize;
}

void TaggedFree(void* block) {
  if (!block) return;
  auto* header = static_cast<std::uint8_t*>(block) - kTagHeaderSize;
  const std::uint8_t tag = header[kTagHeaderSize - 1];
  if (tag == kTagHeap) {
    std::free(header);
    return;
  }
  std::size_t length = 0;
  std::memcpy(&length, header, sizeof length);
  if (tag == kTagReusable && reused_blocks().Keep(header, length)) return;
  ::munmap(header, length);
}

// A negative value is stored as 0 and so lifts the limit. Blocks that already exist are not
// affected; only later allocations are checked.
void SetMaxStorageBlockSize(std::int64_t bytes) {
  g_max_storage_block.store(std::max<std::int64_t>(bytes, 0), std::memory_order_relaxed);
}

std::int64_t MaxStorageBlockSize() { return g_max_storage_block.load(std::memory_order_relaxed); }

// ---- TLMMemoryBlock ----------------------------------------------------------------------------

TLMMemoryBlock::TLMMemoryBlock(TLMMemoryBlock&& other) noexcept
    : FRaw(std::exchange(other.FRaw, nullptr)),
      FData(std::exchange(other.FData, nullptr)),
      FKind(other.FKind) {}

TLMMemoryBlock& TLMMemoryBlock::operator=(TLMMemoryBlock&& other) noexcept {
  if (this != &other) {
    Release();
    // The source is left with null pointers, so its own Release does nothing. FKind travels with
    // the block because it decides how the block is freed.
    FRaw = std::exchange(other.FRaw, nullptr);
    FData = std::exchange(other.FData, nullptr);
    FKind = other.FKind;
  }
  return *this;
}

// The old block is released first, so a failure leaves this object empty rather than with its
// former content.
bool TLMMemoryBlock::Allocate(TLMMemoryKind kind, std::int64_t size) {
  Release();
  if (size < 0 || size > INT64_MAX - kBlockSpare) return false;
  const std::int64_t total = size + kBlockSpare;
  switch (kind) {
    case TLMMemoryKind::lmmkHeap:
      // The size limit is tested here for plain malloc; the other two kinds get the same test
      // inside TaggedAlloc. In all three cases the size tested includes the 128 spare bytes.
      if (!block_size_refused(total)) FRaw = std::malloc(static_cast<std::size_t>(total));
      break;
    case TLMMemoryKind::lmmkGlobal: FRaw = TaggedAlloc(true, total); break;
    case TLMMemoryKind::lmmkTagged: FRaw = TaggedAlloc(false, total); break;
  }
  if (!FRaw) return false;
  FKind = kind;
  const auto address = reinterpret_cast<std::uintptr_t>(FRaw);
  // Rounds up to the next multiple of 64: a raw address of 0x1010 becomes 0x1040, which skips 48
  // bytes and leaves 80 of the spare ones at the end.
  FData = reinterpret_cast<std::uint8_t*>((address + kBlockAlignment - 1) &
                                          ~std::uintptr_t{kBlockAlignment - 1});
  return true;
}

void TLMMemoryBlock::Release() {
  // What gets freed is FRaw, the address the allocator returned; FData may point some bytes into
  // the block.
  if (!FRaw) return;
  if (FKind == TLMMemoryKind::lmmkHeap) {
    std::free(FRaw);
  } else {
    TaggedFree(FRaw);
  }
  FRaw = nullptr;
  FData = nullptr;
}

// ---- TLMSegmentedMemory ------------------------------------------------------------------------

bool TLMSegmentedMemory::Allocate(std::int64_t rowLen, int height) {
  Release();
  if (rowLen <= 0 || height <= 0) return false;
  // Each round doubles the number of segments, so that smaller pieces may fit where large ones did
  // not. With 1000 rows of 100000 bytes, 4 segments take 25000000 bytes each and 8 take 12500000;
  // 16 would take 6300000, below the minimum, and the search ends. The first round is exempt from
  // the minimum, so small images can be stored too.
  for (std::int64_t count = kFirstSegmentCount;; count *= 2) {
    const std::int64_t rows = (height + count - 1) / count;
    const auto segmentSize = CheckedMul(rows, rowLen);
    if (!segmentSize) return false;
    if (*segmentSize < kMinSegmentSize && count > kFirstSegmentCount) return false;
    // Rounding the rows up can make fewer segments sufficient: 9 rows in 4 segments give 3 rows
    // each, and 3 segments hold them all.
    const std::int64_t needed = (height + rows - 1) / rows;
    try {
      FSegments.reserve(static_cast<std::size_t>(needed));
      for (std::int64_t i = 0; i < needed; ++i) {
        std::unique_ptr<void, TTaggedDeleter> segment(TaggedAlloc(true, *segmentSize));
        if (!segment) break;
        FSegments.push_back(std::move(segment));
      }
    } catch (const std::bad_alloc&) {
    }
    // A refused segment and a bad_alloc from the vector both leave the list short, so this one
    // comparison detects either failure.
    if (static_cast<std::int64_t>(FSegments.size()) == needed) {
      FSegmentRows = static_cast<int>(rows);
      FRowLen = rowLen;
      return true;
    }
    FSegments.clear();
    // The next round would be down to one row per segment, so the search stops here.
    if (count * 2 >= height) return false;
  }
}

void TLMSegmentedMemory::Release() {
  FSegments.clear();
  FSegmentRows = 0;
  FRowLen = 0;
}

// ---- TLMFileBuffer -----------------------------------------------------------------------------

namespace {

// Reserves the file's blocks now, so that a full disk fails the allocation (where the image can
// still fall back to memory) instead of a row write in the middle of decoding.
void reserve_file(int handle, std::int64_t size) {
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
    // errno is saved at once because later library calls may overwrite it.
    const int error = errno;
    throw EInOutError(std::strerror(error), error);
  }
  // fallocate rejects a length of zero, and the file has already been cut to that size.
  if (size == 0) return;
  if (::fallocate(handle, 0, 0, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    // File systems without preallocation keep the sparse file; anything else is a real failure.
    if (error != EOPNOTSUPP && error != ENOSYS) throw EInOutError(std::strerror(error), error);
  }
}

}  // namespace

TLMFileBuffer::~TLMFileBuffer() { Deallocate(); }

// Returns false for a negative size and for the failures caught below. The members are set only
// after the stream exists at its full size, so a failure leaves the buffer deallocated.
bool TLMFileBuffer::AllocateFile(const std::string& prefix, bool useFile, std::int64_t size) {
  Deallocate();
  if (size < 0) return false;
  try {
    std::unique_ptr<TStream> stream;
    std::string fileName;
    int handle = -1;
    if (useFile) {
      // The name was free a moment ago; another process may take it before the exclusive create.
      for (int attempt = 1; !stream; ++attempt) {
        fileName = TempFileName(prefix);
        try {
          auto file = std::make_unique<TLMTemporaryFileStream>(fileName);
          handle = file->Handle();
          stream = std::move(file);
        } catch (const EInOutError& e) {
          // Only a name that already exists is worth another try; other errors, and the eighth
          // collision, leave the loop.
          if (e.ErrorCode() != EEXIST || attempt == kTempFileAttempts) throw;
        }
      }
      reserve_file(handle, size);
    } else {
      stream = std::make_unique<TMemoryStream>();
      stream->SetSize(size);
    }
    FStream = std::move(stream);
    // The descriptor belongs to FStream and is valid only as long as the stream is. It stays -1
    // for a memory stream, and the other methods use that to choose their path.
    FHandle = handle;
    FFileName = std::move(fileName);
    return true;
  } catch (const Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TLMFileBuffer::Deallocate() noexcept {
  // Pending writes of open views are dropped, not written back, since the storage they belong to
  // disappears as well. Addresses handed out by Map are invalid afterwards.
  DiscardViews();
  FStream.reset();
  FHandle = -1;
  FFileName.clear();
}

void TLMFileBuffer::SetSize(std::int64_t size) {
  if (!FStream) return;
  if (FHandle >= 0) {
    // Unlike AllocateFile, this lets the EInOutError of a failed resize reach the caller.
    reserve_file(FHandle, std::max<std::int64_t>(size, 0));
  } else {
    FStream->SetSize(size);
  }
}

std::int64_t TLMFileBuffer::Size() const { return FStream ? FStream->Size() : 0; }

// Fills the whole buffer or throws. Reading 40 bytes at position 80 of a 100-byte file gets 20
// bytes, then an end-of-file result at position 100, and the last 20 bytes are set to zero.
void TLMFileBuffer::ReadAt(void* buffer, std::int64_t position, std::int64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (FHandle < 0) {
    FStream->SetPosition(position);
    const std::int64_t got = FStream->Read(bytes, count);
    std::memset(bytes + got, 0, static_cast<std::size_t>(count - got));
    return;
  }
  while (count > 0) {
    const ssize_t n =
        ::pread(FHandle, bytes, static_cast<std::size_t>(count), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError();
    if (n == 0) {  // beyond the end: the file reads as zeros there
      std::memset(bytes, 0, static_cast<std::size_t>(count));
      return;
    }
    bytes += n;
    position += n;
    count -= n;
  }
}

void TLMFileBuffer::WriteAt(const void* buffer, std::int64_t position, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (FHandle < 0) {
    FStream->SetPosition(position);
    FStream->WriteBuffer(bytes, count);
    return;
  }
  while (count > 0) {
    const ssize_t n =
        ::pwrite(FHandle, bytes, static_cast<std::size_t>(count), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as an error too, because retrying without progress could loop
    // forever. Shorter writes simply continue with the rest.
    if (n <= 0) throw EWriteError();
    bytes += n;
    position += n;
    count -= n;
  }
}

void TLMFileBuffer::CopyTo(TLMFileBuffer& dest, std::int64_t position, std::int64_t size) {
  if (!IsAllocated() || !dest.IsAllocated() || &dest == this) return;
  // Writes back the pending changes of the source so that the copy includes them. The
  // destination's views go first as well, or their later write-back could overwrite copied data.
  // Pointers from Map on either buffer are invalid after this.
  UnmapAll();
  dest.UnmapAll();
  auto chunk = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kFileCopyChunk));
  while (size > 0) {
    const std::int64_t n = std::min(size, kFileCopyChunk);
    ReadAt(chunk.get(), position, n);
    dest.WriteAt(chunk.get(), position, n);
    position += n;
    size -= n;
  }
}

void TLMFileBuffer::CopyToStream(TStream& dest, std::int64_t position, std::int64_t size) {
  if (!IsAllocated()) return;
  UnmapAll();
  // A size of zero stands for the whole content and also resets the position. CopyTo has no such
  // rule and copies nothing then.
  if (size == 0) {
    position = 0;
    size = Size();
  }
  auto chunk = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kStreamCopyChunk));
  while (size > 0) {
    // 400000 bytes go out as two chunks of 196607 and one of 6786. A range reaching past the end
    // is delivered as zeros, as ReadAt supplies them.
    const std::int64_t n = std::min(size, kStreamCopyChunk);
    ReadAt(chunk.get(), position, n);
    dest.WriteBuffer(chunk.get(), n);
    position += n;
    size -= n;
  }
}

void* TLMFileBuffer::Map(TLMAccess access, std::int64_t position, std::int64_t size) {
  if (!FStream || size < 0 || position < 0) return nullptr;
  std::unique_ptr<void, void (*)(void*)> memory(TaggedAlloc(false, std::max<std::int64_t>(size, 1)),
                                                TaggedFree);
  if (!memory) return nullptr;
  // Without lmaRead the memory keeps whatever the allocator left in it. As a write view is written
  // back in full, a caller that maps only for writing must fill every byte.
  if (access & lmaRead) ReadAt(memory.get(), position, size);
  // The view is recorded while the smart pointer still owns the memory, so a failing push_back
  // does not leak it.
  FViews.push_back(TView{position, size, memory.get(), access});
  return memory.release();
}

void TLMFileBuffer::Unmap(void* view) {
  if (!view) return;
  // The address returned by Map identifies the view. The search starts with the newest one, and an
  // unknown address is ignored.
  const auto found = std::find_if(FViews.rbegin(), FViews.rend(),
                                  [view](const TView& v) { return v.Memory == view; });
  if (found == FViews.rend()) return;
  const TView record = *found;
  // The base of a reverse iterator lies one element behind the one it denotes, hence the step
  // before converting. The record was copied because erasing invalidates it.
  FViews.erase(std::next(found).base());
  ReleaseView(record);
}

void TLMFileBuffer::AddViewAccess(void* view, TLMAccess access) {
  // Adding lmaWrite makes the view be written back on release. Adding lmaRead loads nothing, since
  // reading happens only in Map.
  for (TView& v : FViews)
    if (v.Memory == view) v.Access |= access;
}

void TLMFileBuffer::ReleaseView(const TView& view) {
  // Ownership is taken before writing, so the memory is freed even if WriteAt throws.
  const std::unique_ptr<void, void (*)(void*)> memory(view.Memory, TaggedFree);
  if (view.Access & lmaWrite) WriteAt(view.Memory, view.Position, view.Size);
}

void TLMFileBuffer::UnmapAll() {
  while (!FViews.empty()) {
    const TView record = FViews.back();
    // The view leaves the list before it is released, so an exception cannot cause it to be
    // released a second time.
    FViews.pop_back();
    ReleaseView(record);
  }
}

void TLMFileBuffer::DiscardViews() noexcept {
  for (const TView& view : FViews) TaggedFree(view.Memory);
  FViews.clear();
}

void TLMFileBuffer::Write(const void* buffer, std::int64_t position, std::int64_t count) {
  // Open views are separate copies and do not see this write; one opened for writing over the same
  // range replaces it when released.
  if (FStream && count > 0) WriteAt(buffer, position, count);
}

// ---- MinFileSize --------------------------------------------------------------------------------

std::int64_t DefaultMinFileSizeFor(std::int64_t setting, std::uint64_t totalPhysicalMemory) {
  // Zero is a valid setting and is returned as it is; only negative values ask for a computed
  // default.
  if (setting >= 0) return setting;
  if (totalPhysicalMemory == 0) return 33554432;
  // About ten elevenths of the physical memory: 8589934592 bytes give 7809031447. If the amount is
  // unknown, 32 MiB is used instead.
  return static_cast<std::int64_t>(static_cast<double>(totalPhysicalMemory) / 1.1);
}

std::int64_t DefaultMinFileSize() {
  return DefaultMinFileSizeFor(GlobalSettings().DefaultMinFileSize, TotalPhysicalMemory());
}

}  // namespace lumora
