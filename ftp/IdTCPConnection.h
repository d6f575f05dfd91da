// A connection over one I/O handler: sending command lines and reading the
// replies to them, and disconnecting.
//
// The connection either created its handler (managed: destroyed with it or
// when it takes another) or was given one. It becomes the handler's work
// target, so the work events of everything the handler reads or writes fire
// on the connection, with the connection as sender.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "ftp/IdComponent.h"
#include "ftp/IdIOHandler.h"
#include "ftp/IdIOHandlerSocket.h"
#include "ftp/IdReply.h"

namespace ftp {

// The most bytes one reply may hold: a longer one fails with EIdReplyTooLong.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// The reply codes a command accepts; empty accepts any.
using TIdReplyCodes = std::initializer_list<std::int16_t>;

class TIdTCPConnection : public TIdComponent {
 public:
  explicit TIdTCPConnection(rtl::TComponent* owner = nullptr);
  ~TIdTCPConnection() override;

  TIdNotifyEvent OnDisconnected;

  TIdIOHandler* IOHandler() const { return ioHandler_; }
  // EIdException "Cannot change a connected IOHandler." while connected.
  virtual void SetIOHandler(TIdIOHandler* handler);
  // The handler when it is a socket handler.
  TIdIOHandlerSocket* Socket() const { return socket_; }
  bool ManagedIOHandler() const { return managedIOHandler_; }

  TIdReply& Greeting() { return *greeting_; }
  TIdReply& LastCmdResult() { return *lastCmdResult_; }

  // False without a handler, else the handler's answer.
  virtual bool IsConnected();
  // Notifies the peer (when asked and connected), then closes an opened
  // handler, also when the notification failed, and fires OnDisconnected.
  // What the input queue still holds is discarded.
  virtual void Disconnect(bool notifyPeer = true);

  // Writes the command line and reads the reply: its numeric code.
  // EIdReplyRFCError when the code is not accepted; EIdNotConnected without a handler.
  int SendCommand(std::string_view command, TIdReplyCodes allowed = {});
  // `allowed` -1 accepts any code.
  int SendCommand(std::string_view command, std::int16_t allowed);
  int ReadReply(TIdReplyCodes allowed = {});
  // Raises EIdReplyRFCError for the last reply.
  [[noreturn]] void RaiseExceptionForLastCmdResult();

 protected:
  void Notification(rtl::TComponent* component, rtl::TOperation operation) override;
  virtual void NotifyPeerOfDisconnect() {}
  virtual void DoOnDisconnected();
  // The reply objects are of the connection's reply class.
  void SetReplies(std::unique_ptr<TIdReply> greeting, std::unique_ptr<TIdReply> lastCmdResult);
  // Takes a handler the connection created itself, to destroy it later.
  void TakeManagedIOHandler(TIdIOHandler* handler);
  // Drops and destroys a managed handler (after a failed connect).
  void DropManagedIOHandler();
  void CheckConnected() const;
  // Reads the lines of one reply into LastCmdResult.
  void ReadReplyLines();

 private:
  TIdIOHandler* ioHandler_ = nullptr;
  TIdIOHandlerSocket* socket_ = nullptr;
  bool managedIOHandler_ = false;
  std::unique_ptr<TIdReply> greeting_;
  std::unique_ptr<TIdReply> lastCmdResult_;
};

}  // namespace ftp
