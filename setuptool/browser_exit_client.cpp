/*
 * Gets a browser to exit by poking its DDE service again and again until the service accepts no
 * more conversations or the time limit is reached. Each request opens and closes a conversation of
 * its own, and a conversation of 0 travels up as false, which the loop takes to mean that the
 * browser is gone. A client whose instance did not start therefore also counts as gone.
 */
#include "setuptool/browser_exit_client.h"

#include "platform/tick_count.h"

CBrowserExitClient::CBrowserExitClient(CDdeClient& dde, std::string_view service)
    : m_dde(dde), m_service(service) {
  m_instance = m_dde.Initialize(kDdeFailExecutes | kDdeSkipRegistrations | kDdeSkipUnregistrations);
}

CBrowserExitClient::~CBrowserExitClient() {
  if (m_instance != 0) m_dde.Uninitialize(m_instance);
}

uintptr_t CBrowserExitClient::Connect(std::string_view topic) {
  if (m_instance == 0) return 0;
  uintptr_t service = m_dde.CreateString(m_instance, m_service, kDdeCodePageWinAnsi);
  uintptr_t topic_handle = m_dde.CreateString(m_instance, topic, kDdeCodePageWinAnsi);
  uintptr_t conversation = 0;
  // Connecting needs both handles, yet each is freed on its own below, so one failed creation does
  // not leak the other.
  if (service != 0 && topic_handle != 0) {
    conversation = m_dde.Connect(m_instance, service, topic_handle);
  }
  if (service != 0) m_dde.FreeString(m_instance, service);
  if (topic_handle != 0) m_dde.FreeString(m_instance, topic_handle);
  return conversation;
}

bool CBrowserExitClient::Poke(std::string_view topic, std::string_view item, uint32_t type) {
  uintptr_t conversation = Connect(topic);
  if (conversation == 0) return false;
  uintptr_t item_handle = m_dde.CreateString(m_instance, item, kDdeCodePageWinAnsi);
  m_dde.ClientTransaction(conversation, item_handle, kDdeClipboardText, type, 3000);
  if (item_handle != 0) m_dde.FreeString(m_instance, item_handle);
  m_dde.Disconnect(conversation);
  return true;
}

bool CBrowserExitClient::RequestExit() {
  return Poke("WWW_Exit", "WWW_Exit", kDdePoke);
}

namespace {

// True when the browser stopped answering within the bound.
bool AskUntilGone(CBrowserExitClient& client, CWaitClock& clock) {
  uint32_t start = clock.Now();
  while (client.RequestExit()) {
    // Tested only after an accepted request. If time passes only in the sleeps, a browser that
    // stays gets sixteen requests and fifteen sleeps.
    if (platform::TickDiff(clock.Now(), start) >= static_cast<int32_t>(kExitGiveUpMs)) {
      return false;
    }
    clock.Sleep(kExitRoundMs);
  }
  return true;
}

}  // namespace

bool AskBrowsersToExit(CDdeClient& dde, CWaitClock& clock) {
  CBrowserExitClient explorer(dde, "IEXPLORE");
  CBrowserExitClient netscape(dde, "NETSCAPE");
  // Both loops run before the results are combined, so giving up on the first browser does not
  // skip the second.
  bool explorer_gone = AskUntilGone(explorer, clock);
  bool netscape_gone = AskUntilGone(netscape, clock);
  return explorer_gone && netscape_gone;
}
