#include "import/structured_import.h"

#include <stdexcept>

namespace liro {

// Placeholder until the structured reader lands: the plain reading.
ImportAdapterResult readStructuredMarkdown(const ImportAdapterContext& context) {
  (void)context;
  throw std::logic_error("structured markdown reader not built yet");
}

}  // namespace liro
