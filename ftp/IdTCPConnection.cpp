// Commands, replies and disconnection over an I/O handler.
#include "ftp/IdTCPConnection.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "ftp/IdException.h"
#include "ftp/IdReplyRFC.h"
#include "rtl/SysUtils.h"

namespace ftp {
namespace {

// A line ends a reply when it is a code alone (up to three characters that
// read as an integer) or starts with one followed by a blank.
bool IsEndLine(const std::string& line) {
  std::int32_t ignored = 0;
  // For example "220" and "220 Ready" end a reply, while "220-Welcome" continues it and an empty
  // line never ends one.
  if (line.size() <= 3) return !line.empty() && rtl::TryStrToInt(line, ignored);
  return rtl::TryStrToInt(std::string_view(line).substr(0, 3), ignored) && line[3] == ' ';
}

}  // namespace

TIdTCPConnection::TIdTCPConnection(rtl::TComponent* owner)
    : TIdComponent(owner), greeting_(std::make_unique<TIdReplyRFC>()), lastCmdResult_(std::make_unique<TIdReplyRFC>()) {}

TIdTCPConnection::~TIdTCPConnection() { BeginDestroy(); }

void TIdTCPConnection::SetReplies(std::unique_ptr<TIdReply> greeting, std::unique_ptr<TIdReply> lastCmdResult) {
  greeting_ = std::move(greeting);
  lastCmdResult_ = std::move(lastCmdResult);
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* handler) {
  if (handler == ioHandler_) return;
  if (ioHandler_ != nullptr && ioHandler_->IsConnected())
    throw EIdException(std::string("Cannot change a connected IOHandler."));
  TIdIOHandler* old = ioHandler_;
  const bool destroyOld = managedIOHandler_;
  // The fields are cleared before the old handler is destroyed, so the connection never points at
  // a deleted handler.
  ioHandler_ = nullptr;
  socket_ = nullptr;
  managedIOHandler_ = false;
  if (old != nullptr) {
    old->SetWorkTarget(nullptr);
    RemoveFreeNotification(old);
    if (destroyOld) delete old;
  }
  if (handler != nullptr) {
    ioHandler_ = handler;
    socket_ = dynamic_cast<TIdIOHandlerSocket*>(handler);
    FreeNotification(handler);
    handler->SetWorkTarget(this);
  }
}

void TIdTCPConnection::TakeManagedIOHandler(TIdIOHandler* handler) {
  SetIOHandler(handler);
  // The flag is set after SetIOHandler because SetIOHandler resets it to false.
  managedIOHandler_ = true;
}

void TIdTCPConnection::DropManagedIOHandler() {
  if (managedIOHandler_) SetIOHandler(nullptr);
}

void TIdTCPConnection::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  // A handler destroyed elsewhere is only forgotten here, never deleted, and clearing the managed
  // flag keeps SetIOHandler from deleting it again.
  if (operation == rtl::TOperation::opRemove && component == ioHandler_) {
    ioHandler_ = nullptr;
    socket_ = nullptr;
    managedIOHandler_ = false;
  }
  TIdComponent::Notification(component, operation);
}

bool TIdTCPConnection::IsConnected() { return ioHandler_ != nullptr && ioHandler_->IsConnected(); }

void TIdTCPConnection::Disconnect(bool notifyPeer) {
  // A failure of the peer notification is held so that the handler is still closed, then rethrown
  // at the end.
  std::exception_ptr failure;
  if (notifyPeer) {
    try {
      if (IsConnected()) NotifyPeerOfDisconnect();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (ioHandler_ != nullptr && ioHandler_->Opened()) {
    ReportStatus(TIdStatus::hsDisconnecting);
    ioHandler_->Close();
    DoOnDisconnected();
    ReportStatus(TIdStatus::hsDisconnected);
  }
  // Unread bytes of a connection that is over would keep the handler
  // "connected" for good, refusing every later Connect.
  if (ioHandler_ != nullptr && ioHandler_->InputBuffer() != nullptr) ioHandler_->InputBuffer()->Clear();
  if (failure) std::rethrow_exception(failure);
}

void TIdTCPConnection::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::CheckConnected() const {
  if (ioHandler_ == nullptr) throw EIdNotConnected();
}

void TIdTCPConnection::ReadReplyLines() {
  CheckConnected();
  rtl::TStringList lines;
  std::string first;
  // Blank lines before a reply are skipped; a read that timed out ends the
  // wait, so a silent server cannot hold the caller for longer than ReadTimeout.
  for (std::int64_t skipped = 0; skipped <= std::numeric_limits<std::int32_t>::max(); ++skipped) {
    first = rtl::Trim(ioHandler_->ReadLine());
    if (ioHandler_->ReadLnTimedOut()) throw EIdReadTimeout();
    if (!first.empty()) break;
  }
  lines.Add(first);
  // Each line counts two more bytes for its line end; for example "220-Hi" counts 8, and a
  // following "220 Ok" brings the total to 16.
  std::size_t held = first.size() + 2;
  // Reading continues until a line that IsEndLine accepts, whatever code that line carries.
  while (!IsEndLine(lines[lines.Count() - 1])) {
    lines.Add(ioHandler_->ReadLine());
    if (ioHandler_->ReadLnTimedOut()) throw EIdReadTimeout();
    held += lines[lines.Count() - 1].size() + 2;
    // The limit is checked after each continuation line, so a server that never sends an end line
    // fails once the total passes kMaxReplyBytes instead of growing the list without end.
    if (held > kMaxReplyBytes) throw EIdReplyTooLong();
  }
  lastCmdResult_->SetFormattedReply(lines);
}

int TIdTCPConnection::ReadReply(TIdReplyCodes allowed) {
  ReadReplyLines();
  const int code = lastCmdResult_->NumericCode();
  // An empty list accepts any code; otherwise a code outside the list raises EIdReplyRFCError with
  // the reply's text.
  if (allowed.size() == 0) return code;
  if (std::find(allowed.begin(), allowed.end(), code) != allowed.end()) return code;
  // RaiseExceptionForLastCmdResult is [[noreturn]], so no value is returned after it.
  RaiseExceptionForLastCmdResult();
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  throw EIdReplyRFCError(lastCmdResult_->NumericCode(), lastCmdResult_->Text().Text());
}

int TIdTCPConnection::SendCommand(std::string_view command, TIdReplyCodes allowed) {
  CheckConnected();
  // The reply is read only after the command is written; CheckConnected tests only for a handler,
  // not for an open socket.
  ioHandler_->WriteLine(command);
  return ReadReply(allowed);
}

int TIdTCPConnection::SendCommand(std::string_view command, std::int16_t allowed) {
  // -1 becomes an empty list, which accepts any code; any other value becomes a list of that one
  // code.
  if (allowed == -1) return SendCommand(command, TIdReplyCodes{});
  return SendCommand(command, TIdReplyCodes{allowed});
}

}  // namespace ftp
