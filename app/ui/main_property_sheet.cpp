// The sheet's one gate for OK and Apply: every initialised page checks its
// fields as they are now; only when all pass are the pages applied, in the
// order Advanced, Search, News, Cache Control, inside one store-lock hold
// (engine threads never see a half-applied record or an empty rule list)
// and one registry batch (one fsync for the saves of all pages).
//
// Every Qt handler body runs through Guarded, so no exception reaches Qt's
// dispatch; it is shown in the application's box instead.
#include "app/ui/main_property_sheet.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <string>

#include "app/app_preferences.h"
#include "app/engine_event_boxes.h"
#include "app/help_file.h"
#include "app/message_boxes.h"
#include "app/ui/app_icons.h"
#include "app/ui/handler_guard.h"
#include "app/ui/sheet_pages.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kCaptionString = 104;
// The order in which OK and Apply apply the pages.
constexpr int kApplyOrder[] = {CMainPropertySheet::kAdvancedPage, CMainPropertySheet::kSearchPage,
                               CMainPropertySheet::kNewsPage,
                               CMainPropertySheet::kCacheControlPage};
// The largest sheet at 96 dpi, and the smallest that leaves room for a page.
constexpr int kMaxWidth = 800;
constexpr int kMaxHeight = 600;
constexpr int kMinWidth = 560;
constexpr int kMinHeight = 440;

QString Text(uint32_t id) {
  const char* text = platform::FindString(id);
  return QString::fromUtf8(text != nullptr ? text : "");
}

// The record's registry batch for one press of OK or Apply.
class CBatch {
 public:
  CBatch(CAppPreferences* preferences, const void* owner) : m_preferences(preferences) {
    if (m_preferences != nullptr) m_preferences->BeginUpdate(owner);
  }
  ~CBatch() {
    if (m_preferences != nullptr) m_preferences->EndUpdate();
  }
  CBatch(const CBatch&) = delete;
  CBatch& operator=(const CBatch&) = delete;

 private:
  CAppPreferences* m_preferences;
};

}  // namespace

const char* const CMainPropertySheet::kPageTitles[kPageCount] = {
    "Statistics", "FindCache", "Advanced", "Cache Control", "News", "Info"};

CMainPropertySheet::CMainPropertySheet(const CPageContext& context, const CSheetHost& host,
                                       PageFactory factory, QWidget* parent)
    : QDialog(parent), m_context(context), m_host(host), m_newsIcon(NewsIcon()) {
  m_context.show_help = [this] { OnHelp(); };
  m_context.set_news_icon = [this](bool on) {
    if (on) {
      SetNewsTabIcon();
    } else {
      ClearNewsTabIcon();
    }
  };
  setWindowTitle(Text(kCaptionString));
  setWindowIcon(AppIcon());
  setModal(false);

  m_tabs = new QTabWidget(this);
  m_tabs->setIconSize(QSize(16, 16));
  if (!factory) factory = CreateSheetPages;
  m_pages = factory(m_context, this);
  for (int i = 0; i < kPageCount; ++i) {
    CPropertyPage* page = m_pages[static_cast<size_t>(i)];
    m_tabs->addTab(page, QString::fromUtf8(kPageTitles[i]));
    page->OnModifiedChanged([this] { UpdateApplyButton(); });
  }

  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::Apply | QDialogButtonBox::Help,
                                   this);
  m_buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  m_buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
  connect(m_buttons, &QDialogButtonBox::accepted, this, [this] { Guarded([this] { OnOK(); }); });
  connect(m_buttons, &QDialogButtonBox::rejected, this,
          [this] { Guarded([this] { HideSheet(); }); });
  connect(m_buttons, &QDialogButtonBox::helpRequested, this,
          [this] { Guarded([this] { OnHelp(); }); });
  connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          [this] { Guarded([this] { OnApplyNow(); }); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addWidget(m_buttons);
  setFixedSize(
      sizeHint().expandedTo(QSize(kMinWidth, kMinHeight)).boundedTo(QSize(kMaxWidth, kMaxHeight)));

  // The stored page, or the first when it is out of range; that page is
  // initialised now, shown or not.
  int active = m_context.preferences != nullptr ? m_context.preferences->m_activePage : 0;
  if (active < 0 || active >= kPageCount) active = 0;
  m_tabs->setCurrentIndex(active);
  connect(m_tabs, &QTabWidget::currentChanged, this,
          [this](int index) { Guarded([this, index] { OnCurrentChanged(index); }); });
  OnCurrentChanged(active);
}

CMainPropertySheet::~CMainPropertySheet() {
  // The pages hold a reference to m_context: they go first, and the tab
  // widget's changes while they go reach nothing here.
  disconnect(m_tabs, nullptr, this, nullptr);
  delete m_tabs;
  m_tabs = nullptr;
  m_pages.clear();
}

void CMainPropertySheet::Guarded(const std::function<void()>& body) {
  RunGuarded(m_context.boxes, body);
}

QPushButton* CMainPropertySheet::Button(int standard_button) const {
  return m_buttons->button(static_cast<QDialogButtonBox::StandardButton>(standard_button));
}

void CMainPropertySheet::OnCurrentChanged(int index) {
  if (index < 0 || index >= kPageCount || index == m_currentPage) return;
  if (m_currentPage >= 0) Page(m_currentPage)->OnKillActive();
  m_currentPage = index;
  CPropertyPage* page = Page(index);
  page->InitialiseOnce();
  page->OnSetActive();
}

void CMainPropertySheet::UpdateApplyButton() {
  bool modified = false;
  for (CPropertyPage* page : m_pages) modified = modified || page->IsModified();
  if (m_buttons != nullptr) m_buttons->button(QDialogButtonBox::Apply)->setEnabled(modified);
}

bool CMainPropertySheet::ApplyPages() {
  for (int i = 0; i < kPageCount; ++i) {
    CPropertyPage* page = Page(i);
    if (!page->IsInitialised() || page->ValidateFields()) continue;
    // The page has shown its box and put the focus on the field; show it.
    m_tabs->setCurrentIndex(i);
    if (QWidget* field = page->focusWidget()) field->setFocus();
    return false;
  }
  {
    CPageStoreLock lock(m_context);
    CBatch batch(m_context.preferences, this);
    for (int index : kApplyOrder) {
      if (Page(index)->IsInitialised()) Page(index)->OnApply();
    }
  }
  for (CPropertyPage* page : m_pages) {
    if (page->IsInitialised()) page->SetModified(false);
  }
  return true;
}

bool CMainPropertySheet::OnOK() {
  if (!ApplyPages()) return false;
  HideSheet();
  return true;
}

bool CMainPropertySheet::OnApplyNow() {
  return ApplyPages();
}

void CMainPropertySheet::HideSheet() {
  hide();
  if (m_host.sheet_hidden) m_host.sheet_hidden();
}

void CMainPropertySheet::OnHelp() {
  if (m_context.open_url) m_context.open_url(HelpFilePath());
}

namespace {

// Offscreen has no stacking order (and says so on every raise).
bool CanRaise() {
  const QString platform = QGuiApplication::platformName();
  return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

}  // namespace

void CMainPropertySheet::BringToFront() {
  show();
  Activate();
}

void CMainPropertySheet::Activate() {
  // A compositor may refuse the focus; the sheet is shown all the same.
  if (CanRaise()) raise();
  activateWindow();
}

void CMainPropertySheet::SelectPage(int page) {
  if (page >= 0 && page < kPageCount) m_tabs->setCurrentIndex(page);
}

bool CMainPropertySheet::OnEngineError(int code) {
  Guarded([this, code] {
    // Held while the box is up: the engine stands still until it is read.
    CPageStoreLock lock(m_context);
    const EngineEventBox event = EngineEventBoxFor(code);
    if (event.restart_engine && m_host.restart_engine) m_host.restart_engine();
    BringToFront();
    if (m_context.boxes != nullptr) {
      ShowAppMessage(*m_context.boxes, Text(event.string).toStdString());
    }
    if (event.quit_after && m_host.quit_after_fatal) m_host.quit_after_fatal();
  });
  return true;
}

void CMainPropertySheet::OnPrepareForSleep(bool sleeping) {
  if (sleeping) return;
  Guarded([this] {
    CPageStoreLock lock(m_context);
    if (m_host.restart_engine) m_host.restart_engine();
  });
}

void CMainPropertySheet::SetNewsTabIcon() {
  m_tabs->setTabIcon(kNewsPage, m_newsIcon);
  m_tabs->tabBar()->update();
}

void CMainPropertySheet::ClearNewsTabIcon() {
  m_tabs->setTabIcon(kNewsPage, QIcon());
  m_tabs->tabBar()->update();
}

void CMainPropertySheet::reject() {
  Guarded([this] { HideSheet(); });
}

void CMainPropertySheet::closeEvent(QCloseEvent* event) {
  // Closing the window is OK; it stays open when a field is invalid, and
  // OK hides it otherwise.
  event->ignore();
  Guarded([this] { OnOK(); });
}

void CMainPropertySheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    event->accept();
    Guarded([this] { OnHelp(); });
    return;
  }
  QDialog::keyPressEvent(event);
}

void CMainPropertySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Guarded([this] {
    for (CPropertyPage* page : m_pages) {
      if (page->IsInitialised()) page->OnSheetVisible(true);
    }
  });
}

void CMainPropertySheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  Guarded([this] {
    for (CPropertyPage* page : m_pages) {
      if (page->IsInitialised()) page->OnSheetVisible(false);
    }
  });
}
