// CAboutPropertyPage is the settings sheet's "Info" page (its sixth tab):
// the program's credits scrolling in a framed control, the version, and a
// group "Links" of four picture buttons that open the product's page, the
// maker's site and two browser makers' sites in the user's browser.
//
// The credits scroll only while the page is the current tab of a visible
// sheet; leaving stops them where they are and coming back resumes there.
//
// Ownership: the sheet owns the page (Qt parent); the page owns its
// controls; the context outlives the page. Threads: the user-interface
// thread only.
#ifndef VT_APP_UI_ABOUT_PROPERTY_PAGE_H_
#define VT_APP_UI_ABOUT_PROPERTY_PAGE_H_

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <array>
#include <cstdint>

#include "app/ui/property_page.h"
#include "app/ui/scroll_bmp_ctrl.h"
#include "app/ui/tooltip_button.h"

class CAboutPropertyPage : public CPropertyPage {
 public:
  static constexpr char kTitle[] = "Info";
  static constexpr char kVersionText[] = "Version: 1.5";
  static constexpr int kScrollSpeedMs = 60;
  static constexpr int kLinkCount = 4;

  explicit CAboutPropertyPage(const CPageContext& context, QWidget* parent = nullptr);

  // Attaches the scroller and makes the four link buttons.
  void OnInitDialog() override;
  void OnRunningChanged(bool running) override;

  CScrollBmpCtrl& Scroller() { return m_scroller; }
  // Button `index` (0-3, in the table's order); null before OnInitDialog.
  CTooltipButton* LinkButton(int index);

 private:
  // Opens the address that string `string_id` holds through the context.
  void OpenURLById(uint32_t string_id);

  QGroupBox m_links;
  QFrame m_frame;
  CScrollBmpCtrl m_scroller;
  QLabel m_version;
  // Made by OnInitDialog, owned by the page as their Qt parent.
  std::array<CTooltipButton*, kLinkCount> m_buttons{};
};

#endif  // VT_APP_UI_ABOUT_PROPERTY_PAGE_H_
