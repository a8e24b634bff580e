// Start-up of the real desktop app, offscreen: the time from process start to the first painted
// main window, and the memory it holds with a 2,000-block document open.
//
// Launches build/bin/liro-desktop (next to this program, or --app PATH) with LIRO_STARTUP_PROBE=exit
// and QT_QPA_PLATFORM=offscreen and reads the probe's lines from its stderr:
//   cold          a fresh data folder each run: the database and the welcome document are created
//   warm          a data folder the app has started in before
//   2000-<mode>   the welcome document replaced with a 2,000-block body, shown in that view mode
// For each it prints the median, min and max over the runs of first-paint-ms (process start to the
// end of the first frame), settled-ms (the queued start-up work done; includes the probe's final
// idle 100 ms), the process's user+sys CPU time, and its peak resident memory (from wait4).
//
//   bench_ui_startup [--runs N] [--app PATH] [--blocks N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/document.h"
#include "store/database.h"
#include "store/document_store.h"
#include "store/workspace.h"

// Measures a separate app process from the outside and prints one table row per case. main makes a
// temporary root and hands each case a data folder under it. The large cases first have a
// generated body written there through the real store. runApp then starts the app on the folder,
// collects its stderr until end of file, reaps it and turns probe lines and resource usage into
// one result. A row needs all runs of its case, and runs follow one another, so they do not
// compete for the machine. Any failure ends the remaining cases, but the root is still removed.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- the seeded document -------------------------------------------------------------------

// A fixed-seed generator so every run sees the same document.
class Words {
 public:
  // Adds words until the drawn target length is reached, so the result can pass maxChars: with a
  // target of 24, a 23-character text still gets a space and up to 9 letters, then the full stop,
  // 34 in all. minChars must be above 0 and not above maxChars; the smallest minimum used here is
  // 8, so text[0] exists when it is capitalised.
  std::string sentence(std::size_t minChars, std::size_t maxChars) {
    static const char* const kWords[] = {
        "the",      "report",   "quarterly", "revenue",  "table",    "shows",   "growth",   "across",
        "regions",  "with",     "notes",     "on",       "method",   "and",     "sources",  "draft",
        "review",   "budget",   "forecast",  "summary",  "appendix", "figures", "customer", "support",
        "release",  "schedule", "risks",     "owners",   "a",        "of",      "for",      "in",
        "workshop", "decision", "follow-up", "timeline", "meeting",  "team",    "scope",    "estimate"};
    const std::size_t target = minChars + next() % (maxChars - minChars + 1);
    std::string text;
    while (text.size() < target) {
      if (!text.empty()) text += ' ';
      text += kWords[next() % (sizeof(kWords) / sizeof(kWords[0]))];
    }
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ".";
  }
  // A linear congruential step whose unsigned overflow wraps by definition. The top 31 bits are
  // returned because the low bits of such a generator repeat after short periods, which the small
  // modulos used here would show. Each call moves the shared state, so an added or removed call
  // changes everything generated after it.
  unsigned next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state_ >> 33);
  }

 private:
  // Each new object starts from this seed. largeBody makes its own, so the three view modes are
  // measured on the same body.
  unsigned long long state_ = 42;
};

liro::Json text(const std::string& value, const char* mark = nullptr) {
  liro::Json node = {{"type", "text"}, {"text", value}};
  if (mark) node["marks"] = liro::Json::array({{{"type", mark}}});
  return node;
}

// One plain run, then a bold or italic run in about a third of the paragraphs and another plain
// run in about half. The added runs carry their own leading space, since neighbouring text nodes
// join without one.
liro::Json paragraph(Words& words) {
  liro::Json content = liro::Json::array({text(words.sentence(40, 120))});
  if (words.next() % 3 == 0) content.push_back(text(" " + words.sentence(8, 24), words.next() % 2 ? "bold" : "italic"));
  if (words.next() % 2 == 0) content.push_back(text(" " + words.sentence(20, 60)));
  return {{"type", "paragraph"}, {"content", content}};
}

liro::Json list(Words& words, bool ordered) {
  liro::Json items = liro::Json::array();
  // Two to five items.
  const unsigned count = 2 + words.next() % 4;
  for (unsigned i = 0; i < count; ++i) {
    items.push_back({{"type", "listItem"},
                     {"content", liro::Json::array({{{"type", "paragraph"},
                                                     {"content", liro::Json::array({text(words.sentence(60, 140))})}}})}});
  }
  return {{"type", ordered ? "orderedList" : "bulletList"}, {"content", items}};
}

liro::Json codeBlock(Words& words) {
  std::string code;
  const unsigned lines = 4 + words.next() % 8;
  for (unsigned i = 0; i < lines; ++i) {
    code += "    total_" + std::to_string(i) + " = compute(rows[" + std::to_string(i) + "], \"" +
            words.sentence(10, 30) + "\")\n";
  }
  // Drops the newline after the last line, so the block does not end in an empty one. There are at
  // least four lines, so the string is not empty here.
  code.pop_back();
  return {{"type", "codeBlock"}, {"attrs", {{"language", "python"}}}, {"content", liro::Json::array({text(code)})}};
}

// `blocks` top-level blocks: a heading every 25, then mostly paragraphs with bullet and numbered
// lists, quotes and code blocks among them.
liro::Json largeBody(int blocks) {
  Words words;
  liro::Json content = liro::Json::array();
  for (int i = 0; i < blocks; ++i) {
    if (i % 25 == 0) {
      // Block 0 is level 1, blocks 25, 50 and 75 are level 2, and block 100 is level 1 again;
      // 2,000 blocks hold 80 headings, 20 of them level 1.
      content.push_back({{"type", "heading"},
                         {"attrs", {{"level", i % 100 == 0 ? 1 : 2}}},
                         {"content", liro::Json::array({text(words.sentence(20, 60))})}});
      // The heading takes the place of a block instead of being added to one, which keeps the
      // top-level count equal to `blocks`, as seedWelcomeDocument checks.
      continue;
    }
    // Out of 20 values, 0-12 give a paragraph, 13 and 14 a bullet list, 15 a numbered list, 16 and
    // 17 a quote, and 18 and 19 a code block.
    const unsigned pick = words.next() % 20;
    if (pick < 13) {
      content.push_back(paragraph(words));
    } else if (pick < 16) {
      content.push_back(list(words, pick == 15));
    } else if (pick < 18) {
      content.push_back({{"type", "blockquote"}, {"content", liro::Json::array({paragraph(words)})}});
    } else {
      content.push_back(codeBlock(words));
    }
  }
  return {{"type", "doc"}, {"content", content}};
}

// Stores the welcome document of the data folder with the large body, shown in the view mode.
void seedWelcomeDocument(const std::string& dataDir, int blocks, const std::string& viewMode) {
  auto database = std::make_shared<liro::Database>(liro::databaseFilePath(dataDir));
  database->open();
  liro::DocumentStore store(database);
  liro::CreateDocumentOptions options;
  options.id = liro::kDefaultDocumentId;
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = std::string(liro::kDefaultDocumentTitle);
  options.body = largeBody(blocks);
  options.meta = liro::Json{{"viewMode", viewMode}, {"scrollSync", true}};
  store.setCurrent(liro::createDocumentRecord(options));
  store.saveDocument();
  // A failed save is read from the store's state; without this check the app would be timed on
  // some other document.
  if (store.state().error) throw std::runtime_error("cannot seed the document: " + *store.state().error);
  // Reads the row back from the database instead of asking the store, so the count is taken from
  // what was stored. A missing row, body or content leaves a null pointer and ends in the same
  // exception as a wrong count.
  auto stored = database->get(liro::Table::Documents, liro::kDefaultDocumentId);
  const liro::Json* body = stored ? liro::member(*stored, "body_json") : nullptr;
  const liro::Json* top = body ? liro::member(*body, "content") : nullptr;
  if (!top || static_cast<int>(top->size()) != blocks) throw std::runtime_error("the seeded document did not store");
}

// ---- running the app -----------------------------------------------------------------------

struct RunResult {
  std::map<std::string, double> firstPaint;  // the probe's first line, by key
  std::map<std::string, double> settled;     // its second line
  double cpuMs = 0;                          // user + sys of the child, from wait4
  long maxRssKb = 0;                         // ru_maxrss of the child
};

std::map<std::string, double> parseProbeLine(const std::string& line) {
  std::map<std::string, double> values;
  std::istringstream fields(line);
  std::string field;
  fields >> field;  // the prefix
  while (fields >> field) {
    const auto eq = field.find('=');
    if (eq != std::string::npos) values[field.substr(0, eq)] = std::strtod(field.c_str() + eq + 1, nullptr);
  }
  return values;
}

// Runs the app once and blocks until it has ended. Throws if it cannot be started, ends with
// anything but exit code 0, or leaves out either kind of probe line, so a returned result has both
// maps filled.
RunResult runApp(const std::string& app, const std::string& dataDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Inherited settings are dropped so that they neither duplicate the entries added below nor
    // compete with --data-dir. The "=" is part of each name, so longer names such as
    // QT_QPA_PLATFORM_PLUGIN_PATH stay.
    for (const char* name : {"QT_QPA_PLATFORM=", "LIRO_STARTUP_PROBE=", "LIRO_DATA_DIR="}) {
      if (entry.rfind(name, 0) == 0) entry.clear();
    }
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("LIRO_STARTUP_PROBE=exit");
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change until the spawn is
  // done. The same holds for args and argv.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {app, "--data-dir", dataDir};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int err[2];
  // Close-on-exec keeps both pipe ends out of the app; only the copy made onto its stderr survives
  // the exec.
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, app.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go, or read would never report end of file after the app has
  // ended.
  close(err[1]);
  // posix_spawn returns the error number itself, so strerror is given that value and not errno.
  if (spawned != 0) {
    close(err[0]);
    throw std::runtime_error("cannot start " + app + ": " + std::strerror(spawned));
  }

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buffer[4096];
  while (true) {
    pollfd fd{err[0], POLLIN, 0};
    // Waits a second at most, so the deadline below is also checked while the app prints nothing.
    // Reading before the wait keeps the app from blocking on a full pipe.
    const int ready = poll(&fd, 1, 1000);
    if (ready > 0) {
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A killed app has not exited normally, so the status check after wait4 turns the timeout
      // into an exception that carries the output so far.
      kill(pid, SIGKILL);
      break;
    }
  }
  close(err[0]);
  int status = 0;
  rusage usage{};
  // Reaps the child and returns the usage of this one process; getrusage with RUSAGE_CHILDREN
  // would give the largest peak of all runs so far.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The raw wait status is printed: exit code 1 shows as 256 on Linux.
    throw std::runtime_error("the app did not exit cleanly (status " + std::to_string(status) + "):\n" + output);
  }

  RunResult result;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Other stderr output, such as Qt warnings, is passed over here but still appears in the error
    // messages.
    if (line.rfind("startup-probe ", 0) != 0) continue;
    auto values = parseProbeLine(line);
    (values.count("first-paint-ms") ? result.firstPaint : result.settled) = values;
  }
  if (result.firstPaint.empty() || result.settled.empty())
    throw std::runtime_error("no probe lines in the app's output:\n" + output);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  result.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  result.maxRssKb = usage.ru_maxrss;
  return result;
}

// ---- figures --------------------------------------------------------------------------------

struct Spread {
  double median, min, max;
};

// Takes a copy because it sorts. Needs at least one value, which main ensures by raising --runs to
// 1. For 310, 290, 400 and 300 the median is (300 + 310) / 2 = 305, with 290 and 400 as the ends.
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// A probe key missing from a run makes at() throw, which main reports like any failed run.
void printRow(const std::string& name, const std::vector<RunResult>& runs) {
  std::vector<double> paint, mainPaint, settled, cpu, rss, settledRss;
  for (const auto& run : runs) {
    paint.push_back(run.firstPaint.at("first-paint-ms"));
    mainPaint.push_back(run.firstPaint.at("main-ms"));
    settled.push_back(run.settled.at("settled-ms"));
    cpu.push_back(run.cpuMs);
    rss.push_back(static_cast<double>(run.maxRssKb) / 1024.0);
    settledRss.push_back(run.settled.at("rss-kb") / 1024.0);
  }
  // Passes median, min and max every time; a format with a single conversion prints the median,
  // and printf ignores the surplus arguments.
  auto cell = [](const Spread& s, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, s.median, s.min, s.max);
    return std::string(text);
  };
  // The column widths must match those of the heading line in main.
  std::printf("%-14s %3zu  %-22s %-10s %-22s %-22s %-22s %-8s\n", name.c_str(), runs.size(),
              cell(spread(paint), "%.0f [%.0f-%.0f]").c_str(), cell(spread(mainPaint), "%.0f").c_str(),
              cell(spread(settled), "%.0f [%.0f-%.0f]").c_str(), cell(spread(cpu), "%.0f [%.0f-%.0f]").c_str(),
              cell(spread(rss), "%.1f [%.1f-%.1f]").c_str(), cell(spread(settledRss), "%.1f").c_str());
  std::fflush(stdout);
}

std::string makeTempDir() {
  // mkdtemp replaces the X characters in place, so the string returned is the real folder name.
  std::string pattern = (fs::temp_directory_path() / "liro-startup-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

std::string defaultAppPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "liro-desktop").string();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int blocks = 2000;
  std::string app = defaultAppPath();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which becomes 1 here. A flag without a value
      // after it falls through to the usage message.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--blocks" && i + 1 < argc) {
      blocks = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--app" && i + 1 < argc) {
      app = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--app PATH] [--blocks N]\n", argv[0]);
      return 2;
    }
  }
  if (access(app.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "cannot run %s\n", app.c_str());
    return 2;
  }

  const std::string root = makeTempDir();
  int status = 0;
  try {
    std::printf("app: %s\n", app.c_str());
    std::printf("%-14s %3s  %-22s %-10s %-22s %-22s %-22s %-8s\n", "case", "n", "first-paint-ms", "main-ms",
                "settled-ms", "cpu-ms (user+sys)", "peak-rss-MB", "rss-MB");
    int folder = 0;
    // Only hands out an unused path; the folder itself is not created here.
    auto freshDir = [&] { return root + "/data-" + std::to_string(folder++); };

    std::vector<RunResult> cold;
    for (int i = 0; i < runs; ++i) cold.push_back(runApp(app, freshDir()));
    printRow("cold", cold);

    const std::string warmDir = freshDir();
    // An uncounted first start that leaves the folder in the state the warm runs need.
    runApp(app, warmDir);
    std::vector<RunResult> warm;
    for (int i = 0; i < runs; ++i) warm.push_back(runApp(app, warmDir));
    printRow("warm", warm);

    for (const char* mode : {"editor", "split", "preview"}) {
      const std::string dir = freshDir();
      seedWelcomeDocument(dir, blocks, mode);
      std::vector<RunResult> large;
      for (int i = 0; i < runs; ++i) large.push_back(runApp(app, dir));
      printRow(std::to_string(blocks) + "-" + mode, large);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  // The error_code overload does not throw when something cannot be deleted, so the exit status
  // still tells only how the measurements went.
  fs::remove_all(root, ignored);
  return status;
}
