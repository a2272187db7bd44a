// The thumbnail view's background loading: the request queue, the running loads and the pool of
// loader threads that connects them.
#include "views/lmmviewloader.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "image/lmsettings.h"
#include "processing/lmbands.h"

namespace lumora {

// ---- a load ------------------------------------------------------------------------------------------

TLMMViewLoader::TLMMViewLoader(TLMLoadRequest request, const TLMLoadSettings& settings)
    : Tag(request.Index), Request(std::move(request)), Settings(settings), IO(Bitmap) {}

// Overwriting the tag takes this load out of every search by index, so IsRunning no longer reports
// the entry and it can be queued again while the old load winds down. The load stays in FRunning
// until its own thread removes it.
void TLMMViewLoader::Cancel() {
  Tag.store(kLoaderCancelled);
  IO.SetAborting(true);
}

// ---- the loading state -------------------------------------------------------------------------------

TLMMViewLoading::TLMMViewLoading(TLoad load, TRefresh refresh) : FLoad(std::move(load)), FRefresh(std::move(refresh)) {}

// A setting of 12 on 8 cores gives 8. Zero or less gives 0, and then no thread is started and no
// request is taken.
int TLMMViewLoading::PoolSize() const { return std::clamp(FSettings.ThreadPoolSize, 0, ProcessorCores()); }

void TLMMViewLoading::SetVisibleRange(int first, int last) {
  FFirstVisible = first;
  FLastVisible = last;
}

// Both ends of the visible range count, and look-ahead entries are current wherever they lie.
bool TLMMViewLoading::IsCurrent(int index) const {
  return (index >= FFirstVisible && index <= FLastVisible) || std::ranges::find(FLookAhead, index) != FLookAhead.end();
}

// A margin of -1 switches staleness off, so nothing is dropped or cancelled for having scrolled
// away.
bool TLMMViewLoading::IsStale(int index) const { return FSettings.LoadedImagesMargin != -1 && !IsCurrent(index); }

bool TLMMViewLoading::IsQueued(int index) const {
  return std::ranges::any_of(FQueue, [index](const TLMLoadRequest& request) { return request.Index == index; });
}

bool TLMMViewLoading::IsRunning(int index) const {
  return std::ranges::any_of(FRunning, [index](const auto& loader) { return loader->Tag.load() == index; });
}

bool TLMMViewLoading::LoadingCurrent() const {
  return std::ranges::any_of(FQueue, [this](const TLMLoadRequest& request) { return IsCurrent(request.Index); }) ||
         std::ranges::any_of(FRunning, [this](const auto& loader) {
           const int tag = loader->Tag.load();
           // The sign test keeps a negative tag from counting even if the visible range reaches
           // below zero.
           return tag >= 0 && IsCurrent(tag);
         });
}

// Keeps at most one request per index: a newer one replaces the queued one. The position counts
// after that removal, and a negative or too large one means the end.
void TLMMViewLoading::Enqueue(TLMLoadRequest request, int position) {
  const int index = request.Index;
  std::erase_if(FQueue, [index](const TLMLoadRequest& queued) { return queued.Index == index; });
  const auto at = position < 0 || position >= QueueLength() ? FQueue.end() : FQueue.begin() + position;
  FQueue.insert(at, std::move(request));
}

// With 4, 7, 9 queued, moving 4 to position 1 first leaves 7, 9 and then gives 7, 4, 9. An index
// that is not queued is ignored.
void TLMMViewLoading::MoveInQueue(int index, int position) {
  const auto found = std::ranges::find(FQueue, index, &TLMLoadRequest::Index);
  if (found == FQueue.end()) return;
  TLMLoadRequest request = std::move(*found);
  FQueue.erase(found);
  Enqueue(std::move(request), position);
}

void TLMMViewLoading::DropStaleRequests() {
  std::erase_if(FQueue, [this](const TLMLoadRequest& request) { return IsStale(request.Index); });
}

void TLMMViewLoading::CancelStaleLoaders() {
  for (const auto& loader : FRunning) {
    const int tag = loader->Tag.load();
    if (tag >= 0 && IsStale(tag)) loader->Cancel();
  }
}

void TLMMViewLoading::Withdraw(int index) {
  std::erase_if(FQueue, [index](const TLMLoadRequest& request) { return request.Index == index; });
  std::erase(FLookAhead, index);
  for (const auto& loader : FRunning)
    if (loader->Tag.load() == index) loader->Cancel();
}

// Carries queue, look-ahead, texts and running loads over to new entry numbers; a negative result
// means the entry is gone. If entry 3 is removed, newIndex gives -1 for 3 and 4 for 5: the load of
// 3 is cancelled, while that of 5 runs on under tag 4.
void TLMMViewLoading::Renumber(const std::function<int(int)>& newIndex) {
  for (TLMLoadRequest& request : FQueue) request.Index = newIndex(request.Index);
  std::erase_if(FQueue, [](const TLMLoadRequest& request) { return request.Index < 0; });
  for (int& index : FLookAhead) index = newIndex(index);
  std::erase_if(FLookAhead, [](int index) { return index < 0; });
  for (auto& [index, text] : FBottomTexts) index = newIndex(index);
  std::erase_if(FBottomTexts, [](const auto& entry) { return entry.first < 0; });
  for (const auto& loader : FRunning) {
    const int tag = loader->Tag.load();
    if (tag < 0) continue;
    const int renumbered = newIndex(tag);
    if (renumbered < 0) {
      loader->Cancel();
    } else {
      loader->Tag.store(renumbered);
    }
  }
}

void TLMMViewLoading::CancelAll() {
  FQueue.clear();
  FLookAhead.clear();
  FBottomTexts.clear();
  for (const auto& loader : FRunning) loader->Cancel();
}

void TLMMViewLoading::Stop() {
  // No wait: a cancelled load stores nothing, and its thread takes the next request once the
  // decoder has noticed the abort.
  const std::lock_guard lock(FLock);
  CancelAll();
}

void TLMMViewLoading::Shutdown() {
  {
    const std::lock_guard lock(FLock);
    // The flag is set under the lock, so a loader cannot test it, miss the notification and then
    // sleep for good. A second call returns here without joining.
    if (FShuttingDown.exchange(true)) return;
    CancelAll();
  }
  FWork.notify_all();
  // The lock has to be free by now, since each loader needs it again before it can leave its loop.
  for (std::thread& loader : FLoaders) loader.join();
  FLoaders.clear();
}

// ---- the loader threads ------------------------------------------------------------------------------

void TLMMViewLoading::WakeLoaders() {
  {
    const std::lock_guard lock(FLock);
    StartLoaderThreads();
  }
  FWork.notify_all();
}

void TLMMViewLoading::StartLoaderThreads() {
  if (ShuttingDown()) return;
  // One thread more per waiting request, up to the pool size: a short queue needs no more.
  const int wanted = std::min(PoolSize(), RunningCount() + QueueLength());
  while (static_cast<int>(FLoaders.size()) < wanted) {
    const int slot = static_cast<int>(FLoaders.size());
    FLoaders.emplace_back([this, slot] { LoaderLoop(slot); });
  }
}

// Called with FLock held. Stale work is cleared first, so the front request is still worth
// loading; null tells LoaderLoop to sleep.
std::unique_ptr<TLMMViewLoader>* TLMMViewLoading::TakeRequest(int slot) {
  CancelStaleLoaders();
  DropStaleRequests();
  // A pool made smaller leaves the threads past its size asleep.
  if (FQueue.empty() || slot >= PoolSize()) return nullptr;
  TLMLoadRequest request = std::move(FQueue.front());
  FQueue.erase(FQueue.begin());
  return &FRunning.emplace_back(std::make_unique<TLMMViewLoader>(std::move(request), FSettings));
}

void TLMMViewLoading::LoaderLoop(int slot) {
  // The pool keeps the cores busy already: reductions on its threads need no threads of their own.
  const TLMOneBandScope oneBand;
  std::unique_lock lock(FLock);
  while (!ShuttingDown()) {
    std::unique_ptr<TLMMViewLoader>* taken = TakeRequest(slot);
    if (!taken) {
      FWork.wait(lock);
      continue;
    }
    // The reference is taken before unlocking because the pointer leads into FRunning, which other
    // threads may change. The loader itself is held by a unique_ptr and stays put.
    TLMMViewLoader& loader = **taken;
    lock.unlock();
    bool stored = false;
    try {
      stored = FLoad(loader);
    } catch (...) {
      // A load that fails outright leaves its entry without a picture, to be asked for again.
    }
    lock.lock();
    // Matched by address, as Renumber or Cancel may have changed the tag meanwhile. This destroys
    // the loader, so the reference must not be used afterwards.
    std::erase_if(FRunning, [&loader](const auto& running) { return running.get() == &loader; });
    if (stored && !ShuttingDown()) {
      // The callback runs unlocked so that it does not hold up the other loaders, and the loop
      // then tests for shutdown again.
      lock.unlock();
      FRefresh();
      lock.lock();
    }
  }
}

}  // namespace lumora
