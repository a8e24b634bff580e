#include "import/structured_import.h"

#include <stdexcept>

namespace liro {

// Placeholder until the structured reader lands: the plain reading.
ImportAdapterResult readStructuredDocx(const ImportAdapterContext& context) {
  (void)context;
  throw std::logic_error("structured docx reader not built yet");
}

}  // namespace liro
