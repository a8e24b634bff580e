/*
 * Commands sit in a map keyed by name, listeners in one list kept in subscription order. Requests
 * come in through invoke, which turns whatever a handler throws into a failure text; events go out
 * through emit, which counts throwing listeners and carries on. No lock guards either container,
 * so calls have to stay on one thread.
 */
#include "host/core/host_bus.h"

#include <algorithm>
#include <exception>

namespace liro {

void HostBus::addCommand(const std::string& name, Command command) { commands_[name] = std::move(command); }

bool HostBus::hasCommand(const std::string& name) const { return commands_.count(name) > 0; }

HostCommandResult HostBus::invoke(const std::string& name, const nlohmann::ordered_json& args) {
  auto found = commands_.find(name);
  if (found == commands_.end()) return {std::nullopt, "command " + name + " not found"};
  try {
    return {found->second(args), {}};
  } catch (const HostCommandFailure& failure) {
    // HostCommandFailure does not derive from std::exception, so without its own clause its text
    // would be lost to the generic message below.
    return {std::nullopt, failure.text};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  } catch (...) {
    return {std::nullopt, "command " + name + " failed"};
  }
}

HostBus::ListenerId HostBus::listen(const std::string& event, Listener listener) {
  ListenerId id = nextId_++;
  listeners_.push_back({id, event, std::move(listener)});
  return id;
}

void HostBus::unlisten(ListenerId id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const Subscription& s) { return s.id == id; }),
                   listeners_.end());
}

int HostBus::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // A snapshot, so a listener may subscribe or unsubscribe while the event is delivered.
  std::vector<Subscription> current;
  // A listener removed by an earlier one is still called for this event; one added meanwhile first
  // hears the next.
  for (const auto& s : listeners_)
    if (s.event == event) current.push_back(s);
  int failures = 0;
  for (const auto& s : current) {
    try {
      s.listener(payload);
    } catch (...) {
      ++failures;
    }
  }
  return failures;
}

std::size_t HostBus::listenerCount(const std::string& event) const {
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [&](const Subscription& s) { return s.event == event; }));
}

}  // namespace liro
