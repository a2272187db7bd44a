// Background loading of the thumbnail view's file entries: the loading lock and the state it
// guards (the queue of requests, the running loaders, the look-ahead list, the range of entries
// on screen and the settings loads follow), the starter thread that hands queued requests to at
// most ThreadPoolSize loaders, and the loaders, each a TLumoraIO in asynchronous mode decoding
// into its own bitmap on its own worker thread.
//
// What a load does (load parameters, decoding, the wrong-image picture, storing the result) is the
// view's: the starter calls the view's start procedure with each new loader, and the view calls
// LoaderFinished when the loader's work is over. This unit only schedules and cancels.
//
// Invariants:
//  - Everything below except WaitIdle, WakeStarter and the loaders' own atomic tags is touched
//    with Lock() held. The loading lock is taken before a picture store's lock, never after it.
//  - A loader's Tag is its entry's current index (kept right through inserts, deletes and moves by
//    Renumber), kLoaderFinished once its work is over or kLoaderCancelled once its result must be
//    dropped. A completion stores its picture only while the tag names an entry.
//  - The starter and the loaders never read the view's entry records: a request carries what
//    starting a load needs, taken on the main thread when it was queued.
//  - Loaders are freed only when finished (or at shutdown); freeing one joins its worker, which
//    after LoaderFinished no longer waits for the loading lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "io/lmmultibitmap.h"
#include "io/lumoraio.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "platform/sync.h"
#include "views/lmmviewtypes.h"

namespace lumora {

// Tags of loaders whose work no longer belongs to an entry.
inline constexpr int kLoaderFinished = -1;
inline constexpr int kLoaderCancelled = -2;

// The view's settings that decide how a picture is loaded and stored, taken on the main thread so
// that loads on other threads never read settings the main thread is changing.
struct TLMLoadSettings {
  TSize Box;           // the picture box in device pixels (DeviceThumbSize(0))
  int CellHeight = 0;  // the cell's height (the size of the wrong-image picture's "?")
  TLMStoreType StoreType = TLMStoreType::lmtNormal;
  int FillPercent = 0;
  TResampleFilter ResampleFilter = TResampleFilter::rfFastLinear;
  TLMThumbnailOptionsEx ThumbnailOptions;
  TLMIOOptionsEx IOOptions;
  bool EmbeddedPreviews = true;
  int ThreadPoolSize = 5;
  int LoadedImagesMargin = 15;  // -1: stale requests are kept as well

  // Pictures are stored reduced (and decoded at the size that needs) unless the full picture is
  // asked for.
  bool ReducedStoring(bool fullSize) const { return !fullSize && StoreType != TLMStoreType::lmtNormal; }
};

// What starting the background load of an entry needs.
struct TLMLoadRequest {
  int Index = -1;
  std::string FileName;
  TColor Background = clWhite;
  std::uint8_t Kind = kEntryImage;
};

// One background load: a TLumoraIO bound to its own bitmap.
class TLMMViewLoader {
public:
  TLMMViewLoader(TLMLoadRequest request, const TLMLoadSettings& settings);
  TLMMViewLoader(const TLMMViewLoader&) = delete;
  TLMMViewLoader& operator=(const TLMMViewLoader&) = delete;

  std::atomic<int> Tag;
  const TLMLoadRequest Request;
  const TLMLoadSettings Settings;
  TLMBitmap Bitmap;
  // Declared last so that it goes first: its destruction waits for its worker, which uses the rest.
  TLumoraIO IO;

  bool Finished() const { return Tag.load() == kLoaderFinished; }
  bool Cancelled() const { return Tag.load() == kLoaderCancelled; }
  // Drops the result and asks the decoder to stop.
  void Cancel();
};

class TLMMViewLoading {
public:
  // Starts the load of a new loader (on the starter thread, Lock() held); it must end, at once or
  // later on the loader's worker, in LoaderFinished.
  using TStartLoad = std::function<void(TLMMViewLoader& loader)>;

  // Starts the starter thread.
  explicit TLMMViewLoading(TStartLoad startLoad);
  TLMMViewLoading(const TLMMViewLoading&) = delete;
  TLMMViewLoading& operator=(const TLMMViewLoading&) = delete;
  ~TLMMViewLoading() { Shutdown(); }

  TLMCriticalSection& Lock() { return FLock; }

  // ---- with Lock() held ----------------------------------------------------------------------------
  const TLMLoadSettings& Settings() const { return FSettings; }
  void SetSettings(const TLMLoadSettings& settings) { FSettings = settings; }
  // The entries on screen (first > last: none). Requests and loads outside it and outside the
  // look-ahead list are stale.
  void SetVisibleRange(int first, int last);
  bool IsCurrent(int index) const;
  void SetLookAhead(std::vector<int> indexes) { FLookAhead = std::move(indexes); }
  const std::vector<int>& LookAhead() const { return FLookAhead; }

  bool IsQueued(int index) const;
  // A loader works for the entry.
  bool IsRunning(int index) const;
  int QueueLength() const { return static_cast<int>(FQueue.size()); }
  // Queues a request at position (-1 or past the end: last), or moves the entry's request there.
  void Enqueue(TLMLoadRequest request, int position);
  void MoveInQueue(int index, int position);
  // Drops stale requests (none while LoadedImagesMargin is -1).
  void DropStaleRequests();
  void FreeFinishedLoaders();
  void CancelStaleLoaders();
  // Takes the entry out of the queue and the look-ahead list and cancels a loader working for it.
  void Withdraw(int index);
  // Follows a change of the entry list: newIndex maps an old index to its new one, or to -1 for an
  // entry that is gone (whose requests go and whose loader is cancelled).
  void Renumber(const std::function<int(int)>& newIndex);
  // Empties the queue and the look-ahead list and cancels every running loader.
  void CancelAll();
  // Loaders whose work is not over (cancelled ones included).
  int RunningCount() const;

  // ---- from any thread -----------------------------------------------------------------------------
  void WakeStarter() { FStarterEvent.SetEvent(); }
  // Waits (without the lock) until no loader is running, at most timeout; true when none runs.
  bool WaitIdle(std::chrono::milliseconds timeout);
  // Cancels everything queued and running and waits up to a second for running loaders to end.
  void Stop();
  // Called by a loader's completion, with Lock() held, as its last use of the loading state.
  void LoaderFinished(TLMMViewLoader& loader);
  // Set once the view is going: completions then only finish.
  bool ShuttingDown() const { return FShuttingDown.load(); }
  // Stops the starter, cancels everything, waits up to a second for running loaders and frees
  // them all (each waiting for its worker). The main thread calls it before the view goes.
  void Shutdown();

private:
  void StarterLoop(TLMThread& thread);
  void StartQueuedLoads();
  bool IsStale(int index) const;

  TLMCriticalSection FLock;
  TLMLoadSettings FSettings;
  std::vector<TLMLoadRequest> FQueue;
  std::list<std::unique_ptr<TLMMViewLoader>> FRunning;
  std::vector<int> FLookAhead;
  int FFirstVisible = 0, FLastVisible = -1;
  TStartLoad FStartLoad;
  std::atomic<bool> FShuttingDown{false};
  TLMEvent FStarterEvent;    // auto-reset: a request was queued or a loader finished
  TLMEvent FFinishedEvent;   // auto-reset: a loader finished
  TLMThread FStarter;        // last: stopped before the rest goes
};

}  // namespace lumora
