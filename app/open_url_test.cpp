/*
 * Runs OpenURL with fake windows, a fake clock and a recorder in place of real process starts, and
 * checks the answer, the notices and the command. PATH belongs to the whole process, so it is
 * saved first and put back after the last case.
 */
#include "app/open_url.h"

#include <gtest/gtest.h>

#include "app/browser_launcher.h"
#include "app/launcher_test_util.h"
#include "app/message_box_recorder_test_util.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/test_folders.h"

namespace {

TEST(OpenURLTest, TheNoticeComesOnlyWithoutAnyBrowser) {
  platform::ScopedRegistryForTesting registry;
  const std::string old_path = platform::GetEnvironment("PATH");
  const std::string bin = registry.folder().Join("bin");
  platform::MakeFolders(bin, 0700);
  // PATH will hold this folder alone, so the launcher finds this link and not an xdg-open of the
  // machine.
  ASSERT_EQ(0, platform::CreateSymbolicLinkForTesting("/bin/true", bin + "/xdg-open"));
  platform::SetEnvironment("PATH", bin.c_str());
  struct Case {
    bool aol;
    const char* url;
    int answer;
    size_t boxes;
  } cases[] = {
      {false, "http://a/", 1, 1},
      {true, "http://a/", 0, 0},  // the AOL client runs, but shows no address box
      {false, "javascript:alert(1)", 0, 0},
  };
  for (const Case& c : cases) {
    // New fakes for each case, so windows, boxes and recorded starts do not carry over.
    CFakeWindows windows;
    if (c.aol) {
      const WindowHandle frame = windows.Add(0, "AOL Frame25");
      windows.Add(frame, "AOL Toolbar");
    }
    CFakeLauncherClock clock;
    CRecordingProcessLauncher processes;
    platform::ScopedProcessLauncherForTesting scoped(&processes);
    CBrowserLauncher launcher({nullptr, &windows, &clock});
    CMessageBoxRecorder boxes;
    EXPECT_EQ(c.answer, OpenURL(launcher, boxes, c.url)) << c.url;
    ASSERT_EQ(c.boxes, boxes.Boxes().size()) << c.url;
    // Only the first case gets here: the notice is shown, and the URL still goes to xdg-open.
    if (c.boxes == 1) {
      EXPECT_EQ("There is no default browser available.  If you are an AOL user please connect to AOL.",
                boxes.Boxes()[0].text);
      EXPECT_EQ("Brimwater Vorn Tallick", boxes.Boxes()[0].caption);
      EXPECT_EQ(std::vector<std::string>{bin + "/xdg-open|http://a/"}, processes.m_started);
    }
  }
  platform::SetEnvironment("PATH", old_path.c_str());
}

}  // namespace
