// A CMessageBoxes for tests: keeps every box it is asked to show and answers
// from a queue of scripted answers, the default button once the queue is
// empty. An optional hook runs while a box is "up" (before it answers), so
// a test can check what holds during a box.
#ifndef VT_APP_MESSAGE_BOX_RECORDER_TEST_UTIL_H_
#define VT_APP_MESSAGE_BOX_RECORDER_TEST_UTIL_H_

#include <deque>
#include <functional>
#include <vector>

#include "app/message_boxes.h"

class CMessageBoxRecorder final : public CMessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& request) override {
    m_boxes.push_back(request);
    if (m_whileShown) m_whileShown(request);
    if (m_answers.empty()) return DefaultAnswer(request.buttons);
    const BoxAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }

  void Answer(BoxAnswer answer) { m_answers.push_back(answer); }
  void WhileShown(std::function<void(const BoxRequest&)> hook) { m_whileShown = std::move(hook); }
  const std::vector<BoxRequest>& Boxes() const { return m_boxes; }
  void Clear() { m_boxes.clear(); }

 private:
  std::vector<BoxRequest> m_boxes;
  std::deque<BoxAnswer> m_answers;
  std::function<void(const BoxRequest&)> m_whileShown;
};

#endif  // VT_APP_MESSAGE_BOX_RECORDER_TEST_UTIL_H_
