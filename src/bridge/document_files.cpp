/*
 * Carries document text between the disk and the rest of the app. Opening runs from
 * chooseDocumentFile, which yields a DocumentFileRef, to readDocumentFileText, which reads it
 * through the host's bus or straight from the disk depending on nativeFile; openDocumentFile hands
 * that text on to be committed. Saving runs through saveDocumentToFile, which serialises first and
 * then downloads or writes to a path. No state is kept here, and the HostBridge passed in decides
 * the runtime.
 */
#include "bridge/document_files.h"

#include "base/files.h"
#include "bridge/core/document_paths.h"
#include "bridge/core/native_handoff.h"
#include "bridge/core/native_session.h"
#include "bridge/host_bridge.h"

namespace liro::bridge {

std::vector<FileFilter> documentFileFilters() { return {{"LIRO Document", {"liro"}}, {"JSON", {"json"}}}; }

std::optional<DocumentFileRef> chooseDocumentFile(HostBridge& bridge) {
  std::optional<std::string> chosen = bridge.openFileDialog(kOpenDialogTitle, documentFileFilters());
  if (!chosen || chosen->empty()) return std::nullopt;
  DocumentFileRef file;
  file.nativeFile = bridge.isNativeRuntime();
  file.path = *chosen;
  file.name = lastPathSegment(*chosen).value_or(*chosen);
  return file;
}

std::string readNativeDocumentText(HostBridge& bridge, const std::string& path) {
  HostBus* bus = bridge.bus();
  if (!bus) throw NativeFailure("the desktop host is not available");
  return liro::readNativeDocumentText(*bus, path);
}

// The check looks at file.name rather than file.path, so whoever fills a DocumentFileRef has to
// set both. It runs before any disk access.
std::string readDocumentFileText(HostBridge& bridge, const DocumentFileRef& file) {
  if (!hasLiroExtension(file.name)) {
    throw LiroDocumentValidationError(LiroDocumentValidationError::kNotLiroExtension, {{"$.name", file.name}});
  }
  if (file.nativeFile) return readNativeDocumentText(bridge, file.path);
  std::string error;
  std::optional<std::string> text = readFileBytes(file.path, &error, kMaxDocumentFileBytes + 1);
  if (!text) throw NativeFailure("failed to read .liro document: " + error);
  return std::move(*text);
}

DocumentRecord openDocumentFile(HostBridge& bridge, const DocumentFileRef& file, DocumentPersistence& store,
                                const Clock& clock) {
  const std::string text = readDocumentFileText(bridge, file);
  return openDocumentText(text, &store, clock);
}

void ensureDefaultFolder(HostBridge& bridge) {
  if (!bridge.existsInDocuments(kDefaultFolderName)) bridge.makeDirectoryInDocuments(kDefaultFolderName);
}

std::string defaultSavePath(HostBridge& bridge, const std::string& fileName) {
  return joinPath(joinPath(bridge.documentsDir(), kDefaultFolderName), fileName);
}

std::optional<DocumentSaveResult> saveDocumentToFile(HostBridge& bridge, const DocumentRecord& document,
                                                     const std::optional<std::string>& nativePath) {
  // Serialising comes first so that a document that cannot be prepared throws before a folder is
  // made, a dialog appears or an existing file is replaced.
  PreparedDocumentSave prepared = prepareNativeDocumentSave(document);
  const std::string suggested = suggestDocumentFileName(document);
  DocumentSaveResult result;
  result.byteLength = prepared.text.size();
  if (!bridge.isNativeRuntime()) {
    result.fileName = bridge.download(suggested, prepared.text);
    result.storage = "browser_download";
    return result;
  }
  std::optional<std::string> path = nativePath;
  if (!path) {
    // The folder has to exist before the dialog opens, since the suggested path lies inside it.
    ensureDefaultFolder(bridge);
    path = bridge.saveFileDialog(kSaveDialogTitle, defaultSavePath(bridge, suggested), documentFileFilters());
    if (!path) return std::nullopt;
  }
  // A refused or failed write throws here, so a returned result means the file was written.
  bridge.writeTextFile(*path, prepared.text);
  result.fileName = lastPathSegment(*path).value_or(suggested);
  result.storage = "native_file_system";
  result.path = *path;
  return result;
}

}  // namespace liro::bridge
