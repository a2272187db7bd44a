// Temporary file names and streams. Names draw eight hex digits from a per-thread generator seeded
// from the system's entropy source, so threads and processes do not walk the same sequence.
#include "image/lmtempfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "image/lmsettings.h"
#include "platform/exceptions.h"
#include "platform/filenames.h"
#include "platform/sysinfo.h"

namespace lumora {

namespace {

std::string random_hex8() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> distribution(0, 2147483646);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", distribution(generator));
  return digits;
}

}  // namespace

std::string TemporaryDirectory() {
  const std::string& configured = GlobalSettings().TempDirectory;
  return configured.empty() ? SystemTempDirectory() : IncludeTrailingPathDelimiter(configured);
}

std::string TempFileName(const std::string& prefix, const std::string& directory,
                         const std::string& extension) {
  const std::string folder =
      directory.empty() ? TemporaryDirectory() : IncludeTrailingPathDelimiter(directory);
  const std::string stem = folder + (prefix.empty() ? "~lmtemp" : prefix) + "-";
  const std::string& ext = extension.empty() ? std::string(".tmp") : extension;
  std::string name;
  do {
    name = stem + random_hex8() + ext;
  } while (FileExistsEx(name));
  return name;
}

bool FileExistsEx(const std::string& fileName) {
  struct stat info {};
  const int result = GlobalSettings().UseRTLFileExists ? ::stat(fileName.c_str(), &info)
                                                       : ::lstat(fileName.c_str(), &info);
  return result == 0 && !S_ISDIR(info.st_mode);
}

namespace {

// A file without a name in the folder of fileName, where the file system can make one (O_TMPFILE):
// there is not even a moment in which another process could open it. -1 where it cannot.
int open_unnamed_beside(const std::string& fileName) {
  const std::string folder = ExtractFilePath(fileName);
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// A file created under fileName and unlinked at once. Exclusive creation never follows a link
// planted under the name nor reuses someone's file; once unlinked the file belongs to the
// descriptor alone, so it cannot outlive the process.
int open_and_unlink(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::unlink(fileName.c_str());
  return fd;
}

}  // namespace

TLMTemporaryFileStream::TLMTemporaryFileStream(const std::string& fileName)
    : THandleStream(-1), FFileName(fileName) {
  // A name that is taken stays refused, as it is for a named file: callers pick another one.
  struct stat taken {};
  int fd = ::lstat(fileName.c_str(), &taken) == 0 ? -1 : open_unnamed_beside(fileName);
  if (fd < 0) fd = open_and_unlink(fileName);
  if (fd < 0) {
    const int error = errno;
    throw EInOutError("Unable to create " + fileName, error);
  }
  SetHandle(fd);
}

TLMTemporaryFileStream::~TLMTemporaryFileStream() {
  if (Handle() >= 0) ::close(Handle());
}

}  // namespace lumora
