// Test support for the widgets: one QApplication for the whole test program
// (made on first use, offscreen under ctest), and the grab of a widget into
// a PNG under the test's build folder ("pictures/<name>.png"), for people
// to look at. Nothing compares the pictures.
#ifndef VT_APP_UI_QT_TEST_UTIL_H_
#define VT_APP_UI_QT_TEST_UTIL_H_

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>
#include <string>

// Fontconfig, under Qt's font database, loses a small block of its own once
// text is laid out; the leak checker of the sanitizer builds is told to let
// that library's blocks be.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

inline QApplication* EnsureQApplicationForTesting() {
  static int argc = 1;
  static char name[] = "vt_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own loop (app/program/main.cpp): Qt's Unix dispatcher.
    qputenv("QT_NO_GLIB", "1");
    auto* made = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return made;
  }();
  return app;
}

// Shows `widget` as the active window, so that focus, mnemonics and keys
// reach it; answers whether it became active.
inline bool ShowActiveForTesting(QWidget* widget) {
  widget->show();
  QApplication::setActiveWindow(widget);
  return QTest::qWaitForWindowActive(widget);
}

// Answers the file written, or "" when it could not be written.
inline std::string SaveWidgetPictureForTesting(QWidget* widget, const std::string& name) {
  QDir().mkpath(QStringLiteral("pictures"));
  const QString path = QDir::current().absoluteFilePath(
      QStringLiteral("pictures/") + QString::fromStdString(name) + QStringLiteral(".png"));
  return widget->grab().save(path, "PNG") ? path.toStdString() : std::string();
}

#endif  // VT_APP_UI_QT_TEST_UTIL_H_
