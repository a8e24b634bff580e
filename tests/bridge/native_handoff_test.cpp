/*
 * Follows document paths from the host to the application. The host puts them in a queue and then
 * announces them as an event on the bus; the application filters what it hears, and separately
 * empties the queue through a command. Small lambdas play the host's commands here, and a
 * HostCommandFailure thrown by one must arrive as a NativeFailure. A null bus stands for running
 * without a native host.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/core/native_handoff.h"
#include "host/core/host_bus.h"
#include "host/core/open_paths.h"

using namespace liro;

TEST(NativeHandoff, NormalizeOpenPaths) {
  // Accepts a bare array or an object with a "paths" array; anything else gives an empty list.
  // Entries are trimmed before duplicates are dropped, so the padded first path and its plain twin
  // become one. Values that are not strings and names without the .liro ending, in any case, are
  // left out.
  struct Case {
    const char* json;
    std::vector<std::string> paths;
  } cases[] = {
      {R"({"paths":["  /x/a.liro  ",7,"/x/a.liro","/x/b.md"]})", {"/x/a.liro"}},
      {R"(["/x/B.LIRO","\u00a0/x/c.liro\n",null,"/x/B.LIRO"])", {"/x/B.LIRO", "/x/c.liro"}},
      {"7", {}},
      {R"({"other":["/x/a.liro"]})", {}},
      {R"({"paths":"/x/a.liro"})", {}},
      {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeOpenPaths(Json::parse(c.json)), c.paths) << c.json;
}

TEST(NativeHandoff, DescribeNativeFailure) {
  EXPECT_EQ(describeNativeFailure(std::runtime_error("forbidden")), "forbidden");
  EXPECT_EQ(describeNativeFailure(std::runtime_error("")), kUnknownNativeFailure);
  EXPECT_EQ(describeNativeFailure(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
  // A thrown int carries no message, so the fallback text is used.
  EXPECT_EQ(describeNativeFailure(std::make_exception_ptr(42)), kUnknownNativeFailure);
  // Rethrowing a null exception_ptr is undefined, so this has to be told apart before it is
  // unpacked.
  EXPECT_EQ(describeNativeFailure(std::exception_ptr()), kUnknownNativeFailure);
  // A failure may also come as JSON: a string, or an object with a message. An empty text counts
  // as unknown in both forms.
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {{R"("forbidden")", "forbidden"},
               {R"("")", kUnknownNativeFailure},
               {"7", kUnknownNativeFailure},
               {R"({"message":""})", kUnknownNativeFailure},
               {R"({"message":"denied"})", "denied"},
               {"null", kUnknownNativeFailure}};
  for (const auto& c : cases) EXPECT_EQ(describeNativeFailure(Json::parse(c.json)), c.text) << c.json;
}

TEST(NativeHandoff, DrainOutsideTheNativeRuntimeAsksNothing) {
  EXPECT_TRUE(drainNativeOpenPaths(nullptr).empty());
  bool called = false;
  // Without a bus the call still returns something that can be called, so the caller can
  // unsubscribe without a check of its own.
  Unsubscribe unsubscribe = listenNativeOpenDocument(nullptr, [&](const std::vector<std::string>&) { called = true; });
  unsubscribe();
  EXPECT_FALSE(called);
  // Both conditions are needed: the flag without a bus is not enough, nor is a bus without the
  // flag.
  EXPECT_FALSE(isNativeRuntime(true, nullptr));
  HostBus bus;
  EXPECT_FALSE(isNativeRuntime(false, &bus));
  EXPECT_TRUE(isNativeRuntime(true, &bus));
}

TEST(NativeHandoff, DrainNormalisesTheQueueAndPassesFailuresOn) {
  HostBus bus;
  PendingNativeOpenPaths queue({"/x/a.liro", "/x/b.liro"});
  // The command takes everything out of the queue, so the second drain finds it empty. The lambda
  // holds the queue by reference, and the queue must outlive its calls.
  bus.addCommand(kDrainNativeOpenPathsCommand, [&](const Json&) { return Json(queue.takeAll()); });
  EXPECT_EQ(drainNativeOpenPaths(&bus), (std::vector<std::string>{"/x/a.liro", "/x/b.liro"}));
  EXPECT_TRUE(drainNativeOpenPaths(&bus).empty());

  // Registering the same name again replaces the handler, so the next drain meets this failure.
  bus.addCommand(kDrainNativeOpenPathsCommand, [](const Json&) -> Json { throw HostCommandFailure{"not allowed"}; });
  try {
    drainNativeOpenPaths(&bus);
    FAIL() << "the failure was swallowed";
  } catch (const NativeFailure& failure) {
    EXPECT_STREQ(failure.what(), "not allowed");
  }
}

TEST(NativeHandoff, AnnouncedPathsAreDeliveredAndStayQueuedForTheNextDrain) {
  HostBus bus;
  PendingNativeOpenPaths queue;
  bus.addCommand(kDrainNativeOpenPathsCommand, [&](const Json&) { return Json(queue.takeAll()); });
  std::vector<std::vector<std::string>> delivered;
  std::vector<std::string> logged;
  Unsubscribe unsubscribe = listenNativeOpenDocument(
      &bus,
      [&](const std::vector<std::string>& paths) {
        // The paths are recorded before the throw, so a failed delivery is counted in delivered
        // too.
        delivered.push_back(paths);
        if (paths.front() == "/x/fail.liro") throw std::runtime_error("parse failed");
      },
      [&](const std::string& line) { logged.push_back(line); });

  // The host queues first, then announces.
  queue.push({"/x/a.liro"});
  bus.emit(kNativeOpenDocumentEvent, Json{{"paths", {"/x/a.liro", "/x/notes.txt"}}});
  // Nothing is left once the .txt path is filtered out, so the listener is not called at all. It
  // relies on that when it reads paths.front().
  bus.emit(kNativeOpenDocumentEvent, Json{{"paths", {"/x/notes.txt"}}});
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], std::vector<std::string>{"/x/a.liro"});
  // The event takes nothing out of the queue: a path queued before it (from the command line)
  // and the announced one both wait for the drain.
  queue.push({"/x/cli.liro"});
  queue.push({"/x/b.liro"});
  bus.emit(kNativeOpenDocumentEvent, Json{{"paths", {"/x/b.liro"}}});
  ASSERT_EQ(delivered.size(), 2u);
  // The path from the first announcement is still waiting as well, which makes three. The drain
  // returns them in the order they were pushed.
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(drainNativeOpenPaths(&bus), (std::vector<std::string>{"/x/a.liro", "/x/cli.liro", "/x/b.liro"}));
  EXPECT_EQ(queue.size(), 0u);

  // The listener's exception must not escape from emit. It ends up as one log line, a fixed prefix
  // followed by the described failure.
  bus.emit(kNativeOpenDocumentEvent, Json{{"paths", {"/x/fail.liro"}}});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "LIRO native document open handoff failed parse failed");

  unsubscribe();
  bus.emit(kNativeOpenDocumentEvent, Json{{"paths", {"/x/c.liro"}}});
  // The three deliveries are a, b and the failing one; the path sent after unsubscribing is not
  // among them.
  EXPECT_EQ(delivered.size(), 3u);
}

TEST(NativeHandoff, ReadGoesThroughTheHostCommand) {
  HostBus bus;
  // The document comes back as a JSON string holding its text, not as a parsed object.
  bus.addCommand(kReadNativeLiroDocumentCommand, [](const Json& args) -> Json {
    const std::string path = args.at("path");
    if (path == "/x/a.liro") return "{\"kind\":\"liro.document\"}";
    throw HostCommandFailure{"failed to read .liro document: No such file or directory"};
  });
  EXPECT_EQ(readNativeDocumentText(bus, "/x/a.liro"), "{\"kind\":\"liro.document\"}");
  EXPECT_THROW(
      {
        try {
          readNativeDocumentText(bus, "/x/missing.liro");
        } catch (const NativeFailure& failure) {
          EXPECT_STREQ(failure.what(), "failed to read .liro document: No such file or directory");
          // The inner catch checks the message and then throws again, so that EXPECT_THROW can
          // check the type. Without this it would report that nothing was thrown.
          throw;
        }
      },
      NativeFailure);
}
