/*
 * Carries document-open requests and file text from the host bus to the front end and turns
 * failures into text. The drain and the event listener both pass their payload through
 * normalizeOpenPaths, so they accept the same shapes and give the same kind of list. A failed
 * drain or read is thrown as NativeFailure, while an exception from an open handler ends in the
 * log.
 */
#include "bridge/core/native_handoff.h"

#include <algorithm>
#include <iostream>

#include "base/text.h"
#include "host/core/host_bus.h"
#include "host/core/open_paths.h"

namespace liro {

std::string describeNativeFailure(const std::exception& error) {
  std::string message = error.what();
  return message.empty() ? kUnknownNativeFailure : message;
}

std::string describeNativeFailure(const std::exception_ptr& error) {
  if (!error) return kUnknownNativeFailure;
  // Rethrowing gives access to the type behind the pointer; a thrown string literal matches no
  // typed handler and ends in the last one.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describeNativeFailure(e);
  } catch (const HostCommandFailure& failure) {
    return failure.text.empty() ? kUnknownNativeFailure : failure.text;
  } catch (const std::string& text) {
    return text.empty() ? kUnknownNativeFailure : text;
  } catch (...) {
    return kUnknownNativeFailure;
  }
}

std::string describeNativeFailure(const Json& value) {
  if (value.is_object()) {
    const Json* message = member(value, "message");
    if (message && isNonEmptyString(*message)) return message->get<std::string>();
    return kUnknownNativeFailure;
  }
  if (isNonEmptyString(value)) return value.get<std::string>();
  return kUnknownNativeFailure;
}

std::vector<std::string> normalizeOpenPaths(const Json& value) {
  const Json* candidates = nullptr;
  if (value.is_array()) {
    candidates = &value;
  } else if (const Json* paths = member(value, "paths"); paths && paths->is_array()) {
    candidates = paths;
  }
  std::vector<std::string> kept;
  if (!candidates) return kept;
  for (const Json& candidate : *candidates) {
    if (!candidate.is_string()) continue;
    // Trimming comes before the path check and the duplicate search, so " /a/x.liro" and
    // "/a/x.liro" give one entry; the first occurrence sets the order.
    std::string path = jsTrim(candidate.get_ref<const std::string&>());
    if (!isLiroDocumentPath(path)) continue;
    if (std::find(kept.begin(), kept.end(), path) != kept.end()) continue;
    kept.push_back(std::move(path));
  }
  return kept;
}

std::vector<std::string> drainNativeOpenPaths(HostBus* bus) {
  if (!bus) return {};
  HostCommandResult result = bus->invoke(kDrainNativeOpenPathsCommand);
  if (!result.ok()) throw NativeFailure(result.error);
  return normalizeOpenPaths(*result.value);
}

Unsubscribe listenNativeOpenDocument(HostBus* bus, OpenPathsHandler handler,
                                     std::function<void(const std::string&)> log) {
  if (!bus) return [] {};
  // Must be set before the lambda copies log: calling an empty std::function throws, and here that
  // would happen inside a catch block.
  if (!log) log = [](const std::string& line) { std::cerr << line << '\n'; };
  HostBus::ListenerId id = bus->listen(kNativeOpenDocumentEvent, [handler, log](const Json& payload) {
    std::vector<std::string> paths = normalizeOpenPaths(payload);
    if (paths.empty()) return;
    // The paths stay in the host's queue: only the drain at start takes them out, so a path
    // queued before the front end listened (one from the command line) is never lost to a
    // request that arrives first.
    try {
      handler(paths);
    } catch (const std::exception& e) {
      log(std::string("LIRO native document open handoff failed ") + e.what());
    } catch (...) {
      log("LIRO native document open handoff failed");
    }
  });
  // The bus is held as a plain pointer, so it must still exist when the unsubscribe runs.
  return [bus, id] { bus->unlisten(id); };
}

std::string readNativeDocumentText(HostBus& bus, const std::string& path) {
  HostCommandResult result = bus.invoke(kReadNativeLiroDocumentCommand, Json{{"path", path}});
  if (!result.ok()) throw NativeFailure(result.error);
  // A successful command may still carry a value that is not text; callers get the same exception
  // type for both failures.
  if (!result.value->is_string()) throw NativeFailure("failed to read .liro document: the host gave no text");
  return result.value->get<std::string>();
}

}  // namespace liro
