// The thumbnail view's background loading: the request queue, the running loaders and the
// starter thread that connects them.
#include "views/lmmviewloader.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace lumora {

namespace {

// The longest a stop waits for running loaders.
constexpr auto kStopWait = std::chrono::milliseconds(1000);

}  // namespace

// ---- a loader ----------------------------------------------------------------------------------------

TLMMViewLoader::TLMMViewLoader(TLMLoadRequest request, const TLMLoadSettings& settings)
    : Tag(request.Index), Request(std::move(request)), Settings(settings), IO(Bitmap) {}

void TLMMViewLoader::Cancel() {
  Tag.store(kLoaderCancelled);
  IO.SetAborting(true);
}

// ---- the loading state -------------------------------------------------------------------------------

TLMMViewLoading::TLMMViewLoading(TStartLoad startLoad)
    : FStartLoad(std::move(startLoad)), FStarter([this](TLMThread& thread) { StarterLoop(thread); }) {
  FStarter.Start();
}

void TLMMViewLoading::SetVisibleRange(int first, int last) {
  FFirstVisible = first;
  FLastVisible = last;
}

bool TLMMViewLoading::IsCurrent(int index) const {
  return (index >= FFirstVisible && index <= FLastVisible) || std::ranges::find(FLookAhead, index) != FLookAhead.end();
}

bool TLMMViewLoading::IsStale(int index) const { return FSettings.LoadedImagesMargin != -1 && !IsCurrent(index); }

bool TLMMViewLoading::IsQueued(int index) const {
  return std::ranges::any_of(FQueue, [index](const TLMLoadRequest& request) { return request.Index == index; });
}

bool TLMMViewLoading::IsRunning(int index) const {
  return std::ranges::any_of(FRunning, [index](const auto& loader) { return loader->Tag.load() == index; });
}

int TLMMViewLoading::RunningCount() const {
  return static_cast<int>(std::ranges::count_if(FRunning, [](const auto& loader) { return !loader->Finished(); }));
}

void TLMMViewLoading::Enqueue(TLMLoadRequest request, int position) {
  const int index = request.Index;
  std::erase_if(FQueue, [index](const TLMLoadRequest& queued) { return queued.Index == index; });
  const auto at = position < 0 || position >= QueueLength() ? FQueue.end() : FQueue.begin() + position;
  FQueue.insert(at, std::move(request));
}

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

void TLMMViewLoading::FreeFinishedLoaders() {
  // Finished workers no longer need the lock, so freeing (joining) them here cannot deadlock.
  std::erase_if(FRunning, [](const auto& loader) { return loader->Finished(); });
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

void TLMMViewLoading::Renumber(const std::function<int(int)>& newIndex) {
  for (TLMLoadRequest& request : FQueue) request.Index = newIndex(request.Index);
  std::erase_if(FQueue, [](const TLMLoadRequest& request) { return request.Index < 0; });
  for (int& index : FLookAhead) index = newIndex(index);
  std::erase_if(FLookAhead, [](int index) { return index < 0; });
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
  for (const auto& loader : FRunning)
    if (!loader->Finished()) loader->Cancel();
}

void TLMMViewLoading::LoaderFinished(TLMMViewLoader& loader) {
  loader.Tag.store(kLoaderFinished);
  FStarterEvent.SetEvent();
  FFinishedEvent.SetEvent();
}

bool TLMMViewLoading::WaitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      const std::lock_guard lock(FLock);
      if (RunningCount() == 0) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A loader that finishes between the count and the wait leaves the event set: no lost wake-up.
    FFinishedEvent.WaitFor(static_cast<std::uint32_t>(left.count()));
  }
}

void TLMMViewLoading::Stop() {
  {
    const std::lock_guard lock(FLock);
    CancelAll();
  }
  WaitIdle(kStopWait);
}

void TLMMViewLoading::Shutdown() {
  if (FShuttingDown.exchange(true)) return;
  FStarter.Terminate();
  FStarterEvent.SetEvent();
  FStarter.WaitFor();
  Stop();
  // Freed without the lock: a loader still running waits for it in its completion.
  std::list<std::unique_ptr<TLMMViewLoader>> loaders;
  {
    const std::lock_guard lock(FLock);
    loaders.swap(FRunning);
  }
  loaders.clear();
}

// ---- the starter thread ------------------------------------------------------------------------------

void TLMMViewLoading::StarterLoop(TLMThread& thread) {
  while (!thread.Terminated()) {
    {
      const std::lock_guard lock(FLock);
      FreeFinishedLoaders();
      CancelStaleLoaders();
      DropStaleRequests();
      StartQueuedLoads();
    }
    // Nothing more can start until a request is queued or a loader finishes; both set the event.
    FStarterEvent.WaitFor();
  }
}

void TLMMViewLoading::StartQueuedLoads() {
  while (!FQueue.empty() && RunningCount() < FSettings.ThreadPoolSize && !ShuttingDown()) {
    TLMLoadRequest request = std::move(FQueue.front());
    FQueue.erase(FQueue.begin());
    auto& loader = *FRunning.emplace_back(std::make_unique<TLMMViewLoader>(std::move(request), FSettings));
    try {
      FStartLoad(loader);
    } catch (...) {
      // A load that cannot even start leaves its entry without a picture, to be asked for again.
      loader.Cancel();
      LoaderFinished(loader);
    }
  }
}

}  // namespace lumora
