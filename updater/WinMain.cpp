// The Windows program: the main window as a real window.
#include <windows.h>

#include "ui/win32/Win32FrontEnd.h"
#include "updater/UAtualizador.h"
#include "updater/UpdateKey.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  ui::TWin32FrontEnd frontEnd;
  return updater::RunApplication(frontEnd, updater::TUpdaterSettings::ForThisProgram(updater::kUpdateKeyPem));
}
