// What the host does when the operating system asks the running app to open URLs (a double-click
// on a `.liro` file, Open With, a "liro:" link, a second launch): bring the main window forward,
// queue the document paths and announce them to the front end.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/open_paths.h"

namespace liro {

// True when the URL's scheme is "liro", in any case.
bool isLiroSchemeUrl(std::string_view url);

// What the handler did with one open request; for logs and tests.
struct OpenUrlsOutcome {
  bool focused = false;
  std::vector<std::string> announced;  // the paths queued and carried by the event
};

class RunEventHandler {
 public:
  struct Actions {
    // Brings the window "main" forward; does nothing when there is none.
    std::function<void()> focusMainWindow;
    // Sends an event to every listener of the front end. Its failures are ignored.
    std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> announce;
  };

  RunEventHandler(PendingNativeOpenPaths& queue, Actions actions) : queue_(queue), actions_(std::move(actions)) {}

  // The "open URLs" run event. With document paths among the file URLs: focus, queue them and
  // announce all of them (those already queued too). With only a "liro" URL: focus. Else nothing.
  OpenUrlsOutcome openUrls(const std::vector<std::string>& urls);

 private:
  void focus();
  PendingNativeOpenPaths& queue_;
  Actions actions_;
};

}  // namespace liro
