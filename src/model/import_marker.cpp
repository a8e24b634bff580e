/*
 * Recognises a preview by walking down to its status; a missing step or a status that is no string
 * gives false.
 */
#include "model/import_marker.h"

namespace liro {

bool isImportPreviewDocument(const Json& document) {
  const Json* meta = member(document, "meta_json");
  if (!meta) return false;
  const Json* preview = member(*meta, "import_preview");
  if (!preview || !preview->is_object()) return false;
  const Json* status = member(*preview, "status");
  return status && status->is_string() && *status == "preview";
}

}  // namespace liro
