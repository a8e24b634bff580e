/*
 * Assembles the shared context from a data folder and writes exported files to the downloads
 * folder. open() works in dependency order: folder, database, settings, document store on the
 * database, then workspace on the store. Failures leave as exceptions, so a caller never receives
 * a half-built context.
 */
#include "ui/app_context.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"

namespace liro::ui {

std::unique_ptr<AppContext> AppContext::open(const std::string& dataDir, bool nativeRuntime) {
  std::string error;
  if (!ensureDirectory(dataDir, &error)) throw std::runtime_error("cannot create the data folder " + error);
  auto context = std::make_unique<AppContext>();
  context->dataDir = dataDir;
  context->nativeRuntime = nativeRuntime;
  context->downloadsDir = defaultDownloadsDir();
  context->database = sharedDatabase(dataDir);
  context->database->open();
  context->settings = sharedSettingsStore(dataDir);
  context->store = std::make_unique<DocumentStore>(context->database);
  context->workspace = std::make_unique<Workspace>(*context->store);
  return context;
}

std::string AppContext::writeDownload(const std::string& fileName, std::string_view content) const {
  std::string error;
  if (!ensureDirectory(downloadsDir, &error)) throw std::runtime_error("cannot create the Downloads folder " + error);
  const std::string path = uniqueDownloadPath(downloadsDir, fileName);
  FileResult written = writeFileAtomically(path, content);
  if (!written.ok) throw std::runtime_error(written.error);
  // The name can differ from the requested one: if "Note.md" is taken, this returns a name such as
  // "Note (1).md", without the folder.
  return std::filesystem::path(path).filename().string();
}

std::string AppContext::defaultDownloadsDir() {
  if (const char* overridden = std::getenv("LIRO_DOWNLOADS_DIR"); overridden && *overridden) return overridden;
  // Reached also when the variable is set but empty. Qt returns an empty string if it cannot
  // determine the location, hence the home folder fallback.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::home().filePath("Downloads");
  return folder.toStdString();
}

}  // namespace liro::ui
