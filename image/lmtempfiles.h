// Temporary files: unique names in the temporary directory, the stream over a temporary file, the
// stream that opens files by (UTF-8) name, and the existence test the naming relies on.
//
// A temporary file is created exclusively (never over an existing file or link) with owner-only
// permissions and unlinked at once, so it vanishes when its descriptor closes, also when the
// process is killed. Its name is kept only to tell users and logs which file it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/streams.h"

namespace lumora {

// Directory + prefix + "-" + eight upper-case hex digits + extension, for a name that no file has.
// Empty prefix: "~lmtemp"; empty directory: TempDirectory of the settings, else $TMPDIR, else /tmp;
// empty extension: ".tmp".
std::string TempFileName(const std::string& prefix = {}, const std::string& directory = {},
                         const std::string& extension = {});

// The directory temporary files go to, ending with '/'.
std::string TemporaryDirectory();

// True when a file of that name exists and is not a directory. With UseRTLFileExists of the
// settings links are followed; otherwise a link counts as existing by itself.
bool FileExistsEx(const std::string& fileName);

// Read-write stream over a new temporary file that no other process can open and that vanishes
// with its descriptor, also when the process is killed: an unnamed file in the name's folder
// (O_TMPFILE) where the file system supports it, else the name created exclusively and unlinked at
// once. Raises EInOutError "Unable to create <name>" when the file cannot be created (the name is
// taken, the directory is missing or not writable).
class TLMTemporaryFileStream : public THandleStream {
public:
  explicit TLMTemporaryFileStream(const std::string& fileName);
  ~TLMTemporaryFileStream() override;

  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

// A named file opened in a file mode (fmCreate, or access | sharing); names are UTF-8.
class TLMWideFileStream : public TFileStream {
public:
  using TFileStream::TFileStream;
};

}  // namespace lumora
