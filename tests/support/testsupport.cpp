// Implementation of the test helpers declared in testsupport.h.
#include "tests/support/testsupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lumora::test {

// Looks for the corpus subfolder, not just the configured folder. The error code makes a failed
// lookup count as absent instead of throwing.
std::filesystem::path SharedDir() {
  const std::filesystem::path dir(LUMORA_SHARED_DIR);
  std::error_code ec;
  return std::filesystem::is_directory(dir / "corpus", ec) ? dir : std::filesystem::path{};
}

std::vector<std::string> UnnamedFilesHeld(int pid, const std::filesystem::path& folder) {
  std::vector<std::string> found;
  // The closing slash keeps a sibling such as /tmp/ab from matching /tmp/a.
  const std::string inside = folder.string() + "/";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // Linux ends the link target of an unlinked file with " (deleted)". A descriptor closed since
    // the listing fails to read and is passed over.
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with(inside) && target.ends_with(" (deleted)")) found.push_back(target);
  }
  return found;
}

TScratchDir::TScratchDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("lumora-test-" + std::to_string(random()));
    // False means the name is already taken, so another number is drawn.
    if (std::filesystem::create_directory(candidate)) {
      FPath = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

TScratchDir::~TScratchDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights to the folder, which would block the removal.
  // Errors are dropped because a destructor must not throw.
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
  // Catches a failed open as well, since writing to a failed stream does nothing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace lumora::test
