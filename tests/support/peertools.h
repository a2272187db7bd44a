// Peer programs (djpeg, identify, ...) run from tests, and the PNM files they write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/corpusfiles.h"

namespace lumora::test {

struct TProgramRun {
  int ExitCode = -1;   // -1 when the program could not be run or did not exit normally
  std::string Output;  // standard output
  std::string Errors;  // standard error
};

// Runs a program found on PATH with these arguments (no shell), waiting for it.
TProgramRun RunProgram(const std::vector<std::string>& arguments);
bool ProgramAvailable(const std::string& name);

// A binary PGM (P5) or PPM (P6) with a maximum value of 255: 1 or 3 channels.
std::optional<TPeerImage> ReadPnm(const std::filesystem::path& file);

}  // namespace lumora::test
