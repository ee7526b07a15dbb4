/*
 * Appends notices and questions to one list, so their relative order is kept. A question is
 * recorded before its answer is taken, even when no answer is queued.
 */
#include "setuptool/message_box_recorder.h"

void CMessageBoxRecorder::ShowNotice(const std::string& caption, const std::string& text) {
  m_shown.push_back({false, caption, text});
}

bool CMessageBoxRecorder::AskYesNo(const std::string& caption, const std::string& text) {
  m_shown.push_back({true, caption, text});
  if (m_answers.empty()) return true;
  bool yes = m_answers.front();
  m_answers.pop_front();
  return yes;
}

int CMessageBoxRecorder::questions() const {
  int n = 0;
  for (const Shown& shown : m_shown) n += shown.question ? 1 : 0;
  return n;
}
