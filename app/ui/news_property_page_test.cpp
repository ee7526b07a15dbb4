/*
 * Runs a real news page against a fake proxy on the loopback address and checks what it shows,
 * stores, opens and marks. The fixture gives the page a temporary folder, a preferences record and
 * callbacks that only log their calls, so results are read from m_opened and m_icons. A test that
 * wants a stored document writes it before MakePage, which renders it. Download then serves one
 * reply, calls Update and runs Qt's event loop until the page is no longer busy; the loop is
 * needed because a timer hands the downloader's reports to the page.
 */
#include "app/ui/news_property_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "app/app_preferences.h"
#include "app/news/news_file.h"
#include "app/ui/qt_test_util.h"
#include "engine/net/fake_origin_test_util.h"
#include "foundation/framework_test_util.h"
#include "foundation/http_date.h"
#include "platform/string_table.h"
#include "platform/test_folders.h"

namespace {

const char kLinkURL[] = "http://www.brimwater.example/vorntallick/story.htm";
// The two dates are exactly one day apart, so the second is newer whichever way the page compares
// them.
const char kOldDate[] = "Sun, 06 Nov 2016 08:49:37 GMT";
const char kNewDate[] = "Mon, 07 Nov 2016 08:49:37 GMT";

// The same text serves as the proxy's reply and as the content of news.htm, head included. There
// is no Content-Length, so the body ends where the connection closes.
std::string Response(const char* status, const char* date, const std::string& body) {
  return std::string("HTTP/1.0 ") + status + "\r\nDate: " + date +
         "\r\nContent-Type: text/html\r\n\r\n" + body;
}

// The last words, "ignored", follow the end of the body and must not be shown; of the two anchors
// only the first may become a link.
std::string SampleBody() {
  return std::string("<html><head><title>News</title></head><body><font size=+9 face=\"Sans\">") +
         "Hello<b>World</b><p><a href=\"" + kLinkURL + "\">Link</a><p>" +
         "<a href=\"javascript:alert(1)\">not a link</a></body></html>ignored";
}

class CNewsPropertyPageTest : public FrameworkSuiteForTesting {
 protected:
  CNewsPropertyPageTest() {
    EnsureQApplicationForTesting();
    m_context.preferences = &m_preferences;
    m_context.program_folder = m_folder.path();
    m_context.open_url = [this](const std::string& url) { m_opened.push_back(url); };
    m_context.set_news_icon = [this](bool on) { m_icons.push_back(on); };
    // Downloads go through the program's listener, so pointing its address at the fake origin
    // brings them here and the news host is never looked up. The port is known by now because
    // m_origin is built before this body runs.
    m_preferences.m_listenerAddress = ("127.0.0.1:" + std::to_string(m_origin.Port())).c_str();
    m_preferences.m_nextNewsCheckTime = 0;
    platform::SetStringForTesting(kNewsURLId, "http://news.example/vorntallick/news.htm");
  }
  ~CNewsPropertyPageTest() override { platform::SetStringForTesting(kNewsURLId, nullptr); }

  std::string NewsFile() const { return m_folder.Join("news.htm"); }
  std::string StoredNews() const { return platform::ReadFileForTesting(NewsFile(), "missing"); }

  // The page, initialised; shown only for the tests that click, since the
  // event loop's painting of a shown window runs on Qt's thread pool, which
  // the thread sanitizer cannot follow.
  std::unique_ptr<CNewsPropertyPage> MakePage(bool shown = false) {
    auto page = std::make_unique<CNewsPropertyPage>(m_context);
    // The usual period is 2000 ms, which each download in these tests would otherwise have to wait
    // out.
    page->SetStatusPeriodForTesting(10);
    page->resize(480, 320);
    if (shown) page->show();
    page->InitialiseOnce();
    return page;
  }

  // Update against the fake proxy serving `reply`, to the download's end.
  void Download(CNewsPropertyPage& page, const std::string& reply) {
    // The origin must be ready before Update, since the download may connect at once on its own
    // thread.
    Serve(reply);
    page.Update();
    // Update has to set busy before it returns; otherwise the wait below would end at once and
    // prove nothing.
    ASSERT_TRUE(page.IsBusy());
    EXPECT_FALSE(page.UpdateButton()->isEnabled());
    // A plain sleep would not do: the status timer fires only while the event loop runs. The 30
    // seconds are a limit, not a delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.IsBusy(); }, 30000));
    m_origin.Join();
    EXPECT_TRUE(page.UpdateButton()->isEnabled());
  }

  // The fake proxy's next connection (it keeps one request at a time).
  void Serve(const std::string& reply) {
    // Cleared so that a later search of m_request sees the latest request alone.
    m_origin.m_request.clear();
    m_origin.Serve(reply);
  }

  // The middle of character `position` in the viewport.
  static QPoint PointOf(CNewsPropertyPage& page, int position) {
    // Takes the cursor's place before and after the character and goes halfway: left edges at 40
    // and 48 give x = 44. Both places must be on the same line, or the midpoint falls on other
    // text.
    QTextCursor cursor(page.Edit()->document());
    cursor.setPosition(position);
    const QRect left = page.Edit()->cursorRect(cursor);
    cursor.setPosition(position + 1);
    const QRect right = page.Edit()->cursorRect(cursor);
    return QPoint((left.left() + right.left()) / 2, left.center().y());
  }
  static QColor ColourAt(CNewsPropertyPage& page, int position) {
    QTextCursor cursor(page.Edit()->document());
    // A cursor's charFormat describes the character before it, hence the step of one.
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
  }
  // Presses at `press` and releases at `release` (viewport points).
  static void Click(CNewsPropertyPage& page, QPoint press, QPoint release) {
    // The events go to the viewport because a QTextEdit receives its mouse input there, and
    // PointOf answers viewport coordinates.
    QWidget* viewport = page.Edit()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, press);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, release);
  }

  // The page is a local of each test, so it is destroyed, after waiting for a running download,
  // while these members still live. That order matters: the context points to m_preferences and
  // its callbacks capture the fixture.
  platform::ScopedTempFolder m_folder;
  CAppPreferences m_preferences;
  CPageContext m_context;
  net_test::CFakeOrigin m_origin;
  std::vector<std::string> m_opened;
  std::vector<bool> m_icons;
};

TEST_F(CNewsPropertyPageTest, OpensALinkOnlyWhenReleasedInsideIt) {
  platform::WriteFileForTesting(NewsFile(), Response("200 OK", kOldDate, SampleBody()));
  auto page = MakePage(/*shown=*/true);
  ASSERT_EQ(page->Renderer().Links().size(), 1u);
  const CNewsLink link = page->Renderer().Links()[0];
  EXPECT_EQ(link.url, kLinkURL);
  SaveWidgetPictureForTesting(page.get(), "news");

  // The range is half-open, so the last character is end - 1. Press and release on different
  // characters of one link still count as a click.
  Click(*page, PointOf(*page, link.start), PointOf(*page, link.end - 1));
  EXPECT_EQ(m_opened, std::vector<std::string>{kLinkURL});

  QWidget* viewport = page->Edit()->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf(*page, link.start + 1));
  EXPECT_EQ(ColourAt(*page, link.start), QColor(255, 0, 0));
  // The bottom right corner is inside the viewport but away from the link, so the release must
  // restore the blue and open nothing.
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 5, viewport->height() - 5));
  EXPECT_EQ(m_opened.size(), 1u);
  EXPECT_EQ(ColourAt(*page, link.start), QColor(0, 0, 255));

  // The javascript: anchor is plain text: clicking it opens nothing.
  const int plain = page->Edit()->toPlainText().indexOf(QStringLiteral("not a link"));
  // indexOf answers -1 when the text is missing, which would turn the click below into one on an
  // unrelated character.
  ASSERT_GT(plain, 0);
  Click(*page, PointOf(*page, plain + 2), PointOf(*page, plain + 2));
  EXPECT_EQ(m_opened.size(), 1u);
  EXPECT_FALSE(page->Edit()->toPlainText().contains(QStringLiteral("ignored")));
}

TEST_F(CNewsPropertyPageTest, MarksTheTabOnlyForANewerDocument) {
  platform::WriteFileForTesting(NewsFile(), Response("200 OK", kOldDate, SampleBody()));
  auto page = MakePage();
  // The callback runs for each rendered response, also with false, so m_icons is the full history:
  // stored document, same date, newer date.
  EXPECT_EQ(m_icons, std::vector<bool>{false});  // the stored document is the one shown
  Download(*page, Response("200 OK", kOldDate, SampleBody()));
  EXPECT_EQ(page->StatusText().toStdString(), QStringLiteral("Done retrieving").toStdString());
  EXPECT_EQ(m_icons, (std::vector<bool>{false, false}));
  Download(*page, Response("200 OK", kNewDate, "<body>newer"));
  EXPECT_EQ(m_icons, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(page->ShownDate(), ParseHTTPDate(kNewDate));
  EXPECT_EQ(StoredNews(), Response("200 OK", kNewDate, "<body>newer"));
  // Compared by its start because the renderer keeps four line feeds after the text.
  EXPECT_TRUE(page->Edit()->toPlainText().startsWith(QStringLiteral("newer")));
  // The request line carries the absolute URL, the form a proxy expects, which shows that the
  // download went through the listener.
  EXPECT_NE(m_origin.m_request.find("GET http://news.example/vorntallick/news.htm HTTP/1.0\r\n"),
            std::string::npos);
}

// Regression: a 404 (or the proxy's own error page) replaced news.htm, was
// rendered and dropped the shown document's links.
TEST_F(CNewsPropertyPageTest, AnErrorStatusKeepsFileDocumentAndLinks) {
  // Both error replies below carry the newer date, so a page that looked at the date without the
  // status would mark the tab and fail here.
  const std::string stored = Response("200 OK", kOldDate, SampleBody());
  platform::WriteFileForTesting(NewsFile(), stored);
  auto page = MakePage();
  const std::string cases[] = {
      Response("404 Not Found", kNewDate, "<body>gone"),
      Response("503 Service Unavailable", kNewDate, "<body>no such host"),
  };
  const QString errors[] = {QStringLiteral("Encountered error: 404"),
                            QStringLiteral("Encountered error: 503")};
  for (int i = 0; i < 2; ++i) {
    Download(*page, cases[i]);
    EXPECT_EQ(page->StatusText().toStdString(), errors[i].toStdString());
    EXPECT_EQ(StoredNews(), stored);
    // Still the single entry from the stored document: an error must not call the callback at all,
    // not even with false.
    EXPECT_EQ(m_icons, std::vector<bool>{false});
    ASSERT_EQ(page->Renderer().Links().size(), 1u);
  }
  const CNewsLink link = page->Renderer().Links()[0];
  page->show();
  Click(*page, PointOf(*page, link.start), PointOf(*page, link.start));
  EXPECT_EQ(m_opened, std::vector<std::string>{kLinkURL});
}

TEST_F(CNewsPropertyPageTest, ChecksByItselfOnlyWhenOnAndDue) {
  // With these values the check is due at 1000010. The first tick comes at 1000000 and does
  // nothing; the second, at 1000011, starts a download and sets the next time to 1003611.
  int32_t now = 1000000;
  m_preferences.m_newsCheckInterval = 3600;
  m_preferences.m_nextNewsCheckTime = now + 10;
  m_preferences.m_newsAutoUpdate = 1;
  auto page = MakePage();
  page->SetClockForTesting([&now] { return now; });
  page->OnCheckTimer();
  EXPECT_FALSE(page->IsBusy());  // not yet due
  now += 11;
  Serve(Response("200 OK", kNewDate, "<body>auto"));
  page->OnCheckTimer();
  EXPECT_TRUE(page->IsBusy());
  // The next time counts from the moment of the check, not from the time at which it was due.
  EXPECT_EQ(m_preferences.m_nextNewsCheckTime, now + 3600);
  // Regression: the check started a second download while one ran.
  now += 7200;
  page->OnCheckTimer();
  page->Update();
  // The clock now reads 1007211, past the due time, but a download is running. Neither call may
  // start another or move the time, which stays 1003611.
  EXPECT_EQ(m_preferences.m_nextNewsCheckTime, now - 7200 + 3600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsBusy(); }, 30000));
  m_origin.Join();
  EXPECT_FALSE(m_origin.HasPendingConnection());
  EXPECT_EQ(page->StatusText().toStdString(), QStringLiteral("Done retrieving").toStdString());

  // Regression: now + interval wrapped, and the check ran every tick.
  m_preferences.m_newsCheckInterval = INT32_MAX;
  Serve(Response("200 OK", kNewDate, "<body>auto"));
  page->OnCheckTimer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsBusy(); }, 30000));
  m_origin.Join();
  // 1007211 + 2147483647 does not fit in 32 bits, so the sum must stop at the maximum. The tick
  // that follows is then not due.
  EXPECT_EQ(m_preferences.m_nextNewsCheckTime, INT32_MAX);
  page->OnCheckTimer();
  EXPECT_FALSE(page->IsBusy());

  // Off: the box unchecked (and written into the record at once).
  m_preferences.m_nextNewsCheckTime = 0;
  // The box starts checked because the preference was 1 when the page was made, so one click turns
  // the check off.
  page->AutoCheckBox()->click();
  EXPECT_EQ(m_preferences.m_newsAutoUpdate, 0);
  EXPECT_TRUE(page->IsModified());
  page->OnCheckTimer();
  EXPECT_FALSE(page->IsBusy());
  // A time of 0 is long past, so only the switched-off check can have held the tick back, and it
  // must leave the time alone.
  EXPECT_EQ(m_preferences.m_nextNewsCheckTime, 0);
  page->OnApply();
  EXPECT_EQ(m_preferences.m_newsAutoUpdate, 0);
  EXPECT_FALSE(page->IsModified());
}

// Regression: a download that could not start left the page busy for good.
TEST_F(CNewsPropertyPageTest, ADownloadThatCannotStartShowsItsCode) {
  auto page = MakePage();
  platform::SetStringForTesting(kNewsURLId, "");
  page->Update();
  // No event loop runs after Update here: the failure is known inside the call, so the page must
  // be ready again when it returns.
  EXPECT_FALSE(page->IsBusy());
  EXPECT_TRUE(page->UpdateButton()->isEnabled());
  EXPECT_EQ(page->StatusText().toStdString(), QStringLiteral("Encountered error: -1").toStdString());
}

TEST_F(CNewsPropertyPageTest, AFailedConnectionShowsErrorOne) {
  auto page = MakePage();
  // A port that was free a moment ago and has no listener now: refused.
  uint16_t closed_port = 0;
  {
    net_test::CFakeOrigin closed;
    closed_port = closed.Port();
  }
  // The address is changed after the page was made, so it has to be read at Update. Unlike a
  // failed start, this error comes from the running download and needs the wait.
  m_preferences.m_listenerAddress = ("127.0.0.1:" + std::to_string(closed_port)).c_str();
  page->Update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsBusy(); }, 30000));
  EXPECT_EQ(page->StatusText().toStdString(), QStringLiteral("Encountered error: 1").toStdString());
  EXPECT_EQ(StoredNews(), "missing");
}

TEST_F(CNewsPropertyPageTest, ShowsTheNotLoadedTextWithoutAFile) {
  auto page = MakePage();
  EXPECT_TRUE(page->Edit()->toPlainText().startsWith(
      QStringLiteral("The Vorn Tallick news file has not been loaded.")));
  // Without a file no response is rendered, so the tab's mark is not touched, not even cleared.
  EXPECT_TRUE(m_icons.empty());
}

}  // namespace
