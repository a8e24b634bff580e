#include "ui/export_command.h"

#include <stdexcept>
#include <utility>

#include "model/import_marker.h"
#include "store/export_settings.h"
#include "store/storage_errors.h"
#include "ui/app_context.h"
#include "ui/background_work.h"

namespace liro::ui {

namespace {
std::string idOf(const DocumentRecord& document) { return stringMember(document, "id"); }
}  // namespace

ExportCommand::ExportCommand(AppContext& context, BackgroundWork* work, std::function<void()> flushPendingEdits,
                             QObject* parent)
    : QObject(parent),
      context_(context),
      work_(work),
      flushPendingEdits_(std::move(flushPendingEdits)),
      paper_(readExportPaperSetting(context.settings.get())) {}

QString ExportCommand::setPaper(PaperSize paper) {
  // Stored even when it is the paper in use: the locale's paper is only the default until the
  // user picks one.
  if (paper != paper_) {
    paper_ = paper;
    emit paperChanged(paper);
  }
  try {
    KeyValueStore* settings = context_.settings.get();
    if (!settings) throw std::runtime_error("no settings store");
    writeExportPaperSetting(*settings, paper);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

void ExportCommand::exportOpenDocument(ExportFormat format, const Report& report) {
  const auto& current = context_.store->current();
  if (!current) return;
  exportDocument(idOf(*current), format, report);
}

void ExportCommand::exportDocument(const std::string& id, ExportFormat format, const Report& report) {
  DocumentStore& store = *context_.store;
  bool isOpen = store.current() && idOf(*store.current()) == id;
  if (isOpen && flushPendingEdits_) {
    flushPendingEdits_();
    isOpen = store.current() && idOf(*store.current()) == id;
  }
  std::optional<DocumentRecord> document;
  if (isOpen) {
    document = store.current();
  } else {
    try {
      document = context_.database->get(Table::Documents, id);
    } catch (const std::exception& e) {
      if (report) report("Export failed: " + QString::fromStdString(e.what()), true);
      return;
    }
    if (!document) {
      if (report) report("Export failed: the document is no longer in the workspace", true);
      return;
    }
  }
  // The clock is read once, here: the DOCX entries and the history entry carry the same moment.
  const std::int64_t exportedAtMs = store.clock().nowMs();
  auto build = [document = std::move(*document), format, exportedAtMs, paper = paper_]() -> Built {
    Built built;
    try {
      ExportOptions options;
      options.linkify = false;
      options.now = Clock::fixedMs(exportedAtMs);
      options.paper = paper;
      built.download = downloadExport(document, format, options, [&](const ExportFile& file) { built.file = file; });
    } catch (const std::exception& e) {
      built.download.reset();
      built.error = e.what();
    }
    return built;
  };
  auto apply = [this, id, isOpen, format, exportedAtMs, report](Built built) {
    finish(id, isOpen, format, exportedAtMs, std::move(built), report);
  };
  if (!work_) {
    apply(build());
    return;
  }
  work_->run<Built>(std::move(build), std::move(apply), [report](std::exception_ptr error) {
    if (report) report("Export failed: " + QString::fromStdString(describeException(error)), true);
  });
}

void ExportCommand::finish(const std::string& id, bool wasOpen, ExportFormat format, std::int64_t exportedAtMs,
                           Built built, const Report& report) {
  if (!built.download) {
    if (report) report("Export failed: " + QString::fromStdString(built.error), true);
    return;
  }
  std::string writtenName;
  try {
    writtenName = context_.writeDownload(built.file.fileName, built.file.content);
  } catch (const std::exception& e) {
    if (report) report("Export failed: " + QString::fromStdString(e.what()), true);
    return;
  }
  // The history names the export's own file name; the status line names the file as written (a
  // name already taken in the folder was numbered).
  const ExportDownload& download = *built.download;
  const Clock at = Clock::fixedMs(exportedAtMs);
  DocumentStore& store = *context_.store;
  if (flushPendingEdits_) flushPendingEdits_();
  const auto& current = store.current();
  const bool openNow = current && idOf(*current) == id;
  if (report) {
    // What the file leaves out is said beside its name, as a status and not as an error: the file
    // was written all the same.
    std::string text = "Exported: " + writtenName;
    if (!download.notice.empty()) text += " · " + download.notice;
    report(QString::fromStdString(text), false);
  }
  if (openNow) {
    // Recorded into the document as it is now, edits made during the export included; never
    // into an import preview.
    if (isImportPreviewDocument(*current)) return;
    DocumentRecord recorded =
        recordExport(*current, format, download.fileName, download.mimeType, download.extension, at);
    store.saveDocument(recorded);
    emit exported(QString::fromStdString(id));
    return;
  }
  // The open document was left while its export ran: nothing is recorded.
  if (wasOpen) return;
  // Another document takes its history without being opened; its row is read again so a change
  // made meanwhile is kept.
  const bool saved = runDbOperation(
      [&] {
        std::optional<DocumentRecord> stored = context_.database->get(Table::Documents, id);
        if (!stored || isImportPreviewDocument(*stored)) return;
        commitDocument(store.persistence(),
                       recordExport(*stored, format, download.fileName, download.mimeType, download.extension, at),
                       store.clock());
      },
      "saveDocument", store.errors(), store.clock());
  if (!saved) {
    const auto& error = store.errors().state().error;
    if (report) {
      report("The export history could not be saved: " + QString::fromStdString(error ? error->message : ""), true);
    }
    return;
  }
  emit exported(QString::fromStdString(id));
}

}  // namespace liro::ui
