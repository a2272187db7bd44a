// The TIFF reader: one page (or one entry of a page's SubIFDs, or one tile of a page) of a classic
// TIFF or BigTIFF structure in either byte order into a TLMBitmap, with the TIFF, EXIF and GPS
// fields of the parameter record. Strips and tiles, chunky and planar samples, the compressions
// none, CCITT modified Huffman, Group 3 and Group 4, LZW (through the TiffLzwDecompress hook, with
// the horizontal predictor), PackBits, Deflate and JPEG (old-style embedded streams and JPEG strips
// and tiles, through the JPEG reader), and the photometric interpretations white-is-zero,
// black-is-zero, RGB, palette, separated (CMYK), YCbCr and CIELab. Alpha from extra samples comes
// back as a mask. The same reader counts pages, reads parameters only and reads the EXIF
// structures of other formats.
//
// The writer (codecs/tiffwrite.cpp) writes little-endian classic TIFF pages in every compression
// the reader knows except tiles and planar layouts, inserts pages into an existing chain and
// writes the parameters-only structure.
//
// The reader never raises for bad data: a damaged or hostile file sets the abort flag with its
// reason and leaves a defined image (empty, or allocated and filled as far as the data went; a
// layout the reader does not convert is refused before anything is allocated). Every count, offset
// and size taken from the file is checked against the stream and the image before use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "image/lmmask.h"
#include "io/lmtiffifdreader.h"

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

// A read's choices besides the stream, the target and the record.
struct TTiffReadOptions {
  // A header already read (a TIFF structure embedded in another format); none: parse it.
  std::optional<TLMTIFFHeader> Header;
  // Offsets count from the stream's position at the call instead of its start.
  bool BaseAtPosition = false;
  // The EXIF and interoperability directory offsets count from the base (else from the stream's
  // start, as some containers store them).
  bool ExifOffsetsFromBase = true;
  // Refuse images wider or taller than 400 pixels (thumbnails embedded in other files).
  bool Thumbnail = false;
  bool IgnoreAlpha = false;
  // Fill the record and count the pages only; decode no pixels.
  bool ParamsOnly = false;
  // The structure is an EXIF block: its main directory carries EXIF data even without an EXIF
  // directory of its own.
  bool ExifBlock = false;
};

struct TTiffReadResult {
  int PageCount = 0;  // directories of the main chain
  // The alpha samples of the page, when it has them and alpha was not ignored (none when the
  // orientation was adjusted: the alpha then is the bitmap's alpha channel already).
  std::unique_ptr<TLMMask> AlphaMask;
};

// Reads page ImageIndex of params (TiffSubIfdIndex, TiffTileIndex, ReadMetadata,
// IsNativePixelFormat, TiffAdjustOrientation, TiffLzwDecompress as set there) into bitmap; with
// no bitmap, or ParamsOnly, only the record is filled.
TTiffReadResult ReadTiffStream(TStream& stream, TLMBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                               const TTiffReadOptions& options = {});

// The pages of the TIFF structure at the stream's position, without decoding any; 0 for a stream
// that is not TIFF. The stream's position is kept.
int CountTiffPages(TStream& stream);

// Writes bitmap as a page of a little-endian TIFF at the stream's position (offsets count from
// there): a new file, or with append a page linked into the chain of the TIFF that starts there,
// before the page TiffImageIndex (after the last page when the index is beyond it). Without a
// bitmap and without append, the parameters-only structure. The record's BitsPerSample,
// SamplesPerPixel, TiffPhotometric and TiffCompression come back as written. Returns the pages
// the file then has; 0 with the abort flag set on failure (in append mode the bytes that were
// there are left as they were, apart from what was appended after them).
int WriteTiffStream(TStream& stream, bool append, const TLMBitmap* bitmap, TProgressRec& progress, TIOParams& params);

// The entries of the dispatcher's codec table.
void LoadTiffStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context);
void SaveTiffStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMCodecSaveContext& context);

}  // namespace lumora
