/*
 * Sorts one batch of URLs: document paths bring the window forward, are queued and announced, a
 * "liro" link alone only brings the window forward, and the rest is ignored. Exceptions from both
 * actions are swallowed, so neither can stop a request.
 */
#include "host/core/run_events.h"

#include "base/text.h"
#include "host/core/host_commands.h"

namespace liro {

namespace {
bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
}  // namespace

bool isLiroSchemeUrl(std::string_view url) {
  std::string trimmed = jsTrim(url);
  auto colon = trimmed.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!isSchemeChar(trimmed[i], i == 0)) return false;
  return toLowerAscii(std::string_view(trimmed).substr(0, colon)) == "liro";
}

void RunEventHandler::focus() {
  if (!actions_.focusMainWindow) return;
  try {
    actions_.focusMainWindow();
  } catch (...) {
    // A window that cannot be raised does not stop the request.
  }
}

OpenUrlsOutcome RunEventHandler::openUrls(const std::vector<std::string>& urls) {
  OpenUrlsOutcome outcome;
  bool liroUrl = false;
  for (const auto& url : urls) liroUrl = liroUrl || isLiroSchemeUrl(url);
  std::vector<std::string> paths = dedupe_liro_urls(urls);
  if (!paths.empty()) {
    focus();
    outcome.focused = true;
    // Queued before the announcement, so that a front end that drains on hearing the event finds
    // the paths, and one not listening yet can fetch them later.
    queue_.push(paths);
    if (actions_.announce) {
      try {
        actions_.announce(kNativeOpenDocumentEvent, nlohmann::ordered_json{{"paths", paths}});
      } catch (...) {
        // The paths stay queued; the next drain delivers them.
      }
    }
    // Moved last because the event needs the list; filled even when announce is unset or throws.
    outcome.announced = std::move(paths);
  } else if (liroUrl) {
    focus();
    outcome.focused = true;
  }
  return outcome;
}

}  // namespace liro
