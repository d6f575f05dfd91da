// The Win32 front-end: windows, painting and the message loop.
//
// Each window procedure hands every message it handles to a small named
// handler (OnCommand, OnPaint, ...); painting is split from BeginPaint/EndPaint.
#include "ui/win32/Win32FrontEnd.h"

#include <windows.h>
#include <commctrl.h>

#include <map>
#include <vector>

#include "rtl/Encoding.h"

namespace ui {
namespace {

constexpr wchar_t kAppClass[] = L"TApplication";
constexpr wchar_t kFormClass[] = L"TfrmPrincipal";
constexpr wchar_t kGaugeClass[] = L"TGauge";
// Control ids are 100 plus the control's index in the form's Controls(); OnCommand maps a
// WM_COMMAND id back through byId.
constexpr int kFirstControlId = 100;
// The program's icon in its resources (Atualizador.rc).
constexpr int kProgramIconId = 1;

// The program's texts are Windows-1252; wchar_t is 16 bits on Windows, so the UTF-16 code units
// copy over one for one.
std::wstring Wide(const std::string& text) {
  std::u16string utf16 = rtl::Cp1252ToUtf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// The icon is loaded at the size the system metrics ask for; LR_SHARED leaves it to the system, so
// it is never destroyed here.
HICON ProgramIcon(HINSTANCE instance, int widthMetric, int heightMetric) {
  auto* icon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                                ::GetSystemMetrics(widthMetric), ::GetSystemMetrics(heightMetric),
                                                LR_DEFAULTCOLOR | LR_SHARED));
  return icon != nullptr ? icon : ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
}

COLORREF Resolve(TColor color) {
  // A set high byte marks a system colour whose index is the low byte: clBtnFace, 0xFF00000F,
  // becomes GetSysColor(15), COLOR_BTNFACE. Other values already are COLORREFs with red in the low
  // byte: clNavy, 0x800000, is RGB(0, 0, 128).
  if ((color & 0xFF000000u) != 0) return ::GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color);
}

// The layout is designed at 96 DPI; at another DPI every length is scaled,
// rounded as the system rounds.
constexpr int kDesignDpi = 96;
// MulDiv rounds to the nearest integer: 100 at 120 DPI gives 125, and a font height of -11 gives
// -13.75, so -14.
int Scale(int length, int dpi) { return ::MulDiv(length, dpi, kDesignDpi); }

// The DPI functions of Windows 10 (1607 and later), looked up at run time so
// the program still starts on Windows 7 and 8, where the system DPI is all.
struct DpiFunctions {
  // Each pointer stays null when user32 lacks the function; every caller checks before use.
  UINT(WINAPI* forWindow)(HWND) = nullptr;
  UINT(WINAPI* forSystem)() = nullptr;
  BOOL(WINAPI* adjustWindowRect)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;

  DpiFunctions() {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    Find(user32, "GetDpiForWindow", forWindow);
    Find(user32, "GetDpiForSystem", forSystem);
    Find(user32, "AdjustWindowRectExForDpi", adjustWindowRect);
  }

  // GetProcAddress hands back an untyped function; `function` names its real type.
  template <typename Function>
  static void Find(HMODULE module, const char* name, Function& function) {
    // The cast goes through void* to turn the FARPROC into the exact function pointer type.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  }
};

const DpiFunctions& Dpi() {
  static const DpiFunctions functions;
  return functions;
}

int SystemDpi() {
  // Without GetDpiForSystem, the screen's LOGPIXELSY is used, or 96 when that reads as zero or
  // less.
  if (Dpi().forSystem != nullptr) return static_cast<int>(Dpi().forSystem());
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

int WindowDpi(HWND hwnd) {
  // GetDpiForWindow gives 0 for a window it cannot read; the system DPI then stands in.
  const UINT dpi = Dpi().forWindow != nullptr ? Dpi().forWindow(hwnd) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

// The outer size of a window whose client area is `client`, at `dpi`.
RECT FrameFor(RECT client, DWORD style, DWORD exStyle, int dpi) {
  // AdjustWindowRectExForDpi sizes the caption and borders for `dpi`; the older call uses the
  // system's metrics whatever `dpi` is. The window has no menu, hence FALSE.
  if (Dpi().adjustWindowRect != nullptr)
    Dpi().adjustWindowRect(&client, style, FALSE, exStyle, static_cast<UINT>(dpi));
  else
    ::AdjustWindowRectEx(&client, style, FALSE, exStyle);
  return client;
}

// The character set is the one of every text the program shows, Western
// (Windows-1252): asking for the system's default would let the font mapper of
// a Japanese system pick a face without these letters.
HFONT MakeFont(const TFont& font, int dpi) {
  std::wstring face = Wide(font.name);
  // A negative height asks for the character height without leading, scaled like every other
  // length: -11 at 120 DPI gives -14.
  return ::CreateFontW(Scale(font.height, dpi), 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// A vertical gradient from `from` at the top to `to` at the bottom of `rect`.
void FillGradient(HDC dc, const RECT& rect, COLORREF from, COLORREF to) {
  const int height = rect.bottom - rect.top;
  for (int y = 0; y < height; ++y) {
    // Each channel is mixed linearly by row; a COLORREF keeps red at shift 0, green at 8 and blue
    // at 16. The divisor is height - 1, so the last row is exactly `to`: with a height of 3, rows
    // 0, 1 and 2 get from, roughly the midpoint, and to. A height of 1 divides by 1 and draws only
    // `from`.
    auto mix = [&](int shift) {
      int a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
      return a + (b - a) * y / (height > 1 ? height - 1 : 1);
    };
    // One brush per row, deleted at once, so no GDI object outlives the call.
    HBRUSH brush = ::CreateSolidBrush(RGB(mix(0), mix(8), mix(16)));
    RECT line{rect.left, rect.top + y, rect.right, rect.top + y + 1};
    ::FillRect(dc, &line, brush);
    ::DeleteObject(brush);
  }
}

}  // namespace

struct TWin32FrontEnd::Impl {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  HWND appWindow = nullptr;
  HWND mainWindow = nullptr;
  TForm* form = nullptr;
  // handles maps each created control to its child window; byId maps a command id to its control.
  std::map<const TControl*, HWND> handles;
  std::map<int, TControl*> byId;
  // The fonts of the controls at the current DPI, made again when it changes.
  std::vector<HFONT> fonts;
  // The face-colour brush that OnCtlColorStatic hands the labels as their background; the Impl
  // deletes it.
  HBRUSH faceBrush = nullptr;
  int dpi = kDesignDpi;

  ~Impl() {
    // Only when the window still exists: OnDestroy clears mainWindow after a user's close, so it
    // is not destroyed twice.
    if (mainWindow != nullptr) {
      // Going away with the front-end is no request to end the program: no handler runs.
      ::SetWindowLongPtrW(mainWindow, GWLP_USERDATA, 0);
      ::DestroyWindow(mainWindow);
    }
    if (appWindow != nullptr) ::DestroyWindow(appWindow);
    for (HFONT f : fonts) ::DeleteObject(f);
    if (faceBrush != nullptr) ::DeleteObject(faceBrush);
  }

  // The Impl pointer FormProc stored at WM_NCCREATE; null before that and after the destructor
  // clears it.
  static Impl* From(HWND hwnd) { return reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

  void RegisterClasses();
  void CreateApplicationWindow();
  void CreateMainWindow(TForm& f);
  void CreateControl(TControl& control, int id);
  // The visible, enabled control first in the tab order takes the focus, so
  // the keyboard works on the window at once.
  void FocusFirstControl();
  HFONT Font(const TFont& font);
  // Places every control and sets its font for `newDpi`.
  void LayOut(int newDpi);

  // Main window handlers.
  LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
  LRESULT OnDrawItem(const DRAWITEMSTRUCT& item);
  LRESULT OnCtlColorStatic(HDC dc);
  LRESULT OnClose();
  LRESULT OnDestroy();
  LRESULT OnDpiChanged(WPARAM wParam, const RECT& suggested);

  // Gauge painting.
  static void PaintGauge(HDC dc, const RECT& client, const TGauge& gauge, HFONT font);
  // Button painting.
  static void PaintButton(HDC dc, const DRAWITEMSTRUCT& item, const TAdvGlowButton& button, HFONT font, int dpi);

  static LRESULT CALLBACK AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK GaugeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

void TWin32FrontEnd::Impl::RegisterClasses() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's own icon when its resources carry one, else the system's.
  wc.hIcon = ProgramIcon(instance, SM_CXICON, SM_CYICON);
  wc.hIconSm = ProgramIcon(instance, SM_CXSMICON, SM_CYSMICON);

  // One WNDCLASSEXW serves all three classes: the cursor and icons stay, and only the procedure,
  // name and background change between registrations.
  wc.lpfnWndProc = AppProc;
  wc.lpszClassName = kAppClass;
  ::RegisterClassExW(&wc);

  wc.lpfnWndProc = FormProc;
  wc.lpszClassName = kFormClass;
  // The system's convention: a system colour index plus one stands for that colour's brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  ::RegisterClassExW(&wc);

  wc.lpfnWndProc = GaugeProc;
  wc.lpszClassName = kGaugeClass;
  // The gauge paints its whole client area itself and answers WM_ERASEBKGND, so no background is
  // erased before it paints.
  wc.hbrBackground = nullptr;
  ::RegisterClassExW(&wc);
}

void TWin32FrontEnd::Impl::CreateApplicationWindow() {
  // Hidden, untitled and off the task bar: the main window has the button.
  appWindow = ::CreateWindowExW(WS_EX_TOOLWINDOW, kAppClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
}

HFONT TWin32FrontEnd::Impl::Font(const TFont& font) {
  // Each call makes a new font, kept in `fonts` for LayOut and the destructor to delete.
  HFONT f = MakeFont(font, dpi);
  fonts.push_back(f);
  return f;
}

void TWin32FrontEnd::Impl::CreateMainWindow(TForm& f) {
  form = &f;
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  if (f.MaximizeBox()) style |= WS_MAXIMIZEBOX;
  if (f.BorderStyle() == TFormBorderStyle::bsSizeable) style |= WS_THICKFRAME;
  const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  // Made at the system DPI; a window that lands on a monitor of another DPI
  // is laid out again for it below.
  dpi = SystemDpi();
  // A client area of 400 by 300 design pixels becomes 500 by 375 at 120 DPI; FrameFor then adds
  // the caption and borders.
  const RECT client{0, 0, Scale(f.ClientWidth(), dpi), Scale(f.ClientHeight(), dpi)};
  const RECT frame = FrameFor(client, style, exStyle, dpi);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (f.Position() != TPosition::poDesigned) {
    // Any position other than poDesigned centres the window on the primary screen.
    x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  std::wstring caption = Wide(f.Caption());
  // `this` travels as the creation parameter, so FormProc can store it at WM_NCCREATE and reach
  // the Impl during creation.
  mainWindow = ::CreateWindowExW(exStyle, kFormClass, caption.c_str(), style, x, y, width, height, nullptr,
                                 nullptr, instance, this);
  faceBrush = ::CreateSolidBrush(Resolve(f.Color()));
  int id = kFirstControlId;
  // Ids follow the form's creation order, from kFirstControlId up.
  for (TControl* control : f.Controls()) CreateControl(*control, id++);
  const int monitorDpi = WindowDpi(mainWindow);
  // On a monitor of another DPI the window keeps its place, takes the size for that DPI and has
  // every control laid out again.
  if (monitorDpi != dpi) {
    const RECT resized = FrameFor(RECT{0, 0, Scale(f.ClientWidth(), monitorDpi), Scale(f.ClientHeight(), monitorDpi)},
                                  style, exStyle, monitorDpi);
    ::SetWindowPos(mainWindow, nullptr, 0, 0, resized.right - resized.left, resized.bottom - resized.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(monitorDpi);
  }
}

void TWin32FrontEnd::Impl::LayOut(int newDpi) {
  dpi = newDpi;
  // The old fonts are deleted only after every control has taken its new one, since a control
  // still draws with its font until WM_SETFONT replaces it.
  std::vector<HFONT> old;
  old.swap(fonts);
  for (const auto& [control, hwnd] : handles) {
    ::SetWindowPos(hwnd, nullptr, Scale(control->Left(), dpi), Scale(control->Top(), dpi), Scale(control->Width(), dpi),
                   Scale(control->Height(), dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font(control->Font())), TRUE);
    if (auto* list = dynamic_cast<const TListBox*>(control))
      ::SendMessageW(hwnd, LB_SETITEMHEIGHT, 0, Scale(list->ItemHeight(), dpi));
  }
  for (HFONT f : old) ::DeleteObject(f);
  ::InvalidateRect(mainWindow, nullptr, TRUE);
}

void TWin32FrontEnd::Impl::CreateControl(TControl& control, int id) {
  const wchar_t* cls = L"STATIC";
  std::wstring text;
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD exStyle = 0;
  if (auto* label = dynamic_cast<TLabel*>(&control)) {
    text = Wide(label->Caption());
    // SS_NOPREFIX shows an ampersand as itself instead of underlining the next letter.
    style |= SS_LEFT | SS_NOPREFIX;
  } else if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    cls = L"EDIT";
    text = Wide(edit->Text());
    // Any nonzero PasswordChar turns on ES_PASSWORD; the character itself is not passed on to the
    // edit.
    style |= ES_AUTOHSCROLL | WS_TABSTOP | (edit->PasswordChar() != 0 ? ES_PASSWORD : 0);
    exStyle = WS_EX_CLIENTEDGE;
  } else if (auto* list = dynamic_cast<TListBox*>(&control)) {
    cls = L"LISTBOX";
    // LBS_NOINTEGRALHEIGHT keeps the designed height instead of shrinking it to whole items;
    // LBS_NOTIFY makes the list send its notifications to the form.
    style |= WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;
    exStyle = WS_EX_CLIENTEDGE;
    (void)list;
  } else if (dynamic_cast<TGauge*>(&control) != nullptr) {
    cls = kGaugeClass;
  } else if (auto* button = dynamic_cast<TAdvGlowButton*>(&control)) {
    cls = L"BUTTON";
    text = Wide(button->Caption());
    // BS_OWNERDRAW sends WM_DRAWITEM to the form, where PaintButton draws the glow look.
    style |= BS_OWNERDRAW | WS_TABSTOP;
  }
  if (control.Visible()) style |= WS_VISIBLE;
  if (!control.Enabled()) style |= WS_DISABLED;
  // The id goes in the HMENU slot, as child windows take it; after creation the window's user data
  // points to the control, which OnDrawItem and GaugeProc read back.
  HWND hwnd = ::CreateWindowExW(exStyle, cls, text.c_str(), style, Scale(control.Left(), dpi),
                                Scale(control.Top(), dpi), Scale(control.Width(), dpi), Scale(control.Height(), dpi),
                                mainWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                instance, nullptr);
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
  ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font(control.Font())), FALSE);
  if (auto* list = dynamic_cast<TListBox*>(&control)) {
    ::SendMessageW(hwnd, LB_SETITEMHEIGHT, 0, Scale(list->ItemHeight(), dpi));
    // Items already in the list are copied over; later ones arrive through ControlChanged's
    // kItemAdded.
    for (const std::string& item : list->Items())
      ::SendMessageW(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  }
  // Entered last: until then ControlChanged finds no handle for the control and ignores its
  // changes.
  handles[&control] = hwnd;
  byId[id] = &control;
}

void TWin32FrontEnd::Impl::FocusFirstControl() {
  const TControl* first = nullptr;
  // The lowest nonnegative tab order wins; on a tie, the control met first in the map's pointer
  // order stays.
  for (const auto& [control, hwnd] : handles)
    if (control->Visible() && control->Enabled() && control->TabOrder() >= 0 &&
        (first == nullptr || control->TabOrder() < first->TabOrder()))
      first = control;
  if (first != nullptr) ::SetFocus(handles[first]);
}

LRESULT TWin32FrontEnd::Impl::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  auto it = byId.find(id);
  // Only BN_CLICKED from a known control counts; notifications from the list box and edit fields
  // fall through.
  if (it != byId.end() && HIWORD(wParam) == BN_CLICKED) {
    if (auto* button = dynamic_cast<TAdvGlowButton*>(it->second)) button->Click();
  }
  return 0;
}

LRESULT TWin32FrontEnd::Impl::OnDrawItem(const DRAWITEMSTRUCT& item) {
  auto* button = reinterpret_cast<TAdvGlowButton*>(::GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA));
  if (button == nullptr) return FALSE;
  // The font is read back from the button window, so it is the one CreateControl or LayOut last
  // set.
  PaintButton(item.hDC, item, *button, reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)), dpi);
  return TRUE;
}

// Labels draw with a transparent background over the form's face brush, in the system's
// window-text colour.
LRESULT TWin32FrontEnd::Impl::OnCtlColorStatic(HDC dc) {
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(faceBrush);
}

LRESULT TWin32FrontEnd::Impl::OnClose() {
  // On WM_CLOSE, a form whose CloseQuery says no stays open, and no WM_DESTROY follows.
  if (form == nullptr || form->CloseQuery()) ::DestroyWindow(mainWindow);
  return 0;
}

// Moved to a monitor of another DPI: the system's suggested place, and every
// control and font laid out again, so text is drawn sharp at the new size.
LRESULT TWin32FrontEnd::Impl::OnDpiChanged(WPARAM wParam, const RECT& suggested) {
  ::SetWindowPos(mainWindow, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The high word carries the new vertical DPI, which the system keeps equal to the horizontal
  // one.
  LayOut(HIWORD(wParam));
  return 0;
}

LRESULT TWin32FrontEnd::Impl::OnDestroy() {
  // Clearing mainWindow stops the destructor from destroying it again and the message loops from
  // calling IsDialogMessage on it; clearing handles makes later control changes no-ops.
  // PostQuitMessage then ends Run's loop.
  mainWindow = nullptr;
  handles.clear();
  byId.clear();
  ::PostQuitMessage(0);
  return 0;
}

void TWin32FrontEnd::Impl::PaintButton(HDC dc, const DRAWITEMSTRUCT& item, const TAdvGlowButton& button,
                                       HFONT font, int dpi) {
  const RECT& r = item.rcItem;
  const auto& look = button.Look();
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // A disabled button takes the disabled gradients before a pressed one takes the down gradients;
  // the hot pair serves the resting state too.
  const auto& upper = disabled ? look.disabled : pressed ? look.down : look.hot;
  const auto& lower = disabled ? look.mirrorDisabled : pressed ? look.mirrorDown : look.mirrorHot;
  // The upper half gets the rounded-down half: a button 25 high splits into 12 and 13 rows.
  RECT top{r.left, r.top, r.right, r.top + (r.bottom - r.top) / 2};
  RECT bottom{r.left, top.bottom, r.right, r.bottom};
  FillGradient(dc, top, Resolve(upper.from), Resolve(upper.to));
  FillGradient(dc, bottom, Resolve(lower.from), Resolve(lower.to));
  HBRUSH frame = ::CreateSolidBrush(RGB(0x7F, 0x9D, 0xB9));
  ::FrameRect(dc, &r, frame);
  ::DeleteObject(frame);
  HGDIOBJ old = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, disabled ? ::GetSysColor(COLOR_GRAYTEXT) : ::GetSysColor(COLOR_BTNTEXT));
  std::wstring caption = Wide(button.Caption());
  RECT text = r;
  ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(dc, old);
  if ((item.itemState & ODS_FOCUS) != 0) {
    const int inset = Scale(3, dpi);
    RECT focus{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
    ::DrawFocusRect(dc, &focus);
  }
}

void TWin32FrontEnd::Impl::PaintGauge(HDC dc, const RECT& client, const TGauge& gauge, HFONT font) {
  // Drawn into memory bitmaps and copied to the screen in one BitBlt, so no half-drawn state
  // shows.
  const int width = client.right - client.left, height = client.bottom - client.top;
  // The bar picture: one-pixel border, white inside, the navy bar from the left.
  HDC picture = ::CreateCompatibleDC(dc);
  HBITMAP pictureBits = ::CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ oldPicture = ::SelectObject(picture, pictureBits);
  HBRUSH border = ::CreateSolidBrush(RGB(0, 0, 0));
  HBRUSH back = ::CreateSolidBrush(Resolve(gauge.BackColor()));
  HBRUSH bar = ::CreateSolidBrush(Resolve(gauge.ForeColor()));
  RECT all{0, 0, width, height};
  ::FillRect(picture, &all, border);
  // A gauge 200 wide has an inner area 198 wide; at 42% FilledWidth fills 83 pixels of it.
  RECT inner{1, 1, width - 1, height - 1};
  ::FillRect(picture, &inner, back);
  const int filled = gauge.FilledWidth(inner.right - inner.left);
  if (filled > 0) {
    RECT done{inner.left, inner.top, inner.left + filled, inner.bottom};
    ::FillRect(picture, &done, bar);
  }
  // The text layer: white text on black, combined by exclusive-or, so it reads
  // black on the white part and in the bar's inverse over the bar.
  HDC layer = ::CreateCompatibleDC(dc);
  HBITMAP layerBits = ::CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ oldLayer = ::SelectObject(layer, layerBits);
  // SRCINVERT XORs the layer onto the picture: black pixels leave it unchanged, white text pixels
  // invert it. Over the white back the text turns black; over a navy bar, RGB(0, 0, 128), it
  // becomes RGB(255, 255, 127).
  HBRUSH black = ::CreateSolidBrush(RGB(0, 0, 0));
  ::FillRect(layer, &all, black);
  HGDIOBJ oldFont = ::SelectObject(layer, font);
  ::SetBkMode(layer, TRANSPARENT);
  ::SetTextColor(layer, RGB(255, 255, 255));
  std::wstring text = Wide(gauge.Text());
  ::DrawTextW(layer, text.c_str(), static_cast<int>(text.size()), &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(layer, oldFont);
  ::BitBlt(picture, 0, 0, width, height, layer, 0, 0, SRCINVERT);
  ::BitBlt(dc, client.left, client.top, width, height, picture, 0, 0, SRCCOPY);

  ::SelectObject(layer, oldLayer);
  ::DeleteObject(layerBits);
  ::DeleteDC(layer);
  ::SelectObject(picture, oldPicture);
  ::DeleteObject(pictureBits);
  ::DeleteDC(picture);
  for (HBRUSH b : {border, back, bar, black}) ::DeleteObject(b);
}

LRESULT CALLBACK TWin32FrontEnd::Impl::AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK TWin32FrontEnd::Impl::FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE carries the Impl pointer from CreateMainWindow; a message that comes before it
  // finds no pointer and gets the default handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Impl* self = From(hwnd);
  if (self != nullptr) {
    switch (message) {
      case WM_COMMAND: return self->OnCommand(wParam, lParam);
      case WM_DRAWITEM: return self->OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      case WM_CTLCOLORSTATIC: return self->OnCtlColorStatic(reinterpret_cast<HDC>(wParam));
      case WM_CLOSE: return self->OnClose();
      case WM_DESTROY: return self->OnDestroy();
      case WM_DPICHANGED: return self->OnDpiChanged(wParam, *reinterpret_cast<const RECT*>(lParam));
      default: break;
    }
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK TWin32FrontEnd::Impl::GaugeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Returning nonzero tells the system the background is done; the paint below covers the whole
    // client area.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      // The control pointer is set only after CreateWindowExW returns; a paint before that still
      // validates the area through BeginPaint and EndPaint.
      auto* gauge = reinterpret_cast<const TGauge*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (gauge != nullptr) {
        RECT client;
        ::GetClientRect(hwnd, &client);
        PaintGauge(dc, client, *gauge, reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0)));
      }
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    // The gauge class stores no font of its own, so WM_SETFONT and WM_GETFONT keep it as a window
    // property.
    case WM_SETFONT: ::SetPropW(hwnd, L"font", reinterpret_cast<HANDLE>(wParam)); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(::GetPropW(hwnd, L"font"));
    case WM_NCDESTROY: ::RemovePropW(hwnd, L"font"); break;
    default: break;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---- TWin32FrontEnd -------------------------------------------------------

TWin32FrontEnd::TWin32FrontEnd() : impl_(std::make_unique<Impl>()) {
  // The version 6 common controls the manifest asks for: visual styles for the
  // edit fields, the list box and the message boxes.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The classes must exist before the application window is created from kAppClass.
  impl_->RegisterClasses();
  impl_->CreateApplicationWindow();
}

TWin32FrontEnd::~TWin32FrontEnd() = default;

void TWin32FrontEnd::CreateWindows(TForm& form) {
  // A second call leaves the existing window as it is.
  if (impl_->mainWindow == nullptr) impl_->CreateMainWindow(form);
}

void* TWin32FrontEnd::MainWindow() const { return impl_->mainWindow; }
void* TWin32FrontEnd::ApplicationWindow() const { return impl_->appWindow; }

void* TWin32FrontEnd::Handle(const TControl& control) const {
  auto it = impl_->handles.find(&control);
  return it == impl_->handles.end() ? nullptr : it->second;
}

void TWin32FrontEnd::ControlChanged(TControl& control, TChange change) {
  HWND hwnd = static_cast<HWND>(Handle(control));
  if (hwnd == nullptr) return;
  switch (change) {
    case TChange::kCaption: {
      std::wstring text;
      if (auto* label = dynamic_cast<TLabel*>(&control)) text = Wide(label->Caption());
      if (auto* edit = dynamic_cast<TEdit*>(&control)) text = Wide(edit->Text());
      if (auto* button = dynamic_cast<TAdvGlowButton*>(&control)) text = Wide(button->Caption());
      ::SetWindowTextW(hwnd, text.c_str());
      break;
    }
    case TChange::kEnabled: ::EnableWindow(hwnd, control.Enabled()); break;
    case TChange::kVisible: ::ShowWindow(hwnd, control.Visible() ? SW_SHOW : SW_HIDE); break;
    case TChange::kRepaint: ::InvalidateRect(hwnd, nullptr, FALSE); break;
    case TChange::kItemAdded: {
      auto& list = dynamic_cast<TListBox&>(control);
      std::wstring item = Wide(list.Items().back());
      ::SendMessageW(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      break;
    }
    case TChange::kItemsCleared: ::SendMessageW(hwnd, LB_RESETCONTENT, 0, 0); break;
  }
}

void TWin32FrontEnd::FormChanged(TForm& form, TChange change) {
  if (impl_->mainWindow == nullptr || change != TChange::kCaption) return;
  std::wstring caption = Wide(form.Caption());
  ::SetWindowTextW(impl_->mainWindow, caption.c_str());
}

void TWin32FrontEnd::ShowMessageBox(TForm*, const std::string& text, const std::string& caption, unsigned flags) {
  // Modal and owned by the main window once it shows, else by the application window.
  HWND owner = impl_->mainWindow != nullptr && ::IsWindowVisible(impl_->mainWindow) ? impl_->mainWindow
                                                                                    : impl_->appWindow;
  std::wstring wideText = Wide(text), wideCaption = Wide(caption);
  ::MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), flags | MB_OK);
}

void TWin32FrontEnd::ProcessMessages() {
  MSG msg;
  // Drains every waiting message without blocking; WM_QUIT is posted again because PeekMessage
  // took it off the queue, and Run's GetMessage would otherwise never see it.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The loop in Run ends on it.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    // IsDialogMessage handles Tab and the arrow keys for the form's controls; a message it takes
    // is not dispatched again.
    if (impl_->mainWindow != nullptr && ::IsDialogMessageW(impl_->mainWindow, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void TWin32FrontEnd::Run(TForm& mainForm) {
  CreateWindows(mainForm);
  ::ShowWindow(impl_->mainWindow, SW_SHOWNORMAL);
  ::UpdateWindow(impl_->mainWindow);
  impl_->FocusFirstControl();
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (impl_->mainWindow != nullptr && ::IsDialogMessageW(impl_->mainWindow, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace ui
