// The open-image dialog's filter: building it from the registry and reading it back.
#include "dialogs/lmautofilter.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "dialogs/lmdialogwords.h"
#include "image/lmwords.h"
#include "platform/filenames.h"

namespace lumora {

namespace {

using enum TLMShowFormats;

// The formats that hold layers, in the order the layer-first filters list them.
constexpr std::array kLayerFormats = {fiLMN, fiPSD, fiSVG, fiPDF};

bool is_layer_format(TIOFormatId id) { return std::ranges::find(kLayerFormats, id) != kLayerFormats.end(); }

// The non-empty items of a ";"-separated list.
std::vector<std::string_view> list_items(std::string_view list) {
  // The items are views into the list, so its text has to outlive them. Empty items are dropped:
  // "jpg;;png;" gives "jpg" and "png".
  std::vector<std::string_view> items;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    if (end > 0) items.push_back(list.substr(0, end));
    // Limited to the size because the last item has no ";" after it to skip.
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return items;
}

// Collects the three texts of the filter: the entries, the preferred entry and the union of all
// patterns (each followed by ";").
class TFilterBuilder {
public:
  TFilterBuilder(TIOFormatId fileType, TLMShowFormats showFormats) : FFileType(fileType), FShow(showFormats) {}

  // A registry row is listed only when it names extensions and can be read.
  void AddFormat(const TLMFileFormatInfo& info) {
    const std::vector<std::string_view> extensions = list_items(info.ExtensionList);
    if (extensions.empty() || !info.ReadProc) return;
    std::string patterns;
    for (const std::string_view extension : extensions) patterns += "*." + LowerCaseAscii(extension) + ";";
    // Drops the last ";". The early return for a row without extensions guarantees that there is
    // one.
    patterns.pop_back();
    // Only the description is shortened; the entry's own patterns and the union keep every
    // extension.
    const std::string shown = info.TypeId == fiCameraRaw ? std::string(kCameraRawDisplayPatterns) : patterns;
    const bool inFront = info.TypeId == fiJPEG && FShow != lmsfLayerFormatsPriority;
    AddEntry(info.TypeId, info.DisplayName + " (" + shown + ")", patterns, inFront);
  }

  // Every entry adds to the union, whether or not it is the preferred one, so the all-graphics
  // entry stays complete when Result leaves the other entries out. An entry starts with "|"
  // because it follows the all-files entry; the preferred text has none, as it opens the filter.
  void AddEntry(TIOFormatId id, const std::string& description, const std::string& patterns, bool inFront = false) {
    FAllPatterns += patterns + ";";
    const std::string entry = "|" + description + "|" + patterns;
    FEntries = inFront ? entry + FEntries : FEntries + entry;
    if (id == FFileType) FPreferred = description + "|" + patterns;
  }

  // Valid only after the last AddEntry. The format entries are used only when no preferred entry
  // was found, and their leading "|" then closes the all-files entry.
  std::string Result() const {
    std::string allGraphics;
    if (FShow != lmsfAllOnly) {
      std::string_view patterns = FAllPatterns;
      if (!patterns.empty()) patterns.remove_suffix(1);
      allGraphics = LocalizedWord(kWordAllGraphicsFiles) + "|" + std::string(patterns) + "|";
    }
    const std::string allFiles = LocalizedWord(kWordAllFiles) + " (*.*)|*.*";
    if (!FPreferred.empty()) return FPreferred + "|" + allGraphics + allFiles;
    return allGraphics + allFiles + FEntries;
  }

private:
  TIOFormatId FFileType;
  TLMShowFormats FShow;
  std::string FEntries, FPreferred, FAllPatterns;
};

bool lists_layer_formats_first(TLMShowFormats show) {
  return show == lmsfLayerFormatsOnly || show == lmsfLayerFormatsPriority;
}

// The layer-first mode with priority is in this group and in the one above, so BuildAutoFilter has
// to skip the layer formats on its second pass.
bool lists_registry(TLMShowFormats show) {
  return show == lmsfImagesAndVideos || show == lmsfImagesOnly || show == lmsfAllOnly ||
         show == lmsfLayerFormatsPriority;
}

bool lists_videos(TLMShowFormats show) {
  return show == lmsfImagesAndVideos || show == lmsfVideosOnly || show == lmsfAllOnly;
}

// Entry number (from 1) of the text at `position` of a filter: two "|" per entry before it.
int entry_at(std::string_view filter, std::size_t position) {
  // A description has an even number of bars before it and its patterns one more, so the division
  // gives both the same entry: 2 and 3 bars both mean entry 2.
  const auto bars = std::count(filter.begin(), filter.begin() + static_cast<std::ptrdiff_t>(position), '|');
  return static_cast<int>(bars / 2) + 1;
}

bool format_lists_extension(TIOFormatId id, std::string_view extensionWithDot) {
  // Refuses an empty extension and a lone dot, so something is left after the dot is cut off.
  if (extensionWithDot.size() < 2) return false;
  const std::string_view extension = extensionWithDot.substr(1);
  for (int i = 0; i < FormatExtensionCount(id); ++i)
    if (SameText(FormatExtensionAt(id, i), extension)) return true;
  return false;
}

// The third occurrence of `text`, or the last one there is; npos when there is none.
std::size_t third_occurrence(std::string_view filter, std::string_view text) {
  // Keeps the latest hit, so fewer than three occurrences still give the last one. The search is
  // for plain text: ".tif" is also found in ".tiff".
  std::size_t hit = std::string_view::npos;
  for (std::size_t from = 0, round = 0; round < 3; ++round) {
    const std::size_t found = filter.find(text, from);
    if (found == std::string_view::npos) break;
    hit = found;
    from = found + 1;
  }
  return hit;
}

}  // namespace

std::string BuildAutoFilter(TIOFormatId fileType, TLMShowFormats showFormats) {
  // Has to run before the registry is read, since AddFormat leaves out formats without a ReadProc.
  SyncGifCapability();
  TFilterBuilder builder(fileType, showFormats);
  if (lists_layer_formats_first(showFormats)) {
    for (const TIOFormatId id : kLayerFormats)
      if (const TLMFileFormatInfo* info = LookupFormatById(id)) builder.AddFormat(*info);
  }
  if (lists_registry(showFormats)) {
    for (const auto& info : RegisteredFormats()) {
      // These were listed by the loop above and would otherwise appear twice, in the entries and
      // in the union.
      if (showFormats == lmsfLayerFormatsPriority && is_layer_format(info->TypeId)) continue;
      builder.AddFormat(*info);
    }
  }
  if (lists_videos(showFormats)) {
    builder.AddEntry(fiAVI, LocalizedWord(kWordWindowsVideo) + " (*.avi)", "*.avi");
    builder.AddEntry(fiMPEG, "MPEG Video (*.mpeg;*.mpg)", "*.mpeg;*.mpg");
    builder.AddEntry(fiWMV, "Windows Media Video (*.wmv)", "*.wmv");
  }
  return builder.Result();
}

std::vector<TLMFilterEntry> FilterEntries(std::string_view filter) {
  std::vector<std::string_view> parts;
  // Splitting gives one part more than there are bars, so an empty filter yields a single empty
  // part, and the pairing below makes no entry of it.
  for (std::size_t start = 0;;) {
    const std::size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::vector<TLMFilterEntry> entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) entries.push_back({std::string(parts[i]), std::string(parts[i + 1])});
  return entries;
}

std::string FilterPatterns(std::string_view filter, int index) {
  const std::vector<TLMFilterEntry> entries = FilterEntries(filter);
  // Tested before the subtraction, as index 0 would otherwise wrap to a huge position.
  if (index < 1 || index > static_cast<int>(entries.size())) return {};
  return entries[static_cast<std::size_t>(index - 1)].Patterns;
}

std::string DefaultExtensionOfPatterns(std::string_view patterns) {
  std::string_view first = patterns.substr(0, patterns.find(';'));
  if (first.starts_with("*.")) first.remove_prefix(2);
  // "*.*" has become "*" by now and names no extension.
  if (first.find_first_of("*?") != std::string_view::npos) return {};
  return std::string(first);
}

int InitialFilterIndex(std::string_view filter, std::string_view fileName, TIOFormatId filterDefault) {
  // Lower case, because the search is case-sensitive and AddFormat writes its patterns in lower
  // case.
  const std::string extension = LowerCaseAscii(ExtractFileExt(fileName));
  std::size_t hit = extension.empty() ? std::string_view::npos : filter.find(extension);
  // Replaces the hit for the file name, even when the format's extension is then not found.
  if (filterDefault > 0 && (fileName.empty() || format_lists_extension(filterDefault, extension))) {
    const std::string first = "." + LowerCaseAscii(FormatExtensionAt(filterDefault, 0));
    // A format without extensions leaves only ".", which would match almost any pattern, so it
    // counts as not found. In "All|*.jpg|All Files (*.*)|*.*|JPEG (*.jpg)|*.jpg" the third ".jpg"
    // has 5 bars before it, which gives entry 3.
    hit = first.size() > 1 ? third_occurrence(filter, first) : std::string_view::npos;
  }
  return hit == std::string_view::npos ? 1 : entry_at(filter, hit);
}

}  // namespace lumora
