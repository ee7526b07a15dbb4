/*
 * Tests the launcher's choice of road, its DDE and AOL exchanges, its filter for targets and the
 * splitting of commands. The launcher tests run on a scoped registry and on a PATH that holds one
 * temporary folder, with fakes for DDE, windows and clock where a case needs them. A launcher
 * reads its registration when it is built, so the registry has to be filled first. Starts are
 * mostly recorded instead of carried out; the handler query is the exception and runs a real probe
 * program.
 */
#include "app/browser_launcher.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/browser_command_line.h"
#include "app/launcher_test_util.h"
#include "foundation/registry_key.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/test_folders.h"

namespace {

using Lines = std::vector<std::string>;

// Shared ground of the launcher tests. The tables run several cases on one fixture object, so
// registry keys, installed tools and window handles carry over from case to case unless the loop
// resets them.
class BrowserLauncherTest : public ::testing::Test {
 protected:
  BrowserLauncherTest() {
    m_oldPath = platform::GetEnvironment("PATH");
    m_bin = m_registry.folder().Join("bin");
    platform::MakeFolders(m_bin, 0700);
    // PATH is replaced, not extended, so an xdg-open or xdg-mime installed on the machine cannot
    // be found and only InstallTool decides what exists.
    platform::SetEnvironment("PATH", m_bin.c_str());
  }
  ~BrowserLauncherTest() override {
    platform::SetEnvironment("PATH", m_oldPath.c_str());
    platform::SetEnvironment("VT_PROBE_STDOUT", nullptr);
    platform::SetEnvironment("VT_PROBE_SLEEP_MS", nullptr);
    platform::SetEnvironment("VT_PROBE_LOG", nullptr);
  }

  // A probe on PATH under `name`.
  void InstallTool(const std::string& name) {
    std::string target = m_bin + "/" + name;
    // Making a link fails when its name is taken, so an earlier one is removed first and a tool
    // can be installed repeatedly.
    platform::DeletePath(target);
    ASSERT_EQ(0, platform::CreateSymbolicLinkForTesting(VT_CHILD_PROBE_PATH, target));
  }

  // Without an application neither ddeexec key is written; with "" both are, holding an empty
  // application. The launcher has to treat the two alike. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void Register(const std::optional<std::string>& application, const std::string& command,
                const std::string& topic = "WWW_OpenURL") {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "Software\\classes\\http\\shell\\open\\command", 1));
    ASSERT_TRUE(key.SetString("", command));
    if (!application) return;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "Software\\classes\\http\\shell\\open\\ddeexec\\Application", 1));
    ASSERT_TRUE(key.SetString("", *application));
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "Software\\classes\\http\\shell\\open\\ddeexec\\topic", 1));
    ASSERT_TRUE(key.SetString("", topic));
  }

  // The AOL client with its toolbar (nine buttons) and, when `web_view`, a
  // web view whose address box is there already.
  void BuildAOL(CFakeWindows* windows, bool web_view) {
    m_frame = windows->Add(0, "AOL Frame25");
    m_toolbar = windows->Add(m_frame, "AOL Toolbar");
    // Each pass overwrites m_button, so it ends as the ninth button, the one ActivateAOLBrowser
    // reaches after eight steps.
    for (int i = 0; i < 9; ++i) m_button = windows->Add(m_toolbar, "Button");
    m_mdi = windows->Add(m_frame, "MDIClient");
    windows->Add(m_mdi, "AOL Child");  // a child without a web view comes first
    if (web_view) AddWebView(windows);
  }
  // Needs m_mdi from BuildAOL. It also sets m_edit, which the AOL test reads as the sign that the
  // web view exists.
  void AddWebView(CFakeWindows* windows) {
    const WindowHandle child = windows->Add(m_mdi, "AOL Child");
    windows->Add(child, "_AOL_WWWView");
    const WindowHandle combo = windows->Add(child, "_AOL_Combobox");
    m_edit = windows->Add(combo, "Edit");
  }

  // Declared first, so the constructor body can already use its folder, and it is still alive
  // while the destructor body restores the environment.
  platform::ScopedRegistryForTesting m_registry;
  std::string m_oldPath;
  std::string m_bin;
  WindowHandle m_frame = 0, m_toolbar = 0, m_button = 0, m_mdi = 0, m_edit = 0;
};

TEST_F(BrowserLauncherTest, EachRegistrationTakesItsRoad) {
  // Regression: a browser registered without DDE (the application empty)
  // never opened anything: the DDE road ran with an empty service.
  const std::string url = "http://a/b\"c";
  // The quote in the URL tells the roads apart: xdg-open gets it unchanged, while the DDE item and
  // the command line carry %22. The command's own -h and "%1" lie behind the program and must not
  // show up in started.
  struct Case {
    std::optional<std::string> application;
    bool aol;
    bool dde;
    Lines started;
    Lines dde_calls;
    bool typed;
  } cases[] = {
      {std::nullopt, false, true, {"BIN/xdg-open|" + url}, {}, false},
      {"", false, false, {"BIN/xdg-open|" + url}, {}, false},
      {std::nullopt, true, true, {}, {}, true},
      {"", true, false, {}, {}, true},
      {"NETSCAPE", false, true, {},
       {"connect WWW_OpenURL", "request WWW_OpenURL \"http://a/b%22c\",,0xFFFFFFFF,0x3,,, 1 3000",
        "connect WWW_Activate", "request WWW_Activate 0xFFFFFFFF,0x0 1 3000"}, false},
      // The AOL client running does not matter once a DDE browser is set.
      {"NETSCAPE", true, true, {},
       {"connect WWW_OpenURL", "request WWW_OpenURL \"http://a/b%22c\",,0xFFFFFFFF,0x3,,, 1 3000",
        "connect WWW_Activate", "request WWW_Activate 0xFFFFFFFF,0x0 1 3000"}, false},
      // No DDE on this desktop: the desktop's handler.
      {"NETSCAPE", false, false, {"BIN/xdg-open|" + url}, {}, false},
      {"NSShell", false, true, {"/opt/Nav/Netscape.exe|http://a/b%22c"}, {}, false},
      {"NSShell", true, false, {"/opt/Nav/Netscape.exe|http://a/b%22c"}, {}, false},
  };
  InstallTool("xdg-open");
  for (const Case& c : cases) {
    CRegistryKey key;
    key.Open(HKEY_LOCAL_MACHINE, "Software\\classes", 1);
    // Register only adds keys, so without this delete a case with no application would inherit the
    // one from the case before.
    key.DeleteSubKey("http");
    Register(c.application, "/opt/Nav/Netscape.exe -h \"%1\"");
    CFakeDdeServer dde;
    dde.m_present = c.dde;
    CFakeWindows windows;
    // The web view is there from the start, so no browse command is needed and the recorded
    // messages come from typing.
    if (c.aol) BuildAOL(&windows, true);
    CFakeLauncherClock clock;
    CRecordingProcessLauncher processes;
    platform::ScopedProcessLauncherForTesting scoped(&processes);
    std::string label = c.application.value_or("<none>") + (c.aol ? " aol" : "") + (c.dde ? " dde" : "");
    {
      // The inner block destroys the launcher before the checks, so its closing DDE call is
      // already on record and can be taken off the list below.
      CBrowserLauncher launcher({&dde, &windows, &clock});
      EXPECT_EQ(1, launcher.OpenURL(url)) << label;
    }
    Lines started;
    for (std::string line : processes.m_started) {
      // The tool folder is a temporary path, so it is replaced by a fixed word that the table can
      // name.
      if (line.rfind(m_bin, 0) == 0) line.replace(0, m_bin.size(), "BIN");
      started.push_back(line);
    }
    EXPECT_EQ(c.started, started) << label;
    // Holds the launcher to its promise that no started child is left unreaped.
    EXPECT_EQ(processes.m_started.size(), processes.m_reaped.size()) << label;
    Lines dde_calls = dde.m_calls;
    if (!dde_calls.empty() && dde_calls.back() == "uninitialize") dde_calls.pop_back();
    EXPECT_EQ(c.dde_calls, dde_calls) << label;
    EXPECT_EQ(c.typed, !windows.m_messages.empty()) << label;
    if (c.dde) {
      // The three flags that the constructor joins for Initialize must come to this value.
      EXPECT_EQ(0x188000u, dde.m_flags) << label;
    }
  }
}

TEST_F(BrowserLauncherTest, ABrowserThatDoesNotAnswerIsStartedOnceAndWaitedForSixtyOneTimes) {
  Register("NETSCAPE", "/opt/nav/netscape.exe \"%1\"");
  struct Case {
    // The first of the version tries is the check before the start, the rest belong to the waiting
    // loop. With 4, three pauses of 1000 ms pass before the answer; with 0, all 61 tries and
    // pauses are used up.
    int starts_after;  // 0: never
    int version_tries;
    uint64_t slept;
    bool requested;
  } cases[] = {{0, 1 + 61, 61000, false}, {4, 1 + 4, 3000, true}};
  for (const Case& c : cases) {
    CFakeDdeServer dde;
    dde.m_running = false;
    CFakeWindows windows;
    CFakeLauncherClock clock;
    CRecordingProcessLauncher processes;
    // The countdown is set only when the process is started, so the fake cannot answer the check
    // that comes before the start.
    processes.m_onStart = [&dde, &c](const std::vector<std::string>&) {
      dde.m_startsAfterTries = c.starts_after;
    };
    platform::ScopedProcessLauncherForTesting scoped(&processes);
    CBrowserLauncher launcher({&dde, &windows, &clock});
    // The answer is 1 in both cases, even when the browser stays silent and no request is sent.
    EXPECT_EQ(1, launcher.OpenURL("http://x/"));
    // Regression: the start passed the literal "%1", so the browser opened
    // a page called "%1".
    EXPECT_EQ(Lines{"/opt/nav/netscape.exe"}, processes.m_started);
    int version_tries = 0;
    bool requested = false;
    for (const std::string& call : dde.m_calls) {
      version_tries += call == "connect WWW_Version";
      // Compares only the beginning of the entry, so the remaining item fields and the timeout are
      // left to the road test.
      requested = requested || call.rfind("request WWW_OpenURL \"http://x/\"", 0) == 0;
    }
    EXPECT_EQ(c.version_tries, version_tries);
    EXPECT_EQ(c.slept, clock.m_slept);
    EXPECT_EQ(c.requested, requested);
  }
}

TEST_F(BrowserLauncherTest, TheAOLClientsWebViewIsOpenedAndTheURLTyped) {
  Register(std::nullopt, "");
  struct Case {
    bool appears;
    int answer;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    CFakeWindows windows;
    BuildAOL(&windows, false);
    CFakeLauncherClock clock;
    const uint32_t start = clock.m_now;
    // The web view appears 200 ms after the browse button's command.
    clock.m_onSleep = [&](uint32_t now) {
      // The view is added only after a message was sent, which ties it to the browse command, and
      // only while m_edit is 0, so later sleeps do not add another.
      if (c.appears && m_edit == 0 && !windows.m_messages.empty() && now - start >= 200) {
        AddWebView(&windows);
      }
    };
    CRecordingProcessLauncher processes;
    platform::ScopedProcessLauncherForTesting scoped(&processes);
    // The null DDE seam selects the built-in client; with no application registered, the DDE road
    // is not taken anyway.
    CBrowserLauncher launcher({nullptr, &windows, &clock});
    EXPECT_TRUE(launcher.IsAOLRunning());
    EXPECT_EQ(c.answer, launcher.OpenURL("http://a/"));
    ASSERT_FALSE(windows.m_messages.empty());
    // The first message must be the command to the toolbar, with the button's handle in lparam;
    // the typing follows from index 1.
    const CFakeWindows::Message& command = windows.m_messages[0];
    EXPECT_EQ(m_toolbar, command.window);
    EXPECT_EQ(kWmCommand, command.message);
    EXPECT_EQ(0u, command.wparam);
    EXPECT_EQ(static_cast<intptr_t>(m_button), command.lparam);  // the ninth child
    if (!c.appears) {
      // With no address box to type into, the browse command stays the only message.
      EXPECT_EQ(1u, windows.m_messages.size());
      // The expected wait is 5010 ms: 500 polls of 10 ms and one closing pause. The upper limit
      // leaves room for one more poll.
      EXPECT_GE(clock.m_slept, 5000u);
      EXPECT_LE(clock.m_slept, 5020u);
      m_edit = 0;
      continue;
    }
    std::vector<std::pair<uint32_t, uintptr_t>> typed;
    for (size_t i = 1; i < windows.m_messages.size(); ++i) {
      EXPECT_EQ(m_edit, windows.m_messages[i].window);
      typed.emplace_back(windows.m_messages[i].message, windows.m_messages[i].wparam);
    }
    // The full sequence is Home, 255 deletes, the 9 characters of the URL, End and the carriage
    // return, 267 messages in order.
    std::vector<std::pair<uint32_t, uintptr_t>> expected{{kWmKeyDown, kVkHome}};
    for (int i = 0; i < 255; ++i) expected.emplace_back(kWmKeyDown, kVkDelete);
    for (char ch : std::string("http://a/")) expected.emplace_back(kWmChar, ch);
    expected.emplace_back(kWmKeyDown, kVkEnd);
    expected.emplace_back(kWmChar, 13);
    EXPECT_EQ(expected, typed);
    EXPECT_EQ(m_frame, windows.m_foreground);
    EXPECT_TRUE(processes.m_started.empty());
    // The sleep hook adds a view only while m_edit is 0, so a case has to leave it cleared for the
    // next one.
    m_edit = 0;
  }
}

TEST_F(BrowserLauncherTest, OnlyWebAddressesAndAbsolutePathsAreOpened) {
  struct Case {
    // Shell characters such as $(id) pass unchanged, since the target becomes one argument and no
    // shell reads it. Blanks are accepted in a path but not in a URL.
    const char* target;
    const char* native;  // null: refused
  } cases[] = {
      {"http://a/b", "http://a/b"},
      {"HTTPS://a/b?q=$(id)", "HTTPS://a/b?q=$(id)"},
      {"/home/u/Help/VornTallick.html", "/home/u/Help/VornTallick.html"},
      {"/home/u/my files/x.html", "/home/u/my files/x.html"},
      {"/home/u/data\\Help\\VornTallick.html", "/home/u/data/Help/VornTallick.html"},
      {"-x", nullptr},
      {"--help", nullptr},
      {"javascript:a", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://a/", nullptr},
      {"http://", nullptr},
      {"http://a b/", nullptr},
      {"http://a/\nb", nullptr},
      {"relative/file.html", nullptr},
      {"", nullptr},
      {"/tmp/a\x1b[2J", nullptr},
  };
  for (const Case& c : cases) {
    std::string native;
    EXPECT_EQ(c.native != nullptr, CBrowserLauncher::AcceptTarget(c.target, &native)) << c.target;
    if (c.native != nullptr) {
      // The expected side is a C string and the other a std::string, so this compares the text and
      // not pointers.
      EXPECT_EQ(c.native, native);
    }
  }
  CRecordingProcessLauncher processes;
  platform::ScopedProcessLauncherForTesting scoped(&processes);
  // With the tool installed, the 0 below can only come from refusing the target, not from a
  // missing xdg-open.
  InstallTool("xdg-open");
  CBrowserLauncher launcher;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, launcher.OpenURL("-x"));
  const std::string errors = testing::internal::GetCapturedStderr();
  // One newline means one message: the refusal is reported once and no road adds a line of its
  // own.
  EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
  EXPECT_TRUE(processes.m_started.empty());
}

TEST_F(BrowserLauncherTest, ABrowserIsFoundByDDEOrTheDesktopsHandler) {
  // Regression: only a DDE registration counted, so every desktop browser
  // gave the "no default browser" notice.
  struct Case {
    // The first case has no tool, so its true comes from the registry alone. The last one prints a
    // valid handler but sleeps 5000 ms, past the 2000 ms that the query is given.
    std::optional<std::string> application;
    bool tool;
    const char* output;
    const char* sleep_ms;
    bool found;
  } cases[] = {
      {"NETSCAPE", false, "", "0", true},
      {std::nullopt, true, "firefox.desktop\n", "0", true},
      {std::nullopt, true, "", "0", false},
      {std::nullopt, true, "\n", "0", false},
      {std::nullopt, false, "", "0", false},
      {std::nullopt, true, "firefox.desktop\n", "5000", false},  // beyond its 2 s
  };
  const std::string log = m_registry.folder().Join("probe.log");
  platform::SetEnvironment("VT_PROBE_LOG", log.c_str());
  for (const Case& c : cases) {
    CRegistryKey key;
    key.Open(HKEY_LOCAL_MACHINE, "Software\\classes", 1);
    key.DeleteSubKey("http");
    Register(c.application, "");
    // Takes away the link that an earlier case may have left, so that tool decides by itself
    // whether the query can run.
    platform::DeletePath(m_bin + "/xdg-mime");
    if (c.tool) InstallTool("xdg-mime");
    // These variables steer the probe, which runs as a real child here because no recording
    // launcher is installed.
    platform::SetEnvironment("VT_PROBE_STDOUT", c.output);
    platform::SetEnvironment("VT_PROBE_SLEEP_MS", c.sleep_ms);
    CBrowserLauncher launcher;
    EXPECT_EQ(c.found, launcher.HasDDEBrowser()) << c.output << " " << c.sleep_ms;
  }
  // The log is read once after the loop, and a single match anywhere in it is enough to show the
  // query's arguments and their order.
  EXPECT_NE(std::string::npos,
            platform::ReadFileForTesting(log).find("arg=query\narg=default\narg=x-scheme-handler/http\n"));
}

TEST(BrowserCommandLineTest, TheRegisteredCommandBecomesAnArgumentVector) {
  // Regression: the command was upper-cased and cut just behind its first
  // "EXE", which broke quoted paths, folders holding "exe" and Linux paths.
  struct Case {
    const char* command;
    // The last element only holds the place of the URL. In "/opt/Exec Tools/nav.EXE %1" the first
    // match is followed by 'c' and skipped, the second ends the program, and the unquoted blank
    // still splits the path in two.
    Lines argv;
  } cases[] = {
      {"c:\\nav\\netscape.exe -h \"%1\"", {"c:\\nav\\netscape.exe", "U"}},
      {"\"C:\\Program Files\\Netscape\\netscape.exe\" -h \"%1\"",
       {"C:\\Program Files\\Netscape\\netscape.exe", "U"}},
      {"/usr/bin/navigator -remote", {"/usr/bin/navigator", "-remote", "U"}},  // no "exe"
      {"/opt/Exec Tools/nav.EXE %1", {"/opt/Exec", "Tools/nav.EXE", "U"}},
      {"/opt/ExecTools/nav.EXE %1", {"/opt/ExecTools/nav.EXE", "U"}},
      {"\"/opt/my exe dir/nav.exe\" %1", {"/opt/my exe dir/nav.exe", "U"}},
      {"/opt/exertion/browser", {"/opt/exertion/browser", "U"}},
      {"", {"U"}},
  };
  for (const Case& c : cases) {
    Lines expected = c.argv;
    // Of the special characters in the URL only the double quote changes, to %22; the semicolon,
    // dollar sign, backquotes and apostrophe arrive as they were.
    expected.back() = "http://h/p%22;$(id)`x`'";
    EXPECT_EQ(expected, CommandLineRoadArgv(c.command, "http://h/p\";$(id)`x`'")) << c.command;
  }
  // Unlike the command-line road, the start keeps the command's own arguments, here -h, and drops
  // only the placeholder.
  EXPECT_EQ((Lines{"/opt/nav", "-h"}), BrowserStartArgv("/opt/nav -h \"%1\""));
  // The quoted empty text is an argument of its own, while the three blanks after it separate just
  // once.
  EXPECT_EQ((Lines{"a b", "", "c"}), SplitCommandLine("\"a b\" \"\"   c"));
}

}  // namespace
