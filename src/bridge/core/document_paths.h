// Path texts of document files, and the file scope every write of a document file is checked
// against: the Documents folder and what lies beneath it, plus the files the user picked in an
// open or save dialog during this run.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace liro {

// The last piece after splitting on "/" and "\"; none when that piece is empty.
std::optional<std::string> lastPathSegment(const std::string& path);
// The last non-empty piece after splitting on "/" and "\"; the whole path when there is none.
std::string pathBaseName(const std::string& path);
// The path itself when its name ends with ".liro" (any case), else the path with ".liro" added,
// so that every file written can be opened again.
std::string withLiroExtension(const std::string& path);

class FileScope {
 public:
  explicit FileScope(std::string documentsDir = {});

  void setDocumentsDir(std::string documentsDir) { documentsDir_ = std::move(documentsDir); }
  const std::string& documentsDir() const { return documentsDir_; }
  // The user picked this file in an open or save dialog: it may be written until the process ends.
  void allowPicked(const std::string& path);
  // None when a write to the path is allowed, else the reason it is refused. Paths are compared
  // in their resolved form (absolute, "." and ".." removed, symbolic links followed), so neither
  // "../" nor a link can lead a write out of the scope.
  std::optional<std::string> refusal(const std::string& path) const;
  bool admits(const std::string& path) const { return !refusal(path).has_value(); }

 private:
  std::string documentsDir_;
  std::set<std::string> picked_;
};

// The absolute path with "." and ".." removed and every symbolic link of the existing part
// followed; empty when the text is empty or cannot be resolved.
std::string resolvedPath(const std::string& path);

}  // namespace liro
