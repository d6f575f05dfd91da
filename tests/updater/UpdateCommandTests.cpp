// The main window and the backup step of the update command, with an injected
// clock and program folder.
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/RecordingFrontEnd.h"
#include "tests/support/TempFolder.h"
#include "ui/Application.h"
#include "updater/UAtualizador.h"

namespace {

using testing_support::TRecordingApplication;
using testing_support::TTempFolder;

platform::LocalDateTime At(int y, int mo, int d, int h, int mi, int s) {
  platform::LocalDateTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

TEST(BackupTimeStamp, PatternDdMmYyyyHhMmSs) {
  EXPECT_EQ(updater::BackupTimeStamp(At(2026, 12, 31, 23, 59, 59)), "_31122026_235959");
  EXPECT_EQ(updater::BackupTimeStamp(At(2027, 2, 1, 9, 5, 7)), "_01022027_090507");
  EXPECT_EQ(updater::BackupTimeStamp(At(2026, 12, 8, 3, 45, 12)), "_08122026_034512");
}

const std::string kWarning =
    "N\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando o sistema";

struct UpdateCommand : ::testing::Test {
  TRecordingApplication app;
  TTempFolder folder;
  platform::LocalDateTime now = At(2026, 12, 31, 23, 59, 59);
  std::unique_ptr<updater::TfrmPrincipal> form;

  void SetUp() override {
    updater::TUpdaterSettings settings;
    settings.programFolder = folder.Path();
    settings.fallbackFolder = folder.File("no-fallback");
    settings.ftpHost = "127.0.0.1";
    settings.clock = [this] { return now; };
    form = std::make_unique<updater::TfrmPrincipal>(settings);
    form->SetFrontEnd(&app.frontEnd);
    ui::Application().SetMainForm(form.get());
  }
  void Click() { form->AdvGlowButton1->Click(); }
};

TEST_F(UpdateCommand, NoExecutableMeansNoBackup) {
  Click();
  EXPECT_TRUE(app.frontEnd.boxes.empty());
  EXPECT_EQ(updater::DataHoraBackup, "_31122026_235959");
  EXPECT_EQ(updater::ArquivoBackup, folder.File("Torvaquelim_31122026_235959.exe"));
  EXPECT_FALSE(platform::FileExists(updater::ArquivoBackup));
  EXPECT_EQ(updater::ArquivoServidor, "at.txt");
}

TEST_F(UpdateCommand, RenamesTheExecutableToItsBackup) {
  folder.Write("Torvaquelim.exe", "old program");
  Click();
  EXPECT_TRUE(app.frontEnd.boxes.empty());
  EXPECT_FALSE(platform::FileExists(folder.File("Torvaquelim.exe")));
  EXPECT_EQ(folder.Read("Torvaquelim_31122026_235959.exe"), "old program");
}

TEST_F(UpdateCommand, SecondRunInTheSameSecondWarnsAndStops) {
  folder.Write("Torvaquelim.exe", "first");
  Click();
  folder.Write("Torvaquelim.exe", "second");  // as a download would have left it
  updater::ArquivoServidor = "unchanged";
  Click();
  ASSERT_EQ(app.frontEnd.boxes.size(), 1u);
  EXPECT_EQ(app.frontEnd.boxes[0].text, kWarning);
  EXPECT_EQ(app.frontEnd.boxes[0].caption, "Aten\xE7\xE3o");
  EXPECT_EQ(app.frontEnd.boxes[0].flags, 48u);
  EXPECT_EQ(folder.Read("Torvaquelim.exe"), "second");
  EXPECT_EQ(folder.Read("Torvaquelim_31122026_235959.exe"), "first");
  EXPECT_EQ(updater::ArquivoServidor, "unchanged");  // nothing after the warning ran
  EXPECT_TRUE(form->AdvGlowButton1->Enabled());
}

TEST_F(UpdateCommand, ExistingBackupNameIsNeverReplaced) {
  folder.Write("Torvaquelim.exe", "current");
  folder.Write("Torvaquelim_31122026_235959.exe", "older backup");
  Click();
  ASSERT_EQ(app.frontEnd.boxes.size(), 1u);
  EXPECT_EQ(app.frontEnd.boxes[0].text, kWarning);
  EXPECT_EQ(folder.Read("Torvaquelim_31122026_235959.exe"), "older backup");
  EXPECT_EQ(folder.Read("Torvaquelim.exe"), "current");
}

TEST(UpdateCommandGuard, WindowRefusesToCloseAndButtonIsOffWhileTheCommandRuns) {
  TRecordingApplication app;
  TTempFolder folder;
  updater::TfrmPrincipal* form = nullptr;
  bool closeAllowedInside = true, buttonEnabledInside = true;
  updater::TUpdaterSettings settings;
  settings.programFolder = folder.Path();
  // The clock is read inside the command, where a user's close would arrive.
  settings.clock = [&] {
    closeAllowedInside = form->CloseQuery();
    buttonEnabledInside = form->AdvGlowButton1->Enabled();
    return platform::LocalDateTime{2026, 12, 12, 10, 0, 0, 0};
  };
  updater::TfrmPrincipal window(settings);
  form = &window;
  window.SetFrontEnd(&app.frontEnd);
  EXPECT_TRUE(window.CloseQuery());
  window.AdvGlowButton1->Click();
  EXPECT_FALSE(closeAllowedInside);
  EXPECT_FALSE(buttonEnabledInside);
  EXPECT_TRUE(window.CloseQuery());
  EXPECT_TRUE(window.AdvGlowButton1->Enabled());
}

TEST(MainWindow, StoredDescription) {
  updater::TUpdaterSettings settings;
  settings.programFolder = ".";
  updater::TfrmPrincipal form(settings);
  EXPECT_EQ(form.Caption(), "ATUALIZADOR DO SISTEMA");
  EXPECT_EQ(form.ClientWidth(), 521);
  EXPECT_EQ(form.ClientHeight(), 280);
  EXPECT_FALSE(form.MaximizeBox());

  struct Expect {
    ui::TControl* control;
    int l, t, w, h;
    bool visible;
    int tabOrder;
  } table[] = {
      {form.Gauge1, 0, 121, 521, 20, true, -1},        {form.Label7, 0, 141, 521, 13, true, -1},
      {form.AdvGlowButton1, 8, 49, 177, 41, true, 0},  {form.ListBox1, 0, 154, 521, 126, true, 8},
      {form.EditArquivoServidor, 361, 87, 157, 21, false, 1}, {form.EditCaminho, 358, 3, 159, 21, false, 2},
      {form.EditPasta, 361, 129, 157, 21, false, 3},   {form.EditPastaServer, 361, 108, 157, 21, false, 4},
      {form.EditPorta, 361, 24, 41, 21, false, 5},     {form.EditSenha, 361, 66, 103, 21, false, 6},
      {form.EditUsuario, 361, 45, 103, 21, false, 7},  {form.Label1, 263, 7, 88, 13, false, -1},
      {form.Label8, 263, 112, 84, 13, false, -1},
  };
  for (const auto& e : table) {
    EXPECT_EQ(e.control->Left(), e.l) << e.control->Name();
    EXPECT_EQ(e.control->Top(), e.t) << e.control->Name();
    EXPECT_EQ(e.control->Width(), e.w) << e.control->Name();
    EXPECT_EQ(e.control->Height(), e.h) << e.control->Name();
    EXPECT_EQ(e.control->Visible(), e.visible) << e.control->Name();
    EXPECT_EQ(e.control->TabOrder(), e.tabOrder) << e.control->Name();
  }
  EXPECT_EQ(form.Controls().size(), 18u);
  EXPECT_EQ(form.Controls().front(), form.Gauge1);  // creation order
  EXPECT_EQ(form.Controls().back(), form.ListBox1);
  EXPECT_EQ(form.EditPorta->Text(), "21");
  EXPECT_EQ(form.EditSenha->PasswordChar(), '*');
  EXPECT_EQ(form.Label7->Caption(), "Lista dos arquivos");
  EXPECT_TRUE(form.Label7->Font().bold);
  EXPECT_EQ(form.Gauge1->ForeColor(), ui::clNavy);
  EXPECT_EQ(form.AdvGlowButton1->Caption(), "ATUALIZAR SISTEMA");
  EXPECT_EQ(form.AdvGlowButton1->Look().checked.from, 16111818u);
  EXPECT_EQ(form.AdvGlowButton1->Look().mirrorDisabled.from, 11974326u);
}

}  // namespace
