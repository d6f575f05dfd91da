// The updater's main window, TfrmPrincipal: its components and texts, the
// start-up that presets the FTP settings and connects the database, and the
// handlers that hand the button's click to the update job (UpdateJob) and turn
// the job's reports into the caption, the gauge, the list and the boxes; the
// window answers its messages while the job waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "ftp/IdFTP.h"
#include "ui/Controls.h"
#include "ui/FrontEnd.h"
#include "updater/JobReports.h"
#include "updater/RunLog.h"
#include "updater/UpdateJob.h"
#include "updater/UpdaterSettings.h"

namespace updater {

inline constexpr const char* kApplicationTitle = "ATUALIZADOR DO SISTEMA";

class TfrmPrincipal : public ui::TForm, private TJobReports {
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
  // The job's transfer reports: `workCount` counts the file's bytes held so
  // far (a resumed file's from its start).
  void IdFTPWorkBegin(rtl::TObject* sender, ftp::TWorkMode mode, std::int32_t workCountMax);
  void IdFTPWork(rtl::TObject* sender, ftp::TWorkMode mode, std::int64_t workCount);
  void IdFTPWorkEnd(rtl::TObject* sender, ftp::TWorkMode mode);

  // The job's stages run alone. BaixarArquivo tells whether the file named by
  // ArquivoServidor is now complete in the program folder.
  bool BaixarArquivo();
  void AtualizarBanco();

 private:
  void LoadDescription();
  std::string FallbackFile(const std::string& name) const;
  void ConnectDatabase();
  // The job's state the window keeps, after a click or a stage run alone.
  void TakeJobState();

  // TJobReports: the window's fields and controls.
  TFtpAccount DownloadBegins(const std::string& remoteName) override;
  void TransferBegins(std::int64_t fileSize) override;
  void TransferProgress(std::int64_t bytes) override;
  void TransferEnds() override;
  void FileListed(const std::vector<std::string>& names) override;
  void DownloadEnded() override;
  void ScriptProgress(std::int64_t answered, std::int64_t total) override;
  void ScriptEnded() override;
  void Waiting() override;
  void Box(const std::string& text, const std::string& caption, TBoxIcon icon) override;

  TUpdaterSettings settings_;
  TRunLog runLog_;
  // Made once the description has made the components it works with.
  std::optional<TUpdateJob> job_;
  // True while the update command runs; the window refuses to close meanwhile.
  bool updating_ = false;
};

// The program: the application object set up, the main window created and its
// start-up run, then the front-end's loop until the window closes.
int RunApplication(ui::TFrontEnd& frontEnd, TUpdaterSettings settings);

}  // namespace updater
