// Records of the browser's photo table as the fill tool and the program's Append command write
// them: a picture read from its file as the table stores it, then stored as a JPEG stream with the
// default output parameters (quality 80) under a name.
//
// A stored picture keeps what describes it: its IPTC and XMP data, its colour profile (the pixels
// stay as the file holds them; the browser applies the profile when it shows them) and its EXIF
// segment, and it stands upright, with an orientation that says so.
#pragma once

#include <string>

#include "io/lmfailure.h"

namespace lumora {

class TIOParams;
class TLMBitmap;
class TTable;

// Reads the picture of a file (any format the library reads, found by content and extension) into
// picture, turned upright by its EXIF orientation and with its colours as stored; metadata receives
// the record that describes it. Returns the failure of a load that read nothing, or only part of a
// damaged file (picture then holds that part); a file that cannot be opened raises.
TLMFailureInfo ReadPhotoFile(const std::string& path, TLMBitmap& picture, TIOParams& metadata);

// Appends one record to the open table: "Photo" holds picture as JPEG (with the metadata of the
// record it was read with, when given), "Name" holds name. Raises EInvalidGraphic when the picture
// cannot be encoded (an empty image) and the table's errors as they come; on any failure nothing
// is added and the table is back in browse mode.
void AppendPhotoRecord(TTable& table, TLMBitmap& picture, const std::string& name, const TIOParams* metadata = nullptr);

}  // namespace lumora
