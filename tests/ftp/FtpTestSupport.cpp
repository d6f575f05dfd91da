// Loopback peers, the scripted FTP server and the event recorders.
#include "tests/ftp/FtpTestSupport.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "rtl/SysUtils.h"

namespace ftp_testing {
namespace net = platform::net;

// Builds a deterministic byte string: the same size and seed always give the same bytes, and each
// byte is the top 8 bits of a 32-bit state stepped once per byte, wrapping modulo 2^32. Since the
// state sequence does not depend on size, PatternBytes(n, s) is a prefix of PatternBytes(m, s) for
// n < m, which is what lets a "!data-range" tail line up with a full transfer.
std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// ---- TPeer -----------------------------------------------------------------------

TPeer::TPeer(net::SocketHandle s) : socket_(s) { net::SetSendTimeout(s, kPeerTimeoutMs); }

TPeer::~TPeer() { Close(); }

// Loops because net::Send may accept fewer bytes than asked; returns false on a closed handle or a
// non-positive result, possibly after part of the string was already sent.
bool TPeer::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (socket_ == net::kInvalidSocket) return false;
    const int n = net::Send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Serves lines from pending_ and only reads the socket when no LF is buffered; bytes after the LF
// stay in pending_ for the next ReadLine or ReadExactly. One trailing CR is stripped, so "230
// ok\r\n" gives "230 ok".
bool TPeer::ReadLine(std::string& line) {
  for (;;) {
    const std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      line = pending_.substr(0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(0, lf + 1);
      return true;
    }
    // Fails on timeout, error or a closed handle; any partial line stays in pending_.
    if (socket_ == net::kInvalidSocket || net::WaitReadable(socket_, kPeerTimeoutMs) != 1) return false;
    char buffer[4096];
    const int n = net::Recv(socket_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Takes buffered bytes from pending_ first so data already pulled in by ReadLine is not lost. Each
// recv asks only for what is still missing, so nothing past count is consumed: count 10 with 4
// pending takes those 4 and asks for at most 6. On failure bytes holds the partial read and
// pending_ is already drained.
bool TPeer::ReadExactly(std::size_t count, std::string& bytes) {
  bytes = pending_.substr(0, count);
  pending_.erase(0, bytes.size());
  while (bytes.size() < count) {
    if (socket_ == net::kInvalidSocket || net::WaitReadable(socket_, kPeerTimeoutMs) != 1) return false;
    char buffer[16384];
    const int want = static_cast<int>(std::min<std::size_t>(sizeof buffer, count - bytes.size()));
    const int n = net::Recv(socket_, buffer, want);
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Answers at once when bytes are buffered; otherwise may block for up to kPeerTimeoutMs.
bool TPeer::DataWaiting() {
  return !pending_.empty() || (socket_ != net::kInvalidSocket && net::WaitReadable(socket_, kPeerTimeoutMs) == 1);
}

void TPeer::ShutdownSend() {
  if (socket_ != net::kInvalidSocket) net::Shutdown(socket_, net::ShutdownHow::kSend);
}

// Safe to call twice, as the destructor does after an explicit Close; Send and the reads then
// return false.
void TPeer::Close() {
  if (socket_ == net::kInvalidSocket) return;
  net::Close(socket_);
  socket_ = net::kInvalidSocket;
}

// ---- TListener ---------------------------------------------------------------------

TListener::TListener(const std::string& address, int backlog) {
  // Port 0 lets the system pick a free port; the real one is read back into port_. Throws when the
  // address does not resolve or bind/listen fails.
  net::Startup();
  net::Endpoint local;
  if (!net::ResolveIPv4(address, local)) throw std::runtime_error("cannot read " + address);
  local.port = 0;
  socket_ = net::OpenStream(net::Family::kIPv4);
  if (socket_ == net::kInvalidSocket || !net::Bind(socket_, local) || !net::Listen(socket_, backlog))
    throw std::runtime_error("cannot listen on " + address + ": " + std::to_string(net::LastError()));
  net::Endpoint bound;
  net::LocalEndpoint(socket_, bound);
  port_ = bound.port;
}

TListener::~TListener() { net::Close(socket_); }

// Returns nullptr when no client connects within kPeerTimeoutMs, so a missing connection fails a
// script step instead of hanging.
std::unique_ptr<TPeer> TListener::Accept() {
  if (net::WaitReadable(socket_, kPeerTimeoutMs) != 1) return nullptr;
  net::SocketHandle s = net::Accept(socket_);
  if (s == net::kInvalidSocket) return nullptr;
  return std::make_unique<TPeer>(s);
}

// ---- TScriptedFtpServer --------------------------------------------------------------

TScriptedFtpServer::TScriptedFtpServer(std::vector<std::string> script)
    : script_(std::move(script)), thread_([this] { Run(); }) {}

TScriptedFtpServer::~TScriptedFtpServer() { Finish(); }

// Blocks until Run ends, which needs the script to finish and the client to close the control
// connection or stay silent past the read timeout.
void TScriptedFtpServer::Finish() {
  if (thread_.joinable()) thread_.join();
}

// Joins first, so the copy is only taken once Run can no longer append.
std::vector<std::string> TScriptedFtpServer::ClientLines() {
  Finish();
  std::lock_guard<std::mutex> guard(lock_);
  return clientLines_;
}

std::vector<std::string> TScriptedFtpServer::Errors() {
  Finish();
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

namespace {

// A script text with "\\r", "\\n" and "\\0" written out, and "{p1}" and "{p2}" as
// the two bytes of the data port `port()` gives.
std::string ExpandScriptText(const std::string& text, const std::function<int()>& port) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // compare past the end of text just returns nonzero, so a trailing "{p" is copied as is.
    // text[i + 2] picks the high or low byte: port 50000 gives 195 for {p1} and 80 for {p2}, since
    // 195 * 256 + 80 = 50000.
    if (text.compare(i, 4, "{p1}") == 0 || text.compare(i, 4, "{p2}") == 0) {
      out += std::to_string(text[i + 2] == '1' ? port() / 256 : port() % 256);
      i += 3;
    } else if (text.compare(i, 2, "\\r") == 0) {
      out += '\r';
      ++i;
    } else if (text.compare(i, 2, "\\n") == 0) {
      out += '\n';
      ++i;
    } else if (text.compare(i, 2, "\\0") == 0) {
      out += '\0';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The first {p1} or {p2} creates the data listener, so a reply announcing the port opens it before
// the client can connect; later placeholders reuse the same listener and port.
std::string TScriptedFtpServer::Expand(const std::string& text) {
  return ExpandScriptText(text, [this] {
    if (dataListener_ == nullptr) dataListener_ = std::make_unique<TListener>();
    return dataListener_->Port();
  });
}

// Steps run in script order on the server thread; a failed step records a message in errors_ and
// ends the run, leaving the remaining steps unexecuted.
void TScriptedFtpServer::Run() {
  auto fail = [this](const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.push_back(what);
  };
  std::unique_ptr<TPeer> control = listener_.Accept();
  if (control == nullptr) {
    fail("no client connected");
    return;
  }
  std::unique_ptr<TPeer> data;
  for (const std::string& step : script_) {
    if (step == "<") {
      std::string line;
      if (!control->ReadLine(line)) {
        fail("no client line where the script reads one");
        return;
      }
      std::lock_guard<std::mutex> guard(lock_);
      clientLines_.push_back(line);
    } else if (step == "!accept") {
      // dataListener_ exists only if an earlier reply expanded {p1} or {p2}; otherwise this step
      // fails.
      if (dataListener_ != nullptr) data = dataListener_->Accept();
      if (data == nullptr) {
        fail("no data connection");
        return;
      }
      ++dataConnections_;
    } else if (step.rfind("!data ", 0) == 0) {
      // The client may have closed its end on purpose: a failed send is no error.
      if (data != nullptr) data->Send(PatternBytes(std::stoul(step.substr(6))));
    } else if (step.rfind("!data-range ", 0) == 0) {
      // "!data-range 100 1000" sends bytes 100 to 999 of PatternBytes(1000), 900 bytes; end marks
      // where the first number stops and the second stoul skips the space.
      std::size_t end = 0;
      const std::size_t from = std::stoul(step.substr(12), &end);
      if (data != nullptr) data->Send(PatternBytes(std::stoul(step.substr(12 + end))).substr(from));
    } else if (step == "!next-session") {
      // Assigning the new peer destroys the old control peer, closing that connection.
      data.reset();
      control = listener_.Accept();
      if (control == nullptr) {
        fail("no client connected for the next session");
        return;
      }
      std::lock_guard<std::mutex> guard(lock_);
      clientLines_.push_back("-- next session");
    } else if (step.rfind("!data-text ", 0) == 0) {
      if (data != nullptr) data->Send(Expand(step.substr(11)));
    } else if (step == "!data-close") {
      data.reset();
    } else if (step == "!close") {
      // Later control sends then return false silently, and the closing read loop ends at once.
      control->Close();
    } else if (step.rfind("!raw ", 0) == 0) {
      control->Send(Expand(step.substr(5)));
    } else {
      // Any other step is a reply line; CRLF is appended here, while "!raw" text is sent without
      // it.
      control->Send(Expand(step) + "\r\n");
    }
  }
  // The data connection is dropped before the trailing reads so the client sees its end.
  data.reset();
  // The rest (QUIT, ABOR, ...) is recorded until the client closes.
  std::string line;
  while (control->ReadLine(line)) {
    std::lock_guard<std::mutex> guard(lock_);
    clientLines_.push_back(line);
  }
}

// ---- the scripted server in memory ----------------------------------------------------

TScriptedFtpBytes::TScriptedFtpBytes(const std::vector<std::string>& script) {
  // Any port will do: no connection is made.
  const auto port = [] { return 10021; };
  // Builds the bytes a client would receive: one control stream and one data stream per "!accept".
  // "<" steps are skipped because the memory handler records what the client writes. After
  // "!close", control text is dropped, but data steps still append since they are matched first.
  bool closed = false;
  std::string* data = nullptr;
  for (const std::string& step : script) {
    if (step == "<") {
      continue;
    } else if (step == "!accept") {
      dataStreams_.emplace_back();
      data = &dataStreams_.back();
    } else if (step.rfind("!data ", 0) == 0) {
      if (data != nullptr) *data += PatternBytes(std::stoul(step.substr(6)));
    } else if (step.rfind("!data-text ", 0) == 0) {
      if (data != nullptr) *data += ExpandScriptText(step.substr(11), port);
    } else if (step == "!data-close") {
      data = nullptr;
    } else if (step == "!close") {
      closed = true;
    } else if (closed) {
      continue;
    } else if (step.rfind("!raw ", 0) == 0) {
      control_ += ExpandScriptText(step.substr(5), port);
    } else {
      control_ += ExpandScriptText(step, port) + "\r\n";
    }
  }
}

// The data streams are added in the order their "!accept" steps appeared.
void TScriptedFtpBytes::Attach(ftp::TIdFTP& ftp) {
  handler_ = new ftp::TIdIOHandlerMemory(&ftp, control_);
  for (const std::string& stream : dataStreams_) handler_->AddDataStream(stream);
  ftp.SetIOHandler(handler_);
}

// Splits what the client wrote at CRLF: "USER a\r\nPASS b\r\n" gives two lines with no empty
// third, and text without a final CRLF becomes the last line.
std::vector<std::string> TScriptedFtpBytes::ClientLines() const {
  std::vector<std::string> lines;
  if (handler_ == nullptr) return lines;
  const std::string& written = handler_->Written();
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t end = written.find("\r\n", start);
    lines.push_back(written.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// ---- event logs ---------------------------------------------------------------------

namespace {
// Any mode other than wmRead is reported as "write".
std::string ModeName(ftp::TWorkMode mode) { return mode == ftp::TWorkMode::wmRead ? "read" : "write"; }
}  // namespace

// Events and Senders grow together, so index i of each belongs to the same event.
void TWorkLog::Attach(ftp::TIdComponent& component) {
  component.OnWorkBegin = [this](rtl::TObject* sender, ftp::TWorkMode mode, std::int32_t max) {
    Events.push_back("begin " + ModeName(mode) + " " + std::to_string(max));
    Senders.push_back(sender);
  };
  component.OnWork = [this](rtl::TObject* sender, ftp::TWorkMode mode, std::int32_t count) {
    Events.push_back("work " + ModeName(mode) + " " + std::to_string(count));
    Senders.push_back(sender);
  };
  component.OnWorkEnd = [this](rtl::TObject* sender, ftp::TWorkMode mode) {
    Events.push_back("end " + ModeName(mode));
    Senders.push_back(sender);
  };
}

void TStatusLog::Attach(ftp::TIdComponent& component) {
  component.OnStatus = [this](rtl::TObject*, ftp::TIdStatus status, const std::string& text) {
    // The status is used as an index, so this table has to follow the enum's order.
    static const char* const names[] = {"hsResolving",  "hsConnecting", "hsConnected",
                                        "hsDisconnecting", "hsDisconnected", "hsStatusText",
                                        "ftpTransfer",  "ftpReady",     "ftpAborted"};
    Events.push_back(std::string(names[static_cast<int>(status)]) + ": " + text);
  };
}

// ---- fault injection ------------------------------------------------------------------

std::unique_ptr<ftp::TIdStack> TFaultyStack::Create() { return std::make_unique<TFaultyStack>(); }

// The reference dynamic_cast throws std::bad_cast if the current stack is not a TFaultyStack.
TFaultyStack& TFaultyStack::Current() { return dynamic_cast<TFaultyStack&>(ftp::TIdStack::Instance()); }

int TFaultyStack::WSGetLastError() { return injected_ != 0 ? injected_ : TIdStackBSDBase::WSGetLastError(); }

// Consumes failNextRecv_ so one injected failure hits one receive; injected_ stays set until the
// next receive, so WSGetLastError right after the failed call reports it, and a normal receive
// sets it back to 0.
bool TFaultyStack::Injected() {
  injected_ = failNextRecv_;
  failNextRecv_ = 0;
  return injected_ != 0;
}

int TFaultyStack::Recv(ftp::TIdStackSocketHandle s, char* buffer, int capacity) {
  return Injected() ? -1 : TIdStackBSDBase::Recv(s, buffer, capacity);
}

int TFaultyStack::RecvNow(ftp::TIdStackSocketHandle s, char* buffer, int capacity) {
  return Injected() ? -1 : TIdStackBSDBase::RecvNow(s, buffer, capacity);
}

// The class can only change while no stack instance is in use, since an existing instance would
// keep its old class.
TFaultyStackScope::TFaultyStackScope() : previous_(ftp::TIdStack::StackClass()) {
  if (ftp::TIdStack::UsageCount() != 0) throw std::logic_error("a stack is alive: its class cannot change");
  ftp::TIdStack::SetStackClass(&TFaultyStack::Create);
}

// Restores the class saved at construction.
TFaultyStackScope::~TFaultyStackScope() { ftp::TIdStack::SetStackClass(previous_); }

// The line is recorded before it is written, so it appears in Lines even if the write then fails.
void TRecordingIOHandler::WriteLine(std::string_view text) {
  Lines.emplace_back(text);
  TIdIOHandlerStack::WriteLine(text);
}

}  // namespace ftp_testing
