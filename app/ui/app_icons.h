// The program's own pictures, painted at run time: the application icon
// (the window, the tray) and the news mark on the News tab. Nothing is
// loaded from files.
//
// Threads: the user-interface thread only (QPixmap).
#ifndef VT_APP_UI_APP_ICONS_H_
#define VT_APP_UI_APP_ICONS_H_

#include <QIcon>

// A rounded teal square holding a white "V" with an amber dot: the program.
QIcon AppIcon();
// A small amber circle with a dark "!": there is news.
QIcon NewsIcon();

#endif  // VT_APP_UI_APP_ICONS_H_
