// lumora_filldb: creates or fills the browser's image table (IMAGES.DB) for users with their own
// photos, or with made-up pictures for a sample table.
//
// Every picture is decoded by the library (any format it reads, found by content) and stored as
// the program's Append command stores it: JPEG with the default parameters (quality 80), named by
// the file name without its folder and last extension. Each record is written in a transaction of
// its own, so an interrupted run leaves the records appended so far and nothing half-written.
//
// Conventions: a progress line on stderr (rewritten in place on a terminal, one line per picture
// otherwise), the summary on stdout; exit code 0 on success (files that are not pictures are
// skipped and named with the reason), 1 when the table or the folder cannot be used, 2 for a usage
// error. Pictures are read as the Append command reads them (ReadPhotoFile: upright, in their own
// colours, with their IPTC, XMP, EXIF and colour profile kept in the record). A table locked by
// another program (the browser appending) is waited for, not given up on.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "platform/db/dberrors.h"
#include "platform/db/table.h"
#include "platform/exceptions.h"
#include "platform/filenames.h"
#include "tools/filldb/photogen.h"
#include "tools/filldb/phototable.h"

namespace lumora {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxGenerated = 10'000'000;

constexpr std::string_view kTableFileName = "IMAGES.DB";

constexpr std::string_view kUsage =
    "Usage:\n"
    "  lumora_filldb DATABASE FOLDER\n"
    "      Appends one record per picture in FOLDER (every format the library reads, found by\n"
    "      content; subfolders and hidden files are left out), stored as JPEG of quality 80 and\n"
    "      named by its file name without extension.\n"
    "  lumora_filldb DATABASE --generate N [--seed S]\n"
    "      Appends N made-up pictures (landscapes, gradients, rings, clouds, stripes, shapes).\n"
    "  lumora_filldb --help\n"
    "\n"
    "DATABASE is the table file (IMAGES.DB) or the folder that holds it; a missing table is created.\n"
    "--max-pixels N refuses pictures of more than N pixels (default 256000000; 0: no limit).\n"
    "Exit status: 0 success, 1 the table or the folder cannot be used, 2 wrong usage.\n";

struct TUsageError {
  std::string Message;
};

struct TCommand {
  std::filesystem::path Database;
  std::filesystem::path Folder;  // empty when generating
  int Generate = 0;
  std::uint32_t Seed = 1;
  std::int64_t MaxPixels = TLMLumoraGlobalSettings::kDefaultMaxDecodedPixels;
};

template <class T>
T parse_number(std::string_view text, std::string_view option, T low, T high) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw TUsageError{std::string(option) + " needs a number from " + std::to_string(low) + " to " +
                      std::to_string(high)};
  return value;
}

TCommand parse_command(const std::vector<std::string_view>& args) {
  TCommand command;
  std::vector<std::string_view> positional;
  bool generate = false, seeded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto value = [&]() {
      if (i + 1 >= args.size()) throw TUsageError{"option " + std::string(arg) + " needs a value"};
      return args[++i];
    };
    if (arg == "--generate") {
      command.Generate = parse_number(value(), arg, 1, kMaxGenerated);
      generate = true;
    } else if (arg == "--seed") {
      command.Seed = parse_number<std::uint32_t>(value(), arg, 0, UINT32_MAX);
      seeded = true;
    } else if (arg == "--max-pixels") {
      command.MaxPixels = parse_number<std::int64_t>(value(), arg, 0, std::int64_t{1} << 48);
    } else if (arg.starts_with("--")) {
      throw TUsageError{"unknown option " + std::string(arg)};
    } else {
      positional.push_back(arg);
    }
  }
  if (seeded && !generate) throw TUsageError{"--seed needs --generate"};
  if (positional.size() != (generate ? 1u : 2u))
    throw TUsageError{generate ? "--generate takes the database alone" : "give a database and a folder"};
  command.Database = positional[0];
  if (!generate) command.Folder = positional[1];
  return command;
}

// The table named by the command line: the file itself, or IMAGES.DB in the folder given.
void point_table_at(TTable& table, const std::filesystem::path& database) {
  std::error_code error;
  if (std::filesystem::is_directory(database, error)) {
    table.SetDatabaseName(database.string());
    table.SetTableName(std::string(kTableFileName));
  } else {
    table.SetDatabaseName(database.parent_path().string());
    table.SetTableName(database.filename().string());
  }
}

// The pictures to store: the folder's visible regular files, by name.
std::vector<std::filesystem::path> files_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code error;
    if (entry.is_regular_file(error) && !entry.path().filename().string().starts_with('.'))
      files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

// One line of progress on stderr: rewritten in place on a terminal, else one line per step.
class TProgressLine {
public:
  TProgressLine() : FInPlace(isatty(STDERR_FILENO) != 0) {}
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;
  ~TProgressLine() { Clear(); }

  void Show(int done, int total, std::string_view item) {
    const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 100;
    const int digits = static_cast<int>(std::to_string(total).size());
    char counter[64];
    std::snprintf(counter, sizeof counter, "[%*d/%d] %3d%%  ", digits, done, total, percent);
    std::string line = counter + std::string(item);
    if (!FInPlace) {
      std::cerr << line << '\n';
      return;
    }
    const std::size_t shown = line.size();
    line.resize(std::max(shown, FShown), ' ');
    std::cerr << '\r' << line << std::flush;
    FShown = shown;
  }

  // A message on a line of its own, the progress line going on below it.
  void Note(std::string_view message) {
    Clear();
    std::cerr << "lumora_filldb: " << message << '\n';
  }

private:
  void Clear() {
    if (!FInPlace || FShown == 0) return;
    std::cerr << '\r' << std::string(FShown, ' ') << '\r' << std::flush;
    FShown = 0;
  }

  bool FInPlace;
  std::size_t FShown = 0;
};

struct TTally {
  int Added = 0, Skipped = 0;
};

// How long a table locked by another program is waited for, beyond the table's own busy time-out,
// before the run gives up: long enough for any append of the browser, short of hanging forever on a
// table some program keeps locked.
constexpr auto kLockedTableRetryFor = std::chrono::minutes(5);

// Runs a step on the table, waiting while another program holds the table's lock (each attempt
// already waits the table's busy time-out); note tells the user once.
template <typename Step, typename Note>
void waiting_for_the_lock(const Step& step, const Note& note) {
  const auto giveUp = std::chrono::steady_clock::now() + kLockedTableRetryFor;
  for (bool told = false;; told = true) {
    try {
      step();
      return;
    } catch (const EDatabaseError& error) {
      if (!error.Locked() || std::chrono::steady_clock::now() >= giveUp) throw;
      if (!told) note("the table is locked by another program; waiting");
    }
  }
}

void append_waiting_for_the_lock(TTable& table, TLMBitmap& picture, const std::string& name, const TIOParams* metadata,
                                 TProgressLine& progress) {
  waiting_for_the_lock([&] { AppendPhotoRecord(table, picture, name, metadata); },
                       [&](std::string_view message) { progress.Note(message); });
}

// The picture of a file as the program's Append reads it; false (with why) when it cannot be read.
bool read_picture(const std::string& path, TLMBitmap& picture, TIOParams& metadata, std::string& why) {
  TLMFailureInfo failure;
  try {
    failure = ReadPhotoFile(path, picture, metadata);
  } catch (const std::exception& error) {
    why = error.what();
    return false;
  }
  if (!failure.Failed()) return true;
  if (picture.IsEmpty()) {
    why = failure.Text();
    return false;
  }
  why = "damaged (" + failure.Text() + "); stored as far as it could be read";
  return true;
}

TTally fill_from_folder(TTable& table, const std::filesystem::path& folder) {
  const std::vector<std::filesystem::path> files = files_of(folder);
  TProgressLine progress;
  TTally tally;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = files[i].string();
    const std::string fileName = ExtractFileName(path);
    progress.Show(static_cast<int>(i + 1), static_cast<int>(files.size()), fileName);
    TLMBitmap picture;
    TIOParams metadata;
    std::string why;
    if (!read_picture(path, picture, metadata, why)) {
      progress.Note("skipped " + fileName + ": " + why);
      ++tally.Skipped;
      continue;
    }
    if (!why.empty()) progress.Note(fileName + " is " + why);
    try {
      append_waiting_for_the_lock(table, picture, ExtractFileNameWithoutExt(path), &metadata, progress);
    } catch (const EInvalidGraphic& error) {
      // One picture the encoder refuses costs that picture only; the table's own errors end the run.
      progress.Note("skipped " + fileName + ": " + error.what());
      ++tally.Skipped;
      continue;
    }
    ++tally.Added;
  }
  return tally;
}

TTally fill_generated(TTable& table, int count, std::uint32_t seed) {
  TProgressLine progress;
  TTally tally;
  for (int i = 0; i < count; ++i) {
    const std::string name = GeneratedPhotoName(i);
    progress.Show(i + 1, count, name);
    TLMBitmap picture;
    if (!GeneratePhoto(picture, i, seed, GeneratedPhotoSize(i))) throw EOutOfMemory();
    append_waiting_for_the_lock(table, picture, name, nullptr, progress);
    ++tally.Added;
  }
  return tally;
}

int run(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return kExitOk;
  }
  TCommand command;
  try {
    command = parse_command(args);
  } catch (const TUsageError& error) {
    std::cerr << "lumora_filldb: " << error.Message << "\n\n" << kUsage;
    return kExitUsage;
  }
  try {
    if (!command.Folder.empty() && !std::filesystem::is_directory(command.Folder))
      throw std::runtime_error("\"" + command.Folder.string() + "\" is not a folder");
    GlobalSettings().MaxDecodedPixels = command.MaxPixels;
    TTable table;
    point_table_at(table, command.Database);
    waiting_for_the_lock([&] { table.Open(); },
                         [](std::string_view message) { std::cerr << "lumora_filldb: " << message << '\n'; });
    const TTally tally = command.Folder.empty() ? fill_generated(table, command.Generate, command.Seed)
                                                : fill_from_folder(table, command.Folder);
    std::cout << "added " << tally.Added << ", skipped " << tally.Skipped << "; " << table.FileName() << " holds "
              << table.RecordCount() << " records\n";
    return kExitOk;
  } catch (const std::exception& error) {
    std::cerr << "lumora_filldb: " << error.what() << '\n';
    return kExitFailure;
  }
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  return lumora::run(std::vector<std::string_view>(argv + 1, argv + argc));
}
