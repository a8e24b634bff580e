// The start-up probe: how long the app took to show its first frame and how much memory it holds.
//
// Off unless the environment variable LIRO_STARTUP_PROBE is set (to anything but "" or "0"). Then
// the app writes one line to stderr when the main window has painted its first frame:
//
//   startup-probe first-paint-ms=312.4 main-ms=251.0 cpu-ms=290.0 rss-kb=61234 peak-rss-kb=61300
//
//   first-paint-ms  from the start of the process (its start time in /proc/self/stat against
//                   CLOCK_BOOTTIME, so loading the shared libraries before main counts) to the end
//                   of the first frame; the kernel keeps the start time in 10 ms ticks, so this is
//                   up to 10 ms high. Where the start time cannot be read it is main-ms.
//   main-ms         from the entry into the app's own code to the end of the first frame
//   cpu-ms          user + system CPU time of the process so far
//   rss-kb          resident memory now (VmRSS)
//   peak-rss-kb     the highest resident memory so far (VmHWM)
//
// With LIRO_STARTUP_PROBE=exit the app then waits until the queued work of the start (the open
// document reaching the editor, preview and sidebar, and the repaints that follow) has run out --
// until the event loop has been idle for 100 ms -- writes a second line with the same figures,
// settled-ms in place of first-paint-ms (it includes that last idle 100 ms), and closes the main
// window, so the process ends through its normal exit path with status 0.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace liro::host {

inline constexpr const char* kStartupProbeVariable = "LIRO_STARTUP_PROBE";
inline constexpr const char* kStartupProbePrefix = "startup-probe";

enum class StartupProbeMode { Off, Report, ReportAndExit };

// The mode a value of LIRO_STARTUP_PROBE asks for (none: the variable is unset).
StartupProbeMode startupProbeModeFor(const char* value);

// Milliseconds since the kernel started this process, or none when /proc cannot tell.
std::optional<double> millisecondsSinceProcessStart();

struct ProcessMemory {
  long residentKb = -1;      // VmRSS, -1 when unknown
  long peakResidentKb = -1;  // VmHWM, -1 when unknown
};
ProcessMemory readProcessMemory();

// User + system CPU time of this process in milliseconds.
double processCpuMilliseconds();

class StartupProbe : public QObject {
 public:
  using Clock = std::chrono::steady_clock;

  // `entered` is when the process reached the app's own code.
  StartupProbe(StartupProbeMode mode, Clock::time_point entered, QObject* parent = nullptr);
  ~StartupProbe() override;

  // Starts watching the paints of the window and everything in it.
  void watch(QWidget* window);

  // The probe asked for by the environment, or null when it is off.
  static std::unique_ptr<StartupProbe> fromEnvironment(Clock::time_point entered);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void firstFrameDone();
  void waitUntilIdle();
  void report(const char* stageKey);

  StartupProbeMode mode_;
  Clock::time_point entered_;
  QPointer<QWidget> window_;
  bool sawPaint_ = false;
  int idleRounds_ = 0;
};

}  // namespace liro::host
