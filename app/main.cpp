// Lumora DB Demo: the program's start. It takes no arguments of its own and reads no
// configuration; the image table is IMAGES.DB beside the executable.
#include <QApplication>

#include "app/umain.h"
#include "ui/toolkit.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName("Lumora DB Demo");
  lumora::InstallToolkitHooks();
  lumora::UseProgramSettings();
  lumora::TMainForm mainForm;
  mainForm.show();
  return QApplication::exec();
}
