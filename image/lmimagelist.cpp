// The thumbnail store: slot records, the space allocator over the backing store (first fit in the
// returned blocks, else append with an adaptive growth step), the mapped buffers in least-recently-
// used order, checked-out bitmaps and the persistent form.
//
// Mapped buffers are copies made by the file buffer (positioned reads and writes), not memory
// mappings of the file, so growing the backing store leaves them valid: nothing is unmapped when it
// grows, and a store being filled keeps its most recent pictures in memory.
#include "image/lmimagelist.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "image/lmsettings.h"
#include "image/lmwidetext.h"
#include "image/lmxbitmaps.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

using enum TLMPixelFormat;

namespace {

constexpr int kPaletteEntries = 256;
constexpr std::int64_t kPaletteBytes = kPaletteEntries * 3;
constexpr std::int64_t kLoadChunk = 1 << 20;

// What a slot holds and where each part of its data starts.
struct TSlotLayout {
  int Width = 0;
  int Height = 0;
  TLMPixelFormat Format = lmNull;
  bool HasAlpha = false;

  std::int64_t RowBytes() const { return RowLength(Width, BitCountOf(Format)); }
  std::int64_t AlphaRowBytes() const { return RowLength(Width, 8); }
  std::int64_t PaletteOffset() const { return RowBytes() * Height; }
  std::int64_t AlphaOffset() const { return PaletteOffset() + (Format == lm8p ? kPaletteBytes : 0); }
  // Nothing when the size does not fit in 63 bits (only possible for sizes read from a stream).
  std::optional<std::int64_t> DataSize() const {
    const auto pixels = CheckedMul(RowBytes(), Height);
    const auto alpha = CheckedMul(AlphaRowBytes(), Height);
    if (!pixels || !alpha) return std::nullopt;
    return *pixels + (Format == lm8p ? kPaletteBytes : 0) + (HasAlpha ? 1 + *alpha : 0);
  }
  friend bool operator==(const TSlotLayout&, const TSlotLayout&) = default;
};

TSlotLayout layout_of(const TLMBitmap& bitmap) {
  if (bitmap.IsEmpty()) return {};
  return {bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), bitmap.HasAlphaChannel()};
}

// Where pack_picture puts the slot's bytes: a buffer of the whole slot, or the backing store.
class TBufferSink {
public:
  explicit TBufferSink(std::uint8_t* buffer) : FBuffer(buffer) {}
  void Put(std::int64_t offset, const void* bytes, std::int64_t count) {
    std::memcpy(FBuffer + offset, bytes, static_cast<std::size_t>(count));
  }

private:
  std::uint8_t* FBuffer;
};

class TBackingSink {
public:
  TBackingSink(TLMFileBuffer& backing, std::int64_t base) : FBacking(backing), FBase(base) {}
  void Put(std::int64_t offset, const void* bytes, std::int64_t count) { FBacking.Write(bytes, FBase + offset, count); }

private:
  TLMFileBuffer& FBacking;
  std::int64_t FBase;
};

// Rows of count bytes, bottom row first, each padded with zeros to stride bytes.
template <class TSink>
void pack_rows(const TLMBitmap& bitmap, int height, std::int64_t stride, std::int64_t offset, TSink& sink,
               std::vector<std::uint8_t>& padded) {
  const std::int64_t used = std::min(stride, bitmap.RowLen());
  const int sourceRows = std::min(height, bitmap.Height());
  for (int y = 0; y < height; ++y) {
    const int row = height - 1 - y;
    const auto* line = row < sourceRows ? static_cast<const std::uint8_t*>(bitmap.ScanLine(row)) : nullptr;
    if (line && used == stride) {
      sink.Put(offset + y * stride, line, stride);
      continue;
    }
    padded.assign(static_cast<std::size_t>(stride), 0);
    if (line) std::memcpy(padded.data(), line, static_cast<std::size_t>(used));
    sink.Put(offset + y * stride, padded.data(), stride);
  }
}

template <class TSink>
void pack_picture(const TLMBitmap& bitmap, const TSlotLayout& layout, TSink& sink) {
  std::vector<std::uint8_t> padded;
  pack_rows(bitmap, layout.Height, layout.RowBytes(), 0, sink, padded);
  if (layout.Format == lm8p) {
    std::array<std::uint8_t, kPaletteBytes> palette{};
    for (int i = 0; i < kPaletteEntries; ++i) {
      const TRGB color = bitmap.GetPaletteColor(i);
      palette[3 * i] = color.b;
      palette[3 * i + 1] = color.g;
      palette[3 * i + 2] = color.r;
    }
    sink.Put(layout.PaletteOffset(), palette.data(), kPaletteBytes);
  }
  if (layout.HasAlpha) {
    const TLMBitmap& alpha = *bitmap.AlphaChannelOrNil();
    const std::uint8_t full = alpha.Full() ? 1 : 0;
    sink.Put(layout.AlphaOffset(), &full, 1);
    pack_rows(alpha, layout.Height, layout.AlphaRowBytes(), layout.AlphaOffset() + 1, sink, padded);
  }
}

void unpack_rows(const std::uint8_t* source, std::int64_t stride, TLMBitmap& bitmap) {
  const TLMAccessScope writeOnly(bitmap, lmaWrite);  // file-location rows need not be read first
  const std::int64_t used = std::min(stride, bitmap.RowLen());
  const int height = bitmap.Height();
  for (int y = 0; y < height; ++y) {
    if (void* line = bitmap.ScanLine(height - 1 - y))
      std::memcpy(line, source + y * stride, static_cast<std::size_t>(used));
  }
}

// Fills bitmap from the slot bytes at data; false when the bitmap cannot be allocated.
bool unpack_picture(const std::uint8_t* data, const TSlotLayout& layout, TLMBitmap& bitmap) {
  if (bitmap.Width() != layout.Width || bitmap.Height() != layout.Height || bitmap.PixelFormat() != layout.Format) {
    if (!bitmap.Allocate(layout.Width, layout.Height, layout.Format)) return false;
  }
  unpack_rows(data, layout.RowBytes(), bitmap);
  if (layout.Format == lm8p) {
    const std::uint8_t* palette = data + layout.PaletteOffset();
    for (int i = 0; i < kPaletteEntries; ++i)
      bitmap.SetPaletteColor(i, TRGB{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  }
  if (!layout.HasAlpha) {
    bitmap.RemoveAlphaChannel();
    return true;
  }
  TLMBitmap& alpha = bitmap.AlphaChannel();
  if (alpha.Width() != layout.Width || alpha.Height() != layout.Height || alpha.PixelFormat() != lm8g)
    alpha.Allocate(layout.Width, layout.Height, lm8g);
  const std::uint8_t* alphaData = data + layout.AlphaOffset();
  unpack_rows(alphaData + 1, layout.AlphaRowBytes(), alpha);
  alpha.SetFull(alphaData[0] != 0);
  return true;
}

// The bottom row of a bitmap whose rows form one bottom-up block stride bytes apart, else null.
// Only a single memory block is asked where its rows lie; other storage has no such block.
std::uint8_t* bottom_row_of_block(TLMBitmap& bitmap, std::int64_t stride) {
  if (bitmap.IsEmpty() || bitmap.Location() != TLMLocation::lmMemory || bitmap.SegmentCount() > 0 ||
      bitmap.IsVirtual() || bitmap.RowLen() != stride)
    return nullptr;
  const int height = bitmap.Height();
  auto* bottom = static_cast<std::uint8_t*>(bitmap.ScanLine(height - 1));
  if (height > 1 && bitmap.ScanLine(height - 2) != bottom + stride) return nullptr;
  return bottom;
}

void put_u32(std::uint8_t* p, std::uint32_t v) { StoreU32LE(p, v); }
void put_i64(std::uint8_t* p, std::int64_t v) {
  StoreU32LE(p, static_cast<std::uint32_t>(v));
  StoreU32LE(p + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
}
std::int64_t get_i64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(LoadU32LE(p) | (static_cast<std::uint64_t>(LoadU32LE(p + 4)) << 32));
}

}  // namespace

// ---- the slot record -------------------------------------------------------------------------------

class TLMImageSlot {
public:
  TSlotLayout Layout;
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  std::uint32_t Key = 0;
  TLMAccess Mode = lmaWrite;  // of the current or the last mapping
  std::size_t Index = 0;      // position in creation order
  std::uint8_t* Buffer = nullptr;  // while mapped
  std::list<TLMImageSlot*>::iterator Recent;  // its place in the recently-used list while mapped
  std::unique_ptr<TLMBitmap> CheckedOut;
  int References = 0;

  // The 56-byte record of the persistent form.
  void SaveRecord(std::uint8_t* p) const {
    std::memset(p, 0, TLMVirtualImageList::kSlotRecordSize);
    put_i64(p, Offset);
    put_i64(p + 8, Size);
    p[20] = CheckedOut ? 1 : 0;
    put_u32(p + 24, static_cast<std::uint32_t>(OriginalWidth));
    put_u32(p + 28, static_cast<std::uint32_t>(OriginalHeight));
    p[32] = Layout.HasAlpha ? 1 : 0;
    p[33] = Mode;
    put_u32(p + 36, static_cast<std::uint32_t>(Layout.Width));
    put_u32(p + 40, static_cast<std::uint32_t>(Layout.Height));
    put_u32(p + 44, static_cast<std::uint32_t>(BitCountOf(Layout.Format)));
    p[48] = static_cast<std::uint8_t>(Layout.Format);
    put_u32(p + 52, Key);
  }

  // Reads a record, checking that its size is the one its description implies; the saved offset,
  // buffer and checked-out flag are not kept.
  bool LoadRecord(const std::uint8_t* p) {
    const std::uint8_t format = p[48];
    const std::uint8_t alpha = p[32];
    if (format >= kPixelFormatCount || alpha > 1) return false;
    Layout.Format = static_cast<TLMPixelFormat>(format);
    Layout.HasAlpha = alpha != 0;
    Layout.Width = static_cast<std::int32_t>(LoadU32LE(p + 36));
    Layout.Height = static_cast<std::int32_t>(LoadU32LE(p + 40));
    const auto bitCount = static_cast<std::int32_t>(LoadU32LE(p + 44));
    Size = get_i64(p + 8);
    if (Layout.Width < 0 || Layout.Height < 0 || bitCount != BitCountOf(Layout.Format)) return false;
    if (!GlobalSettings().DecodedSizeAllowed(Layout.Width, Layout.Height)) return false;
    const auto expected = Layout.DataSize();
    if (!expected || *expected != Size) return false;
    OriginalWidth = static_cast<std::int32_t>(LoadU32LE(p + 24));
    OriginalHeight = static_cast<std::int32_t>(LoadU32LE(p + 28));
    Mode = p[33] & lmaReadWrite;
    Key = LoadU32LE(p + 52);
    return true;
  }
};

// ---- construction --------------------------------------------------------------------------------

TLMVirtualImageList::TLMVirtualImageList(std::string name, bool useFile)
    : FName(std::move(name)), FUseFile(useFile), FBacking(std::make_unique<TLMFileBuffer>()) {
  CreateBackingStore(*FBacking, FReservedSize);
}

TLMVirtualImageList::~TLMVirtualImageList() {
  // The slots go first: their bitmaps and buffers do not outlive the records that describe them.
  FCheckedOut.clear();
  FRecentlyUsed.clear();
  FBacking->DiscardViews();
  FSlots.clear();
}

bool TLMVirtualImageList::CreateBackingStore(TLMFileBuffer& backing, std::int64_t size) const {
  // Without a usable temporary folder the pictures stay in memory rather than being lost.
  if (FUseFile && backing.AllocateFile(FName, true, size)) return true;
  return backing.AllocateFile(FName, false, size);
}

std::string TLMVirtualImageList::BackingFileName() const {
  const std::lock_guard lock(FLock);
  return FBacking->FileName();
}

std::int64_t TLMVirtualImageList::BackingSize() const {
  const std::lock_guard lock(FLock);
  return FBacking->Size();
}

int TLMVirtualImageList::Count() const {
  const std::lock_guard lock(FLock);
  return static_cast<int>(FSlots.size());
}

// ---- mapping ---------------------------------------------------------------------------------------

int TLMVirtualImageList::MappedLimit() const {
  const std::lock_guard lock(FLock);
  return FMappedLimit;
}

void TLMVirtualImageList::SetMappedLimit(int limit) {
  const std::lock_guard lock(FLock);
  FMappedLimit = limit;
  while (static_cast<int>(FRecentlyUsed.size()) > std::max(limit, 0) + 1) Unmap(*FRecentlyUsed.front());
}

int TLMVirtualImageList::MappedCount() const {
  const std::lock_guard lock(FLock);
  return static_cast<int>(FRecentlyUsed.size());
}

bool TLMVirtualImageList::IsMapped(const TLMImageSlot* slot) const {
  const std::lock_guard lock(FLock);
  return slot && slot->Buffer;
}

bool TLMVirtualImageList::IsCheckedOut(const TLMImageSlot* slot) const {
  const std::lock_guard lock(FLock);
  return slot && slot->CheckedOut;
}

std::uint8_t* TLMVirtualImageList::Map(TLMImageSlot& slot, TLMAccess mode) {
  if (slot.Buffer) {
    if ((slot.Mode & mode) != mode) {
      FBacking->AddViewAccess(slot.Buffer, mode);
      slot.Mode |= mode;
    }
    FRecentlyUsed.splice(FRecentlyUsed.end(), FRecentlyUsed, slot.Recent);
    return slot.Buffer;
  }
  while (!FRecentlyUsed.empty() && static_cast<int>(FRecentlyUsed.size()) > FMappedLimit)
    Unmap(*FRecentlyUsed.front());
  auto* view = static_cast<std::uint8_t*>(FBacking->Map(mode, slot.Offset, slot.Size));
  if (!view) return nullptr;
  try {
    slot.Recent = FRecentlyUsed.insert(FRecentlyUsed.end(), &slot);
  } catch (const std::bad_alloc&) {
    FBacking->Unmap(view);
    return nullptr;
  }
  slot.Buffer = view;
  slot.Mode = mode;
  return view;
}

void TLMVirtualImageList::Unmap(TLMImageSlot& slot) {
  if (!slot.Buffer) return;
  FRecentlyUsed.erase(slot.Recent);
  // Forget the buffer before the write-back, which may raise: the file buffer frees it either way.
  FBacking->Unmap(std::exchange(slot.Buffer, nullptr));
}

void TLMVirtualImageList::UnmapAll() {
  while (!FRecentlyUsed.empty()) Unmap(*FRecentlyUsed.front());
}

// ---- space -----------------------------------------------------------------------------------------

std::int64_t TLMVirtualImageList::TakeSpace(std::int64_t size) {
  if (size > 0) {
    for (auto block = FFreeBlocks.begin(); block != FFreeBlocks.end(); ++block) {
      if (block->second < size) continue;
      const auto [offset, blockSize] = *block;
      FFreeBlocks.erase(block);
      if (blockSize > size) FFreeBlocks.emplace(offset + size, blockSize - size);
      return offset;
    }
  }
  // Append. A picture larger than the growth step makes the step large enough for it and the one
  // before, so a burst of big pictures does not resize the backing store for each of them.
  if (size > FGrowthStep) FGrowthStep = size + FLastAllocation;
  FLastAllocation = size;
  const std::int64_t offset = FEnd;
  if (FEnd + size > FReservedSize) {
    const std::int64_t reserved = std::max(FReservedSize + FGrowthStep, FEnd + size);
    try {
      FBacking->SetSize(reserved);
    } catch (const Exception&) {
      return -1;  // a full disk or exhausted memory: no slot, the store stays as it was
    }
    FReservedSize = reserved;
  }
  FEnd += size;
  return offset;
}

void TLMVirtualImageList::ReturnSpace(std::int64_t offset, std::int64_t size) {
  if (size <= 0) return;
  auto [block, inserted] = FFreeBlocks.emplace(offset, size);
  if (!inserted) return;  // cannot happen for distinct slots; never merge a block twice
  if (const auto next = std::next(block); next != FFreeBlocks.end() && offset + size == next->first) {
    block->second += next->second;
    FFreeBlocks.erase(next);
  }
  if (block != FFreeBlocks.begin()) {
    if (const auto previous = std::prev(block); previous->first + previous->second == offset) {
      previous->second += block->second;
      FFreeBlocks.erase(block);
    }
  }
}

void TLMVirtualImageList::StartOver() {
  FFreeBlocks.clear();
  FEnd = 0;
  FReservedSize = FGrowthStep;
  CreateBackingStore(*FBacking, FReservedSize);
}

// ---- adding, updating, deleting --------------------------------------------------------------------

TLMImageSlot* TLMVirtualImageList::NewSlot(const TLMBitmap& bitmap, bool mapped) {
  auto slot = std::make_unique<TLMImageSlot>();
  slot->Layout = layout_of(bitmap);
  slot->Size = *slot->Layout.DataSize();  // a bitmap in memory always has a representable size
  slot->OriginalWidth = slot->Layout.Width;
  slot->OriginalHeight = slot->Layout.Height;
  // Growing the list is the only step that may raise: do it before the space is taken.
  if (FSlots.size() == FSlots.capacity()) FSlots.reserve(std::max<std::size_t>(16, 2 * FSlots.size()));
  slot->Offset = TakeSpace(slot->Size);
  if (slot->Offset < 0) return nullptr;
  slot->Index = FSlots.size();
  FSlots.push_back(std::move(slot));
  TLMImageSlot& added = *FSlots.back();
  WriteSlot(added, bitmap, mapped);
  return &added;
}

void TLMVirtualImageList::WriteSlot(TLMImageSlot& slot, const TLMBitmap& bitmap, bool mapped) {
  if (mapped) {
    if (std::uint8_t* buffer = Map(slot, lmaWrite)) {
      TBufferSink sink(buffer);
      pack_picture(bitmap, slot.Layout, sink);
      return;
    }
  }
  Unmap(slot);  // a stale buffer must not be written back over the new bytes
  // One write of the whole slot when a buffer can be had, else row by row.
  TLMMemoryBlock block;
  if (block.Allocate(TLMMemoryKind::lmmkTagged, slot.Size)) {
    TBufferSink sink(block.Data());
    pack_picture(bitmap, slot.Layout, sink);
    FBacking->Write(block.Data(), slot.Offset, slot.Size);
  } else {
    TBackingSink sink(*FBacking, slot.Offset);
    pack_picture(bitmap, slot.Layout, sink);
  }
}

TLMImageSlot* TLMVirtualImageList::AddCopy(const TLMBitmap& bitmap) {
  const std::lock_guard lock(FLock);
  return NewSlot(bitmap, true);
}

TLMImageSlot* TLMVirtualImageList::AddCopyDirect(const TLMBitmap& bitmap) {
  const std::lock_guard lock(FLock);
  return NewSlot(bitmap, false);
}

void TLMVirtualImageList::UpdateFromBitmap(TLMImageSlot* slot, const TLMBitmap& bitmap) {
  if (!slot) return;
  const std::lock_guard lock(FLock);
  const TSlotLayout layout = layout_of(bitmap);
  if (layout != slot->Layout) {
    const std::int64_t size = *layout.DataSize();
    const std::int64_t offset = TakeSpace(size);
    if (offset < 0) return;
    Unmap(*slot);
    ReturnSpace(slot->Offset, slot->Size);
    slot->Layout = layout;
    slot->Offset = offset;
    slot->Size = size;
  }
  WriteSlot(*slot, bitmap, true);
}

void TLMVirtualImageList::Delete(TLMImageSlot* slot) {
  if (!slot) return;
  const std::lock_guard lock(FLock);
  ReleaseCheckedOut(*slot);
  Unmap(*slot);
  ReturnSpace(slot->Offset, slot->Size);
  const std::size_t index = slot->Index;
  FSlots.erase(FSlots.begin() + static_cast<std::ptrdiff_t>(index));
  Renumber(index);
  if (FSlots.empty()) StartOver();
}

void TLMVirtualImageList::Renumber(std::size_t from) {
  for (std::size_t i = from; i < FSlots.size(); ++i) FSlots[i]->Index = i;
}

// ---- reading ---------------------------------------------------------------------------------------

void TLMVirtualImageList::CopyToBitmap(TLMImageSlot* slot, TLMBitmap& bitmap) {
  if (!slot) return;
  const std::lock_guard lock(FLock);
  const std::uint8_t* data = Map(*slot, lmaRead);
  if (!data || !unpack_picture(data, slot->Layout, bitmap)) bitmap.FreeImage(true);
}

TLMBitmap* TLMVirtualImageList::GetBitmap(TLMImageSlot* slot) {
  if (!slot) return nullptr;
  const std::lock_guard lock(FLock);
  if (slot->CheckedOut) {
    ++slot->References;
    return slot->CheckedOut.get();
  }
  const std::uint8_t* data = Map(*slot, lmaRead);
  if (!data) return nullptr;
  auto bitmap = std::make_unique<TLMBitmap>();
  if (!unpack_picture(data, slot->Layout, *bitmap)) return nullptr;
  FCheckedOut.emplace(bitmap.get(), slot);
  slot->CheckedOut = std::move(bitmap);
  slot->References = 1;
  return slot->CheckedOut.get();
}

void TLMVirtualImageList::ReleaseBitmap(TLMBitmap* bitmap, bool writeBack) {
  const std::lock_guard lock(FLock);
  const auto found = FCheckedOut.find(bitmap);
  if (found != FCheckedOut.end()) ReleaseBitmapOf(found->second, writeBack);
}

void TLMVirtualImageList::ReleaseBitmapOf(TLMImageSlot* slot, bool writeBack) {
  if (!slot) return;
  const std::lock_guard lock(FLock);
  if (!slot->CheckedOut) return;
  if (writeBack) UpdateFromBitmap(slot, *slot->CheckedOut);
  if (--slot->References <= 0) ReleaseCheckedOut(*slot);
}

void TLMVirtualImageList::ReleaseCheckedOut(TLMImageSlot& slot) {
  if (!slot.CheckedOut) return;
  FCheckedOut.erase(slot.CheckedOut.get());
  slot.CheckedOut.reset();
  slot.References = 0;
}

// ---- description -----------------------------------------------------------------------------------

int TLMVirtualImageList::Width(const TLMImageSlot* slot) const {
  if (!slot) return 0;
  const std::lock_guard lock(FLock);
  return slot->CheckedOut ? slot->CheckedOut->Width() : slot->Layout.Width;
}

int TLMVirtualImageList::Height(const TLMImageSlot* slot) const {
  if (!slot) return 0;
  const std::lock_guard lock(FLock);
  return slot->CheckedOut ? slot->CheckedOut->Height() : slot->Layout.Height;
}

TLMPixelFormat TLMVirtualImageList::PixelFormat(const TLMImageSlot* slot) const {
  if (!slot) return lmNull;
  const std::lock_guard lock(FLock);
  return slot->CheckedOut ? slot->CheckedOut->PixelFormat() : slot->Layout.Format;
}

int TLMVirtualImageList::OriginalWidth(const TLMImageSlot* slot) const {
  if (!slot) return 0;
  const std::lock_guard lock(FLock);
  return slot->OriginalWidth;
}

int TLMVirtualImageList::OriginalHeight(const TLMImageSlot* slot) const {
  if (!slot) return 0;
  const std::lock_guard lock(FLock);
  return slot->OriginalHeight;
}

void TLMVirtualImageList::SetOriginalWidth(TLMImageSlot* slot, int width) {
  if (!slot) return;
  const std::lock_guard lock(FLock);
  slot->OriginalWidth = width;
}

void TLMVirtualImageList::SetOriginalHeight(TLMImageSlot* slot, int height) {
  if (!slot) return;
  const std::lock_guard lock(FLock);
  slot->OriginalHeight = height;
}

// ---- raw access ------------------------------------------------------------------------------------

void* TLMVirtualImageList::PixelData(TLMImageSlot* slot) {
  if (!slot) return nullptr;
  const std::lock_guard lock(FLock);
  if (slot->CheckedOut) return bottom_row_of_block(*slot->CheckedOut, slot->Layout.RowBytes());
  return Map(*slot, lmaRead);
}

TRGB* TLMVirtualImageList::PaletteData(TLMImageSlot* slot) {
  if (!slot) return nullptr;
  const std::lock_guard lock(FLock);
  if (slot->Layout.Format != lm8p) return nullptr;
  if (slot->CheckedOut) return slot->CheckedOut->Palette();
  std::uint8_t* data = Map(*slot, lmaRead);
  return data ? reinterpret_cast<TRGB*>(data + slot->Layout.PaletteOffset()) : nullptr;
}

std::uint8_t* TLMVirtualImageList::AlphaData(TLMImageSlot* slot) {
  if (!slot) return nullptr;
  const std::lock_guard lock(FLock);
  if (slot->CheckedOut) {
    TLMBitmap* alpha = slot->CheckedOut->AlphaChannelOrNil();
    return alpha && !alpha->Full() ? bottom_row_of_block(*alpha, slot->Layout.AlphaRowBytes()) : nullptr;
  }
  if (!slot->Layout.HasAlpha) return nullptr;
  std::uint8_t* data = Map(*slot, lmaRead);
  if (!data) return nullptr;
  std::uint8_t* alpha = data + slot->Layout.AlphaOffset();
  return alpha[0] != 0 ? nullptr : alpha + 1;
}

// ---- keys and references ---------------------------------------------------------------------------

std::uint32_t TLMVirtualImageList::KeyOf(std::string_view text) {
  if (text.empty()) return 0;
  // Over UTF-16 code units. Of every four units only the first two enter the hash: keys saved
  // with stores depend on exactly this arithmetic, so it must not be "fixed".
  const std::u16string units = Utf8ToUtf16(text);
  constexpr std::uint32_t m = 0x5BD1E995;
  std::uint32_t h = 0x9747B28Cu ^ static_cast<std::uint32_t>(units.size());
  std::size_t i = 0;
  for (; units.size() - i >= 4; i += 4) {
    std::uint32_t k = units[i] | (static_cast<std::uint32_t>(units[i + 1]) << 16);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  }
  const std::size_t left = units.size() - i;
  if (left == 3) h ^= static_cast<std::uint32_t>(units[i + 2]) << 16;
  if (left >= 2) h ^= static_cast<std::uint32_t>(units[i + 1]) << 8;
  if (left >= 1) h = (h ^ units[i]) * m;
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

void TLMVirtualImageList::SetKey(TLMImageSlot* slot, std::string_view text) {
  if (!slot) return;
  const std::uint32_t key = KeyOf(text);
  const std::lock_guard lock(FLock);
  slot->Key = key;
}

std::uint32_t TLMVirtualImageList::Key(const TLMImageSlot* slot) const {
  if (!slot) return 0;
  const std::lock_guard lock(FLock);
  return slot->Key;
}

int TLMVirtualImageList::IndexOf(const TLMImageSlot* slot) const {
  if (!slot) return -1;
  const std::lock_guard lock(FLock);
  return static_cast<int>(slot->Index);
}

TLMImageSlot* TLMVirtualImageList::SlotAt(int index) const {
  const std::lock_guard lock(FLock);
  if (index < 0 || index >= static_cast<int>(FSlots.size())) return nullptr;
  return FSlots[static_cast<std::size_t>(index)].get();
}

// ---- persistent form -------------------------------------------------------------------------------

bool TLMVirtualImageList::SaveToStream(TStream& stream) {
  const std::lock_guard lock(FLock);
  UnmapAll();
  std::vector<std::uint8_t> header(4 + kStreamSignature.size() + 1 + 4);
  put_u32(header.data(), static_cast<std::uint32_t>(kStreamSignature.size()));
  std::memcpy(header.data() + 4, kStreamSignature.data(), kStreamSignature.size());
  header[4 + kStreamSignature.size()] = kStreamVersion;
  put_u32(header.data() + 5 + kStreamSignature.size(), static_cast<std::uint32_t>(FSlots.size()));
  stream.WriteBuffer(header);

  std::vector<std::uint8_t> records(FSlots.size() * kSlotRecordSize);
  for (std::size_t i = 0; i < FSlots.size(); ++i) FSlots[i]->SaveRecord(records.data() + i * kSlotRecordSize);
  stream.WriteBuffer(records);

  // Slots appended one after the other lie one after the other: copy such runs at once.
  std::int64_t runStart = 0;
  std::int64_t runSize = 0;
  for (const auto& slot : FSlots) {
    if (slot->Offset != runStart + runSize) {
      if (runSize > 0) FBacking->CopyToStream(stream, runStart, runSize);
      runStart = slot->Offset;
      runSize = 0;
    }
    runSize += slot->Size;
  }
  if (runSize > 0) FBacking->CopyToStream(stream, runStart, runSize);
  return true;
}

bool TLMVirtualImageList::LoadFromStream(TStream& stream) {
  const std::lock_guard lock(FLock);
  std::array<std::uint8_t, 4 + kStreamSignature.size()> signature{};
  if (stream.Read(signature.data(), signature.size()) != static_cast<std::int64_t>(signature.size()) ||
      LoadU32LE(signature.data()) != kStreamSignature.size() ||
      std::memcmp(signature.data() + 4, kStreamSignature.data(), kStreamSignature.size()) != 0)
    return false;
  std::array<std::uint8_t, 5> versionAndCount{};
  stream.ReadBuffer(versionAndCount.data(), versionAndCount.size());  // the version is not needed
  const auto count = static_cast<std::int32_t>(LoadU32LE(versionAndCount.data() + 1));
  if (count <= 0) return true;

  // Everything is read aside first, so a damaged or short stream leaves the store as it was.
  std::vector<std::unique_ptr<TLMImageSlot>> slots;
  std::array<std::uint8_t, kSlotRecordSize> record{};
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    stream.ReadBuffer(record.data(), record.size());
    auto slot = std::make_unique<TLMImageSlot>();
    if (!slot->LoadRecord(record.data()) || slot->Size > INT64_MAX - 1 - total) return false;
    slot->Offset = total;
    slot->Index = slots.size();
    total += slot->Size;
    slots.push_back(std::move(slot));
  }
  auto backing = std::make_unique<TLMFileBuffer>();
  CreateBackingStore(*backing, 0);
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(total, kLoadChunk)));
  for (std::int64_t position = 0; position < total;) {
    const std::int64_t n = std::min(total - position, kLoadChunk);
    stream.ReadBuffer(chunk.data(), n);
    backing->Write(chunk.data(), position, n);
    position += n;
  }
  backing->SetSize(total + 1);

  FCheckedOut.clear();
  FRecentlyUsed.clear();
  FBacking->DiscardViews();
  FSlots = std::move(slots);
  FBacking = std::move(backing);
  FFreeBlocks.clear();
  FEnd = total;
  FReservedSize = total + 1;
  return true;
}

}  // namespace lumora
