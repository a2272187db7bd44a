// The failure record's two sides (caught in the worker, raised again in the program) and the turn of
// a run's end into the reader's failure.
#include "codecs/lmisolateddecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "codecs/lmcodecfailure.h"
#include "io/lmprogress.h"

namespace lumora {

// Other exception types pass through to the worker's loop, which exits with a failure status, so
// the run ends as Crashed.
void CatchCodecFailure(TLMIsolatedFailure& failure, const std::function<void()>& body) {
  try {
    body();
  } catch (const ELMCodecFailure& raised) {
    failure.Reason = raised.Reason;
    // One byte stays free for the terminator: a 300-byte detail is cut to 239 bytes, with the zero
    // at index 239.
    const std::size_t length = std::min(raised.Detail.size(), sizeof failure.Detail - 1);
    std::memcpy(failure.Detail, raised.Detail.data(), length);
    failure.Detail[length] = '\0';
  } catch (const std::bad_alloc&) {
    failure.Reason = TLMFailure::OutOfMemory;
  }
}

void RaiseIsolatedFailure(const TLMIsolatedFailure& failure) {
  if (failure.Reason == TLMFailure::None) return;
  // The worker can write to this record, so strnlen keeps the read within the array even if no
  // terminator is there.
  FailCodec(failure.Reason, std::string(failure.Detail, strnlen(failure.Detail, sizeof failure.Detail)));
}

// True means only that the step returned; a failure it caught stays in its block until
// RaiseIsolatedFailure is called on it.
bool RunDecoderStep(const TLMIsolatedDecoder& decoder, TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks,
                    std::chrono::seconds deadline, const TProgressRec* progress, std::function<void()> meanwhile) {
  // Without progress and meanwhile the wait is a single poll up to the deadline instead of 5 ms
  // slices.
  const TLMIsolatedRun run = RunIsolated(step, blocks,
                                         {.Deadline = deadline,
                                          .Stop = progress != nullptr ? &progress->Aborting : nullptr,
                                          .Meanwhile = std::move(meanwhile),
                                          .Prepare = decoder.Prepare});
  const std::string name(decoder.Name);
  switch (run.End) {
    case TLMIsolatedEnd::Finished: return true;
    case TLMIsolatedEnd::Stopped: return false;
    // This case and the next have no break and rely on FailCodec raising.
    case TLMIsolatedEnd::Crashed: FailCodec(TLMFailure::Damaged, "the " + name + " decoder crashed on this file");
    case TLMIsolatedEnd::TimedOut:
      FailCodec(TLMFailure::Damaged,
                "the " + name + " decoder did not finish within " + std::to_string(deadline.count()) + " s");
    case TLMIsolatedEnd::NotStarted:
      FailCodec(TLMFailure::OutOfMemory, "no process could be started for the " + name + " decoder");
  }
  return false;
}

}  // namespace lumora
