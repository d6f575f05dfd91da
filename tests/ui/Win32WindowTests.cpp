// The real window under Wine: its client area, the visible controls at their
// places, and the UTF-16 text of a message box.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"
#include "ui/Application.h"
#include "ui/win32/Win32FrontEnd.h"
#include "updater/UAtualizador.h"

namespace {

RECT ChildRect(HWND parent, HWND child) {
  RECT r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

struct Window : ::testing::Test {
  testing_support::TTempFolder folder;
  ui::TWin32FrontEnd frontEnd;
  std::unique_ptr<updater::TfrmPrincipal> form;

  void SetUp() override {
    ui::Application().SetTitle(updater::kApplicationTitle);
    ui::Application().SetFrontEnd(&frontEnd);
    updater::TUpdaterSettings settings;
    settings.programFolder = folder.Path();
    settings.clock = platform::LocalNow;
    form = std::make_unique<updater::TfrmPrincipal>(settings);
    form->SetFrontEnd(&frontEnd);
    ui::Application().SetMainForm(form.get());
    frontEnd.CreateWindows(*form);
  }
  void TearDown() override {
    ui::Application().SetFrontEnd(nullptr);
    ui::Application().SetMainForm(nullptr);
  }
  HWND Main() { return static_cast<HWND>(frontEnd.MainWindow()); }
  HWND Of(const ui::TControl* c) { return static_cast<HWND>(frontEnd.Handle(*c)); }
};

TEST_F(Window, ClientAreaStyleAndTaskBarButton) {
  ASSERT_NE(Main(), nullptr);
  RECT client;
  ::GetClientRect(Main(), &client);
  EXPECT_EQ(client.right - client.left, 521);
  EXPECT_EQ(client.bottom - client.top, 280);

  const LONG_PTR style = ::GetWindowLongPtrW(Main(), GWL_STYLE);
  EXPECT_NE(style & WS_SYSMENU, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_NE(::GetWindowLongPtrW(Main(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(::GetWindow(Main(), GW_OWNER), nullptr);

  HWND app = static_cast<HWND>(frontEnd.ApplicationWindow());
  EXPECT_FALSE(::IsWindowVisible(app));
  EXPECT_EQ(::GetWindowTextLengthW(app), 0);
  EXPECT_EQ(::GetWindowLongPtrW(app, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

  wchar_t caption[64] = {};
  ::GetWindowTextW(Main(), caption, 64);
  EXPECT_EQ(std::wstring(caption), L"ATUALIZADOR DO SISTEMA");
}

TEST_F(Window, ControlsAtTheirPlaces) {
  ::ShowWindow(Main(), SW_SHOWNORMAL);
  struct Expect {
    const ui::TControl* control;
    RECT rect;
    bool visible;
  } table[] = {
      {form->Gauge1, {0, 121, 521, 141}, true},          {form->Label7, {0, 141, 521, 154}, true},
      {form->AdvGlowButton1, {8, 49, 185, 90}, true},     {form->ListBox1, {0, 154, 521, 280}, true},
      {form->EditCaminho, {358, 3, 517, 24}, false},      {form->EditSenha, {361, 66, 464, 87}, false},
      {form->Label1, {263, 7, 351, 20}, false},
  };
  for (const auto& e : table) {
    HWND hwnd = Of(e.control);
    ASSERT_NE(hwnd, nullptr) << e.control->Name();
    RECT r = ChildRect(Main(), hwnd);
    EXPECT_EQ(r.left, e.rect.left) << e.control->Name();
    EXPECT_EQ(r.top, e.rect.top) << e.control->Name();
    EXPECT_EQ(r.right, e.rect.right) << e.control->Name();
    EXPECT_EQ(r.bottom, e.rect.bottom) << e.control->Name();
    EXPECT_EQ(::IsWindowVisible(hwnd) != 0, e.visible) << e.control->Name();
  }
  EXPECT_NE(::GetWindowLongPtrW(Of(form->EditSenha), GWL_STYLE) & ES_PASSWORD, 0);
  wchar_t text[64] = {};
  ::GetWindowTextW(Of(form->AdvGlowButton1), text, 64);
  EXPECT_EQ(std::wstring(text), L"ATUALIZAR SISTEMA");
}

TEST_F(Window, ShownChangesReachTheWindows) {
  form->SetCaption("BAIXANDO  150 KB de 2048KB");
  wchar_t caption[64] = {};
  ::GetWindowTextW(Main(), caption, 64);
  EXPECT_EQ(std::wstring(caption), L"BAIXANDO  150 KB de 2048KB");

  form->ListBox1->AddItem("Torvaquelim.exe");
  form->ListBox1->AddItem("at.txt");
  EXPECT_EQ(::SendMessageW(Of(form->ListBox1), LB_GETCOUNT, 0, 0), 2);
  form->ListBox1->Clear();
  EXPECT_EQ(::SendMessageW(Of(form->ListBox1), LB_GETCOUNT, 0, 0), 0);

  form->Label7->SetCaption("Lista dos arquivos ");
  ::GetWindowTextW(Of(form->Label7), caption, 64);
  EXPECT_EQ(std::wstring(caption), L"Lista dos arquivos ");

  form->AdvGlowButton1->SetEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(Of(form->AdvGlowButton1)));
  form->AdvGlowButton1->SetEnabled(true);
}

TEST_F(Window, GaugePaintsItsPercentage) {
  ::ShowWindow(Main(), SW_SHOWNORMAL);
  form->Gauge1->SetProgress(50);
  ::UpdateWindow(Main());
  frontEnd.ProcessMessages();
  HDC dc = ::GetDC(Of(form->Gauge1));
  // Inside the border: navy at the left end, white at the right end.
  EXPECT_EQ(::GetPixel(dc, 2, 10), RGB(0, 0, 128));
  EXPECT_EQ(::GetPixel(dc, 518, 10), RGB(255, 255, 255));
  EXPECT_EQ(::GetPixel(dc, 0, 0), RGB(0, 0, 0));
  ::ReleaseDC(Of(form->Gauge1), dc);
}

// Reads the text of the message box that shows up, then presses its OK button.
std::wstring AnswerMessageBox(DWORD threadId, std::atomic<bool>& done) {
  std::wstring text;
  for (int i = 0; i < 500 && !done; ++i) {
    HWND box = nullptr;
    ::EnumThreadWindows(
        threadId,
        [](HWND hwnd, LPARAM found) -> BOOL {
          wchar_t cls[16] = {};
          ::GetClassNameW(hwnd, cls, 16);
          if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(hwnd)) {
            *reinterpret_cast<HWND*>(found) = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) {
      // The message is the box's longest static text (the icon is a static too).
      ::EnumChildWindows(
          box,
          [](HWND child, LPARAM out) -> BOOL {
            wchar_t cls[16] = {}, buf[512] = {};
            ::GetClassNameW(child, cls, 16);
            ::GetWindowTextW(child, buf, 512);
            auto* longest = reinterpret_cast<std::wstring*>(out);
            if (_wcsicmp(cls, L"Static") == 0 && std::wstring(buf).size() > longest->size()) *longest = buf;
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&text));
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    ::Sleep(20);
  }
  return text;
}

TEST_F(Window, MessageBoxTextArrivesInUtf16AsWritten) {
  ::ShowWindow(Main(), SW_SHOWNORMAL);
  std::atomic<bool> done{false};
  std::wstring seen;
  const DWORD uiThread = ::GetCurrentThreadId();
  std::thread answerer([&] { seen = AnswerMessageBox(uiThread, done); });
  frontEnd.ShowMessageBox(form.get(),
                      "N\xE3o \xE9 poss\xEDvel renomear o arquivo. Verifique se h\xE1 algu\xE9m utilizando o sistema",
                      "Aten\xE7\xE3o", 48);
  done = true;
  answerer.join();
  EXPECT_EQ(seen, L"Não é possível renomear o arquivo. Verifique se há alguém utilizando o sistema");
}

}  // namespace
