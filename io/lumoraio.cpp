// TLumoraIO: binding, the frame every operation runs in (background start, abort flag, progress,
// finish), notifications to a bound view, and the registry that lets posted notifications find
// their component. The load routes are in lumoraioload.cpp, the save routes in lumoraiosave.cpp.
#include "io/lumoraio.h"

#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/exceptions.h"

namespace lumora {

namespace {

// Live components by serial, so that a posted message whose component is gone is dropped instead
// of reaching freed memory. Serials count up and are never reused.
struct TLiveComponents {
  std::mutex Lock;
  std::unordered_map<std::uint64_t, TLumoraIO*> BySerial;
  std::uint64_t LastSerial = 0;
};

TLiveComponents& live_components() {
  static TLiveComponents instance;
  return instance;
}

std::uint64_t register_component(TLumoraIO& component) {
  TLiveComponents& live = live_components();
  std::lock_guard lock(live.Lock);
  const std::uint64_t serial = ++live.LastSerial;
  live.BySerial.emplace(serial, &component);
  return serial;
}

void unregister_component(std::uint64_t serial) {
  TLiveComponents& live = live_components();
  std::lock_guard lock(live.Lock);
  live.BySerial.erase(serial);
}

TLumoraIO* find_component(std::uint64_t serial) {
  TLiveComponents& live = live_components();
  std::lock_guard lock(live.Lock);
  const auto found = live.BySerial.find(serial);
  return found == live.BySerial.end() ? nullptr : found->second;
}

}  // namespace

// ---- construction and binding -----------------------------------------------------------------

TLumoraIO::TLumoraIO() : FSerial(register_component(*this)) {
  InitOwnTarget();
  FParams = std::make_unique<TIOParams>(this, [this] {
    const TLMBitmap* target = Target();
    return target ? TIOImageSize{target->Width(), target->Height()} : TIOImageSize{};
  });
}

TLumoraIO::TLumoraIO(TLMBitmap& bitmap) : TLumoraIO() { SetAttachedBitmap(&bitmap); }

TLumoraIO::~TLumoraIO() {
  WaitThreads(false);
  ReleaseView();
  unregister_component(FSerial);
}

void TLumoraIO::InitOwnTarget() {
  FOwnedTarget = std::make_unique<TLMBitmap>();
  FAttachedBitmap = nullptr;
}

void TLumoraIO::ReleaseView() {
  if (FViewLink == nullptr) return;
  TLMIOViewLink* view = std::exchange(FViewLink, nullptr);
  view->RemoveIOClient(*this);
}

TLMBitmap* TLumoraIO::Target() {
  if (FViewLink != nullptr) return FViewLink->IOImage();
  return FAttachedBitmap != nullptr ? FAttachedBitmap : FOwnedTarget.get();
}

void TLumoraIO::SetAttachedBitmap(TLMBitmap* bitmap) {
  ReleaseView();
  if (bitmap == nullptr) {
    InitOwnTarget();
    return;
  }
  FAttachedBitmap = bitmap;
  FOwnedTarget.reset();
}

void TLumoraIO::SetAttachedLumora(TLMIOViewLink* view) {
  if (view == FViewLink) return;
  ReleaseView();
  if (view == nullptr) {
    InitOwnTarget();
    return;
  }
  FViewLink = view;
  FAttachedBitmap = nullptr;
  FOwnedTarget.reset();
  view->AddIOClient(*this);
}

void TLumoraIO::ViewDestroyed() {
  if (FViewLink == nullptr) return;
  WaitThreads(true);
  FViewLink = nullptr;  // the view forgets its clients itself
  InitOwnTarget();
}

// ---- properties --------------------------------------------------------------------------------

TIOParams& TLumoraIO::Params() {
  TLMBitmap* target = Target();
  if (target != nullptr && target->Params() != nullptr) return *target->Params();
  return *FParams;
}

TColor TLumoraIO::Background() { return FViewLink != nullptr ? FViewLink->IOBackground() : FBackground; }

void TLumoraIO::SetBackground(TColor color) {
  if (FViewLink != nullptr)
    FViewLink->SetIOBackground(color);
  else
    FBackground = color;
}

// ---- the frame of every operation ----------------------------------------------------------------

TLMBitmap& TLumoraIO::CheckedTarget() {
  TLMBitmap* target = Target();
  if (target == nullptr) throw ELMException("Active layer does not contain bitmap");
  return *target;
}

// Starts operation on a new thread of this component when AsyncMode asks for it; the operation
// then runs again there and, seeing its own thread, synchronously. Exceptions of a background
// operation become the abort flag.
bool TLumoraIO::RunsInBackground(std::function<void()> operation) {
  CheckedTarget();
  if (!FAsyncMode || OwnsTarget() || FThreads.IsOwnThread()) return false;
  FThreads.Start([this, operation = std::move(operation)] {
    try {
      operation();
    } catch (const std::exception& error) {
      Fail(TLMFailure::FileError, error.what());
    } catch (...) {
      Fail(TLMFailure::FileError);
    }
  });
  return true;
}

// Clears the abort flag and the failure, unless WaitThreads cancelled this background operation
// before it began.
bool TLumoraIO::BeginOperation() {
  return FThreads.BeginWork([this] {
    FAborting = false;
    FFailure = {};
  });
}

// Runs body and then DoFinishWork, which also runs when body raises (the error is kept as the
// failure, then raised on). Answers !Aborting().
bool TLumoraIO::Finishing(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    Fail(TLMFailure::FileError, error.what());
    DoFinishWork();
    throw;
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
  return !Aborting();
}

// The codec's reasons go straight into FFailure; the first one of an operation is kept.
TProgressRec TLumoraIO::MakeProgress() {
  return TProgressRec(FAborting, [this](int percent) { DoProgress(percent); }, &FFailure);
}

// A failure of the dispatcher itself (no format, no codec, the file): it decides, whatever an earlier
// operation left.
void TLumoraIO::Fail(TLMFailure reason, std::string detail) {
  FAborting = true;
  FFailure = {reason, std::move(detail)};
}

TLMFailureInfo TLumoraIO::Failure() const {
  if (!Aborting()) return {};
  if (!FFailure.Failed()) return {TLMFailure::Cancelled, {}};
  return FFailure;
}

void TLumoraIO::WaitThreads(bool abort) {
  FThreads.WaitAll(abort, [this] { FAborting = true; });
}

// ---- notifications -------------------------------------------------------------------------------

// From one of our background threads with a bound view that has a window, a notification becomes
// a message posted to it; false means "call the handler here".
bool TLumoraIO::PostToView(std::uint32_t message, std::intptr_t wParam) {
  if (FViewLink == nullptr || !FThreads.IsOwnThread()) return false;
  const TLMMessageHandle target = FViewLink->IOMessageTarget();
  if (target == 0) return false;
  PostLMMessage(target, {message, wParam, static_cast<std::intptr_t>(FSerial)});
  return true;  // a view that is already gone drops it: nobody is left to tell
}

void TLumoraIO::DoProgress(int percent) {
  if (!OnProgress) return;
  if (!PostToView(LM_PROGRESS, percent)) OnProgress(this, percent);
}

void TLumoraIO::DoFinishWork() {
  DoProgress(100);
  if (!OnFinishWork) return;
  if (!PostToView(LM_FINISHWORK, 0)) OnFinishWork(*this);
}

void TLumoraIO::RefreshView() {
  if (FViewLink == nullptr) return;
  if (!PostToView(LM_REFRESH, 0)) FViewLink->IOImageChanged();
}

bool TLumoraIO::DeliverPostedMessage(const TLMMessage& message) {
  if (message.Msg != LM_PROGRESS && message.Msg != LM_FINISHWORK) return false;
  TLumoraIO* component = find_component(static_cast<std::uint64_t>(message.LParam));
  if (component == nullptr) return false;
  if (message.Msg == LM_PROGRESS) {
    if (component->OnProgress) component->OnProgress(component, static_cast<int>(message.WParam));
  } else if (component->OnFinishWork) {
    component->OnFinishWork(*component);
  }
  return true;
}

}  // namespace lumora
