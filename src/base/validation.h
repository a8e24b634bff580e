// The result record of every validator, its issues, and the one way issues become text.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace liro {

struct ValidationIssue {
  std::string path;
  std::string message;
  bool operator==(const ValidationIssue&) const = default;
};

using ValidationIssues = std::vector<ValidationIssue>;

// ok with the validated value, or the findings in the order the checks ran.
struct ValidationResult {
  bool ok = false;
  Json value;  // the input itself when ok; null otherwise
  ValidationIssues issues;

  static ValidationResult fromIssues(const Json& input, ValidationIssues issues);
};

// "path message; path message".
std::string formatIssues(const ValidationIssues& issues);
// Puts prefix + "." in front of each issue's path and appends them to out.
void appendPrefixedIssues(ValidationIssues& out, const ValidationIssues& issues, const std::string& prefix);
Json issuesToJson(const ValidationIssues& issues);
ValidationIssues issuesFromJson(const Json& value);

}  // namespace liro
