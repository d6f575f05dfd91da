// The updater's main window: its stored description, the start-up that
// connects the database, and the update command with its three stages:
// the backup of the managed program, the downloads, and the SQL script.
#include "updater/UAtualizador.h"

#include <deque>

#include "dataaccess/StatementBatch.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/UrlCache.h"
#include "rtl/SysUtils.h"
#include "ui/Application.h"
#include "ui/FrontEnd.h"
#include "updater/DatabaseSession.h"
#include "updater/FileListing.h"
#include "updater/UpdateSignature.h"
#include "updater/UpdaterConfig.h"

namespace updater {

namespace {

// The window's texts, in Windows-1252.
constexpr const char* kCaptionAtencao = "Aten\xE7\xE3o";
constexpr const char* kRenameWarning =
    "N\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando o sistema";
constexpr const char* kDatabaseWarning =
    "Erro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!";
constexpr const char* kDownloadWarning = "N\xE3o foi poss\xEDvel atualizar, por favor, tente mais tarde";
constexpr const char* kDatabaseNotUpdated = "Banco n\xE3o atualizado";
constexpr const char* kDatabaseUpdated = "Banco atualizado com sucesso!!!";
constexpr const char* kRestoreFailed =
    "N\xE3o foi poss\xEDvel devolver o programa ao seu nome. O programa est\xE1 no arquivo %s: renomeie este arquivo "
    "para %s.exe";

// The FTP account and folder that hold the update.
constexpr const char* kFtpUser = "kolde418";
constexpr const char* kFtpPassword = "qe4816vr";
constexpr const char* kServerFolder = "/public_html/sistema";

// A download goes to this name first and takes the file's own name only when
// it arrived whole.
constexpr const char* kPartialSuffix = ".baixando";

}  // namespace

TUpdaterSettings TUpdaterSettings::ForThisProgram(std::string updateKeyPem) {
  TUpdaterSettings settings;
  settings.programFolder = platform::ProgramFolder();
  settings.fallbackFolder = kFallbackFolder;
  settings.ftpHost = kFtpHost;
  settings.clock = platform::LocalNow;
  settings.updateKeyPem = std::move(updateKeyPem);
  settings.tlsPolicy = TlsPolicyNamed(kTlsPolicyName);
  rtl::TStringList names;
  names.SetText(kFtpTlsNames);
  for (const std::string& name : names)
    if (!rtl::Trim(name).empty()) settings.ftpTlsNames.push_back(rtl::Trim(name));
  return settings;
}

TTlsPolicy TlsPolicyNamed(const std::string& name) {
  if (name == "off") return TTlsPolicy::kOff;
  if (name == "strict") return TTlsPolicy::kStrict;
  return TTlsPolicy::kOpportunistic;
}

std::string BackupTimeStamp(const platform::LocalDateTime& t) {
  return rtl::Format("_%.2d%.2d%.4d_%.2d%.2d%.2d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

TfrmPrincipal::TfrmPrincipal(TUpdaterSettings settings, rtl::TComponent* owner)
    : ui::TForm(owner),
      settings_(std::move(settings)),
      runLog_(platform::JoinPath(settings_.programFolder, kRunLogName), settings_.clock),
      signatures_(settings_.updateKeyPem) {
  LoadDescription();
  OnCreate = [this](rtl::TObject* sender) { FormCreate(sender); };
  OnCloseQuery = [this](rtl::TObject*, bool& canClose) { canClose = !updating_; };
  AdvGlowButton1->OnClick = [this](rtl::TObject* sender) { AdvGlowButton1Click(sender); };
  IdFTP->OnWorkBegin = [this](rtl::TObject* s, ftp::TWorkMode m, std::int32_t max) { IdFTPWorkBegin(s, m, max); };
  IdFTP->OnWork = [this](rtl::TObject* s, ftp::TWorkMode m, std::int32_t count) { IdFTPWork(s, m, count); };
  IdFTP->OnWorkEnd = [this](rtl::TObject* s, ftp::TWorkMode m) { IdFTPWorkEnd(s, m); };
  IdFTP->OnConnectionSecurity = [this](rtl::TObject*, bool data, const platform::tls::TSecurity& security) {
    runLog_.Connection(data ? "FTP dados" : "FTP controle", security);
  };
}

TfrmPrincipal::~TfrmPrincipal() { BeginDestroy(); }

// The window's stored description: every control and component with its
// settings, in the order of creation.
void TfrmPrincipal::LoadDescription() {
  SetName("frmPrincipal");
  SetCaption(kApplicationTitle);
  SetClientSize(521, 280);
  SetBorderStyle(ui::TFormBorderStyle::bsSingle);
  SetMaximizeBox(false);
  SetPosition(ui::TPosition::poDesktopCenter);
  SetColor(ui::clBtnFace);
  Font() = ui::TFont{"Tahoma", -11, false, ui::clWindowText};

  auto place = [](ui::TControl* c, const char* name, int l, int t, int w, int h) {
    c->SetName(name);
    c->SetBounds(l, t, w, h);
    c->Font() = ui::TFont{"Tahoma", -11, false, ui::clWindowText};
  };
  auto label = [&](const char* name, int l, int t, int w, int h, const char* caption, bool visible) {
    auto* c = new ui::TLabel(this);
    place(c, name, l, t, w, h);
    c->SetCaption(caption);
    c->SetVisible(visible);
    return c;
  };
  auto edit = [&](const char* name, int l, int t, int w, int h, const char* text, int tabOrder) {
    auto* c = new ui::TEdit(this);
    place(c, name, l, t, w, h);
    c->SetText(text);
    c->SetVisible(false);
    c->SetTabOrder(tabOrder);
    return c;
  };

  Gauge1 = new ui::TGauge(this);
  place(Gauge1, "Gauge1", 0, 121, 521, 20);
  Gauge1->SetAlign(ui::TAlign::alBottom);
  Gauge1->SetForeColor(ui::clNavy);
  Gauge1->Font().height = -12;

  Label1 = label("Label1", 263, 7, 88, 13, "Endere\xE7o Servidor", false);
  Label2 = label("Label2", 263, 28, 26, 13, "Porta", false);
  Label3 = label("Label3", 263, 49, 36, 13, "Usu\xE1rio", false);
  Label4 = label("Label4", 263, 69, 30, 13, "Senha", false);
  Label5 = label("Label5", 263, 91, 94, 13, "Arquivo no servidor", false);
  Label6 = label("Label6", 263, 133, 54, 13, "Pasta Local", false);
  Label7 = label("Label7", 0, 141, 521, 13, "Lista dos arquivos", true);
  Label7->SetAlign(ui::TAlign::alBottom);
  Label7->Font().bold = true;
  Label8 = label("Label8", 263, 112, 84, 13, "Pasta no servidor", false);

  AdvGlowButton1 = new ui::TAdvGlowButton(this);
  place(AdvGlowButton1, "AdvGlowButton1", 8, 49, 177, 41);
  AdvGlowButton1->SetCaption("ATUALIZAR SISTEMA");
  AdvGlowButton1->SetTabOrder(0);
  auto& look = AdvGlowButton1->Look();
  look.checked = {16111818, 16367008};
  look.down = {16111818, 16367008};
  look.hot = {16117985, 16372402};
  look.disabled = {15921906, 15921906};
  look.mirrorHot = {16107693, 16775412};
  look.mirrorDown = {16102556, 16768988};
  look.mirrorChecked = {16102556, 16768988};
  look.mirrorDisabled = {11974326, 15921906};

  EditArquivoServidor = edit("EditArquivoServidor", 361, 87, 157, 21, "", 1);
  EditCaminho = edit("EditCaminho", 358, 3, 159, 21, "ftp.servidor.com.br", 2);
  EditPasta = edit("EditPasta", 361, 129, 157, 21, "", 3);
  EditPasta->SetShowHint(false);
  EditPastaServer = edit("EditPastaServer", 361, 108, 157, 21, "", 4);
  EditPastaServer->SetShowHint(false);
  EditPorta = edit("EditPorta", 361, 24, 41, 21, "21", 5);
  EditSenha = edit("EditSenha", 361, 66, 103, 21, "", 6);
  EditSenha->SetPasswordChar('*');
  EditUsuario = edit("EditUsuario", 361, 45, 103, 21, "", 7);

  ListBox1 = new ui::TListBox(this);
  place(ListBox1, "ListBox1", 0, 154, 521, 126);
  ListBox1->SetAlign(ui::TAlign::alBottom);
  ListBox1->SetTabOrder(8);
  ListBox1->SetItemHeight(13);

  IdFTP = new ftp::TIdFTP(this);
  IdFTP->SetName("IdFTP");
  IdFTP->AutoLogin = true;
  IdFTP->Passive = true;
  IdFTP->ProxySettings.ProxyType = ftp::TIdFtpProxyType::fpcmNone;
  IdFTP->ProxySettings.Port = 0;
  IdFTP->SetReadTimeout(0);

  UniConnection1 = new dataaccess::TUniConnection(this);
  UniConnection1->SetName("UniConnection1");
  UniConnection1->SetProviderName("MySQL");
  UniConnection1->SetPort(3306);
  UniConnection1->SetDatabase("raduzu");
  UniConnection1->SetUsername("root");
  UniConnection1->SetServer("localhost");
  UniConnection1->LoginPrompt = false;
  UniConnection1->SetEncryptedPassword(kStoredEncryptedPassword);

  qryInsert = new dataaccess::TUniQuery(this);
  qryInsert->SetName("qryInsert");
  qryInsert->SetConnection(UniConnection1);

  MySQLUniProvider1 = new dataaccess::TMySQLUniProvider(this);
  MySQLUniProvider1->SetName("MySQLUniProvider1");
}

std::string TfrmPrincipal::ProgramFile(const std::string& name) const {
  return platform::JoinPath(settings_.programFolder, name);
}

std::string TfrmPrincipal::FallbackFile(const std::string& name) const {
  return platform::JoinPath(settings_.fallbackFolder, name);
}

// ---- start-up ---------------------------------------------------------------

void TfrmPrincipal::FormCreate(rtl::TObject*) {
  runLog_.RunStarted(kProgramVersion);
  EditCaminho->SetText(settings_.ftpHost);
  EditUsuario->SetText(kFtpUser);
  EditSenha->SetText(kFtpPassword);
  ArquivoServidor = "TVQ.exe";
  EditArquivoServidor->SetText(ArquivoServidor);
  EditPastaServer->SetText(kServerFolder);
  EditPasta->SetText(settings_.programFolder);
  ConnectDatabase();
}

// The database named by sys.txt and banco.txt, with the stored password, then
// the two fixed ones. Only the last failure is reported, without its text.
void TfrmPrincipal::ConnectDatabase() {
  std::string settingsPath = ProgramFile("sys.txt");
  if (!platform::FileExists(settingsPath)) {
    settingsPath = FallbackFile("sys.txt");
    if (!platform::FileExists(settingsPath)) return;
  }
  const std::string server = platform::ReadFirstLine(settingsPath);
  UniConnection1->Disconnect();
  UniConnection1->SetServer(server);
  if (platform::FileExists(ProgramFile("banco.txt")))
    UniConnection1->SetDatabase(platform::ReadFirstLine(ProgramFile("banco.txt")));
  else if (platform::FileExists(FallbackFile("banco.txt")))
    UniConnection1->SetDatabase(platform::ReadFirstLine(FallbackFile("banco.txt")));

  UseTlsPolicy(*UniConnection1, settings_.tlsPolicy);
  std::string sslRefusal;
  const int attempt = LogInWithKnownPasswords(*UniConnection1, &sslRefusal);
  runLog_.DatabaseLogin(server, UniConnection1->Database(), attempt);
  if (attempt != 0) {
    runLog_.Connection("com o banco de dados", DatabaseSecurity(*UniConnection1));
    return;
  }
  if (!sslRefusal.empty())
    runLog_.Connection("com o banco de dados", {.encrypted = false, .reason = "recusada: " + sslRefusal});
  ShowBox(kDatabaseWarning, std::string(kCaptionAtencao) + "!", ui::kMbOk | ui::kMbIconWarning);
}

// ---- the update command -----------------------------------------------------

void TfrmPrincipal::AdvGlowButton1Click(rtl::TObject*) {
  if (updating_) return;
  // The window keeps taking input while files download: the button stays off
  // and the window refuses to close until the command has run to its end.
  struct Running {
    TfrmPrincipal& form;
    explicit Running(TfrmPrincipal& f) : form(f) {
      form.updating_ = true;
      form.AdvGlowButton1->SetEnabled(false);
    }
    ~Running() {
      form.updating_ = false;
      form.AdvGlowButton1->SetEnabled(true);
    }
  } running(*this);

  try {
    RunCommand();
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const rtl::Exception& e) {
    // The standard error box that follows is the command's last word.
    runLog_.MessageShown(e.Message());
    throw;
  }
}

void TfrmPrincipal::RunCommand() {
  if (!signatures_.Required())
    runLog_.Write("assinaturas: programa sem chave embutida, arquivos baixados n\xE3o verificados");
  else if (!signatures_.KeyFault().empty())
    runLog_.Write("assinaturas: a chave embutida n\xE3o serve (" + signatures_.KeyFault() +
                  "), todo arquivo baixado ser\xE1 recusado");
  DataHoraBackup = BackupTimeStamp(settings_.clock());
  ArquivoBackup = ProgramFile(std::string(kManagedProgram) + DataHoraBackup + ".exe");
  const std::string managed = ProgramFile(std::string(kManagedProgram) + ".exe");
  bool backedUp = false;
  if (platform::FileExists(managed)) {
    if (!WaitingWhileHeld(managed, [&] { return platform::MoveFileNoReplace(managed, ArquivoBackup); })) {
      ShowBox(kRenameWarning, kCaptionAtencao, ui::kMbOk | ui::kMbIconWarning);
      throw rtl::EAbort();
    }
    backedUp = true;
  }

  // The business program must still start when its new executable did not
  // arrive: the backup then goes back under the program's name.
  ArquivoServidor = std::string(kManagedProgram) + ".exe";
  bool programInPlace = false;
  try {
    programInPlace = BaixarArquivo();
  } catch (...) {
    if (backedUp) RestoreBackup();
    throw;
  }
  if (backedUp && !programInPlace) RestoreBackup();

  // A script that did not arrive must not leave an earlier one to be run
  // again in its place.
  ArquivoServidor = "at.txt";
  const std::string script = ProgramFile(ArquivoServidor);
  auto removeScript = [&] { WaitingWhileHeld(script, [&] { return platform::RemoveFile(script); }); };
  bool scriptInPlace = false;
  try {
    scriptInPlace = BaixarArquivo();
  } catch (const ESignatureRefused& e) {
    // Told, then handled as a script that did not arrive.
    ShowBox(e.Message(), kCaptionAtencao, ui::kMbOk | ui::kMbIconError);
  } catch (...) {
    removeScript();
    throw;
  }
  if (!scriptInPlace) removeScript();
  AtualizarBanco();
}

// A backup that cannot take the program's name back must not go unnoticed:
// the user is told which file holds the program.
void TfrmPrincipal::RestoreBackup() {
  const std::string managed = ProgramFile(std::string(kManagedProgram) + ".exe");
  if (WaitingWhileHeld(ArquivoBackup, [&] { return platform::MoveFileNoReplace(ArquivoBackup, managed); })) return;
  ShowBox(rtl::Format(kRestoreFailed, platform::PathText(ArquivoBackup), kManagedProgram), kCaptionAtencao,
          ui::kMbOk | ui::kMbIconWarning);
}

bool TfrmPrincipal::WaitingWhileHeld(const std::string& path, const std::function<bool()>& fileCall) {
  std::uint64_t waitedMs = 0;
  const bool done = platform::RetryWhileHeld(fileCall, waitedMs, settings_.heldFileLimitMs);
  if (waitedMs > 0) runLog_.FileHeld(path, waitedMs, done ? 0 : platform::LastError());
  return done;
}

void TfrmPrincipal::ShowBox(const std::string& text, const std::string& caption, int flags) {
  runLog_.MessageShown(text);
  ui::Application().ShowMessageBox(text, caption, flags);
}

// ---- the download -----------------------------------------------------------

bool TfrmPrincipal::BaixarArquivo() {
  LimparCacheInternet();
  EditArquivoServidor->SetText(ArquivoServidor);
  EditPastaServer->SetText(kServerFolder);
  EditPasta->SetText(settings_.programFolder);
  if (!platform::DirectoryExists(EditPasta->Text())) platform::ForceDirectories(EditPasta->Text());

  IdFTP->SetHost(EditCaminho->Text());
  IdFTP->SetPort(rtl::StrToIntDef(EditPorta->Text(), 21));
  IdFTP->Username = EditUsuario->Text();
  IdFTP->Password = EditSenha->Text();
  // A server that falls silent ends the wait instead of holding the window.
  IdFTP->SetConnectTimeout(settings_.ftpSilenceLimitMs);
  IdFTP->SetReadTimeout(settings_.ftpSilenceLimitMs);
  IdFTP->TransferTimeout = settings_.ftpSilenceLimitMs;

  const std::uint64_t started = platform::TickCount();
  const std::string remoteName = EditArquivoServidor->Text();
  auto logDownload = [&](std::int64_t bytes, int attempts, bool complete) {
    runLog_.Download(remoteName, bytes, attempts, complete, static_cast<std::int64_t>(platform::TickCount() - started));
  };
  std::int64_t size = -1;
  ftpInClear_ = false;
  // Twice at most: once more in clear when the listing's TLS failed to start.
  for (int pass = 1;; ++pass) {
    try {
      IdFTP->Disconnect();
      try {
        OpenFtp();
      } catch (const ftp::EIdTLSStartFailed&) {
        throw;
      } catch (const ftp::EIdTLSCertificateNotVerified&) {
        throw;
      } catch (const ftp::EIdTLSClientTLSNotAvailable&) {
        throw;
      } catch (const rtl::Exception&) {
        // Not reported here: the change of folder below fails and says why.
      }
      IdFTP->ChangeDirectory(EditPastaServer->Text());

      rtl::TStringList names;
      ListServerFile(*IdFTP, ArquivoServidor, names);
      ListBox1->Clear();
      for (const std::string& name : names) ListBox1->AddItem(name);
      Gauge1->SetMaxValue(static_cast<std::int32_t>(ListBox1->Items().size()));
      Gauge1->SetMinValue(0);

      size = IdFTP->QueryFileSize(remoteName);
      break;
    } catch (const ftp::EIdTLSStartFailed& e) {
      if (pass == 1 && FallBackToClear(e)) continue;
      logDownload(0, 1, false);
      throw;
    } catch (...) {
      logDownload(0, 1, false);
      throw;
    }
  }
  TamanhoArquivo = static_cast<std::int32_t>(size);

  // A broken or refused transfer must not leave a cut file in place of a good
  // one: the file is fetched under a temporary name and takes its own name
  // only when all of it arrived; a break is resumed from what arrived.
  const std::string target = platform::JoinPath(EditPasta->Text(), remoteName);
  const std::string partial = target + kPartialSuffix;
  TResumedDownload download;
  download.pauseMs = settings_.retryPauseMs;
  download.Reconnect = [this] { ConnectFtp(); };
  download.OnTlsStartFailed = [this](const rtl::Exception& e) { return FallBackToClear(e); };
  download.OnSizeChanged = [this](std::int64_t newSize) { TamanhoArquivo = static_cast<std::int32_t>(newSize); };
  download.OnTransferStart = [this](std::int64_t held) { bytesHeld_ = held; };
  const TDownloadOutcome outcome = download.Run(*IdFTP, remoteName, partial, size);
  bytesHeld_ = 0;
  if (outcome.complete) {
    try {
      CheckDownload(remoteName, partial);
    } catch (...) {
      logDownload(outcome.bytes, outcome.attempts, false);
      WaitingWhileHeld(partial, [&] { return platform::RemoveFile(partial); });
      throw;
    }
  }
  const bool complete =
      outcome.complete && WaitingWhileHeld(partial, [&] { return platform::ReplaceFileWith(partial, target); });
  logDownload(outcome.bytes, outcome.attempts, complete);
  // The box says only that the update failed; support finds the reason here.
  if (!outcome.localError.empty()) runLog_.Write("download: " + remoteName + ": " + outcome.localError);
  if (!outcome.tlsError.empty()) runLog_.Write("download: " + remoteName + ": " + outcome.tlsError);
  if (!complete) {
    WaitingWhileHeld(partial, [&] { return platform::RemoveFile(partial); });
    ShowBox(kDownloadWarning, kCaptionAtencao, ui::kMbOk | ui::kMbIconWarning);
  }

  IdFTP->Disconnect();
  Label7->SetCaption("Lista dos arquivos ");
  ListBox1->Clear();
  return complete;
}

// A file the vendor's signature does not vouch for, or a program from another
// publisher than the installed one's, must never be used: the refusal names
// the file and what is wrong with its signature.
void TfrmPrincipal::CheckDownload(const std::string& remoteName, const std::string& path) {
  if (signatures_.Required()) {
    const TSignatureVerdict verdict = signatures_.Check(path, TUpdateSignatures::Fetch(*IdFTP, remoteName));
    runLog_.Write(SignatureRecord(remoteName, verdict));
    if (verdict != TSignatureVerdict::kVerified) throw ESignatureRefused(SignatureRefusal(remoteName, verdict));
  }
  if (remoteName != std::string(kManagedProgram) + ".exe") return;
  // The installed program is this run's backup by now.
  if (!platform::FileExists(ArquivoBackup)) {
    runLog_.Write("assinatura Authenticode de " + remoteName +
                  ": nenhum programa instalado, o editor do novo n\xE3o \xE9 comparado");
    return;
  }
  const TPublisherCheck publisher =
      ComparePublishers(remoteName, platform::ReadAuthenticode(ArquivoBackup), platform::ReadAuthenticode(path));
  runLog_.Write(publisher.record);
  if (!publisher.refusal.empty()) throw ESignatureRefused(publisher.refusal);
}

void TfrmPrincipal::ConnectFtp() {
  IdFTP->Disconnect();
  OpenFtp();
  IdFTP->ChangeDirectory(EditPastaServer->Text());
}

void TfrmPrincipal::OpenFtp() {
  const bool tls = settings_.tlsPolicy != TTlsPolicy::kOff && !ftpInClear_;
  const bool strict = settings_.tlsPolicy == TTlsPolicy::kStrict;
  IdFTP->SetUseTLS(!tls     ? ftp::TIdUseTLS::utNoTLSSupport
                   : strict ? ftp::TIdUseTLS::utUseRequireTLS
                            : ftp::TIdUseTLS::utUseExplicitTLS);
  IdFTP->DataPortProtection = tls ? ftp::TIdFTPDataPortSecurity::ftpdpsPrivate : ftp::TIdFTPDataPortSecurity::ftpdpsClear;
  IdFTP->RequireVerifiedCertificate = strict;
  IdFTP->CertificateNames = settings_.ftpTlsNames;
  try {
    IdFTP->Connect();
  } catch (const ftp::EIdTLSStartFailed& e) {
    if (!FallBackToClear(e)) throw;
    IdFTP->SetUseTLS(ftp::TIdUseTLS::utNoTLSSupport);
    IdFTP->DataPortProtection = ftp::TIdFTPDataPortSecurity::ftpdpsClear;
    IdFTP->Connect();
  }
  if (!tls || ftpInClear_) {
    platform::tls::TSecurity clear;
    clear.reason = settings_.tlsPolicy == TTlsPolicy::kOff ? "criptografia desligada na configura\xE7\xE3o"
                                                          : "nova tentativa sem TLS ap\xF3s falha do TLS";
    runLog_.Connection("FTP controle", clear);
  }
}

bool TfrmPrincipal::FallBackToClear(const rtl::Exception& failure) {
  if (settings_.tlsPolicy != TTlsPolicy::kOpportunistic || ftpInClear_) return false;
  runLog_.Write("FTP: o TLS falhou (" + failure.Message() + "), a sess\xE3o recome\xE7" "a sem criptografia");
  ftpInClear_ = true;
  return true;
}

void TfrmPrincipal::LimparCacheInternet() { platform::PurgeUrlCache(); }

void TfrmPrincipal::IdFTPWorkBegin(rtl::TObject*, ftp::TWorkMode, std::int32_t) {
  Gauge1->SetMinValue(0);
  // A server that gave no size leaves the size unknown: the bar stays empty.
  Gauge1->SetMaxValue(TamanhoArquivo < 0 ? 0 : TamanhoArquivo);
}

void TfrmPrincipal::IdFTPWork(rtl::TObject*, ftp::TWorkMode, std::int32_t workCount) {
  const std::int64_t held = bytesHeld_ + workCount;
  Gauge1->SetProgress(static_cast<std::int32_t>(held));
  SetCaption(rtl::Format("BAIXANDO  %d KB de %dKB", held / 1024, Gauge1->MaxValue() / 1024));
  ui::Application().ProcessMessages();
}

void TfrmPrincipal::IdFTPWorkEnd(rtl::TObject*, ftp::TWorkMode) { SetCaption(kApplicationTitle); }

// ---- the script -------------------------------------------------------------

// Every way out of the script step ends with a box and a line in the run log.
void TfrmPrincipal::AtualizarBanco() {
  const std::string script = ProgramFile(ArquivoServidor);
  if (!UniConnection1->Connected()) {
    // The start-up login failed, or a session lost earlier left the connection closed.
    runLog_.ScriptNotRun("sem conex\xE3o com o banco de dados");
    ShowBox(kDatabaseNotUpdated, kCaptionAtencao, ui::kMbOk | ui::kMbIconError);
    return;
  }
  if (!platform::FileExists(script)) {
    runLog_.ScriptNotRun("arquivo " + ArquivoServidor + " n\xE3o encontrado");
    ShowBox(kDatabaseNotUpdated, kCaptionAtencao, ui::kMbOk | ui::kMbIconError);
    return;
  }
  if (!RenewSessionIfLost(*UniConnection1)) {
    runLog_.ScriptNotRun("sess\xE3o com o banco de dados perdida e novo login recusado");
    ShowBox(kDatabaseNotUpdated, kCaptionAtencao, ui::kMbOk | ui::kMbIconError);
    return;
  }

  // Statements the server rejects are skipped: the script runs again with
  // every update. A lost session is different: the script stops there, on
  // this session and on any other, since its lines may depend on each other;
  // the user must not be told the database was updated.
  platform::TTextFileReader lines(script);
  // The first characters of each line whose outcome is still awaited, for the log.
  std::deque<std::string> awaited;
  int linesRun = 0;
  int failed = 0;
  dataaccess::TStatementBatch batch(*qryInsert);
  const dataaccess::TBatchEnd end = batch.Run(
      [&](std::string& line) {
        if (!lines.ReadLine(line)) return false;
        awaited.push_back(line.substr(0, kScriptLineShown));
        return true;
      },
      [&](const dataaccess::TStatementOutcome& outcome) {
        ++linesRun;
        if (!outcome.ok) {
          ++failed;
          runLog_.ScriptLineFailed(static_cast<int>(outcome.line), outcome.errorCode, outcome.message, awaited.front());
        }
        awaited.pop_front();
      });
  if (end.sessionLost) {
    runLog_.ScriptStopped(static_cast<int>(end.stopLine), end.error.errorCode, end.error.message,
                          static_cast<int>(end.lastSent), awaited.empty() ? std::string() : awaited.front());
  }
  runLog_.ScriptFinished(linesRun, failed);

  if (end.sessionLost)
    ShowBox(kDatabaseNotUpdated, kCaptionAtencao, ui::kMbOk | ui::kMbIconError);
  else
    ShowBox(kDatabaseUpdated, kCaptionAtencao, ui::kMbOk | ui::kMbIconInformation);
}

int RunApplication(ui::TFrontEnd& frontEnd, TUpdaterSettings settings) {
  dataaccess::RegisterMySQLUniProvider();
  ui::TApplication& application = ui::Application();
  application.SetTitle(kApplicationTitle);
  application.SetFrontEnd(&frontEnd);
  TfrmPrincipal form(std::move(settings));
  application.SetMainForm(&form);
  form.SetFrontEnd(&frontEnd);
  form.DoCreate();
  frontEnd.Run(form);
  application.SetFrontEnd(nullptr);
  return 0;
}

}  // namespace updater
