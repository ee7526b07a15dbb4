// Renders lumbra's two boxes offscreen into PNG files, for looking at them
// without a display: message_box_pictures <folder> writes
// <folder>/restore-question.png and <folder>/bad-command-line.png.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <iostream>
#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/string_table.h"
#include "setuptool/program/qt_message_box.h"
#include "setuptool/proxy_setup_app.h"

namespace {

// Shows the box and runs the pending events first, so that it is laid out and polished when grab()
// renders it. A failed write is named on standard error and answered with false.
bool Save(QMessageBox& box, const std::string& path) {
  box.show();
  QApplication::processEvents();
  bool saved = box.grab().save(QString::fromStdString(path), "PNG");
  box.hide();
  if (!saved) std::cerr << "message_box_pictures: cannot write " << path << "\n";
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: message_box_pictures <folder>\n";
    return 2;
  }
  // Must come before the QApplication, which picks its platform while it is constructed.
  platform::SetEnvironment("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::string folder = argv[1];
  if (platform::MakeFolders(folder, 0755) != 0) {
    std::cerr << "message_box_pictures: cannot make " << folder << "\n";
    return 1;
  }
  // The caption is string 2 and the text string 1, the reverse of their numeric order.
  std::unique_ptr<QMessageBox> question =
      MakeQuestionBox(platform::FindString(2), platform::FindString(1));
  std::unique_ptr<QMessageBox> notice =
      MakeNoticeBox(kSetupToolTitle, "Bad command line parameter");
  bool ok = Save(*question, folder + "/restore-question.png");
  // Save stands before `&& ok` so that the second picture is written even when the first one
  // failed.
  ok = Save(*notice, folder + "/bad-command-line.png") && ok;
  return ok ? 0 : 1;
}
