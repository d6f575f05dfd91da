// The FTP client's exception family.
//
// Every failure of the FTP client and its transport is an EIdException (an
// rtl::Exception with a fixed message of Windows-1252 bytes). Classes with a
// fixed text build it themselves; the socket error carries the Winsock number.
// Texts that come from a peer are always passed as std::string, never as a
// format, so a "%" in a server's reply is kept as it is.
#pragma once

#include <string>

#include "rtl/SysUtils.h"

namespace ftp {

class EIdException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// A failure that callers commonly treat as an ordinary end (the peer closed).
class EIdSilentException : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdConnClosedGracefully : public EIdSilentException {
 public:
  EIdConnClosedGracefully() : EIdSilentException(std::string("Connection Closed Gracefully.")) {}
};

class EIdAlreadyConnected : public EIdException {
 public:
  EIdAlreadyConnected() : EIdException(std::string("Already connected.")) {}
};

class EIdHostRequired : public EIdException {
 public:
  EIdHostRequired() : EIdException(std::string()) {}
};

class EIdPortRequired : public EIdException {
 public:
  EIdPortRequired() : EIdException(std::string()) {}
};

class EIdNotConnected : public EIdException {
 public:
  EIdNotConnected() : EIdException(std::string("Not connected.")) {}
};

// A failing socket call: "Socket Error # %d" CR LF and the text of the number.
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int lastError, std::string message) : EIdException(std::move(message)), lastError_(lastError) {}
  int LastError() const noexcept { return lastError_; }

 private:
  int lastError_;
};

// Error 10038: the handle is not a socket.
class EIdNotASocket : public EIdSocketError {
 public:
  using EIdSocketError::EIdSocketError;
};

class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException(std::string("Read Timeout")) {}
};

// A reply or a listing larger than the client will hold in memory.
class EIdReplyTooLong : public EIdException {
 public:
  EIdReplyTooLong() : EIdException(std::string("Reply too long.")) {}
};

class EIdListingTooLong : public EIdException {
 public:
  EIdListingTooLong() : EIdException(std::string("Listing too long.")) {}
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
 public:
  EIdReadLnMaxLineLengthExceeded() : EIdException(std::string("Max line length exceeded.")) {}
};

class EIdConnectTimeout : public EIdException {
 public:
  EIdConnectTimeout() : EIdException(std::string("Connect timed out.")) {}
};

class EIdSocketHandleError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdCouldNotBindSocket : public EIdSocketHandleError {
 public:
  EIdCouldNotBindSocket()
      : EIdSocketHandleError(std::string("Could not bind socket. Address and port are already in use.")) {}
};

class EIdInvalidPortRange : public EIdSocketHandleError {
 public:
  EIdInvalidPortRange(int min, int max) : EIdSocketHandleError("Invalid Port Range (%d - %d)", min, max) {}
};

class EIdCanNotBindPortInRange : public EIdSocketHandleError {
 public:
  EIdCanNotBindPortInRange(int min, int max)
      : EIdSocketHandleError("Can not bind in port range (%d - %d)", min, max) {}
};

class EIdCannotSetIPVersionWhenConnected : public EIdSocketHandleError {
 public:
  EIdCannotSetIPVersionWhenConnected()
      : EIdSocketHandleError(std::string("Cannot change IPVersion when connected")) {}
};

class EIdTooMuchDataInBuffer : public EIdException {
 public:
  EIdTooMuchDataInBuffer() : EIdException(std::string("Too much data in buffer.")) {}
};

class EIdNotEnoughDataInBuffer : public EIdException {
 public:
  EIdNotEnoughDataInBuffer(int asked, int held)
      : EIdException("Not enough data in buffer. (%d/%d)", asked, held) {}
};

class EIdTCPConnectionError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdNoDataToRead : public EIdTCPConnectionError {
 public:
  EIdNoDataToRead() : EIdTCPConnectionError(std::string("No data to read.")) {}
};

// The socket library could not be started.
class EIdWinsockStubError : public EIdException {
 public:
  EIdWinsockStubError() : EIdException("Error on loading Winsock2 library (%s)", "WS2_32.DLL") {}
};

class EIdIPv6Unavailable : public EIdException {
 public:
  EIdIPv6Unavailable() : EIdException(std::string("IPv6 unavailable")) {}
};

}  // namespace ftp
