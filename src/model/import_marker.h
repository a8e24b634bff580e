// Whether a document is an import still held as a preview: such a document lives only in memory
// until the user commits it, so nothing may be saved into it (no edits, no export history).
#pragma once

#include "base/json.h"

namespace liro {

// True when meta_json.import_preview is an object whose status is "preview".
bool isImportPreviewDocument(const Json& document);

}  // namespace liro
