// The exception hierarchy of the library. Every exception derives from `Exception`, which carries
// the message shown to users. Exceptions are raised only for stream and file errors and a few
// documented library errors; codecs report bad data through their abort flag instead.
#pragma once

#include <stdexcept>
#include <string>

namespace lumora {

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Errors of the operating system's file functions; ErrorCode is the errno value (0 when unknown).
class EInOutError : public Exception {
public:
  explicit EInOutError(const std::string& message, int errorCode = 0)
      : Exception(message), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory() : Exception("Out of memory") {}
  explicit EOutOfMemory(const std::string& message) : Exception(message) {}
};

class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EFileStreamError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EFileStreamError {
public:
  using EFileStreamError::EFileStreamError;
};
class EFOpenError : public EFileStreamError {
public:
  using EFileStreamError::EFileStreamError;
};
class EReadError : public EStreamError {
public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  EWriteError() : EStreamError("Stream write error") {}
  using EStreamError::EStreamError;
};

// Malformed text handed to a conversion (numbers, dates, colours).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A picture the toolkit cannot read or write ("Error on creating PNG").
class EInvalidGraphic : public Exception {
public:
  using Exception::Exception;
};

// Errors raised by the image library itself ("Active layer does not contain bitmap", ...).
class ELMException : public Exception {
public:
  using Exception::Exception;
};

}  // namespace lumora
