// A save that is killed at any moment leaves at the document's path either the old file or the
// new one, whole: never a mix, a truncated file or nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/ids.h"
#include "host/core/open_paths.h"
#include "model/document_file.h"
#include "test_support.h"

namespace {

// A document of more than a megabyte, so that a save takes long enough to be cut in the middle.
liro::DocumentRecord largeDocument(const std::string& title) {
  liro::Json content = liro::Json::array();
  for (int i = 0; i < 5000; ++i) {
    std::string text = title + " — paragraph " + std::to_string(i) + ": 한국어 문장과 English words side by side.";
    content.push_back(liro::Json{{"type", "paragraph"}, {"content", liro::Json::array({liro::Json{{"type", "text"}, {"text", text}}})}});
  }
  liro::CreateDocumentOptions options;
  options.id = "crash-safe-doc";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = title;
  options.body = liro::Json{{"type", "doc"}, {"content", content}};
  options.now = "2026-01-02T03:04:05.678Z";
  return liro::createDocumentRecord(options);
}

// Reads everything the pipe holds now; each byte is the version of one finished save.
int lastReportedVersion(int fd, int previous) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return previous;
    previous = buffer[n - 1];
  }
}

}  // namespace

TEST(DocumentSaveCrash, AKilledSaveLeavesTheOldOrTheNewDocumentWhole) {
  liro::test::TempDir dir;
  const std::string path = dir.file("report.liro");
  const std::string texts[2] = {liro::prepareDocumentSave(largeDocument("Version A")).text,
                                liro::prepareDocumentSave(largeDocument("Version B")).text};
  ASSERT_NE(texts[0], texts[1]);
  ASSERT_GT(texts[0].size(), 1u << 20);
  // Kills land anywhere within a few saves' time, however fast the disk is.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(liro::writeFileAtomically(path, texts[0]).ok);
  const auto saveUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Both versions open as valid documents; every round below finds the file byte for byte equal
  // to one of them.
  for (int i = 0; i < 2; ++i) {
    liro::Json file = liro::parseDocumentFile(texts[i]);
    ASSERT_TRUE(liro::validateDocumentFile(file).ok);
    ASSERT_EQ(file["document"]["title"], i == 0 ? "Version A" : "Version B");
  }

  std::mt19937 random(20261215);
  std::uniform_int_distribution<long long> delayUs(0, std::max<long long>(3 * saveUs.count(), 2000));
  int version = 0;  // what the file holds after the last save the parent knows of
  int newVersionsSeen = 0;
  for (int round = 0; round < 30; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::fcntl(report[0], F_SETFL, O_NONBLOCK), 0);
    const int first = 1 - version;  // the child saves the other version first, then alternates
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      // A forked child starts from the parent's random state, where a real save runs in a process
      // of its own: skip ahead so that no two rounds draw the same temporary names.
      liro::randomBase36(static_cast<std::size_t>(round + 1) * 8192);
      for (int i = first;; i = 1 - i) {
        if (auto saved = liro::writeFileAtomically(path, texts[i]); !saved.ok) {
          std::fprintf(stderr, "save failed: %s\n", saved.error.c_str());
          ::_exit(3);
        }
        char done = static_cast<char>(i);
        if (::write(report[1], &done, 1) != 1) ::_exit(4);
      }
    }
    ::close(report[1]);
    // On a busy machine a save can take far longer than the one timed above. Every other round
    // therefore waits for the child's first finished save before its random delay, so kills
    // also land after the file changed hands, whatever the load.
    int reportedBeforeDelay = -1;
    if (round % 2 == 1) {
      pollfd ready{report[0], POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "round " << round << ": no save finished within a minute";
      reportedBeforeDelay = lastReportedVersion(report[0], -1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process stopped by itself with status " << WEXITSTATUS(status);
    int reported = lastReportedVersion(report[0], reportedBeforeDelay);
    ::close(report[0]);

    // The file is the last save that finished, or the one after it when the kill came between
    // its rename and its report.
    const int known = reported >= 0 ? reported : version;
    const int next = reported >= 0 ? 1 - reported : first;
    std::string text = liro::test::readText(path);
    ASSERT_TRUE(text == texts[known] || text == texts[next])
        << "round " << round << ": " << text.size() << " bytes, neither version";
    const int found = text == texts[0] ? 0 : 1;
    if (found != version) ++newVersionsSeen;
    version = found;
  }
  // The kills did come during work: the file changed hands in some rounds.
  EXPECT_GT(newVersionsSeen, 0);

  // What a killed save leaves behind is a hidden temporary file that no document rule accepts.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  for (const auto& name : names) {
    if (name == "report.liro") continue;
    EXPECT_EQ(name.front(), '.') << name;
    EXPECT_TRUE(name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) << name;
  }
  EXPECT_EQ(liro::dedupe_liro_paths(names), std::vector<std::string>{"report.liro"});
  std::printf("[ note ] one save took %lld us; %zu temporary file(s) left by killed saves\n",
              static_cast<long long>(saveUs.count()), names.size() - 1);
}
