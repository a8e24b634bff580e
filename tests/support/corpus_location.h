// Where the tests find the shared corpus of real documents, and the one message a test gives when
// the folder is not there (a checkout on its own has no corpus next to it). Used by the GoogleTest
// programs and the QtTest programs alike; the built-in location comes from the generated paths
// header, which only the sources that need it include.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace liro::test {

// LIRO_CORPUS_DIR in the environment, when set and not empty, takes the place of the built-in
// location: a run can point at a corpus elsewhere, or at no corpus at all.
inline std::filesystem::path corpusLocation(const char* builtIn) {
  const char* chosen = std::getenv("LIRO_CORPUS_DIR");
  return std::filesystem::path(chosen && *chosen ? chosen : builtIn).lexically_normal();
}

inline bool corpusFolderPresent(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

inline std::string corpusMissingMessage(const std::filesystem::path& folder) {
  return "corpus folder not found: " + folder.string() +
         " (set LIRO_CORPUS_DIR to the folder of shared test documents to run this test)";
}

}  // namespace liro::test
