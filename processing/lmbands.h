// Splitting a pass over the rows of an image into bands that run in parallel. Band i of n starts at
// row i × (rows div n) and has rows div n rows; the last band also takes the remaining rows. Band 0
// runs on the calling thread (so progress reported from it arrives there), the others each on a
// worker thread of their own, and the call returns when every band has finished.
#pragma once

#include <functional>

namespace lumora {

// The body receives its band index, first row and row count. An exception thrown by any band is
// rethrown on the calling thread after all bands have stopped (the first one, by band order).
void RunInBands(int bands, int rows, const std::function<void(int band, int first, int count)>& body);

// Bands for a pass over an image of width × height source pixels: the settings' thread count
// (ThreadCount), or 1 when the rows cannot be shared between threads or the calling thread is in a
// TLMOneBandScope; never more than rows.
int ResampleBandCount(int width, int height, bool concurrent);

// While one lives, passes started on its thread run in one band: for threads of a pool that
// already keeps every core busy, where more threads would only take turns (and cost their start).
class TLMOneBandScope {
public:
  TLMOneBandScope();
  TLMOneBandScope(const TLMOneBandScope&) = delete;
  TLMOneBandScope& operator=(const TLMOneBandScope&) = delete;
  ~TLMOneBandScope();

private:
  bool FWasOneBand;
};

}  // namespace lumora
