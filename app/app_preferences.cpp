#include "app/app_preferences.h"

CAppPreferences::CAppPreferences(const char* key_path) : CPreferences(key_path) {}

CAppPreferences::~CAppPreferences() = default;

void CAppPreferences::ResetFromKey(const char* key_path) { CPreferences::ResetFromKey(key_path); }

int CAppPreferences::Save() { return CPreferences::Save(); }

int CAppPreferences::Load() {
  const int result = CPreferences::Load();
  MigrateOldValues();
  return result;
}

bool CAppPreferences::MigrateOldValues() { return false; }
