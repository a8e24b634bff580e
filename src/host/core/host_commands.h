// The host's two commands on the command bridge: handing the pending-open queue to the front end
// and reading a `.liro` file as text, plus the event that announces later open requests.
#pragma once

#include <string>

#include "host/core/host_bus.h"
#include "host/core/open_paths.h"

namespace liro {

inline constexpr const char* kNotLiroExtensionFailure = "file does not have a .liro extension";
inline constexpr const char* kReadLiroDocumentFailure = "failed to read .liro document: ";

// The whole file as UTF-8 text. Throws HostCommandFailure with one of the two failure texts: the
// path does not end in ".liro", or the file cannot be read or is not valid UTF-8.
std::string readNativeLiroDocumentText(const std::string& path);

// Registers both commands on the bus. The queue must outlive the bus's use of them.
void registerHostCommands(HostBus& bus, PendingNativeOpenPaths& queue);

}  // namespace liro
