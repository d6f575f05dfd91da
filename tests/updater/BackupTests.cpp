// The pieces of the update command that need no server: the backup time stamp,
// the window's stored description, and the guard that keeps the window open
// and the button off while the command runs.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#endif

#include "tests/updater/UpdaterTestSupport.h"
#include "updater/UpdaterConfig.h"

namespace {

using namespace updater_testing;

// Each field is zero-padded to two digits and the year to four, so 1 Feb 2027 09:05:07 gives day
// 01, month 02, year 2027, then 090507.
TEST(BackupTimeStamp, PatternDdMmYyyyHhMmSs) {
  EXPECT_EQ(updater::BackupTimeStamp(At(2026, 12, 31, 23, 59, 59)), "_31122026_235959");
  EXPECT_EQ(updater::BackupTimeStamp(At(2027, 2, 1, 9, 5, 7)), "_01022027_090507");
  EXPECT_EQ(updater::BackupTimeStamp(At(2026, 12, 8, 3, 45, 12)), "_08122026_034512");
}

// The command asks the clock first, so the clock callback below reads the close guard and the
// button state while the command is still running.
TEST(UpdateCommandGuard, WindowRefusesToCloseAndButtonIsOffWhileTheCommandRuns) {
  TWindowFixture w;
  bool closeAllowedInside = true, buttonEnabledInside = true;
  // The command asks the clock first; the rename then fails on purpose, so no
  // server is needed.
  w.programFolder.Write("Torvaquelim.exe", "x");
  // The clock below returns 12/12/2026 10:00:00, so the backup name the command picks is this one;
  // because it is already taken, the command stops before any download.
  w.programFolder.Write("Torvaquelim_12122026_100000.exe", "taken");
  // The clock lambda dereferences this pointer, so the test relies on the window not calling the
  // clock before the click, after form is set.
  updater::TfrmPrincipal* form = nullptr;
  updater::TUpdaterSettings settings;
  settings.programFolder = w.programFolder.Path();
  settings.clock = [&] {
    closeAllowedInside = form->CloseQuery();
    buttonEnabledInside = form->AdvGlowButton1->Enabled();
    return At(2026, 12, 12, 10, 0, 0);
  };
  updater::TfrmPrincipal window(settings);
  form = &window;
  window.SetFrontEnd(&w.app.frontEnd);
  // Before the click, nothing blocks closing.
  EXPECT_TRUE(window.CloseQuery());
  window.AdvGlowButton1->Click();
  EXPECT_FALSE(closeAllowedInside);
  EXPECT_FALSE(buttonEnabledInside);
  // After the command has returned, even after a failure, closing is allowed again and the button
  // is back on.
  EXPECT_TRUE(window.CloseQuery());
  EXPECT_TRUE(window.AdvGlowButton1->Enabled());
  EXPECT_EQ(w.app.frontEnd.boxes.size(), 1u);  // the rename warning
}

#ifdef _WIN32
// Another program holds Torvaquelim.exe past the wait: the rename fails as any
// refused rename does (its warning, the program under its name, nothing
// downloaded) and the run log names the file, the error and the time tried.
TEST(HeldProgram, HeldPastTheWaitEndsInTheRenameWarning) {
  TWindowFixture w;
  w.programFolder.Write("Torvaquelim.exe", "the old program");
  const std::string managed = w.programFolder.File("Torvaquelim.exe");
  // The file is opened for reading and shared for read and write but not delete, so Windows
  // refuses to rename it while this handle is open; that refusal is error 32.
  HANDLE held = ::CreateFileW(std::filesystem::path(managed).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  updater::TUpdaterSettings settings;
  settings.programFolder = w.programFolder.Path();
  settings.clock = [] { return At(2026, 12, 12, 10, 0, 0); };
  // A 300 ms limit keeps the wait for the held file short, so the click returns while the handle
  // is still open.
  settings.heldFileLimitMs = 300;
  updater::TfrmPrincipal window(settings);
  window.SetFrontEnd(&w.app.frontEnd);
  window.AdvGlowButton1->Click();
  ::CloseHandle(held);
  ASSERT_EQ(w.app.frontEnd.boxes.size(), 1u);
  EXPECT_EQ(w.app.frontEnd.boxes[0].text,
            "N\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando o sistema");
  EXPECT_EQ(w.programFolder.Read("Torvaquelim.exe"), "the old program");
  // With the clock at 12/12/2026 10:00:00, this would be the backup's name; its absence shows the
  // rename never took place.
  EXPECT_FALSE(platform::FileExists(w.programFolder.File("Torvaquelim_12122026_100000.exe")));
  const std::string log = w.programFolder.Read("atualizador.log");
  // The log names the file by its full path in the program folder.
  EXPECT_NE(log.find("arquivo " + managed + " em uso por outro programa: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (erro 32), tentado por "), std::string::npos) << log;
}
#endif

TEST(MainWindow, StoredDescription) {
  TWindowFixture w;
  w.Build();
  const updater::TfrmPrincipal& form = *w.form;
  EXPECT_EQ(form.Caption(), "ATUALIZADOR DO SISTEMA");
  EXPECT_EQ(form.ClientWidth(), 521);
  EXPECT_EQ(form.ClientHeight(), 280);
  EXPECT_FALSE(form.MaximizeBox());

  // Each row gives left, top, width, height, visibility and tab order; -1 is the tab order
  // expected from the gauge and the labels.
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
  // Each expectation is tagged with the control's Name, so a failure says which row of the table
  // it came from.
  for (const auto& e : table) {
    EXPECT_EQ(e.control->Left(), e.l) << e.control->Name();
    EXPECT_EQ(e.control->Top(), e.t) << e.control->Name();
    EXPECT_EQ(e.control->Width(), e.w) << e.control->Name();
    EXPECT_EQ(e.control->Height(), e.h) << e.control->Name();
    EXPECT_EQ(e.control->Visible(), e.visible) << e.control->Name();
    EXPECT_EQ(e.control->TabOrder(), e.tabOrder) << e.control->Name();
  }
  // The form holds 18 controls, more than the 13 in the table; the first and last checks pin the
  // creation order.
  EXPECT_EQ(form.Controls().size(), 18u);
  EXPECT_EQ(form.Controls().front(), form.Gauge1);  // creation order
  EXPECT_EQ(form.Controls().back(), form.ListBox1);
  EXPECT_EQ(form.EditSenha->PasswordChar(), '*');
  EXPECT_EQ(form.Label7->Caption(), "Lista dos arquivos");
  EXPECT_TRUE(form.Label7->Font().bold);
  EXPECT_EQ(form.Gauge1->ForeColor(), ui::clNavy);
  EXPECT_EQ(form.AdvGlowButton1->Caption(), "ATUALIZAR SISTEMA");
  // The button's colours are compared as plain unsigned values.
  EXPECT_EQ(form.AdvGlowButton1->Look().checked.from, 16111818u);
  EXPECT_EQ(form.AdvGlowButton1->Look().mirrorDisabled.from, 11974326u);

  EXPECT_TRUE(form.IdFTP->AutoLogin);
  EXPECT_TRUE(form.IdFTP->Passive);
  EXPECT_EQ(form.IdFTP->ReadTimeout(), 0);
  EXPECT_EQ(form.UniConnection1->ProviderName(), "MySQL");
  EXPECT_EQ(form.UniConnection1->Database(), "raduzu");
  EXPECT_EQ(form.UniConnection1->Server(), "localhost");
  EXPECT_FALSE(form.UniConnection1->LoginPrompt);
  // The stored password is compared with the updater's own constant, not with a literal.
  EXPECT_EQ(form.UniConnection1->EncryptedPassword(), updater::kStoredEncryptedPassword);
  // The query's connection is compared by pointer, so it must be this same connection object.
  EXPECT_EQ(form.qryInsert->Connection(), form.UniConnection1);
}

}  // namespace
