// CProxySetupApp is the setup tool's program: lumbra's main builds the real
// services and calls Run with the arguments after the program name.
//
//   (no argument)  points the browsers at the local proxy (ApplyAll)
//   "/u"           puts their recorded settings back (RestoreAll)
//   anything else  "Bad command line parameter" (" /u", "/U", "", two
//                  arguments), nothing changed
//
// The whole run holds the tool lock (CToolLock), so two tools started
// together run one after the other; a tool that cannot get it within 60 s
// changes nothing. Before its work it asks running browsers to exit.
// One thread.
#ifndef VT_SETUPTOOL_PROXY_SETUP_APP_H_
#define VT_SETUPTOOL_PROXY_SETUP_APP_H_

#include <string>
#include <vector>

#include "setuptool/setup_services.h"

// The title of the tool's own boxes: its file name.
inline constexpr const char* kSetupToolTitle = "lumbra";

class CProxySetupApp {
 public:
  enum class Command { kApply, kRestore, kBad };
  static Command ParseCommandLine(const std::vector<std::string>& args);

  // `services` must outlive the object.
  explicit CProxySetupApp(const CSetupServices& services) : m_services(services) {}

  // Answers the exit status: 2 for a bad command line, else 0 (the result
  // of the work itself goes nowhere; failures are named on the error
  // stream).
  int Run(const std::vector<std::string>& args);

 private:
  CSetupServices m_services;
};

#endif  // VT_SETUPTOOL_PROXY_SETUP_APP_H_
