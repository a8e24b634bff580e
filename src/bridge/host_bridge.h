// The front end's one door to native services: host commands and events, the open, save and
// message dialogs, file writes limited by the file scope, and the Documents folder. The native
// bridge serves the app inside its host; the no-host bridge serves the app started without one
// (no host commands, Qt's own file chooser, saves written as downloads).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/core/document_paths.h"
#include "host/core/host_bus.h"

class QWidget;

namespace liro::ui {
struct AppContext;
}

namespace liro::bridge {

// The buttons of the question asked before a save replaces a file.
inline constexpr const char* kReplaceFileButton = "Replace";
inline constexpr const char* kCancelButton = "Cancel";

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// The dialogs the bridge shows. Tests replace them with scripted answers.
class HostDialogs {
 public:
  virtual ~HostDialogs() = default;
  // The chosen path, or none when cancelled.
  virtual std::optional<std::string> openFile(QWidget* parent, const std::string& title,
                                              const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> saveFile(QWidget* parent, const std::string& title, const std::string& defaultPath,
                                              const std::vector<FileFilter>& filters) = 0;
  // A warning with the given buttons; the label of the pressed one, empty when dismissed.
  virtual std::string message(QWidget* parent, const std::string& text, const std::string& title,
                              const std::vector<std::string>& buttons) = 0;
};

// Qt's file dialogs and message box. nativeChooser false uses Qt's own file dialog, as the
// no-host runtime does.
class QtHostDialogs : public HostDialogs {
 public:
  explicit QtHostDialogs(bool nativeChooser) : nativeChooser_(nativeChooser) {}
  std::optional<std::string> openFile(QWidget* parent, const std::string& title,
                                      const std::vector<FileFilter>& filters) override;
  std::optional<std::string> saveFile(QWidget* parent, const std::string& title, const std::string& defaultPath,
                                      const std::vector<FileFilter>& filters) override;
  std::string message(QWidget* parent, const std::string& text, const std::string& title,
                      const std::vector<std::string>& buttons) override;

 private:
  bool nativeChooser_;
};

class HostBridge {
 public:
  explicit HostBridge(std::unique_ptr<HostDialogs> dialogs);
  virtual ~HostBridge();
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  virtual bool isNativeRuntime() const = 0;
  // The host's bus; null outside the native runtime.
  virtual HostBus* bus() const = 0;

  void setDialogs(std::unique_ptr<HostDialogs> dialogs);
  HostDialogs& dialogs() { return *dialogs_; }
  // The window the dialogs belong to.
  void setDialogParent(QWidget* parent) { dialogParent_ = parent; }
  QWidget* dialogParent() const { return dialogParent_; }

  // The open and save dialogs. A file picked here may be written until the process ends. The
  // save dialog's answer ends in ".liro" (added when typed otherwise); when adding it names a
  // file that exists, the user is asked before it is replaced, and declining cancels the save.
  std::optional<std::string> openFileDialog(const std::string& title, const std::vector<FileFilter>& filters);
  std::optional<std::string> saveFileDialog(const std::string& title, const std::string& defaultPath,
                                            const std::vector<FileFilter>& filters);
  std::string messageDialog(const std::string& text, const std::string& title, const std::vector<std::string>& buttons);

  // Writes the text as UTF-8 in place of the file, atomically (a temporary file beside it,
  // flushed, renamed). Throws NativeFailure with the reason: outside the file scope, or the write
  // failed.
  virtual void writeTextFile(const std::string& path, const std::string& text) = 0;
  // Relative to the Documents folder.
  virtual bool existsInDocuments(const std::string& relative) const = 0;
  // Relative to the Documents folder, with its parents. Throws NativeFailure.
  virtual void makeDirectoryInDocuments(const std::string& relative) = 0;
  virtual std::string documentsDir() const = 0;
  // The platform's download of a file: written under a name not yet taken in the Downloads
  // folder. Returns that name. Throws NativeFailure.
  virtual std::string download(const std::string& fileName, const std::string& text) = 0;

  const FileScope& fileScope() const { return scope_; }

 protected:
  FileScope scope_;

 private:
  std::unique_ptr<HostDialogs> dialogs_;
  QWidget* dialogParent_ = nullptr;
};

// LIRO_DOCUMENTS_DIR when set and not empty, else the platform's Documents folder.
std::string defaultDocumentsDir();
// Joins path parts with the platform's separator.
std::string joinPath(const std::string& base, const std::string& child);

// The bridge of the runtime the context runs in: native when the app runs inside its host (it
// asked for the native runtime and the host's bus is there), else the no-host one.
std::unique_ptr<HostBridge> makeHostBridge(ui::AppContext& context);

}  // namespace liro::bridge
