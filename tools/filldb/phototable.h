// Records of the browser's photo table as the fill tool writes them: every picture stored as a
// JPEG stream with the default output parameters (quality 80), as the program's Append command
// stores it, under a name.
#pragma once

#include <string>

namespace lumora {

class TLMBitmap;
class TTable;

// Appends one record to the open table: "Photo" holds picture as JPEG, "Name" holds name. Raises
// EInvalidGraphic when the picture cannot be encoded (an empty image) and the table's errors as
// they come; on any failure nothing is added and the table is back in browse mode.
void AppendPhotoRecord(TTable& table, TLMBitmap& picture, const std::string& name);

}  // namespace lumora
