/*
 * Provides the native services behind HostBridge with Qt dialogs and std::filesystem.
 * makeHostBridge picks one of two bridges: NativeHostBridge writes files itself, while
 * NoHostBridge refuses file writes and passes downloads to the app context. Both share the base
 * class's dialog wrappers, which record picked paths in scope_. The native bridge consults that
 * same scope before it writes, so a dialog's answer has to be recorded before the write that
 * follows it.
 */
#include "bridge/host_bridge.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "bridge/core/native_handoff.h"
#include "ui/app_context.h"

namespace liro::bridge {

namespace {
// Builds Qt's filter string: the two document filters become "LIRO Document (*.liro);;JSON
// (*.json)", where ";;" separates the entries and a space separates the patterns within one.
QString filterText(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const auto& filter : filters) {
    QStringList patterns;
    for (const auto& extension : filter.extensions) patterns << "*." + QString::fromStdString(extension);
    parts << QString::fromStdString(filter.name) + " (" + patterns.join(' ') + ")";
  }
  return parts.join(";;");
}

// The save dialog. A name typed with another ending than ".liro" is written with ".liro" added,
// so the dialog does not ask about replacing the name as typed: the bridge asks about the name
// actually written.
class SaveFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  // QFileDialog::accept runs the overwrite check, so the option has to be set before it. It is set
  // afresh on each attempt because the dialog stays open after a declined overwrite: an existing
  // "b.liro" is asked about, and if the user then types "a.txt" the option must change with the
  // name.
  void accept() override {
    const QStringList files = selectedFiles();
    const bool renamed = !files.isEmpty() && !files.constFirst().endsWith(".liro", Qt::CaseInsensitive);
    setOption(QFileDialog::DontConfirmOverwrite, renamed);
    QFileDialog::accept();
  }
};

class NativeHostBridge : public HostBridge {
 public:
  NativeHostBridge(HostBus& bus, std::string documentsDir)
      : HostBridge(std::make_unique<QtHostDialogs>(true)), bus_(bus), documentsDir_(std::move(documentsDir)) {
    // The scope must know the folder before makeDirectoryInDocuments or writeTextFile asks it
    // about a path there.
    scope_.setDocumentsDir(documentsDir_);
  }
  bool isNativeRuntime() const override { return true; }
  HostBus* bus() const override { return &bus_; }

  void writeTextFile(const std::string& path, const std::string& text) override {
    if (auto refusal = scope_.refusal(path)) throw NativeFailure(*refusal);
    FileResult written = writeFileAtomically(path, text);
    if (!written.ok) throw NativeFailure(written.error);
  }
  // With the error_code overload a failed lookup counts as missing instead of throwing.
  // ensureDefaultFolder then tries to create the folder, and that step reports the problem.
  bool existsInDocuments(const std::string& relative) const override {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(joinPath(documentsDir_, relative)), error);
  }
  void makeDirectoryInDocuments(const std::string& relative) override {
    const std::string path = joinPath(documentsDir_, relative);
    if (auto refusal = scope_.refusal(path)) throw NativeFailure(*refusal);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    if (error) throw NativeFailure("failed to create directory " + path + ": " + error.message());
  }
  std::string documentsDir() const override { return documentsDir_; }
  std::string download(const std::string&, const std::string&) override {
    throw NativeFailure("downloads are not available in the desktop app");
  }

 private:
  HostBus& bus_;
  std::string documentsDir_;
};

// Keeps a reference to the context, which has to outlive the bridge. Callers must branch on
// isNativeRuntime before using the bus or writing to a path, as saveDocumentToFile does.
class NoHostBridge : public HostBridge {
 public:
  explicit NoHostBridge(const ui::AppContext& context)
      : HostBridge(std::make_unique<QtHostDialogs>(false)), context_(context) {}
  bool isNativeRuntime() const override { return false; }
  HostBus* bus() const override { return nullptr; }
  void writeTextFile(const std::string&, const std::string&) override { throw NativeFailure(notAvailable()); }
  bool existsInDocuments(const std::string&) const override { return false; }
  void makeDirectoryInDocuments(const std::string&) override { throw NativeFailure(notAvailable()); }
  std::string documentsDir() const override { return {}; }
  std::string download(const std::string& fileName, const std::string& text) override {
    try {
      return context_.writeDownload(fileName, text);
    } catch (const std::exception& e) {
      throw NativeFailure(e.what());
    }
  }

 private:
  static std::string notAvailable() { return "the file system is not available without the desktop host"; }
  const ui::AppContext& context_;
};
}  // namespace

std::optional<std::string> QtHostDialogs::openFile(QWidget* parent, const std::string& title,
                                                   const std::vector<FileFilter>& filters) {
  QFileDialog::Options options;
  if (!nativeChooser_) options |= QFileDialog::DontUseNativeDialog;
  QString chosen = QFileDialog::getOpenFileName(parent, QString::fromStdString(title), QString(),
                                                filterText(filters), nullptr, options);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

std::optional<std::string> QtHostDialogs::saveFile(QWidget* parent, const std::string& title,
                                                   const std::string& defaultPath,
                                                   const std::vector<FileFilter>& filters) {
  SaveFileDialog dialog(parent, QString::fromStdString(title), QString::fromStdString(defaultPath), filterText(filters));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets ".liro", and the overwrite question is asked for it.
  dialog.setDefaultSuffix("liro");
  if (!nativeChooser_) dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst().toStdString();
}

// Maps the pressed button back to the caller's own label. Roles go by position: the first button
// accepts, the second is destructive, the third and later ones reject, so {"Save", "Discard",
// "Cancel"} gets one of each.
std::string QtHostDialogs::message(QWidget* parent, const std::string& text, const std::string& title,
                                   const std::vector<std::string>& buttons) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::NoButton, parent);
  static const QMessageBox::ButtonRole roles[] = {QMessageBox::AcceptRole, QMessageBox::DestructiveRole,
                                                  QMessageBox::RejectRole};
  std::vector<std::pair<QAbstractButton*, std::string>> added;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QPushButton* button = box.addButton(QString::fromStdString(buttons[i]), roles[std::min<std::size_t>(i, 2)]);
    added.emplace_back(button, buttons[i]);
    if (i == 0) box.setDefaultButton(button);
    // Escape and the window's close button act as this button, so dismissing the box returns its
    // label. The replace question has only two buttons, with Cancel at index 1, which is why the
    // label is tested as well as the position.
    if (i == 2 || buttons[i] == kCancelButton) box.setEscapeButton(button);
  }
  box.exec();
  for (const auto& [button, label] : added) {
    if (box.clickedButton() == button) return label;
  }
  return {};
}

HostBridge::HostBridge(std::unique_ptr<HostDialogs> dialogs) : dialogs_(std::move(dialogs)) {}
HostBridge::~HostBridge() = default;

// A null argument is ignored, since dialogs() and the wrappers below dereference dialogs_ without
// a test.
void HostBridge::setDialogs(std::unique_ptr<HostDialogs> dialogs) {
  if (dialogs) dialogs_ = std::move(dialogs);
}

// Recording the picked path is what lets a later save of the opened document go back to the same
// file through writeTextFile.
std::optional<std::string> HostBridge::openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) {
  std::optional<std::string> chosen = dialogs_->openFile(dialogParent_, title, filters);
  if (chosen) scope_.allowPicked(*chosen);
  return chosen;
}

// Settles the final name, asks about replacing when needed, and only then records the path, so a
// declined question leaves the scope unchanged. The path recorded is the one with the ending, the
// same one the caller gets back for writing.
std::optional<std::string> HostBridge::saveFileDialog(const std::string& title, const std::string& defaultPath,
                                                      const std::vector<FileFilter>& filters) {
  std::optional<std::string> chosen = dialogs_->saveFile(dialogParent_, title, defaultPath, filters);
  if (!chosen || chosen->empty()) return std::nullopt;
  // Only names ending in ".liro" can be opened again.
  std::string path = withLiroExtension(*chosen);
  // The dialog asked about replacing the name as typed; the name written is another one, so a
  // file that already has it is asked about here. Anything but "Replace" cancels the save.
  std::error_code error;
  if (path != *chosen && std::filesystem::exists(std::filesystem::path(path), error)) {
    const std::string name = lastPathSegment(path).value_or(path);
    const std::string answer =
        dialogs_->message(dialogParent_, name + " already exists. Do you want to replace it?", "Replace file",
                          {kReplaceFileButton, kCancelButton});
    if (answer != kReplaceFileButton) return std::nullopt;
  }
  scope_.allowPicked(path);
  return path;
}

std::string HostBridge::messageDialog(const std::string& text, const std::string& title,
                                      const std::vector<std::string>& buttons) {
  return dialogs_->message(dialogParent_, text, title, buttons);
}

std::string defaultDocumentsDir() {
  if (const char* overridden = std::getenv("LIRO_DOCUMENTS_DIR"); overridden && *overridden) return overridden;
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::home().filePath("Documents");
  return folder.toStdString();
}

// As std::filesystem joins them, an absolute child replaces the base: "/docs" and "/x" give "/x".
// The child has to be relative to land under the base.
std::string joinPath(const std::string& base, const std::string& child) {
  if (base.empty()) return child;
  return (std::filesystem::path(base) / child).string();
}

// The bus is dereferenced on the strength of isNativeRuntime, which is given the pointer too. The
// Documents folder is worked out once here and kept for the bridge's lifetime. The context and its
// bus must outlive the bridge, which holds a reference to one or the other.
std::unique_ptr<HostBridge> makeHostBridge(ui::AppContext& context) {
  if (isNativeRuntime(context.nativeRuntime, context.hostBus)) {
    return std::make_unique<NativeHostBridge>(*context.hostBus, defaultDocumentsDir());
  }
  return std::make_unique<NoHostBridge>(context);
}

}  // namespace liro::bridge
