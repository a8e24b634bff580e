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
#include <stdexcept>
#include <utility>

#include "base/files.h"
#include "import/import_pipeline.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/background_work.h"

namespace liro::ui {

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
      flushPendingEdits_(std::move(flushPendingEdits)) {}

ImportControls::~ImportControls() {
  if (qApp) qApp->removeEventFilter(this);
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
  ++pending_;
  // Everything that grows with the document happens here, on the worker: reading, parsing, the
  // copy the store opens and the render check. The UI thread only swaps the results in.
  auto parse = [path, options, check]() -> DocumentStore::PreparedImport {
    DocumentStore::ImportOutcome outcome;
    try {
      outcome.preview = importLocalDocument(readImportFile(path), options);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return DocumentStore::prepareImportPreview(std::move(outcome), check);
  };
  auto hold = [this, reportStatus](DocumentStore::PreparedImport prepared) {
    --pending_;
    // Edits typed into the document being replaced are saved first.
    if (flushPendingEdits_) flushPendingEdits_();
    DocumentStore& store = *context_.store;
    const bool held = store.applyLocalDocumentImport(prepared);
    // The document and the import it replaced may be as large as the new one: freed on the worker.
    if (work_) work_->dispose(std::move(prepared));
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
  work_->run<DocumentStore::PreparedImport>(std::move(parse), std::move(hold));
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
