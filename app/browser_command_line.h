// The argument vectors the browser launcher makes from the browser command
// registered for http (HKLM "Software\classes\http\shell\open\command"), so
// that a registered command never goes through a shell and an outside URL
// is always exactly one argument.
//
// A command is split at blanks outside double quotes; the quotes only
// group and are dropped; nothing else is special (no escapes, no variables,
// no globbing). Pure functions, safe from any thread.
#ifndef VT_APP_BROWSER_COMMAND_LINE_H_
#define VT_APP_BROWSER_COMMAND_LINE_H_

#include <string>
#include <vector>

std::vector<std::string> SplitCommandLine(const std::string& command);

// The command cut just behind its program: behind the first "exe" (any
// case) that ends a word, and behind the closing quote when the program was
// quoted; the whole command when it has none. The text keeps its case.
std::string CutBehindProgram(const std::string& command);

// The command-line road: the program of the command, then the URL as one
// argument with every '"' written as %22.
std::vector<std::string> CommandLineRoadArgv(const std::string& command, const std::string& url);

// The registered command started only to make the browser run: its
// arguments without the "%1" placeholder, so the browser opens no page
// named "%1".
std::vector<std::string> BrowserStartArgv(const std::string& command);

// '"' written as %22 (the DDE item and the command-line road quote the URL).
std::string EscapeQuotes(const std::string& url);

#endif  // VT_APP_BROWSER_COMMAND_LINE_H_
