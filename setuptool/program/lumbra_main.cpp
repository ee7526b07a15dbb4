// lumbra, the browser setup tool: with no argument it points the installed
// browsers at the local proxy, with "/u" it puts their former settings back.
#include <iostream>
#include <string>
#include <vector>

#include "foundation/registry_key.h"
#include "foundation/wait_clock.h"
#include "setuptool/no_dde_service.h"
#include "setuptool/program/qt_message_box.h"
#include "setuptool/proxy_setup_app.h"

int main(int argc, char** argv) {
  CRegistryKey::SetProgramMode(CRegistryKey::ProgramMode::kSetupTool);
  CNoDdeService dde;
  CSystemWaitClock clock;
  CQtMessageBox box(argc, argv, std::cerr);
  CSetupServices services;
  services.dde = &dde;
  services.clock = &clock;
  services.box = &box;
  services.errors = &std::cerr;
  std::vector<std::string> args(argv + 1, argv + argc);
  return CProxySetupApp(services).Run(args);
}
