// The updater's main window, TfrmPrincipal: the only place that knows the whole
// job. At start-up it presets the FTP settings and connects the database; its
// one button keeps the managed program under a time-stamped backup name,
// downloads the new program and the SQL script, and applies the script.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "ftp/IdFTP.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "ui/Controls.h"
#include "ui/FrontEnd.h"
#include "updater/ResumedDownload.h"
#include "updater/RunLog.h"
#include "updater/UpdateSignature.h"

namespace updater {

// How long the updater waits for the FTP server (the connect, a reply, the
// next bytes of a listing or a file) before it gives that step up.
inline constexpr int kFtpSilenceLimitMs = 30000;

// When the FTP and database connections are encrypted: never; whenever the
// server offers it (a certificate that does not verify is still used, and a
// failed TLS start is tried once more in clear); or always, with a verified
// certificate, or the step fails.
enum class TTlsPolicy { kOff, kOpportunistic, kStrict };

// The policy named "off", "opportunistic" or "strict"; opportunistic for any other name.
TTlsPolicy TlsPolicyNamed(const std::string& name);

// What the window takes from its surroundings, so that a test can build one for
// any folder and any instant. The program entries pass the real ones.
struct TUpdaterSettings {
  std::string programFolder;
  std::string fallbackFolder;
  std::string ftpHost;
  std::function<platform::LocalDateTime()> clock;
  int ftpSilenceLimitMs = kFtpSilenceLimitMs;
  unsigned retryPauseMs = kRetryPauseMs;
  // How long a rename, replace or removal of the update's files waits for a
  // file another program holds.
  unsigned heldFileLimitMs = platform::kHeldFileLimitMs;
  // The vendor's public key (PEM) the downloaded files' signatures must
  // verify under; "" asks for no signature.
  std::string updateKeyPem;
  TTlsPolicy tlsPolicy = TTlsPolicy::kOpportunistic;
  // More names the FTP server's certificate may carry besides the FTP host.
  std::vector<std::string> ftpTlsNames;

  // The running program's folder, the configured fallback folder and FTP host,
  // the local clock, and the update key its entry was built with.
  static TUpdaterSettings ForThisProgram(std::string updateKeyPem);
};

inline constexpr const char* kApplicationTitle = "ATUALIZADOR DO SISTEMA";
inline constexpr const char* kManagedProgram = "Torvaquelim";

// "_ddmmyyyy_hhmmss" for a local date and time.
std::string BackupTimeStamp(const platform::LocalDateTime& t);

class TfrmPrincipal : public ui::TForm {
 public:
  explicit TfrmPrincipal(TUpdaterSettings settings, rtl::TComponent* owner = nullptr);
  ~TfrmPrincipal() override;

  // Controls and components, in the order of their declaration.
  ui::TAdvGlowButton* AdvGlowButton1;
  ftp::TIdFTP* IdFTP;
  dataaccess::TUniConnection* UniConnection1;
  dataaccess::TUniQuery* qryInsert;
  dataaccess::TMySQLUniProvider* MySQLUniProvider1;
  ui::TEdit* EditArquivoServidor;
  ui::TEdit* EditCaminho;
  ui::TEdit* EditPasta;
  ui::TEdit* EditPastaServer;
  ui::TEdit* EditPorta;
  ui::TEdit* EditSenha;
  ui::TEdit* EditUsuario;
  ui::TGauge* Gauge1;
  ui::TLabel* Label1;
  ui::TLabel* Label2;
  ui::TLabel* Label3;
  ui::TLabel* Label4;
  ui::TLabel* Label5;
  ui::TLabel* Label6;
  ui::TLabel* Label7;
  ui::TLabel* Label8;
  ui::TListBox* ListBox1;

  // The state of the running command.
  std::string ArquivoServidor;    // the file the next download fetches
  std::string ArquivoBackup;      // path of this run's backup of the managed program
  std::string DataHoraBackup;     // this run's time stamp, "_ddmmyyyy_hhmmss"
  std::int32_t TamanhoArquivo = 0;  // size of the file being downloaded; -1: unknown

  // The record of this program's runs, atualizador.log in the program folder.
  TRunLog& RunLog() { return runLog_; }

  // Handlers.
  void FormCreate(rtl::TObject* sender);
  void AdvGlowButton1Click(rtl::TObject* sender);
  void IdFTPWorkBegin(rtl::TObject* sender, ftp::TWorkMode mode, std::int32_t workCountMax);
  void IdFTPWork(rtl::TObject* sender, ftp::TWorkMode mode, std::int32_t workCount);
  void IdFTPWorkEnd(rtl::TObject* sender, ftp::TWorkMode mode);

  // The stages of the update command. BaixarArquivo tells whether the file
  // named by ArquivoServidor is now complete in the program folder.
  bool BaixarArquivo();
  void LimparCacheInternet();
  void AtualizarBanco();

 private:
  void LoadDescription();
  std::string ProgramFile(const std::string& name) const;
  std::string FallbackFile(const std::string& name) const;
  void ConnectDatabase();
  void RunCommand();
  void RestoreBackup();
  // Runs `fileCall`, a rename, replace or removal of `path`, waiting while
  // another program holds the file; a wait goes into the run log.
  bool WaitingWhileHeld(const std::string& path, const std::function<bool()>& fileCall);
  // The checks of a downloaded file at `path` before it takes its name: its
  // signature under the built-in key, and for the program the publisher of
  // the installed one; ESignatureRefused when it fails one.
  void CheckDownload(const std::string& remoteName, const std::string& path);
  // Login and change of folder on a new control connection.
  void ConnectFtp();
  // A new control connection with the encryption the policy asks for (none
  // after a failed TLS start under the opportunistic policy); a failed TLS
  // start is tried once more in clear where the policy allows.
  void OpenFtp();
  // Under the opportunistic policy, the first failed TLS start of this FTP
  // session: logged, and the session goes on in clear. False otherwise.
  bool FallBackToClear(const rtl::Exception& failure);
  // Shows a message box of the job and records its text.
  void ShowBox(const std::string& text, const std::string& caption, int flags);

  TUpdaterSettings settings_;
  TRunLog runLog_;
  TUpdateSignatures signatures_;
  // True while the update command runs; the window refuses to close meanwhile.
  bool updating_ = false;
  // The bytes a resumed transfer already held, so that progress goes on from them.
  std::int64_t bytesHeld_ = 0;
  // The FTP session runs in clear after a failed TLS start.
  bool ftpInClear_ = false;
};

// The program: the application object set up, the main window created and its
// start-up run, then the front-end's loop until the window closes.
int RunApplication(ui::TFrontEnd& frontEnd, TUpdaterSettings settings);

}  // namespace updater
