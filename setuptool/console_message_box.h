// CConsoleMessageBox shows the setup tool's boxes where no display exists:
// the caption and text go to a stream (standard error in lumbra), and a
// question takes its default button's answer, Yes, without waiting for
// anyone. The stream must outlive the box; one thread at a time.
#ifndef VT_SETUPTOOL_CONSOLE_MESSAGE_BOX_H_
#define VT_SETUPTOOL_CONSOLE_MESSAGE_BOX_H_

#include <ostream>
#include <string>

#include "setuptool/message_box.h"

class CConsoleMessageBox : public CMessageBox {
 public:
  explicit CConsoleMessageBox(std::ostream& out) : m_out(out) {}

  // "<caption>: <text>" on one line.
  void ShowNotice(const std::string& caption, const std::string& text) override;
  // The same line, then "<caption>: no display to ask on; answering Yes".
  bool AskYesNo(const std::string& caption, const std::string& text) override;

 private:
  std::ostream& m_out;
};

#endif  // VT_SETUPTOOL_CONSOLE_MESSAGE_BOX_H_
