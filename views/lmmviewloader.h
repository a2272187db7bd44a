// Background loading of the thumbnail view's entries: the loading lock and the state it guards
// (the queue of requests, the running loads, the look-ahead list, the range of entries on screen,
// the settings loads follow, and the bottom texts that loads brought for the main thread), and the
// pool of loader threads that take requests from the queue.
//
// What a load does (load parameters, decoding a file or asking the view's ID handler, the
// wrong-image picture, storing the result) is the view's: a loader thread calls the view's load
// procedure with each request it takes and the procedure runs the whole load on that thread. This
// unit only schedules and cancels.
//
// Invariants:
//  - Everything below except WakeLoaders and the loads' own atomic tags is touched with Lock()
//    held. The loading lock is taken before a picture store's lock, never after it.
//  - At most PoolSize() loader threads exist: ThreadPoolSize, but never more than the cores the
//    process may run on (more threads than cores only take turns). They are started when work is
//    first queued and sleep on a condition variable while there is none: nothing polls.
//  - A load's Tag is its entry's current index (kept right through inserts, deletes and moves by
//    Renumber) or kLoaderCancelled once its result must be dropped. A completion stores its picture
//    only while the tag names an entry. A load is freed by its thread once it is over.
//  - The loader threads never read the view's entry records: a request carries what starting a
//    load needs, taken on the main thread when it was queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// The tag of a load whose result no longer belongs to an entry.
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

// What starting the background load of an entry needs: a file to decode, or an image ID to ask
// the view's background ID handler for.
struct TLMLoadRequest {
  int Index = -1;
  std::string FileName;
  int ImageID = -1;  // >= 0: asked for by ID, FileName unused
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
  TLumoraIO IO;
  // The entry's bottom text, when an ID handler named it.
  std::optional<std::string> BottomText;

  bool Cancelled() const { return Tag.load() == kLoaderCancelled; }
  // Drops the result and asks the decoder to stop.
  void Cancel();
};

class TLMMViewLoading {
public:
  // Runs the whole load of a request on the calling loader thread, without the lock held; its
  // result is dropped when the load's tag has been cancelled meanwhile. True when it stored a
  // picture: once the load is no longer running, the loader thread then calls the refresh
  // procedure (without the lock), so that whoever is told sees the load as over.
  using TLoad = std::function<bool(TLMMViewLoader& loader)>;
  using TRefresh = std::function<void()>;

  TLMMViewLoading(TLoad load, TRefresh refresh);
  TLMMViewLoading(const TLMMViewLoading&) = delete;
  TLMMViewLoading& operator=(const TLMMViewLoading&) = delete;
  ~TLMMViewLoading() { Shutdown(); }

  TLMCriticalSection& Lock() { return FLock; }

  // ---- with Lock() held ----------------------------------------------------------------------------
  const TLMLoadSettings& Settings() const { return FSettings; }
  void SetSettings(const TLMLoadSettings& settings) { FSettings = settings; }
  // The loader threads that may run at once: ThreadPoolSize, at most one per usable core.
  int PoolSize() const;
  // The entries on screen (first > last: none). Requests and loads outside it and outside the
  // look-ahead list are stale.
  void SetVisibleRange(int first, int last);
  bool IsCurrent(int index) const;
  void SetLookAhead(std::vector<int> indexes) { FLookAhead = std::move(indexes); }
  const std::vector<int>& LookAhead() const { return FLookAhead; }

  bool IsQueued(int index) const;
  // A load works for the entry.
  bool IsRunning(int index) const;
  int QueueLength() const { return static_cast<int>(FQueue.size()); }
  // Queues a request at position (-1 or past the end: last), or moves the entry's request there.
  void Enqueue(TLMLoadRequest request, int position);
  void MoveInQueue(int index, int position);
  // Drops stale requests (none while LoadedImagesMargin is -1).
  void DropStaleRequests();
  void CancelStaleLoaders();
  // Takes the entry out of the queue and the look-ahead list and cancels a load working for it.
  void Withdraw(int index);
  // Follows a change of the entry list: newIndex maps an old index to its new one, or to -1 for an
  // entry that is gone (whose requests go and whose load is cancelled).
  void Renumber(const std::function<int(int)>& newIndex);
  // Empties the queue, the look-ahead list and the pending bottom texts and cancels every
  // running load.
  void CancelAll();
  // Loads whose work is not over (cancelled ones included).
  int RunningCount() const { return static_cast<int>(FRunning.size()); }
  // A picture for the screen (or the look-ahead) is still to come: queued, or loading and not
  // cancelled.
  bool LoadingCurrent() const;
  // A bottom text for the main thread to give entry index.
  void AddBottomText(int index, std::string text) { FBottomTexts.emplace_back(index, std::move(text)); }
  // The bottom texts that arrived since the last call, with their entries' current indexes.
  std::vector<std::pair<int, std::string>> TakeBottomTexts() { return std::exchange(FBottomTexts, {}); }

  // ---- from any thread -----------------------------------------------------------------------------
  // Lets the loader threads look at the queue again (and starts them when work is waiting).
  void WakeLoaders();
  // Cancels everything queued and running; running loads end on their own, their results dropped.
  void Stop();
  // Set once the view is going: completions then only finish.
  bool ShuttingDown() const { return FShuttingDown.load(); }
  // Cancels everything and waits for every loader thread to end. The main thread calls it before
  // the view goes.
  void Shutdown();

private:
  void LoaderLoop(int slot);
  // The next request for the loader thread in slot, or none when it must wait.
  std::unique_ptr<TLMMViewLoader>* TakeRequest(int slot);
  void StartLoaderThreads();
  bool IsStale(int index) const;

  TLMCriticalSection FLock;
  TLMLoadSettings FSettings;
  std::vector<TLMLoadRequest> FQueue;
  std::list<std::unique_ptr<TLMMViewLoader>> FRunning;
  std::vector<int> FLookAhead;
  std::vector<std::pair<int, std::string>> FBottomTexts;
  int FFirstVisible = 0, FLastVisible = -1;
  TLoad FLoad;
  TRefresh FRefresh;
  std::atomic<bool> FShuttingDown{false};
  std::condition_variable_any FWork;  // a request was queued, a load ended or the pool is going
  std::vector<std::thread> FLoaders;  // joined by Shutdown
};

}  // namespace lumora
