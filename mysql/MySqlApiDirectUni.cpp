// TMySQLAPIDirect: the API object over the wire-protocol session. Each
// operation turns an EMySqlException into the session's stored error and a
// C-style result; every other exception passes through.
#include "mysql/MySqlApiDirectUni.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "mysql/MySqlSessionUni.h"

namespace mysql {
namespace {

constexpr int kOneYear = 31536000;

// Runs `body` with the session's error cleared; an EMySqlException becomes the
// stored error and its code is returned. A stream out of step closes the
// session's transport: whatever it still holds would be read as the next reply.
template <typename Body>
int Guarded(TMySqlSession* session, Body&& body) {
  // Every operation funnels through here, so a null session stops at the assert before any method
  // is called on it.
  assert(session != nullptr);
  // Cleared first so that after a success ErrorCode reads 0, not the failure of an earlier call.
  session->ClearError();
  try {
    body();
    return 0;
  } catch (const EMySqlException& e) {
    // The transport is closed before the error is stored, so the session keeps the code and
    // message of the failure that caused the close.
    if (IsStreamOutOfStep(e.ErrorCode())) session->Net().CloseTransport();
    // Only EMySqlException is caught; any other exception leaves the lambda and this function
    // untouched, with the error still cleared.
    session->SetError(e.ErrorCode(), e.Message());
    return e.ErrorCode();
  }
}

}  // namespace

void TMySQLAPI::SetReadWriteTimeout(TMySqlSession* session, int seconds) {
  // Zero is turned into 365 × 86,400 = 31,536,000 seconds; both options then receive the same
  // value.
  if (seconds == 0) seconds = kOneYear;
  SetOption(session, MYSQL_OPT_READ_TIMEOUT, seconds);
  SetOption(session, MYSQL_OPT_WRITE_TIMEOUT, seconds);
}

// The constructor fills the client kind and version text, so ClientVersion is ready before any
// session exists.
TMySQLAPIDirect::TMySQLAPIDirect() { InitClientVersion(); }

void TMySQLAPIDirect::InitClientVersion() {
  clientKind_ = ckDirect;
  clientVersion_ = ClientInfo();
}

int TMySQLAPIDirect::NumFields(TMySqlResultSet* reader) {
  assert(reader != nullptr);
  return reader->FieldCount();
}

int TMySQLAPIDirect::FieldCount(TMySqlSession* session) { return static_cast<int>(session->FieldCount()); }
std::int64_t TMySQLAPIDirect::AffectedRows(TMySqlSession* session) { return session->AffectedRows(); }
std::int64_t TMySQLAPIDirect::InsertId(TMySqlSession* session) { return session->InsertId(); }
int TMySQLAPIDirect::ErrorCode(TMySqlSession* session) { return session->ErrorCode(); }
std::string TMySQLAPIDirect::ErrorText(TMySqlSession* session) { return session->ErrorText(); }
std::string TMySQLAPIDirect::Info(TMySqlSession* session) { return session->Info(); }
std::uint32_t TMySQLAPIDirect::ThreadId(TMySqlSession* session) { return session->ThreadId(); }

std::string TMySQLAPIDirect::CharacterSetName(TMySqlSession*) {
  throw rtl::NotSupportedException("CharacterSetName is not supported by the direct client");
}

TMySqlSession* TMySQLAPIDirect::CreateSession() { return new TMySqlSession(); }

int TMySQLAPIDirect::SetSsl(TMySqlSession* session, const std::string& key, const std::string& cert,
                            const std::string& ca, const std::string& caPath, const std::string& cipher) {
  session->SetSsl(key, cert, ca, caPath, cipher);
  return 0;
}

int TMySQLAPIDirect::SetSslRequired(TMySqlSession* session, bool required) {
  session->SetSslRequired(required);
  return 0;
}

int TMySQLAPIDirect::SetSslEncryptionRequired(TMySqlSession* session, bool required) {
  session->SetSslEncryptionRequired(required);
  return 0;
}

platform::tls::TSecurity TMySQLAPIDirect::Security(TMySqlSession* session) { return session->Security(); }

TMySqlSession* TMySQLAPIDirect::RealConnect(TMySqlSession* session, const std::string& host,
                                            const std::string& user, const std::string& password,
                                            const std::string& database, unsigned port,
                                            const std::string& pipeName, std::uint32_t clientFlags) {
  // On failure the session is not freed; the caller still owns it and must pass it to
  // CloseSession.
  int rc = Guarded(session, [&] { session->OpenSession(host, user, password, database, port, pipeName, clientFlags); });
  return rc == 0 ? session : nullptr;
}

void TMySQLAPIDirect::CloseSession(TMySqlSession* session) {
  if (session == nullptr) return;
  // Taking ownership first deletes the session on every exit, including when ShutdownSession
  // throws something other than EMySqlException.
  std::unique_ptr<TMySqlSession> owned(session);
  try {
    session->ShutdownSession();
  } catch (const EMySqlException&) {
    // The transport is closed either way; a lost COM_QUIT leaves nothing to undo.
  }
}

int TMySQLAPIDirect::SelectDb(TMySqlSession* session, const std::string& name) {
  return Guarded(session, [&] {
    session->SendCommandPacket(COM_INIT_DB, name.data(), name.size(), true);
    // The database name is recorded only after the command packet was sent without an exception.
    session->SetDatabase(name);
  });
}

int TMySQLAPIDirect::RealQuery(TMySqlSession* session, const char* statement, std::size_t length) {
  return Guarded(session, [&] {
    {
      // The lock covers only the send, so one session waiting for its reply does not hold back
      // other sessions' sends.
      std::lock_guard<std::mutex> lock(sendLock_);
      session->SendCommandPacket(COM_QUERY, statement, length, false);
    }
    session->ReadQueryReply();
  });
}

int TMySQLAPIDirect::QueueQuery(TMySqlSession* session, const char* statement, std::size_t length) {
  return Guarded(session, [&] { session->QueueQuery(statement, length); });
}

int TMySQLAPIDirect::ReadQueuedReply(TMySqlSession* session) {
  return Guarded(session, [&] { session->ReadQueuedReply(); });
}

std::size_t TMySQLAPIDirect::QueuedQueries(TMySqlSession* session) { return session->QueuedQueries(); }

void TMySQLAPIDirect::DropQueuedQueries(TMySqlSession* session) { session->DropQueuedQueries(); }

int TMySQLAPIDirect::Kill(TMySqlSession* session, std::uint32_t threadId) {
  return Guarded(session, [&] {
    // The id is framed little-endian: 0x01020304 becomes the bytes 04 03 02 01.
    const char id[4] = {static_cast<char>(threadId & 0xFF), static_cast<char>((threadId >> 8) & 0xFF),
                        static_cast<char>((threadId >> 16) & 0xFF), static_cast<char>((threadId >> 24) & 0xFF)};
    session->SendCommandPacket(COM_PROCESS_KILL, id, sizeof id, true);
  });
}

int TMySQLAPIDirect::Ping(TMySqlSession* session) {
  return Guarded(session, [&] { session->SendCommandPacket(COM_PING, "", 0, true); });
}

std::string TMySQLAPIDirect::ServerInfo(TMySqlSession* session) { return session->ServerVersion(); }
std::string TMySQLAPIDirect::ClientInfo() { return "8.0.0 Direct"; }
std::string TMySQLAPIDirect::HostInfo(TMySqlSession* session) { return session->HostInfo(); }

TMySqlResultSet* TMySQLAPIDirect::UseResult(TMySqlSession* session) {
  TMySqlResultSet* reader = nullptr;
  // A null result means either an OK packet or an error; ErrorCode tells them apart, since Guarded
  // cleared it first.
  Guarded(session, [&] { reader = session->UseResult(); });
  return reader;
}

TMySqlBinds* TMySQLAPIDirect::FetchRow(TMySqlResultSet* reader) {
  assert(reader != nullptr);
  TMySqlSession* session = reader->session;
  // A reader whose session was closed yields no row and leaves no error behind.
  if (session == nullptr) return nullptr;
  TMySqlBinds* row = nullptr;
  Guarded(session, [&] { row = session->FetchRow(*reader); });
  return row;
}

void TMySQLAPIDirect::FreeResult(TMySqlResultSet* reader) {
  if (reader == nullptr) return;
  // Without a session only the reader itself remains to free.
  if (reader->session == nullptr) {
    delete reader;
    return;
  }
  // As every call, it leaves its own failure as the error, or none.
  reader->session->ClearError();
  reader->session->FreeResult(reader);
}

int TMySQLAPIDirect::SetRowBufferCount(TMySqlResultSet* reader, bool binary, int count) {
  assert(reader != nullptr && reader->session != nullptr);
  if (binary) throw rtl::ArgumentException("Binary rows are not read by the direct client");
  TMySqlNet& net = reader->session->Net();
  // SetPacketSlots is called only when the count differs, so repeated calls with the same count
  // leave the ring as it is.
  if (net.PacketSlots() != count) net.SetPacketSlots(count);
  return 0;
}

TMySqlBinds* TMySQLAPIDirect::FetchRowAt(TMySqlResultSet* reader, int slot) {
  assert(reader != nullptr && reader->session != nullptr);
  TMySqlNet& net = reader->session->Net();
  // A slot must lie below both the rows received and the ring size; with 10 slots and 4 rows
  // received, slot 4 is rejected.
  if (slot < 0 || slot >= net.ReceivedCount() || slot >= net.PacketSlots())
    throw rtl::ArgumentException("Invalid record number");
  // The row points into the ring and the binds are reparsed from it, so a later read that reuses
  // this slot changes what the binds describe.
  reader->row = &net.Slot(slot);
  reader->binds.Parse(*reader->row, reader->fields.size());
  return &reader->binds;
}

void TMySQLAPIDirect::FetchFieldDirect(TMySqlResultSet* reader, int index, TMySqlFieldDesc& desc, bool widen) {
  assert(reader != nullptr);
  if (index < 0 || index >= reader->FieldCount())
    throw rtl::ArgumentException(rtl::Format("Invalid column index %d", index));
  const TMySqlFieldInfo& field = reader->fields[static_cast<std::size_t>(index)];
  desc.name = field.name;
  // An empty original name falls back to the alias name.
  desc.orgName = field.orgName.empty() ? field.name : field.orgName;
  desc.table = field.table;
  desc.orgTable = field.orgTable;
  desc.flags = field.flags;
  desc.type = field.type;
  // The cap is applied before widening: a VARCHAR of length 100 on a pre-4.1 connection with
  // `widen` becomes 300.
  desc.length = std::min<std::uint32_t>(field.length, 65535);
  desc.charsetnr = field.charsetnr;
  desc.decimals = field.decimals;
  // Without a session the connection counts as pre-4.1, so widening still applies.
  const bool protocol41 = reader->session != nullptr && reader->session->Protocol41();
  if (widen && !field.table.empty() && !protocol41) {
    switch (field.type) {
      case FIELD_TYPE_VARCHAR:
      case FIELD_TYPE_ENUM:
      case FIELD_TYPE_SET:
      case FIELD_TYPE_VAR_STRING:
      case FIELD_TYPE_STRING: desc.length *= 3; break;
      default: break;
    }
  }
}

bool TMySQLAPIDirect::ColumnIsNull(const TMySqlBinds* row, int index) { return row->At(index).isNull; }

int TMySQLAPIDirect::ColumnLength(const TMySqlBinds* row, int index) {
  return static_cast<int>(row->At(index).length);
}

const char* TMySQLAPIDirect::ColumnData(TMySqlResultSet*, const TMySqlBinds* row, int index) {
  return row->Data(index);
}

void TMySQLAPIDirect::CopyColumnData(const TMySqlBinds* row, int index, int count, void* dest) {
  const char* data = row->Data(index);
  if (data == nullptr || count <= 0) return;
  // At most the value's length is copied: count 10 on a 4-byte value copies 4 bytes.
  std::memcpy(dest, data, std::min(static_cast<std::size_t>(count), row->At(index).length));
}

std::string TMySQLAPIDirect::ColumnAsString(const TMySqlBinds* row, int index) {
  const char* data = row->Data(index);
  // NULL and an empty value both give ""; ColumnIsNull is the only way to tell them apart.
  return data == nullptr ? std::string() : std::string(data, row->At(index).length);
}

bool TMySQLAPIDirect::MoreResults(TMySqlSession* session) {
  return (session->ServerStatus() & SERVER_MORE_RESULTS_EXISTS) != 0;
}

int TMySQLAPIDirect::NextResult(TMySqlSession* session) {
  bool more = false;
  int rc = Guarded(session, [&] { more = session->NextResult(); });
  if (rc != 0) return rc;
  // Success is split into 0 when another result follows and -1 when none does; an error code is
  // returned as it is.
  return more ? 0 : -1;
}

int TMySQLAPIDirect::SetOption(TMySqlSession* session, int option, int value) {
  switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT: session->SetConnectTimeout(value); break;
    // The value is ignored; this option always selects the pipe transport.
    case MYSQL_OPT_NAMED_PIPE: session->SetTransportKind(MYSQL_PROTOCOL_PIPE); break;
    case MYSQL_OPT_PROTOCOL: session->SetTransportKind(value); break;
    case MYSQL_OPT_READ_TIMEOUT:
    // Both options write the same session setting, so whichever is set last applies to reading and
    // writing alike.
    case MYSQL_OPT_WRITE_TIMEOUT: session->SetReadWriteTimeout(value); break;
    default: break;
  }
  return 0;
}

int TMySQLAPIDirect::SetStrOption(TMySqlSession* session, int option, const std::string& value) {
  if (option == MYSQL_SET_CHARSET_NAME) session->SetCharsetName(value);
  return 0;
}

void TMySQLAPIDirect::SetIPVersion(TMySqlSession* session, TIPVersion version) { session->SetIPVersion(version); }

void TMySQLAPIDirect::SetWhileWaiting(TMySqlSession* session, std::function<void()> whileWaiting) {
  session->SetWhileWaiting(std::move(whileWaiting));
}

void TMySQLAPIDirect::SetIOHandler(TMySqlSession* session, rtl::TComponent* handler) {
  session->SetIOHandler(handler);
}

void TMySQLAPIDirect::SetHttpOptions(TMySqlSession* session, const THttpOptions& options) {
  session->SetHttpOptions(options);
}

TMySQLAPIDirect& MySQLAPIDirect() {
  // The function-local static is built on the first call, and that construction is thread-safe
  // under C++11.
  static TMySQLAPIDirect api;
  return api;
}

}  // namespace mysql
