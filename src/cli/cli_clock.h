// The --now option shared by subcommands that stamp times.
#pragma once

#include <string>

#include "base/clock.h"
#include "cli/cli.h"

namespace liro::cli {

// A clock fixed at the given ISO text, or the system clock when it is empty. A text that is not
// an ISO 8601 timestamp is a usage error (status 2).
inline Clock clockFromOption(const std::string& now) {
  if (now.empty()) return Clock::system();
  try {
    return Clock::fixedIso(now);
  } catch (const std::invalid_argument&) {
    throw CliFailure("--now: not an ISO 8601 timestamp: " + now, 2);
  }
}

}  // namespace liro::cli
