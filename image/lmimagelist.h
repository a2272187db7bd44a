// The thumbnail store, TLMVirtualImageList: many pictures kept without keeping them in memory.
// The pixel data of every picture lives in one growing backing store (a temporary file that is
// deleted when closed, named after the store, or a memory stream), and only a bounded number of
// pictures are copied into memory buffers ("mapped") at once, in least-recently-used order.
//
// A store hands out slots; a slot (TLMImageSlot*) is the handle entry records keep. Null is "no
// slot". Handles stay valid until Delete, LoadFromStream or the store's end.
//
// Slot data, in the backing store and in a mapped buffer alike, with R = ((width × bits per pixel
// + 31) div 32) × 4 and A = ((width + 3) div 4) × 4:
//   height rows of R bytes, bottom row first;
//   for lm8p, the 256-entry palette as 768 bytes (blue, green, red per entry);
//   with an alpha channel, one byte (1: every alpha value is 255) and height rows of A bytes.
//
// Invariants: a mapped buffer always holds the slot's current bytes (it is filled when mapped for
// reading and completely written when mapped for writing), so mapping it again in another mode only
// widens its mode. At most MappedLimit() + 1 slots are mapped. Every public operation takes the
// store's lock, which is re-entrant; pointers from PixelData, PaletteData and AlphaData stay valid
// only until the slot is unmapped, so callers use them at once under their own lock. A bitmap handed
// out by GetBitmap belongs to the store until its last ReleaseBitmap.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/lmbitmapstorage.h"
#include "image/lmpixelformats.h"
#include "platform/sync.h"

namespace lumora {

class TLMBitmap;
class TStream;
class TLMImageSlot;  // one picture of a store; opaque outside it

class TLMVirtualImageList {
public:
  static constexpr std::int64_t kDefaultGrowthStep = 262144;
  static constexpr int kDefaultMappedLimit = 10;
  // Signature and version of the persistent form.
  static constexpr std::string_view kStreamSignature = "VIRTUALIMAGELIST";
  static constexpr std::uint8_t kStreamVersion = 1;
  // Bytes of one slot record in the persistent form.
  static constexpr int kSlotRecordSize = 56;

  // An empty store whose backing store is a temporary file named "<name>-XXXXXXXX.tmp" (useFile)
  // or a memory stream. When the file cannot be created the store keeps its pictures in memory.
  TLMVirtualImageList(std::string name, bool useFile);
  TLMVirtualImageList(const TLMVirtualImageList&) = delete;
  TLMVirtualImageList& operator=(const TLMVirtualImageList&) = delete;
  ~TLMVirtualImageList();

  const std::string& Name() const { return FName; }
  bool UseFile() const { return FUseFile; }
  // Name of the backing file; empty for a memory stream. The file is unlinked from the start and
  // reachable only through the store's descriptor.
  std::string BackingFileName() const;
  // Bytes the backing store holds: what its temporary file takes on disk (space is reserved as the
  // file grows), or its memory stream in memory.
  std::int64_t BackingSize() const;

  // Slots mapped before the least recently used one is unmapped (the views' ImageCacheSize).
  int MappedLimit() const;
  void SetMappedLimit(int limit);
  int MappedCount() const;
  bool IsMapped(const TLMImageSlot* slot) const;
  // A bitmap of the slot is out with a caller (GetBitmap not yet released).
  bool IsCheckedOut(const TLMImageSlot* slot) const;
  int Count() const;

  // ---- adding and updating ---------------------------------------------------------------------
  // A new slot with a copy of the picture, left mapped for writing. When no buffer can be had the
  // copy goes straight to the backing store instead. Null when the backing store cannot grow.
  TLMImageSlot* AddCopy(const TLMBitmap& bitmap);
  // A new slot with a copy written straight into the backing store, not mapped.
  TLMImageSlot* AddCopyDirect(const TLMBitmap& bitmap);
  // Fills bitmap from the slot: reallocated when size or format differ, alpha channel removed
  // when the slot has none. Left 0 × 0 when the slot's bytes cannot be had.
  void CopyToBitmap(TLMImageSlot* slot, TLMBitmap& bitmap);
  // Writes bitmap into the slot; a different size, format or alpha presence moves the slot to new
  // space (the old space is reused later).
  void UpdateFromBitmap(TLMImageSlot* slot, const TLMBitmap& bitmap);
  // Frees the slot and returns its space; a bitmap checked out of it is freed too. Deleting the
  // last slot starts the backing store over.
  void Delete(TLMImageSlot* slot);

  // ---- checked-out bitmaps ---------------------------------------------------------------------
  // A bitmap representing the slot; a second call returns the same bitmap and counts a reference.
  // Null for a null slot or when the slot's bytes cannot be had.
  TLMBitmap* GetBitmap(TLMImageSlot* slot);
  // Drops one reference, first writing the bitmap back when writeBack; the last one frees it.
  // Bitmaps that did not come from GetBitmap are ignored.
  void ReleaseBitmap(TLMBitmap* bitmap, bool writeBack);
  void ReleaseBitmapOf(TLMImageSlot* slot, bool writeBack);

  // ---- description (from the checked-out bitmap when there is one) -------------------------------
  int Width(const TLMImageSlot* slot) const;
  int Height(const TLMImageSlot* slot) const;
  TLMPixelFormat PixelFormat(const TLMImageSlot* slot) const;
  // Size of the picture this one was made from (a thumbnail's source).
  int OriginalWidth(const TLMImageSlot* slot) const;
  int OriginalHeight(const TLMImageSlot* slot) const;
  void SetOriginalWidth(TLMImageSlot* slot, int width);
  void SetOriginalHeight(TLMImageSlot* slot, int height);

  // ---- raw access (maps the slot for reading; a checked-out slot answers from its bitmap) ---------
  // The bottom row, the following rows R bytes apart above it. Null for a checked-out bitmap whose
  // rows are not one bottom-up memory block.
  void* PixelData(TLMImageSlot* slot);
  // The 256 palette entries of an lm8p slot, else null.
  TRGB* PaletteData(TLMImageSlot* slot);
  // The bottom alpha row (rows A bytes apart); null without alpha or when every value is 255.
  std::uint8_t* AlphaData(TLMImageSlot* slot);

  // ---- keys and references -----------------------------------------------------------------------
  // key := the store's hash of text (0 for an empty text).
  void SetKey(TLMImageSlot* slot, std::string_view text);
  std::uint32_t Key(const TLMImageSlot* slot) const;
  static std::uint32_t KeyOf(std::string_view text);
  // Position in creation order (-1 for null) and its reverse (null outside 0 .. Count() - 1).
  int IndexOf(const TLMImageSlot* slot) const;
  TLMImageSlot* SlotAt(int index) const;

  // ---- persistent form ("VIRTUALIMAGELIST"); pass a deflate stream to compress -------------------
  // Unmaps everything, then writes the signature, version, slot count, the 56-byte slot records
  // and every slot's data. Always true.
  bool SaveToStream(TStream& stream);
  // False (and no change) when the stream starts with another signature or holds inconsistent
  // records; true and no change for a count of 0. Otherwise every slot (and checked-out bitmap) is
  // replaced by the stream's. A stream that ends early raises EReadError and changes nothing.
  bool LoadFromStream(TStream& stream);

private:
  // The steps below run with the lock held.
  TLMImageSlot* NewSlot(const TLMBitmap& bitmap, bool mapped);
  void WriteSlot(TLMImageSlot& slot, const TLMBitmap& bitmap, bool mapped);
  // Offset of size bytes of backing store, or -1 when the backing store cannot grow.
  std::int64_t TakeSpace(std::int64_t size);
  void ReturnSpace(std::int64_t offset, std::int64_t size);
  void StartOver();
  bool CreateBackingStore(TLMFileBuffer& backing, std::int64_t size) const;
  // The slot's buffer (mapping it, unmapping the least recently used beyond the limit); null when
  // no buffer can be had.
  std::uint8_t* Map(TLMImageSlot& slot, TLMAccess mode);
  void Unmap(TLMImageSlot& slot);
  void UnmapAll();
  void ReleaseCheckedOut(TLMImageSlot& slot);
  void Renumber(std::size_t from);

  mutable TLMCriticalSection FLock;
  std::string FName;
  bool FUseFile;
  std::unique_ptr<TLMFileBuffer> FBacking;
  std::int64_t FReservedSize = kDefaultGrowthStep;
  std::int64_t FEnd = 0;
  std::int64_t FGrowthStep = kDefaultGrowthStep;
  std::int64_t FLastAllocation = 0;
  int FMappedLimit = kDefaultMappedLimit;
  std::vector<std::unique_ptr<TLMImageSlot>> FSlots;   // creation order
  std::list<TLMImageSlot*> FRecentlyUsed;              // mapped slots, least recently used first
  std::map<std::int64_t, std::int64_t> FFreeBlocks;    // offset -> size, touching blocks merged
  std::unordered_map<const TLMBitmap*, TLMImageSlot*> FCheckedOut;
};

}  // namespace lumora
