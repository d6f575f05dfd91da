// The real window under Wine: its client area, the visible controls at their
// places, and the UTF-16 text of a message box. The layout is checked at the
// DPI Wine runs at (ATUALIZADOR_TEST_DPI says which one the run expects; 96
// when unset): every place and font scaled by DPI / 96.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"
#include "ui/Application.h"
#include "ui/win32/Win32FrontEnd.h"
#include "updater/UAtualizador.h"

namespace {

int ExpectedDpi() {
  const char* dpi = std::getenv("ATUALIZADOR_TEST_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 96;
}

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// A design length at `dpi`, as the system rounds it.
int Scaled(int length, int dpi) { return ::MulDiv(length, dpi, 96); }

// Exact at 96 DPI; within a pixel of the scaled length elsewhere.
void ExpectLength(int actual, int designed, int dpi, const std::string& what) {
  const int expected = Scaled(designed, dpi);
  if (dpi == 96)
    EXPECT_EQ(actual, expected) << what;
  else
    EXPECT_LE(std::abs(actual - expected), 1) << what << ": " << actual << " for " << expected << " at " << dpi;
}

LOGFONTW FontOf(HWND hwnd) {
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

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
  const int dpi = ExpectedDpi();
  ASSERT_EQ(ScreenDpi(), dpi) << "Wine does not run at the DPI this run expects";
  RECT client;
  ::GetClientRect(Main(), &client);
  ExpectLength(client.right - client.left, 521, dpi, "client width");
  ExpectLength(client.bottom - client.top, 280, dpi, "client height");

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
  const int dpi = ExpectedDpi();
  for (const auto& e : table) {
    HWND hwnd = Of(e.control);
    ASSERT_NE(hwnd, nullptr) << e.control->Name();
    RECT r = ChildRect(Main(), hwnd);
    ExpectLength(r.left, e.rect.left, dpi, e.control->Name() + " left");
    ExpectLength(r.top, e.rect.top, dpi, e.control->Name() + " top");
    ExpectLength(r.right - r.left, e.rect.right - e.rect.left, dpi, e.control->Name() + " width");
    ExpectLength(r.bottom - r.top, e.rect.bottom - e.rect.top, dpi, e.control->Name() + " height");
    EXPECT_EQ(::IsWindowVisible(hwnd) != 0, e.visible) << e.control->Name();
  }
  // The fonts: Tahoma at the designed heights, scaled; the list's items too.
  EXPECT_EQ(FontOf(Of(form->Label7)).lfHeight, Scaled(-11, dpi));
  EXPECT_EQ(FontOf(Of(form->Label7)).lfWeight, FW_BOLD);
  EXPECT_EQ(std::wstring(FontOf(Of(form->Label7)).lfFaceName), L"Tahoma");
  EXPECT_EQ(FontOf(Of(form->Gauge1)).lfHeight, Scaled(-12, dpi));
  EXPECT_EQ(FontOf(Of(form->AdvGlowButton1)).lfHeight, Scaled(-11, dpi));
  EXPECT_EQ(::SendMessageW(Of(form->ListBox1), LB_GETITEMHEIGHT, 0, 0), Scaled(13, dpi));
  EXPECT_NE(::GetWindowLongPtrW(Of(form->EditSenha), GWL_STYLE) & ES_PASSWORD, 0);
  wchar_t text[64] = {};
  ::GetWindowTextW(Of(form->AdvGlowButton1), text, 64);
  EXPECT_EQ(std::wstring(text), L"ATUALIZAR SISTEMA");
}

// The program's texts are drawn with glyphs of the font, not the empty boxes
// of a face picked for another script (a Japanese system's, for one).
TEST_F(Window, FontsHoldEveryLetterOfTheTexts) {
  HDC dc = ::GetDC(Main());
  for (const ui::TControl* control : {static_cast<const ui::TControl*>(form->Label7),
                                      static_cast<const ui::TControl*>(form->Label1),
                                      static_cast<const ui::TControl*>(form->AdvGlowButton1)}) {
    wchar_t text[64] = {};
    const int length = ::GetWindowTextW(Of(control), text, 64);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(Of(control), WM_GETFONT, 0, 0)));
    std::vector<WORD> glyphs(static_cast<std::size_t>(length));
    ::GetGlyphIndicesW(dc, text, length, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    ::SelectObject(dc, old);
    for (int i = 0; i < length; ++i)
      EXPECT_NE(glyphs[static_cast<std::size_t>(i)], 0xFFFF) << control->Name() << ": no glyph for " << i;
  }
  ::ReleaseDC(Main(), dc);
}

// A move to a monitor of another DPI: the system says so with WM_DPICHANGED and
// a suggested frame; the controls and fonts follow, and come back on return.
TEST_F(Window, DpiChangeLaysTheWindowOutAgain) {
  ::ShowWindow(Main(), SW_SHOWNORMAL);
  const int dpi = ExpectedDpi();
  RECT frame;
  ::GetWindowRect(Main(), &frame);
  for (int next : {dpi * 2, dpi}) {
    RECT suggested{frame.left, frame.top, frame.left + (frame.right - frame.left) * next / dpi,
                   frame.top + (frame.bottom - frame.top) * next / dpi};
    ::SendMessageW(Main(), WM_DPICHANGED, MAKEWPARAM(next, next), reinterpret_cast<LPARAM>(&suggested));
    RECT r = ChildRect(Main(), Of(form->ListBox1));
    EXPECT_EQ(r.top, Scaled(154, next)) << next;
    EXPECT_EQ(r.right - r.left, Scaled(521, next)) << next;
    r = ChildRect(Main(), Of(form->AdvGlowButton1));
    EXPECT_EQ(r.left, Scaled(8, next)) << next;
    EXPECT_EQ(r.bottom - r.top, Scaled(41, next)) << next;
    EXPECT_EQ(FontOf(Of(form->Label7)).lfHeight, Scaled(-11, next)) << next;
    EXPECT_EQ(FontOf(Of(form->Gauge1)).lfHeight, Scaled(-12, next)) << next;
    EXPECT_EQ(::SendMessageW(Of(form->ListBox1), LB_GETITEMHEIGHT, 0, 0), Scaled(13, next)) << next;
  }
}

// What reaches the screen: the shown window (a file in the list, the gauge
// half full) captured from the screen, its bar where the scaled layout puts
// it. With ATUALIZADOR_TEST_SCREENSHOT set the picture is kept there as a
// bitmap, a record of the layout at this run's DPI.
TEST_F(Window, ScreenShowsTheScaledLayout) {
  const int dpi = ExpectedDpi();
  ::ShowWindow(Main(), SW_SHOWNORMAL);
  form->ListBox1->AddItem("Torvaquelim.exe");
  form->Gauge1->SetProgress(50);
  ::UpdateWindow(Main());
  frontEnd.ProcessMessages();
  RECT r;
  ::GetWindowRect(Main(), &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  ::GdiFlush();

  // The gauge spans client rows 121 to 141 at 96 DPI: navy near its left end,
  // white near its right end, the window's face just above it.
  POINT client{0, 0};
  ::ClientToScreen(Main(), &client);
  const int x0 = client.x - r.left, y0 = client.y - r.top, barRow = y0 + Scaled(131, dpi);
  EXPECT_EQ(::GetPixel(memory, x0 + Scaled(4, dpi), barRow), RGB(0, 0, 128));
  EXPECT_EQ(::GetPixel(memory, x0 + Scaled(515, dpi), barRow), RGB(255, 255, 255));
  EXPECT_EQ(::GetPixel(memory, x0 + Scaled(4, dpi), y0 + Scaled(118, dpi)), ::GetSysColor(COLOR_BTNFACE));

  if (const char* path = std::getenv("ATUALIZADOR_TEST_SCREENSHOT")) {
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u, size = stride * static_cast<DWORD>(height);
    const DWORD headers = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    BITMAPFILEHEADER file{0x4D42, headers + size, 0, 0, headers};
    std::FILE* out = std::fopen(path, "wb");
    EXPECT_NE(out, nullptr) << path;
    if (out != nullptr) {
      std::fwrite(&file, sizeof file, 1, out);
      std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
      std::fwrite(bits, 1, size, out);
      std::fclose(out);
    }
  }
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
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
  RECT client;
  ::GetClientRect(Of(form->Gauge1), &client);
  EXPECT_EQ(::GetPixel(dc, client.right - 3, 10), RGB(255, 255, 255));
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
