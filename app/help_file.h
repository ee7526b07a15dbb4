// HelpFilePath: where the program's help page is: the "Path" value of the
// program's App Paths key under HKEY_LOCAL_MACHINE (string 212; the
// installer, here the registry's first seed, writes it), "/" and string
// 208 with "/" for its "\" ("Help/VornTallick.html"). A missing value gives
// an empty folder part. The tray's Help and the sheet's Help open it.
//
// Threads: any.
#ifndef VT_APP_HELP_FILE_H_
#define VT_APP_HELP_FILE_H_

#include <string>

std::string HelpFilePath();

#endif  // VT_APP_HELP_FILE_H_
