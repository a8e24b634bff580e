/*
 * Tests how the URLs of an open request turn into effects on the host: the window gets focus, the
 * `.liro` paths join the queue, and one event announces them. The queue is the lasting record,
 * since paths stay in it when focusing or announcing fails, and the drain command later returns
 * them. FakeHost connects the handler to a real queue and bus, so the tests see the same data from
 * both sides.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/host_bus.h"
#include "host/core/host_commands.h"
#include "host/core/run_events.h"

using Json = nlohmann::ordered_json;
using Paths = std::vector<std::string>;
using liro::RunEventHandler;

namespace {
// A host with a queue, a bus that records the event and a window that counts focus requests.
struct FakeHost {
  liro::PendingNativeOpenPaths queue;
  liro::HostBus bus;
  bool hasWindow = true;
  int focused = 0;
  std::vector<Json> events;
  // Declared after `queue`, which must already be constructed when the handler receives it.
  RunEventHandler handler{queue,
                          {[this] {
                             if (hasWindow) ++focused;
                           },
                           [this](const std::string& event, const Json& payload) { bus.emit(event, payload); }}};
  FakeHost() {
    bus.listen(liro::kNativeOpenDocumentEvent, [this](const Json& payload) { events.push_back(payload); });
  }
  // Copies through inspect instead of takeAll, so looking at the queue does not empty it.
  Paths queued() {
    Paths copy;
    queue.inspect([&](const Paths& paths) { copy = paths; });
    return copy;
  }
};
}  // namespace

TEST(RunEventHandler, DecidesByTheUrlsOfTheRequest) {
  // Focus needs a URL with the liro scheme or at least one local `.liro` path. A liro link alone
  // brings focus but announces nothing; a text file or a remote host does neither.
  struct Case {
    const char* name;
    Paths urls;
    bool focus;
    Paths announced;
  } cases[] = {
      {"percent-encoded file URL", {"file:///Users/u/My%20Report.LIRO"}, true, {"/Users/u/My Report.LIRO"}},
      {"liro link only", {"liro://open?doc=1"}, true, {}},
      {"upper-case liro scheme", {"LIRO:whatever"}, true, {}},
      {"document and text file", {"file:///x/a.liro", "file:///x/b.txt"}, true, {"/x/a.liro"}},
      {"same file twice", {"file:///x/a.liro", "file://localhost/x/a.liro"}, true, {"/x/a.liro"}},
      {"liro link and a document", {"liro:focus", "file:///x/a.liro"}, true, {"/x/a.liro"}},
      {"text file only", {"file:///x/b.txt"}, false, {}},
      {"other scheme and remote host", {"https://h/a.liro", "file://server/a.liro"}, false, {}},
      {"nothing", {}, false, {}},
      {"liro as a path, not a scheme", {"file:///x/liro:y.txt", "xliro:a"}, false, {}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    auto outcome = host.handler.openUrls(c.urls);
    EXPECT_EQ(host.focused, c.focus ? 1 : 0) << c.name;
    EXPECT_EQ(outcome.focused, c.focus) << c.name;
    EXPECT_EQ(outcome.announced, c.announced) << c.name;
    EXPECT_EQ(host.queued(), c.announced) << c.name;
    // With no paths there must be no event at all, not one with an empty list.
    if (c.announced.empty()) {
      EXPECT_TRUE(host.events.empty()) << c.name;
    } else {
      ASSERT_EQ(host.events.size(), 1u) << c.name;
      EXPECT_EQ(host.events[0], (Json{{"paths", c.announced}})) << c.name;
    }
  }
}

TEST(RunEventHandler, AQueuedPathIsNotQueuedTwiceButIsAnnouncedAgain) {
  FakeHost host;
  host.queue.push({"/x/a.liro"});
  host.handler.openUrls({"file:///x/a.liro", "file:///x/b.liro"});
  EXPECT_EQ(host.queued(), (Paths{"/x/a.liro", "/x/b.liro"}));
  ASSERT_EQ(host.events.size(), 1u);
  // The event lists the paths of the request, including `/x/a.liro`, which was already waiting and
  // is queued only once.
  EXPECT_EQ(host.events[0].dump(), R"({"paths":["/x/a.liro","/x/b.liro"]})");
}

TEST(RunEventHandler, WithoutAWindowTheRequestIsStillQueuedAndAnnounced) {
  FakeHost host;
  host.hasWindow = false;
  host.handler.openUrls({"file:///x/a.liro"});
  EXPECT_EQ(host.focused, 0);
  EXPECT_EQ(host.queued(), Paths{"/x/a.liro"});
  EXPECT_EQ(host.events.size(), 1u);
}

TEST(RunEventHandler, FailuresToFocusOrAnnounceLeaveThePathsQueued) {
  liro::PendingNativeOpenPaths queue;
  int emitted = 0;
  // Both callbacks throw and openUrls must still return normally. The count of one emit shows that
  // a failed focus does not prevent the announcement.
  RunEventHandler handler(queue, {[] { throw std::runtime_error("window gone"); },
                                  [&](const std::string&, const Json&) {
                                    ++emitted;
                                    throw std::runtime_error("no listener");
                                  }});
  auto outcome = handler.openUrls({"file:///x/a.liro"});
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(outcome.announced, Paths{"/x/a.liro"});
  EXPECT_EQ(queue.takeAll(), Paths{"/x/a.liro"});
}

TEST(RunEventHandler, TheAnnouncedPathsAreWhatTheNextDrainGives) {
  FakeHost host;
  // The drain command works on the same queue that the handler fills.
  liro::registerHostCommands(host.bus, host.queue);
  host.handler.openUrls({"file:///x/a.liro"});
  host.handler.openUrls({"liro:focus"});
  auto drained = host.bus.invoke(liro::kDrainNativeOpenPathsCommand);
  ASSERT_TRUE(drained.ok());
  // The `liro:focus` request adds no path, so one path is drained although the window was focused
  // twice.
  EXPECT_EQ(*drained.value, Json::array({"/x/a.liro"}));
  EXPECT_EQ(host.focused, 2);
}

TEST(LiroSchemeUrl, RecognisesTheSchemeInAnyCase) {
  // Blanks around the URL are ignored, and nothing needs to follow the colon.
  for (const char* url : {"liro:", "liro://x", "LiRo:abc", "  liro:x "}) EXPECT_TRUE(liro::isLiroSchemeUrl(url)) << url;
  // The text before the first colon must be exactly `liro`, so longer schemes, a missing colon and
  // an inner blank all fail.
  for (const char* url : {"", "liro", "file:///liro:", "liros:x", "x-liro:y", ":liro", "li ro:x"})
    EXPECT_FALSE(liro::isLiroSchemeUrl(url)) << url;
}
