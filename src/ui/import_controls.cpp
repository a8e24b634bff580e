#include "ui/import_controls.h"

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/files.h"
#include "import/import_pipeline.h"
#include "import/pdf_ocr.h"
#include "store/import_settings.h"
#include "store/pdf_import_settings.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/background_work.h"
#include "ui/pdf_import_settings_dialog.h"

namespace liro::ui {

// One import from its start to its end. The worker reports progress into it; the UI thread is
// told at most once per turn of its event loop, and takes the latest report then.
struct ImportControls::RunningImport {
  ImportCancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  ImportControls* receiver = nullptr;  // cleared when the controls go; guarded by mutex
  ImportProgress latest;
  bool posted = false;  // a delivery is queued and has not run yet
  QString path;
  bool reportStatus = false;
  // Cancelled because the same file is imported again with another choice: it ends silently.
  bool superseded = false;

  bool cancelled() const { return cancel->load(); }
};

namespace {

// The file as a chooser or a drop reports it: base name, size, last change, media type, bytes.
// Runs on the worker thread. A file that cannot be read fails with the reason.
ImportFile readImportFile(const QString& path) {
  const QFileInfo info(path);
  ImportFile file;
  file.name = info.fileName().toStdString();
  std::string error;
  std::optional<std::string> bytes = readFileBytes(path.toStdString(), &error);
  if (!bytes) throw std::runtime_error("cannot read " + file.name + ": " + error);
  file.bytes = std::move(*bytes);
  file.size = file.bytes.size();
  const QDateTime modified = info.lastModified();
  if (modified.isValid() && modified.toMSecsSinceEpoch() > 0) file.lastModifiedMs = modified.toMSecsSinceEpoch();
  // What a browser reports as the file's type: known from its name, else from its first bytes.
  const qsizetype head = static_cast<qsizetype>(std::min<std::size_t>(file.bytes.size(), 4096));
  const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(
      QString::fromStdString(file.name), QByteArray::fromRawData(file.bytes.data(), head));
  if (type.isValid() && !type.isDefault()) file.mediaType = type.name().toStdString();
  return file;
}

bool carriesFiles(const QMimeData* data) { return !firstDroppedFile(data).isEmpty(); }

}  // namespace

std::vector<bridge::FileFilter> importFileFilters() {
  // The HTML readers take the XHTML and ".html5" names as well; the chooser offers what they read.
  return {{"Importable documents", {"docx", "html", "htm", "xhtml", "xht", "html5", "md", "markdown", "pdf", "txt"}},
          {"Word documents", {"docx"}},
          {"HTML", {"html", "htm", "xhtml", "xht", "html5"}},
          {"Markdown", {"md", "markdown"}},
          {"Text PDF", {"pdf"}},
          {"Plain text", {"txt"}}};
}

QString firstDroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  }
  return {};
}

ImportControls::ImportControls(AppContext& context, bridge::HostBridge& bridge, BackgroundWork* work,
                               std::function<void()> flushPendingEdits, QObject* parent)
    : QObject(parent),
      context_(context),
      bridge_(bridge),
      work_(work),
      flushPendingEdits_(std::move(flushPendingEdits)),
      keepStructure_(readKeepStructureSetting(context.settings.get())) {}

ImportControls::~ImportControls() {
  // A worker still reading a file posts nothing more to this object.
  for (const auto& running : running_) {
    running->cancel->store(true);
    std::lock_guard lock(running->mutex);
    running->receiver = nullptr;
  }
  if (qApp) qApp->removeEventFilter(this);
}

void ImportControls::cancelImports() {
  for (const auto& running : running_) running->cancel->store(true);
}

void ImportControls::setKeepStructure(bool keep) {
  if (keep == keepStructure_) return;
  keepStructure_ = keep;
  emit keepStructureChanged(keep);
  try {
    KeyValueStore* settings = context_.settings.get();
    if (!settings) throw std::runtime_error("no settings store");
    writeKeepStructureSetting(*settings, keep);
  } catch (const std::exception& e) {
    // The choice holds until the app closes all the same.
    emit statusMessage(QString("Keep structure could not be remembered: ") + QString::fromUtf8(e.what()), true);
  }
  if (!running_.empty()) {
    // The file being read is read again with the new choice; the reading under way is dropped.
    const std::shared_ptr<RunningImport> latest = running_.back();
    for (const auto& running : running_) {
      running->superseded = true;
      running->cancel->store(true);
    }
    previewFile(latest->path, latest->reportStatus);
    return;
  }
  const std::optional<ImportReport>& held = context_.store->state().importReport;
  if (heldFile_ && held && *held == heldFile_->report) {
    const HeldFile file = *heldFile_;
    previewFile(file.path, file.reportStatus);
  }
}

QDialog* ImportControls::editPdfSettings(QWidget* parent) {
  // The languages are listed when the dialog opens: data installed since shows next time.
  auto* dialog = new PdfImportSettingsDialog(context_.settings.get(), installedOcrLanguages(), parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QDialog::accepted, this, [this] { emit statusMessage("PDF import settings saved.", false); });
  dialog->open();
  return dialog;
}

void ImportControls::deliverProgress(const std::shared_ptr<RunningImport>& running) {
  ImportProgress progress;
  {
    std::lock_guard lock(running->mutex);
    running->posted = false;
    progress = running->latest;
  }
  // Only the latest import shows its progress, and none once it is asked to stop.
  if (running_.empty() || running_.back() != running || running->cancelled()) return;
  emit importProgress(progress);
}

void ImportControls::endImport(const std::shared_ptr<RunningImport>& running) {
  {
    std::lock_guard lock(running->mutex);
    running->receiver = nullptr;
  }
  running_.erase(std::remove(running_.begin(), running_.end(), running), running_.end());
  if (running_.empty()) emit importEnded();
}

void ImportControls::chooseFile() {
  // The chooser answers with a file or with nothing; a cancelled choice does nothing.
  std::optional<std::string> chosen = bridge_.openFileDialog(kImportDialogTitle, importFileFilters());
  if (!chosen || chosen->empty()) return;
  previewFile(QString::fromStdString(*chosen), true);
}

void ImportControls::previewFile(const QString& path, bool reportStatus) {
  DocumentStore& store = *context_.store;
  store.beginImportPreview();
  // The import and its render check read the clock once; it is read here, on the UI thread,
  // with the check's session id, for the worker.
  const DocumentStore::ImportCheckSettings check = store.importCheckSettings();
  ImportOptions options = store.importOptions();
  options.now = check.now;
  options.keepStructure = keepStructure_;
  auto running = std::make_shared<RunningImport>();
  running->receiver = this;
  running->path = path;
  running->reportStatus = reportStatus;
  options.cancel = running->cancel;
  // Called on the worker thread: the report waits in `running` for the UI thread.
  options.progress = [weak = std::weak_ptr<RunningImport>(running)](const ImportProgress& progress) {
    const std::shared_ptr<RunningImport> running = weak.lock();
    if (!running) return;
    std::lock_guard lock(running->mutex);
    running->latest = progress;
    if (running->posted || !running->receiver) return;
    running->posted = true;
    ImportControls* receiver = running->receiver;
    QMetaObject::invokeMethod(
        receiver, [receiver, running] { receiver->deliverProgress(running); }, Qt::QueuedConnection);
  };
  running_.push_back(running);
  ++pending_;
  emit importStarted(QFileInfo(path).fileName());
  // Everything that grows with the document happens here, on the worker: reading, parsing, the
  // copy the store opens and the render check. The UI thread only swaps the results in.
  auto parse = [path, options, check]() -> DocumentStore::PreparedImport {
    DocumentStore::ImportOutcome outcome;
    try {
      if (options.cancel->load()) throw ImportCancelled();
      ImportPreview preview = importLocalDocument(readImportFile(path), options);
      // Readers that do not look at the flag finish; what they read is dropped all the same.
      if (options.cancel->load()) throw ImportCancelled();
      outcome.preview = std::move(preview);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return DocumentStore::prepareImportPreview(std::move(outcome), check);
  };
  auto hold = [this, reportStatus, running](DocumentStore::PreparedImport prepared) {
    --pending_;
    // Cancelled after the worker finished: dropped as well.
    if (running->cancelled()) prepared.cancelled = true;
    DocumentStore& store = *context_.store;
    if (prepared.cancelled) {
      store.applyLocalDocumentImport(prepared);
      if (work_) work_->dispose(std::move(prepared));
      endImport(running);
      if (!running->superseded) emit statusMessage(kImportCancelledText, false);
      return;
    }
    // Edits typed into the document being replaced are saved first.
    if (flushPendingEdits_) flushPendingEdits_();
    const bool held = store.applyLocalDocumentImport(prepared);
    // The report now held (of the preview or of the failure) is this file's.
    if (const auto& report = store.state().importReport) {
      heldFile_ = HeldFile{running->path, *report, reportStatus};
    } else {
      heldFile_.reset();
    }
    // The document and the import it replaced may be as large as the new one: freed on the worker.
    if (work_) work_->dispose(std::move(prepared));
    endImport(running);
    if (!reportStatus) return;
    const auto& report = store.state().importReport;
    if (held && report) {
      emit statusMessage("Import preview: " + QString::fromStdString(formatImportReportLabel(*report)), false);
    } else if (!held && report) {
      emit statusMessage("Import failed: " + QString::fromStdString(formatImportReportLabel(*report)), true);
    } else {
      emit statusMessage("Import preview failed.", true);
    }
  };
  if (!work_) {
    hold(parse());
    return;
  }
  // Work that failed outside the import itself (out of memory, say) still ends the import.
  auto fail = [this, running](std::exception_ptr error) {
    if (std::find(running_.begin(), running_.end(), running) != running_.end()) {
      --pending_;
      endImport(running);
    }
    emit statusMessage("Import preview failed: " + QString::fromStdString(describeException(error)), true);
  };
  work_->run<DocumentStore::PreparedImport>(std::move(parse), std::move(hold), std::move(fail));
}

bool ImportControls::commit() {
  if (flushPendingEdits_) flushPendingEdits_();
  std::optional<DocumentRecord> committed = context_.store->commitImportPreview();
  if (!committed) {
    emit statusMessage("Import 저장 실패", true);
    return false;
  }
  emit statusMessage("Import 저장됨: " + QString::fromStdString(stringMember(*committed, "title")), false);
  context_.navigation.push(documentRoute(stringMember(*committed, "id")));
  return true;
}

void ImportControls::dismiss() {
  context_.store->clearImportPreview();
  emit statusCleared();
  // The preview's document went with it: the document of the route is open (and editable) again,
  // as the sidebar shows it.
  if (!context_.store->current()) context_.navigation.refresh();
}

// ---- the drop target ---------------------------------------------------------------------------

void ImportControls::setDropArea(QWidget* area) {
  area_ = area;
  area->setAcceptDrops(true);
  auto* overlay = new QLabel(QString::fromUtf8(kDropOverlayText), area);
  overlay->setObjectName("ImportDropOverlay");
  overlay->setAlignment(Qt::AlignCenter);
  overlay->setWordWrap(true);
  overlay->setAcceptDrops(true);
  overlay->hide();
  overlay_ = overlay;
  // Drags reach the widget under the pointer first (the editor takes text drops); the filter sees
  // them before it does, so a file drag anywhere in the area is the import's.
  qApp->installEventFilter(this);
}

bool ImportControls::isInDropArea(QObject* watched) const {
  if (!area_ || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  return widget == area_ || area_->isAncestorOf(widget);
}

void ImportControls::showOverlay() {
  if (!overlay_ || !area_) return;
  overlay_->setGeometry(area_->rect());
  overlay_->raise();
  overlay_->show();
}

void ImportControls::hideOverlay() {
  overlayEntered_ = false;
  if (overlay_) overlay_->hide();
}

void ImportControls::takeDrop(QDropEvent* event) {
  const QString path = firstDroppedFile(event->mimeData());
  hideOverlay();
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // A dropped file is previewed without a status line; its panel shows what came of it.
  if (!path.isEmpty()) previewFile(path, false);
}

bool ImportControls::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      if (!isInDropArea(watched)) break;
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!carriesFiles(drag->mimeData())) break;  // text and tree-item drags are the widgets' own
      if (watched == overlay_) overlayEntered_ = true;
      if (!overlay_->isVisible()) showOverlay();
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::DragLeave: {
      if (!overlay_ || !overlay_->isVisible()) break;
      if (watched == overlay_) {
        hideOverlay();
        return true;
      }
      if (!isInDropArea(watched)) break;
      // The widget the drag first entered hands it over to the overlay above it: that is not
      // leaving the area. Leaving straight from that widget is, once the overlay got nothing.
      QTimer::singleShot(0, this, [this] {
        if (!overlayEntered_) hideOverlay();
      });
      return true;
    }
    case QEvent::Drop: {
      if (!isInDropArea(watched)) break;
      auto* drop = static_cast<QDropEvent*>(event);
      if (!carriesFiles(drop->mimeData())) break;
      takeDrop(drop);
      return true;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace liro::ui
