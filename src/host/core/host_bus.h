// The in-process command bridge between the host and the front end: named commands that take a
// JSON record of arguments and give a JSON result or a failure text, and named events from the
// host to its listeners. Both run on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace liro {

// The names both sides of the bridge use: the host's two commands and its open-request event.
inline constexpr const char* kDrainNativeOpenPathsCommand = "drain_native_document_open_paths";
inline constexpr const char* kReadNativeLiroDocumentCommand = "read_native_liro_document_text";
inline constexpr const char* kNativeOpenDocumentEvent = "liro-open-document";

// What a command gave: its result, or the failure text it was refused with.
struct HostCommandResult {
  std::optional<nlohmann::ordered_json> value;
  std::string error;  // set exactly when value is empty
  bool ok() const { return value.has_value(); }
};

// A command handler signals failure by throwing this with the text the caller receives.
struct HostCommandFailure {
  std::string text;
};

// Qt defines `emit` as an empty keyword; keep it away from the member of that name so the header
// also compiles after Qt's. Qt code calls emitEvent.
#pragma push_macro("emit")
#undef emit

class HostBus {
 public:
  using Command = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& args)>;
  using Listener = std::function<void(const nlohmann::ordered_json& payload)>;
  using ListenerId = std::uint64_t;

  // Registers (or replaces) the command under its name.
  void addCommand(const std::string& name, Command command);
  bool hasCommand(const std::string& name) const;
  // Runs the command. An unknown name, a HostCommandFailure or any other exception becomes a
  // failure text; nothing escapes.
  HostCommandResult invoke(const std::string& name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object());

  // Subscribes to an event; the id unsubscribes.
  ListenerId listen(const std::string& event, Listener listener);
  void unlisten(ListenerId id);
  // Calls every listener of the event, in subscription order. A listener that throws does not
  // stop the others; returns how many listeners failed. Listeners may (un)subscribe while it runs.
  int emit(const std::string& event, const nlohmann::ordered_json& payload);
  int emitEvent(const std::string& event, const nlohmann::ordered_json& payload) { return emit(event, payload); }
  std::size_t listenerCount(const std::string& event) const;

 private:
  struct Subscription {
    ListenerId id;
    std::string event;
    Listener listener;
  };
  std::map<std::string, Command> commands_;
  std::vector<Subscription> listeners_;
  ListenerId nextId_ = 1;
};

#pragma pop_macro("emit")

}  // namespace liro
