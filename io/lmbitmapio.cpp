// The image container's reading and writing conveniences (declared with TLMBitmap in
// image/lmxbitmaps.h): each binds a temporary TLumoraIO to the bitmap, hands it the parameters,
// the progress handler and the fast-loading switch, runs one load or save and copies the resulting
// parameters back. Codec failures come back as false; stream and file errors propagate.
#include <string>

#include "image/lmpixelformats.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lumoraio.h"

namespace lumora {

namespace {

// io reads and writes with a copy of params, else with the bitmap's own record (which io.Params()
// already is when the bitmap has one).
void hand_params_in(TLumoraIO& io, const TIOParams* params) {
  if (params != nullptr && params != &io.Params()) io.Params().Assign(*params);
}

void hand_params_back(TLumoraIO& io, TIOParams* params) {
  if (params != nullptr && params != &io.Params()) params->Assign(io.Params());
}

// A record describing the bitmap's own pixel format, for writing without given parameters.
void describe_pixel_format(TIOParams& params, TLMPixelFormat format) {
  const int channels = ChannelsOf(format);
  if (channels == 0) return;
  params.SamplesPerPixel = channels;
  params.BitsPerSample = BitCountOf(format) / channels;
  if (format == TLMPixelFormat::lm8g) params.JpegColorSpace = TJpegColorSpace::jcsGray;
}

}  // namespace

void TLMBitmap::SetParamsEnabled(bool enabled) {
  if (enabled == ParamsEnabled()) return;
  if (enabled)
    FParams = NewBitmapParams(*this);
  else
    FParams.Reset();
}

bool TLMBitmap::Read(const std::string& fileName, TIOParams* params) {
  if (PixelFormat() == TLMPixelFormat::lmNull) SetPixelFormat(TLMPixelFormat::lm24RGB);
  TLumoraIO io(*this);
  hand_params_in(io, params);
  io.SetWicFastLoading(FWicFastLoading);
  io.OnProgress = OnProgress;
  const bool loaded = io.LoadFromFile(fileName, true);
  FLastFileName = fileName;
  FLastFileType = io.Params().FileType;
  hand_params_back(io, params);
  if (OnOwnerViewRefresh) OnOwnerViewRefresh();
  return loaded;
}

bool TLMBitmap::ReadFromStream(TStream& stream, std::int32_t fileFormat, TIOParams* params) {
  if (PixelFormat() == TLMPixelFormat::lmNull) SetPixelFormat(TLMPixelFormat::lm24RGB);
  TLumoraIO io(*this);
  hand_params_in(io, params);
  io.SetWicFastLoading(FWicFastLoading);
  io.OnProgress = OnProgress;
  const bool loaded = io.LoadFromStream(stream, fileFormat);
  FLastFileType = io.Params().FileType;
  hand_params_back(io, params);
  if (OnOwnerViewRefresh) OnOwnerViewRefresh();
  return loaded;
}

bool TLMBitmap::WriteToStream(TStream& stream, std::int32_t fileFormat, TIOParams* params) {
  TLumoraIO io(*this);
  if (params != nullptr)
    hand_params_in(io, params);
  else if (!ParamsEnabled())
    describe_pixel_format(io.Params(), PixelFormat());
  io.OnProgress = OnProgress;
  io.SaveToStream(stream, fileFormat);
  return !io.Aborting();
}

}  // namespace lumora
