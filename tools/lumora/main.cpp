// lumora: the library's command-line tool. It inspects images (info, from their headers alone),
// converts them between the formats the library writes (convert), makes thumbnails with the
// decoders' reduced decoding (thumb) and writes a decoded frame in the library's raw serialization
// (raw).
//
// Conventions: results on stdout, errors on stderr prefixed "lumora: ", each naming the file and why
// (the decoder's reason, the system's error); exit code 0 on success, 1 when a file cannot be read
// or written, 2 for a usage error. Files are recognised by content and read as they are (a BMP's
// alpha channel is kept); a file whose content names no format is taken by its extension (wireless
// bitmaps have no signature). Outputs replace their name only once complete: a failed write leaves
// neither a partial file nor a truncated old one.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "codecs/tiffilt.h"
#include "io/lmdetect.h"
#include "io/lmfailure.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lumoraio.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;
constexpr std::int64_t kMaxPixelLimit = std::int64_t{1} << 48;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  lumora info [--json] [--frame N] FILE...\n"
    "      Format (id and name), size, bits per sample x samples, resolution and frame count of\n"
    "      each file, read from its header (frame N's, from 0, with --frame); an image over the\n"
    "      pixel limit says so. --json also lists the metadata: camera make and model,\n"
    "      orientation, date, GPS position (degrees, south and west negative; altitude in metres),\n"
    "      IPTC keywords and caption, whether there is an XMP packet, and the colour profile's\n"
    "      description.\n"
    "  lumora convert IN OUT [--format ID] [--quality Q] [--as-stored] [--frame N]\n"
    "                [--compression NAME] [--append [--at N]]\n"
    "      Reads IN (format by content) and writes OUT in the format of its extension, or of the\n"
    "      format id ID; Q (1-100) is the quality of lossy formats. Metadata goes along.\n"
    "      TIFF output: NAME is none, huffman, g3, g3-2d, g4, lzw, jpeg-old, jpeg, packbits or\n"
    "      deflate (1-bit pictures only for the fax codes); --append adds the picture as a page\n"
    "      of OUT (a new file when there is none), before page N (from 0) with --at, else last.\n"
    "  lumora thumb IN OUT --size N [--as-stored] [--frame N]\n"
    "      Writes IN reduced to fit N x N pixels (JPEG files are scaled while decoding).\n"
    "      convert and thumb turn pictures upright by their EXIF orientation and convert them from\n"
    "      their colour profile into sRGB; --as-stored keeps the pixels as the file holds them, with\n"
    "      their profile. --frame N reads frame N (from 0) of a file of several.\n"
    "  lumora raw IN OUT [--frame N] [--native] [--raw-frame]\n"
    "      Writes frame N (from 0) of IN as a TLMBITMAPRAW file, in the file's own pixel format\n"
    "      with --native, else in 24-bit colour. Frames of animations are composed as a viewer\n"
    "      shows them; --raw-frame writes the frame alone, as it is stored.\n"
    "  lumora --help\n"
    "\n"
    "Every command takes --max-pixels N: images of more than N pixels are refused (default\n"
    "256000000; 0 means no limit).\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read or written, 2 wrong usage.\n";

// A usage error: the message goes to stderr with a hint, the exit code is 2.
struct TUsageError {
  std::string Message;
};
// A file that cannot be read or written: exit code 1.
struct TFileError {
  std::string Message;
};

// ---- command line --------------------------------------------------------------------------------

// Positional arguments and "--name value" / "--flag" options of one command.
class TArguments {
public:
  // Sorts the arguments in one pass. With "--size" as a value option, "a.jpg b.png --size 64"
  // gives two positional arguments and the pair ("--size", "64"). Options may stand before,
  // between or after the file names.
  TArguments(std::vector<std::string> args, std::vector<std::string_view> valueOptions,
             std::vector<std::string_view> flags) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // A single dash does not start an option, so "-" and "-x" count as file names.
      if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
        FPositional.push_back(arg);
      } else if (contains(flags, arg)) {
        FFlags.push_back(arg);
      } else if (contains(valueOptions, arg)) {
        // The next argument is taken as the value whatever it looks like, even when it begins with
        // "--". Advancing i here keeps the value from being sorted again as an argument of its
        // own.
        if (i + 1 >= args.size()) throw TUsageError{"option " + arg + " needs a value"};
        FValues.emplace_back(arg, args[++i]);
      } else {
        throw TUsageError{"unknown option " + arg};
      }
    }
  }

  const std::vector<std::string>& Positional() const { return FPositional; }
  bool Flag(std::string_view name) const { return contains(FFlags, name); }
  std::optional<std::string> Value(std::string_view name) const {
    for (const auto& [option, value] : FValues)
      if (option == name) return value;
    return std::nullopt;
  }
  // A whole number within [low, high], when the option was given.
  std::optional<int> Number(std::string_view name, int low, int high) const {
    const auto number = WholeNumber(name, low, high);
    return number ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
  }
  std::optional<std::int64_t> WholeNumber(std::string_view name, std::int64_t low, std::int64_t high) const {
    for (const auto& [option, value] : FValues) {
      if (option != name) continue;
      char* end = nullptr;
      errno = 0;
      const long long number = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || number < low || number > high)
        throw TUsageError{"option " + option + " needs a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not '" + value + "'"};
      return number;
    }
    return std::nullopt;
  }

private:
  // A template because it searches both lists of string_view, as run passes them, and the
  // std::string list FFlags.
  template <typename List>
  static bool contains(const List& list, std::string_view item) {
    for (const auto& entry : list) {
      if (entry == item) return true;
    }
    return false;
  }

  std::vector<std::string> FPositional;
  std::vector<std::string> FFlags;
  // Pairs of option name, dashes included, and unparsed value, in the order given. Number checks
  // the text only when a command asks for it.
  std::vector<std::pair<std::string, std::string>> FValues;
};

void expect_positional(const TArguments& args, std::size_t count, std::string_view command) {
  if (args.Positional().size() != count)
    throw TUsageError{std::string(command) + " needs " + std::to_string(count) + " file names"};
}

// ---- loading and saving -----------------------------------------------------------------------------

std::string format_name(TIOFormatId id) {
  const TLMFileFormatInfo* info = LookupFormatById(id);
  // An id the registry does not know still gets a usable name for messages, such as "format 77".
  return info != nullptr ? info->DisplayName : "format " + std::to_string(id);
}

// The format of a file by its content, else by its extension; a file that cannot be opened raises
// with the system's reason and one in no known format says so.
TIOFormatId file_format(const std::string& fileName) {
  const TIOFormatId id = DetectFileFormat(fileName, TFormatDetectMode::dmFallbackToExtension);
  if (id != fiUnknown) return id;
  try {
    TFileStream probe(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const Exception& e) {
    throw TFileError{e.Message()};
  }
  throw TFileError{fileName + ": not an image in a format this program reads"};
}

// What the tools read is what the file holds: alpha in BMPs too (the library's default drops it).
void read_as_stored(TLumoraIO& io) { io.Params().BmpHandleAlpha = true; }

// Loads the file into io's target (with the parameters the caller set: size hint, frame index,
// native formats), the format found by its content or, failing that, its extension.
void load(TLumoraIO& io, const std::string& fileName) {
  const TIOFormatId id = file_format(fileName);
  read_as_stored(io);
  bool loaded = false;
  try {
    loaded = io.LoadFromFileFormat(fileName, id);
  } catch (const Exception& e) {
    throw TFileError{e.Message()};
  }
  if (!loaded) throw TFileError{fileName + ": cannot read the " + format_name(id) + " data: " + io.Failure().Text()};
}

// The frame --frame names (0 without it) as io's image index, checked against the file's frames.
void choose_frame(TLumoraIO& io, const TArguments& args, const std::string& fileName) {
  const int frame = args.Number("--frame", 0, 0x7FFFFFFF).value_or(0);
  if (const int frames = CountFileFrames(fileName); frames > 0 && frame >= frames)
    throw TFileError{fileName + ": has no frame " + std::to_string(frame) + " (frames 0 to " +
                     std::to_string(frames - 1) + ")"};
  io.Params().SetImageIndex(frame);
}

void save(TLumoraIO& io, const std::string& fileName, TIOFormatId id) {
  try {
    io.SaveToFile(fileName, id);
  } catch (const Exception& e) {
    throw TFileError{e.Message()};
  }
  if (io.Aborting()) throw TFileError{fileName + ": cannot write it as " + format_name(id) + ": " + io.Failure().Text()};
}

// The output format: --format, else the extension of the output's name.
TIOFormatId output_format(const TArguments& args, const std::string& fileName) {
  // The condition tests whether the option was given, not its value. The id is not looked up here,
  // so one that names no format is left for save to report.
  if (const std::optional<int> id = args.Number("--format", 1, 0x7FFFFFFF)) return *id;
  const TIOFormatId id = SaveFormatOfFileName(fileName);
  if (id == fiUnknown)
    throw TUsageError{"cannot tell the output format from the name '" + fileName + "'; give --format ID"};
  return id;
}

// ---- info -----------------------------------------------------------------------------------------

struct TImageInfo {
  std::string File;
  TIOFormatId Id = fiUnknown;
  std::string Format;
  int Width = 0, Height = 0;
  int BitsPerSample = 0, Samples = 0;
  int DpiX = 0, DpiY = 0;
  int Frames = 0;
  std::string Refusal;  // why the pixels would not be decoded (the pixel limit); empty when they would
  std::string Error;
  // Metadata; empty or absent values are not listed.
  std::string Make, Model;
  std::optional<int> Orientation;
  std::string DateTime;
  std::optional<double> Latitude, Longitude, Altitude;
  std::vector<std::string> Keywords;
  std::string Caption;
  bool HasXmp = false;
  std::string ProfileDescription, ProfileColorSpace;
};

constexpr std::int32_t kIptcApplicationRecord = 2, kIptcKeywords = 25, kIptcCaption = 120;

// Degrees, minutes and seconds as signed decimal degrees: south and west are negative. None
// without a reference letter (the coordinate is absent).
std::optional<double> gps_degrees(const std::array<double, 3>& dms, const std::string& reference) {
  if (reference.empty()) return std::nullopt;
  const double degrees = dms[0] + dms[1] / 60 + dms[2] / 3600;
  return reference == "S" || reference == "W" ? -degrees : degrees;
}

void describe_gps(const TIOExifData& exif, TImageInfo& info) {
  if (exif.GpsVersionID.empty()) return;
  info.Latitude = gps_degrees(exif.GpsLatitude, exif.GpsLatitudeRef);
  info.Longitude = gps_degrees(exif.GpsLongitude, exif.GpsLongitudeRef);
  if (!exif.GpsAltitudeRef.empty()) info.Altitude = exif.GpsAltitudeRef == "1" ? -exif.GpsAltitude : exif.GpsAltitude;
}

void describe_metadata(const TIOParams& params, TImageInfo& info) {
  if (params.Exif.HasData) {
    info.Make = params.Exif.Make;
    info.Model = params.Exif.Model;
    info.Orientation = params.ExifOrientation();
    info.DateTime = !params.Exif.DateTimeOriginal.empty() ? params.Exif.DateTimeOriginal : params.Exif.DateTime;
    describe_gps(params.Exif, info);
  }
  info.Keywords = params.IPTC.Texts(kIptcApplicationRecord, kIptcKeywords);
  if (const auto captions = params.IPTC.Texts(kIptcApplicationRecord, kIptcCaption); !captions.empty())
    info.Caption = captions.front();
  info.HasXmp = !params.Xmp.empty();
  if (const TLMICC* profile = params.InputProfileOrNil(); profile != nullptr && profile->IsValid()) {
    info.ProfileDescription = profile->Description();
    info.ProfileColorSpace = profile->ColorSpace();
    while (!info.ProfileColorSpace.empty() && info.ProfileColorSpace.back() == ' ') info.ProfileColorSpace.pop_back();
  }
}

// From the header alone: describing a file costs what reading its header costs, whatever its size.
TImageInfo describe(const std::string& fileName, const TArguments& args) {
  TImageInfo info;
  info.File = fileName;
  try {
    const TIOFormatId id = file_format(fileName);
    TLumoraIO io;
    read_as_stored(io);
    choose_frame(io, args, fileName);
    if (!io.ParamsFromFile(fileName))
      throw TFileError{fileName + ": cannot read the " + format_name(id) + " header: " + io.Failure().Text()};
    const TIOParams& params = io.Params();
    info.Id = params.FileType;
    info.Format = format_name(params.FileType);
    info.Width = params.Width;
    info.Height = params.Height;
    info.BitsPerSample = params.BitsPerSample;
    info.Samples = params.SamplesPerPixel;
    info.DpiX = params.DpiX();
    info.DpiY = params.DpiY();
    info.Frames = std::max(CountFileFrames(fileName), 1);
    describe_metadata(params, info);
    const std::int64_t limit = GlobalSettings().MaxDecodedPixels;
    if (!GlobalSettings().DecodedSizeAllowed(info.Width, info.Height))
      info.Refusal = TLMFailureInfo{TLMFailure::TooLarge, PixelLimitDetail(info.Width, info.Height, limit)}.Text();
  } catch (const TFileError& e) {
    info.Error = e.Message;
  }
  return info;
}

// Wraps the text in quotes and escapes what JSON does not allow inside a string. Bytes from 0x80
// up are copied unchanged, so UTF-8 file names stay UTF-8.
std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

// Numbers as JSON writes them: enough digits for a coordinate to a few centimetres.
std::string json_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// {"name": value, ...} of the fields given, in their order.
std::string json_object(const std::vector<std::string>& fields) {
  std::string object;
  for (const std::string& field : fields) object += (object.empty() ? "" : ", ") + field;
  return "{" + object + "}";
}

std::string json_metadata(const TImageInfo& info) {
  std::vector<std::string> fields;
  if (!info.Make.empty() || !info.Model.empty())
    fields.push_back("\"camera\": " + json_object({"\"make\": " + json_string(info.Make),
                                                   "\"model\": " + json_string(info.Model)}));
  if (info.Orientation) fields.push_back("\"orientation\": " + std::to_string(*info.Orientation));
  if (!info.DateTime.empty()) fields.push_back("\"date_time\": " + json_string(info.DateTime));
  std::vector<std::string> gps;
  if (info.Latitude) gps.push_back("\"latitude\": " + json_number(*info.Latitude));
  if (info.Longitude) gps.push_back("\"longitude\": " + json_number(*info.Longitude));
  if (info.Altitude) gps.push_back("\"altitude\": " + json_number(*info.Altitude));
  if (!gps.empty()) fields.push_back("\"gps\": " + json_object(gps));
  if (!info.Keywords.empty()) {
    std::string list;
    for (const std::string& keyword : info.Keywords) list += (list.empty() ? "" : ", ") + json_string(keyword);
    fields.push_back("\"keywords\": [" + list + "]");
  }
  if (!info.Caption.empty()) fields.push_back("\"caption\": " + json_string(info.Caption));
  fields.push_back(std::string("\"xmp\": ") + (info.HasXmp ? "true" : "false"));
  if (!info.ProfileColorSpace.empty()) {
    fields.push_back("\"color_profile\": " + json_string(info.ProfileDescription));
    fields.push_back("\"color_profile_space\": " + json_string(info.ProfileColorSpace));
  }
  return json_object(fields);
}

std::string json_info(const TImageInfo& info) {
  std::ostringstream out;
  out << "  {\"file\": " << json_string(info.File);
  if (!info.Error.empty()) {
    out << ", \"error\": " << json_string(info.Error) << "}";
    return out.str();
  }
  out << ", \"format_id\": " << info.Id << ", \"format\": " << json_string(info.Format)
      << ", \"width\": " << info.Width << ", \"height\": " << info.Height
      << ", \"bits_per_sample\": " << info.BitsPerSample
      << ", \"samples_per_pixel\": " << info.Samples << ", \"dpi_x\": " << info.DpiX << ", \"dpi_y\": " << info.DpiY
      << ", \"frames\": " << info.Frames;
  if (!info.Refusal.empty()) out << ", \"not_decodable\": " << json_string(info.Refusal);
  out << ", \"metadata\": " << json_metadata(info) << "}";
  return out.str();
}

std::string text_info(const TImageInfo& info) {
  std::ostringstream out;
  out << info.File << ": " << info.Format << " (id " << info.Id << "), " << info.Width << " x " << info.Height
      << ", " << info.BitsPerSample << " bits x " << info.Samples << " samples, "
      << info.DpiX << " x " << info.DpiY << " dpi, " << info.Frames << (info.Frames == 1 ? " frame" : " frames");
  if (!info.Refusal.empty()) out << "; not decodable: " << info.Refusal;
  return out.str();
}

int run_info(const TArguments& args) {
  if (args.Positional().empty()) throw TUsageError{"info needs at least one file name"};
  const bool json = args.Flag("--json");
  int status = kExitOk;
  if (json) std::cout << "[\n";
  bool first = true;
  for (const std::string& file : args.Positional()) {
    const TImageInfo info = describe(file, args);
    if (!info.Error.empty()) {
      status = kExitFileError;
      std::cerr << "lumora: " << info.Error << "\n";
    }
    if (json) {
      std::cout << (first ? "" : ",\n") << json_info(info);
      first = false;
    } else if (info.Error.empty()) {
      std::cout << text_info(info) << "\n";
    }
  }
  if (json) std::cout << "\n]\n";
  return status;
}

// ---- convert, thumb, raw ----------------------------------------------------------------------------

// Unless --as-stored: pictures upright by their EXIF orientation and converted from their colour
// profile into sRGB, as the browser shows them.
void show_as_meant(const TArguments& args, TLumoraIO& io) {
  if (args.Flag("--as-stored")) {
    io.Params().ColorManagement = false;
    return;
  }
  GlobalSettings().ApplyColorProfiles = true;
  io.Params().SetEnableAdjustOrientation(true);
}

// TiffCompression of the record by the names --compression takes.
std::uint8_t tiff_compression(std::string_view name) {
  constexpr std::string_view kNames[] = {"none", "huffman", "g3",       "g3-2d",   "g4",     "lzw",
                                         "jpeg-old", "jpeg", "packbits", "deflate"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<std::uint8_t>(i);
  throw TUsageError{"unknown compression '" + std::string(name) + "'"};
}

// Adds the loaded picture as a page of the TIFF file (made when it does not exist). The pages are
// linked in memory and the file replaced once complete, so a failure leaves it as it was.
void append_tiff_page(TLumoraIO& io, const std::string& fileName, int at) {
  TMemoryStream tiff;
  bool exists = false;
  try {
    tiff.LoadFromFile(fileName);
    exists = true;
  } catch (const EFOpenError&) {
  } catch (const Exception& e) {
    throw TFileError{e.Message()};
  }
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TIOParams& params = io.Params();
  params.TiffImageIndex = at;
  tiff.SetPosition(0);
  if (WriteTiffStream(tiff, exists, io.Target(), progress, params) == 0)
    throw TFileError{fileName + ": cannot add a page: " + progress.Failure().Text()};
  try {
    TReplacingFileStream file(fileName);
    file.WriteBuffer(tiff.Bytes());
    file.Commit();
  } catch (const Exception& e) {
    throw TFileError{e.Message()};
  }
}

int run_convert(const TArguments& args) {
  expect_positional(args, 2, "convert");
  const std::string& in = args.Positional()[0];
  const std::string& out = args.Positional()[1];
  const TIOFormatId id = output_format(args, out);
  const std::optional<int> quality = args.Number("--quality", 1, 100);
  TLumoraIO io;
  show_as_meant(args, io);
  choose_frame(io, args, in);
  load(io, in);
  if (quality) {
    io.Params().JpegQuality = *quality;
    io.Params().TiffJpegQuality = *quality;
  }
  if (const std::optional<std::string> compression = args.Value("--compression"))
    io.Params().TiffCompression = tiff_compression(*compression);
  if (args.Flag("--append")) {
    if (id != fiTIFF) throw TUsageError{"--append adds pages to TIFF files only"};
    append_tiff_page(io, out, args.Number("--at", 0, 0x7FFFFFFF).value_or(0x7FFFFFFF));
    return kExitOk;
  }
  save(io, out, id);
  return kExitOk;
}

int run_thumb(const TArguments& args) {
  expect_positional(args, 2, "thumb");
  const std::optional<int> size = args.Number("--size", 1, 65535);
  if (!size) throw TUsageError{"thumb needs --size N"};
  const std::string& out = args.Positional()[1];
  const TIOFormatId id = output_format(args, out);
  TLumoraIO io;
  io.Params().SetSizeHint(*size, *size, false);
  show_as_meant(args, io);
  choose_frame(io, args, args.Positional()[0]);
  load(io, args.Positional()[0]);
  io.Target()->Resample(*size, *size, TResampleFilter::rfFastLinear, true, true);
  save(io, out, id);
  return kExitOk;
}

int run_raw(const TArguments& args) {
  expect_positional(args, 2, "raw");
  const std::string& in = args.Positional()[0];
  const std::string& out = args.Positional()[1];
  TLumoraIO io;
  choose_frame(io, args, in);
  io.SetNativePixelFormat(args.Flag("--native"));
  io.Params().GifRawFrame = args.Flag("--raw-frame");
  load(io, in);
  try {
    TReplacingFileStream file(out);
    io.Target()->SaveRawToStream(file, true);
    file.Commit();
  } catch (const Exception& e) {
    throw TFileError{e.Message()};
  }
  return kExitOk;
}

int run(const std::vector<std::string>& argv) {
  if (argv.empty()) throw TUsageError{"no command given"};
  const std::string& command = argv.front();
  const auto asksForHelp = [](const std::string& arg) { return arg == "--help" || arg == "-h"; };
  if (command == "help" || std::any_of(argv.begin(), argv.end(), asksForHelp)) {
    std::cout << kUsage;
    return kExitOk;
  }
  const std::vector<std::string> rest(argv.begin() + 1, argv.end());
  const auto arguments = [&rest](std::vector<std::string_view> values, std::vector<std::string_view> flags) {
    values.push_back("--max-pixels");
    TArguments args(rest, std::move(values), std::move(flags));
    if (const std::optional<std::int64_t> limit = args.WholeNumber("--max-pixels", 0, kMaxPixelLimit))
      GlobalSettings().MaxDecodedPixels = *limit;
    return args;
  };
  if (command == "info") return run_info(arguments({"--frame"}, {"--json"}));
  if (command == "convert") return run_convert(arguments({"--format", "--quality", "--frame", "--compression", "--at"}, {"--as-stored", "--append"}));
  if (command == "thumb") return run_thumb(arguments({"--size", "--format", "--frame"}, {"--as-stored"}));
  if (command == "raw") return run_raw(arguments({"--frame"}, {"--native", "--raw-frame"}));
  throw TUsageError{"unknown command '" + command + "'"};
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  using namespace lumora;
  try {
    // Starting at argv + 1 drops the program name, so run sees the command as its first element.
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    std::cerr << "lumora: " << e.Message << "\nTry 'lumora --help' for more information.\n";
    return kExitUsage;
  } catch (const TFileError& e) {
    std::cerr << "lumora: " << e.Message << "\n";
    return kExitFileError;
  } catch (const std::exception& e) {
    // Catches standard exceptions that no command translated, such as std::bad_alloc, and reports
    // them like a file error.
    std::cerr << "lumora: " << e.what() << "\n";
    return kExitFileError;
  }
}
