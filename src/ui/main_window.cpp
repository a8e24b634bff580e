#include "ui/main_window.h"

#include <QWidget>

#include "host/app_config.h"

namespace liro::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(host::kMainWindowLabel);
  setWindowTitle(host::kMainWindowTitle);
  setMinimumSize(host::kMainWindowMinWidth, host::kMainWindowMinHeight);
  resize(host::kMainWindowWidth, host::kMainWindowHeight);
  auto* content = new QWidget(this);
  content->setObjectName("root");
  setCentralWidget(content);
}

}  // namespace liro::ui
