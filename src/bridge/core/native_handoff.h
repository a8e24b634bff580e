// The front end's side of the document-open handoff and of host failures: which paths an open
// request carries, draining the host's queue of pending opens, listening for later requests, and
// the one way a native failure becomes display text.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "host/core/host_bus.h"

namespace liro {

inline constexpr const char* kUnknownNativeFailure = "unknown native desktop runtime failure";

// A failure reported by the host or a native service, carrying the service's own text.
class NativeFailure : public std::runtime_error {
 public:
  explicit NativeFailure(const std::string& text) : std::runtime_error(text) {}
};

// The message of an error, or the text itself; "unknown native desktop runtime failure" for an
// empty message, an empty text or any other value.
std::string describeNativeFailure(const std::exception& error);
std::string describeNativeFailure(const std::exception_ptr& error);
std::string describeNativeFailure(const Json& value);

// The native runtime is the app running inside its host: asked for and with the host's bridge.
inline bool isNativeRuntime(bool nativeRequested, const HostBus* bus) { return nativeRequested && bus != nullptr; }

// The `.liro` paths of a list, or of a record's `paths` list: texts only, trimmed, each once.
std::vector<std::string> normalizeOpenPaths(const Json& value);

// The paths waiting in the host's queue (which is empty afterwards); none outside the native
// runtime (bus null). Throws NativeFailure with the command's failure text.
std::vector<std::string> drainNativeOpenPaths(HostBus* bus);

using OpenPathsHandler = std::function<void(const std::vector<std::string>& paths)>;
using Unsubscribe = std::function<void()>;
// Calls the handler with the paths of every later open request. The event takes nothing out of
// the host's queue: the paths stay there for the next drain, which comes only when the front end
// starts anew. A failing handler is logged only. Outside the native runtime (bus null) the
// unsubscribe does nothing.
Unsubscribe listenNativeOpenDocument(HostBus* bus, OpenPathsHandler handler,
                                     std::function<void(const std::string&)> log = {});

// The text of a `.liro` file through the host's read command. Throws NativeFailure with the
// command's failure text.
std::string readNativeDocumentText(HostBus& bus, const std::string& path);

}  // namespace liro
