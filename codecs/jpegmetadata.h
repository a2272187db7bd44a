// The JPEG codec's metadata steps around the segments it keeps in the record's marker list: what
// the reader takes from them (IPTC datasets, the XMP packet, the library's annotation block) and
// what the writer rebuilds in them before they are written (the print resolution, IPTC, EXIF, XMP
// and annotations). EXIF is read by the reader itself (codecs/jpegexif.h).
//
// Nothing here raises for bad data: a segment that does not parse is left as it is.
#pragma once

#include <cstdint>

namespace lumora {

class TIOParams;

// Fills params.IPTC from the first APP13 segment that parses as IPTC data, params.Xmp from the
// first XMP APP1 segment and params.ImageAnnot from the first annotation APP1 segment of
// params.JpegMarkers.
void TakeJpegMetadataSegments(TIOParams& params);

// Brings params.JpegMarkers in line with the record before writing: the resolution resource of
// Photoshop APP13 segments takes DpiX and DpiY; IPTC items changed by the user, or read from
// another format (no APP13 segment holds IPTC yet), replace the IPTC resource (keeping the other
// Photoshop resources; an APP13 segment is created or removed as needed); a record with EXIF data
// replaces the EXIF APP1 segment with one built from its fields and thumbnail (codecs/jpegexif.h);
// the XMP APP1 segment is rebuilt from params.Xmp and the annotation APP1 segment from
// params.ImageAnnot. A record that read no metadata (ReadMetadata off) keeps the XMP and annotation
// segments it has while it holds no text or block of its own. A block too large for one segment
// leaves the old segment in place.
void RefreshJpegMetadataSegments(TIOParams& params);

}  // namespace lumora
