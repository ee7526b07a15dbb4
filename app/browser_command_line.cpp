/*
 * Turns a registered command string and a URL into argument vectors by plain character scanning.
 * The command-line road cuts the string behind its program, splits what is left and appends the
 * escaped URL; the start road splits the whole string and drops the placeholder. Both use one
 * splitter, so quotes mean the same on either road.
 */
#include "app/browser_command_line.h"

#include <cctype>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& command) {
  std::vector<std::string> argv;
  std::string current;
  bool in_token = false;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      in_token = true;  // "" is an empty argument
    } else if (IsBlank(c) && !quoted) {
      // Testing in_token instead of an empty current lets a run of blanks add nothing while ""
      // still counts.
      if (in_token) argv.push_back(current);
      current.clear();
      in_token = false;
    } else {
      current.push_back(c);
      in_token = true;
    }
  }
  if (in_token) argv.push_back(current);
  return argv;
}

std::string CutBehindProgram(const std::string& command) {
  // The parity of the quotes before a match picks the ending that counts. In /opt/exertion/browser
  // the match at 5 is followed by 'r', so the scan goes on and the whole command is returned.
  for (size_t at = 0; at + 3 <= command.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(command[at])) != 'e' ||
        std::tolower(static_cast<unsigned char>(command[at + 1])) != 'x' ||
        std::tolower(static_cast<unsigned char>(command[at + 2])) != 'e') {
      continue;
    }
    const size_t end = at + 3;
    size_t quotes = 0;
    for (size_t i = 0; i < at; ++i) quotes += command[i] == '"';
    if (quotes % 2 == 1) {
      // Inside a quoted program: only the closing quote ends it.
      if (end < command.size() && command[end] == '"') return command.substr(0, end + 1);
    } else if (end == command.size() || IsBlank(command[end])) {
      return command.substr(0, end);
    }
  }
  return command;
}

std::string EscapeQuotes(const std::string& url) {
  std::string escaped;
  for (char c : url) {
    if (c == '"') {
      escaped += "%22";
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::vector<std::string> CommandLineRoadArgv(const std::string& command, const std::string& url) {
  std::vector<std::string> argv = SplitCommandLine(CutBehindProgram(command));
  argv.push_back(EscapeQuotes(url));
  return argv;
}

std::vector<std::string> BrowserStartArgv(const std::string& command) {
  std::vector<std::string> argv;
  for (std::string& arg : SplitCommandLine(command)) {
    // Only a whole argument equal to the placeholder is dropped; --url=%1 would stay.
    if (arg != "%1") argv.push_back(std::move(arg));
  }
  return argv;
}
