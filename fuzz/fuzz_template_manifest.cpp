// Fuzzes template manifest validation and instantiation on arbitrary JSON.
#include <cstdint>
#include <string_view>

#include "model/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  liro::Json value;
  try {
    value = liro::parseJson(text);
  } catch (const liro::JsonParseError&) {
    return 0;
  }
  auto result = liro::validateTemplateManifest(value);
  // Traps on a mismatch either way: accepted with issues, or refused without one.
  if (result.ok != result.issues.empty()) __builtin_trap();
  liro::formatIssues(result.issues);
  try {
    // Declared before the options, which hold a plain pointer to it.
    liro::InMemoryDocumentPersistence persistence;
    liro::CreateFromTemplateOptions options;
    options.persistence = &persistence;
    // The manifest goes on even when validation refused it, so creation must cope with it alone;
    // an exception other than LiroError ends the run.
    options.source = liro::Json{{"id", "fuzz"}, {"manifest", value}};
    options.now = liro::Clock::fixedMs(0);
    liro::createDocumentFromTemplate(options);
  } catch (const liro::LiroError& e) {
    liro::describeTemplateRefusal(e);
  }
  return 0;
}
