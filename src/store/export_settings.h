// The user's export choices kept in the settings store: the paper the paginated PDF is laid out
// on. A missing or malformed stored value reads as the locale's paper (defaultPaperSize).
#pragma once

#include "export/rich_document.h"

namespace liro {

class KeyValueStore;

// Stored as "a4" / "letter" (paperSizeName).
inline constexpr const char* kExportPaperSizeKey = "liro-export-paper-size";

// The stored paper; the locale's without a store, when none is stored, when the value is not one
// of the two names, or when it cannot be read.
PaperSize readExportPaperSetting(KeyValueStore* settings);
// Stores the paper. Throws what the store throws (StorageFailure).
void writeExportPaperSetting(KeyValueStore& settings, PaperSize paper);

}  // namespace liro
