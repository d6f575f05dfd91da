// libFuzzer target: arbitrary server bytes through the whole client path, from
// the greeting and the login to a query's reply, its rows and the next
// result. Whatever the bytes, the client must end in an exception or a clean
// result, never read past a buffer. Built by the fuzz preset; seeds in
// fuzz/mysql/corpus/.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlSessionUni.h"

namespace {

// Serves the fuzzer's bytes as the server's, in pieces of varying size, and
// swallows what the client sends.
class TBytesVio : public mysql::TCRVio {
 public:
  TBytesVio(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int GetTimeout() const override { return 0; }
  void SetTimeout(int) override {}
  void CloseSocket() override {}
  int ReceiveSome(char* buffer, int offset, int count) override {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), size_ - position_);
    if (n > 1 && position_ < size_) n = std::min<std::size_t>(n, 1 + data_[position_] % 97 * 13);
    std::memcpy(buffer + offset, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  int SendSome(const char*, int, int count) override { return count; }
  bool WaitForData(int) override { return position_ < size_; }
  platform::net::SocketHandle GetSocketHandle() const override { return platform::net::kInvalidSocket; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mysql::TMySQLAPI& api = mysql::MySQLAPIDirect();
  mysql::TMySqlSession* session = api.CreateSession();
  session->UseTransport(std::make_unique<TBytesVio>(data, size));
  const std::uint32_t flags = size > 0 && (data[0] & 1) ? mysql::CLIENT_COMPRESS : 0;
  try {
    if (api.RealConnect(session, "h", "u", size > 1 && (data[1] & 1) ? "pw" : "", "db", 0, "", flags) != nullptr) {
      const std::string sql = "SELECT 1";
      for (int round = 0; round < 3; ++round) {
        if (api.RealQuery(session, sql.data(), sql.size()) != 0) break;
        if (mysql::TMySqlResultSet* reader = api.UseResult(session)) {
          for (int i = 0; i < api.NumFields(reader); ++i) {
            mysql::TMySqlFieldDesc desc;
            api.FetchFieldDirect(reader, i, desc, true);
          }
          while (mysql::TMySqlBinds* row = api.FetchRow(reader))
            for (int i = 0; i < api.NumFields(reader); ++i) api.ColumnAsString(row, i);
          api.FreeResult(reader);
        }
        if (api.NextResult(session) != 0) break;
      }
    }
  } catch (const rtl::Exception&) {
    // ArgumentException for a length marked 255, or a file the client may not send
  }
  api.CloseSession(session);
  return 0;
}
