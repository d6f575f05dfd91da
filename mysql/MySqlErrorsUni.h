// EMySqlException, the one failure class of the MySQL client, and the client's
// own error table (codes 2000 to 2047, and 2059).
//
// A message is built from a code, an optional detail and optional format
// arguments: the table text of the code (formatted with the arguments; empty for
// codes outside the table), then CR LF and the detail when there is one. Code
// 2003 is the exception: its detail, when given, is the whole message, because
// the transport's own text already says everything. A server error therefore
// reads CR LF followed by the server's text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "rtl/Format.h"
#include "rtl/SysUtils.h"

namespace mysql {

// Client error codes this client raises or that callers test for.
enum : int {
  CR_UNKNOWN_ERROR = 2000,
  CR_CONN_HOST_ERROR = 2003,
  CR_SERVER_GONE_ERROR = 2006,
  CR_VERSION_ERROR = 2007,
  CR_SERVER_HANDSHAKE_ERR = 2012,
  CR_SERVER_LOST = 2013,
  CR_COMMANDS_OUT_OF_SYNC = 2014,
  CR_NET_PACKET_TOO_LARGE = 2020,
  CR_SSL_CONNECTION_ERROR = 2026,
  CR_MALFORMED_PACKET = 2027,
  CR_NULL_POINTER = 2028,
  CR_CONN_UNKNOW_PROTOCOL = 2046,
  CR_AUTH_PLUGIN_CANNOT_LOAD = 2059,
  CR_LOAD_DATA_LOCAL_INFILE_REJECTED = 2068,
  ER_NET_PACKETS_OUT_OF_ORDER = 1156,
  ER_NET_UNCOMPRESS_ERROR = 1157,
  // Sent, numbered 0, just before the server closes a session idle too long.
  ER_CLIENT_INTERACTION_TIMEOUT = 4031,
};

// Errors after which the bytes still on their way can no longer be told apart
// from the next reply (a packet out of step, malformed, not inflatable, or too
// long to read): the session must not be used again.
inline bool IsStreamOutOfStep(int code) {
  return code == ER_NET_PACKETS_OUT_OF_ORDER || code == ER_NET_UNCOMPRESS_ERROR || code == CR_MALFORMED_PACKET ||
         code == CR_NET_PACKET_TOO_LARGE;
}

inline constexpr int kClientErrorFirst = 2000;
inline constexpr int kClientErrorLast = 2047;

// The table text of a client error code, unformatted; "" outside 2000..2047
// and 2059.
std::string_view ClientErrorText(int code);

class EMySqlException : public rtl::Exception {
 public:
  explicit EMySqlException(int code, std::string_view detail = {})
      : rtl::Exception(BuildMessage(code, detail, {})), errorCode_(code) {}
  // The table text of `code` formatted with `args`, then the detail rule above.
  template <typename... Args>
  EMySqlException(int code, std::string_view detail, const Args&... args)
      : rtl::Exception(BuildMessage(code, detail, {rtl::FormatArg(args)...})), errorCode_(code) {}

  int ErrorCode() const noexcept { return errorCode_; }

  static std::string BuildMessage(int code, std::string_view detail, std::initializer_list<rtl::FormatArg> args);

 private:
  std::int32_t errorCode_;
};

}  // namespace mysql
