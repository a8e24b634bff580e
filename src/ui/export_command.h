// The one export command of the app, behind the header's Export menu, the native menu's export
// items and the sidebar's context menu: the file is built on the worker thread, then written to
// the Downloads folder, recorded in the document's export history and reported on the UI thread.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "export/export.h"

namespace liro::ui {

struct AppContext;
class BackgroundWork;

class ExportCommand : public QObject {
  Q_OBJECT
 public:
  // Where a run reports: "Exported: <file name>" (then " · " and what the user should know about
  // the file, when there is something) or "Export failed: <message>".
  using Report = std::function<void(const QString& text, bool isError)>;

  // flushPendingEdits hands the editor's waiting edits to the store, so an export of the open
  // document shows what the editor shows. Without `work` the export runs on the calling thread.
  ExportCommand(AppContext& context, BackgroundWork* work, std::function<void()> flushPendingEdits,
                QObject* parent = nullptr);

  // Exports the open document; nothing happens when none is open.
  void exportOpenDocument(ExportFormat format, const Report& report);
  // Exports a document of the workspace: the open one as the editor shows it, any other as it is
  // stored. The history goes into the open document (when it is still the open one and not an
  // import preview) or into the stored row of the other.
  void exportDocument(const std::string& id, ExportFormat format, const Report& report);

  // The paper of the paginated PDF: the stored choice (the locale's when none), passed to every
  // export from the next one on.
  PaperSize paper() const { return paper_; }
  // Takes the user's choice and stores it; returns why it could not be stored (the choice holds
  // until the app closes all the same), or an empty text.
  QString setPaper(PaperSize paper);

 signals:
  // A document's export history changed.
  void exported(const QString& documentId);
  void paperChanged(liro::PaperSize paper);

 private:
  // What the worker hands back: the built file, or the reason it could not be built.
  struct Built {
    std::optional<ExportDownload> download;
    ExportFile file;
    std::string error;
  };
  void finish(const std::string& id, bool wasOpen, ExportFormat format, std::int64_t exportedAtMs, Built built,
              const Report& report);

  AppContext& context_;
  BackgroundWork* work_ = nullptr;
  std::function<void()> flushPendingEdits_;
  PaperSize paper_;
};

}  // namespace liro::ui
