// The console program: the main window as event lines (see ui/console).
#include <cstdio>

#include "ui/console/ConsoleFrontEnd.h"
#include "updater/UAtualizador.h"
#include "updater/UpdateKey.h"

int main() {
  ui::TConsoleFrontEnd frontEnd(stdin, stdout);
  return updater::RunApplication(frontEnd, updater::TUpdaterSettings::ForThisProgram(updater::kUpdateKeyPem));
}
