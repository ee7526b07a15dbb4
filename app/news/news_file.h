// The stored news document: "news.htm" in the program folder holds the whole
// response of the last good download (status line, header lines and body).
// These helpers read and replace that file and split a response into what
// the News page needs. No widgets.
//
// The file is replaced atomically (a temporary file beside it, renamed over
// it), so a failed or interrupted save leaves the previous document whole.
// Reads take at most kMaxNewsFileSize bytes: whoever else writes the file,
// the page never holds more.
//
// Safe from any thread; two threads must not save the same file at once.
#ifndef VT_APP_NEWS_NEWS_FILE_H_
#define VT_APP_NEWS_NEWS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMaxNewsFileSize = 1 << 20;
// The string of the file's name ("news.htm").
inline constexpr uint32_t kNewsFileNameId = 57643;
// The string of the news document's address.
inline constexpr uint32_t kNewsURLId = 205;

// A response split for the page.
struct CNewsResponse {
  bool parsed = false;  // a head (or a headless body) was read
  uint16_t status = 0;  // 0 for a response without a head
  int32_t date = 0;     // its Date line, else the time of parsing
  std::string body;     // everything behind the head
};

// Splits `bytes`; a response without a status line is all body.
CNewsResponse ParseNewsResponse(std::string_view bytes);

// The program folder + "\" + "news.htm".
std::string NewsFilePath(std::string_view program_folder);

// The file's bytes (at most kMaxNewsFileSize) into *bytes: 0 or 1001.
int ReadNewsFile(const std::string& path, std::string* bytes);
// Replaces the file by `bytes` through a temporary file and a replacing
// rename: 0, or 1001 with the old file untouched.
int SaveNewsFile(const std::string& path, std::string_view bytes);

#endif  // VT_APP_NEWS_NEWS_FILE_H_
