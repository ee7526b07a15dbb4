#include "app/ui/about_property_page.h"

#include <iterator>

#include "app/ui/program_pictures.h"
#include "platform/string_table.h"

namespace {

// The page's layout, in its pixels: the group of links around the buttons,
// the frame around the scroller below it, the version at the bottom.
const QRect kLinksRect(16, 4, 212, 62);
const QRect kFrameRect(16, 74, kCreditsWidth + 4, 164);
const QRect kVersionRect(16, 244, 212, 18);

struct CLinkRow {
  int control_id;
  uint32_t tip;
  int left, top, right, bottom;
  int bitmap;
  uint32_t url;
};

// The link buttons: control id, tip string, rectangle (left, top, right,
// bottom in the page's pixels), picture, and the string that holds the
// address it opens.
constexpr CLinkRow kLinkRows[] = {
    {3000, 233, 32, 24, 64, 56, kBitmapLinkProduct, 207},
    {3001, 234, 81, 24, 113, 56, kBitmapLinkMaker, 206},
    {3002, 236, 130, 24, 162, 56, kBitmapLinkGlobe, 209},
    {3003, 235, 179, 24, 211, 56, kBitmapLinkWindowGlobe, 210},
};
static_assert(std::size(kLinkRows) == CAboutPropertyPage::kLinkCount);

}  // namespace

CAboutPropertyPage::CAboutPropertyPage(const CPageContext& context, QWidget* parent)
    : CPropertyPage(context, parent),
      m_links(QStringLiteral("Links"), this),
      m_frame(this),
      m_scroller(&m_frame),
      m_version(QString::fromLatin1(kVersionText), this) {
  setWindowTitle(QString::fromLatin1(kTitle));
  m_links.setGeometry(kLinksRect);
  m_frame.setFrameStyle(QFrame::Box | QFrame::Sunken);
  m_frame.setLineWidth(1);
  m_frame.setMidLineWidth(0);
  m_frame.setGeometry(kFrameRect);
  m_scroller.hide();
  m_version.setGeometry(kVersionRect);
  setMinimumSize(kLinksRect.right() + 16, kVersionRect.bottom() + 8);
}

void CAboutPropertyPage::OnInitDialog() {
  m_scroller.setGeometry(m_frame.contentsRect());
  m_scroller.show();
  for (int i = 0; i < kLinkCount; ++i) {
    const CLinkRow& row = kLinkRows[i];
    auto* button = new CTooltipButton;
    button->Create(row.tip, row.left, row.top, row.right, row.bottom, this, row.control_id,
                   ProgramBitmap(row.bitmap));
    // Above the group box that frames them.
    button->raise();
    m_buttons[i] = button;
    const uint32_t url = row.url;
    QObject::connect(button, &QToolButton::clicked, this, [this, url] { OpenURLById(url); });
  }
}

void CAboutPropertyPage::OnRunningChanged(bool running) {
  m_scroller.SetSpeed(running ? kScrollSpeedMs : 0);
}

CTooltipButton* CAboutPropertyPage::LinkButton(int index) {
  return index >= 0 && index < kLinkCount ? m_buttons[index] : nullptr;
}

void CAboutPropertyPage::OpenURLById(uint32_t string_id) {
  const char* url = platform::FindString(string_id);
  if (url != nullptr && Context().open_url) Context().open_url(url);
}
