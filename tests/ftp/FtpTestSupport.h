// Helpers of the FTP client's tests: a loopback peer a test drives by hand, a
// scripted FTP server for what real servers will not do, a recorder of work
// and status events, and the stack swap that injects socket failures.
//
// Every wait here is bounded (kPeerTimeoutMs), so a client that misbehaves
// fails its test instead of hanging the suite.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/IdComponent.h"
#include "ftp/IdFTP.h"
#include "ftp/IdIOHandlerMemory.h"
#include "ftp/IdIOHandlerStack.h"
#include "ftp/IdStack.h"
#include "platform/Sockets.h"

namespace ftp_testing {

inline constexpr int kPeerTimeoutMs = 5000;

// Deterministic file contents of `size` bytes (every byte value occurs).
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// One accepted loopback connection, the server's end.
class TPeer {
 public:
  explicit TPeer(platform::net::SocketHandle s);
  ~TPeer();
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  // False when the bytes could not all be sent.
  bool Send(const std::string& bytes);
  // One line without its CR LF; false on close or after kPeerTimeoutMs.
  bool ReadLine(std::string& line);
  // Exactly `count` bytes; false on close or after kPeerTimeoutMs.
  bool ReadExactly(std::size_t count, std::string& bytes);
  // True when the client's bytes wait unread (without reading them).
  bool DataWaiting();
  void ShutdownSend();
  void Close();

 private:
  platform::net::SocketHandle socket_;
  std::string pending_;
};

// A listening socket on 127.0.0.1 with a port of its own.
class TListener {
 public:
  explicit TListener(const std::string& address = "127.0.0.1", int backlog = 8);
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  int Port() const { return port_; }
  // The next connection, or nullptr after kPeerTimeoutMs.
  std::unique_ptr<TPeer> Accept();

 private:
  platform::net::SocketHandle socket_;
  int port_ = 0;
};

// An FTP server on a loopback port, run by a thread through a script of steps:
//   "<"             read one line from the client (recorded)
//   "!accept"       accept the data connection
//   "!data N"       send N pattern bytes on it
//   "!data-range A B"  send the pattern bytes A up to B of a B-byte file on it
//   "!data-text T"  send T on it
//   "!next-session" accept the next control connection in place of this one
//                   (the lines the client sent before it are kept, then
//                   "-- next session" is recorded)
//   "!data-close"   close it
//   "!close"        close the control connection
//   "!raw T"        send T as it is ("\r", "\n", "\0" written as escapes)
//   anything else   sent as a line with CR LF; "{p1}" and "{p2}" become the
//                   two bytes of the data listener's port (opened on first use)
// After the last step it records the client's lines until the client closes.
class TScriptedFtpServer {
 public:
  explicit TScriptedFtpServer(std::vector<std::string> script);
  ~TScriptedFtpServer();
  TScriptedFtpServer(const TScriptedFtpServer&) = delete;
  TScriptedFtpServer& operator=(const TScriptedFtpServer&) = delete;

  int Port() const { return listener_.Port(); }
  // Waits for the script's end: the client's lines, and the steps that failed.
  std::vector<std::string> ClientLines();
  std::vector<std::string> Errors();
  // How many data connections the server accepted.
  int DataConnections() const { return dataConnections_; }

 private:
  void Run();
  void Finish();
  std::string Expand(const std::string& text);

  std::vector<std::string> script_;
  TListener listener_;
  std::unique_ptr<TListener> dataListener_;
  std::mutex lock_;
  std::vector<std::string> clientLines_;
  std::vector<std::string> errors_;
  std::atomic<int> dataConnections_{0};
  std::thread thread_;
};

// The same script played from memory, for a client on TIdIOHandlerMemory: the
// server's lines and raw bytes become the control connection's bytes (none
// after "!close"), each "!accept" starts the bytes of the next data connection,
// and "<" only marks where the client speaks. Single-threaded and without a
// port, so every reply is there before the client asks.
class TScriptedFtpBytes {
 public:
  explicit TScriptedFtpBytes(const std::vector<std::string>& script);
  // Gives `ftp` an in-memory handler (owned by `ftp`) that serves the script.
  void Attach(ftp::TIdFTP& ftp);
  // The lines the client wrote so far on the control connection.
  std::vector<std::string> ClientLines() const;

 private:
  std::string control_;
  std::vector<std::string> dataStreams_;
  ftp::TIdIOHandlerMemory* handler_ = nullptr;
};

// Records the work events of a component as lines such as "begin read 0",
// "work read 32768", "end read", and who sent them.
class TWorkLog {
 public:
  void Attach(ftp::TIdComponent& component);
  std::vector<std::string> Events;
  std::vector<rtl::TObject*> Senders;
};

// Records status events as "<value>: <text>".
class TStatusLog {
 public:
  void Attach(ftp::TIdComponent& component);
  std::vector<std::string> Events;
};

// A stack that makes the next receive fail with `error` once armed.
class TFaultyStack : public ftp::TIdStackBSDBase {
 public:
  static std::unique_ptr<ftp::TIdStack> Create();
  // The stack in use, when it is a faulty one.
  static TFaultyStack& Current();
  void FailNextRecv(int error) { failNextRecv_ = error; }

  int WSGetLastError() override;
  int Recv(ftp::TIdStackSocketHandle s, char* buffer, int capacity) override;
  int RecvNow(ftp::TIdStackSocketHandle s, char* buffer, int capacity) override;

 private:
  bool Injected();

  int failNextRecv_ = 0;
  int injected_ = 0;
};

// Makes the stacks of a scope faulty ones; needs no component alive around it.
class TFaultyStackScope {
 public:
  TFaultyStackScope();
  ~TFaultyStackScope();
  TFaultyStackScope(const TFaultyStackScope&) = delete;
  TFaultyStackScope& operator=(const TFaultyStackScope&) = delete;

 private:
  ftp::TIdStackClass previous_;
};

// A handler that records the command lines written through it.
class TRecordingIOHandler : public ftp::TIdIOHandlerStack {
 public:
  using TIdIOHandlerStack::TIdIOHandlerStack;
  ~TRecordingIOHandler() override { BeginDestroy(); }
  void WriteLine(std::string_view text) override;
  std::vector<std::string> Lines;
};

}  // namespace ftp_testing
