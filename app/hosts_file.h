// CHostsFile adds and removes the two lines that point the AOL client's
// web-proxy host names at this machine ("127.0.0.1", TAB, the name, CR LF)
// in the program's Hosts file while the program runs.
//
// Where: HKLM "Software\Microsoft\Windows\CurrentVersion" "SystemRoot" +
// "/Hosts", which the registry stand-in seeds with the program's own folder.
// A missing, empty or relative SystemRoot means no Hosts work at all (never
// "/Hosts" at the root, never /etc/hosts).
//
// Every change reads the whole file, writes the new text to "Hosts.new"
// beside it, fsyncs it and renames it over the file with the file's mode
// kept: a reader sees the old file or the new one, and on any failure the
// original stays as it was. Lines are read with a CR before the LF dropped
// and written with CR LF; a line of any length passes unchanged.
//
// Threads: one caller at a time (the user-interface thread).
#ifndef VT_APP_HOSTS_FILE_H_
#define VT_APP_HOSTS_FILE_H_

#include <string>

#include "engine/prefs/preference_table.h"

// The AOL client's web-proxy hosts: the host of the default "AOL Proxy
// Address", and a second one of the same domain.
inline constexpr char kAOLProxyHost[] = VT_AOL_PROXY_HOST;
inline constexpr char kAOLProxyCacheHost[] = "cache.aolclient.invalid";

class CHostsFile {
 public:
  // The file at `path` ("" means no Hosts work: every call does nothing).
  explicit CHostsFile(std::string path) : m_path(std::move(path)) {}

  // SystemRoot + "/Hosts", or "" when SystemRoot is missing, empty or not an
  // absolute path.
  static std::string ConfiguredPath();

  // Appends both lines (at every start, present or not), after a line end
  // when the file's last line has none; creates the file when missing.
  // 0 or an errno value (the file unchanged).
  int AddAOLEntries();
  // Drops every line that names either host (case counts) and every empty
  // line. A missing file stays missing. 0 or an errno value (the file
  // unchanged).
  int RemoveAOLEntries();

  const std::string& path() const { return m_path; }

 private:
  // Writes `text` to Hosts.new and renames it over the file, mode `mode`.
  int Replace(const std::string& text, uint32_t mode);

  std::string m_path;
};

#endif  // VT_APP_HOSTS_FILE_H_
