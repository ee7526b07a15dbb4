// The News page against the running engine, in one process: the framework
// and the engine over a temporary registry and program folder, listening on
// free loopback ports, a local origin serving the news document, and the
// page fetching it through the listener.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "app/app_preferences.h"
#include "app/news/news_file.h"
#include "app/ui/news_property_page.h"
#include "app/ui/qt_test_util.h"
#include "engine/cache/engine_store_app.h"
#include "engine/net/fake_origin_test_util.h"
#include "engine/serve/engine_control.h"
#include "foundation/framework.h"
#include "foundation/network.h"
#include "foundation/store_thread.h"
#include "foundation/tcp_stream.h"
#include "platform/resolver.h"
#include "platform/string_table.h"
#include "platform/test_folders.h"

namespace {

uint16_t FreePort() {
  std::unique_ptr<CTcpStream> probe(gNetwork->CreateStream(0, 0, platform::kNoSocket));
  probe->SetAddress(0x7F000001, 0);
  EXPECT_EQ(0, probe->Listen(1));
  return probe->Port();
}

// Answers "not found" for whatever name it is asked.
platform::LookUpResult NothingResolves(const char*, std::vector<uint32_t>*) {
  return platform::LookUpResult::kNotFound;
}

TEST(NewsEndToEndTest, FetchesThroughTheListenerAndKeepsTheFileOnAnErrorPage) {
  EnsureQApplicationForTesting();
  platform::ScopedRegistryForTesting registry;
  platform::ScopedTempFolder program_folder;
  InitFramework();
  // Reset at the very end, after TermFramework, so it outlives the framework.
  auto store_app = std::make_unique<CEngineStoreApp>();  // the program's store application
  auto* main_thread =
      new CStoreThread(CThread::kAdoptAsMain, "MainThread", 32768, nullptr, nullptr);
  {
    CAppPreferences preferences;
    preferences.m_listenerAddress.Set(("127.0.0.1:" + std::to_string(FreePort())).c_str());
    // Names under .invalid are reserved and never resolve.
    preferences.m_aolProxyAddress.Set(
        ("proxy.aolclient.invalid:" + std::to_string(FreePort())).c_str());
    // Borrows a local object, so it must be cleared before the enclosing scope ends, and only
    // after the engine has stopped.
    gPreferences = &preferences;
    ASSERT_EQ(0, StartEngine(program_folder.path()));
    // Lets go of the store lock, so that the engine's threads can serve and the page can take it
    // for its own changes.
    main_thread->UnlockStore();

    CPageContext context;
    context.preferences = &preferences;
    context.program_folder = program_folder.path();
    context.lock_store = [main_thread] { main_thread->LockStore(); };
    context.unlock_store = [main_thread] { main_thread->UnlockStore(); };
    std::vector<bool> icons;
    context.set_news_icon = [&icons](bool on) { icons.push_back(on); };
    const std::string news_file = program_folder.Join("news.htm");
    {
      CNewsPropertyPage page(context);
      // Statuses are polled every 10 ms to keep the test short.
      page.SetStatusPeriodForTesting(10);
      page.resize(480, 320);
      // There is no news file yet, so nothing is rendered from disk and the icon callback is not
      // called.
      page.InitialiseOnce();

      net_test::CFakeOrigin origin;
      // The body is 41 bytes long, as the header says: 12 for the opening tags, 15 for the text,
      // 14 for the closing tags.
      origin.Serve(
          "HTTP/1.0 200 OK\r\nDate: Mon, 07 Nov 2016 08:49:37 GMT\r\nContent-Type: text/html\r\n"
          "Content-Length: 41\r\n\r\n<html><body>From the origin</body></html>");
      const std::string url =
          "http://127.0.0.1:" + std::to_string(origin.Port()) + "/vorntallick/news.htm";
      platform::SetStringForTesting(kNewsURLId, url.c_str());
      QTest::mouseClick(page.UpdateButton(), Qt::LeftButton);
      ASSERT_TRUE(page.IsBusy());
      // Waiting this way runs the event loop, which the page's status timer needs; a plain sleep
      // would never see the end.
      ASSERT_TRUE(QTest::qWaitFor([&] { return !page.IsBusy(); }, 60000));
      origin.Join();
      EXPECT_EQ(page.StatusText().toStdString(), "Done retrieving");
      const std::string stored = platform::ReadFileForTesting(news_file);
      // The file keeps the whole response with its status line and headers, not just the document.
      // The agent header shows that the answer passed through the listener.
      EXPECT_EQ(stored.rfind("HTTP/1.0 ", 0), 0u) << stored;
      EXPECT_NE(stored.find("Proxy-agent: Brimwater-VornTallick/1.1"), std::string::npos) << stored;
      EXPECT_TRUE(page.Edit()->toPlainText().startsWith(QStringLiteral("From the origin")));
      // The first document's date is later than the initial 0, so it counts as new, once.
      EXPECT_EQ(icons, (std::vector<bool>{true}));
      SaveWidgetPictureForTesting(&page, "news_end_to_end");

      // A host that cannot be found: the engine answers with its error page.
      platform::ScopedResolverForTesting resolver(NothingResolves);
      platform::SetStringForTesting(kNewsURLId, "http://news.brimwater.invalid/news.htm");
      QTest::mouseClick(page.UpdateButton(), Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !page.IsBusy(); }, 60000));
      EXPECT_EQ(page.StatusText().toStdString(), "Encountered error: 503");
      // Status 503 is not 200, so the page neither saves nor renders: file and view keep the first
      // document.
      EXPECT_EQ(platform::ReadFileForTesting(news_file), stored);
      EXPECT_TRUE(page.Edit()->toPlainText().startsWith(QStringLiteral("From the origin")));
    }
    platform::SetStringForTesting(kNewsURLId, nullptr);
    // StopEngine is called with the store lock held.
    main_thread->LockStore();
    StopEngine();
    gPreferences = nullptr;
  }
  TermFramework();  // the main thread object goes with it
  store_app.reset();
}

}  // namespace
