// Metadata segments of JPEG files: IPTC in APP13, EXIF, XMP and the annotation block in APP1.
#include "codecs/jpegmetadata.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/jpegexif.h"
#include "codecs/jpegmarkers.h"
#include "io/lmioparams.h"
#include "io/lmphotoshop.h"
#include "io/lmxmp.h"

namespace lumora {

namespace {

// The library's own APP1 segment: this signature (with its zero byte), then the annotation block.
constexpr std::string_view kAnnotationSignature{"LUMORA-ANNOT\0", 13};

using TSegmentTest = bool (*)(std::span<const std::uint8_t>);

bool is_annotation_segment(std::span<const std::uint8_t> data) {
  return data.size() >= kAnnotationSignature.size() &&
         std::equal(kAnnotationSignature.begin(), kAnnotationSignature.end(), data.begin());
}

std::vector<std::uint8_t> annotation_segment(std::span<const std::uint8_t> block) {
  std::vector<std::uint8_t> segment(kAnnotationSignature.begin(), kAnnotationSignature.end());
  segment.insert(segment.end(), block.begin(), block.end());
  return segment;
}

// An APP13 segment that holds IPTC datasets: a Photoshop block, or bare datasets.
bool is_iptc_candidate(std::span<const std::uint8_t> data) {
  return IsPhotoshopSegment(data) || (!data.empty() && data[0] == 0x1C);
}

int first_index(const TLMMarkerList& markers, std::uint8_t code, TSegmentTest test) {
  for (int i = 0; i < markers.Count(); ++i)
    if (markers.MarkerType(i) == code && test(markers.MarkerData(i))) return i;
  return -1;
}

bool fits(std::span<const std::uint8_t> data) { return data.size() <= kJpegMaxSegmentData; }

// Puts data in place of the segment at index (-1: none yet, so it is added), or removes that
// segment when data is empty. A block too large for a segment changes nothing.
void replace_segment(TLMMarkerList& markers, int index, std::uint8_t code, std::span<const std::uint8_t> data) {
  if (!fits(data)) return;
  if (data.empty()) {
    if (index >= 0) markers.DeleteMarker(index);
  } else if (index >= 0) {
    markers.SetMarker(index, code, data);
  } else {
    markers.AddMarker(code, data);
  }
}

void refresh_resolution(TIOParams& params) {
  TLMMarkerList& markers = params.JpegMarkers;
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) != kJpegAPP13 || !IsPhotoshopSegment(markers.MarkerData(i))) continue;
    std::vector<std::uint8_t> segment(markers.MarkerData(i).begin(), markers.MarkerData(i).end());
    if (SetPhotoshopResolution(segment, params.DpiX(), params.DpiY())) markers.SetMarker(i, kJpegAPP13, segment);
  }
}

// A digest of the old IPTC data would tell readers that the new data was changed behind their back.
void refresh_iptc(TIOParams& params) {
  TLMMarkerList& markers = params.JpegMarkers;
  const int index = first_index(markers, kJpegAPP13, is_iptc_candidate);
  if (index >= 0 && IsPhotoshopSegment(markers.MarkerData(index))) {
    const std::vector<std::uint8_t> segment = ReplacePhotoshopResource(
        markers.MarkerData(index), kPhotoshopIptcResource, params.IPTC.BuildDatasets(), {kPhotoshopIptcDigestResource});
    replace_segment(markers, index, kJpegAPP13, segment);
  } else {
    replace_segment(markers, index, kJpegAPP13, params.IPTC.BuildBlock(true));
  }
}

void refresh_xmp(TIOParams& params) {
  if (!params.ReadMetadata && params.Xmp.empty()) return;
  TLMMarkerList& markers = params.JpegMarkers;
  const std::vector<std::uint8_t> segment = params.Xmp.empty() ? std::vector<std::uint8_t>() : XmpSegment(params.Xmp);
  replace_segment(markers, first_index(markers, kJpegAPP1, IsXmpSegment), kJpegAPP1, segment);
}

// The fields are what the record says now (an orientation turned upright, an interoperability
// class cleared with an applied profile, a thumbnail turned with the image), so the segment is
// built from them rather than kept as read. Fields that do not fit in a segment leave the old one.
void refresh_exif(TIOParams& params) {
  if (!params.Exif.HasData) return;
  const std::vector<std::uint8_t> segment = BuildExifSegment(params);
  if (segment.empty()) return;
  TLMMarkerList& markers = params.JpegMarkers;
  replace_segment(markers, first_index(markers, kJpegAPP1, IsExifSegment), kJpegAPP1, segment);
}

void refresh_annotations(TIOParams& params) {
  if (!params.ReadMetadata && params.ImageAnnot.IsEmpty()) return;
  TLMMarkerList& markers = params.JpegMarkers;
  const std::vector<std::uint8_t> segment =
      params.ImageAnnot.IsEmpty() ? std::vector<std::uint8_t>() : annotation_segment(params.ImageAnnot.Block());
  replace_segment(markers, first_index(markers, kJpegAPP1, is_annotation_segment), kJpegAPP1, segment);
}

}  // namespace

void TakeJpegMetadataSegments(TIOParams& params) {
  const TLMMarkerList& markers = params.JpegMarkers;
  bool iptc = false, xmp = false, annotations = false;
  for (int i = 0; i < markers.Count(); ++i) {
    const std::uint8_t code = markers.MarkerType(i);
    const auto data = markers.MarkerData(i);
    if (code == kJpegAPP13 && !iptc) {
      iptc = params.IPTC.ParseBlock(data);
    } else if (code == kJpegAPP1 && !xmp && IsXmpSegment(data)) {
      params.Xmp = XmpPacketOf(data);
      xmp = true;
    } else if (code == kJpegAPP1 && !annotations && is_annotation_segment(data)) {
      params.ImageAnnot.SetBlock(data.subspan(kAnnotationSignature.size()));
      annotations = true;
    }
  }
}

void RefreshJpegMetadataSegments(TIOParams& params) {
  refresh_resolution(params);
  // Items read from another format have no segment yet.
  const bool unwritten = params.IPTC.Count() > 0 && first_index(params.JpegMarkers, kJpegAPP13, is_iptc_candidate) < 0;
  if (params.IPTC.UserChanged() || unwritten) refresh_iptc(params);
  refresh_exif(params);
  refresh_xmp(params);
  refresh_annotations(params);
}

}  // namespace lumora
