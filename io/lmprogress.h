// The progress record that a load or save operation hands to its codec. The codec reports whole
// percentages (0 to 100) through it, as a rule only when the value has changed since the last
// report, and stops as soon as the operation's abort flag is set. The flag belongs to the operation
// and may be set from another thread (a caller cancelling a background load), so it is atomic and
// the record only refers to it: the record must not outlive the operation that built it.
//
// A codec that gives up names why (Abort with a reason); the first reason given is kept, in the
// operation's failure record when it handed one in, else in the progress record itself. Only the
// thread running the codec writes it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "io/lmfailure.h"

namespace lumora {

struct TProgressRec {
  explicit TProgressRec(std::atomic<bool>& aborting, std::function<void(int percent)> proc = {},
                        TLMFailureInfo* failure = nullptr)
      : Proc(std::move(proc)), Aborting(aborting), FFailure(failure != nullptr ? failure : &FOwnFailure) {}
  TProgressRec(const TProgressRec&) = delete;
  TProgressRec& operator=(const TProgressRec&) = delete;

  // Receives the percentages; it carries its sender itself. Empty when nobody listens.
  std::function<void(int percent)> Proc;
  // Row-driven codecs set PerRow to 100.0 / rows and call RowDone once per finished row.
  double PerRow = 0;
  int RowCounter = 0;
  std::atomic<bool>& Aborting;

  bool IsAborting() const { return Aborting.load(std::memory_order_relaxed); }
  // Sets the abort flag and, unless a reason was given before, records why.
  void Abort(TLMFailure reason, std::string detail = {}) {
    Aborting.store(true, std::memory_order_relaxed);
    if (!FFailure->Failed()) *FFailure = {reason, std::move(detail)};
  }
  // For a codec that learns the real cause after a reason was given (a library error that only
  // follows from data having run out): aborts and replaces the reason.
  void AbortInstead(TLMFailure reason, std::string detail = {}) {
    Aborting.store(true, std::memory_order_relaxed);
    *FFailure = {reason, std::move(detail)};
  }
  const TLMFailureInfo& Failure() const { return *FFailure; }

  // Calls Proc with percent unless that value was the last one reported.
  void Report(int percent) {
    if (percent == FLastReported) return;
    FLastReported = percent;
    if (Proc) Proc(percent);
  }
  void RowDone() { Report(static_cast<int>(PerRow * ++RowCounter)); }

private:
  int FLastReported = -1;
  TLMFailureInfo FOwnFailure;
  TLMFailureInfo* FFailure;
};

}  // namespace lumora
