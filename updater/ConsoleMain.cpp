// The console program: the main window as event lines (see ui/console).
#include <iostream>

#include "ui/console/ConsoleFrontEnd.h"
#include "updater/UAtualizador.h"

int main() {
  std::ios::sync_with_stdio(false);
  ui::TConsoleFrontEnd frontEnd(std::cin, std::cout);
  return updater::RunApplication(frontEnd, updater::TUpdaterSettings::ForThisProgram());
}
