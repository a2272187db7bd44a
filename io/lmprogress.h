// The progress record that a load or save operation hands to its codec. The codec reports whole
// percentages (0 to 100) through it, as a rule only when the value has changed since the last
// report, and stops as soon as the operation's abort flag is set. The flag belongs to the operation
// and may be set from another thread (a caller cancelling a background load), so it is atomic and
// the record only refers to it: the record must not outlive the operation that built it.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace lumora {

struct TProgressRec {
  explicit TProgressRec(std::atomic<bool>& aborting, std::function<void(int percent)> proc = {})
      : Proc(std::move(proc)), Aborting(aborting) {}

  // Receives the percentages; it carries its sender itself. Empty when nobody listens.
  std::function<void(int percent)> Proc;
  // Row-driven codecs set PerRow to 100.0 / rows and call RowDone once per finished row.
  double PerRow = 0;
  int RowCounter = 0;
  std::atomic<bool>& Aborting;

  bool IsAborting() const { return Aborting.load(std::memory_order_relaxed); }
  void Abort() { Aborting.store(true, std::memory_order_relaxed); }

  // Calls Proc with percent unless that value was the last one reported.
  void Report(int percent) {
    if (percent == FLastReported) return;
    FLastReported = percent;
    if (Proc) Proc(percent);
  }
  void RowDone() { Report(static_cast<int>(PerRow * ++RowCounter)); }

private:
  int FLastReported = -1;
};

}  // namespace lumora
