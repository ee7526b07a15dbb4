// CMessageBox is the setup tool's seam for its two boxes: the restore
// question (Yes/No, Yes the default) and the notice of a bad command line
// (OK). lumbra shows them with Qt when a display exists and on standard
// error otherwise (program/qt_message_box.h); the logic and its tests see
// only this interface, so they never link Qt. Tests answer through
// CMessageBoxRecorder.
//
// A box belongs to the thread that runs the tool.
#ifndef VT_SETUPTOOL_MESSAGE_BOX_H_
#define VT_SETUPTOOL_MESSAGE_BOX_H_

#include <string>

class CMessageBox {
 public:
  virtual ~CMessageBox() = default;

  // A notice with an OK button.
  virtual void ShowNotice(const std::string& caption, const std::string& text) = 0;
  // A question without owner, buttons Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
};

#endif  // VT_SETUPTOOL_MESSAGE_BOX_H_
