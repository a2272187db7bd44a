// The texts of thumbnail cells: the tokens that stand for a default text inside an entry's own
// text, the metadata token, the file-size wording and the shortening of a text that is too wide
// for its line. Free of Qt; the view supplies the measuring.
//
// Texts are UTF-8; shortening cuts whole characters, never parts of one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "views/lmmviewtypes.h"

namespace lumora {

// The default text whose token ("$LMM_FILENAME$", ...) is the whole text, compared without regard
// to case; none for any other text.
std::optional<TLMLumoraMViewDefaultText> DefaultTextOfToken(std::string_view text);

// For a text that begins with "$LMM_IMAGEDICT$" (in any case): the metadata key that follows it,
// surrounding double quotes removed.
std::optional<std::string> ImageDictionaryKey(std::string_view text);

// "512 bytes", "9 KB" (below 10 MiB, whole kibibytes), "12.5 MB", "1.25 GB" (two decimals at most).
std::string FileSizeText(std::int64_t size);

// The extension without its dot, in upper case; empty when there is none.
std::string FileExtensionOf(std::string_view fileName);

// The text as one line: every line break (CR LF, CR, LF, the Unicode line and paragraph
// separators) becomes a visible " ⏎ ", and tabs and other control characters become spaces.
std::string SingleLineText(std::string_view text);

using TLMTextWidth = std::function<int(const std::string& text)>;

// While the text is wider than available and at least 2 characters are left: one more character
// goes at the truncation side (lmmtsLeft: the end), spaces there are trimmed and "..." stands in
// for what went. Stops before nothing would remain.
std::string TruncateText(const std::string& text, int available, TLMMTruncSide side, const TLMTextWidth& width);

}  // namespace lumora
