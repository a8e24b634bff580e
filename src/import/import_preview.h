// The lifecycle marks of a document produced by an import: held in memory as a preview until the
// user commits it, after which it is an ordinary document that remembers where it came from.
#pragma once

#include <string_view>

#include "base/json.h"
#include "model/import_marker.h"

namespace liro {

// A copy with updated_at = timestamp and, when meta_json.import_preview is an object, its status
// "committed" and committed_at = timestamp (other members kept); a non-object import_preview is
// dropped.
Json markImportCommitted(const Json& document, std::string_view timestamp);
// The same, marking the document the caller hands over in place.
Json markImportCommitted(Json&& document, std::string_view timestamp);

}  // namespace liro
