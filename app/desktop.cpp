/*
 * Serves a program without a display: messages, the splash and the wait notice become lines on
 * standard error, while the remaining calls do nothing or return inert objects. Callers can
 * therefore use the tray and the sheet without a special case.
 */
#include "app/desktop.h"

#include <cstdio>

namespace {

class CUnavailableTray final : public CTrayService {
 public:
  bool Add(unsigned, const std::string&) override { return false; }
  bool Remove(unsigned) override { return false; }
  void ShowMenu(int, int) override {}
};

class CHiddenSheet final : public CSheet {
 public:
  void BringToFront() override {}
  void Activate() override {}
  void SelectPage(int) override {}
};

// Static and without state, so all desktops can share them; a sheet pointer stays valid after
// DestroySheet, and callers must not delete it.
CUnavailableTray s_tray;
CHiddenSheet s_sheet;

}  // namespace

void CHeadlessDesktop::ShowMessage(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "vorntallick: %s: %s\n", caption.c_str(), text.c_str());
}

void CHeadlessDesktop::ShowSplash() { std::fprintf(stderr, "vorntallick: starting\n"); }

void CHeadlessDesktop::ShowWaitDialog() { std::fprintf(stderr, "vorntallick: %s\n", kCompactWaitText); }

void CHeadlessDesktop::HideWaitDialog() {}

CSheet* CHeadlessDesktop::CreateSheet() { return &s_sheet; }

void CHeadlessDesktop::DestroySheet() {}

CTrayService& CHeadlessDesktop::Tray() { return s_tray; }

void CHeadlessDesktop::RunBrowserSetup(bool) {}

void CHeadlessDesktop::ClearBrowserCache() {}

void CHeadlessDesktop::OpenURL(const std::string&) {}
