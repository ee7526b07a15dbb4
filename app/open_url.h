// OpenURL and OpenURLById open an address or a local file in the user's
// browser through the application's launcher. When the launcher finds no
// browser (no DDE registration, no desktop handler, no AOL client) the
// notice 57662 comes first ("There is no default browser available.  If
// you are an AOL user please connect to AOL."); the launcher is asked in
// every case and its answer returned. A target that may not reach a browser
// (browser_launcher.h) is refused before the notice: one line on standard
// error, the answer 0.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_OPEN_URL_H_
#define VT_APP_OPEN_URL_H_

#include <cstdint>
#include <string>

class CBrowserLauncher;
class CMessageBoxes;

int OpenURL(CBrowserLauncher& launcher, CMessageBoxes& boxes, const std::string& url);
int OpenURLById(CBrowserLauncher& launcher, CMessageBoxes& boxes, uint32_t id);

#endif  // VT_APP_OPEN_URL_H_
