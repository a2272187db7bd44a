// Binary PPM files (P6, maximum 255) for the benchmark drivers, which read their input pictures as
// the peers they are timed against do: the same PPM on every side.
#pragma once

#include <string>

namespace lumora {

class TLMBitmap;

// The PPM as an lm24RGB bitmap; false for anything else (comments in the header are skipped).
bool ReadPpm(const std::string& path, TLMBitmap& bitmap);

}  // namespace lumora
