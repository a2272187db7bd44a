// TLumoraIO, the single-image load and save component: every read and write of an image passes
// through it. It owns a parameter record, is bound to one target image (its own, a caller's
// TLMBitmap, or the current image of a view) and turns load requests (file, stream, memory block,
// address) and save requests (file, stream, text) into a call of the right codec, chosen by the
// format registry and the codec table (codecs/lmcodectable.h). Around each codec call it prepares the
// target, reports progress, honours the abort flag, fixes up the resolution, refreshes a bound view
// and signals the end of the work; with AsyncMode it runs the whole operation on a background thread.
//
// Invariants and rules:
//  - Failures of codecs never raise: a load returns false and a save leaves Aborting() true. What
//    raises: "Active layer does not contain bitmap" (a bound view without an image), "Must be
//    attached to a TLumoraView to save in LMN format", and errors of the underlying file or stream
//    (a missing file, a full disk). OnFinishWork still fires for them; on a background thread every
//    exception becomes Aborting() true instead.
//  - Background operations touch the target and the record without locks: the caller leaves both
//    alone until OnFinishWork (or WaitThreads). Only the thread list is shared and locked.
//  - From a background thread of this component, progress, finish and refresh reach a bound view as
//    posted messages (LM_PROGRESS, LM_FINISHWORK, LM_REFRESH) to its message target; the view layer
//    hands the first two back to DeliverPostedMessage on its own thread. Otherwise handlers are
//    called directly on the calling thread.
//  - The component never outlives its background work: destruction waits for its threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codecs/lmcodectable.h"
#include "image/lmxbitmaps.h"
#include "io/lmfailure.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "io/lmiothreads.h"
#include "io/lmprogress.h"
#include "platform/colors.h"
#include "platform/messages.h"

namespace lumora {

class TLumoraIO;
class TStream;

// What a view offers to the components bound to it; the view layer implements it.
//
// Lifetime: a component registers itself with AddIOClient when it is bound and leaves with
// RemoveIOClient when it is unbound or destroyed. Before the view goes, it calls
// TLumoraIO::ViewDestroyed on every client still registered; that stops and waits for the client's
// background work, so no worker ever calls a view that is going away. There is no binding to a
// toolkit picture control: views are the only displays a component serves.
class TLMIOViewLink {
public:
  virtual ~TLMIOViewLink() = default;

  // The image loads fill and saves read: the view's current image; none when its current layer
  // holds no image.
  virtual TLMBitmap* IOImage() = 0;
  // Where background threads post LM_REFRESH, LM_PROGRESS and LM_FINISHWORK; 0 while the view has
  // no window (then handlers are called directly, on the worker thread).
  virtual TLMMessageHandle IOMessageTarget() = 0;
  // The image changed: repaint. Called on the thread that started the operation.
  virtual void IOImageChanged() = 0;
  virtual TColor IOBackground() = 0;
  virtual void SetIOBackground(TColor color) = 0;
  // The view keeps the components bound to it, to call ViewDestroyed on them.
  virtual void AddIOClient(TLumoraIO& client) = 0;
  virtual void RemoveIOClient(TLumoraIO& client) = 0;
};

using TLMNotifyEvent = std::function<void(TLumoraIO& sender)>;

// How SaveToText writes the encoded bytes (kinds 0 to 2) or the image itself (kind 3).
enum class TLMTextKind : std::uint8_t { tkPascalArray, tkCList, tkBase64, tkTextPicture };
static_assert(static_cast<int>(TLMTextKind::tkTextPicture) == 3);

class TLumoraIO {
public:
  // An own, empty target image.
  TLumoraIO();
  // Bound to bitmap (which must outlive the binding).
  explicit TLumoraIO(TLMBitmap& bitmap);
  TLumoraIO(const TLumoraIO&) = delete;
  TLumoraIO& operator=(const TLumoraIO&) = delete;
  // Waits for the background work (without aborting it), then unbinds from the view.
  ~TLumoraIO();

  // ---- binding ----------------------------------------------------------------------------------
  // The target of loads and saves: the bound view's image, the bound bitmap or the own one.
  TLMBitmap* Target();
  bool OwnsTarget() const { return FOwnedTarget != nullptr; }
  TLMBitmap* AttachedBitmap() const { return FAttachedBitmap; }
  // Binds a bitmap (nullptr: a new own target); unbinds any view.
  void SetAttachedBitmap(TLMBitmap* bitmap);
  TLMIOViewLink* AttachedLumora() const { return FViewLink; }
  // Binds a view: the target becomes its current image from then on (nullptr: a new own target).
  void SetAttachedLumora(TLMIOViewLink* view);
  // Called by a bound view before it goes: stops and waits for the background work, then unbinds.
  void ViewDestroyed();

  // ---- properties ----------------------------------------------------------------------------------
  // The target's own record when it carries one, else the component's.
  TIOParams& Params();
  bool Aborting() const { return FAborting.load(); }
  void SetAborting(bool value) { FAborting.store(value); }
  bool AsyncMode() const { return FAsyncMode; }
  void SetAsyncMode(bool value) { FAsyncMode = value; }
  bool StreamHeaders() const { return FStreamHeaders; }
  void SetStreamHeaders(bool value) { FStreamHeaders = value; }
  bool AutoAdjustDPI() const { return FAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool value) { FAutoAdjustDPI = value; }
  bool FilteredAdjustDPI() const { return FFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool value) { FFilteredAdjustDPI = value; }
  bool NativePixelFormat() { return Params().IsNativePixelFormat; }
  void SetNativePixelFormat(bool value) { Params().IsNativePixelFormat = value; }
  // Kept for form descriptions and the image container; there is no imaging component to use here.
  bool WicFastLoading() const { return FWicFastLoading; }
  void SetWicFastLoading(bool value) { FWicFastLoading = value; }
  // The bound view's background when bound, else an own value; the PNG reader reads and sets it.
  TColor Background();
  void SetBackground(TColor color);
  // Why the last LoadFromURL failed (the address shown without its password); empty otherwise.
  const std::string& URLError() const { return FURLError; }
  // Why the last operation failed: the codec's reason, the dispatcher's own (no format, no codec),
  // the file's error, or "cancelled" when the abort flag was set from outside; none after success.
  TLMFailureInfo Failure() const;

  TLMProgressEvent OnProgress;  // sender: this component
  TLMNotifyEvent OnFinishWork;  // the end of every operation

  // ---- loading: true when Aborting() is false at the end ----------------------------------------------
  // By extension (".avi" is video); with retry, a failed load is tried again with the format found
  // in the content. A file name is always a file's (a folder may be called "http:"): addresses are
  // loaded by LoadFromURL only.
  bool LoadFromFile(const std::string& fileName, bool retry = false);
  bool LoadFromFileAuto(const std::string& fileName);
  // Id 0: detected from the content.
  bool LoadFromFileFormat(const std::string& fileName, TIOFormatId id);
  // Id 0: detected at the stream's position (which detection keeps). An unknown format fails
  // without OnFinishWork.
  bool LoadFromStream(TStream& stream, TIOFormatId id = fiUnknown);
  bool LoadFromBuffer(const void* buffer, std::int64_t size, TIOFormatId id = fiUnknown);
  bool LoadFromURL(const std::string& url);
  // Only the record, no pixels (the target stays untouched for built-in formats).
  bool ParamsFromFile(const std::string& fileName, bool useExtension = false);
  bool ParamsFromStream(TStream& stream, TIOFormatId id = fiUnknown);

  // ---- saving: success is Aborting() false afterwards --------------------------------------------------
  // Id 0 or negative: from the extension (SaveFormatOfFileName). An empty name does nothing. The
  // file is written under a temporary name and replaces the old one only when complete, so a failed
  // save leaves an existing file as it was.
  void SaveToFile(const std::string& fileName, TIOFormatId id = fiUnknown);
  // Id 0: Params().FileType, else JPEG.
  void SaveToStream(TStream& stream, TIOFormatId id = fiUnknown);
  void SaveToText(const std::string& fileName, TIOFormatId id, TLMTextKind kind);

  // Waits until no background operation of this component runs; abort first asks them to stop.
  void WaitThreads(bool abort = false);

  // ---- notifications --------------------------------------------------------------------------------
  // Runs the handler a posted LM_PROGRESS or LM_FINISHWORK stands for, on the calling thread (the
  // view's). False when the message is not one of those or its component no longer exists.
  static bool DeliverPostedMessage(const TLMMessage& message);

protected:
  virtual void DoProgress(int percent);
  virtual void DoFinishWork();

private:

  void InitOwnTarget();
  void ReleaseView();
  TLMBitmap& CheckedTarget();
  bool RunsInBackground(std::function<void()> operation);
  bool BeginOperation();
  bool Finishing(const std::function<void()>& body);
  TProgressRec MakeProgress();
  bool PostToView(std::uint32_t message, std::intptr_t wParam);
  void RefreshView();

  bool LoadBuiltInFile(const std::string& fileName, TIOFormatId id);
  bool LoadBuiltInStream(TStream& stream, TIOFormatId id);
  bool LoadPlugIn(const TLMFileFormatInfo& entry, TStream* stream, const std::string& fileName);
  void RunLoader(TIOFormatId id, TStream& stream, TLMCodecLoadContext& context);
  void FinishLoad(TIOFormatId id, const std::string& fileName);
  bool ReadParamsOnly(TStream& stream, TIOFormatId id);

  void Fail(TLMFailure reason, std::string detail = {});
  void FailUnknown(TIOFormatId id);
  void SaveBuiltIn(const TLMCodecEntry& codec, TStream& stream, bool toFile);
  void SavePlugIn(const TLMFileFormatInfo& entry, TStream& stream, const std::string& fileName);
  void FailWithoutWriter(TIOFormatId id);

  std::unique_ptr<TLMBitmap> FOwnedTarget;
  TLMBitmap* FAttachedBitmap = nullptr;
  TLMIOViewLink* FViewLink = nullptr;
  std::unique_ptr<TIOParams> FParams;
  std::atomic<bool> FAborting{false};
  bool FAsyncMode = false;
  bool FStreamHeaders = false;
  bool FAutoAdjustDPI = false;
  bool FFilteredAdjustDPI = false;
  bool FWicFastLoading = false;
  TColor FBackground = 0;
  std::string FURLError;
  TLMFailureInfo FFailure;
  std::uint64_t FSerial;  // names this component in posted messages; never reused
  TLMIOThreadList FThreads;
};

// The save-side format of a file name: the first matching group of extensions (WICExtensions, JPEG,
// JPEG 2000, PCX, DCX, GIF, TIFF, PNG, BMP, Targa, PNM, ICO, WBMP, PS, PDF, PSD, HD Photo, DDS,
// HEIF, WebP, DICOM, layers, cursors, metafiles, vector objects, SVG, camera raw), else 0 (or
// fiAVI for ".avi" when video is asked for).
TIOFormatId SaveFormatOfFileName(std::string_view fileName, bool includeVideo = false);

}  // namespace lumora
