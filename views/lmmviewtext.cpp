// The texts of thumbnail cells: tokens, the file-size wording, file-name parts, shortening, and
// TLumoraMView's expansion of an entry's texts (its own text or the line's default text, tokens and
// metadata keys replaced, then OnGetText). Dates are written the way the system's locale writes
// them, which is the one thing here that needs Qt.
#include "views/lmmviewtext.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "io/lmformats.h"
#include "platform/filenames.h"
#include "views/lmmviewcell.h"

namespace lumora {

namespace {

using enum TLMLumoraMViewDefaultText;

// Turns an entry's stored data into the strings drawn on a thumbnail cell. CellText picks the
// entry's own text for the requested line, or the line's default kind when that text is empty, and
// expands it if it is a token from this table or a metadata token. DefaultText builds the wording
// for a kind out of the small helpers in the anonymous namespace. OnGetText runs last, so a
// handler sees the expanded text and can replace it. SingleLineText and TruncateText are separate
// steps that work on a string alone, with the width measured by a function the caller passes in.
constexpr std::array<std::pair<std::string_view, TLMLumoraMViewDefaultText>, 14> kTokens = {{
    {"$LMM_FILENAME$", lmdtFilename},
    {"$LMM_FILENAMENOEXT$", lmdtFilenameNoExt},
    {"$LMM_FILEPATH$", lmdtFilePath},
    {"$LMM_IMAGE_DIMENSIONS$", lmdtImageDimensions},
    {"$LMM_IMAGE_DIM_AND_SIZE$", lmdtImageDimAndSize},
    {"$LMM_FILESIZE$", lmdtFileSize},
    {"$LMM_FILECREATEDATE$", lmdtFileCreateDate},
    {"$LMM_FILECREATEDATETIME$", lmdtFileCreateDateTime},
    {"$LMM_FILECREATEDATE_AND_SIZE$", lmdtFileCreateDateAndSize},
    {"$LMM_FILEEDITDATE$", lmdtFileEditDate},
    {"$LMM_FILEEDITDATETIME$", lmdtFileEditDateTime},
    {"$LMM_FILEEDITDATE_AND_SIZE$", lmdtFileEditDateAndSize},
    {"$LMM_FILETYPE$", lmdtFileType},
    {"$LMM_FILEEXT$", lmdtFileExt},
}};

// Kept out of kTokens because it is matched as a prefix: the metadata key follows it in the same
// text.
constexpr std::string_view kImageDictToken = "$LMM_IMAGEDICT$";
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kShortcutExtension = ".LNK";
constexpr std::int64_t kMiB = 1048576, kGiB = 1073741824;

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// value with two decimals at most: trailing zeros and a trailing point removed (whatever the locale).
std::string two_decimals(double value) {
  std::array<char, 32> buffer{};
  // Fixed notation with exactly two digits guarantees a decimal point, so the trimming below
  // cannot eat zeros of the whole part: 10.00 becomes "10", while 12.50 becomes "12.5".
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
  std::string text(buffer.data(), error == std::errc{} ? end : buffer.data());
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. Counting or cutting at the
// other bytes therefore keeps whole characters together.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_continuation_byte(c); }));
}

// The text with its last (or first) character cut and the spaces then left at that end trimmed.
std::string cut_character(const std::string& text, TLMMTruncSide side) {
  std::string cut = text;
  if (side == TLMMTruncSide::lmmtsLeft) {
    while (!cut.empty() && is_continuation_byte(cut.back())) cut.pop_back();
    // The loop above removed the trailing bytes of the last character; this removes its lead byte,
    // or the whole character if it is ASCII.
    if (!cut.empty()) cut.pop_back();
    while (cut.ends_with(' ')) cut.pop_back();
  } else {
    // Steps over the first byte unconditionally, then over its continuation bytes, so that a
    // multi-byte character goes as a unit. An empty text stays empty.
    std::size_t from = cut.empty() ? 0 : 1;
    while (from < cut.size() && is_continuation_byte(cut[from])) ++from;
    while (from < cut.size() && cut[from] == ' ') ++from;
    cut.erase(0, from);
  }
  return cut;
}

// Dates of entries are civil times: written with the locale's short date (and time) format.
std::string date_text(TLMDateTime date, bool withTime) {
  // The default value doubles as the "unknown" mark, so a date equal to it gives an empty text,
  // which joined() then leaves out.
  if (date == TLMDateTime{}) return {};  // not known
  // Reading the seconds as UTC gives back the stored clock fields without adding the offset of the
  // machine's time zone.
  const QDateTime civil = QDateTime::fromSecsSinceEpoch(date.time_since_epoch().count(), Qt::UTC);
  const QLocale locale = QLocale::system();
  const QString text = withTime ? locale.toString(QDateTime(civil.date(), civil.time()), QLocale::ShortFormat)
                                : locale.toString(civil.date(), QLocale::ShortFormat);
  return text.toStdString();
}

// Zero and negative sizes give an empty text, so an entry of size 0 shows no size instead of "0
// bytes".
std::string size_text(std::int64_t size) { return size > 0 ? FileSizeText(size) : std::string(); }

// Only the width decides whether the dimensions are known; the height is written as it comes.
std::string dimensions_text(int width, int height) {
  return width < 1 ? std::string() : std::to_string(width) + " x " + std::to_string(height);
}

// The separator appears only between two non-empty parts: "800 x 600" and "2048 KB" give "800 x
// 600, 2048 KB", and a missing part leaves no stray comma.
std::string joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + ", " + second;
}

// The name a file is shown by: a shortcut's own extension is left out.
std::string display_name(std::string_view fileName) {
  std::string name = ExtractFileName(fileName);
  // The strict comparison keeps a name that is nothing but ".lnk" from becoming empty. A name such
  // as "photo.jpg.lnk" loses only the last part and shows as "photo.jpg".
  if (name.size() > kShortcutExtension.size() &&
      SameText(std::string_view(name).substr(name.size() - kShortcutExtension.size()), kShortcutExtension))
    name.resize(name.size() - kShortcutExtension.size());
  return name;
}

// The format's name for known extensions; others are named after their extension.
std::string file_type_text(std::string_view fileName) {
  const std::string extension = FileExtensionOf(fileName);
  if (extension.empty()) return {};
  if (const TLMFileFormatInfo* format = LookupFormatByExtension(extension)) return format->DisplayName;
  // The extension is already in upper case here, so an unknown "data.xyz" reads "XYZ File".
  return extension + " File";
}

}  // namespace

std::optional<TLMLumoraMViewDefaultText> DefaultTextOfToken(std::string_view text) {
  // The whole text has to equal a token. A token inside a longer text is not replaced, and the
  // text is then shown literally.
  for (const auto& [token, kind] : kTokens)
    if (SameText(text, token)) return kind;
  return std::nullopt;
}

std::optional<std::string> ImageDictionaryKey(std::string_view text) {
  if (!starts_ignoring_case(text, kImageDictToken)) return std::nullopt;
  std::string_view key = text.substr(kImageDictToken.size());
  // Quotes go only as a pair; the length check stops a lone quote from counting as both ends. A
  // token with nothing after it yields an empty key, which still differs from nullopt, so CellText
  // treats it as a metadata lookup.
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
  return std::string(key);
}

std::string FileSizeText(std::int64_t size) {
  if (size < 1024) return std::to_string(size) + " bytes";
  // Integer division rounds down: 2047 bytes read "1 KB". The switch to MB comes at 10485760
  // bytes, which reads "10 MB", while one byte less reads "10239 KB".
  if (size < 10 * kMiB) return std::to_string(size / 1024) + " KB";
  if (size < kGiB) return two_decimals(static_cast<double>(size) / kMiB) + " MB";
  return two_decimals(static_cast<double>(size) / kGiB) + " GB";
}

std::string FileExtensionOf(std::string_view fileName) {
  const std::string extension = ExtractFileExt(fileName);
  // The emptiness check must come first, because substr(1) throws on an empty view.
  return extension.empty() ? std::string() : UpperCaseAscii(std::string_view(extension).substr(1));
}

std::string SingleLineText(std::string_view text) {
  constexpr std::string_view kBreak = " \u23CE ";  // the return symbol
  constexpr std::string_view kLineSeparator = "\u2028", kParagraphSeparator = "\u2029";
  std::string line;
  line.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair so that the pair yields one return symbol, not two.
      if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      line += kBreak;
    } else if (text.substr(at).starts_with(kLineSeparator) || text.substr(at).starts_with(kParagraphSeparator)) {
      line += kBreak;
      // Both separators take three bytes in UTF-8. This skips two of them and the loop's own
      // increment the third.
      at += kLineSeparator.size() - 1;
    } else {
      // Bytes of 0x80 and above pass through unchanged, so multi-byte characters survive this
      // byte-by-byte copy.
      line += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
  }
  return line;
}

std::string TruncateText(const std::string& text, int available, TLMMTruncSide side, const TLMTextWidth& width) {
  // kept holds what is left of the original and shown adds the ellipsis. Cutting from kept keeps
  // the dots from being cut or added twice, while the width is measured on shown, dots included.
  std::string kept = text, shown = text;
  // A text that fits comes back unchanged. The loop also ends at one character, so the result can
  // still be wider than available and the caller has to clip it. With lmmtsLeft, "Hello W..." is
  // followed by "Hello...", since the space goes along with the W.
  while (width(shown) > available && character_count(kept) >= 2) {
    const std::string shorter = cut_character(kept, side);
    if (shorter.empty()) break;
    kept = shorter;
    shown = side == TLMMTruncSide::lmmtsLeft ? kept + std::string(kEllipsis) : std::string(kEllipsis) + kept;
  }
  return shown;
}

// ---- the view's texts --------------------------------------------------------------------------------

void TLumoraMView::DoGetText(int index, TLMMTextPos position, std::string& text) {
  if (OnGetText) OnGetText(*this, index, position, text);
}

std::string TLumoraMView::CellText(int index, TLMMTextPos line) {
  // The pointer is dereferenced unchecked, so index must name an existing entry.
  const TLMImageInfo& record = *Record(index);
  using enum TLMMTextPos;
  std::string text = line == lmmtpTop ? record.TopText : line == lmmtpBottom ? record.BottomText : record.InfoText;
  if (text.empty()) {
    text = DefaultText(index, FDefaultTexts[TextLine(line)]);
  } else if (const auto kind = DefaultTextOfToken(text)) {
    text = DefaultText(index, *kind);
  } else if (const auto key = ImageDictionaryKey(text)) {
    try {
      text = record.Metadata ? record.Metadata->GetString(*key) : std::string();
    } catch (const std::exception&) {
      // Clearing the text keeps the raw token from appearing in the cell; OnGetText may still
      // supply something.
      text.clear();  // a missing key or a value without text form
    }
  }
  // Runs on each path, also for an empty text, which is how a line of kind lmdtCustom gets its
  // content.
  DoGetText(index, line, text);
  return text;
}

// Returns the wording without raising OnGetText; that is left to CellText. A value that is not
// known gives an empty string.
std::string TLumoraMView::DefaultText(int index, TLMLumoraMViewDefaultText kind) {
  const TLMImageInfo& record = *Record(index);
  const std::string& fileName = record.FileName;
  switch (kind) {
    case lmdtFilename: return display_name(fileName);
    case lmdtFilenameNoExt: return ExtractFileNameWithoutExt(fileName);
    case lmdtFilePath: return ExtractFilePath(fileName);
    case lmdtImageDimensions: return dimensions_text(ImageOriginalWidth(index), ImageOriginalHeight(index));
    case lmdtImageDimAndSize:
      // Folders get neither part here, whereas the separate dimension and size kinds make no such
      // check.
      if (IsFolderKind(record.Kind)) return {};
      return joined(dimensions_text(ImageOriginalWidth(index), ImageOriginalHeight(index)), size_text(ImageFileSize(index)));
    case lmdtFileSize: return size_text(ImageFileSize(index));
    case lmdtFileCreateDate: return date_text(ImageCreateDate(index), false);
    case lmdtFileCreateDateTime: return date_text(ImageCreateDate(index), true);
    case lmdtFileCreateDateAndSize: return joined(date_text(ImageCreateDate(index), false), size_text(ImageFileSize(index)));
    case lmdtFileEditDate: return date_text(ImageEditDate(index), false);
    case lmdtFileEditDateTime: return date_text(ImageEditDate(index), true);
    case lmdtFileEditDateAndSize: return joined(date_text(ImageEditDate(index), false), size_text(ImageFileSize(index)));
    case lmdtFileType: return file_type_text(fileName);
    case lmdtFileExt: return FileExtensionOf(fileName);
    default: return {};  // none, the layer kinds, and custom texts (which OnGetText supplies)
  }
}

}  // namespace lumora
