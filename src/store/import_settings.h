// The user's choice of how files are read on import, kept in the settings store: whether DOCX,
// Markdown and HTML files keep their structure (ImportOptions::keepStructure). The window reads it
// at every import and the import panel changes it; a missing or malformed value reads as off.
#pragma once

namespace liro {

class KeyValueStore;

// Stored as "true" / "false".
inline constexpr const char* kImportKeepStructureKey = "liro-import-keep-structure";

// The stored choice; false without a store, when none is stored, or when it cannot be read.
bool readKeepStructureSetting(KeyValueStore* settings);
// Stores the choice. Throws StorageFailure.
void writeKeepStructureSetting(KeyValueStore& settings, bool keepStructure);

}  // namespace liro
