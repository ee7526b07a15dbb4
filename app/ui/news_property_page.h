// CNewsPropertyPage is the settings sheet's News tab: it fetches the maker's
// news document in the background through the program's own listener
// (CURLDownloader), keeps the whole response in "news.htm" in the program
// folder, and renders its body (CNewsRenderer) with links that open in the
// user's browser. While the automatic check is on it checks every
// "NewsCheckInterval" seconds, and it marks its tab when a downloaded
// document is newer than the one shown.
//
// Only a whole 200 response is news: any other status shows "Encountered
// error: %d" and leaves the file, the document, its links and the mark as
// they were. One download at a time: Update does nothing while one runs.
//
// The downloader reports on its own thread: the page's status callback posts
// each report to the page's status port (by its number, so a report that
// comes after the page is gone finds no port and is dropped), and the status
// timer drains that port on the user-interface thread. The page waits for a
// running download's end before it goes.
//
// Ownership: the sheet owns the page (Qt parent); the context outlives it.
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_NEWS_PROPERTY_PAGE_H_
#define VT_APP_UI_NEWS_PROPERTY_PAGE_H_

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/news_renderer.h"
#include "app/ui/property_page.h"

class CChainStream;
class CPortRef;
class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
struct CNewsResponse;

class CNewsPropertyPage : public CPropertyPage {
 public:
  static constexpr int kCheckPeriodMs = 2000;
  static constexpr int kStatusPeriodMs = 2000;
  static constexpr int kMaxStatusLength = 256;

  explicit CNewsPropertyPage(const CPageContext& context, QWidget* parent = nullptr);
  // Waits for a running download's end.
  ~CNewsPropertyPage() override;

  // Shows the "not loaded" text, reads the stored file's date, renders the
  // stored file and starts the automatic check's timer.
  void OnInitDialog() override;
  // Writes the checkbox into "NewsAutoUpdate" and saves the record.
  // REQUIRES: the store lock is held.
  void OnApply() override;

  // Starts a download of the news document (the Update button, and the
  // automatic check); nothing while one runs.
  void Update();
  // The automatic check's tick: Update when the check is on and its time
  // has come.
  void OnCheckTimer();
  // The status timer's tick: acts on every status waiting on the port.
  void OnStatusTimer();
  // Stops the automatic check (the program's end).
  void StopTimers();

  bool IsBusy() const { return m_busy; }
  QString StatusText() const;
  QTextEdit* Edit() const { return m_edit; }
  QPushButton* UpdateButton() const { return m_update; }
  QCheckBox* AutoCheckBox() const { return m_autoCheck; }
  const CNewsRenderer& Renderer() const { return m_renderer; }
  int32_t ShownDate() const { return m_shownDate; }
  // The time that the check compares with "NextNewsCheckTime" (seconds on
  // the HTTP date scale).
  void SetClockForTesting(std::function<int32_t()> clock) { m_clock = std::move(clock); }
  // A shorter period of the status timer, so tests need not wait.
  void SetStatusPeriodForTesting(int ms);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A status of the downloader, on the user-interface thread.
  void OnDownloadStatus(uint16_t code, uint32_t param);
  void OnDownloadDone();
  // Download over: Update enabled, busy cleared.
  void FinishDownload();
  void SetStatus(const QString& text);
  void SetStatusById(uint32_t id);
  void ShowError(int number);
  // Marks the tab when the response is newer than the one shown (clears the
  // mark otherwise), then renders its body.
  void RenderResponse(const CNewsResponse& response);
  // The character under the viewport point, or -1.
  int CharacterAt(const QPoint& point) const;
  void UpdateCursor(const QPoint& point);
  std::string NewsFile() const;

  QTextEdit* m_edit;  // children of the page
  CNewsRenderer m_renderer;
  QPushButton* m_update;
  QCheckBox* m_autoCheck;
  QLabel* m_status;
  QTimer* m_checkTimer;
  QTimer* m_statusTimer;
  std::unique_ptr<CChainStream> m_download;
  std::unique_ptr<CPortRef> m_statusPort;  // made at the first download
  bool m_downloading = false;
  bool m_busy = false;
  int32_t m_shownDate = 0;
  // The link being pressed (a copy: a render may come between).
  std::optional<CNewsLink> m_pressed;
  std::function<int32_t()> m_clock;
};

#endif  // VT_APP_UI_NEWS_PROPERTY_PAGE_H_
