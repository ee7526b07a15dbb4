// The program's own pictures, drawn in code when first asked for: the
// credits that scroll on the Info page, the splash, the Info page's four
// link pictures and the wait dialog's icon. Each is made by this project
// (no one's logos); the ids are the names by which the widgets ask.
//
// Threads: the user-interface thread only (QPixmap), after the
// QGuiApplication exists.
#ifndef VT_APP_UI_PROGRAM_PICTURES_H_
#define VT_APP_UI_PROGRAM_PICTURES_H_

#include <QIcon>
#include <QPixmap>

inline constexpr int kBitmapCredits = 180;
inline constexpr int kBitmapSplash = 188;
// The link buttons: an outside browser maker's site (a window with a
// globe), another's (a plain globe), the product's page (the program's
// mark) and the maker's site (waves).
inline constexpr int kBitmapLinkWindowGlobe = 1074;
inline constexpr int kBitmapLinkGlobe = 1075;
inline constexpr int kBitmapLinkProduct = 1076;
inline constexpr int kBitmapLinkMaker = 1077;
inline constexpr int kIconCompactWait = 194;

// The width of the credits, the same as the Info page's scroller, so that it
// is shown 1:1.
inline constexpr int kCreditsWidth = 208;
inline constexpr int kLinkBitmapSize = 26;

// A new copy of bitmap `id`; a null pixmap for an id that is not one of the
// bitmaps above.
QPixmap ProgramBitmap(int id);
// Icon `id`; a null icon for an id that is not kIconCompactWait.
QIcon ProgramIcon(int id);

#endif  // VT_APP_UI_PROGRAM_PICTURES_H_
