#include "import/structured_import.h"

#include <stdexcept>

namespace liro {

// Placeholder until the structured reader lands: the plain reading.
ImportAdapterResult readStructuredHtml(const ImportAdapterContext& context) {
  (void)context;
  throw std::logic_error("structured html reader not built yet");
}

}  // namespace liro
