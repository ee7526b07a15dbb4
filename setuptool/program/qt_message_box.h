// CQtMessageBox shows the setup tool's two boxes with Qt Widgets when a
// display exists, and on standard error (CConsoleMessageBox) when none does
// (no DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM "offscreen" or
// "minimal", as in tests, or a display that cannot be reached). The
// QApplication is made at the first box.
// MakeQuestionBox and MakeNoticeBox build the boxes, so that the pictures
// tool renders exactly what lumbra shows.
//
// Only lumbra and its pictures tool link this file; the setup tool's library
// stays free of Qt. The GUI thread only.
#ifndef VT_SETUPTOOL_PROGRAM_QT_MESSAGE_BOX_H_
#define VT_SETUPTOOL_PROGRAM_QT_MESSAGE_BOX_H_

#include <memory>
#include <ostream>
#include <string>

#include "setuptool/console_message_box.h"
#include "setuptool/message_box.h"

class QApplication;
class QMessageBox;

// True when Qt can show a window here.
bool DisplayAvailable();

// A question without owner, Yes and No, Yes the default.
std::unique_ptr<QMessageBox> MakeQuestionBox(const std::string& caption, const std::string& text);
// A notice with OK.
std::unique_ptr<QMessageBox> MakeNoticeBox(const std::string& caption, const std::string& text);

class CQtMessageBox : public CMessageBox {
 public:
  // `argc` and `argv` are main's; they must outlive the box.
  CQtMessageBox(int& argc, char** argv, std::ostream& fallback);
  ~CQtMessageBox() override;

  void ShowNotice(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;

 private:
  bool EnsureApplication();

  int& m_argc;
  char** m_argv;
  CConsoleMessageBox m_console;
  std::unique_ptr<QApplication> m_application;
  bool m_usable = false;  // the application runs on a real display
};

#endif  // VT_SETUPTOOL_PROGRAM_QT_MESSAGE_BOX_H_
