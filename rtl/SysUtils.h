// The run-time library's exceptions and string helpers.
//
// Every failure in the program is an exception derived from rtl::Exception and
// carries a message of Windows-1252 bytes. The classes here are the ones every
// layer shares; each subsystem derives its own families from Exception.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "rtl/Format.h"

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  template <typename... Args>
  Exception(std::string_view format, const Args&... args) : message_(Format(format, args...)) {}

  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define RTL_EXCEPTION_CLASS(Name, Base) \
  class Name : public Base {            \
   public:                              \
    using Base::Base;                   \
  }

// The silent abort: ends the running command and shows nothing.
class EAbort : public Exception {
 public:
  EAbort() : Exception(std::string("Operation aborted")) {}
};

RTL_EXCEPTION_CLASS(EConvertError, Exception);
RTL_EXCEPTION_CLASS(EInvalidOperation, Exception);
RTL_EXCEPTION_CLASS(ERangeError, Exception);
RTL_EXCEPTION_CLASS(EOSError, Exception);
RTL_EXCEPTION_CLASS(EStreamError, Exception);
RTL_EXCEPTION_CLASS(EFCreateError, EStreamError);
RTL_EXCEPTION_CLASS(EFOpenError, EStreamError);
RTL_EXCEPTION_CLASS(EWriteError, EStreamError);
RTL_EXCEPTION_CLASS(EReadError, EStreamError);
RTL_EXCEPTION_CLASS(EStringListError, Exception);
RTL_EXCEPTION_CLASS(ArgumentException, Exception);
RTL_EXCEPTION_CLASS(NotSupportedException, Exception);
RTL_EXCEPTION_CLASS(SocketException, Exception);

// A run-time input/output failure, numbered with the system's error code:
// "File access denied" for 5 (access refused), "I/O error %d" otherwise.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int errorCode);
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// The message a range error gets when a value does not fit its type.
inline constexpr const char* kRangeErrorMessage = "Range check error";

// String helpers on 8-bit text. Letter case and blanks are ASCII:
// Trim removes every byte up to and including the blank (control characters too).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
std::string IntToStr(std::int64_t value);

// The platform's integer syntax: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x" or "0x". Nothing may follow, and
// the value must fit the type.
bool TryStrToInt(std::string_view s, std::int32_t& value);
bool TryStrToInt64(std::string_view s, std::int64_t& value);
std::int32_t StrToIntDef(std::string_view s, std::int32_t fallback);
// Raises EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);

}  // namespace rtl
