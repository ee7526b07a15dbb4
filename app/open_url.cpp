/*
 * Screens a target, shows a notice when neither a DDE browser nor the AOL client is found, and
 * asks the launcher even then.
 */
#include "app/open_url.h"

#include "app/browser_launcher.h"
#include "app/message_boxes.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kNoBrowserString = 57662;

// An unknown id gives an empty text, since a std::string must not be built from null.
std::string Text(uint32_t id) {
  const char* text = platform::FindString(id);
  return text != nullptr ? text : "";
}

}  // namespace

int OpenURL(CBrowserLauncher& launcher, CMessageBoxes& boxes, const std::string& url) {
  std::string native;
  if (!CBrowserLauncher::AcceptTarget(url, &native)) return 0;
  if (!launcher.HasDDEBrowser() && !launcher.IsAOLRunning()) {
    ShowProgramMessage(boxes, Text(kNoBrowserString));
  }
  return launcher.OpenURL(url);
}

int OpenURLById(CBrowserLauncher& launcher, CMessageBoxes& boxes, uint32_t id) {
  return OpenURL(launcher, boxes, Text(id));
}
