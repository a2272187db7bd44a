// HEIF (HEIC) and AVIF over libheif: one part of the system imaging component. The top-level images
// of a file are its frames, the primary image first; a frame is read with its transformations
// (rotation, mirroring, cropping) applied, as the format defines its pixels, into lm24RGB with an
// alpha channel, or, for 10- and 12-bit images with IsNativePixelFormat, into lmRGB48. The record
// gets the file's EXIF block (its orientation set to 1, since the pixels are already upright), its
// XMP packet and its colour profile (an ICC profile as stored, or one made from the colour
// description of an nclx box that is not sRGB), which is applied or attached to the image as
// codecs/lmdecodedprofile.h says.
//
// Speed for thumbnails: with a size hint (JpegScale jsAuto and a requested Width and Height), the
// smallest embedded thumbnail that still covers the requested size is decoded instead of the full
// image, the rule of the JPEG reader's scale; GetThumbnail takes the largest thumbnail outright.
// Width and Height then give the thumbnail's size, StoredWidth and StoredHeight the image's.
//
// Nothing raises for bad data: libheif's errors and the pixel limit (checked on the sizes the file
// announces, before anything is decoded) set the abort flag with their reason.
#pragma once

#include <cstdint>
#include <span>

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;

// The bytes (the start of a file) are an HEIF file libheif reads (HEIC, AVIF, or another coding),
// and libheif can decode HEVC or AV1 images here. libheif is asked in a worker process
// (codecs/lmisolated.h), so that the program itself never loads it.
bool IsHeifData(std::span<const std::uint8_t> head);

void LoadHeifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context);
// The number of top-level images; 0 when the data is no readable HEIF file.
int CountHeifImages(TStream& stream);

}  // namespace lumora
