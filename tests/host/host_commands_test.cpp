/*
 * Runs the two native file commands through a real HostBus. One drains the queue of paths waiting
 * to be opened; the other reads a .liro file and returns it as text. Refused reads are checked by
 * their error text, and a temporary directory supplies the files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/core/host_commands.h"
#include "test_support.h"

using Json = nlohmann::ordered_json;
using liro::HostBus;
using liro::PendingNativeOpenPaths;
using liro::test::TempDir;

namespace {
// queue is declared before bus so that it is destroyed after it: the commands registered on the
// bus work on this queue.
struct Bus {
  PendingNativeOpenPaths queue;
  HostBus bus;
  Bus() { liro::registerHostCommands(bus, queue); }
};
}  // namespace

TEST(DrainCommand, HandsOverTheQueueAndLeavesItEmpty) {
  Bus host;
  host.queue.push({"/x/a.liro", "/x/b.LIRO"});
  auto first = host.bus.invoke(liro::kDrainNativeOpenPathsCommand);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.value->dump(), R"(["/x/a.liro","/x/b.LIRO"])");
  EXPECT_EQ(host.queue.size(), 0u);
  // Draining an empty queue is not a failure: it succeeds with an empty list.
  auto second = host.bus.invoke(liro::kDrainNativeOpenPathsCommand);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value->dump(), "[]");
}

TEST(ReadCommand, GivesTheWholeFileAsText) {
  TempDir dir;
  // Outside any documents folder, with a non-ASCII name and an upper-case extension.
  std::string path = dir.file("보고서 1.LIRO");
  std::string text = "{\"kind\":\"liro.document\",\"title\":\"한글 €\"}\n";
  liro::test::writeText(path, text);
  Bus host;
  auto result = host.bus.invoke(liro::kReadNativeLiroDocumentCommand, Json{{"path", path}});
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.value->get<std::string>(), text);

  liro::test::writeText(dir.file("empty.liro"), "");
  auto empty = host.bus.invoke(liro::kReadNativeLiroDocumentCommand, Json{{"path", dir.file("empty.liro")}});
  ASSERT_TRUE(empty.ok()) << empty.error;
  EXPECT_EQ(empty.value->get<std::string>(), "");
}

TEST(ReadCommand, RefusesWithTheTwoFailureTexts) {
  TempDir dir;
  // The byte C3 opens a two-byte UTF-8 sequence and 28 is not a valid second byte, so decoding
  // fails.
  liro::test::writeText(dir.file("broken.liro"), std::string("{\"title\":\"\xC3\x28\"}"));
  liro::test::writeText(dir.file("a.json"), "{}");
  std::filesystem::create_directory(dir.file("folder.liro"));
  liro::test::writeText(dir.file("secret.liro"), "{}");
  ::chmod(dir.file("secret.liro").c_str(), 0);
  // Root is not held back by file permission bits, so the check on the unreadable file is skipped
  // for it.
  const bool rootReadsAnything = ::geteuid() == 0;

  struct Case {
    std::string path;
    std::string error;  // exact text, or the start of it when it ends in ": "
  } cases[] = {
      {dir.file("a.json"), "file does not have a .liro extension"},
      {"/x/a.liro.bak", "file does not have a .liro extension"},
      {dir.file("missing.liro"), "failed to read .liro document: No such file or directory"},
      {dir.file("broken.liro"), "failed to read .liro document: stream did not contain valid UTF-8"},
      {dir.file("folder.liro"), "failed to read .liro document: Is a directory"},
      {std::string("/etc/passwd\0.liro", 17), "failed to read .liro document: Invalid argument"},
  };
  Bus host;
  // The extension is judged first, so /x/a.liro.bak is refused for its ending and not as a missing
  // file. The path with a NUL inside ends in .liro and passes that step, then fails on reading.
  // Its length of 17 is given because a plain C string would end at the NUL.
  for (const auto& c : cases) {
    auto result = host.bus.invoke(liro::kReadNativeLiroDocumentCommand, Json{{"path", c.path}});
    EXPECT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error, c.error) << c.path;
  }
  if (!rootReadsAnything) {
    auto result = host.bus.invoke(liro::kReadNativeLiroDocumentCommand, Json{{"path", dir.file("secret.liro")}});
    EXPECT_EQ(result.error, "failed to read .liro document: Permission denied");
  }
}

TEST(ReadCommand, NeedsAPathText) {
  Bus host;
  for (const Json& args : {Json::object(), Json{{"path", 7}}, Json::array({"/x/a.liro"})}) {
    auto result = host.bus.invoke(liro::kReadNativeLiroDocumentCommand, args);
    EXPECT_FALSE(result.ok()) << args.dump();
    // The wording is left open here; the error only has to mention path.
    EXPECT_NE(result.error.find("path"), std::string::npos) << result.error;
  }
}
