/*
 * Checks the bus that links named commands and events to their handlers. invoke turns a handler's
 * return value or exception into a result object, so a caller reads ok and error instead of
 * catching. emit passes a payload to the listeners of one name, and listen gives the id that
 * unlisten needs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/host_bus.h"

using liro::HostBus;
using liro::HostCommandFailure;
using Json = nlohmann::ordered_json;

TEST(HostBus, CommandsGiveTheirResultOrTheirFailureText) {
  HostBus bus;
  bus.addCommand("echo", [](const Json& args) { return args.at("value"); });
  // A lambda that only throws would be given a void return type, so Json is spelled out to fit the
  // handler.
  bus.addCommand("refuse", [](const Json&) -> Json { throw HostCommandFailure{"forbidden"}; });
  bus.addCommand("crash", [](const Json&) -> Json { throw std::runtime_error("disk gone"); });

  auto echoed = bus.invoke("echo", Json{{"value", Json::array({"a.liro"})}});
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed.value->dump(), R"(["a.liro"])");

  struct Case {
    std::string name;
    std::string error;
  } cases[] = {{"refuse", "forbidden"}, {"crash", "disk gone"}, {"missing", "command missing not found"}};
  for (const auto& c : cases) {
    auto result = bus.invoke(c.name);
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
  EXPECT_TRUE(bus.hasCommand("echo"));
  EXPECT_FALSE(bus.hasCommand("missing"));
}

TEST(HostBus, EventsReachEveryListenerOfTheirNameEvenWhenOneFails) {
  HostBus bus;
  std::vector<std::string> seen;
  bus.listen("liro-open-document", [&](const Json&) -> void { throw std::runtime_error("listener broke"); });
  auto second = bus.listen("liro-open-document", [&](const Json& payload) { seen.push_back(payload.dump()); });
  bus.listen("other", [&](const Json&) { seen.push_back("other"); });

  // Two listeners have this name, but only the one that finishes is counted; the throwing one,
  // registered first, does not stop delivery.
  EXPECT_EQ(bus.emit("liro-open-document", Json{{"paths", {"/x/a.liro"}}}), 1);
  EXPECT_EQ(seen, std::vector<std::string>{R"({"paths":["/x/a.liro"]})"});

  bus.unlisten(second);
  EXPECT_EQ(bus.listenerCount("liro-open-document"), 1u);
  bus.emit("liro-open-document", Json::object());
  EXPECT_EQ(seen.size(), 1u);
}

TEST(HostBus, AListenerMayUnsubscribeItselfWhileTheEventIsDelivered) {
  HostBus bus;
  int calls = 0;
  HostBus::ListenerId self = 0;
  // self is captured by reference because the id exists only once listen has returned.
  self = bus.listen("e", [&](const Json&) {
    ++calls;
    bus.unlisten(self);
  });
  bus.emit("e", Json::object());
  bus.emit("e", Json::object());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(bus.listenerCount("e"), 0u);
}
