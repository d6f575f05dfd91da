// A MySQL API object for tests that records what the data-access layer hands
// it: the session options set before login, the login itself, and the exact
// bytes of every statement. It answers every statement with an OK reply (or a
// scripted error), so the rewriting and connect-sequence tests need no server.
// Behaviour tests run against the real MariaDB instead.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dataaccess/MyClassesUni.h"
#include "mysql/MySqlApiDirectUni.h"

namespace dataaccess_test {

class TRecordingApi : public mysql::TMySQLAPI {
 public:
  TRecordingApi() { InitClientVersion(); }

  // What the layer did, one line per call: "SetOption 0 15",
  // "SetStrOption 7 utf8", "RealConnect localhost root pw db 3306 65538",
  // "RealQuery <bytes>", "SelectDb x", "CloseSession", "Ping".
  std::vector<std::string> calls;
  // The bytes of every RealQuery, in order.
  std::vector<std::string> queries;
  // False: calls are answered but not recorded (for measuring the layer alone).
  bool record = true;

  // Scripting.
  std::string serverVersion = "5.7.30-log";
  int connectError = 0;                     // RealConnect fails with it
  // A statement's error code (0: OK), asked for every RealQuery and SelectDb.
  std::function<int(const std::string& statement)> failWith;
  std::int64_t affectedRows = 0;
  int openSessions = 0;

  // Lines of `calls` that start with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

  int ClientStructVer() const override { return 0; }
  bool Loaded() const override { return true; }
  void Load() override {}
  void Unload() override {}
  void InitClientVersion() override {
    clientKind_ = mysql::ckDirect;
    clientVersion_ = "8.0.0 Direct";
  }

  int NumFields(mysql::TMySqlResultSet*) override { return 0; }
  int FieldCount(mysql::TMySqlSession*) override { return 0; }
  std::int64_t AffectedRows(mysql::TMySqlSession*) override { return lastError_ == 0 ? affectedRows : 0; }
  std::int64_t InsertId(mysql::TMySqlSession*) override { return 0; }
  int ErrorCode(mysql::TMySqlSession*) override { return lastError_; }
  std::string ErrorText(mysql::TMySqlSession*) override { return lastErrorText_; }
  std::string Info(mysql::TMySqlSession*) override { return {}; }
  std::uint32_t ThreadId(mysql::TMySqlSession*) override { return 1; }
  std::string CharacterSetName(mysql::TMySqlSession*) override { return {}; }
  mysql::TMySqlSession* CreateSession() override;
  int SetSsl(mysql::TMySqlSession*, const std::string& key, const std::string& cert, const std::string& ca,
             const std::string& caPath, const std::string& cipher) override;
  int SetSslRequired(mysql::TMySqlSession*, bool required) override;
  int SetSslEncryptionRequired(mysql::TMySqlSession*, bool required) override;
  platform::tls::TSecurity Security(mysql::TMySqlSession*) override { return {}; }
  mysql::TMySqlSession* RealConnect(mysql::TMySqlSession* session, const std::string& host, const std::string& user,
                                    const std::string& password, const std::string& database, unsigned port,
                                    const std::string& pipeName, std::uint32_t clientFlags) override;
  void CloseSession(mysql::TMySqlSession* session) override;
  int SelectDb(mysql::TMySqlSession*, const std::string& name) override;
  int RealQuery(mysql::TMySqlSession*, const char* statement, std::size_t length) override;
  // Recorded as "QueueQuery <bytes>" and in `queries`; answered in order.
  int QueueQuery(mysql::TMySqlSession*, const char* statement, std::size_t length) override;
  int ReadQueuedReply(mysql::TMySqlSession*) override;
  std::size_t QueuedQueries(mysql::TMySqlSession*) override { return queued_.size(); }
  void DropQueuedQueries(mysql::TMySqlSession*) override { queued_.clear(); }
  int Kill(mysql::TMySqlSession*, std::uint32_t) override { return 0; }
  int Ping(mysql::TMySqlSession*) override;
  std::string ServerInfo(mysql::TMySqlSession*) override { return serverVersion; }
  std::string ClientInfo() override { return clientVersion_; }
  std::string HostInfo(mysql::TMySqlSession*) override { return {}; }
  mysql::TMySqlResultSet* UseResult(mysql::TMySqlSession*) override { return nullptr; }
  mysql::TMySqlBinds* FetchRow(mysql::TMySqlResultSet*) override { return nullptr; }
  void FreeResult(mysql::TMySqlResultSet*) override {}
  int SetRowBufferCount(mysql::TMySqlResultSet*, bool, int) override { return 0; }
  mysql::TMySqlBinds* FetchRowAt(mysql::TMySqlResultSet*, int) override { return nullptr; }
  void FetchFieldDirect(mysql::TMySqlResultSet*, int, mysql::TMySqlFieldDesc&, bool) override {}
  bool ColumnIsNull(const mysql::TMySqlBinds*, int) override { return true; }
  int ColumnLength(const mysql::TMySqlBinds*, int) override { return 0; }
  const char* ColumnData(mysql::TMySqlResultSet*, const mysql::TMySqlBinds*, int) override { return nullptr; }
  void CopyColumnData(const mysql::TMySqlBinds*, int, int, void*) override {}
  std::string ColumnAsString(const mysql::TMySqlBinds*, int) override { return {}; }
  bool MoreResults(mysql::TMySqlSession*) override { return false; }
  int NextResult(mysql::TMySqlSession*) override { return -1; }
  int SetOption(mysql::TMySqlSession*, int option, int value) override;
  int SetStrOption(mysql::TMySqlSession*, int option, const std::string& value) override;
  void SetIPVersion(mysql::TMySqlSession*, mysql::TIPVersion version) override;
  void SetIOHandler(mysql::TMySqlSession*, rtl::TComponent*) override {}
  void SetWhileWaiting(mysql::TMySqlSession*, std::function<void()>) override {}
  void SetHttpOptions(mysql::TMySqlSession*, const mysql::THttpOptions& options) override;

 private:
  int Fail(const std::string& statement);

  int lastError_ = 0;
  std::string lastErrorText_;
  std::deque<std::string> queued_;
};

// Installs a recording API object as the layer's direct API for one scope.
class TRecordingApiScope {
 public:
  explicit TRecordingApiScope(TRecordingApi& api) { dataaccess::SetDirectMySQLAPI(&api); }
  ~TRecordingApiScope() { dataaccess::SetDirectMySQLAPI(nullptr); }
  TRecordingApiScope(const TRecordingApiScope&) = delete;
  TRecordingApiScope& operator=(const TRecordingApiScope&) = delete;
};

}  // namespace dataaccess_test
