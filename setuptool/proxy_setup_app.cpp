/*
 * Turns the arguments into a command, takes the tool lock, and then applies, restores or shows the
 * notice through CBrowserSettings and the message box. The lock is declared before the settings,
 * so it is released after they are destroyed.
 */
#include "setuptool/proxy_setup_app.h"

#include <system_error>

#include "setuptool/browser_settings.h"
#include "setuptool/tool_lock.h"

CProxySetupApp::Command CProxySetupApp::ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return Command::kApply;
  if (args.size() == 1 && args[0] == "/u") return Command::kRestore;
  return Command::kBad;
}

int CProxySetupApp::Run(const std::vector<std::string>& args) {
  Command command = ParseCommandLine(args);
  // Fixed before the lock is tried, so a bad command line answers 2 even when the lock is not
  // obtained.
  int status = command == Command::kBad ? 2 : 0;
  CToolLock lock;
  if (int rc = lock.Acquire(*m_services.clock); rc != 0) {
    if (m_services.errors) {
      *m_services.errors << "lumbra: " << CToolLock::Path() << ": "
                         << (rc == EWOULDBLOCK ? std::string("another setup tool still runs")
                                               : std::generic_category().message(rc))
                         << "; nothing changed\n";
    }
    return status;
  }
  // Built for kBad as well, and before its notice: a bad command line still asks the browsers to
  // exit, and this construction is what does it.
  CBrowserSettings settings(m_services);
  switch (command) {
    case Command::kApply:
      settings.ApplyAll();
      break;
    case Command::kRestore:
      settings.RestoreAll();
      break;
    case Command::kBad:
      m_services.box->ShowNotice(kSetupToolTitle, "Bad command line parameter");
      break;
  }
  return status;
}
