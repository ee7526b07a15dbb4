// The roads of OpenURL, the DDE request with its start of the browser, and
// the AOL client's web view. Each road starts its children through
// platform/process.h (argv, descriptors 0-2, reaped); none uses a shell.
#include "app/browser_launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/browser_command_line.h"
#include "app/no_dde_client.h"
#include "foundation/registry_key.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/tick_count.h"

namespace {

constexpr char kHttpOpenKey[] = "Software\\classes\\http\\shell\\open";
constexpr char kCommandShellApplication[] = "NSShell";
constexpr char kVersionTopic[] = "WWW_Version";
constexpr char kActivateTopic[] = "WWW_Activate";
constexpr char kActivateItem[] = "0xFFFFFFFF,0x0";
constexpr int kTypedDeletes = 255;
constexpr size_t kMaxHandlerOutput = 4096;

constexpr char kFrameClass[] = "AOL Frame25";
constexpr char kToolbarClass[] = "AOL Toolbar";
constexpr char kNewerToolbarClass[] = "_AOL_Toolbar";
constexpr char kMdiClientClass[] = "MDIClient";
constexpr char kChildClass[] = "AOL Child";
constexpr char kWebViewClass[] = "_AOL_WWWView";
constexpr char kComboboxClass[] = "_AOL_Combobox";
constexpr char kEditClass[] = "Edit";

CNoDdeClient s_noDde;
CNoWindowFinder s_noWindows;
CSystemWaitClock s_clock;

// The text stays empty when the key cannot be opened, so a missing registration and an empty one
// look the same to the callers.
std::string ReadDefault(const std::string& sub_key) {
  CRegistryKey key;
  std::string text;
  if (key.Open(HKEY_LOCAL_MACHINE, std::string(kHttpOpenKey) + sub_key)) key.GetString("", &text);
  return text;
}

// Only the text is folded to lower case, so the prefix must be given in lower case. The folding
// covers A to Z and does not depend on the locale.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not negative, which would put them
// below 0x20 and make them count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A form of the text safe to print on a terminal.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out.push_back(IsControl(c) ? '?' : static_cast<char>(c));
  return out;
}

// A program taken from the registry runs by its own absolute path only.
int StartRegisteredCommand(const std::vector<std::string>& argv) {
  // A Windows path such as c:\nav\netscape.exe ends here too. The non-zero answer matters to
  // EnsureBrowserRuns, which then skips its wait.
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    std::fprintf(stderr, "vorntallick: the registered browser command does not start with an "
                         "absolute program path; not started\n");
    return EINVAL;
  }
  const int rc = platform::StartDetachedProcess(argv);
  if (rc != 0) {
    std::fprintf(stderr, "vorntallick: cannot start %s: %s\n", Printable(argv[0]).c_str(),
                 std::strerror(rc));
  }
  return rc;
}

}  // namespace

CBrowserLauncher::CBrowserLauncher(const CBrowserLauncherSeams& seams)
    : m_dde(seams.dde != nullptr ? seams.dde : &s_noDde),
      m_windows(seams.windows != nullptr ? seams.windows : &s_noWindows),
      m_clock(seams.clock != nullptr ? seams.clock : &s_clock) {
  // A failure leaves the instance 0: the DDE road then goes to the desktop.
  m_ddeInstance =
      m_dde->Initialize(kDdeFailExecutes | kDdeSkipRegistrations | kDdeSkipUnregistrations);
  m_command = ReadDefault("\\command");
  m_application = ReadDefault("\\ddeexec\\Application");
  m_topic = ReadDefault("\\ddeexec\\topic");
}

CBrowserLauncher::~CBrowserLauncher() {
  // Instance 0 means Initialize failed, so there is nothing to give back.
  if (m_ddeInstance != 0) m_dde->Uninitialize(m_ddeInstance);
}

bool CBrowserLauncher::AcceptTarget(const std::string& target, std::string* native) {
  bool accepted = false;
  if (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "https://")) {
    accepted = target.find("://") + 3 < target.size();
    for (unsigned char c : target) accepted = accepted && !IsControl(c) && c != ' ';
    if (accepted) *native = target;
  } else {
    std::string path = platform::ToNativePath(target);
    // The checks run on the converted path, the text that is handed on. Blanks are allowed here,
    // unlike in a URL, because the path travels as one argument. The leading '/' also keeps a
    // target like -x from reaching a program as an option.
    accepted = !path.empty() && path[0] == '/';
    for (unsigned char c : path) accepted = accepted && !IsControl(c);
    if (accepted) *native = std::move(path);
  }
  if (!accepted) {
    std::fprintf(stderr,
                 "vorntallick: not opened (only http and https addresses and absolute paths go to "
                 "a browser): %s\n",
                 Printable(target).c_str());
  }
  return accepted;
}

int CBrowserLauncher::OpenURL(const std::string& url) {
  std::string target;
  // From here on the roads get the accepted form in target, not the caller's text; for a path the
  // two can differ in their slashes.
  if (!AcceptTarget(url, &target)) return 0;
  if (m_application.empty()) {
    if (IsAOLRunning()) {
      ActivateAOLBrowser();
      return TypeIntoAOL(target);
    }
    // A browser without a DDE server: the desktop's handler opens it.
    return OpenWithDesktop(target);
  }
  // Tested before the DDE instance because this road needs no DDE and must work when Initialize
  // has failed.
  if (m_application == kCommandShellApplication) return OpenWithCommandLine(target);
  if (m_ddeInstance == 0) return OpenWithDesktop(target);
  return OpenWithDde(target);
}

int CBrowserLauncher::OpenWithDesktop(const std::string& target) {
  std::string program;
  if (!platform::FindProgramOnPath("xdg-open", &program)) {
    std::fprintf(stderr, "vorntallick: xdg-open was not found on PATH; cannot open %s\n",
                 Printable(target).c_str());
    return 0;
  }
  // Runs the path that the PATH search found, with the target as its single argument.
  const int rc = platform::StartDetachedProcess({program, target});
  if (rc != 0) {
    std::fprintf(stderr, "vorntallick: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    return 0;
  }
  return 1;
}

int CBrowserLauncher::OpenWithDde(const std::string& url) {
  // The URL, no file, any window, flags 0x3, three empty fields. A quote in
  // the URL would end its field and add fields of its own.
  const std::string item = "\"" + EscapeQuotes(url) + "\",,0xFFFFFFFF,0x3,,,";
  // Only this first request may start the browser. The activation after it just tries to connect,
  // so a browser that did not come up is not started and waited for a second time.
  DdeRequest(m_topic, item, true);
  DdeRequest(kActivateTopic, kActivateItem, false);
  return 1;
}

int CBrowserLauncher::OpenWithCommandLine(const std::string& url) {
  StartRegisteredCommand(CommandLineRoadArgv(m_command, url));
  return 1;
}

// Returns an open conversation that the caller must Disconnect, or 0. The two string handles serve
// only the Connect call and are freed whether or not it succeeded.
uintptr_t CBrowserLauncher::DdeConnect(const std::string& topic) {
  const uintptr_t service = m_dde->CreateString(m_ddeInstance, m_application, kDdeCodePageWinAnsi);
  const uintptr_t topic_handle = m_dde->CreateString(m_ddeInstance, topic, kDdeCodePageWinAnsi);
  uintptr_t conversation = 0;
  if (service != 0 && topic_handle != 0) {
    conversation = m_dde->Connect(m_ddeInstance, service, topic_handle);
  }
  if (service != 0) m_dde->FreeString(m_ddeInstance, service);
  if (topic_handle != 0) m_dde->FreeString(m_ddeInstance, topic_handle);
  return conversation;
}

bool CBrowserLauncher::DdeRequest(const std::string& topic, const std::string& item,
                                  bool allow_start) {
  uintptr_t conversation = DdeConnect(topic);
  // One more connect follows the start attempt, whatever came of it; if that fails too, the
  // request is given up.
  if (conversation == 0 && allow_start) {
    EnsureBrowserRuns();
    conversation = DdeConnect(topic);
  }
  if (conversation == 0) return false;
  const uintptr_t item_handle = m_dde->CreateString(m_ddeInstance, item, kDdeCodePageWinAnsi);
  bool answered = false;
  if (item_handle != 0) {
    answered = m_dde->ClientTransaction(conversation, item_handle, kDdeClipboardText, kDdeRequest,
                                         kDdeRequestTimeoutMs);
    m_dde->FreeString(m_ddeInstance, item_handle);
  }
  // Reached also when the item handle could not be made, so an open conversation is closed on both
  // paths.
  m_dde->Disconnect(conversation);
  return answered;
}

void CBrowserLauncher::EnsureBrowserRuns() {
  // The conversation is only a sign of life and is closed at once. A browser that answers here but
  // refused the caller's topic is not started again.
  if (uintptr_t conversation = DdeConnect(kVersionTopic)) {
    m_dde->Disconnect(conversation);
    return;
  }
  if (StartRegisteredCommand(BrowserStartArgv(m_command)) != 0) return;
  // Connects before it sleeps, so a browser that answers on the fourth try costs three pauses,
  // 3000 ms. One that does not answer costs 61 tries and 61 pauses, 61000 ms.
  for (uint32_t tries = 0; tries < kStartTries; ++tries) {
    if (uintptr_t conversation = DdeConnect(kVersionTopic)) {
      m_dde->Disconnect(conversation);
      return;
    }
    m_clock->Sleep(kStartPauseMs);
  }
}

bool CBrowserLauncher::HasDDEBrowser() const {
  // The registry is asked first, so a registered DDE application is reported without running a
  // child process.
  if (!ReadDefault("\\ddeexec\\Application").empty()) return true;
  std::string program;
  if (!platform::FindProgramOnPath("xdg-mime", &program)) return false;
  std::string output;
  int status = -1;
  // A query that cannot be run, or that ends with a non-zero status, counts as no browser.
  if (platform::RunProcessForOutput({program, "query", "default", "x-scheme-handler/http"},
                                    kHandlerQueryMs, kMaxHandlerOutput, &output, &status) != 0 ||
      status != 0) {
    return false;
  }
  // Output of nothing but white space names no handler: "\n" gives false, "firefox.desktop\n"
  // gives true.
  return output.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool CBrowserLauncher::IsAOLRunning() const {
  const WindowHandle frame = m_windows->FindTopLevel(kFrameClass);
  return frame != 0 && m_windows->FindChild(frame, 0, kToolbarClass) != 0;
}

// The newer toolbar sits inside the older one, so the search goes down frame, toolbar, newer
// toolbar and gives 0 as soon as a level is missing.
WindowHandle CBrowserLauncher::FindNewerToolbar() const {
  const WindowHandle frame = m_windows->FindTopLevel(kFrameClass);
  const WindowHandle toolbar = frame != 0 ? m_windows->FindChild(frame, 0, kToolbarClass) : 0;
  return toolbar != 0 ? m_windows->FindChild(toolbar, 0, kNewerToolbarClass) : 0;
}

WindowHandle CBrowserLauncher::FindWebViewAddressBox() const {
  const WindowHandle frame = m_windows->FindTopLevel(kFrameClass);
  const WindowHandle mdi = frame != 0 ? m_windows->FindChild(frame, 0, kMdiClientClass) : 0;
  if (mdi == 0) return 0;
  // Walks the MDI children by passing the last one found as the starting point. The first child
  // that holds a web view decides the result: if it has no combobox or edit field, the answer is 0
  // and later children are not looked at.
  for (WindowHandle child = m_windows->FindChild(mdi, 0, kChildClass); child != 0;
       child = m_windows->FindChild(mdi, child, kChildClass)) {
    if (m_windows->FindChild(child, 0, kWebViewClass) == 0) continue;
    const WindowHandle combo = m_windows->FindChild(child, 0, kComboboxClass);
    return combo != 0 ? m_windows->FindChild(combo, 0, kEditClass) : 0;
  }
  return 0;
}

void CBrowserLauncher::ActivateAOLBrowser() {
  // Either of these gives TypeIntoAOL a place to look for an edit field, so the button is left
  // alone.
  if (FindNewerToolbar() != 0 || FindWebViewAddressBox() != 0) return;
  const WindowHandle frame = m_windows->FindTopLevel(kFrameClass);
  const WindowHandle toolbar = frame != 0 ? m_windows->FindChild(frame, 0, kToolbarClass) : 0;
  if (toolbar == 0) return;
  // The toolbar's ninth child is its browse button.
  WindowHandle button = m_windows->FirstChild(toolbar);
  // Eight steps from the first child lead to the ninth. A toolbar with fewer children leaves
  // button at 0; no command is sent then, but the wait below still runs.
  for (int step = 0; step < 8 && button != 0; ++step) button = m_windows->NextSibling(button);
  if (button != 0) {
    m_windows->SendMessage(toolbar, kWmCommand, 0, static_cast<intptr_t>(button));
  }
  const uint32_t start = m_clock->Now();
  // Only the web view's address box ends the wait early. If it does not appear, 500 polls of 10 ms
  // and the pause after the loop add up to 5010 ms on a clock that moves only by sleeping.
  while (FindWebViewAddressBox() == 0 &&
         platform::TickDiff(m_clock->Now(), start) < static_cast<int32_t>(kWebViewWaitMs)) {
    m_clock->Sleep(kWebViewPollMs);
  }
  m_clock->Sleep(kWebViewPollMs);
}

int CBrowserLauncher::TypeIntoAOL(const std::string& url) {
  WindowHandle edit = 0;
  if (const WindowHandle newer = FindNewerToolbar()) {
    const WindowHandle combo = m_windows->FindChild(newer, 0, kComboboxClass);
    // A newer toolbar without its combobox or edit field leaves edit at 0, and the call fails
    // without trying the web view's address box.
    edit = combo != 0 ? m_windows->FindChild(combo, 0, kEditClass) : 0;
  } else {
    edit = FindWebViewAddressBox();
  }
  if (edit == 0) return 0;
  // Clears an address of up to 255 characters, then types the URL.
  m_windows->SendMessage(edit, kWmKeyDown, kVkHome, 0);
  for (int i = 0; i < kTypedDeletes; ++i) m_windows->SendMessage(edit, kWmKeyDown, kVkDelete, 0);
  // The unsigned char keeps bytes above 0x7F from being sign-extended into a huge wparam.
  for (unsigned char c : url) m_windows->SendMessage(edit, kWmChar, c, 0);
  m_windows->SendMessage(edit, kWmKeyDown, kVkEnd, 0);
  // 13 is the carriage return, the character of the Enter key.
  m_windows->SendMessage(edit, kWmChar, 13, 0);
  // The frame is looked up afresh after the typing; if it has gone by then, the answer is 0
  // although the messages were sent.
  const WindowHandle frame = m_windows->FindTopLevel(kFrameClass);
  if (frame == 0) return 0;
  m_windows->SetForeground(frame);
  return 1;
}
