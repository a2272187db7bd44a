// TLMBitmap: construction, allocation and the storage rule, row access at every location, the
// location and alignment changes, copying, moving, the image stack, wrapping caller memory and
// platform bitmaps, palette, alpha-channel ownership and change tracking.
//
// The storage is one TStore value, so that MoveTo and every "move the old storage aside, allocate
// the new layout, copy the common part" operation is a plain move. At lmTBitmap the platform bitmap
// is the truth: const getters read through to it, and non-const operations first adopt its layout
// (SyncFromVclBitmap) when its change counter moved.
#include "image/lmxbitmaps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "image/lmsettings.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"

namespace lumora {

using enum TLMPixelFormat;
using enum TLMLocation;

namespace {

constexpr char kImageFilePrefix[] = "IMG";
constexpr int kPaletteSize = 256;

// The pixel format a platform bitmap layout stands for.
TLMPixelFormat format_of_vcl(const TBitmap& bitmap, bool isAlpha) {
  // For 8-bit layouts the color table decides between lm8g and lm8p, except that an alpha channel
  // is gray whatever its table holds. Layouts not listed are treated as lm24RGB.
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf1bit: return lm1g;
    case TPixelFormat::pf8bit: return isAlpha || bitmap.IsGrayColorTable() ? lm8g : lm8p;
    case TPixelFormat::pf32bit: return lm32RGB;
    default: return lm24RGB;
  }
}

// Entry i is (i, i, i). AllocateVclStorage installs this table for lm8g, because format_of_vcl
// tells gray from palette images by the table alone.
std::vector<TRGBQuad> gray_color_table() {
  std::vector<TRGBQuad> table(kPaletteSize);
  for (int i = 0; i < kPaletteSize; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    table[i] = TRGBQuad{v, v, v, 0};
  }
  return table;
}

// The table has 256 entries whatever the palette's length: a shorter palette leaves the rest at
// their initial value, and entries past 256 are dropped.
std::vector<TRGBQuad> color_table_of(const std::vector<TRGB>& palette) {
  std::vector<TRGBQuad> table(kPaletteSize);
  for (std::size_t i = 0; i < palette.size() && i < table.size(); ++i)
    table[i] = TRGBQuad{palette[i].b, palette[i].g, palette[i].r, 0};
  return table;
}

// Copies the rows two bitmaps have in common, the shorter row length each; an lm16g source going to
// lm8g storage (platform bitmaps have no 16-bit gray) keeps its high bytes.
void copy_common_rows(TLMBaseBitmap& dest, const TLMBaseBitmap& source) {
  // The destination's rows are only written here, so a file-backed destination maps them with
  // lmaWrite while this scope lives.
  const TLMAccessScope writeOnly(dest, lmaWrite);
  const int rows = std::min(dest.Height(), source.Height());
  // The only pair that is converted. The gray value 0x12AB lies in memory as AB 12, and the byte
  // at 2 * x + 1, here 0x12, becomes the 8-bit pixel.
  if (source.PixelFormat() == lm16g && dest.PixelFormat() == lm8g) {
    const int width = std::min(dest.Width(), source.Width());
    for (int y = 0; y < rows; ++y) {
      const auto* from = static_cast<const std::uint8_t*>(source.ScanLine(y));
      auto* to = static_cast<std::uint8_t*>(dest.ScanLine(y));
      for (int x = 0; x < width; ++x) to[x] = from[2 * x + 1];  // little-endian high byte
    }
    return;
  }
  // Beyond that case the bytes are copied unconverted, so both bitmaps must share a pixel layout.
  // The shorter row sets the length: rows of 32 and 24 bytes copy 24, which also covers differing
  // alignments.
  const auto bytes = static_cast<std::size_t>(std::min(dest.RowLen(), source.RowLen()));
  for (int y = 0; y < rows; ++y) std::memcpy(dest.ScanLine(y), source.ScanLine(y), bytes);
}

}  // namespace

// ---- TIOParamsHolder ---------------------------------------------------------------------------

TIOParamsHolder::TIOParamsHolder(TIOParamsHolder&& other) noexcept
    : FRecord(std::exchange(other.FRecord, nullptr)), FOps(std::exchange(other.FOps, nullptr)) {}

// The record has one owner. This holder's own record is destroyed first, then the other's is taken
// and the other is left empty. The self-check keeps a self-move from destroying the record it
// should keep.
TIOParamsHolder& TIOParamsHolder::operator=(TIOParamsHolder&& other) noexcept {
  if (this != &other) {
    Reset();
    FRecord = std::exchange(other.FRecord, nullptr);
    FOps = std::exchange(other.FOps, nullptr);
  }
  return *this;
}

// Clearing both pointers makes a second call harmless.
void TIOParamsHolder::Reset() {
  if (FRecord && FOps) FOps->Destroy(FRecord);
  FRecord = nullptr;
  FOps = nullptr;
}

// Copies between two existing records only. A holder without a record does not gain one, and a
// source without a record leaves this one as it was.
void TIOParamsHolder::CopyFrom(const TIOParamsHolder& source) {
  if (FRecord && source.FRecord && FOps && FRecord != source.FRecord)
    FOps->Copy(*FRecord, *source.FRecord);
}

// ---- TStore ------------------------------------------------------------------------------------

TLMBitmap::TStore::TStore(TStore&& other) noexcept = default;
// The store owns its alpha channel through a unique_ptr to TLMBitmap, so its move and destruction
// are defined here, where TLMBitmap is a complete type.
TLMBitmap::TStore& TLMBitmap::TStore::operator=(TStore&& other) noexcept = default;
TLMBitmap::TStore::~TStore() = default;

// ---- construction -------------------------------------------------------------------------------

TLMBitmap::TLMBitmap() : FMinFileSize(DefaultMinFileSize()) { FDisplayProfile.LoadSRGB(); }

// A failed allocation is not reported here; the image then has size 0 x 0.
TLMBitmap::TLMBitmap(int width, int height, TLMPixelFormat format) : TLMBitmap() {
  Allocate(width, height, format);
}

// Pixels, alpha channel, palette and adjustments are copied. The image stack, the virtual pixel
// source and the OnChanged handler are not.
TLMBitmap::TLMBitmap(const TLMBitmap& source) : TLMBitmap() { Assign(source, true); }

TLMBitmap::~TLMBitmap() = default;

// ---- geometry getters ---------------------------------------------------------------------------

int TLMBitmap::Width() const { return FStore.VclBitmap ? FStore.VclBitmap->Width() : FStore.Width; }
int TLMBitmap::Height() const {
  return FStore.VclBitmap ? FStore.VclBitmap->Height() : FStore.Height;
}

// The format is worked out anew on each call at lmTBitmap, so it follows a color table changed
// from outside even before FStore.PixelFormat has been brought up to date.
TLMPixelFormat TLMBitmap::PixelFormat() const {
  return FStore.VclBitmap ? format_of_vcl(*FStore.VclBitmap, FIsAlpha) : FStore.PixelFormat;
}

int TLMBitmap::BitCount() const {
  return FStore.VclBitmap ? BitCountOf(PixelFormat()) : FStore.BitCount;
}

int TLMBitmap::ChannelCount() const {
  return FStore.VclBitmap ? ChannelsOf(PixelFormat()) : FStore.ChannelCount;
}

// At lmTBitmap this is the platform bitmap's own stride rather than a length computed from
// FStore.BitAlignment.
std::int64_t TLMBitmap::RowLen() const {
  return FStore.VclBitmap ? FStore.VclBitmap->Stride() : FStore.RowLen;
}

// ---- allocation ---------------------------------------------------------------------------------

void TLMBitmap::SetDescription(int width, int height, TLMPixelFormat format) {
  // Records numbers only and touches no storage. RowLen depends on FStore.BitAlignment, so a new
  // alignment must be set before this call. With 32-bit alignment, 10 pixels of 24 bits take 240
  // bits, padded to 256, which is 32 bytes.
  FStore.Width = width;
  FStore.Height = height;
  FStore.PixelFormat = format;
  FStore.BitCount = BitCountOf(format);
  FStore.ChannelCount = ChannelsOf(format);
  FStore.RowLen = width > 0 ? RowLength(width, FStore.BitCount, FStore.BitAlignment) : 0;
}

bool TLMBitmap::Allocate(int width, int height, TLMPixelFormat format) {
  // Storage that already fits is kept with its pixels, and Changed is not called. FReallocPending
  // switches this shortcut off after operations whose storage must not be reused.
  if (!FReallocPending && !IsEmpty() && width == Width() && height == Height() &&
      format == PixelFormat())
    return true;
  // ReleaseStorage would forget the caller's bitmap and a new one would be created in its place.
  // Keeping the pointer lets AllocateVclStorage resize the caller's object itself.
  if (FExternalVclBitmap && FStore.VclBitmap) {
    FStore.Alpha.reset();  // the caller's platform bitmap is reused
  } else {
    ReleaseStorage(true);
  }
  // Must follow the release, which sets the size and row length to zero.
  SetDescription(width, height, format);
  const bool allocated = AllocateStorage();
  if (!allocated) AllocationFailed();
  FReallocPending = false;
  Changed();
  return allocated;
}

bool TLMBitmap::AllocateStorage() {
  const TLMPixelFormat format = FStore.PixelFormat;
  // Checks the recorded description before any storage is requested. On false, Allocate calls
  // AllocationFailed, so no half-described image remains.
  if (FStore.Width <= 0 || FStore.Height <= 0 || format == lmNull) return false;
  if (!GlobalSettings().DecodedSizeAllowed(FStore.Width, FStore.Height)) return false;
  // Pixel loops address bytes within a row with int offsets; a row past 2 GiB is refused.
  if (FStore.RowLen > std::numeric_limits<std::int32_t>::max()) return false;
  // The product gets an overflow check, since every storage kind below works from this byte count.
  const auto size = CheckedMul(FStore.RowLen, FStore.Height);
  if (!size) return false;
  try {
    // Sized before the storage is made, because AllocateVclStorage builds its color table from it.
    // ReleaseStorage leaves the palette alone and resize keeps existing entries, so a palette set
    // before Allocate survives.
    if (format == lm8p) FStore.Palette.resize(kPaletteSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A virtual image produces its rows on request and needs only the description.
  if (IsVirtual()) return true;
  const bool allocated =
      FStore.Location == lmTBitmap ? AllocateVclStorage(*size) : AllocateMemoryOrFile(*size);
  if (allocated) FStore.Full = false;
  return allocated;
}

// Tries storage kinds in turn and leaves the one in use in FStore.Location, to which location is a
// reference. The size rule comes first: exactly FMinFileSize bytes stay in memory, one byte more
// goes to a file, whichever of the two was asked for.
bool TLMBitmap::AllocateMemoryOrFile(std::int64_t size) {
  TLMLocation& location = FStore.Location;
  if (location == lmFile && size <= FMinFileSize) location = lmMemory;
  if (location == lmMemory && size > FMinFileSize) location = lmFile;
  // A file that cannot be made is no failure yet: memory is tried next, then segments if enabled,
  // then a file if FileStorageFallback allows it.
  if (location == lmFile) {
    if (AllocateFileStorage(size)) return true;
    location = lmMemory;
  }
  if (FStore.Memory.Allocate(FMemoryKind, size)) {
    // Bottom-up, the layout of a device-independent bitmap: the thumbnail store and the codecs
    // hand such blocks on as they are.
    FStore.RowStep = -FStore.RowLen;
    // Row 0 is the last row of the block and RowStep leads backwards from it. With 10 rows of 32
    // bytes, row 0 starts at offset 288 and row 9 at offset 0.
    FStore.Row0 = FStore.Memory.Data() + (FStore.Height - 1) * FStore.RowLen;
    return true;
  }
  const auto& settings = GlobalSettings();
  // Segments have no common base address, so Row0 stays null and rows are found through
  // FStore.Segments.Row.
  if (settings.SegmentedMemory && FStore.Segments.Allocate(FStore.RowLen, FStore.Height))
    return true;
  if (!settings.FileStorageFallback) return false;
  location = lmFile;
  return AllocateFileStorage(size);
}

// The buffer object outlives ReleaseStorage, which only deallocates its file, so a later
// allocation uses the same object again.
bool TLMBitmap::AllocateFileStorage(std::int64_t size) {
  try {
    if (!FStore.FileBuffer) FStore.FileBuffer = std::make_unique<TLMFileBuffer>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return FStore.FileBuffer->AllocateFile(kImageFilePrefix, true, size);
}

bool TLMBitmap::AllocateVclStorage(std::int64_t size) {
  // A memory size of 0 skips the test. The size is that of the requested format, so lm16g is
  // measured at two bytes per pixel although one is kept.
  if (const std::uint64_t memory = TotalPhysicalMemory();
      memory > 0 && memory < static_cast<std::uint64_t>(size))
    return false;
  TPixelFormat layout{};
  switch (FStore.PixelFormat) {
    case lm1g: layout = TPixelFormat::pf1bit; break;
    case lm8p:
    case lm8g: layout = TPixelFormat::pf8bit; break;
    case lm16g:  // kept as its high bytes: platform bitmaps have no 16-bit gray
      layout = TPixelFormat::pf8bit;
      // The description changes before the table is chosen below, so the bitmap gets the gray
      // table, and copy_common_rows later sees lm16g going to lm8g and takes the high bytes.
      SetDescription(FStore.Width, FStore.Height, lm8g);
      break;
    case lm24RGB: layout = TPixelFormat::pf24bit; break;
    case lm32RGB: layout = TPixelFormat::pf32bit; break;
    default: return false;  // float, CMYK, RGB48 and Lab have no platform layout
  }
  try {
    // Only a missing bitmap is created and owned. A pointer already present is the caller's bitmap
    // kept by Allocate.
    if (!FStore.VclBitmap) {
      FStore.OwnedVclBitmap = std::make_unique<TBitmap>();
      FStore.VclBitmap = FStore.OwnedVclBitmap.get();
    }
    TBitmap& bitmap = *FStore.VclBitmap;
    bitmap.SetSize(0, 0);  // nothing to convert when the layout changes
    bitmap.SetPixelFormat(layout);
    bitmap.SetSize(FStore.Width, FStore.Height);
    // Without the gray table, AdoptVclLayout at the end could read the 8-bit bitmap back as lm8p.
    if (FStore.PixelFormat == lm8g) bitmap.SetColorTable(gray_color_table());
    if (FStore.PixelFormat == lm8p) bitmap.SetColorTable(color_table_of(FStore.Palette));
  } catch (const Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  FStore.BitAlignment = 32;
  // Takes size, stride and change counter from the finished bitmap, so the setup calls above do
  // not count as an outside change later.
  AdoptVclLayout();
  return true;
}

// Leaves an empty image without alpha channel. Location, alignment, pixel format and palette stay,
// so a later attempt starts from the same settings.
void TLMBitmap::AllocationFailed() {
  ReleaseStorage(true);
  FStore.Width = 0;
  FStore.Height = 0;
}

// The format is lm24RGB in all cases. An alpha of 255 is opaque, so no channel is created for it;
// a lower value creates the channel if needed and fills it evenly.
bool TLMBitmap::AllocateFilled(int width, int height, TColor color, std::uint8_t alpha) {
  if (!Allocate(width, height, lm24RGB)) return false;
  Fill(static_cast<double>(color));
  if (alpha < 255) AlphaChannel().Fill(alpha);
  return true;
}

// ---- release ------------------------------------------------------------------------------------

void TLMBitmap::ReleaseStorage(bool freeAlpha) {
  // The row pointers lead into views of the file buffer, so they are forgotten before the buffer
  // lets its file go.
  FStore.MappedRow = nullptr;
  FStore.MappedRowIndex = -1;
  FStore.MappedViews.clear();
  if (FStore.FileBuffer) FStore.FileBuffer->Deallocate();
  // Memory wrapped by EncapsulateMemory is not held by FStore.Memory, only pointed to by Row0, so
  // the caller's block is not freed here.
  FStore.Memory.Release();
  FStore.ExternalMemory = false;
  FStore.Row0 = nullptr;
  FStore.RowStep = 0;
  FStore.TopDown = false;
  FStore.Segments.Release();
  // Destroys the bitmap only if this image made it; a caller's bitmap is merely forgotten in the
  // next step.
  FStore.OwnedVclBitmap.reset();
  FStore.VclBitmap = nullptr;
  FExternalVclBitmap = false;
  FStore.Width = FStore.Height = FStore.BitCount = FStore.ChannelCount = 0;
  FStore.RowLen = 0;
  FStore.Full = false;
  // With freeAlpha false the channel outlives the pixels. Location, BitAlignment, PixelFormat and
  // Palette survive in either case.
  if (freeAlpha) FStore.Alpha.reset();
}

void TLMBitmap::FreeImage(bool freeAlpha) {
  ReleaseStorage(freeAlpha);
  Changed();
}

// Unlike FreeImage, this also makes the next Allocate build new storage.
void TLMBitmap::Clear() {
  ReleaseStorage(true);
  FReallocPending = true;
  Changed();
}

// ---- rows ---------------------------------------------------------------------------------------

void* TLMBitmap::ScanLineSlow(int row) {
  // Adopts outside changes first, so the row and the recorded layout agree when the caller starts
  // writing.
  if (FStore.VclBitmap) {
    SyncFromVclBitmap();
    return FStore.VclBitmap->ScanLine(row);
  }
  if (IsVirtual()) return VirtualRow(row, 0, Width());
  if (!FStore.Segments.Empty()) return FStore.Segments.Row(row);
  // The view is opened with the current access mode. The pointer holds until another row is asked
  // for, as one ScanLine view is kept at a time.
  if (FStore.FileBuffer && FStore.FileBuffer->IsAllocated()) return MapFileRow(row, Access());
  return nullptr;
}

// The same order of storage kinds as ScanLineSlow, but nothing is adopted from the platform bitmap
// and file rows are mapped for reading only.
const void* TLMBitmap::ScanLineSlowConst(int row) const {
  if (FStore.VclBitmap) return std::as_const(*FStore.VclBitmap).ScanLine(row);
  if (IsVirtual()) return VirtualRow(row, 0, Width());
  if (!FStore.Segments.Empty()) return FStore.Segments.Row(row);
  if (FStore.FileBuffer && FStore.FileBuffer->IsAllocated()) return MapFileRow(row, lmaRead);
  return nullptr;
}

// Keeps one row mapped as a cache, so it changes the store even for const callers. Asking for a
// different row closes the cached view and ends the life of the pointer handed out for it.
void* TLMBitmap::MapFileRow(int row, TLMAccess access) const {
  TLMFileBuffer& buffer = *FStore.FileBuffer;
  if (FStore.MappedRow && FStore.MappedRowIndex == row) {
    // Writing the view back and reading it again would give the same bytes: keep it, so that
    // pixel accessors walking one row cost no file access per pixel.
    buffer.AddViewAccess(FStore.MappedRow, access);
    return FStore.MappedRow;
  }
  FStore.MappedRowIndex = -1;
  buffer.Unmap(std::exchange(FStore.MappedRow, nullptr));
  // A row held open by ScanLineEx is handed out as that same view: a second copy of the row would
  // be written back later over whatever was written through the first.
  const auto& held = FStore.MappedViews;
  const auto holding = std::find_if(held.begin(), held.end(), [row](const auto& v) { return v.first == row; });
  if (holding != held.end()) return holding->second;
  // File rows run top-down: with RowLen 4096, row 3 starts at offset 12288. RowLen is 64 bits
  // wide, so the product can pass 2 GiB.
  FStore.MappedRow = buffer.Map(access, row * FStore.RowLen, FStore.RowLen);
  // The index is set only for a successful mapping; after a failure it stays -1 and the next
  // request tries again.
  if (FStore.MappedRow) FStore.MappedRowIndex = row;
  return FStore.MappedRow;
}

// Opens a view that stays valid while other rows are visited, until FreeRow, FlushRowViews or a
// release of the storage. Storage other than a file needs no such view and goes through ScanLine.
void* TLMBitmap::ScanLineEx(int row) {
  if (FStore.Row0 || FStore.VclBitmap || !FStore.FileBuffer || !FStore.FileBuffer->IsAllocated())
    return ScanLine(row);
  if (FStore.MappedRow && FStore.MappedRowIndex == row) {
    // The ScanLine view of this row goes first (written back), so the two never hold different
    // versions of one row.
    FStore.MappedRowIndex = -1;
    FStore.FileBuffer->Unmap(std::exchange(FStore.MappedRow, nullptr));
  }
  void* view = FStore.FileBuffer->Map(Access(), row * FStore.RowLen, FStore.RowLen);
  if (!view) return nullptr;
  try {
    FStore.MappedViews.emplace_back(row, view);
  } catch (const std::bad_alloc&) {
    // A view that could not be recorded would be out of FreeRow's reach, so it is closed at once.
    FStore.FileBuffer->Unmap(view);
    return nullptr;
  }
  return view;
}

// Ends a ScanLineEx view. Rows of other storage kinds are not recorded, so callers may pair the
// two calls without asking where the image lives.
void TLMBitmap::FreeRow(int row) {
  auto& views = FStore.MappedViews;
  const auto found =
      std::find_if(views.begin(), views.end(), [row](const auto& v) { return v.first == row; });
  if (found == views.end()) return;
  void* view = found->second;
  views.erase(found);
  FStore.FileBuffer->Unmap(view);
}

// Closes every view, so pointers from ScanLine and ScanLineEx are invalid afterwards.
// CopyPixelsFrom needs this before it copies one file into another.
void TLMBitmap::FlushRowViews() const {
  if (!FStore.FileBuffer) return;
  FStore.MappedRow = nullptr;
  FStore.MappedRowIndex = -1;
  FStore.MappedViews.clear();
  FStore.FileBuffer->UnmapAll();
}

// A virtual image returns a buffer that begins with the asked pixel; other images return an
// address inside the row. At 24 bits, column 5 is 15 bytes in. At 1 bit the offset is 0, so the
// caller gets the row's start and picks the bit itself.
void* TLMBitmap::PixelPtr(int row, int col, int count) {
  if (IsVirtual()) return VirtualRow(row, col, count);
  auto* line = static_cast<std::uint8_t*>(ScanLine(row));
  return line ? line + std::int64_t{col} * (BitCount() / 8) : nullptr;
}

// One buffer serves all calls, so a returned row is valid only until the next request. It grows
// when a row is longer and does not shrink.
void* TLMBitmap::VirtualRow(int row, int col, int count) const {
  const std::int64_t rowLen = std::max<std::int64_t>(RowLen(), 1);
  if (!FVirtualRowBuffer || FVirtualRowBufferSize < rowLen) {
    FVirtualRowBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(rowLen));
    FVirtualRowBufferSize = rowLen;
  }
  std::uint8_t* buffer = FVirtualRowBuffer.get();
  // Cuts the request at the right edge: at width 100, column 95 and count 20 give 5 pixels, and a
  // column past the edge gives 0.
  count = std::clamp(count, 0, std::max(Width() - col, 0));
  // A provider takes precedence over the event.
  if (FVirtualProvider) {
    FVirtualProvider->ReadPixels(*this, row, col, count, buffer);
  } else if (OnVirtualPixel) {
    // The event's sender is the bitmap itself; producing pixels does not change it.
    auto& sender = const_cast<TLMBitmap&>(*this);
    const int bytesPerPixel = BitCount() / 8;
    if (bytesPerPixel > 0) {
      for (int i = 0; i < count; ++i)
        OnVirtualPixel(sender, col + i, row, buffer + i * bytesPerPixel);
    } else {  // 1-bit: each pixel arrives as a byte, non-zero meaning white
      // Bits are only ever set below, so bytes left from an earlier row must be cleared first. The
      // first pixel is the highest bit: pixel 9 of 10 sets 0x40 in the second of two bytes.
      std::memset(buffer, 0, static_cast<std::size_t>((count + 7) / 8));
      for (int i = 0; i < count; ++i) {
        std::uint8_t pixel = 0;
        OnVirtualPixel(sender, col + i, row, &pixel);
        if (pixel) buffer[i >> 3] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
      }
    }
  }
  return buffer;
}

// ---- platform-bitmap location -------------------------------------------------------------------

void TLMBitmap::AdoptVclLayout() {
  // Brings the stored description in line with the platform bitmap. FStore.VclBitmap must be set.
  // Recording the change counter lets SyncFromVclBitmap do nothing until the bitmap changes again.
  const TBitmap& bitmap = *FStore.VclBitmap;
  FStore.Width = bitmap.Width();
  FStore.Height = bitmap.Height();
  FStore.PixelFormat = format_of_vcl(bitmap, FIsAlpha);
  FStore.BitCount = BitCountOf(FStore.PixelFormat);
  FStore.ChannelCount = ChannelsOf(FStore.PixelFormat);
  FStore.RowLen = bitmap.Stride();
  FStore.BitAlignment = 32;
  FStore.VclChangeCount = bitmap.ChangeCount();
  if (FStore.PixelFormat == lm8p) {
    const auto table = bitmap.ColorTable();
    FStore.Palette.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
      FStore.Palette[i] = TRGB{table[i].Blue, table[i].Green, table[i].Red};
  }
  // Resized behind our back: the alpha channel cannot know how, so it starts over opaque.
  TLMBitmap* alpha = FStore.Alpha.get();
  if (alpha && (alpha->Width() != FStore.Width || alpha->Height() != FStore.Height)) {
    if (alpha->Allocate(FStore.Width, FStore.Height, lm8g)) alpha->Fill(255);
  }
}

// A comparison of counters when nothing changed, so operations can call it freely before they use
// the stored description or palette.
void TLMBitmap::SyncFromVclBitmap() {
  if (FStore.VclBitmap && FStore.VclBitmap->ChangeCount() != FStore.VclChangeCount)
    AdoptVclLayout();
}

void TLMBitmap::ResizeVclBitmap(int width, int height) {
  if (!FStore.VclBitmap) {
    FStore.OwnedVclBitmap = std::make_unique<TBitmap>();
    FStore.VclBitmap = FStore.OwnedVclBitmap.get();
  }
  try {
    FStore.VclBitmap->SetSize(width, height);
  } catch (const EOutOfMemory&) {
    // The platform bitmap keeps its old size; the image stays as it was.
  }
  // Reads back the size the bitmap really has, which after a failed resize is the old one.
  AdoptVclLayout();
}

void TLMBitmap::EncapsulateTBitmap(TBitmap& bitmap, bool freeFirst) {
  // The same bitmap with an unchanged layout is already wrapped: storage and alpha channel stay
  // and Changed is not called.
  if (FStore.VclBitmap == &bitmap && FStore.Width == bitmap.Width() &&
      FStore.Height == bitmap.Height() && FStore.PixelFormat == format_of_vcl(bitmap, FIsAlpha))
    return;
  // The old pixel storage goes in either case; freeFirst decides only about the alpha channel. A
  // kept channel survives AdoptVclLayout only if its size matches the new bitmap.
  ReleaseStorage(freeFirst);
  FStore.Location = lmTBitmap;
  FStore.VclBitmap = &bitmap;
  FExternalVclBitmap = true;
  AdoptVclLayout();
  FReallocPending = false;
  Changed();
}

// Moves the image to lmTBitmap and lends out its bitmap. The caller may change it directly, since
// the change counter reveals that to later calls.
TBitmap& TLMBitmap::VclBitmap() {
  SetLocation(lmTBitmap);
  // SetLocation allocates nothing for an empty image, so an empty bitmap is made to have something
  // to return.
  if (!FStore.VclBitmap) {
    FStore.OwnedVclBitmap = std::make_unique<TBitmap>();
    FStore.VclBitmap = FStore.OwnedVclBitmap.get();
    AdoptVclLayout();
  }
  SyncFromVclBitmap();
  return *FStore.VclBitmap;
}

// ---- caller memory ------------------------------------------------------------------------------

bool TLMBitmap::EncapsulateMemory(void* buffer, int width, int height, TLMPixelFormat format,
                                  bool freeFirst, bool topDown) {
  // Checked before the release, so unusable arguments leave the current image untouched.
  if (!buffer || width <= 0 || height <= 0 || format == lmNull) return false;
  ReleaseStorage(freeFirst);
  FStore.Location = lmMemory;
  // The row length follows from this image's BitAlignment, so the caller's rows must be padded the
  // same way.
  SetDescription(width, height, format);
  if (!CheckedMul(FStore.RowLen, height)) {
    AllocationFailed();
    return false;
  }
  if (format == lm8p) FStore.Palette.resize(kPaletteSize);
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  // The caller keeps ownership, and the block must outlive its use here.
  FStore.ExternalMemory = true;
  FStore.TopDown = topDown;
  FStore.RowStep = topDown ? FStore.RowLen : -FStore.RowLen;
  // Row 0 is the first row of a top-down block and the last of a bottom-up one: with 10 rows of 32
  // bytes it lies at offset 0 or 288.
  FStore.Row0 = topDown ? bytes : bytes + (height - 1) * FStore.RowLen;
  FReallocPending = false;
  Changed();
  return true;
}

// ---- keeping content across layout changes ------------------------------------------------------

void TLMBitmap::MoveStorageTo(TLMBitmap& dest) {
  // The alpha channel is part of the store and travels with it, while dest loses its own.
  // Adjustments, color profile and image stack stay where they are.
  dest.ReleaseStorage(true);
  const TLMLocation location = FStore.Location;
  const int alignment = FStore.BitAlignment;
  dest.FStore = std::move(FStore);
  dest.FExternalVclBitmap = std::exchange(FExternalVclBitmap, false);
  // Moving leaves plain numbers and pointers such as Width and Row0 behind, so a fresh store is
  // put in place. Location and alignment are restored for the next Allocate.
  FStore = TStore();
  FStore.Location = location;
  FStore.BitAlignment = alignment;
  FReallocPending = true;
}

// After the move dest holds complete storage, so a matching Allocate may keep it; this image is
// left empty.
void TLMBitmap::MoveTo(TLMBitmap& dest) {
  if (&dest == this) return;
  MoveStorageTo(dest);
  dest.FReallocPending = false;
  dest.Changed();
  Changed();
}

// Allocates this bitmap anew as old's size and format (at this bitmap's location and alignment)
// and copies the common rows, palette and alpha channel from old. When the allocation fails the
// old storage comes back, so a failed layout change never loses the image.
bool TLMBitmap::ReallocateFrom(TLMBitmap& old, int width, int height) {
  // Set before Allocate, which builds a platform bitmap's color table from it.
  FStore.Palette = old.FStore.Palette;
  if (!Allocate(width, height, old.PixelFormat())) {
    old.MoveStorageTo(*this);
    return false;
  }
  copy_common_rows(*this, old);
  // Moved only after success: on failure the channel is still in old and returns with the rest of
  // its store.
  FStore.Alpha = std::move(old.FStore.Alpha);
  return true;
}

// Tells Reshape whether the other dimension is set. On an empty image with a known format, a width
// of 100 is only remembered; a height of 50 then allocates 100 x 50.
void TLMBitmap::SetWidth(int width) {
  if (width != Width()) Reshape(width, Height(), Height() > 0);
}

void TLMBitmap::SetHeight(int height) {
  if (height != Height()) Reshape(Width(), height, Width() > 0);
}

void TLMBitmap::Reshape(int width, int height, bool otherDimensionPositive) {
  // The alpha channel goes first, so that it already has the new size when AdoptVclLayout compares
  // the two; otherwise it would be reset to opaque.
  if (FStore.Alpha) FStore.Alpha->Reshape(width, height, otherDimensionPositive);
  if (IsVirtual()) {
    SetDescription(width, height, FStore.PixelFormat);
  } else if (FStore.Location == lmTBitmap) {
    ResizeVclBitmap(width, height);
  } else if (PixelFormat() == lmNull || !otherDimensionPositive) {
    SetDescription(width, height, FStore.PixelFormat);  // nothing allocated yet: only remember it
  } else if (width <= 0 || height <= 0) {
    ReleaseStorage(false);  // an explicit empty size
  } else {
    // The old storage lives until the end of this block, so both sizes exist at once while the
    // common part is copied.
    TLMBitmap old;
    MoveStorageTo(old);
    if (ReallocateFrom(old, width, height)) FStore.Full = false;
  }
  Changed();
}

void TLMBitmap::SetLocation(TLMLocation location) {
  // A virtual image has no storage to move, so its location stays.
  if (location == FStore.Location || IsVirtual()) return;
  FReallocPending = true;
  if (IsEmpty()) {
    ReleaseStorage(false);
    FStore.Location = location;
    return;
  }
  const TLMLocation oldLocation = FStore.Location;
  TLMBitmap old;
  MoveStorageTo(old);
  FStore.Location = location;
  if (location == lmTBitmap) FStore.BitAlignment = 32;
  FStore.Palette = old.FStore.Palette;
  // For example, a small lmMemory image sent to lmFile is put back in memory by the size rule, so
  // the copy would gain nothing.
  if (!Allocate(old.Width(), old.Height(), old.PixelFormat()) || FStore.Location == oldLocation) {
    // Failed, or the size rule sent the image back where it was: keep the original storage.
    old.MoveStorageTo(*this);
  } else {
    copy_common_rows(*this, old);
    FStore.Alpha = std::move(old.FStore.Alpha);
    // Allocate has cleared the flag, but the whole image was copied, so the old value still holds.
    FStore.Full = old.FStore.Full;
  }
  // Set again because Allocate has cleared it: the next Allocate builds new storage even for the
  // same size.
  FReallocPending = true;
  Changed();
}

void TLMBitmap::SetBitAlignment(int bits) {
  // Only positive multiples of 8 are taken, as rows begin on whole bytes; other values are
  // ignored.
  if (bits == FStore.BitAlignment || bits <= 0 || bits % 8 != 0) return;
  if (IsVirtual()) {
    FStore.BitAlignment = bits;
    SetDescription(FStore.Width, FStore.Height, FStore.PixelFormat);
    return;
  }
  FReallocPending = true;
  if (FStore.Location == lmTBitmap) return;  // platform rows are always 32-bit aligned
  if (IsEmpty()) {
    FStore.BitAlignment = bits;
    return;
  }
  TLMBitmap old;
  MoveStorageTo(old);
  FStore.BitAlignment = bits;
  // Read before the call, since a failed ReallocateFrom moves old's store back into this image.
  const bool full = old.FStore.Full;
  if (ReallocateFrom(old, old.Width(), old.Height())) FStore.Full = full;
  FReallocPending = true;
  Changed();
}

// ---- image stack --------------------------------------------------------------------------------

void TLMBitmap::PushImage() {
  // The original storage goes on the stack and this image continues with a copy, at the same
  // location because MoveStorageTo keeps it. Pointers to old rows therefore belong to the saved
  // image.
  auto saved = std::make_unique<TLMBitmap>();
  saved->FMinFileSize = FMinFileSize;
  saved->FMemoryKind = FMemoryKind;
  MoveStorageTo(*saved);
  Assign(*saved, false);
  FImageStack.push_back(std::move(saved));
}

// Brings back the saved storage with its alpha channel, location and palette and drops the current
// one. Adjustments such as contrast are outside the store and stay as they are.
bool TLMBitmap::PopImage() {
  if (FImageStack.empty()) return false;
  const std::unique_ptr<TLMBitmap> saved = std::move(FImageStack.back());
  FImageStack.pop_back();
  saved->MoveStorageTo(*this);
  FReallocPending = false;
  Changed();
  return true;
}

// ---- copying ------------------------------------------------------------------------------------

void TLMBitmap::Assign(const TLMBaseBitmap& source) {
  if (const auto* bitmap = dynamic_cast<const TLMBitmap*>(&source)) {
    Assign(*bitmap, true);
  } else {
    // AssignImage keeps this image's alpha channel, but after a full assignment the old channel
    // would belong to other pixels, so it is dropped.
    AssignImage(source);
    if (!FIsAlpha) FStore.Alpha.reset();
  }
}

bool TLMBitmap::AllocateLike(const TLMBaseBitmap& source) {
  // Forces new storage even if size and format already match.
  FReallocPending = true;
  // Taking over the source's alignment gives equal row lengths, which the direct file copy in
  // CopyPixelsFrom requires. A platform bitmap's alignment is fixed.
  if (FStore.Location != lmTBitmap) {
    if (const auto* bitmap = dynamic_cast<const TLMBitmap*>(&source))
      FStore.BitAlignment = bitmap->BitAlignment();
  }
  const bool allocated = Allocate(source.Width(), source.Height(), source.PixelFormat());
  FReallocPending = true;  // a copy's storage is not one a later Allocate of the same size may keep
  return allocated;
}

void TLMBitmap::CopyPixelsFrom(const TLMBaseBitmap& source) {
  const auto* bitmap = dynamic_cast<const TLMBitmap*>(&source);
  // Equal row length and height make both files the same byte for byte in layout, so they can be
  // copied in one piece without mapping rows.
  const bool fileToFile = bitmap && bitmap->FStore.FileBuffer &&
                          bitmap->FStore.FileBuffer->IsAllocated() && FStore.FileBuffer &&
                          FStore.FileBuffer->IsAllocated() && bitmap->RowLen() == RowLen() &&
                          bitmap->Height() == Height();
  if (fileToFile) {
    // Writes made through open views must reach the files first, and a destination view left open
    // could later write old bytes over the copy.
    bitmap->FlushRowViews();
    FlushRowViews();
    bitmap->FStore.FileBuffer->CopyTo(*FStore.FileBuffer, 0, RowLen() * Height());
  } else {
    copy_common_rows(*this, source);
  }
}

void TLMBitmap::Assign(const TLMBitmap& source, bool copyParams) {
  if (&source == this) return;
  // At lmTBitmap an empty source leaves the pixels and alpha channel alone; only the information
  // below is copied.
  if (!(FStore.Location == lmTBitmap && source.IsEmpty())) {
    if (AllocateLike(source)) CopyPixelsFrom(source);
    FStore.Full = source.Full();
    if (!FIsAlpha) {
      if (const TLMBitmap* alpha = source.AlphaChannelOrNil()) {
        // The channel has FIsAlpha set, so this nested call does not look for a further alpha
        // channel.
        AlphaChannel().Assign(*alpha, false);
      } else {
        FStore.Alpha.reset();
      }
    }
  }
  CopyInfoFrom(source, copyParams);
  Changed();
}

void TLMBitmap::AssignImage(const TLMBaseBitmap& source) {
  if (&source == this) return;
  if (FStore.Location == lmTBitmap && source.IsEmpty()) return;
  // Set aside because Allocate frees the alpha channel, then put back as it was, even if the
  // allocation fails.
  std::unique_ptr<TLMBitmap> alpha = std::move(FStore.Alpha);
  if (AllocateLike(source)) CopyPixelsFrom(source);
  FStore.Alpha = std::move(alpha);
  source.CopyPaletteTo(*this);
  if (const auto* bitmap = dynamic_cast<const TLMBitmap*>(&source)) FColorProfile = bitmap->FColorProfile;
  Changed();
}

void TLMBitmap::CopyInfoFrom(const TLMBitmap& source, bool copyParams) {
  if (&source == this) return;
  source.CopyPaletteTo(*this);
  FBWConversion = source.FBWConversion;
  FRangeMin = source.FRangeMin;
  FRangeMax = source.FRangeMax;
  FChannelOffset = source.FChannelOffset;
  FChannelOffsetUsed = source.FChannelOffsetUsed;
  FContrast = source.FContrast;
  FColorProfile = source.FColorProfile;
  if (copyParams) FParams.CopyFrom(source.FParams);
}

// ---- palette ------------------------------------------------------------------------------------

TRGB* TLMBitmap::Palette() {
  // Adopts a changed color table first. The const overload cannot, and returns the palette as last
  // adopted.
  SyncFromVclBitmap();
  return FStore.Palette.empty() ? nullptr : FStore.Palette.data();
}

const TRGB* TLMBitmap::Palette() const {
  return FStore.Palette.empty() ? nullptr : FStore.Palette.data();
}

// Reads the platform bitmap's table directly, so the count is current even when FStore.Palette is
// not.
int TLMBitmap::PaletteLength() const {
  if (FStore.VclBitmap && PixelFormat() == lm8p)
    return static_cast<int>(FStore.VclBitmap->ColorTable().size());
  return static_cast<int>(FStore.Palette.size());
}

TRGB TLMBitmap::GetPaletteColor(int index) const {
  // An index out of range gives a default color instead of an error.
  if (index < 0 || index >= PaletteLength()) return TRGB{};
  if (FStore.VclBitmap && PixelFormat() == lm8p) {
    const TRGBQuad entry = FStore.VclBitmap->ColorTable()[index];
    return TRGB{entry.Blue, entry.Green, entry.Red};
  }
  return FStore.Palette[index];
}

void TLMBitmap::SetPaletteColor(int index, TRGB color) {
  SyncFromVclBitmap();
  if (index < 0 || index >= static_cast<int>(FStore.Palette.size())) return;
  FStore.Palette[index] = color;
  if (FStore.VclBitmap && FStore.PixelFormat == lm8p) {
    FStore.VclBitmap->SetColorTableEntry(index, TRGBQuad{color.b, color.g, color.r, 0});
    // Records this image's own write, so that SyncFromVclBitmap does not take it for an outside
    // change and adopt the whole layout again.
    FStore.VclChangeCount = FStore.VclBitmap->ChangeCount();
  }
}

void TLMBitmap::CopyPaletteTo(TLMBaseBitmap& dest) const {
  auto* bitmap = dynamic_cast<TLMBitmap*>(&dest);
  if (!bitmap) {
    // Other bitmap types are reached only through their virtual setter, one entry at a time.
    for (int i = 0; i < PaletteLength(); ++i) dest.SetPaletteColor(i, GetPaletteColor(i));
    return;
  }
  if (bitmap == this) return;
  std::vector<TRGB> palette(static_cast<std::size_t>(PaletteLength()));
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = GetPaletteColor(static_cast<int>(i));
  // The test below uses the stored format of the destination, which must be current.
  bitmap->SyncFromVclBitmap();
  if (bitmap->FStore.VclBitmap && bitmap->FStore.PixelFormat == lm8p) {
    // The entries go through the setter so that they reach the platform color table too. Its
    // length stays, and surplus entries are ignored; otherwise the palette is replaced, length
    // included.
    for (std::size_t i = 0; i < palette.size(); ++i)
      bitmap->SetPaletteColor(static_cast<int>(i), palette[i]);
  } else {
    bitmap->FStore.Palette = std::move(palette);
  }
  bitmap->FPaletteUsed = FPaletteUsed;
}

// ---- alpha channel ------------------------------------------------------------------------------

TLMBitmap& TLMBitmap::AlphaChannel() {
  if (FIsAlpha) return *this;  // an alpha channel has no alpha channel of its own
  SyncFromVclBitmap();
  // Created on first use, opaque, so adding the channel does not change how the image looks. An
  // empty image gets a channel without size.
  if (!FStore.Alpha) {
    auto alpha = std::make_unique<TLMBitmap>();
    alpha->FIsAlpha = true;
    // A platform image keeps its channel in memory; other images use their own location, subject
    // to the size rule.
    alpha->FStore.Location = FStore.Location == lmTBitmap ? lmMemory : FStore.Location;
    alpha->FMinFileSize = FMinFileSize;
    if (!IsEmpty() && alpha->Allocate(Width(), Height(), lm8g)) alpha->Fill(255);
    FStore.Alpha = std::move(alpha);
  }
  return *FStore.Alpha;
}

void TLMBitmap::FreeAlphaChannel() {
  if (!FStore.Alpha || FIsAlpha) return;
  FStore.Alpha.reset();
  Changed();
}

// Takes ownership of the channel; null removes the present one. The new channel loses any alpha
// channel of its own, so channels do not nest.
void TLMBitmap::ReplaceAlphaChannel(std::unique_ptr<TLMBitmap> alpha) {
  if (FIsAlpha) return;
  if (alpha) {
    alpha->FStore.Alpha.reset();
    alpha->FIsAlpha = true;
  }
  FStore.Alpha = std::move(alpha);
  Changed();
}

// Hands the channel to the caller as an ordinary image. The result is null for an alpha channel,
// or when there is none and createIfMissing is false.
std::unique_ptr<TLMBitmap> TLMBitmap::DetachAlphaChannel(bool createIfMissing) {
  if (FIsAlpha) return nullptr;
  if (createIfMissing) AlphaChannel();
  std::unique_ptr<TLMBitmap> alpha = std::move(FStore.Alpha);
  if (alpha) alpha->FIsAlpha = false;
  return alpha;
}

// ---- adjustments and change tracking ------------------------------------------------------------

void TLMBitmap::SetChannelOffset(int channel, int offset) {
  // The channel must be a valid index of FChannelOffset; it is not checked.
  FChannelOffset[channel] = offset;
  // Tested over all channels, so the flag goes off only when the last non-zero offset returns to
  // 0.
  FChannelOffsetUsed =
      std::any_of(FChannelOffset.begin(), FChannelOffset.end(), [](int v) { return v != 0; });
}

void TLMBitmap::Changed() {
  // Set before the event, so a handler sees the image as modified and may clear the flag itself.
  FModified = true;
  if (OnChanged) OnChanged(*this);
}

// Setting the flag raises OnChanged even if it was already set; clearing it is silent.
void TLMBitmap::SetModified(bool modified) {
  if (modified) {
    Changed();
  } else {
    FModified = false;
  }
}

}  // namespace lumora
