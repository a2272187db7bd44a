// The fuzz target of one codec, compiled once per format with LUMORA_FUZZ_FORMAT set to its id
// (fuzz/CMakeLists.txt); the body is the same for every format (fuzz/fuzzformats.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzformats.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumora::fuzz::FuzzCodec(lumora::LUMORA_FUZZ_FORMAT, {data, size});
  return 0;
}
