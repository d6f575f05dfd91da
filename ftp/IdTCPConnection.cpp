// Commands, replies and disconnection over an I/O handler.
#include "ftp/IdTCPConnection.h"

#include <algorithm>
#include <exception>

#include "ftp/IdException.h"
#include "ftp/IdReplyReader.h"
#include "ftp/IdReplyRFC.h"
#include "rtl/SysUtils.h"

namespace ftp {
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
  managedIOHandler_ = true;
}

void TIdTCPConnection::DropManagedIOHandler() {
  if (managedIOHandler_) SetIOHandler(nullptr);
}

void TIdTCPConnection::Notification(rtl::TComponent* component, rtl::TOperation operation) {
  if (operation == rtl::TOperation::opRemove && component == ioHandler_) {
    ioHandler_ = nullptr;
    socket_ = nullptr;
    managedIOHandler_ = false;
  }
  TIdComponent::Notification(component, operation);
}

bool TIdTCPConnection::IsConnected() { return ioHandler_ != nullptr && ioHandler_->IsConnected(); }

void TIdTCPConnection::Disconnect(bool notifyPeer) {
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
  ReadReplyFrom(*ioHandler_, *lastCmdResult_);
}

int TIdTCPConnection::ReadReply(TIdReplyCodes allowed) {
  ReadReplyLines();
  const int code = lastCmdResult_->NumericCode();
  if (allowed.size() == 0) return code;
  if (std::find(allowed.begin(), allowed.end(), code) != allowed.end()) return code;
  RaiseExceptionForLastCmdResult();
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  throw EIdReplyRFCError(lastCmdResult_->NumericCode(), lastCmdResult_->Text().Text());
}

int TIdTCPConnection::SendCommand(std::string_view command, TIdReplyCodes allowed) {
  CheckConnected();
  ioHandler_->WriteLine(command);
  return ReadReply(allowed);
}

int TIdTCPConnection::SendCommand(std::string_view command, std::int16_t allowed) {
  if (allowed == -1) return SendCommand(command, TIdReplyCodes{});
  return SendCommand(command, TIdReplyCodes{allowed});
}

}  // namespace ftp
