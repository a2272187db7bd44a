// The JPEG codec: reads JFIF, EXIF and Adobe JPEG data into a TLMBitmap and writes a TLMBitmap as
// a baseline or progressive JPEG, with libjpeg (version-62 interface) doing the coding. This layer
// chooses scale and colour space, moves rows between libjpeg and the image, and maps the file's
// markers, resolution, EXIF fields and ICC profile to and from TIOParams.
//
// Neither entry raises for bad data: a libjpeg error, a truncated stream, a refused size or an
// unsupported variant sets the abort flag of the progress record (the reader keeps the rows it
// decoded). Exceptions of the stream itself pass through. Every call has its own libjpeg objects,
// buffers and managers, so calls on different threads may run at the same time.
#pragma once

#include <optional>

#include "io/lmioparams.h"

namespace lumora {

class TStream;
class TLMBitmap;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

// A reader call's choices besides stream, target and record. The defaults are what loads through
// the dispatcher use; the TIFF reader passes its JPEG tables and turns InvertedCMYK on.
struct TJpegReadOptions {
  // Abbreviated table-only JPEG data read before the image; ignored when it is the image stream
  // itself or when only the header is read.
  TStream* Tables = nullptr;
  // Keep the file's layout: gray stays 8-bit gray, CMYK and YCCK become CMYK; otherwise 24-bit RGB.
  bool NativePixelFormat = false;
  int MaxRows = -1;  // rows to decode; -1 all
  // Collect the ICC profile from the APP2 chunks before decoding.
  bool PreScanIcc = true;
  // Apply the input profile to RGB, YCbCr and gray samples (when the settings' ApplyColorProfiles
  // is on); CMYK samples read into colour go through it either way. From the record's switch.
  bool ColorManagement = true;
  // The file's CMYK samples are ink amounts (complemented on reading); Adobe files store 255 minus
  // the ink, as CMYK images do.
  bool InvertedCMYK = false;
  bool Metadata = true;   // parse EXIF, IPTC, XMP and annotations (when the record's ReadMetadata agrees)
  bool KeepYCbCr = false; // deliver YCbCr samples as they are instead of RGB
  // The colour space the data is coded in when no JFIF or Adobe marker says: JPEG data inside a
  // TIFF file takes it from the file's photometric interpretation (RGB data is not YCbCr there).
  std::optional<TJpegColorSpace> CodedColorSpace;
  bool HeaderOnly = false;  // fill the record, allocate and decode nothing
};

// Reads the JPEG data that starts within 150 bytes of the stream's position into bitmap and
// params. Returns the number of rows decoded.
int ReadJpegStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TJpegReadOptions& options = {});

// Writes bitmap as JPEG with the encoding choices of params; the bitmap itself is not changed (an
// alpha channel is blended onto white in a copy, other formats are converted in a copy).
void WriteJpegStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The entries of the dispatcher's codec table.
void LoadJpegStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context);
void SaveJpegStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMCodecSaveContext& context);

}  // namespace lumora
