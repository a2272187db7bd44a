// Parallel bands over worker threads (TLMThread); exceptions are carried back to the caller.
#include "processing/lmbands.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "image/lmsettings.h"
#include "platform/sync.h"

namespace lumora {

namespace {

// Read only by ResampleBandCount; RunInBands uses whatever band count it is given. New threads
// start with false, so a scope doesn't carry over to the workers.
thread_local bool tl_one_band = false;

}  // namespace

// Saving the previous value lets scopes nest: the inner one restores true, and only the outermost
// restores false.
TLMOneBandScope::TLMOneBandScope() : FWasOneBand(std::exchange(tl_one_band, true)) {}

TLMOneBandScope::~TLMOneBandScope() { tl_one_band = FWasOneBand; }

void RunInBands(int bands, int rows, const std::function<void(int band, int first, int count)>& body) {
  if (rows <= 0) return;
  bands = std::clamp(bands, 1, rows);
  const int bandRows = rows / bands;
  // 10 rows in 3 bands start at 0, 3 and 6 and hold 3, 3 and 4 rows.
  auto firstRow = [&](int band) { return band * bandRows; };
  auto rowCount = [&](int band) { return band == bands - 1 ? rows - firstRow(band) : bandRows; };

  // Each band writes only its own slot, so no lock is needed; the slots are read after the waits.
  std::vector<std::exception_ptr> failures(bands);
  // Nothing may escape from here: a throw from band 0 would otherwise skip the waits below while
  // workers still use these locals by reference.
  auto run = [&](int band) {
    try {
      body(band, firstRow(band), rowCount(band));
    } catch (...) {
      failures[band] = std::current_exception();
    }
  };

  std::vector<std::unique_ptr<TLMThread>> workers;
  workers.reserve(bands - 1);
  for (int band = 1; band < bands; ++band) {
    workers.push_back(std::make_unique<TLMThread>([&run, band](TLMThread&) { run(band); }));
    try {
      workers.back()->Start();
    } catch (const std::system_error&) {
      run(band);  // no thread to be had: the band still gets done, only not in parallel
    }
  }
  run(0);
  for (auto& worker : workers) worker->WaitFor();

  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

int ResampleBandCount(int width, int height, bool concurrent) {
  // Ruling out height <= 0 also keeps the clamp below valid, since its upper bound must not be
  // less than 1.
  if (!concurrent || height <= 0 || tl_one_band) return 1;
  return std::clamp(ThreadCount(width, height), 1, height);
}

}  // namespace lumora
