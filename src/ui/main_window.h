// The one main window: "main", titled "LIRO Desktop", 1440 × 900 and at least 1024 × 720.
#pragma once

#include <QMainWindow>

namespace liro::ui {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace liro::ui
