// The multi-image container: an ordered list of entries (TLMImageInfo records) whose pictures live
// in a thumbnail store named "ILIST", with a parallel list of input/output parameters (one
// TIOParams per entry). An entry may exist without a picture; it then names a file (or an address)
// or an image ID from which its picture is produced when it is first needed. Pictures are handed
// out as checked-out bitmaps (GetBitmap) that callers give back with ReleaseBitmap.
//
// Invariants: entry i of the records is entry i of the parameter list after every insert, delete,
// move and clear; a record's ImageHandle is a slot of this container's store or null; records
// belong to the container. The container has no lock of its own and is used from one thread; its
// store has its own lock, so a view's background loaders may store pictures while its owner paints.
// Indexes outside 0 .. ImageCount() - 1 make getters answer 0, null or empty and setters do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/lmdictionary.h"
#include "image/lmflip.h"
#include "image/lmimagelist.h"
#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "io/lmiomultiparams.h"
#include "io/lmioparams.h"
#include "platform/colors.h"
#include "platform/geometry.h"

namespace lumora {

class TLMCustomMultiBitmap;
class TStream;

// TLMImageInfo::Kind of an ordinary picture (1 is an icon, 2 and 3 folder entries, 4 drawn like
// a picture).
inline constexpr std::uint8_t kEntryImage = 0;

// The record of one entry, fields in their documented order.
struct TLMImageInfo {
  TLMCustomMultiBitmap* Owner = nullptr;
  TLMImageSlot* ImageHandle = nullptr;  // the stored picture in the owner's store; null: not loaded
  TLMImageSlot* CacheHandle = nullptr;  // the display picture in a view's display cache
  std::int32_t X = 0, Y = 0;            // top-left corner of the entry's cell (view layout)
  std::int32_t Row = 0, Col = 0;
  TColor Background = clWhite;  // behind the picture when it is decoded
  std::string FileName;         // to load the picture from; empty when the entry uses an ID
  bool FileNameIsURL = false;   // FileName is an address to download, not a file
  std::int32_t ImageID = -1;    // handed to the ID requests; -1 = none
  double DelayTime = 0;         // display time of an animation frame in milliseconds
  std::string TopText, BottomText, InfoText;
  TRect ImageRect;  // the picture inside its display picture
  std::int32_t Tag = 0;
  std::int32_t Reserved = 0;
  std::unique_ptr<TLMDictionary> Metadata;  // created on first use
  std::uint8_t Kind = kEntryImage;
  bool Checked = false;
  TLMDateTime CreateDate{};  // local civil time; the epoch means "not known"
  TLMDateTime EditDate{};
  std::int64_t FileSize = 0;  // -1: the file's properties could not be read
  std::string CachedDescription;
};

// The date an image's EXIF data records it was taken (else digitized, else changed), in the
// civil time the camera wrote; none without a readable one.
std::optional<TLMDateTime> ExifDateOf(const TIOParams& params);

// What a multi-image view that owns a container does for it (the view layer implements it).
class TLMMultiViewLink {
public:
  virtual ~TLMMultiViewLink() = default;
  // Produces the entry's picture the way the view loads entries, storing it in the container.
  virtual void LoadEntry(int index) = 0;
  // Relayout and repaint.
  virtual void UpdateView() = 0;
  // The container that holds the view's entries.
  virtual TLMCustomMultiBitmap& Entries() = 0;
};

using TLMImageChangedEvent = std::function<void(TLMCustomMultiBitmap& sender, int index)>;
// Supplies the picture of an entry that carries an image ID: sets bitmap to a picture the handler
// keeps owning (the container copies it) and may fill params (null when parameters are disabled).
using TLMImageIDRequestEvent =
    std::function<void(TLMCustomMultiBitmap& sender, int index, int id, TLMBitmap*& bitmap, TIOParams* params)>;

class TLMCustomMultiBitmap {
public:
  static constexpr const char* kStoreName = "ILIST";
  static constexpr int kDefaultImageCacheSize = 10;

  TLMCustomMultiBitmap() : TLMCustomMultiBitmap(true) {}
  // useDisk: the store keeps its pictures in a temporary file (else in memory).
  explicit TLMCustomMultiBitmap(bool useDisk);
  TLMCustomMultiBitmap(const TLMCustomMultiBitmap&) = delete;
  TLMCustomMultiBitmap& operator=(const TLMCustomMultiBitmap&) = delete;
  virtual ~TLMCustomMultiBitmap();

  // ---- virtual operations --------------------------------------------------------------------------
  // Called before a record is handed out and before an entry's picture is replaced.
  virtual void PrepareImage(int index);
  // Every AppendImage is the InsertImage of the same form at ImageCount(); it returns the new
  // entry's index (for a container source: the index of the first appended entry).
  virtual int AppendImage();
  virtual int AppendImage(TStream& stream, TIOFormatId fileFormat = fiUnknown);
  virtual int AppendImage(const TLMBitmap* bitmap);
  virtual int AppendImage(TLMCustomMultiBitmap& source);
  virtual int AppendImage(TBitmap* bitmap);
  virtual int AppendImage(int width, int height, TLMPixelFormat format);
  virtual int AppendImage(const std::string& fileName);
  // An index at or past the end (or negative) appends.
  virtual void InsertImage(int index);
  virtual void InsertImage(int index, TStream& stream, TIOFormatId fileFormat = fiUnknown);
  // The picture is copied (the caller keeps its bitmap); with ParamsEnabled the bitmap's own
  // parameters, when it has them, become the entry's.
  virtual void InsertImage(int index, const TLMBitmap* bitmap);
  // Every entry of source with its picture and metadata (source may be this container).
  virtual void InsertImage(int index, TLMCustomMultiBitmap& source);
  virtual void InsertImage(int index, TBitmap* bitmap);
  // A black picture of that size and format.
  virtual void InsertImage(int index, int width, int height, TLMPixelFormat format);
  // The file's first image; the name is kept only when it could be loaded.
  virtual void InsertImage(int index, const std::string& fileName);
  // Gives back one GetBitmap; saveChanges writes the bitmap into the store and notifies.
  virtual void ReleaseBitmap(int index, bool saveChanges);
  virtual void DeleteImage(int index);
  // A platform bitmap in another than the device layout is wrapped without copying.
  virtual void SetImage(int index, TBitmap* bitmap);
  // The one place a picture is stored: a copy replaces the entry's picture.
  virtual void SetImage(int index, const TLMBitmap* bitmap);
  // A new picture whose pixels are whatever new storage holds.
  virtual void SetImage(int index, int width, int height, TLMPixelFormat format);
  // False (the entry keeps its picture) when it cannot be loaded. fileFormat 0: detected. A file
  // name is always a file's, whatever it begins with; addresses are downloaded by SetImageFromURL.
  virtual bool SetImageFromFile(int index, const std::string& fileName, int imageIndex = 0,
                                TIOFormatId fileFormat = fiUnknown);
  virtual bool SetImageFromURL(int index, const std::string& url, int imageIndex = 0, TIOFormatId fileFormat = fiUnknown);
  virtual bool SetImageFromStream(int index, TStream& stream, int imageIndex = 0, TIOFormatId fileFormat = fiUnknown);
  // These three raise ELMException "Cannot access image" when the entry has no picture to be had.
  virtual void Flip(int index, TLMFlipDirection direction);
  virtual void Rotate(int index, double angle, bool antiAlias = true, TColor backgroundColor = clBlack);
  virtual void Resample(int index, double scale, TResampleFilter filter);
  virtual void Resample(int index, int newWidth, int newHeight, TResampleFilter filter, bool keepAspect = false,
                        bool reduceOnly = false);
  virtual void Update() { RequestUpdate(true); }
  virtual void RequestUpdate(bool flag);
  // The worker of SetImageFromFile (stream null) and SetImageFromStream.
  virtual bool LoadImage(int index, TStream* stream, const std::string& fileName, int imageIndex,
                         TIOFormatId fileFormat);
  // The extension point for entries with an image ID: here answered by OnImageIDRequest.
  virtual bool CanRequestImageID() { return static_cast<bool>(OnImageIDRequest); }
  virtual void RequestImageID(int index, int id, TLMBitmap*& bitmap, TIOParams* params);

  // ---- entries -----------------------------------------------------------------------------------
  int ImageCount() const { return static_cast<int>(FRecords.size()); }
  bool IsValidIndex(int index) const { return index >= 0 && index < ImageCount(); }
  // The record after PrepareImage(index); null for an invalid index.
  TLMImageInfo* ImageInfo(int index);
  // Loads the picture when needed; null when it cannot be had. Every non-null answer needs its
  // ReleaseBitmap; calls for one entry share one bitmap.
  TLMBitmap* GetBitmap(int index);
  // Moves entry index (and its parameters) to newIndex; past the end moves it to the end.
  void MoveImage(int index, int newIndex);

  // ---- entry properties --------------------------------------------------------------------------
  // The stored picture's size, loading it first; 0 without one.
  int ImageWidth(int index);
  int ImageHeight(int index);
  int ImageOriginalWidth(int index) const;
  int ImageOriginalHeight(int index) const;
  void SetImageOriginalWidth(int index, int value);
  void SetImageOriginalHeight(int index, int value);
  std::string ImageFileName(int index) const;
  // Also sets the entry's ImageID to -1.
  void SetImageFileName(int index, const std::string& fileName);
  // The entry's picture is downloaded from url when it is first needed (FileName holds the address).
  void SetImageURL(int index, const std::string& url);
  double ImageDelayTime(int index) const;
  void SetImageDelayTime(int index, double value);  // notifies even for an invalid index
  // Created on first use (103 buckets, keys not case-sensitive).
  TLMDictionary* ImageMetadata(int index);
  // Created on first use.
  TIOParams* ImageParams(int index);
  bool HasImageParams(int index) const { return IsValidIndex(index) && FParams.IsFilled(index); }
  // Frees the entry's parameters (a record of several kilobytes) until they are used again: for
  // entries whose picture, and its parameters with it, is loaded again when it is next needed.
  void ReleaseImageParams(int index) { FParams.Empty(index); }
  // Modified := true, the record's cached description cleared, OnImageChanged; -1: the whole list.
  void ImageChanged(int index);
  // Forwards a change of the record list to the parameter list.
  void UpdateParams(TIOMultiParamsChange change, int index, int other = 0);

  // ---- the list ----------------------------------------------------------------------------------
  // Frees every entry and starts a new store.
  void Clear();
  // Clear, but the records are handed to the caller instead of freed: freeing a hundred thousand
  // takes milliseconds, which a caller may rather spend after the screen shows the new list.
  std::vector<std::unique_ptr<TLMImageInfo>> ClearTakingRecords();
  // Assign: the list becomes source's entries (with their parameters when includeParams, which
  // holds for the duration of the call only). A null source changes nothing.
  void Assign(const TLMBitmap* source, bool includeParams = true);
  void Assign(TBitmap* source, bool includeParams = true);
  void Assign(TLMCustomMultiBitmap* source, bool includeParams = true);
  void Assign(TLMMultiViewLink* source, bool includeParams = true);
  void LockUpdate() { ++FUpdateLock; }
  // The remaining count; reaching 0 updates the owning view.
  int UnlockUpdate();

  // ---- settings ----------------------------------------------------------------------------------
  int ImageCacheSize() const { return FImageCacheSize; }
  void SetImageCacheSize(int value);
  bool ImageCacheUseDisk() const { return FImageCacheUseDisk; }
  // A different value empties the list.
  void SetImageCacheUseDisk(bool value);
  bool ParamsEnabled() const { return FParamsEnabled; }
  void SetParamsEnabled(bool value) { FParamsEnabled = value; }
  TColor DefaultBackground() const { return FDefaultBackground; }
  void SetDefaultBackground(TColor color) { FDefaultBackground = color; }
  TLMMultiViewLink* OwnerView() const { return FOwnerView; }
  void SetOwnerView(TLMMultiViewLink* view) { FOwnerView = view; }
  int UpdateLock() const { return FUpdateLock; }
  bool UpdatePending() const { return FUpdatePending; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  // The store of the pictures (a view reads its raw data when painting).
  TLMVirtualImageList& ImageStore() { return *FStore; }

  TLMImageChangedEvent OnImageChanged;
  TLMProgressEvent OnProgress;  // handed to the bitmaps that Rotate and Resample change
  TLMImageIDRequestEvent OnImageIDRequest;

protected:
  // Produces the entry's picture when it has none: through the owning view, else from its file
  // (or address) or its ID. Failures leave the entry without a picture, to be tried again later.
  void EnsureLoaded(int index);

private:
  int InsertionIndex(int index) const;
  bool LoadFromFileName(TLMImageInfo& info, int index);
  bool LoadFromID(TLMImageInfo& info, int index);
  // Stores a loaded picture as the entry's, with the loaded parameters and date.
  void StoreLoaded(TLMImageInfo& info, int index, const TLMBitmap& bitmap, const TIOParams* params);
  void TakeMetadataDate(TLMImageInfo& info, const TIOParams* params) const;
  TLMBitmap& CheckedBitmap(int index);
  void NewStore();

  int FImageCacheSize = kDefaultImageCacheSize;
  bool FImageCacheUseDisk;
  TIOMultiParams FParams;
  int FUpdateLock = 0;
  bool FModified = false;
  bool FParamsEnabled = true;
  bool FUpdatePending = true;
  TColor FDefaultBackground = clWindow;
  std::unique_ptr<TLMVirtualImageList> FStore;
  std::vector<std::unique_ptr<TLMImageInfo>> FRecords;
  TLMMultiViewLink* FOwnerView = nullptr;
};

// The class owners create.
class TLMMultiBitmap : public TLMCustomMultiBitmap {
public:
  using TLMCustomMultiBitmap::TLMCustomMultiBitmap;
};

}  // namespace lumora
