// Build-time configuration of the desktop app and its main window.
#pragma once

namespace liro::host {

inline constexpr const char* kProductName = "LIRO Desktop";
inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kApplicationId = "app.liro.desktop";
// The installed desktop entry (liro-desktop.desktop) and icon name; window systems match the
// running app to its entry by it.
inline constexpr const char* kDesktopEntryName = "liro-desktop";
inline constexpr const char* kUrlScheme = "liro";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainWindowTitle = "LIRO Desktop";
inline constexpr int kMainWindowWidth = 1440;
inline constexpr int kMainWindowHeight = 900;
inline constexpr int kMainWindowMinWidth = 1024;
inline constexpr int kMainWindowMinHeight = 720;
inline constexpr int kStartFailureExitCode = 101;
inline constexpr const char* kStartFailurePrefix = "error while building LIRO Desktop";

}  // namespace liro::host
