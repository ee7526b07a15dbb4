// gNetwork and the "SocketNotify" thread. The notifier object lives for the
// whole process (it is never freed), so a socket destroyed after the network
// stopped, or a notify thread that outlived the 500 ms wait, never meets a
// dead notifier; its loop runs only between NetworkInit and NetworkTerm.
#include "foundation/network.h"

#include <vector>

#include "foundation/error_codes.h"
#include "foundation/memory_user.h"
#include "foundation/tcp_socket.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread.h"
#include "platform/event.h"
#include "platform/resolver.h"
#include "platform/socket_notifier.h"
#include "platform/thread.h"
#include "platform/wait.h"

CNetwork* gNetwork = nullptr;

namespace {

// The fixed outside address whose route picks the local address (a
// documentation address: nothing is sent to it).
constexpr uint32_t kRouteProbeAddress = 0xC0000201;  // 192.0.2.1
constexpr uint16_t kRouteProbePort = 7;

int32_t NotifyThreadEntry(void* argument) {
  static_cast<platform::SocketNotifier*>(argument)->Run();
  return 0;
}

int FromLookUp(platform::LookUpResult result) {
  switch (result) {
    case platform::LookUpResult::kOk:
      return 0;
    case platform::LookUpResult::kNotFound:
      return kErrHostNotFound;
    case platform::LookUpResult::kTryAgain:
      return kErrNameServiceDown;
    case platform::LookUpResult::kOutOfMemory:
      return kErrOutOfMemory;
    case platform::LookUpResult::kFailed:
      break;
  }
  return kErrNetwork;
}

}  // namespace

platform::SocketNotifier& CNetwork::Notifier() {
  static platform::SocketNotifier* notifier = new platform::SocketNotifier();
  return *notifier;
}

CNetwork::CNetwork() {
  delete gNetwork;  // a second network replaces the first
  platform::SocketNotifier& notifier = Notifier();
  if (notifier.StartError() != 0) throw CNoNetworkException();
  gNetwork = this;
  // A loop still running from an earlier network that did not stop in time
  // serves this one too.
  if (!notifier.IsRunning()) {
    CThread* thread =
        new CThread("SocketNotify", kNotifyStackSize, CThread::kNotCounted, NotifyThreadEntry, &notifier);
    thread->Start();
    m_notifyEnded = thread->EndedEvent();
  }
}

CNetwork::~CNetwork() {
  if (m_notifyEnded) {
    Notifier().Quit();
    platform::WaitForObject(*m_notifyEnded, kNotifyEndWaitMs);
  }
  if (gNetwork == this) gNetwork = nullptr;
}

int CNetwork::GetHostName(char* buffer) {
  return platform::GetLocalHostName(buffer, 256) == 0 ? 0 : kErrNetwork;
}

uint32_t CNetwork::GetLocalAddress() {
  char name[256];
  uint32_t address = 0;
  if (GetHostName(name) == 0) {
    uint32_t found[2] = {0, 0};
    if (Resolve(name, found, 1) == 0) address = found[0];
  }
  if (address == 0) platform::GetRouteLocalAddress(kRouteProbeAddress, kRouteProbePort, &address);
  return address;
}

int CNetwork::Resolve(const char* name, uint32_t* addresses, int maximum) {
  uint32_t quad;
  if (platform::ParseDottedQuad(name, &quad)) {
    addresses[0] = quad;
    return 0;
  }
  std::vector<uint32_t> found;
  platform::LookUpResult result;
  CThread* self = CurrentThread();
  if (self != nullptr) self->Unlock();
  try {
    result = platform::LookUpHostIPv4(name, &found);
  } catch (...) {
    result = platform::LookUpResult::kOutOfMemory;
  }
  if (self != nullptr) self->Lock();
  int rc = FromLookUp(result);
  if (rc != 0) return rc;
  int count = 0;
  for (; count < maximum && count < static_cast<int>(found.size()); ++count) {
    addresses[count] = found[count];
  }
  if (count < maximum) addresses[count] = 0;
  return 0;
}

CTcpStream* CNetworkManager::CreateStream(uint32_t send_buffer_size, uint32_t receive_buffer_size,
                                          platform::SocketFd socket) {
  return new CTcpStream(send_buffer_size, receive_buffer_size, socket);
}

int CNetworkManager::Resolve(const char* name, uint32_t* addresses, int maximum) {
  int rc = 0;
  for (int attempt = 1; attempt <= kResolveTries; ++attempt) {
    rc = CNetwork::Resolve(name, addresses, maximum);
    if (rc == 0 || rc == kErrHostNotFound) return rc;
    if (rc == kErrOutOfMemory) {
      ReleaseMemory();
      continue;
    }
    if (attempt == kResolveTries) break;
    if (CThread* self = CurrentThread()) {
      self->Sleep(kResolveRetryMs);
    } else {
      platform::SleepMilliseconds(kResolveRetryMs);
    }
  }
  return rc;
}

void NetworkInit() { new CNetworkManager(); }

void NetworkTerm() {
  delete gNetwork;
  CTcpSocket::DestroyAccepted();
}
