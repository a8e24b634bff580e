/*
 * Tests the filters that reduce paths and file URLs to distinct `.liro` paths, and the queue that
 * holds such paths until they are taken. The queue filters what it receives, both at construction
 * and on push, and takeAll returns its content in order and leaves it empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/core/open_paths.h"

using Paths = std::vector<std::string>;

TEST(DedupeLiroPaths, KeepsQualifyingPathsOnceInOrder) {
  EXPECT_EQ(liro::dedupe_liro_paths({"report.liro", "Report.LIRO", "report.liro", "notes.txt"}),
            (Paths{"report.liro", "Report.LIRO"}));
  // Only the end of the path counts: a bare `.liro` qualifies, a `.liro` folder in the middle does
  // not.
  EXPECT_EQ(liro::dedupe_liro_paths({".liro", "a.liro.bak", "dir.liro/x", "ÀB.LiRo"}), (Paths{".liro", "ÀB.LiRo"}));
  EXPECT_EQ(liro::dedupe_liro_paths({}), Paths{});
}

TEST(DedupeLiroUrls, ConvertsOnlyLocalFileUrls) {
  // Duplicates are judged after conversion, so the localhost and upper-case forms give one path.
  // The byte %FF is not valid UTF-8 and becomes U+FFFD.
  struct Case {
    Paths urls;
    Paths expected;
  } cases[] = {
      {{"file:///Users/u/My%20Report.LIRO"}, {"/Users/u/My Report.LIRO"}},
      {{"file://localhost/tmp/a.liro", "FILE:///tmp/a.liro"}, {"/tmp/a.liro"}},
      {{"https://example.com/a.liro", "file://server/share/a.liro", "liro://open/a.liro"}, {}},
      {{"file:///tmp/%E2%82%AC.liro", "file:///tmp/%FF.liro"}, {"/tmp/€.liro", "/tmp/\uFFFD.liro"}},
      {{"file:///tmp/a.liro?x=1#frag", "file:///tmp/b.txt"}, {"/tmp/a.liro"}},
      {{"file:relative.liro", "not a url"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(liro::dedupe_liro_urls(c.urls), c.expected) << c.urls.front();
}

TEST(PendingNativeOpenPaths, PushDeduplicatesAndTakeAllEmpties) {
  liro::PendingNativeOpenPaths queue({"a.liro", "b.txt"});
  queue.push({"a.liro", "c.LIRO", "c.LIRO"});
  EXPECT_EQ(queue.takeAll(), (Paths{"a.liro", "c.LIRO"}));
  EXPECT_EQ(queue.takeAll(), Paths{});
  // A path that was taken may be queued again; duplicates are judged only against what is still
  // waiting.
  queue.push({"a.liro"});
  EXPECT_EQ(queue.size(), 1u);
}

TEST(PendingNativeOpenPaths, AHolderThatThrowsLeavesItUsable) {
  liro::PendingNativeOpenPaths queue({"a.liro"});
  EXPECT_THROW(queue.inspect([](const Paths&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
  queue.push({"b.liro"});
  EXPECT_EQ(queue.takeAll(), (Paths{"a.liro", "b.liro"}));
}

TEST(PendingNativeOpenPaths, ConcurrentPushesLoseNothing) {
  liro::PendingNativeOpenPaths queue;
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Every name is distinct, so deduplication removes nothing and the total must be 4 × 200 =
      // 800.
      for (int i = 0; i < 200; ++i) queue.push({"t" + std::to_string(t) + "-" + std::to_string(i) + ".liro"});
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) taken += static_cast<int>(queue.takeAll().size());
  });
  for (auto& thread : threads) thread.join();
  // Collects what was pushed after the taking thread's last round.
  taken += static_cast<int>(queue.takeAll().size());
  EXPECT_EQ(taken.load(), 800);
}
