// The header's import commands: a file chosen with "Import" or dropped on the document area
// becomes an import preview (read and parsed on the worker thread, held by the store on the UI
// thread); "Commit import" stores it and "Dismiss" drops it.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/host_bridge.h"
#include "import/import_pipeline.h"

class QDialog;
class QDropEvent;
class QMimeData;

namespace liro::ui {

struct AppContext;
class BackgroundWork;

inline constexpr const char* kImportDialogTitle = "Import document";
inline constexpr const char* kDropOverlayText = "Drop DOCX, HTML, Markdown, or text PDF to preview import";
inline constexpr const char* kImportCancelledText = "Import cancelled.";
inline constexpr const char* kKeepStructureText = "Keep structure";
inline constexpr const char* kKeepStructureCommand = "Keep structure on import";
inline constexpr const char* kKeepStructureToolTip =
    "Read DOCX, Markdown and HTML files with their heading levels, nested lists, quotes, code, "
    "formatting and links, and their tables as grids";

// The file kinds the chooser offers: DOCX, HTML, Markdown, PDF and plain text.
std::vector<bridge::FileFilter> importFileFilters();
// The first local file a drag carries, or empty when it carries none.
QString firstDroppedFile(const QMimeData* data);

class ImportControls : public QObject {
  Q_OBJECT
 public:
  // flushPendingEdits hands the editor's waiting edits to the store before the open document is
  // replaced or committed. Without `work` the import runs on the calling thread.
  ImportControls(AppContext& context, bridge::HostBridge& bridge, BackgroundWork* work,
                 std::function<void()> flushPendingEdits, QObject* parent = nullptr);
  ~ImportControls() override;

  // "Import": the chooser for one file; a chosen file is previewed with a status line.
  void chooseFile();
  // Reads and imports the file as a preview; reportStatus puts the outcome on the status line.
  void previewFile(const QString& path, bool reportStatus);
  // "Commit import": stores the open preview and routes to it. False when it failed.
  bool commit();
  // "Dismiss": drops the held import and clears the status line.
  void dismiss();
  // Imports started and not yet held (or failed).
  int pendingImports() const { return pending_; }
  // Asks every running import to stop. Each ends as if it had not been started: the open document
  // and the import held before stay, no failure is reported, and the status line says
  // "Import cancelled.". An import whose result arrives after the request is dropped too.
  void cancelImports();
  // "Keep structure": whether DOCX, Markdown and HTML files are read with their structure. Read
  // from the settings store when the controls are made; every import started afterwards takes it.
  bool keepStructure() const { return keepStructure_; }
  // Changes and remembers the choice. When the held import (its preview or its failed report)
  // came from a file, that file is imported again at once with the new choice, as a new import
  // would be; an import of a file still running is started again with it instead.
  void setKeepStructure(bool keep);
  // "PDF import settings…": opens the settings dialog over `parent` (window-modal, deleted when
  // closed) and returns it. The next import reads what it stores.
  QDialog* editPdfSettings(QWidget* parent);

  // Makes the widget (and everything inside it) the drop target for files, with the overlay
  // shown over it while files are dragged there.
  void setDropArea(QWidget* area);
  QWidget* dropArea() const { return area_; }
  QLabel* dropOverlay() const { return overlay_; }

 signals:
  void statusMessage(const QString& text, bool isError);
  void statusCleared();
  // An import of the file (its base name) began; it runs until importEnded.
  void importStarted(const QString& fileName);
  // How far the latest import is. Sent on the UI thread; reports that arrive faster than the UI
  // thread takes them are merged into the latest.
  void importProgress(const liro::ImportProgress& progress);
  // The latest import was held, failed or was cancelled; no import runs any more.
  void importEnded();
  // The "Keep structure" choice changed (or could not be changed and stays as it is).
  void keepStructureChanged(bool keep);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct RunningImport;
  void deliverProgress(const std::shared_ptr<RunningImport>& running);
  void endImport(const std::shared_ptr<RunningImport>& running);
  bool isInDropArea(QObject* watched) const;
  void showOverlay();
  void hideOverlay();
  void takeDrop(QDropEvent* event);

  AppContext& context_;
  bridge::HostBridge& bridge_;
  BackgroundWork* work_ = nullptr;
  std::function<void()> flushPendingEdits_;
  QPointer<QWidget> area_;
  QPointer<QLabel> overlay_;
  // The overlay took the drag over from the widget it first entered.
  bool overlayEntered_ = false;
  int pending_ = 0;
  // The imports started and not yet ended, oldest first.
  std::vector<std::shared_ptr<RunningImport>> running_;
  bool keepStructure_ = false;
  // The file whose import the store holds, with the report it held then: the held import is that
  // file's while the store still holds the same report.
  struct HeldFile {
    QString path;
    ImportReport report;
    bool reportStatus = false;
  };
  std::optional<HeldFile> heldFile_;
};

}  // namespace liro::ui
