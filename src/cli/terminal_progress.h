// Progress of a long import on a terminal: "page 3 of 40" on standard error, rewritten in place
// and ended with a line break. Off the terminal (a pipe, a file) nothing is written, so scripted
// output stays as it is.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "import/import_pipeline.h"

namespace liro::cli {

class TerminalProgress {
 public:
  // Writes to `out` when `enabled`; by default to standard error when that is a terminal.
  explicit TerminalProgress(std::FILE* out = stderr, bool enabled = ::isatty(STDERR_FILENO) == 1)
      : out_(out), enabled_(enabled) {}
  ~TerminalProgress() { finish(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // The callback for ImportOptions::progress; empty when nothing is to be written.
  std::function<void(const ImportProgress&)> callback() {
    if (!enabled_) return {};
    return [this](const ImportProgress& progress) { show(progress); };
  }
  // Ends the progress line, once, when one was written.
  void finish() {
    if (width_ == 0) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    width_ = 0;
  }

 private:
  void show(const ImportProgress& progress) {
    std::string line = "page " + std::to_string(progress.done) + " of " + std::to_string(progress.total);
    if (progress.ocr) line += " (OCR)";
    const std::size_t width = line.size();
    // A shorter line clears what is left of the longer one before it.
    if (width < width_) line.append(width_ - width, ' ');
    std::fputc('\r', out_);
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    width_ = std::max(width, width_);
  }

  std::FILE* out_;
  bool enabled_;
  std::size_t width_ = 0;
};

}  // namespace liro::cli
