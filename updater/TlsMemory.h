// The servers that have completed TLS with this program, kept between runs in
// atualizador.tls beside the run log. Under the opportunistic policy an
// attacker on the line can make a server look as if it offered no TLS (a 5xx
// to AUTH TLS, CLIENT_SSL taken out of the greeting, a handshake broken after
// 234); a server remembered here is therefore taken only over TLS, as the
// strict policy takes every server, though its certificate is still judged as
// the opportunistic policy judges it: the memory is of TLS, not of trust (a
// certificate changes on renewal). Deleting the file forgets every server.
//
// The file is text, one "host port" line per server; it is read afresh at
// each question and written whole under a new name that then replaces it, so
// that a crash never leaves half a memory. A missing or unreadable file is an
// empty memory; a memory that cannot be written stays as it was.
#pragma once

#include <string>
#include <utility>

namespace updater {

inline constexpr const char* kTlsMemoryName = "atualizador.tls";

class TTlsMemory {
 public:
  // The memory kept in the file at `path`.
  explicit TTlsMemory(std::string path) : path_(std::move(path)) {}

  // Whether the server at host:port has completed TLS with this program.
  bool UsedTls(const std::string& host, int port) const;
  // Adds host:port when it is not there yet. False when the file could not be
  // written.
  bool Remember(const std::string& host, int port) const;

 private:
  std::string path_;
};

// The memory of the program folder `folder`.
TTlsMemory TlsMemoryOf(const std::string& folder);

}  // namespace updater
