// CSetupServices are the setup tool's ties to the world outside the
// registry and prefs.js: the DDE client through which browsers are asked to
// exit, the clock of its waits, the message boxes, and the stream on which
// failures are named (standard error in lumbra). The tool does not own them;
// they outlive every object given them.
#ifndef VT_SETUPTOOL_SETUP_SERVICES_H_
#define VT_SETUPTOOL_SETUP_SERVICES_H_

#include <ostream>

#include "foundation/dde_client.h"
#include "foundation/wait_clock.h"
#include "setuptool/message_box.h"

struct CSetupServices {
  CDdeClient* dde = nullptr;
  CWaitClock* clock = nullptr;
  CMessageBox* box = nullptr;
  std::ostream* errors = nullptr;
};

#endif  // VT_SETUPTOOL_SETUP_SERVICES_H_
