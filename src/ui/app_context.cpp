#include "ui/app_context.h"

#include <stdexcept>

#include "base/paths.h"

namespace liro::ui {

std::unique_ptr<AppContext> AppContext::open(const std::string& dataDir, bool nativeRuntime) {
  std::string error;
  if (!ensureDirectory(dataDir, &error)) throw std::runtime_error("cannot create the data folder " + error);
  auto context = std::make_unique<AppContext>();
  context->dataDir = dataDir;
  context->nativeRuntime = nativeRuntime;
  context->database = sharedDatabase(dataDir);
  context->database->open();
  context->settings = sharedSettingsStore(dataDir);
  context->store = std::make_unique<DocumentStore>(context->database);
  context->workspace = std::make_unique<Workspace>(*context->store);
  return context;
}

}  // namespace liro::ui
