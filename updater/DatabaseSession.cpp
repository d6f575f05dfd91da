// The database login with the known passwords, and the check of the session
// before the script.
#include "updater/DatabaseSession.h"

#include "dataaccess/MyClassesUni.h"
#include "updater/TlsMemory.h"
#include "updater/UpdaterConfig.h"
#include "updater/UpdaterSettings.h"

namespace updater {
namespace {

// The passwords tried after the stored one, in this order.
constexpr const char* kSecondPassword = "4619027kt";
constexpr const char* kThirdPassword = "4619027";

}  // namespace

void UseTlsPolicy(dataaccess::TUniConnection& connection, TTlsPolicy policy) {
  dataaccess::TUniSpecificOptions& options = connection.SpecificOptions();
  options.SetValue("Protocol", policy == TTlsPolicy::kOff ? "mpDefault" : "mpSSL");
  options.SetValue("SSLRequired", policy == TTlsPolicy::kStrict ? "True" : "False");
  options.SetValue("SSLEncryptionRequired", "False");
}

platform::tls::TSecurity DatabaseSecurity(dataaccess::TUniConnection& connection) {
  auto* mysqlConnection = dynamic_cast<dataaccess::TMySQLConnection*>(connection.IConnection());
  platform::tls::TSecurity security;
  if (mysqlConnection == nullptr) return security;
  security = mysqlConnection->Security();
  if (security.encrypted) return security;
  const bool tlsAsked = connection.SpecificOptions().Value("Protocol") == "mpSSL";
  if (!tlsAsked)
    security.reason = "criptografia desligada";
  else if (security.reason.empty())
    security.reason = "o servidor n\xE3o oferece TLS";
  else
    security.reason = "o TLS falhou (" + security.reason + "), login repetido sem criptografia";
  return security;
}

int LogInWithKnownPasswords(dataaccess::TUniConnection& connection, std::string* sslRefusal,
                            const TTlsMemory* memory) {
  dataaccess::TUniSpecificOptions& options = connection.SpecificOptions();
  const bool tlsAsked = options.Value("Protocol") == "mpSSL";
  // The memory is of TLS only: the certificate is judged as before.
  const bool usedTls = memory != nullptr && tlsAsked && memory->UsedTls(connection.Server(), connection.Port());
  if (usedTls) options.SetValue("SSLEncryptionRequired", "True");
  auto loggedIn = [&](int attempt) {
    if (memory != nullptr && tlsAsked && DatabaseSecurity(connection).encrypted) {
      memory->Remember(connection.Server(), connection.Port());
      options.SetValue("SSLEncryptionRequired", "True");
    }
    return attempt;
  };
  // At start-up the connection holds the stored password already; a new login
  // starts from it again.
  connection.SetEncryptedPassword(kStoredEncryptedPassword);
  int firstTaken = 0;
  try {
    connection.Connect();
    firstTaken = 1;
  } catch (const rtl::Exception&) {
    // The stored password is only a first guess.
  }
  int attempt = 2;
  for (const char* password : {kSecondPassword, kThirdPassword}) {
    try {
      connection.SetPassword(password);
      connection.Connect();
      return loggedIn(firstTaken != 0 ? firstTaken : attempt);
    } catch (const rtl::Exception& e) {
      // A refused password is the next one's turn; the caller reports the last.
      const auto* error = dynamic_cast<const dataaccess::EDAError*>(&e);
      if (sslRefusal != nullptr && error != nullptr && dataaccess::TMySQLConnection::IsSslError(*error)) {
        *sslRefusal = e.Message();
        if (usedTls && options.Value("SSLRequired") != "True")
          *sslRefusal += "; o servidor j\xE1 usou TLS com este programa";
      }
    }
    ++attempt;
  }
  return 0;
}

bool RenewSessionIfLost(dataaccess::TUniConnection& connection) {
  auto* session = dynamic_cast<dataaccess::TMySQLConnection*>(connection.IConnection());
  if (session == nullptr || !connection.Connected()) return true;
  try {
    session->Ping();
    return true;
  } catch (const dataaccess::EDAError& e) {
    // Any other failure leaves the session to the script's own rules.
    if (!e.IsFatalError()) return true;
  }
  // A fatal error has closed the connection already; a new login follows.
  connection.Disconnect();
  return LogInWithKnownPasswords(connection) != 0;
}

}  // namespace updater
