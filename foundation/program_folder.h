// The program folder: where the data files live (the cache database, its
// compaction copy and commit marker, the statistics file, the news page).
//
// ProgramDirectoryInit (called once by the framework's start, before other
// threads run) takes the "Path" value of the program's App Paths key under
// HKEY_LOCAL_MACHINE (the key's path is string 212), or the current folder
// when that value cannot be read, and drops one trailing separator. Both
// globals are set then and read-only afterwards, so any thread may read
// them. The folder is kept whole however long it is.
#ifndef VT_FOUNDATION_PROGRAM_FOLDER_H_
#define VT_FOUNDATION_PROGRAM_FOLDER_H_

#include <string>

extern std::string gProgramDirectory;
extern std::string gProgramDirectoryCopy;

// String resource naming the App Paths key.
inline constexpr unsigned kAppPathsKeyString = 212;

// 0, or 1001 when neither the value nor the current folder could be read
// (the globals are then empty).
int ProgramDirectoryInit();

#endif  // VT_FOUNDATION_PROGRAM_FOLDER_H_
