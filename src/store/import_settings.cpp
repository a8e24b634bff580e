/*
 * Keeps one on/off choice as text in the settings store; reading never passes on a store's
 * std::exception, but writing does.
 */
#include "store/import_settings.h"

#include <exception>
#include <optional>
#include <string>

#include "store/key_value_store.h"

namespace liro {

bool readKeepStructureSetting(KeyValueStore* settings) {
  if (!settings) return false;
  std::optional<std::string> stored;
  try {
    stored = settings->getItem(kImportKeepStructureKey);
  } catch (const std::exception&) {
    return false;  // an unreadable value reads as its default
  }
  // The match is exact, so "TRUE" or "1" reads as off.
  return stored && *stored == "true";
}

void writeKeepStructureSetting(KeyValueStore& settings, bool keepStructure) {
  settings.setItem(kImportKeepStructureKey, keepStructure ? "true" : "false");
}

}  // namespace liro
