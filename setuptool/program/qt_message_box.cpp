/*
 * Decides for each box whether Qt or standard error shows it. ShowNotice and AskYesNo both start
 * with EnsureApplication, which makes the QApplication on first need and reports whether it
 * reached a real display. If so, the box comes from MakeNoticeBox or MakeQuestionBox and runs
 * modally; if not, the same caption and text go to m_console.
 */
#include "setuptool/program/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/environment.h"

// Reads the environment only and contacts no display, so true means that one is named, not that it
// answers. EnsureApplication finds out the rest.
bool DisplayAvailable() {
  std::string platform_name = platform::GetEnvironment("QT_QPA_PLATFORM");
  if (platform_name == "offscreen" || platform_name == "minimal") return false;
  return !platform::GetEnvironment("DISPLAY").empty() ||
         !platform::GetEnvironment("WAYLAND_DISPLAY").empty();
}

std::unique_ptr<QMessageBox> MakeQuestionBox(const std::string& caption, const std::string& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QString::fromStdString(caption),
                                           QString::fromStdString(text),
                                           QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::Yes);
  return box;
}

std::unique_ptr<QMessageBox> MakeNoticeBox(const std::string& caption, const std::string& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QString::fromStdString(caption),
                                           QString::fromStdString(text), QMessageBox::Ok);
  box->setDefaultButton(QMessageBox::Ok);
  return box;
}

// argc is kept by reference because QApplication takes an int& that must stay valid for as long as
// it lives.
CQtMessageBox::CQtMessageBox(int& argc, char** argv, std::ostream& fallback)
    : m_argc(argc), m_argv(argv), m_console(fallback) {}

// Defined here, where QApplication is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
CQtMessageBox::~CQtMessageBox() = default;

// Once an application exists its verdict is final: an offscreen one is kept and later boxes go to
// the console without another try. Without a named display nothing is created, and the next call
// looks again.
bool CQtMessageBox::EnsureApplication() {
  if (m_application) return m_usable;
  if (!DisplayAvailable()) return false;
  // A display that is named but gone (the session is ending) must not end
  // the tool mid-way: Qt falls back to its offscreen platform, and then the
  // boxes go to standard error as without a display.
  if (platform::GetEnvironment("QT_QPA_PLATFORM").empty()) {
    // Reached only when no platform was chosen, so a user's own choice stands. Qt tries the list
    // from left to right: Wayland, then X11, then offscreen.
    bool wayland = !platform::GetEnvironment("WAYLAND_DISPLAY").empty();
    platform::SetEnvironment("QT_QPA_PLATFORM",
                             wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
  }
  m_application = std::make_unique<QApplication>(m_argc, m_argv);
  // The name of the platform that really loaded, which tells whether the fallback was taken.
  QString name = QGuiApplication::platformName();
  m_usable = name != "offscreen" && name != "minimal";
  return m_usable;
}

void CQtMessageBox::ShowNotice(const std::string& caption, const std::string& text) {
  if (!EnsureApplication()) {
    m_console.ShowNotice(caption, text);
    return;
  }
  // The temporary unique_ptr lives to the end of the full expression, so the box outlasts its own
  // exec().
  MakeNoticeBox(caption, text)->exec();
}

bool CQtMessageBox::AskYesNo(const std::string& caption, const std::string& text) {
  if (!EnsureApplication()) return m_console.AskYesNo(caption, text);
  // Every result other than Yes counts as no, including a box closed without choosing.
  return MakeQuestionBox(caption, text)->exec() == QMessageBox::Yes;
}
