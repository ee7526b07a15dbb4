/*
 * Prints boxes as text lines and flushes at once, so they show even if the process ends straight
 * after; AskYesNo reads no input.
 */
#include "setuptool/console_message_box.h"

void CConsoleMessageBox::ShowNotice(const std::string& caption, const std::string& text) {
  m_out << caption << ": " << text << "\n";
  m_out.flush();
}

bool CConsoleMessageBox::AskYesNo(const std::string& caption, const std::string& text) {
  m_out << caption << ": " << text << "\n" << caption << ": no display to ask on; answering Yes\n";
  m_out.flush();
  return true;
}
