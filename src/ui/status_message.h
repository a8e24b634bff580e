// The one message the header's status line holds: a kind, a text and, for refusals, the issues.
#pragma once

#include <string>

#include "base/validation.h"

namespace liro::ui {

struct StatusMessage {
  std::string kind;  // "ok" or "error"
  std::string text;
  ValidationIssues issues;
};

}  // namespace liro::ui
