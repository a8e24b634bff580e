// The real main window on a data folder of the test's own, built offscreen.
#pragma once

#include <QString>
#include <QtTest>

#include <memory>

#include "record_text.h"
#include "host/desktop_host.h"
#include "ui/main_window.h"

inline std::unique_ptr<liro::host::DesktopHost> startHost(const QString& dataDir) {
  liro::host::StartupOptions options;
  options.dataDir = dataDir.toStdString();
  auto host = std::make_unique<liro::host::DesktopHost>(options);
  host->build();
  return host;
}

// Shows the window at a desktop size and waits until it is the active one; false when it never is.
inline bool showActive(liro::host::DesktopHost& host) {
  liro::ui::MainWindow* window = host.mainWindow();
  window->resize(1280, 800);
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}
