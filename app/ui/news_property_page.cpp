/*
 * Shows the stored news document in a read-only view and fetches a newer one through the program's
 * own listener, on request or when a check is due. Documents from disk and from the network both
 * end in RenderResponse, which also decides whether the News tab gets its icon. The view's own
 * text interaction is off, so links work through the event filter: a mouse point becomes a
 * character position, and the renderer tells which link lies there.
 */
#include "app/ui/news_property_page.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_preferences.h"
#include "app/news/news_file.h"
#include "app/news/url_downloader.h"
#include "app/ui/resource_text.h"
#include "foundation/buffer.h"
#include "foundation/chain_stream.h"
#include "foundation/error_codes.h"
#include "foundation/http_date.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/port_ref.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/stream_printf.h"
#include "foundation/stream_string.h"
#include "platform/string_table.h"

// A download's life on this page: Update makes a fresh buffer, starts the
// downloader and sets busy; the downloader's statuses arrive on the status
// port, which the status timer drains on this thread; the final one (failed
// or done) waits for the thread's end, judges and maybe saves the response,
// and clears busy. The buffer is touched here only while no downloader runs,
// and the destructor waits for a running one. The store lock is taken only
// around changes to the record: rendering a large document never stalls the
// engine.
namespace {

constexpr uint32_t kNotLoadedId = 57636;
// A format that takes one number; ShowError fills it in.
constexpr uint32_t kErrorId = 57638;
constexpr uint32_t kConnectingId = 57639;
constexpr uint32_t kRetrievingId = 57640;
constexpr uint32_t kUnknownErrorId = 57641;
constexpr uint32_t kDoneId = 57642;
constexpr uint16_t kNewsStatusOK = 200;

// Empties the stream: a second call would find nothing. The bytes are copied before a chain is
// released, and the pointer is reset so that a read which yields nothing ends the loop.
std::string TakeAll(CChainStream* stream) {
  std::string text;
  CBuffer* chain = nullptr;
  while (stream->GetChain(&chain) == 0 && chain != nullptr) {
    for (const CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
      text.append(reinterpret_cast<const char*>(segment->Data()), segment->Length());
    }
    ReleaseChain(chain);
    chain = nullptr;
  }
  return text;
}

}  // namespace

CNewsPropertyPage::CNewsPropertyPage(const CPageContext& context, QWidget* parent)
    : CPropertyPage(context, parent),
      m_edit(new QTextEdit(this)),
      m_renderer(m_edit),
      m_update(new QPushButton(QStringLiteral("Update"), this)),
      m_autoCheck(new QCheckBox(QStringLiteral("&Automatically check for new news"), this)),
      m_status(new QLabel(this)),
      m_checkTimer(new QTimer(this)),
      m_statusTimer(new QTimer(this)),
      m_clock(GmtNow) {
  m_edit->setReadOnly(true);
  // Turns off selection and Qt's own link handling; eventFilter does the work instead.
  m_edit->setTextInteractionFlags(Qt::NoTextInteraction);
  m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_edit->setAcceptRichText(false);
  // Moves must arrive with no button pressed, or the hand cursor could not follow the links. A
  // text edit gets its mouse events on the viewport, so tracking, filter and cursor are set there.
  m_edit->viewport()->setMouseTracking(true);
  m_edit->viewport()->installEventFilter(this);
  m_edit->viewport()->setCursor(Qt::ArrowCursor);
  m_status->setTextFormat(Qt::PlainText);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_autoCheck);
  buttons->addStretch(1);
  buttons->addWidget(m_update);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_edit, 1);
  layout->addWidget(m_status);
  layout->addLayout(buttons);

  // setChecked does not emit clicked, so loading the value never marks the page modified.
  if (context.preferences != nullptr) m_autoCheck->setChecked(context.preferences->m_newsAutoUpdate != 0);
  connect(m_update, &QPushButton::clicked, this, [this] { Update(); });
  // The choice enters the record at once, under the store lock; writing it to the settings waits
  // for OnApply.
  connect(m_autoCheck, &QCheckBox::clicked, this, [this](bool checked) {
    if (Context().preferences != nullptr) {
      CPageStoreLock lock(Context());
      Context().preferences->m_newsAutoUpdate = checked ? 1 : 0;
    }
    SetModified(true);
  });
  m_checkTimer->setInterval(kCheckPeriodMs);
  connect(m_checkTimer, &QTimer::timeout, this, [this] { OnCheckTimer(); });
  m_statusTimer->setInterval(kStatusPeriodMs);
  connect(m_statusTimer, &QTimer::timeout, this, [this] { OnStatusTimer(); });
}

CNewsPropertyPage::~CNewsPropertyPage() {
  // The downloader fills a buffer that this object owns, so the buffer may not go before the
  // downloader has ended.
  if (m_busy) CURLDownloader::WaitForDownloadEnd();
}

std::string CNewsPropertyPage::NewsFile() const { return NewsFilePath(Context().program_folder); }

void CNewsPropertyPage::OnInitDialog() {
  // Stays visible if the file cannot be read.
  m_renderer.ShowPlainText(ResourceText(kNotLoadedId));
  std::string bytes;
  if (ReadNewsFile(NewsFile(), &bytes) == 0) {
    const CNewsResponse response = ParseNewsResponse(bytes);
    // The stored document is the one shown: its render clears the mark.
    m_shownDate = response.parsed ? response.date : 0;
    RenderResponse(response);
  }
  // Started here and not in the constructor: a page that was never shown makes no checks of its
  // own.
  m_checkTimer->start();
}

// Takes no lock itself, because the sheet already holds the store lock while it applies the pages.
void CNewsPropertyPage::OnApply() {
  if (CAppPreferences* preferences = Context().preferences) {
    preferences->m_newsAutoUpdate = m_autoCheck->isChecked() ? 1 : 0;
    preferences->Save();
  }
  SetModified(false);
}

// A running download is not cancelled; with the status timer stopped, its statuses are no longer
// read.
void CNewsPropertyPage::StopTimers() {
  m_checkTimer->stop();
  m_statusTimer->stop();
}

void CNewsPropertyPage::SetStatusPeriodForTesting(int ms) { m_statusTimer->setInterval(ms); }

// Called by the button and by the check timer. While a download runs, a second call does nothing.
void CNewsPropertyPage::Update() {
  if (m_busy) return;
  // Nothing writes into the buffer now: the last downloader has ended.
  m_download = std::make_unique<CChainStream>();
  if (!m_statusPort) m_statusPort = std::make_unique<CPortRef>();
  CStreamString proxy;
  // The engine's own listener serves as the proxy, so the fetch passes through the engine.
  if (Context().preferences != nullptr) proxy = Context().preferences->m_listenerAddress.Get();
  const char* url = platform::FindString(kNewsURLId);
  const uint32_t port = m_statusPort->PortId();
  // The callback captures the port's number and not this page, so the downloader never touches the
  // page or its widgets.
  const int rc = CURLDownloader::StartDownload(
      url, m_download.get(), proxy.c_str(), [port](uint16_t code, uint32_t param) {
        PostMessageTo(port, code, param, 0, nullptr);
      });
  if (CAppPreferences* preferences = Context().preferences) {
    CPageStoreLock lock(Context());
    // Moved on even when the start failed, so a failure is not tried again at each timer tick.
    // With the clock at 1000 and an interval of 3600 the next time is 4600, and the timer acts
    // from 4601 on.
    preferences->m_nextNewsCheckTime =
        DateAddSaturated(m_clock(), static_cast<int64_t>(preferences->m_newsCheckInterval));
  }
  if (rc != 0) {
    ShowError(rc);  // no status will come
    return;
  }
  // m_downloading drops as soon as the final status is read; m_busy stays set until the response
  // has been dealt with, and that is what keeps Update out.
  m_downloading = true;
  m_statusTimer->start();
  m_busy = true;
  m_update->setEnabled(false);
  m_edit->viewport()->setCursor(Qt::WaitCursor);
}

void CNewsPropertyPage::OnCheckTimer() {
  const CAppPreferences* preferences = Context().preferences;
  if (preferences == nullptr || !m_autoCheck->isChecked()) return;
  if (m_clock() > preferences->m_nextNewsCheckTime) Update();
}

// Reads until the port is empty, so one tick can handle several statuses. The values are copied
// out before the message is deleted, since handling the final one can take a while.
void CNewsPropertyPage::OnStatusTimer() {
  if (!m_statusPort) return;
  for (;;) {
    CMessage* message = nullptr;
    try {
      if (m_statusPort->Receive(M_ANYMESSAGE, 0, &message) != 0 || message == nullptr) return;
    } catch (const CQuillfarrowException&) {
      return;  // an interrupt of this thread: the next tick reads on
    }
    const uint16_t code = message->Code();
    const uint32_t param = static_cast<uint32_t>(message->Param1());
    delete message;
    OnDownloadStatus(code, param);
  }
}

void CNewsPropertyPage::OnDownloadStatus(uint16_t code, uint32_t param) {
  switch (code) {
    case kStatusConnecting:
      SetStatusById(kConnectingId);
      break;
    case kStatusConnected:
      SetStatusById(kRetrievingId);
      break;
    // For a failure, param carries the error number to show. The wait comes before FinishDownload,
    // which allows a new Update to replace the buffer.
    case kStatusFailed:
      m_downloading = false;
      CURLDownloader::WaitForDownloadEnd();
      ShowError(static_cast<int>(param));
      FinishDownload();
      break;
    case kStatusDone:
      m_downloading = false;
      CURLDownloader::WaitForDownloadEnd();
      OnDownloadDone();
      FinishDownload();
      break;
    default:
      // An unknown code changes only the text; the download still counts as running.
      SetStatusById(kUnknownErrorId);
      break;
  }
}

void CNewsPropertyPage::OnDownloadDone() {
  const std::string bytes = TakeAll(m_download.get());
  const CNewsResponse response = ParseNewsResponse(bytes);
  if (!response.parsed || response.status != kNewsStatusOK) {
    ShowError(response.status);
    return;
  }
  // Saved before it is shown: if saving fails, the old document stays in the view, matching the
  // file. All bytes are stored, headers included, because OnInitDialog parses the file in the same
  // way.
  if (SaveNewsFile(NewsFile(), bytes) != 0) {
    ShowError(kErrFile);
    return;
  }
  SetStatusById(kDoneId);
  RenderResponse(response);
}

void CNewsPropertyPage::FinishDownload() {
  m_statusTimer->stop();
  m_busy = false;
  m_update->setEnabled(true);
  // No move event comes when the mouse is at rest, so the cursor is worked out from its present
  // place. m_busy must be false by then, or the wait cursor would stay.
  UpdateCursor(m_edit->viewport()->mapFromGlobal(QCursor::pos()));
}

void CNewsPropertyPage::RenderResponse(const CNewsResponse& response) {
  // Strictly later: with 100 shown, a document dated 101 sets the icon, while 100 again clears it.
  // An unparsed response never counts as new.
  const bool newer = response.parsed && response.date > m_shownDate;
  if (newer) m_shownDate = response.date;
  if (Context().set_news_icon) Context().set_news_icon(newer);
  // The pressed link's positions belong to the old text; kept, they would make the next release
  // colour the wrong characters.
  m_pressed.reset();
  m_renderer.Render(response.body);
}

QString CNewsPropertyPage::StatusText() const { return m_status->text(); }

void CNewsPropertyPage::SetStatus(const QString& text) { m_status->setText(text.left(kMaxStatusLength)); }

void CNewsPropertyPage::SetStatusById(uint32_t id) { SetStatus(ResourceText(id)); }

void CNewsPropertyPage::ShowError(int number) {
  CStreamString text;
  const char* format = platform::FindString(kErrorId);
  // Without the table's text the bare number is shown.
  StreamPrintf(&text, format != nullptr ? format : "%d", number);
  SetStatus(QString::fromUtf8(text.c_str()));
}

// Takes a point in viewport coordinates and answers -1 when no character lies under it. On the
// right half of character 5 the nearest cursor position is 6, so the candidates are 5 and 6, and 5
// holds the point. On its left half the nearest is 5, and candidate 4 is ruled out because its box
// ends there.
int CNewsPropertyPage::CharacterAt(const QPoint& point) const {
  if (!m_edit->viewport()->rect().contains(point)) return -1;
  const int near = m_edit->cursorForPosition(point).position();
  // The nearest cursor position lies on either side of the character under
  // the point: take the one whose box holds the point.
  for (const int candidate : {near - 1, near}) {
    // characterCount includes the final paragraph mark, so the last valid position is one less. An
    // empty document has count 1 and yields no candidate.
    if (candidate < 0 || candidate + 1 >= m_edit->document()->characterCount()) continue;
    QTextCursor cursor(m_edit->document());
    cursor.setPosition(candidate);
    const QRect left = m_edit->cursorRect(cursor);
    cursor.setPosition(candidate + 1);
    const QRect right = m_edit->cursorRect(cursor);
    if (left.top() != right.top()) continue;  // the character ends its line
    // The right edge is excluded, so neighbours never share a pixel column; QRect::bottom() is the
    // last row inside, so it is included.
    if (point.x() >= left.left() && point.x() < right.left() && point.y() >= left.top() &&
        point.y() <= left.bottom()) {
      return candidate;
    }
  }
  return -1;
}

void CNewsPropertyPage::UpdateCursor(const QPoint& point) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  // While busy, the wait cursor wins even over a link.
  if (m_busy) {
    shape = Qt::WaitCursor;
  } else if (m_renderer.LinkAt(CharacterAt(point)) != nullptr) {
    shape = Qt::PointingHandCursor;
  }
  m_edit->viewport()->setCursor(shape);
}

bool CNewsPropertyPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_edit->viewport()) return CPropertyPage::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove: {
      UpdateCursor(static_cast<QMouseEvent*>(event)->position().toPoint());
      return false;
    }
    case QEvent::MouseButtonPress:
    // Qt sends a double-click in place of the second press, so it is handled as a press; otherwise
    // a quick second click on a link would be lost.
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      if (const CNewsLink* link = m_renderer.LinkAt(CharacterAt(mouse->position().toPoint()))) {
        // A copy, as the renderer's link may be gone by the time the button is released. The link
        // is red until then.
        m_pressed = *link;
        m_renderer.ColourLink(*m_pressed, QColor(255, 0, 0));
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      if (m_pressed) {
        const CNewsLink link = *m_pressed;
        m_pressed.reset();
        m_renderer.ColourLink(link, CNewsRenderer::LinkColour());
        const int at = CharacterAt(mouse->position().toPoint());
        // Opens only if the button is released over the same link; end is exclusive. For a link
        // from 10 to 15, releasing on 14 opens it, while 15 or -1 does not.
        if (at >= link.start && at < link.end && Context().open_url) Context().open_url(link.url);
      }
      return true;
    }
    default:
      return false;
  }
}
