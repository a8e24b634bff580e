/*
 * Turns lists of validation issues into results, one-line text and JSON, and reads them back from
 * JSON.
 */
#include "base/validation.h"

namespace liro {

ValidationResult ValidationResult::fromIssues(const Json& input, ValidationIssues issues) {
  ValidationResult result;
  // Emptiness must be read before the list is moved away below.
  result.ok = issues.empty();
  if (result.ok) result.value = input;
  result.issues = std::move(issues);
  return result;
}

std::string formatIssues(const ValidationIssues& issues) {
  std::string out;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) out += "; ";
    out += issues[i].path;
    out += ' ';
    out += issues[i].message;
  }
  return out;
}

// Path "name" under prefix "user" becomes "user.name". The two lists must be distinct, since
// growing out would invalidate the loop.
void appendPrefixedIssues(ValidationIssues& out, const ValidationIssues& issues, const std::string& prefix) {
  for (const auto& issue : issues) out.push_back({prefix + "." + issue.path, issue.message});
}

Json issuesToJson(const ValidationIssues& issues) {
  Json list = Json::array();
  for (const auto& issue : issues) list.push_back(Json{{"path", issue.path}, {"message", issue.message}});
  return list;
}

ValidationIssues issuesFromJson(const Json& value) {
  ValidationIssues issues;
  // Anything but an array reads the same as having no issues.
  if (!value.is_array()) return issues;
  for (const auto& item : value) {
    issues.push_back({stringMember(item, "path"), stringMember(item, "message")});
  }
  return issues;
}

}  // namespace liro
