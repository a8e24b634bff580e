#include "host/startup_probe.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace liro::host {

namespace {
// The event loop counts as idle once a timer of this length fires no later than kIdleSlack.
constexpr int kIdleRoundMs = 100;
constexpr auto kIdleSlack = std::chrono::milliseconds(20);
// A start that never goes idle (a repeating busy timer) still ends after this many rounds.
constexpr int kMaxIdleRounds = 50;

double millisecondsBetween(StartupProbe::Clock::time_point from, StartupProbe::Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// "VmRSS:     61234 kB" → 61234; -1 when the line is missing.
long statusKilobytes(const std::string& status, const char* key) {
  std::istringstream lines(status);
  std::string line;
  const std::size_t keyLength = std::strlen(key);
  while (std::getline(lines, line)) {
    if (line.compare(0, keyLength, key) != 0 || line.size() <= keyLength || line[keyLength] != ':') continue;
    return std::strtol(line.c_str() + keyLength + 1, nullptr, 10);
  }
  return -1;
}
}  // namespace

StartupProbeMode startupProbeModeFor(const char* value) {
  if (!value || !*value || std::strcmp(value, "0") == 0) return StartupProbeMode::Off;
  if (std::strcmp(value, "exit") == 0) return StartupProbeMode::ReportAndExit;
  return StartupProbeMode::Report;
}

std::optional<double> millisecondsSinceProcessStart() {
  std::ifstream file("/proc/self/stat");
  std::string stat;
  if (!file || !std::getline(file, stat)) return std::nullopt;
  // The command name (field 2) is in parentheses and may itself hold spaces and parentheses; the
  // fields after its last ')' start with the state (field 3). The start time is field 22.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long startTicks = std::strtoull(field.c_str(), &end, 10);
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (end == field.c_str() || *end || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    return std::nullopt;
  const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  const double startMs = static_cast<double>(startTicks) * 1000.0 / static_cast<double>(ticksPerSecond);
  if (nowMs < startMs) return std::nullopt;
  return nowMs - startMs;
}

ProcessMemory readProcessMemory() {
  std::ifstream file("/proc/self/status");
  std::stringstream status;
  status << file.rdbuf();
  return ProcessMemory{statusKilobytes(status.str(), "VmRSS"), statusKilobytes(status.str(), "VmHWM")};
}

double processCpuMilliseconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

StartupProbe::StartupProbe(StartupProbeMode mode, Clock::time_point entered, QObject* parent)
    : QObject(parent), mode_(mode), entered_(entered) {}

StartupProbe::~StartupProbe() {
  if (qApp) qApp->removeEventFilter(this);
}

std::unique_ptr<StartupProbe> StartupProbe::fromEnvironment(Clock::time_point entered) {
  const StartupProbeMode mode = startupProbeModeFor(std::getenv(kStartupProbeVariable));
  if (mode == StartupProbeMode::Off) return nullptr;
  return std::make_unique<StartupProbe>(mode, entered);
}

void StartupProbe::watch(QWidget* window) {
  window_ = window;
  // The first paint may reach any widget of the window first, so the filter sits on the
  // application until then and is removed at that paint.
  if (window_) qApp->installEventFilter(this);
}

bool StartupProbe::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint || sawPaint_ || !window_ || !watched->isWidgetType()) return false;
  if (static_cast<QWidget*>(watched)->window() != window_) return false;
  sawPaint_ = true;
  qApp->removeEventFilter(this);
  // The other widgets of the frame are painted and the frame is flushed before queued calls run.
  QMetaObject::invokeMethod(this, [this] { firstFrameDone(); }, Qt::QueuedConnection);
  return false;
}

void StartupProbe::report(const char* stageKey) {
  const Clock::time_point now = Clock::now();
  const double sinceEntered = millisecondsBetween(entered_, now);
  const double sinceStart = millisecondsSinceProcessStart().value_or(sinceEntered);
  const ProcessMemory memory = readProcessMemory();
  std::fprintf(stderr, "%s %s=%.1f main-ms=%.1f cpu-ms=%.1f rss-kb=%ld peak-rss-kb=%ld\n", kStartupProbePrefix,
               stageKey, sinceStart, sinceEntered, processCpuMilliseconds(), memory.residentKb,
               memory.peakResidentKb);
  std::fflush(stderr);
}

void StartupProbe::firstFrameDone() {
  report("first-paint-ms");
  if (mode_ != StartupProbeMode::ReportAndExit) return;
  waitUntilIdle();
}

void StartupProbe::waitUntilIdle() {
  const Clock::time_point armed = Clock::now();
  QTimer::singleShot(kIdleRoundMs, Qt::PreciseTimer, this, [this, armed] {
    const auto late = Clock::now() - armed - std::chrono::milliseconds(kIdleRoundMs);
    // A late timer means the loop was busy during the round: give the start another one.
    if (late > kIdleSlack && ++idleRounds_ < kMaxIdleRounds) {
      waitUntilIdle();
      return;
    }
    report("settled-ms");
    if (window_) window_->close();
  });
}

}  // namespace liro::host
