// How the JPEG codec hears from libjpeg: its fatal errors become ELMJpegException, its warnings are
// counted. The exception leaves libjpeg by unwinding (no longjmp) and is caught at the codec's
// boundary, so it never reaches a caller of the codec.
//
// Messages are the libjpeg 6b texts for codes 0 to 123, with every printf placeholder shown as
// "?"; any other code reads "Corrupted". The codes are those of the version-62 interface that the
// codec is built against (libjpeg-turbo numbers them as 6b did).
#pragma once

#include <memory>
#include <string>

#include "platform/exceptions.h"

struct jpeg_error_mgr;

namespace lumora {

struct TProgressRec;

class ELMJpegException : public ELMException {
public:
  ELMJpegException(int messageCode, const std::string& message) : ELMException(message), FMessageCode(messageCode) {}
  int MessageCode() const { return FMessageCode; }

private:
  int FMessageCode;
};

// Codes with a text of their own: 0 .. kJpegMessageCount - 1.
inline constexpr int kJpegMessageCount = 124;
// "Application transferred too few scanlines": a caller that stops early on purpose causes it, so
// it sets the abort flag and raises nothing.
inline constexpr int kJpegTooFewScanlines = 67;
// "Corrupt JPEG data: premature end of data segment": the coded data of some rows is missing.
inline constexpr int kJpegDataSegmentEnded = 117;

std::string JpegMessageText(int code);

// The error manager of one libjpeg object: a fatal error sets the abort flag of progress and raises
// ELMJpegException; a warning (message level -1) counts and remembers its code; trace messages are
// ignored and nothing is printed. It must outlive the object it serves.
class TJpegErrorManager {
public:
  explicit TJpegErrorManager(TProgressRec& progress);
  TJpegErrorManager(const TJpegErrorManager&) = delete;
  TJpegErrorManager& operator=(const TJpegErrorManager&) = delete;
  ~TJpegErrorManager();

  // Goes into the object's err field before the object is created.
  jpeg_error_mgr* Record();
  int WarningCount() const;
  int LastMessageCode() const;  // of the last warning; 0 when there was none
  bool HadWarning(int code) const;

private:
  struct TRecord;
  std::unique_ptr<TRecord> FRecord;
};

}  // namespace lumora
