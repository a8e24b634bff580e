// Shared helpers of the import tests: files in memory, fixed options, compact body notation.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "import/import_pipeline.h"

namespace liro::test {

inline constexpr const char* kImportNow = "2024-05-06T07:08:09.010Z";

inline ImportOptions fixedImportOptions(std::string id = "doc-1") {
  ImportOptions options;
  options.now = Clock::fixedIso(kImportNow);
  options.idFactory = [id] { return id; };
  return options;
}

inline ImportFile memoryFile(std::string name, std::string bytes) {
  ImportFile file;
  file.name = std::move(name);
  file.size = bytes.size();
  file.bytes = std::move(bytes);
  return file;
}

inline ImportPreview importBytes(std::string name, std::string bytes) {
  return importLocalDocument(memoryFile(std::move(name), std::move(bytes)), fixedImportOptions());
}

// The import's failure, or a test failure when it succeeds.
inline LocalDocumentImportError importBytesFailure(std::string name, std::string bytes) {
  try {
    importBytes(name, std::move(bytes));
  } catch (const LocalDocumentImportError& e) {
    return e;
  }
  ADD_FAILURE() << "the import of " << name << " did not fail";
  return LocalDocumentImportError("", Json::object());
}

// A body in a short notation, one block per line: "h1 Text", "p Text", "p" (empty), "ul a|b",
// "ol a|b", "code text", "quote text".
inline std::string describeBody(const Json& body) {
  std::string out;
  for (const auto& block : body["content"]) {
    const std::string type = block["type"];
    if (!out.empty()) out += "\n";
    if (type == "heading") {
      out += "h" + std::to_string(block["attrs"]["level"].get<int>()) + " " + nodeText(block);
    } else if (type == "paragraph") {
      out += block.contains("content") ? "p " + nodeText(block) : "p";
    } else if (type == "bulletList" || type == "orderedList") {
      out += type == "bulletList" ? "ul " : "ol ";
      bool first = true;
      for (const auto& item : block["content"]) {
        if (!first) out += "|";
        first = false;
        out += nodeText(item);
      }
    } else if (type == "codeBlock") {
      out += "code " + (block.contains("content") ? block["content"][0]["text"].get<std::string>() : std::string());
    } else if (type == "blockquote") {
      out += "quote " + nodeText(block);
    } else {
      out += type;
    }
  }
  return out;
}

}  // namespace liro::test
