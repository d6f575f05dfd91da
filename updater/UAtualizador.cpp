// The updater's main window: its stored description, the start-up that
// connects the database, and the wiring of the update job to its controls.
#include "updater/UAtualizador.h"

#include <algorithm>

#include "platform/Files.h"
#include "rtl/Format.h"
#include "rtl/SysUtils.h"
#include "ui/Application.h"
#include "updater/DatabaseSession.h"
#include "updater/TlsMemory.h"
#include "updater/UpdaterConfig.h"

namespace updater {

namespace {

// The window's texts, in Windows-1252.
constexpr const char* kDatabaseWarning =
    "Erro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!";

// The FTP account and folder that hold the update.
constexpr const char* kFtpUser = "kolde418";
constexpr const char* kFtpPassword = "qe4816vr";
constexpr const char* kServerFolder = "/public_html/sistema";

}  // namespace

// settings_ is declared before runLog_ in the class, so it is already moved in when the log's path
// is built from settings_.programFolder here.
TfrmPrincipal::TfrmPrincipal(TUpdaterSettings settings, rtl::TComponent* owner)
    : ui::TForm(owner),
      settings_(std::move(settings)),
      runLog_(platform::JoinPath(settings_.programFolder, kRunLogName), settings_.clock) {
  // The description must come first: it creates IdFTP, UniConnection1 and qryInsert, which the
  // next line dereferences to hand them to the job; before it those pointers hold nothing valid.
  LoadDescription();
  // The window passes itself as the job's report sink; the cast reaches the privately inherited
  // TJobReports base, which only the window's own members can see.
  job_.emplace(settings_, runLog_, static_cast<TJobReports&>(*this), *IdFTP, *UniConnection1, *qryInsert);
  OnCreate = [this](rtl::TObject* sender) { FormCreate(sender); };
  // While a command runs, a close request is answered with no, since the job keeps pumping
  // messages and the window must outlive it.
  OnCloseQuery = [this](rtl::TObject*, bool& canClose) { canClose = !updating_; };
  AdvGlowButton1->OnClick = [this](rtl::TObject* sender) { AdvGlowButton1Click(sender); };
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

  // Each control gets its name, bounds and the window's Tahoma font here, so per-control font
  // changes (Gauge1's height, Label7's bold) must come after this call or they are overwritten.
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
  // Every edit is hidden: the FTP settings live in these invisible fields, which FormCreate
  // presets and DownloadBegins reads back for each download.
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
  // The port edit starts at 21; DownloadBegins also falls back to 21 when its text is not a
  // number.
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

  // These are only defaults: ConnectDatabase replaces the server, and the database when a
  // banco.txt is found, before logging in.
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

std::string TfrmPrincipal::FallbackFile(const std::string& name) const {
  return platform::JoinPath(settings_.fallbackFolder, name);
}

// ---- start-up ---------------------------------------------------------------

void TfrmPrincipal::FormCreate(rtl::TObject*) {
  // The run start is logged first, and ConnectDatabase comes last, so the edits are preset even
  // when the database step returns early or stops on its warning box.
  runLog_.RunStarted(kProgramVersion);
  EditCaminho->SetText(settings_.ftpHost);
  EditUsuario->SetText(kFtpUser);
  EditSenha->SetText(kFtpPassword);
  // The file name the next download fetches; DownloadBegins overwrites it with whatever name the
  // job asks for.
  ArquivoServidor = "TVQ.exe";
  EditArquivoServidor->SetText(ArquivoServidor);
  EditPastaServer->SetText(kServerFolder);
  EditPasta->SetText(settings_.programFolder);
  ConnectDatabase();
}

// The database named by sys.txt and banco.txt, with the stored password, then
// the two fixed ones. Only the last failure is reported, without its text.
void TfrmPrincipal::ConnectDatabase() {
  // The program folder's sys.txt wins over the fallback folder's; with neither, nothing is logged,
  // no login is tried and no box is shown, leaving the connection closed for the script step to
  // report.
  std::string settingsPath = settings_.ProgramFile("sys.txt");
  if (!platform::FileExists(settingsPath)) {
    settingsPath = FallbackFile("sys.txt");
    if (!platform::FileExists(settingsPath)) return;
  }
  const std::string server = platform::ReadFirstLine(settingsPath);
  // The connection is closed before its server changes, so the new server and database take effect
  // on the next login.
  UniConnection1->Disconnect();
  UniConnection1->SetServer(server);
  // Same search order for banco.txt; when neither copy exists, the database set in the description
  // stays.
  if (platform::FileExists(settings_.ProgramFile("banco.txt")))
    UniConnection1->SetDatabase(platform::ReadFirstLine(settings_.ProgramFile("banco.txt")));
  else if (platform::FileExists(FallbackFile("banco.txt")))
    UniConnection1->SetDatabase(platform::ReadFirstLine(FallbackFile("banco.txt")));

  // The TLS policy has to be set before the login attempts, which use it.
  UseTlsPolicy(*UniConnection1, settings_.tlsPolicy);
  std::string sslRefusal;
  const TTlsMemory tlsMemory = TlsMemoryOf(settings_.programFolder);
  // Zero means every attempt failed; the TLS memory lets the login treat a server that completed
  // TLS before as one taken only over TLS.
  const int attempt = LogInWithKnownPasswords(*UniConnection1, &sslRefusal, &tlsMemory);
  runLog_.DatabaseLogin(server, UniConnection1->Database(), attempt);
  if (attempt != 0) {
    runLog_.Connection("com o banco de dados", DatabaseSecurity(*UniConnection1));
    return;
  }
  // An SSL refusal is logged only on failure, as the likely reason the plain attempts were not
  // enough.
  if (!sslRefusal.empty())
    runLog_.Connection("com o banco de dados", {.encrypted = false, .reason = "recusada: " + sslRefusal});
  // The warning goes into the run log before the box, so it is recorded even if the box is never
  // dismissed.
  runLog_.MessageShown(kDatabaseWarning);
  ui::Application().ShowMessageBox(kDatabaseWarning, std::string(kCaptionAtencao) + "!", ui::kMbOk | ui::kMbIconWarning);
}

// ---- the update command -----------------------------------------------------

void TfrmPrincipal::AdvGlowButton1Click(rtl::TObject*) {
  // Messages are pumped while the job runs, so a second click must not start a second job inside
  // the first.
  if (updating_) return;
  // The window keeps taking input while the job runs (its waits and its
  // progress reports): the button stays off and the window refuses to close
  // until the command has run to its end.
  struct Running {
    TfrmPrincipal& form;
    explicit Running(TfrmPrincipal& f) : form(f) {
      form.updating_ = true;
      form.AdvGlowButton1->SetEnabled(false);
    }
    ~Running() {
      // The job's state is taken while updating_ is still true, before a close can be accepted.
      form.TakeJobState();
      form.updating_ = false;
      form.AdvGlowButton1->SetEnabled(true);
    }
  } running(*this);
  job_->Run();
}

void TfrmPrincipal::TakeJobState() {
  DataHoraBackup = job_->TimeStamp();
  ArquivoBackup = job_->BackupPath();
  TamanhoArquivo = static_cast<std::int32_t>(job_->FileSize());
}

// Runs the download stage alone and copies the job's state afterwards, so the window's fields
// match what a full click would leave.
bool TfrmPrincipal::BaixarArquivo() {
  const bool complete = job_->Download(ArquivoServidor);
  TakeJobState();
  return complete;
}

void TfrmPrincipal::AtualizarBanco() { job_->ApplyScript(ArquivoServidor); }

// ---- the job's reports ------------------------------------------------------

TFtpAccount TfrmPrincipal::DownloadBegins(const std::string& remoteName) {
  // The remote name and the preset folders are written back into the edits, and the account is
  // read from them; a port text such as "abc" gives 21.
  ArquivoServidor = remoteName;
  EditArquivoServidor->SetText(ArquivoServidor);
  EditPastaServer->SetText(kServerFolder);
  EditPasta->SetText(settings_.programFolder);
  return {.host = EditCaminho->Text(),
          .port = rtl::StrToIntDef(EditPorta->Text(), 21),
          .username = EditUsuario->Text(),
          .password = EditSenha->Text(),
          .folder = EditPastaServer->Text()};
}

// The size is stored before IdFTPWorkBegin runs, since that handler reads TamanhoArquivo rather
// than its own argument to size the gauge.
void TfrmPrincipal::TransferBegins(std::int64_t fileSize) {
  TamanhoArquivo = static_cast<std::int32_t>(fileSize);
  IdFTPWorkBegin(IdFTP, ftp::TWorkMode::wmRead, TamanhoArquivo);
}

void TfrmPrincipal::TransferProgress(std::int64_t bytes) { IdFTPWork(IdFTP, ftp::TWorkMode::wmRead, bytes); }

void TfrmPrincipal::TransferEnds() { IdFTPWorkEnd(IdFTP, ftp::TWorkMode::wmRead); }

// The gauge is rescaled to the number of listed names, counting from zero.
void TfrmPrincipal::FileListed(const std::vector<std::string>& names) {
  ListBox1->Clear();
  for (const std::string& name : names) ListBox1->AddItem(name);
  Gauge1->SetMaxValue(static_cast<std::int32_t>(ListBox1->Items().size()));
  Gauge1->SetMinValue(0);
}

void TfrmPrincipal::DownloadEnded() {
  Label7->SetCaption("Lista dos arquivos ");
  ListBox1->Clear();
}

// The script's progress in the caption, in the style of the download's.
void TfrmPrincipal::ScriptProgress(std::int64_t answered, std::int64_t total) {
  // The message pump makes the caption repaint during the script; how often this runs is set by
  // the script step's time-based reporting.
  SetCaption(rtl::Format("ATUALIZANDO BANCO  %d de %d linhas", answered, total));
  ui::Application().ProcessMessages();
}

void TfrmPrincipal::ScriptEnded() { SetCaption(kApplicationTitle); }

// The job waits for a server or a pause: the window paints, moves and keeps
// its task-bar button meanwhile; the button stays off and a close is refused
// (updating_) until the command ends.
void TfrmPrincipal::Waiting() { ui::Application().ProcessMessages(); }

// Warning and error map to their icons; any other icon value shows the information icon.
void TfrmPrincipal::Box(const std::string& text, const std::string& caption, TBoxIcon icon) {
  const int flags = icon == TBoxIcon::kWarning ? ui::kMbIconWarning
                    : icon == TBoxIcon::kError ? ui::kMbIconError
                                               : ui::kMbIconInformation;
  ui::Application().ShowMessageBox(text, caption, ui::kMbOk | flags);
}

void TfrmPrincipal::IdFTPWorkBegin(rtl::TObject*, ftp::TWorkMode, std::int32_t) {
  Gauge1->SetMinValue(0);
  // A server that gave no size leaves the size unknown: the bar stays empty.
  Gauge1->SetMaxValue(TamanhoArquivo < 0 ? 0 : TamanhoArquivo);
}

void TfrmPrincipal::IdFTPWork(rtl::TObject*, ftp::TWorkMode, std::int64_t workCount) {
  // A server that sends more than its size is stopped by the job; the piece
  // that told it never shows past the size.
  if (Gauge1->MaxValue() > 0) workCount = std::min<std::int64_t>(workCount, Gauge1->MaxValue());
  Gauge1->SetProgress(static_cast<std::int32_t>(workCount));
  // Integer division truncates: 1,536,000 bytes of a 2,048,000-byte file show as "BAIXANDO  1500
  // KB de 2000KB"; with an unknown size the total reads 0KB.
  SetCaption(rtl::Format("BAIXANDO  %d KB de %dKB", workCount / 1024, Gauge1->MaxValue() / 1024));
  ui::Application().ProcessMessages();
}

// The transfer's end restores the title the progress captions replaced.
void TfrmPrincipal::IdFTPWorkEnd(rtl::TObject*, ftp::TWorkMode) { SetCaption(kApplicationTitle); }

int RunApplication(ui::TFrontEnd& frontEnd, TUpdaterSettings settings) {
  // The MySQL provider is registered before the window is made, whose connection names that
  // provider.
  dataaccess::RegisterMySQLUniProvider();
  ui::TApplication& application = ui::Application();
  application.SetTitle(kApplicationTitle);
  application.SetFrontEnd(&frontEnd);
  // The window lives on this stack frame for the whole loop; the application holds it as main form
  // only until the front end is detached below.
  TfrmPrincipal form(std::move(settings));
  application.SetMainForm(&form);
  form.SetFrontEnd(&frontEnd);
  // DoCreate fires OnCreate, set in the constructor, so FormCreate and the database login run
  // before the front end's loop starts.
  form.DoCreate();
  frontEnd.Run(form);
  application.SetFrontEnd(nullptr);
  // The exit code is 0 however the loop ended.
  return 0;
}

}  // namespace updater
