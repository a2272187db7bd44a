// The process-wide settings object: the library's defaults, tunables, detected machine facts and
// process-wide hooks. Every part of the library reads its fields at the moment of use, so a change
// affects what happens next (a bitmap created afterwards, the next conversion, the next temporary
// file). It is created by the first call of GlobalSettings(), on the main thread during start-up;
// afterwards worker threads only read it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/lmtypes.h"
#include "image/lmwords.h"
#include "platform/colors.h"

namespace lumora {

class TStream;
struct TLMFileFormatInfo;  // one row of the format registry, defined by the input/output layer

// Operating-system version classes; Linux is "any other" (11), which counts as a modern system.
inline constexpr std::uint8_t kWindowsVersionOther = 11;

// A font description that the toolkit layer turns into a real font.
struct TLMFont {
  std::string Name = "Segoe UI";
  int Height = -12;  // negative: character height in pixels; positive: cell height
  int Orientation = 0;
  std::uint8_t Charset = 1;
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  enum class TPitch : std::uint8_t { fpDefault, fpVariable, fpFixed } Pitch = TPitch::fpDefault;
  TColor Color = clWindowText;
};

// A pen description (colour, width, style) for drawing helpers.
struct TLMPen {
  TColor Color = clBlack;
  int Width = 1;
  enum class TStyle : std::uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear } Style =
      TStyle::psSolid;
};

// Defaults copied into every reset input/output parameter record.
struct TIOParamDefaults {
  bool EnableAdjustOrientation = false;
  TJpegDctMethod JpegDctMethod = TJpegDctMethod::dctIntSlow;
  std::int32_t Quality = 80;  // seeds the quality of the lossy encoders
  TJpegScale JpegScale = TJpegScale::jsFullSize;
  // Byte defaults of the camera-raw and other loaders, in their declared order.
  std::array<bool, 9> OtherLoaderFlags = {false, false, false, false, true, false, false, false, false};
};

struct TLMHintStyle {
  TColor BackgroundColor = static_cast<TColor>(0xFF000015);
  TColor TextColor = 0xFFFFFF;
  std::uint8_t Opacity = 128;
};

struct TLMWordTransitionParams {
  std::string Text = "A";
  std::string FontName = "Arial";
  std::uint8_t Style = 1;
  std::uint16_t Size = 200;
};

// Sample layouts that the colour converter understands.
enum class TLMSampleFormat : std::uint8_t {
  sfBGR24,     // blue, green, red bytes (the bitmap's 24-bit layout)
  sfRGB24,     // red, green, blue bytes
  sfCMYK32,    // cyan, magenta, yellow, black ink amounts
  sfCMYK32Inverted,  // as above with every byte complemented (Adobe JPEG files)
  sfCIELab24,  // L 0-255, a and b as signed bytes
  sfGray8,
  sfRGB48,     // 16-bit red, green, blue samples, native byte order
  sfRGBA64,    // 16-bit red, green, blue, alpha samples, native byte order
  sfYCbCr24,
};

struct TLMColorProfiles;  // the profiles of a managed conversion (image/lmicc.h)

// Converts pixelCount pixels of one sample layout into another; called from decoder threads. With
// profiles (not null), the samples are also converted from the source profile's colour space into
// the destination's, where the colour engine can; without, or where it cannot, the layouts' own
// formulas apply.
using TLMColorConvertProc = std::function<void(const std::uint8_t* source, TLMSampleFormat sourceFormat,
                                               std::uint8_t* dest, TLMSampleFormat destFormat,
                                               int pixelCount, const TLMColorProfiles* profiles)>;

// The GIF codec's LZW procedures. Decompression reads, from the stream's position (the minimum code
// size byte), one frame's coded data up to its terminating sub-block and fills indexes (width ×
// height palette indexes in row order; an interlaced frame's rows arrive in the four interlace
// passes); it refuses damaged data by leaving the stream where it was. Compression writes the
// minimum code size byte, the data sub-blocks and the terminator of indexes at bitsPerPixel bits.
using TLMGifLzwDecompressProc = std::function<void(TStream& stream, int height, int width,
                                                   std::span<std::uint8_t> indexes, bool interlaced)>;
using TLMGifLzwCompressProc = std::function<void(TStream& stream, int height, int width, int bitsPerPixel,
                                                 std::span<const std::uint8_t> indexes, bool interlaced)>;

// The coder state an LZW procedure of the TIFF codec keeps from one call to the next; each
// procedure derives its own. The caller owns it, so it is freed on every path.
struct TLMTiffLzwState {
  virtual ~TLMTiffLzwState() = default;
};
// Decodes the next row of an LZW strip into row (rowBytes bytes). The first call for a strip (no
// state yet) creates the state; later calls continue where the last stopped, holding decoded bytes
// beyond a row for the next one; a call with empty strip data frees the state. fillOrder 2 means
// the strip's bytes are stored least significant bit first. False: the data is damaged.
using TLMTiffLzwDecodeProc = std::function<bool(std::span<const std::uint8_t> strip, std::size_t rowBytes,
                                                std::unique_ptr<TLMTiffLzwState>& state, int fillOrder,
                                                std::uint8_t* row)>;
// Encodes the next bytes of a strip into stream. The first call (no state) starts a code stream
// with a clear code; a call with empty data ends it (last string, end code, padding) and frees the
// state, so that each strip is a stream of its own.
using TLMTiffLzwEncodeProc = std::function<void(std::span<const std::uint8_t> data, TStream& stream,
                                                std::unique_ptr<TLMTiffLzwState>& state)>;

// Handle of a top-level window of the toolkit (a QWidget* in the user-interface layer).
using TLMWindowHandle = void*;

class TLMLumoraGlobalSettings {
public:
  TLMLumoraGlobalSettings();
  TLMLumoraGlobalSettings(const TLMLumoraGlobalSettings&) = delete;
  TLMLumoraGlobalSettings& operator=(const TLMLumoraGlobalSettings&) = delete;
  ~TLMLumoraGlobalSettings();

  TLMMessageLanguage MessageLanguage = TLMMessageLanguage::mlSystem;
  std::int32_t ProcessorCoreCount = -1;  // -1: not counted yet
  std::int32_t RawReadBufferSize = 1024;
  std::uint8_t WindowsVersion = kWindowsVersionOther;
  bool IsWindowsNT = true;
  TResampleFilter PreviewsZoomFilter = TResampleFilter::rfFastLinear;
  TResampleFilter DefaultZoomFilter = TResampleFilter::rfFastLinear;
  std::function<void(TLMWindowHandle)> OnCenterWindow;
  std::int64_t DefaultMinFileSize = -1;  // negative: automatic
  bool FileStorageFallback = true;
  bool SegmentedMemory = true;
  bool UseGDIPlus = true;
  bool DialogButtonGlyphs = false;
  TLMBackgroundStyle DialogBackgroundStyle = TLMBackgroundStyle::lmbsSolid;
  TColor DialogBackgroundColor = clBtnFace;
  std::string VideoExtensions = "mpg,mpeg,wmv,avi";
  std::int32_t ScreenColorDepth = 32;
  std::int32_t RemoteSession = 0;
  std::int32_t ScreenDpiX = 96, ScreenDpiY = 96;
  std::int32_t DefaultDpiX = 300, DefaultDpiY = 300;
  bool HasMMX = false;
  std::int32_t EdgeWidth = 2, EdgeHeight = 2;
  std::int32_t BorderWidth = 1, BorderHeight = 1;
  std::int32_t HScrollHeight = 17, VScrollWidth = 17;
  std::int32_t ThumbnailHintTimeout = 10000;
  std::int32_t GridStep = 0;
  std::int32_t GuideSpacing = 5;
  TLMPen GridPen;
  TColor GridColor = 0xA0A0A0;
  std::string VideoFileMasks =
      "*.AVI;*.MPG;*.MPE;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;";
  TLMGifLzwDecompressProc GifLzwDecompress;
  TLMGifLzwCompressProc GifLzwCompress;
  TLMTiffLzwDecodeProc TiffLzwDecompress;
  TLMTiffLzwEncodeProc TiffLzwCompress;
  // The format registry, filled by the input/output layer's start-up code. Shared pointers keep the
  // row type opaque here: their deleters are created where the rows are.
  std::vector<std::shared_ptr<TLMFileFormatInfo>> FileFormats;
  bool CMYKColorManagement = true;
  bool UseRTLFileExists = false;
  std::int32_t MaxRasterSize = 8000;
  std::string TempDirectory;  // empty: the system's temporary directory
  TLMColorConvertProc ColorConvertProc;
  bool ApplyColorProfiles = false;
  std::int32_t QuantizerMethod = -1, QuantizerParameter = -1;
  std::uint16_t TiffPrivateTag = 40101;
  bool BufferedReadRelative = false;
  bool TransitionEffectsFlag = false;
  std::int32_t GrayWeightRed = 21, GrayWeightGreen = 71, GrayWeightBlue = 8;  // hundredths
  std::uint8_t JpegR03Mode = 2;
  std::uint8_t TiffTagsMode = 1;
  TLMWordTransitionParams WordTransitionParams;
  std::array<std::uint8_t, 2> TransitionSettings = {0, 15};
  bool CMYKDisplayProfiles = true;
  std::uint8_t TransitionTiming = 0;
  std::int32_t TransitionStep = 0x100000;
  std::array<std::uint8_t, 3> TransitionOptions = {1, 0, 0};
  std::int32_t PreviewsDialogWidth = 0, PreviewsDialogHeight = 0;
  std::int32_t MaxThreads = 4;
  std::int64_t MinThreadPixels = 65536;
  std::uint8_t DicomReaderOption = 0;
  std::int32_t Jpeg2000MemoryLimit = 300000000;
  std::uint8_t DialogBackgroundKind = 0;
  // Our own additions: address downloads stop past this many bytes (0: no cap; the default holds a
  // picture at the default pixel limit even uncompressed) and after this many seconds in all, besides
  // the connect time-out and the stall detection.
  std::int64_t MaxDownloadBytes = std::int64_t{1} << 30;
  std::int32_t DownloadTimeoutSeconds = 120;
  std::string ProxyAddress;   // empty: connect directly
  std::string ProxyUser;
  std::string ProxyPassword;  // never logged or shown
  std::uint8_t GDIPlusState = 0;
  std::int32_t PreviewSizeHeight = 800, PreviewSizeWidth = 800;
  std::int32_t MaxSelectedFiles = 1000;
  std::string WICExtensions;
  bool UseMetadataDate = false;
  std::int32_t EmbeddedPreviewSize = 250;
  std::int32_t LayerDefaultsValue = 0;
  std::string LayerDefaultsText;
  std::uint8_t AnnotationMode = 0;
  bool AnnotationFlag = true;
  std::int32_t MeasureDecimals = 2;
  TIOParamDefaults IOParamDefaults;
  std::uint8_t LayerShapeMode = 0;
  std::int32_t LayerShapeValue1 = 4, LayerShapeValue2 = 50;
  std::uint8_t LayerShapeFlags = 0;
  std::string DebugText;
  TLMHintStyle HintStyle;
  std::string CustomColors;
  std::array<std::uint16_t, 12> TextEditShortcuts;
  std::array<std::string, 11> UnitNames = {"pixels", "inches", "km",        "m",    "cm",    "mm",
                                           "microns", "nanometers", "feet", "yards", "miles"};

  // Our own addition: the most pixels (width × height) one image may have; 0 means no limit. Every
  // bitmap allocation checks it before it takes memory or a temporary file, and decoders check it
  // after reading a header, so a small hostile file fails cleanly instead of exhausting memory or
  // disk. The default lies above any single-shot camera picture and below what a bomb announces;
  // fuzz targets and servers set it lower.
  static constexpr std::int64_t kDefaultMaxDecodedPixels = std::int64_t{256} * 1000 * 1000;
  std::int64_t MaxDecodedPixels = kDefaultMaxDecodedPixels;
  // True when an image of width × height pixels is within MaxDecodedPixels (and not negative).
  bool DecodedSizeAllowed(std::int64_t width, std::int64_t height) const;

  // The dialog font, created on first use from the system's font (through the toolkit's hook) or
  // the fixed fallback.
  TLMFont& DialogFont();

private:
  std::unique_ptr<TLMFont> FDialogFont;
};

TLMLumoraGlobalSettings& GlobalSettings();

// Number of processor cores, counted once per process (at least 1).
std::int32_t ProcessorCores();
// Threads a parallel operation on width × height pixels should use.
std::int32_t ThreadCount(std::int32_t width, std::int32_t height);
bool IsMessageLanguageEnglish();
std::uint64_t TotalPhysicalMemory();
std::uint64_t AvailablePhysicalMemory();

// Centres a library dialog: OnCenterWindow when set, otherwise the toolkit's own placement.
void CenterWindow(TLMWindowHandle window);

// Hooks through which the user-interface layer supplies what needs a display: the system font,
// the screen facts and the default window placement.
struct TLMToolkitHooks {
  std::function<bool(TLMFont&)> ReadSystemFont;
  std::function<void(TLMWindowHandle)> CenterWindow;
};
void SetToolkitHooks(TLMToolkitHooks hooks);

}  // namespace lumora
