// The real main window on a data folder of the test's own, built offscreen.
#pragma once

#include <QString>

#include <memory>

#include "record_text.h"
#include "host/desktop_host.h"

inline std::unique_ptr<liro::host::DesktopHost> startHost(const QString& dataDir) {
  liro::host::StartupOptions options;
  options.dataDir = dataDir.toStdString();
  auto host = std::make_unique<liro::host::DesktopHost>(options);
  host->build();
  return host;
}
