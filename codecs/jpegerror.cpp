// The libjpeg error manager and the message table. The table is taken from libjpeg's own jerror.h,
// which holds the 6b texts for codes 0 to 123 under the version-62 interface; only the version and
// copyright lines are left to the library's build, so the 6b ones are supplied here.
#include "codecs/jpegerror.h"

#include <array>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <iterator>

#include <jpeglib.h>
#include <jerror.h>

#include "io/lmprogress.h"

namespace lumora {

namespace {

#define JVERSION "6b  27-Mar-1998"
#define JCOPYRIGHT_SHORT "Copyright (C) 1998, Thomas G. Lane"
#define JMESSAGE(code, string) string,
constexpr const char* kLibraryTexts[] = {
#include <jerror.h>
};
#undef JVERSION
#undef JCOPYRIGHT_SHORT

static_assert(std::size(kLibraryTexts) >= kJpegMessageCount);
static_assert(JERR_TOO_LITTLE_DATA == kJpegTooFewScanlines);
static_assert(JWRN_HIT_MARKER == kJpegDataSegmentEnded);
static_assert(JWRN_TOO_MUCH_DATA == kJpegMessageCount - 1, "the 6b codes end with JWRN_TOO_MUCH_DATA");

// "%02x", "%u", "%s" ... become "?": the texts name what went wrong, not the values.
std::string with_placeholders_shown(const char* text) {
  std::string result;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      result += *p;
      continue;
    }
    ++p;
    while (*p != '\0' && !std::isalpha(static_cast<unsigned char>(*p))) ++p;  // flags, width, precision
    if (*p == '\0') break;
    result += '?';
  }
  return result;
}

const std::array<std::string, kJpegMessageCount>& message_table() {
  static const auto table = [] {
    std::array<std::string, kJpegMessageCount> texts;
    for (int code = 0; code < kJpegMessageCount; ++code) texts[code] = with_placeholders_shown(kLibraryTexts[code]);
    return texts;
  }();
  return table;
}

// The reason a fatal libjpeg error stands for.
TLMFailure failure_of(int code) {
  switch (code) {
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NO_BACKING_STORE: return TLMFailure::TooLarge;  // the coefficient arrays exceed our memory cap
    case JERR_OUT_OF_MEMORY: return TLMFailure::OutOfMemory;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
    case JERR_TOO_LITTLE_DATA: return TLMFailure::Truncated;
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL: return TLMFailure::Unsupported;
    case JERR_NO_SOI:
    case JERR_SOI_DUPLICATE:
    case JERR_SOF_DUPLICATE:
    case JERR_SOF_NO_SOS:
    case JERR_SOS_NO_SOF:
    case JERR_EMPTY_IMAGE:
    case JERR_BAD_LENGTH:
    case JERR_BAD_COMPONENT_ID:
    case JERR_COMPONENT_COUNT:
    case JERR_BAD_SAMPLING:
    case JERR_BAD_DCTSIZE: return TLMFailure::BadHeader;
    default: return TLMFailure::Damaged;
  }
}

}  // namespace

std::string JpegMessageText(int code) {
  if (code < 0 || code >= kJpegMessageCount) return "Corrupted";
  return message_table()[code];
}

struct TJpegErrorManager::TRecord : jpeg_error_mgr {
  TProgressRec* Progress = nullptr;
  int Warnings = 0;
  int LastCode = 0;
  std::bitset<kJpegMessageCount> WarningCodes;

  static TRecord& Of(j_common_ptr object) { return static_cast<TRecord&>(*object->err); }

  // libjpeg expects this not to return; it returns only for the one code the codec causes on
  // purpose, where libjpeg carries on safely.
  static void ErrorExit(j_common_ptr object) {
    TRecord& record = Of(object);
    const int code = record.msg_code;
    record.Progress->Abort(failure_of(code), JpegMessageText(code));
    if (code == kJpegTooFewScanlines) return;
    throw ELMJpegException(code, JpegMessageText(code));
  }
  static void EmitMessage(j_common_ptr object, int level) {
    if (level >= 0) return;  // trace messages
    TRecord& record = Of(object);
    ++record.Warnings;
    record.LastCode = record.msg_code;
    if (record.msg_code >= 0 && record.msg_code < kJpegMessageCount) record.WarningCodes.set(record.msg_code);
  }
  static void OutputMessage(j_common_ptr) {}
};

TJpegErrorManager::TJpegErrorManager(TProgressRec& progress) : FRecord(std::make_unique<TRecord>()) {
  jpeg_std_error(FRecord.get());
  FRecord->error_exit = TRecord::ErrorExit;
  FRecord->emit_message = TRecord::EmitMessage;
  FRecord->output_message = TRecord::OutputMessage;
  FRecord->Progress = &progress;
}

TJpegErrorManager::~TJpegErrorManager() = default;

jpeg_error_mgr* TJpegErrorManager::Record() { return FRecord.get(); }
int TJpegErrorManager::WarningCount() const { return FRecord->Warnings; }
int TJpegErrorManager::LastMessageCode() const { return FRecord->LastCode; }
bool TJpegErrorManager::HadWarning(int code) const {
  return code >= 0 && code < kJpegMessageCount && FRecord->WarningCodes.test(static_cast<std::size_t>(code));
}

}  // namespace lumora
