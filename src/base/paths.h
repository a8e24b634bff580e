// Where the app keeps its data: LIRO_DATA_DIR when set, else $XDG_DATA_HOME/liro-desktop
// (~/.local/share/liro-desktop), the same folder Qt's AppDataLocation gives the desktop app.
#pragma once

#include <string>

namespace liro {

std::string defaultDataDir();
// Creates the folder (and its parents) when missing; returns false with a reason on failure.
bool ensureDirectory(const std::string& path, std::string* error = nullptr);

}  // namespace liro
