// Resampling of images: the entry points used by the views and thumbnails (ResampleTo), by the
// editing operations (ResampleInPlace) and by rendering (ResampleEx with a destination rectangle).
// Each picks one algorithm by filter and pixel formats:
//   rfNone                      nearest-neighbour stretch, any format into the same format;
//   rfTriangle .. rfLinear      two-pass integer kernel convolution (lmconvolve, lmcontributions);
//   rfFastLinear                fast linear/box resampler (lmfastresample);
//   rfBilinear, rfBicubic       area resampler, for equal 8-bit gray or colour formats and equal
//                               16-bit formats; otherwise the settings' DefaultZoomFilter;
//   rfProjectBW, rfProjectWB    projection to 1 bit (lmblockresample);
//   rfWIC...                    the imaging component's scaler is not available here; each value
//                               stands for its nearest filter of ours (OwnResampleFilter).
// Everything not 8-bit gray, 16-bit gray or 1-bit is resampled as lm24RGB (converted first).
// Images of MinThreadPixels or more that are not stored in a file are processed in up to
// ThreadCount bands at once; the result is the same with any number of bands. Every call frees
// what it allocated before it returns, also when it fails; a work image that cannot be had raises
// EOutOfMemory.
#pragma once

#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "platform/geometry.h"

namespace lumora {

// rfWICNearestNeighbor -> rfNone, rfWICLinear -> rfLinear, rfWICCubic -> rfBicubic,
// rfWICFant -> rfBilinear (area averaging, interpolating when enlarging); others unchanged.
TResampleFilter OwnResampleFilter(TResampleFilter filter);

// Final size for a requested one (see TLMBitmap::Resample): -1 keeps the aspect ratio from the
// other dimension, 0 keeps the old size, another negative value is its absolute value; keepAspect
// (with both values positive) fits the old size into the requested box. Results are at least 1.
void ComputeResampleSize(int& newWidth, int& newHeight, int oldWidth, int oldHeight, bool keepAspect);

// Replaces the bitmap by a resampled copy of newWidth × newHeight (same location and format, or
// lm24RGB where the filter works in colour). On failure the bitmap keeps its old content.
void ResampleInPlace(TLMBitmap& bitmap, TResampleFilter filter, int newWidth, int newHeight,
                     const TLMProgressEvent& progress = {}, void* sender = nullptr);

// Fills dest, allocated at the target size, from source; an alpha channel is resampled along
// with the same filter (its Full flag copied). Same size: dest becomes a copy.
void ResampleTo(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter,
                const TLMProgressEvent& progress = {}, void* sender = nullptr);

// The filtered resampler behind ResampleTo. sourceAlpha (the source's alpha channel, or null)
// weights the area resampler; destRect (exclusive right and bottom; null or {0, 0, -1, -1} = all)
// limits what the fast resampler computes. A 1 × 1 source fills dest with its colour.
void ResampleEx(const TLMBitmap& source, TLMBitmap& dest, const TLMBitmap* sourceAlpha, TResampleFilter filter,
                const TLMProgressEvent& progress = {}, void* sender = nullptr, const TRect* destRect = nullptr);

// Nearest-neighbour stretch into dest's size; dest takes the source's pixel format (and palette).
void LMBmpStretchEx(const TLMBitmap& source, TLMBitmap& dest, const TLMProgressEvent& progress = {},
                    void* sender = nullptr);

// An lm1g source into dest: lm1g for the projections, lm24RGB otherwise (bits read as 0 and 255).
void Resample1BitEx(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter,
                    const TLMProgressEvent& progress = {}, void* sender = nullptr);

// The inclusive rectangle (x1, y1)-(x2, y2) of an lm1g source reduced to gray levels into dest, an
// lm24RGB image already allocated at the target size (see Reduce1Bit).
void Reduce1BitEx(const TLMBitmap& source, int x1, int y1, int x2, int y2, TLMBitmap& dest);

}  // namespace lumora
