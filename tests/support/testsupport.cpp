// Implementation of the test helpers declared in testsupport.h.
#include "tests/support/testsupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lumora::test {

// Locates the shared corpus, makes scratch folders and moves whole files to and from byte vectors.
// SharedDir returns an empty path unless the configured folder has a "corpus" subfolder, and
// callers test for that. The file helpers report failure by throwing, while the TScratchDir
// destructor ignores errors, since it must not throw.
std::filesystem::path SharedDir() {
  const std::filesystem::path dir(LUMORA_SHARED_DIR);
  std::error_code ec;
  return std::filesystem::is_directory(dir / "corpus", ec) ? dir : std::filesystem::path{};
}

TScratchDir::TScratchDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("lumora-test-" + std::to_string(random()));
    // Returns false when the name already exists, so a folder left by another run is never
    // adopted; the loop then draws a new number.
    if (std::filesystem::create_directory(candidate)) {
      FPath = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

TScratchDir::~TScratchDir() {
  std::error_code ec;
  // A test may have taken away its own rights on the folder, and without them the entries inside
  // could not be removed.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace lumora::test
