// CMessageBoxRecorder stands in for the boxes in tests: it keeps every box
// shown, in order, and answers questions from a queue of scripted answers
// (Yes once the queue is empty, as the default button would). One thread.
#ifndef VT_SETUPTOOL_MESSAGE_BOX_RECORDER_H_
#define VT_SETUPTOOL_MESSAGE_BOX_RECORDER_H_

#include <deque>
#include <string>
#include <vector>

#include "setuptool/message_box.h"

class CMessageBoxRecorder : public CMessageBox {
 public:
  struct Shown {
    bool question = false;
    std::string caption;
    std::string text;
  };

  void ShowNotice(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;

  // The next question is answered `yes`.
  void AnswerNext(bool yes) { m_answers.push_back(yes); }
  const std::vector<Shown>& shown() const { return m_shown; }
  int questions() const;

 private:
  std::deque<bool> m_answers;
  std::vector<Shown> m_shown;
};

#endif  // VT_SETUPTOOL_MESSAGE_BOX_RECORDER_H_
