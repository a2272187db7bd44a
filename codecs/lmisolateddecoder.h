// A decoder's steps run isolated (codecs/lmisolated.h), as the readers of libraries that crash on
// damaged files use them: the coded data copied into a shared block, the failure a step raised
// carried back to the program in shared pages, and the bad ends of a worker (a crash, a hang, no
// process at all) turned into the reader's codec failures. Nothing here decides what a step does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "codecs/lmisolated.h"
#include "io/lmfailure.h"

namespace lumora {

struct TProgressRec;

// A codec failure on its way from a worker to the program (the detail cut to the record's size).
struct TLMIsolatedFailure {
  TLMFailure Reason = TLMFailure::None;
  char Detail[240] = {};
};

// Runs body in a step; a codec failure or an allocation failure it raises lands in failure instead
// of ending the worker.
void CatchCodecFailure(TLMIsolatedFailure& failure, const std::function<void()>& body);
// Raises in the program the codec failure a step caught; nothing when it caught none.
void RaiseIsolatedFailure(const TLMIsolatedFailure& failure);

// A decoder whose steps run isolated: its name, for the messages, and what the process workers are
// forked from does once for all of them (opening the library).
struct TLMIsolatedDecoder {
  std::string_view Name;
  void (*Prepare)() = nullptr;
};

// Runs a step of the decoder isolated; a worker that crashed or outlived
// deadline fails the read as damaged data. False when the caller asked to stop (progress's abort
// flag is looked at while the step runs).
bool RunDecoderStep(const TLMIsolatedDecoder& decoder, TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks,
                    std::chrono::seconds deadline, const TProgressRec* progress, std::function<void()> meanwhile = {});

}  // namespace lumora
