// Format: the printf-like formatting of the run time's messages.
//
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d (decimal; precision = minimum digits), u, x and X (upper-case hexadecimal),
// s (precision = maximum characters) and "%%". Arguments are integers or
// strings; a directive whose type does not fit its argument, or that runs out
// of arguments, raises EConvertError, as a wrong format is a programming error
// that must still never read past the argument list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace rtl {

class FormatArg {
 public:
  template <typename T>
    requires std::is_integral_v<T>
  FormatArg(T v) : isString_(false), integer_(static_cast<std::int64_t>(v)) {}  // NOLINT
  FormatArg(std::string_view s) : isString_(true), string_(s) {}                 // NOLINT
  FormatArg(const std::string& s) : isString_(true), string_(s) {}               // NOLINT
  FormatArg(const char* s) : isString_(true), string_(s) {}                      // NOLINT

  bool IsString() const { return isString_; }
  std::int64_t Integer() const { return integer_; }
  std::string_view String() const { return string_; }

 private:
  bool isString_;
  std::int64_t integer_ = 0;
  std::string_view string_;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

}  // namespace rtl
