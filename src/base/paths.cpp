/*
 * Picks the default data folder from the environment and creates folders on request, reporting
 * failure through a return value and an optional message.
 */
#include "base/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace liro {

std::string defaultDataDir() {
  // An empty variable counts as unset; this override is returned as given, with no subfolder
  // added.
  if (const char* dir = std::getenv("LIRO_DATA_DIR"); dir && *dir) return dir;
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return (base / "liro-desktop").string();
}

bool ensureDirectory(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // An error is ignored when the path is a directory anyway.
  if (ec && !std::filesystem::is_directory(path)) {
    if (error) *error = path + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace liro
