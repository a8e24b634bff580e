/*
 * Takes names out of path texts and decides whether a document file may be written. A check
 * resolves the path, looks for it among the picked files, and then tests it against the Documents
 * folder, which is resolved anew each time. Picked files are kept in resolved form, so both sides
 * of the comparison go through resolvedPath.
 */
#include "bridge/core/document_paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "model/document_file.h"

namespace liro {

namespace {
std::vector<std::string> splitOnSeparators(const std::string& path) {
  // Starting with one empty piece keeps back() valid for an empty path; "a/b/" gives "a", "b" and
  // "".
  std::vector<std::string> pieces(1);
  for (char c : path) {
    if (c == '/' || c == '\\') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

bool isWithin(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The prefix ends in a slash so that "/docs2/x.liro" does not count as inside "/docs"; the root
  // "/" already has it.
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

std::optional<std::string> lastPathSegment(const std::string& path) {
  std::vector<std::string> pieces = splitOnSeparators(path);
  if (pieces.back().empty()) return std::nullopt;
  return pieces.back();
}

std::string pathBaseName(const std::string& path) {
  std::vector<std::string> pieces = splitOnSeparators(path);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (!it->empty()) return *it;
  }
  return path;
}

std::string withLiroExtension(const std::string& path) {
  if (hasLiroExtension(path)) return path;
  return path + kDocumentFileExtension;
}

std::string resolvedPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code error;
  // Made absolute first, since weakly_canonical can leave a relative path relative when no part of
  // it exists.
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return {};
  // weakly_canonical follows the links of the part that exists and removes "." and ".." from
  // the rest, so a file that is about to be created resolves as well.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return {};
  // Normalizing keeps a trailing slash, so "/docs/" and "/docs" would differ as texts; the size
  // check leaves the root "/" whole.
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

FileScope::FileScope(std::string documentsDir) : documentsDir_(std::move(documentsDir)) {}

void FileScope::allowPicked(const std::string& path) {
  std::string resolved = resolvedPath(path);
  if (!resolved.empty()) picked_.insert(resolved);
}

std::optional<std::string> FileScope::refusal(const std::string& path) const {
  const std::string resolved = resolvedPath(path);
  if (resolved.empty()) return "path not allowed: \"" + path + "\" is not a valid file path";
  if (picked_.count(resolved)) return std::nullopt;
  const std::string documents = resolvedPath(documentsDir_);
  if (isWithin(resolved, documents)) return std::nullopt;
  return "path not allowed: " + path +
         " is outside the Documents folder and was not chosen in a file dialog";
}

}  // namespace liro
