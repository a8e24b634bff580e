// Moving `.liro` files between the disk and the app: choosing a file to open, reading and opening
// it into the local database, and writing a document to a known or a chosen path (or, without the
// desktop host, as a download).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/clock.h"
#include "model/document.h"
#include "model/document_file.h"

namespace liro::bridge {

class HostBridge;

inline constexpr const char* kDefaultFolderName = "LIRO";
inline constexpr const char* kOpenDialogTitle = "Open LIRO document";
inline constexpr const char* kSaveDialogTitle = "Save LIRO document";

// A file to open: one on disk named by its path (native), or one picked in the no-host
// runtime's chooser, whose text is read directly.
struct DocumentFileRef {
  bool nativeFile = true;  // kind "native_file"
  std::string path;
  std::string name;
};

struct DocumentSaveResult {
  std::string fileName;
  std::size_t byteLength = 0;
  std::string storage;  // "native_file_system" or "browser_download"
  std::optional<std::string> path;
};

std::vector<struct FileFilter> documentFileFilters();

// The open dialog (native) or Qt's own chooser (no host); none when cancelled.
std::optional<DocumentFileRef> chooseDocumentFile(HostBridge& bridge);
// The file's text, after its name passed the ".liro" check. Throws LiroDocumentValidationError
// for another name, NativeFailure for a read failure.
std::string readDocumentFileText(HostBridge& bridge, const DocumentFileRef& file);
// Reads, validates and commits the file's document under the id it carries; returns it.
DocumentRecord openDocumentFile(HostBridge& bridge, const DocumentFileRef& file, DocumentPersistence& store,
                                const Clock& clock = Clock::system());
// Through the host's read command. Throws NativeFailure.
std::string readNativeDocumentText(HostBridge& bridge, const std::string& path);

// Serialises and validates the document (prepareNativeDocumentSave), then writes it to
// nativePath, or to the path chosen in the save dialog, or (no host) as a download. None when the
// dialog was cancelled.
std::optional<DocumentSaveResult> saveDocumentToFile(HostBridge& bridge, const DocumentRecord& document,
                                                     const std::optional<std::string>& nativePath);
// Makes "LIRO" in the Documents folder when it is missing.
void ensureDefaultFolder(HostBridge& bridge);
// Documents/LIRO/fileName.
std::string defaultSavePath(HostBridge& bridge, const std::string& fileName);

}  // namespace liro::bridge
