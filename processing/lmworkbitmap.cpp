// The work bitmap's storage: one tagged block, else segments, else out of memory.
#include "processing/lmworkbitmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "image/lmpixelformats.h"
#include "image/lmsettings.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"

namespace lumora {

namespace {

// The work bitmap is written once, row by row, right after it is allocated. Faulting in its pages
// one 4 KiB page at a time can cost more than the filtering itself on virtual machines; asking for
// huge pages where the system allows them on request takes that cost away.
void advise_huge_pages(void* block, std::int64_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::int64_t kHugePage = 2 << 20;
  if (size < kHugePage) return;
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + pageSize - 1) / pageSize * pageSize;
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + static_cast<std::uintptr_t>(size)) / pageSize * pageSize;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

TLMWorkBitmap::TLMWorkBitmap(int width, int height, int bitCount)
    : FWidth(width), FHeight(height), FRowLen(RowLength(width, bitCount)) {
  const auto size = CheckedMul(FRowLen, height);
  if (!size || width <= 0 || height <= 0) throw EOutOfMemory();
  FBlock = static_cast<std::uint8_t*>(TaggedAlloc(false, *size));
  if (FBlock) {
    advise_huge_pages(FBlock, *size);
    return;
  }
  if (!GlobalSettings().SegmentedMemory || !FSegments.Allocate(FRowLen, height)) throw EOutOfMemory();
}

TLMWorkBitmap::~TLMWorkBitmap() { TaggedFree(FBlock); }

}  // namespace lumora
