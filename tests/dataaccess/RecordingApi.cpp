// The recording API object of the data-access tests. See RecordingApi.h.
#include "tests/dataaccess/RecordingApi.h"

#include <deque>

namespace dataaccess_test {
namespace {

// Session handles are opaque to the layer: any distinct, stable address will do.
mysql::TMySqlSession* NewHandle() {
  // A deque does not move its elements when it grows at the back, so every earlier handle stays a
  // valid and distinct address. The handles are never freed; they last as long as the program.
  static std::deque<int> handles;
  handles.push_back(0);
  return reinterpret_cast<mysql::TMySqlSession*>(&handles.back());
}

}  // namespace

// compare(0, n, prefix) checks only the first n characters. A call shorter than the prefix never
// matches, and an empty prefix matches every call.
std::vector<std::string> TRecordingApi::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
  return found;
}

int TRecordingApi::Fail(const std::string& statement) {
  // failWith picks the error code for each statement; 0, or no hook at all, means success and
  // clears the text. A nonzero code gets a message that starts with CRLF and "#42000", like the
  // server errors the layer parses.
  lastError_ = failWith ? failWith(statement) : 0;
  lastErrorText_ = lastError_ != 0 ? "\r\n#42000scripted error " + std::to_string(lastError_) : std::string();
  return lastError_;
}

mysql::TMySqlSession* TRecordingApi::CreateSession() {
  calls.push_back("CreateSession");
  // openSessions goes up on each create and down on each close, so after balanced use it returns
  // to where it began.
  ++openSessions;
  return NewHandle();
}

int TRecordingApi::SetSsl(mysql::TMySqlSession*, const std::string& key, const std::string& cert,
                          const std::string& ca, const std::string& caPath, const std::string& cipher) {
  calls.push_back("SetSsl " + key + " " + cert + " " + ca + " " + caPath + " " + cipher);
  return 0;
}

int TRecordingApi::SetSslRequired(mysql::TMySqlSession*, bool required) {
  calls.push_back(std::string("SetSslRequired ") + (required ? "1" : "0"));
  return 0;
}

int TRecordingApi::SetSslEncryptionRequired(mysql::TMySqlSession*, bool required) {
  calls.push_back(std::string("SetSslEncryptionRequired ") + (required ? "1" : "0"));
  return 0;
}

mysql::TMySqlSession* TRecordingApi::RealConnect(mysql::TMySqlSession* session, const std::string& host,
                                                 const std::string& user, const std::string& password,
                                                 const std::string& database, unsigned port, const std::string&,
                                                 std::uint32_t clientFlags) {
  calls.push_back("RealConnect " + host + " " + user + " " + password + " " + database + " " + std::to_string(port) +
                  " " + std::to_string(clientFlags));
  // The session is returned only when connectError is 0; any other value returns nullptr. Code
  // 2003 gets the cannot-connect text, and every other nonzero code gets an access-denied text.
  lastError_ = connectError;
  lastErrorText_ = connectError == 2003 ? "Can't connect to MySQL server on '" + host + "' (10061)"
                   : connectError != 0  ? "\r\n#28000Access denied"
                                        : std::string();
  return connectError == 0 ? session : nullptr;
}

void TRecordingApi::CloseSession(mysql::TMySqlSession*) {
  calls.push_back("CloseSession");
  --openSessions;
}

int TRecordingApi::SelectDb(mysql::TMySqlSession*, const std::string& name) {
  calls.push_back("SelectDb " + name);
  // The switch is passed to failWith as "USE name", so a script can make it fail like any
  // statement.
  return Fail("USE " + name);
}

int TRecordingApi::RealQuery(mysql::TMySqlSession*, const char* statement, std::size_t length) {
  // While not recording, the query succeeds at once and leaves calls, queries and failWith
  // untouched.
  if (!record) return 0;
  std::string text(statement, length);
  calls.push_back("RealQuery " + text);
  queries.push_back(text);
  return Fail(text);
}

int TRecordingApi::QueueQuery(mysql::TMySqlSession*, const char* statement, std::size_t length) {
  std::string text(statement, length);
  if (record) {
    calls.push_back("QueueQuery " + text);
    queries.push_back(text);
  }
  // The text is queued even while not recording, so that ReadQueuedReply pairs each reply with its
  // own statement in order.
  queued_.push_back(std::move(text));
  return 0;
}

int TRecordingApi::ReadQueuedReply(mysql::TMySqlSession*) {
  if (record) calls.push_back("ReadQueuedReply");
  // A reply with nothing queued gives CR_COMMANDS_OUT_OF_SYNC. While not recording, a queued reply
  // always succeeds.
  if (queued_.empty()) return mysql::CR_COMMANDS_OUT_OF_SYNC;
  std::string text = std::move(queued_.front());
  queued_.pop_front();
  return record ? Fail(text) : 0;
}

int TRecordingApi::Ping(mysql::TMySqlSession*) {
  calls.push_back("Ping");
  return 0;
}

int TRecordingApi::SetOption(mysql::TMySqlSession*, int option, int value) {
  // Only SetOption is skipped while not recording. SetStrOption, Ping and the SSL and IP calls are
  // always recorded.
  if (!record) return 0;
  calls.push_back("SetOption " + std::to_string(option) + " " + std::to_string(value));
  return 0;
}

int TRecordingApi::SetStrOption(mysql::TMySqlSession*, int option, const std::string& value) {
  calls.push_back("SetStrOption " + std::to_string(option) + " " + value);
  return 0;
}

void TRecordingApi::SetIPVersion(mysql::TMySqlSession*, mysql::TIPVersion version) {
  calls.push_back("SetIPVersion " + std::to_string(static_cast<int>(version)));
}

void TRecordingApi::SetHttpOptions(mysql::TMySqlSession*, const mysql::THttpOptions& options) {
  calls.push_back("SetHttpOptions " + options.url);
}

}  // namespace dataaccess_test
