// The exception of the database table. Errors of the storage engine carry its own text, the file
// they concern and the engine's extended result code; errors in the use of the table (moving past
// the last record, posting without appending) carry code 0.
#pragma once

#include <string>

#include "platform/exceptions.h"

namespace lumora {

class EDatabaseError : public Exception {
public:
  explicit EDatabaseError(const std::string& message, int errorCode = 0)
      : Exception(message), FErrorCode(errorCode) {}
  // The engine's extended result code; its low byte is the primary code (5 busy, 26 not a database).
  int ErrorCode() const { return FErrorCode; }
  // Another connection held the lock for longer than the busy time-out.
  bool Locked() const { return (FErrorCode & 0xFF) == kBusyCode; }

private:
  static constexpr int kBusyCode = 5;
  int FErrorCode;
};

}  // namespace lumora
