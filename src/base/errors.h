// The base of every typed refusal: a fixed name, an optional machine code, the issues found and
// a fixed message. Callers catch by type.
#pragma once

#include <stdexcept>
#include <string>

#include "base/validation.h"

namespace liro {

class LiroError : public std::runtime_error {
 public:
  LiroError(std::string name, std::string message, std::string code = {}, ValidationIssues issues = {})
      : std::runtime_error(message), name_(std::move(name)), code_(std::move(code)), issues_(std::move(issues)) {}

  const std::string& name() const { return name_; }
  const std::string& code() const { return code_; }
  const ValidationIssues& issues() const { return issues_; }
  std::string message() const { return what(); }

 private:
  std::string name_;
  std::string code_;
  ValidationIssues issues_;
};

// "summary: formatted issues" — the message form of every issue-carrying refusal.
inline std::string summaryWithIssues(const std::string& summary, const ValidationIssues& issues) {
  return summary + ": " + formatIssues(issues);
}

}  // namespace liro
