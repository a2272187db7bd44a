// The image container of the library (TLMBitmap), its abstract base (TLMBaseBitmap) and the 1/24-bit
// drawing surface of the views (TLMDibbitmap).
//
// A TLMBitmap holds one raster in one of the eleven pixel formats, an optional alpha channel (an
// 8-bit gray TLMBitmap, 0 transparent .. 255 opaque), a palette for lm8p and a few rendering
// adjustments that travel with the image. Its pixels live in one of three places:
//   lmMemory  one 64-byte aligned block (rows bottom-up unless wrapping top-down caller memory), or
//             row segments when one block cannot be had;
//   lmFile    a temporary file, reached through row views (lmFile is also the "decide by size"
//             request: an allocation at or below MinFileSize ends at lmMemory);
//   lmTBitmap a platform bitmap (TBitmap), which is the truth: size and format follow it.
// Row 0 is the top row whatever the storage order. Rows are reached only through ScanLine: fetch
// one row pointer per row and walk it; at lmFile a ScanLine pointer is valid only until the next
// ScanLine on the same bitmap (use ScanLineEx/FreeRow to hold several rows). Allocation failure is
// a false result and a 0 × 0 image, never an exception. One thread uses a bitmap at a time.
//
// Members belonging to other concerns are declared here and defined in their own units: pixel-format
// conversion in image/lmconversion.cpp, editing operations in image/lmbitmapedit.cpp, reading and
// writing through the load/save dispatcher in io/.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/lmbitmapstorage.h"
#include "image/lmicc.h"
#include "image/lmmask.h"
#include "image/lmpixelformats.h"
#include "image/lmrender.h"
#include "image/lmtypes.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "platform/platformbitmap.h"

namespace lumora {

class TStream;
class TIOParams;  // the per-image input/output parameter record (input/output layer)
struct TLMPen;     // a pen description (image/lmsettings.h)
class TLMBitmap;
class TLMDibbitmap;

// A set of pixel formats (EnsurePixelFormat); the empty set means "any".
class TLMPixelFormatSet {
public:
  constexpr TLMPixelFormatSet() = default;
  constexpr TLMPixelFormatSet(std::initializer_list<TLMPixelFormat> formats) {
    for (const TLMPixelFormat format : formats) Include(format);
  }
  constexpr void Include(TLMPixelFormat format) { FBits |= Bit(format); }
  constexpr void Exclude(TLMPixelFormat format) { FBits &= static_cast<std::uint16_t>(~Bit(format)); }
  constexpr bool Contains(TLMPixelFormat format) const { return (FBits & Bit(format)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TLMPixelFormatSet, TLMPixelFormatSet) = default;

private:
  static constexpr std::uint16_t Bit(TLMPixelFormat format) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(format));
  }
  std::uint16_t FBits = 0;
};

// One lm32RGB pixel and one lmRGB48 pixel as stored.
struct TRGBA {
  std::uint8_t b = 0, g = 0, r = 0, a = 0;
  friend constexpr bool operator==(const TRGBA&, const TRGBA&) = default;
};
static_assert(sizeof(TRGBA) == 4);
struct TRGB48 {
  std::uint16_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const TRGB48&, const TRGB48&) = default;
};
static_assert(sizeof(TRGB48) == 6);

// Events. The sender is the object raising the event.
using TLMBitmapEvent = std::function<void(TLMBitmap& sender)>;
// Writes the pixel (x, y) of a virtual bitmap, in its pixel format, at pixel.
using TLMVirtualPixelEvent = std::function<void(TLMBitmap& sender, int x, int y, void* pixel)>;
// Progress of a long operation in whole percentages (0-100).
using TLMProgressEvent = std::function<void(void* sender, int percent)>;

// Produces the pixels of a virtual bitmap a run at a time (one call per run, never per pixel).
class TLMVirtualBitmapProvider {
public:
  virtual ~TLMVirtualBitmapProvider() = default;
  // Writes count pixels of row `row`, from column `col` on, into buffer in the bitmap's format.
  virtual void ReadPixels(const TLMBitmap& bitmap, int row, int col, int count, void* buffer) = 0;
};

// Sole owner of a TIOParams record. The record's type belongs to the input/output layer, which
// supplies how to destroy and copy it when it creates one, so this layer never needs its definition.
class TIOParamsHolder {
public:
  struct TOps {
    void (*Destroy)(TIOParams* record);
    void (*Copy)(TIOParams& dest, const TIOParams& source);
  };
  TIOParamsHolder() = default;
  TIOParamsHolder(TIOParams* record, const TOps* ops) : FRecord(record), FOps(ops) {}
  TIOParamsHolder(TIOParamsHolder&& other) noexcept;
  TIOParamsHolder& operator=(TIOParamsHolder&& other) noexcept;
  ~TIOParamsHolder() { Reset(); }

  TIOParams* Get() const { return FRecord; }
  explicit operator bool() const { return FRecord != nullptr; }
  void Reset();
  // Copies the record of source into this one; nothing unless both hold a record.
  void CopyFrom(const TIOParamsHolder& source);

private:
  TIOParams* FRecord = nullptr;
  const TOps* FOps = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// The abstract bitmap: rows, size, palette and copying. Getters are const; ScanLine has a const
// form that only reads (at lmFile its view is never written back).
class TLMBaseBitmap {
public:
  TLMBaseBitmap() = default;
  TLMBaseBitmap(const TLMBaseBitmap&) = delete;
  TLMBaseBitmap& operator=(const TLMBaseBitmap&) = delete;
  virtual ~TLMBaseBitmap() = default;

  // What a file-location row view does: lmaRead fills it from the file, lmaWrite writes it back.
  TLMAccess Access() const { return FAccess; }
  void SetAccess(TLMAccess access) { FAccess = access; }

  virtual void* ScanLine(int row) = 0;
  virtual const void* ScanLine(int row) const = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual TLMPixelFormat PixelFormat() const = 0;
  virtual std::int64_t RowLen() const = 0;
  virtual TRGB* Palette() = 0;
  virtual TRGB GetPaletteColor(int index) const = 0;  // out of range: TRGB{}
  virtual void SetPaletteColor(int index, TRGB color) = 0;  // out of range: ignored
  virtual int PaletteLength() const = 0;
  virtual int PaletteUsed() const = 0;
  virtual void SetPaletteUsed(int value) = 0;
  // False (and a 0 × 0 image) when the storage cannot be had; never raises.
  virtual bool Allocate(int width, int height, TLMPixelFormat format) = 0;
  // lm24RGB filled with color; an alpha below 255 fills a new alpha channel with it.
  virtual bool AllocateFilled(int width, int height, TColor color, std::uint8_t alpha) = 0;
  virtual void Assign(const TLMBaseBitmap& source) = 0;
  virtual void AssignImage(const TLMBaseBitmap& source) = 0;
  virtual void CopyPaletteTo(TLMBaseBitmap& dest) const = 0;

  bool IsEmpty() const { return Width() <= 0 || Height() <= 0 || RowLen() <= 0 || BitCount() <= 0; }

private:
  TLMAccess FAccess = lmaReadWrite;
};

// Sets a bitmap's Access for the lifetime of the scope, e.g. write-only while rows are overwritten
// so that file-location row views are not read first.
class TLMAccessScope {
public:
  TLMAccessScope(TLMBaseBitmap& bitmap, TLMAccess access) : FBitmap(bitmap), FSaved(bitmap.Access()) {
    bitmap.SetAccess(access);
  }
  TLMAccessScope(const TLMAccessScope&) = delete;
  TLMAccessScope& operator=(const TLMAccessScope&) = delete;
  ~TLMAccessScope() { FBitmap.SetAccess(FSaved); }

private:
  TLMBaseBitmap& FBitmap;
  TLMAccess FSaved;
};

// ---------------------------------------------------------------------------------------------------
class TLMBitmap : public TLMBaseBitmap {
public:
  TLMBitmap();  // empty: lmNull, 0 × 0, location lmFile
  TLMBitmap(int width, int height, TLMPixelFormat format);
  explicit TLMBitmap(const TLMBitmap& source);  // a copy (Assign)
  TLMBitmap& operator=(const TLMBitmap&) = delete;
  ~TLMBitmap() override;

  // ---- geometry and storage --------------------------------------------------------------------
  int Width() const override;
  int Height() const override;
  int BitCount() const override;
  int ChannelCount() const;
  std::int64_t RowLen() const override;
  TLMPixelFormat PixelFormat() const override;
  bool IsVirtual() const { return static_cast<bool>(OnVirtualPixel) || FVirtualProvider != nullptr; }

  // Keeps storage and pixels when size and format are unchanged and no reallocation is pending;
  // otherwise drops the alpha channel and allocates new, uncleared storage.
  bool Allocate(int width, int height, TLMPixelFormat format) override;
  bool AllocateFilled(int width, int height, TColor color, std::uint8_t alpha) override;
  // Change one dimension keeping the common pixels (and the alpha channel's).
  void SetWidth(int width) override;
  void SetHeight(int height) override;
  void FreeImage(bool freeAlpha);
  void Clear();  // frees the storage and leaves 0 × 0

  TLMLocation Location() const { return FStore.Location; }
  // Moves the content to another location (a virtual bitmap ignores it).
  void SetLocation(TLMLocation location);
  int BitAlignment() const { return FStore.BitAlignment; }
  // Re-lays the rows with the new alignment (8, 16 or 32 bits) at lmMemory; elsewhere it is only
  // recorded as a pending reallocation.
  void SetBitAlignment(int bits);
  TLMMemoryKind MemoryKind() const { return FMemoryKind; }
  void SetMemoryKind(TLMMemoryKind kind) { FMemoryKind = kind; }
  // Image size in bytes above which storage goes to a temporary file.
  std::int64_t MinFileSize() const { return FMinFileSize; }
  void SetMinFileSize(std::int64_t bytes) { FMinFileSize = bytes; }
  // Segmented memory storage: number of segments and rows per segment (0 when not segmented).
  int SegmentCount() const { return FStore.Segments.SegmentCount(); }
  int SegmentRows() const { return FStore.Segments.SegmentRows(); }
  // True for wrapped caller memory that stores row 0 first.
  bool TopDown() const { return FStore.TopDown; }

  // Hands the whole storage (pixels, palette, alpha channel, file store and row views, segments,
  // platform bitmap) to dest after freeing dest's, and leaves this bitmap empty. Events stay with
  // their bitmaps.
  void MoveTo(TLMBitmap& dest);
  // Saves a copy of the content on an internal stack / restores the last saved one.
  void PushImage();
  bool PopImage();

  // Adopts caller memory of width × height pixels (rows RowLen apart, bottom-up unless topDown);
  // never freed by the bitmap. False for an invalid size or format.
  bool EncapsulateMemory(void* buffer, int width, int height, TLMPixelFormat format, bool freeFirst,
                         bool topDown);
  // Adopts a caller's platform bitmap without copying (location lmTBitmap, never freed by us).
  void EncapsulateTBitmap(TBitmap& bitmap, bool freeFirst);
  // Switches to lmTBitmap and returns the platform bitmap (empty images become lm24RGB first).
  TBitmap& VclBitmap();

  // ---- rows --------------------------------------------------------------------------------------
  void* ScanLine(int row) override {
    if (FStore.Row0) return FStore.Row0 + row * FStore.RowStep;
    return ScanLineSlow(row);
  }
  const void* ScanLine(int row) const override {
    if (FStore.Row0) return FStore.Row0 + row * FStore.RowStep;
    return ScanLineSlowConst(row);
  }
  // A row view that stays valid until FreeRow(row) or the release of the storage (lmFile); the
  // same as ScanLine elsewhere.
  virtual void* ScanLineEx(int row);
  virtual void FreeRow(int row);
  // Pixel col of row (byte offset col × BitCount / 8, so the row start for lm1g); for a virtual
  // bitmap a buffer filled with count pixels from col on.
  virtual void* PixelPtr(int row, int col, int count = 1);

  // ---- palette -----------------------------------------------------------------------------------
  TRGB* Palette() override;
  const TRGB* Palette() const;
  TRGB GetPaletteColor(int index) const override;
  void SetPaletteColor(int index, TRGB color) override;
  int PaletteLength() const override;
  int PaletteUsed() const override { return FPaletteUsed; }
  void SetPaletteUsed(int value) override { FPaletteUsed = value; }
  void CopyPaletteTo(TLMBaseBitmap& dest) const override;

  // ---- pixels (callers stay inside the image) -----------------------------------------------------
  // Typed: 8-bit (lm8g, lm8p; bytes of lm1g rows), one lm1g pixel, lm16g, lm32f, lm24RGB, lm32RGB,
  // lmRGB48. Setters writing less than full scale clear Full().
  std::uint8_t Pixels8(int x, int y) const;
  void SetPixels8(int x, int y, std::uint8_t value);
  bool PixelsBW(int x, int y) const;
  void SetPixelsBW(int x, int y, bool white);
  std::uint16_t Pixels16(int x, int y) const;
  void SetPixels16(int x, int y, std::uint16_t value);
  float Pixels32f(int x, int y) const;
  void SetPixels32f(int x, int y, float value);
  TRGB Pixels24(int x, int y) const;
  void SetPixels24(int x, int y, TRGB value);
  TRGBA Pixels32(int x, int y) const;
  void SetPixels32(int x, int y, TRGBA value);
  TRGB48 Pixels48(int x, int y) const;
  void SetPixels48(int x, int y, TRGB48 value);
  // Any format as colour: lm1g black/white, lm8p the palette colour, grays (16-bit >> 8, float ×
  // 255), CMYK and Lab converted, RGB48 >> 8. The setter stores the weighted gray on gray formats,
  // converts for CMYK/Lab, × 257 on RGB48, alpha 255 on lm32RGB, and leaves lm8p unchanged.
  TRGB Pixels(int x, int y) const;
  void SetPixels(int x, int y, TRGB color);

  // ---- alpha channel -----------------------------------------------------------------------------
  // Created on first use: lm8g of the owner's size, filled with 255 (lmTBitmap owners get lmMemory).
  TLMBitmap& AlphaChannel();
  TLMBitmap* AlphaChannelOrNil() { return FStore.Alpha.get(); }
  const TLMBitmap* AlphaChannelOrNil() const { return FStore.Alpha.get(); }
  bool HasAlphaChannel() const { return FStore.Alpha != nullptr; }
  // With merge, blends the image onto background first (MergeAlphaWithColor, an editing operation).
  void RemoveAlphaChannel(bool merge = false, TColor background = clWhite) {
    if (merge && HasAlphaChannel() && !FIsAlpha) MergeAlphaWithColor(background);
    FreeAlphaChannel();
  }
  // Frees the alpha channel without touching the image (nothing on an alpha channel itself).
  void FreeAlphaChannel();
  void ReplaceAlphaChannel(std::unique_ptr<TLMBitmap> alpha);
  std::unique_ptr<TLMBitmap> DetachAlphaChannel(bool createIfMissing);
  // Alpha value of (x, y): the alpha channel's, or on an alpha channel its own.
  std::uint8_t AlphaPixel(int x, int y) const;
  void SetAlphaPixel(int x, int y, std::uint8_t value);
  bool IsAlpha() const { return FIsAlpha; }
  // On an alpha channel: every value is 255 (renderers skip blending).
  bool Full() const { return FStore.Full; }
  void SetFull(bool full) { FStore.Full = full; }
  void SyncFull();   // Full := every byte is 255
  bool IsAllZero() const;

  // ---- fill (value: TColor for colour formats, level for gray, 0.0-1.0 for lm32f) -----------------
  void Fill(double value);
  // Inclusive rectangle, clipped to the image; nothing when empty.
  void FillRect(int x1, int y1, int x2, int y2, double value);

  // ---- copying -----------------------------------------------------------------------------------
  void Assign(const TLMBaseBitmap& source) override;
  // Size, format, pixels, alpha channel and image information; copyParams also copies the
  // input/output parameters when both bitmaps own them.
  void Assign(const TLMBitmap& source, bool copyParams = true);
  // Size, format, pixels and palette, keeping this bitmap's location and alpha channel.
  void AssignImage(const TLMBaseBitmap& source) override;
  // Palette, BWConversion, gray range, channel offsets, contrast (and parameters).
  void CopyInfoFrom(const TLMBitmap& source, bool copyParams = true);

  // ---- pixel-format conversion (image/lmconversion.cpp) ------------------------------------------
  void SetPixelFormat(TLMPixelFormat format);
  void ConvertPixels(TLMBitmap& source);
  bool EnsurePixelFormat(TLMPixelFormatSet allowed, bool convert);

  // ---- editing (image/lmbitmapedit.cpp) ----------------------------------------------------------
  // lm24RGB with an alpha channel: blends every pixel onto color by its alpha.
  void MergeAlphaWithColor(TColor color);
  // On an image with an alpha channel: ramps the alpha up over radius pixels inward from every
  // transparent edge (radius 0: no ramp), then smooths the alpha once.
  void FeatherAlphaEdges(int radius);
  // lm32RGB only. toAlpha: the fourth bytes become the alpha channel (convertTo24 then makes the
  // image lm24RGB); otherwise the alpha values (255 without a channel) become the fourth bytes.
  void SynchronizeRGBA(bool toAlpha, bool convertTo24 = false);
  // Copies width × height pixels at (srcX, srcY) to (dstX, dstY) of dest, clipped to both images:
  // equal formats, lm1g to lm1g at any bit offset, lm1g to lm24RGB (black / white), a virtual source
  // to lm24RGB; other pairs copy nothing. includeAlpha first copies the same rectangle of the alpha
  // channel (dest's alpha is Full only when both were). dest may be this bitmap.
  void CopyRectTo(TLMBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width, int height,
                  bool includeAlpha = false);
  // Platform bitmaps: pf1bit black-and-white <-> lm1g, other pf1bit and pf8bit -> lm8p with the
  // colour table, pf24bit <-> lm24RGB, pf32bit <-> lm32RGB; lm8p and lm8g -> pf8bit with the palette
  // or a gray table; other formats leave as pf24bit colour.
  void CopyFromTBitmap(const TBitmap& bitmap);
  void CopyToTBitmap(TBitmap& bitmap) const;
  void CopyFromDibBitmap(const TLMDibbitmap& dib);
  // A decoder's transparency mask into this bitmap (normally an alpha channel): lm1g or lm8g rows
  // of the mask, Full from the mask; no mask: every pixel 255. An alpha channel ends as lm8g.
  void CopyFromTLMMask(const TLMMask* mask);
  // Canvas size. Alignment 0 keeps the content at the left / top, 1 centres it, 2 puts it at the
  // right / bottom; new area takes fillValue (alphaFill in the alpha channel).
  void Resize(int newWidth, int newHeight, double fillValue, int alphaFill = 255, int horizAlign = 0,
              int vertAlign = 0);
  // Adds (or, negative, removes) margins; removing everything leaves an empty image.
  void ResizeBorders(int left, int top, int right, int bottom, double fillValue, int alphaFill = 255);
  // Keeps the inclusive rectangle (clipped to the image); nothing for the whole image or an
  // inverted rectangle.
  void Crop(int x1, int y1, int x2, int y2);
  void Crop(const TRect& rect);  // right and bottom excluded
  // Resampling (processing/lmresample.h) to a size computed as ComputeResampleSize does; reduceOnly
  // refuses to enlarge either dimension. Progress goes to OnProgress.
  void Resample(int newWidth, int newHeight, TResampleFilter filter, bool keepAspect = false,
                bool reduceOnly = false);
  void Resample(double scale, TResampleFilter filter);  // Round(Width × scale) × Round(Height × scale)
  // Counter-clockwise by angle degrees, image and alpha channel; whole quarter turns are exact, other
  // angles enlarge the image to the rotated bounding box, whose new corners take backgroundColor
  // (alpha 0 when the image has an alpha channel).
  void Rotate(double angle, bool antiAlias = true, TColor backgroundColor = clBlack);
  // The raw serialization "TLMBITMAPRAW" (see image/lmbitmapedit.cpp for the layout). preSize grows
  // the stream once before the rows. Loading: false (and no change) for other data or an invalid
  // header; EReadError (and no change) when the stream ends before the data it announces.
  void SaveRawToStream(TStream& stream, bool preSize = false) const;
  void SaveRawToStream(std::vector<std::uint8_t>& buffer) const;
  bool LoadRawFromStream(TStream& stream);
  bool LoadRawFromStream(std::span<const std::uint8_t> buffer);

  // ---- reading and writing through the load/save dispatcher (io/) ----------------------------------
  bool Read(const std::string& fileName, TIOParams* params = nullptr);
  bool ReadFromStream(TStream& stream, std::int32_t fileFormat = 0, TIOParams* params = nullptr);
  bool WriteToStream(TStream& stream, std::int32_t fileFormat, TIOParams* params = nullptr);
  bool ParamsEnabled() const { return static_cast<bool>(FParams); }
  void SetParamsEnabled(bool enabled);
  TIOParams* Params() const { return FParams.Get(); }
  const std::string& LastFileName() const { return FLastFileName; }
  std::int32_t LastFileType() const { return FLastFileType; }

  // ---- rendering adjustments that travel with the image --------------------------------------------
  std::uint8_t BWConversion() const { return FBWConversion; }  // 0 ordered dither, 1 mean threshold
  void SetBWConversion(std::uint8_t method) { FBWConversion = method; }
  double RangeMin() const { return FRangeMin; }
  double RangeMax() const { return FRangeMax; }
  void SetRangeMin(double value) { FRangeMin = value; }
  void SetRangeMax(double value) { FRangeMax = value; }
  int ChannelOffset(int channel) const { return FChannelOffset[channel]; }
  void SetChannelOffset(int channel, int offset);
  bool ChannelOffsetUsed() const { return FChannelOffsetUsed; }
  int Contrast() const { return FContrast; }
  void SetContrast(int contrast) { FContrast = contrast; }
  bool WicFastLoading() const { return FWicFastLoading; }
  void SetWicFastLoading(bool value) { FWicFastLoading = value; }
  // Colour profiles. The image's own profile describes its pixels (empty: none known, sRGB is
  // assumed); it follows the image through copies and stays with the image when storage moves
  // (MoveTo), since a new layout holds the same colours. The display profile is what rendering
  // converts profiled CMYK pixels into (CMYKDisplayProfiles); it starts as the built-in sRGB profile.
  TLMICC& ColorProfile() { return FColorProfile; }
  const TLMICC& ColorProfile() const { return FColorProfile; }
  TLMICC& DisplayProfile() { return FDisplayProfile; }
  const TLMICC& DisplayProfile() const { return FDisplayProfile; }
  // Converts 24-bit pixels from the image's profile into its display profile, which then describes
  // them (image/lmbitmapprofile.cpp). False, and nothing changed, for another format, without a
  // profile, or with one the colour engine refuses.
  bool ConvertToDisplayProfile();
  // Selection mask: rendering applies the adjustments only inside it (none or empty: everywhere).
  TLMMask* Mask() { return FMask.get(); }
  const TLMMask* Mask() const { return FMask.get(); }
  void SetMask(std::unique_ptr<TLMMask> mask) { FMask = std::move(mask); }

  // ---- rendering onto lm24RGB bitmaps (image/lmrender.cpp) -----------------------------------------
  // Draws the source rectangle of this bitmap scaled onto the destination rectangle of dest (which
  // must be lm24RGB; other formats are left alone), limited to updateRect when given. Nearest
  // neighbour through the index maps for rfNone or equal sizes, else the visible part is resampled
  // with filter first. Maps given back by an earlier call of the same geometry are reused; with
  // freeMaps they are cleared afterwards. Blending: weight = trunc(opacity × min(transparency, a)),
  // a = the alpha value when useAlpha and the alpha channel is not Full, else 255.
  TLMBitmap& RenderToTLMBitmapEx(TLMBitmap& dest, std::vector<std::int32_t>& columnMap,
                                 std::vector<std::int32_t>& rowMap, const TRect* updateRect, int dstX,
                                 int dstY, int dstWidth, int dstHeight, int srcX, int srcY, int srcWidth,
                                 int srcHeight, bool useAlpha, bool uniformBackground, int transparency,
                                 TResampleFilter filter, bool freeMaps, TLMBlendMode blendMode,
                                 double opacity);
  void RenderToTLMBitmap(TLMBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX,
                         int srcY, int srcWidth, int srcHeight, bool useAlpha, int transparency = 255,
                         TResampleFilter filter = TResampleFilter::rfNone,
                         TLMBlendMode blendMode = TLMBlendMode::lmbmCopy, double opacity = 1.0);
  // The same onto a 24-bit platform bitmap.
  TBitmap& RenderToTBitmapEx(TBitmap& dest, std::vector<std::int32_t>& columnMap,
                             std::vector<std::int32_t>& rowMap, const TRect* updateRect, int dstX, int dstY,
                             int dstWidth, int dstHeight, int srcX, int srcY, int srcWidth, int srcHeight,
                             bool useAlpha, bool uniformBackground, int transparency, TResampleFilter filter,
                             bool freeMaps, TLMBlendMode blendMode, double opacity);
  void RenderToTBitmap(TBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX, int srcY,
                       int srcWidth, int srcHeight, bool useAlpha, int transparency = 255,
                       TResampleFilter filter = TResampleFilter::rfNone,
                       TLMBlendMode blendMode = TLMBlendMode::lmbmCopy, double opacity = 1.0);
  // Resampled copy of the source rectangle into the destination rectangle of an lm24RGB dest.
  void StretchRectTo(TLMBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX, int srcY,
                     int srcWidth, int srcHeight, TResampleFilter filter, int transparency = 255,
                     double opacity = 1.0);
  // Rectangle x1 <= x < x2, y1 <= y < y2 on an lm24RGB or lm32RGB image: filled with brushColor at
  // brushTransparency (255 opaque), then outlined inside its edges with pen; clNone as a pen or
  // brush colour means no outline or no fill.
  void DrawRect(int x1, int y1, int x2, int y2, const TLMPen& pen, TColor brushColor,
                int brushTransparency);

  // ---- virtual bitmaps -----------------------------------------------------------------------------
  // Not owned; the provider must outlive its use by this bitmap (or be reset to null).
  TLMVirtualBitmapProvider* VirtualProvider() const { return FVirtualProvider; }
  void SetVirtualProvider(TLMVirtualBitmapProvider* provider) { FVirtualProvider = provider; }

  // ---- change tracking -----------------------------------------------------------------------------
  void Changed();  // sets Modified and fires OnChanged
  bool Modified() const { return FModified; }
  void SetModified(bool modified);

  TLMBitmapEvent OnChanged;
  TLMProgressEvent OnProgress;
  TLMVirtualPixelEvent OnVirtualPixel;
  // Set by a view that shows this bitmap; called after Read so that the view refreshes.
  std::function<void()> OnOwnerViewRefresh;

private:
  // Everything MoveTo hands over: the description of the pixels and where they are.
  struct TStore {
    TStore() = default;
    TStore(TStore&& other) noexcept;
    TStore& operator=(TStore&& other) noexcept;
    ~TStore();

    int Width = 0, Height = 0, BitCount = 0, ChannelCount = 0;
    std::int64_t RowLen = 0;
    TLMPixelFormat PixelFormat = TLMPixelFormat::lmNull;
    TLMLocation Location = TLMLocation::lmFile;
    int BitAlignment = 32;
    bool TopDown = false;
    bool Full = false;
    // Contiguous rows (one memory block, owned or external): row r at Row0 + r × RowStep.
    std::uint8_t* Row0 = nullptr;
    std::int64_t RowStep = 0;
    TLMMemoryBlock Memory;
    bool ExternalMemory = false;
    TLMSegmentedMemory Segments;
    std::unique_ptr<TLMFileBuffer> FileBuffer;
    // Row views of the file buffer: the ScanLine view and the ScanLineEx views with their rows.
    mutable void* MappedRow = nullptr;
    mutable int MappedRowIndex = -1;
    mutable std::vector<std::pair<int, void*>> MappedViews;
    std::unique_ptr<TBitmap> OwnedVclBitmap;
    TBitmap* VclBitmap = nullptr;  // owned or external; null when none
    std::uint64_t VclChangeCount = 0;
    std::vector<TRGB> Palette;
    std::unique_ptr<TLMBitmap> Alpha;
  };

  void* ScanLineSlow(int row);
  const void* ScanLineSlowConst(int row) const;
  void* MapFileRow(int row, TLMAccess access) const;
  void FlushRowViews() const;
  void* VirtualRow(int row, int col, int count) const;
  void SetDescription(int width, int height, TLMPixelFormat format);
  bool AllocateStorage();
  bool AllocateMemoryOrFile(std::int64_t size);
  bool AllocateFileStorage(std::int64_t size);
  bool AllocateVclStorage(std::int64_t size);
  void AllocationFailed();
  void ReleaseStorage(bool freeAlpha);
  void AdoptVclLayout();
  void SyncFromVclBitmap();
  void ResizeVclBitmap(int width, int height);
  void MoveStorageTo(TLMBitmap& dest);
  bool ReallocateFrom(TLMBitmap& old, int width, int height);
  void Reshape(int width, int height, bool otherDimensionPositive);
  bool AllocateLike(const TLMBaseBitmap& source);
  void CopyPixelsFrom(const TLMBaseBitmap& source);

  TStore FStore;
  mutable std::unique_ptr<std::uint8_t[]> FVirtualRowBuffer;
  mutable std::int64_t FVirtualRowBufferSize = 0;
  int FPaletteUsed = 256;
  bool FIsAlpha = false;
  bool FExternalVclBitmap = false;
  bool FReallocPending = true;
  bool FModified = false;
  TLMMemoryKind FMemoryKind = TLMMemoryKind::lmmkTagged;
  std::int64_t FMinFileSize = 0;
  std::uint8_t FBWConversion = 1;
  double FRangeMin = 0, FRangeMax = 0;
  std::array<int, 4> FChannelOffset = {0, 0, 0, 0};
  bool FChannelOffsetUsed = false;
  int FContrast = 0;
  TLMICC FColorProfile;
  TLMICC FDisplayProfile;
  std::unique_ptr<TLMMask> FMask;
  bool FWicFastLoading = false;
  TLMVirtualBitmapProvider* FVirtualProvider = nullptr;
  std::vector<std::unique_ptr<TLMBitmap>> FImageStack;
  TIOParamsHolder FParams;
  std::string FLastFileName;
  std::int32_t FLastFileType = 0;
};

// ---------------------------------------------------------------------------------------------------
// The drawing surface of the views: lm1g or lm24RGB in a platform bitmap (a QImage can wrap it), no
// palette. It is resized only by allocating again: SetWidth/SetHeight raise ELMException.
class TLMDibbitmap : public TLMBaseBitmap {
public:
  TLMDibbitmap() = default;
  ~TLMDibbitmap() override = default;

  void* ScanLine(int row) override { return FBitmap.ScanLine(row); }
  const void* ScanLine(int row) const override { return FBitmap.ScanLine(row); }
  int BitCount() const override;
  int Height() const override { return FBitmap.Height(); }
  int Width() const override { return FBitmap.Width(); }
  void SetWidth(int width) override;    // raises "Cannot resize TLMDibBitmap"
  void SetHeight(int height) override;  // raises "Cannot resize TLMDibBitmap"
  TLMPixelFormat PixelFormat() const override;
  std::int64_t RowLen() const override;
  TRGB* Palette() override { return nullptr; }
  TRGB GetPaletteColor(int) const override { return TRGB{}; }
  void SetPaletteColor(int, TRGB) override {}
  int PaletteLength() const override { return 0; }
  int PaletteUsed() const override { return 0; }
  void SetPaletteUsed(int) override {}
  // lm1g or lm24RGB only; other formats fail.
  bool Allocate(int width, int height, TLMPixelFormat format) override;
  bool AllocateFilled(int width, int height, TColor color, std::uint8_t alpha) override;
  // Only from another TLMDibbitmap: copies the whole pixel block; other sources are ignored.
  void Assign(const TLMBaseBitmap& source) override;
  // Copies size and rows from an lm1g or lm24RGB source.
  void AssignImage(const TLMBaseBitmap& source) override;
  void CopyPaletteTo(TLMBaseBitmap&) const override {}

  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }

private:
  TBitmap FBitmap;
};

}  // namespace lumora
