/*
 * The const overload copies the document and passes the copy to the rvalue overload, which does
 * all the marking and returns the result.
 */
#include "import/import_preview.h"

namespace liro {

Json markImportCommitted(const Json& document, std::string_view timestamp) {
  Json copy = document;
  return markImportCommitted(std::move(copy), timestamp);
}

Json markImportCommitted(Json&& document, std::string_view timestamp) {
  Json copy = std::move(document);
  if (!copy.is_object()) return copy;
  // Stamped before the later early returns, so an object without meta_json or import_preview still
  // gets the new time.
  copy["updated_at"] = std::string(timestamp);
  auto meta = copy.find("meta_json");
  if (meta == copy.end() || !meta->is_object()) return copy;
  auto preview = meta->find("import_preview");
  if (preview == meta->end()) return copy;
  if (preview->is_object()) {
    (*preview)["status"] = "committed";
    (*preview)["committed_at"] = std::string(timestamp);
  } else {
    meta->erase(preview);
  }
  return copy;
}

}  // namespace liro
