// The updater's main window: its stored description, start-up and the update
// command with its stages.
#include "updater/UAtualizador.h"

#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "ui/Application.h"
#include "ui/FrontEnd.h"
#include "updater/UpdaterConfig.h"

namespace updater {

std::string ArquivoServidor;
std::string ArquivoBackup;
std::string DataHoraBackup;
std::int32_t TamanhoArquivo = 0;

namespace {

// The window's texts, in Windows-1252.
constexpr const char* kRenameWarning =
    "N\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando o sistema";
constexpr const char* kCaptionAtencao = "Aten\xE7\xE3o";

}  // namespace

TUpdaterSettings TUpdaterSettings::ForThisProgram() {
  TUpdaterSettings settings;
  settings.programFolder = platform::ProgramFolder();
  settings.fallbackFolder = kFallbackFolder;
  settings.ftpHost = kFtpHost;
  settings.clock = platform::LocalNow;
  return settings;
}

std::string BackupTimeStamp(const platform::LocalDateTime& t) {
  return rtl::Format("_%.2d%.2d%.4d_%.2d%.2d%.2d", t.day, t.month, t.year, t.hour, t.minute, t.second);
}

TfrmPrincipal::TfrmPrincipal(TUpdaterSettings settings, rtl::TComponent* owner)
    : ui::TForm(owner), settings_(std::move(settings)) {
  LoadDescription();
  OnCreate = [this](rtl::TObject* sender) { FormCreate(sender); };
  OnCloseQuery = [this](rtl::TObject*, bool& canClose) { canClose = !updating_; };
  AdvGlowButton1->OnClick = [this](rtl::TObject* sender) { AdvGlowButton1Click(sender); };
}

TfrmPrincipal::~TfrmPrincipal() { BeginDestroy(); }

// The window's stored description: every control with its settings, in the
// order of creation.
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
}

std::string TfrmPrincipal::ProgramFile(const std::string& name) const {
  return platform::JoinPath(settings_.programFolder, name);
}

void TfrmPrincipal::FormCreate(rtl::TObject*) {}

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

  DataHoraBackup = BackupTimeStamp(settings_.clock());
  ArquivoBackup = ProgramFile(std::string(kManagedProgram) + DataHoraBackup + ".exe");
  const std::string managed = ProgramFile(std::string(kManagedProgram) + ".exe");
  if (platform::FileExists(managed) && !platform::MoveFileNoReplace(managed, ArquivoBackup)) {
    ui::Application().ShowMessageBox(kRenameWarning, kCaptionAtencao, ui::kMbOk | ui::kMbIconWarning);
    throw rtl::EAbort();
  }

  ArquivoServidor = "Torvaquelim.exe";
  BaixarArquivo();
  ArquivoServidor = "at.txt";
  BaixarArquivo();
  AtualizarBanco();
}

void TfrmPrincipal::BaixarArquivo() {}

void TfrmPrincipal::AtualizarBanco() {}

int RunApplication(ui::TFrontEnd& frontEnd, TUpdaterSettings settings) {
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
