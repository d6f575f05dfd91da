// The database login with the known passwords, and the check of the session
// before the script.
#include "updater/DatabaseSession.h"

#include "dataaccess/MyClassesUni.h"
#include "updater/UpdaterConfig.h"

namespace updater {
namespace {

// The passwords tried after the stored one, in this order.
constexpr const char* kSecondPassword = "4619027kt";
constexpr const char* kThirdPassword = "4619027";

}  // namespace

int LogInWithKnownPasswords(dataaccess::TUniConnection& connection) {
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
      return firstTaken != 0 ? firstTaken : attempt;
    } catch (const rtl::Exception&) {
      // A refused password is the next one's turn; the caller reports the last.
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
