// File names as the open-image dialog handles them: the folder it starts in, the name it previews
// while several names stand in its file-name box, and whether a chosen name's extension differs
// from the default one.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// The starting folder without a trailing path delimiter ("/" or "\"), except where the delimiter
// is the whole root: after a ":" ("C:\") or alone ("/").
std::string NormalizedInitialDir(std::string_view dir);

// The first name of a file-name box that lists several quoted names ("\"a b.jpg\" \"c.png\"" gives
// "a b.jpg"): read up to the first space outside quotation marks, without the marks.
std::string FirstQuotedName(std::string_view box);

// True when defaultExt (without a dot) is given and the name's extension is another one.
bool ExtensionDiffers(std::string_view fileName, std::string_view defaultExt);

}  // namespace lumora
