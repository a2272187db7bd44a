// The file-type filter of the open-image dialog: built from the format registry, and read back
// (its entries, the patterns of one entry, the entry a file name or a format preselects).
//
// A filter is one string of alternating descriptions and pattern lists, every part separated from
// the next by "|"; the patterns of a list are joined by ";" ("JPEG Image (*.jpg)|*.jpg|All Files
// (*.*)|*.*"). Entries count from 1. Its texts and order are shown to users as they are, so
// BuildAutoFilter is exact to the character. Nothing here needs a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialogs/lmdialogtypes.h"
#include "io/lmformats.h"

namespace lumora {

// What the camera-raw entry's description shows instead of its (very long) pattern list.
inline constexpr std::string_view kCameraRawDisplayPatterns = "*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...";

// The filter of the registry's readable formats (re-applying the GIF read capability first).
// Without a preferred entry: the all-graphics entry (every listed pattern; left out for
// lmsfAllOnly), the all-files entry, then the format entries (JPEG first unless the layer formats
// have priority) and the three video entries. When fileType names a listed format (or one of the
// videos fiAVI, fiMPEG, fiWMV), only that entry, the all-graphics and the all-files entry.
std::string BuildAutoFilter(TIOFormatId fileType, TLMShowFormats showFormats);

struct TLMFilterEntry {
  std::string Description;
  std::string Patterns;  // ";"-separated
  friend bool operator==(const TLMFilterEntry&, const TLMFilterEntry&) = default;
};

// The entries of a filter in order; a trailing description without patterns is not an entry.
std::vector<TLMFilterEntry> FilterEntries(std::string_view filter);

// The pattern list of entry `index` (from 1); empty for an index outside the filter.
std::string FilterPatterns(std::string_view filter, int index);

// The default extension an entry's patterns stand for: the first pattern without its leading
// "*." ("*.jpg;*.jpeg" gives "jpg"). Empty when that still holds a wildcard ("*.*").
std::string DefaultExtensionOfPatterns(std::string_view patterns);

// The entry a dialog opens with. With a file name, the entry holding the first occurrence of the
// name's lower-case extension (with its dot) anywhere in the filter. A positive filterDefault (a
// format id) wins when the name is empty or its extension is one of that format's: then the third
// occurrence of the format's first extension counts (the first two are normally the all-graphics
// pattern list and the entry's own description), or the last one found when there are fewer.
// Nothing found gives 1.
int InitialFilterIndex(std::string_view filter, std::string_view fileName, TIOFormatId filterDefault);

}  // namespace lumora
