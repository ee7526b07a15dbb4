/*
 * Hands out instance and string numbers from two counters starting at 1, since 0 means none.
 * Nothing is stored behind a number, so freeing one does nothing.
 */
#include "setuptool/no_dde_service.h"

uint32_t CNoDdeService::Initialize(uint32_t) {
  return m_nextInstance++;
}

void CNoDdeService::Uninitialize(uint32_t) {}

uintptr_t CNoDdeService::CreateString(uint32_t instance, std::string_view, int) {
  return instance == 0 ? 0 : m_nextString++;
}

void CNoDdeService::FreeString(uint32_t, uintptr_t) {}

uintptr_t CNoDdeService::Connect(uint32_t, uintptr_t, uintptr_t) {
  return 0;
}

bool CNoDdeService::ClientTransaction(uintptr_t, uintptr_t, uint32_t, uint32_t, uint32_t) {
  return false;
}

void CNoDdeService::Disconnect(uintptr_t) {}
