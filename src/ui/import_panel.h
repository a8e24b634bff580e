// The import panel over the document area: the held import report (a preview or a failed import)
// with its source, blocks, text, unsupported constructs, warnings and privacy promise, the "Keep
// structure" choice of a file's import, and the Render check panel below it; or the Render check
// panel alone when the store holds render diagnostics without a report. Long content scrolls
// inside the card.
#pragma once

#include <QFrame>
#include <QString>

#include <optional>
#include <string>

#include "import/import_pipeline.h"
#include "store/storage_errors.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QWidget;

namespace liro::ui {

struct AppContext;
class BackgroundWork;
class RenderCheckPanel;

inline constexpr const char* kImportPrivacyText = "no source upload, no cloud AI, no full path stored";

// What the panel shows of a report, compared to tell whether anything changed.
struct ImportReportView {
  bool failed = false;
  QString format;       // the source format, shown as a badge
  QString source;       // the base name
  QString blocks;       // 'heading 2, paragraph 5' or "No imported blocks"
  QString text;         // '1520 chars, 4 headings, 0 tables'
  QString unsupported;  // the codes joined by ", ", or "None"
  QString warnings;     // joined by ", ", or "None"
  bool operator==(const ImportReportView&) const = default;
};
ImportReportView importReportViewOf(const ImportReport& report);

// "page 3 of 40", with " (OCR)" while the page is read by OCR; "Reading file…" before the
// first page is known.
QString importProgressText(const ImportProgress& progress);

class ImportPanel : public QFrame {
  Q_OBJECT

 public:
  ImportPanel(AppContext& context, BackgroundWork* work, QWidget* parent = nullptr);
  ~ImportPanel() override;

  // A report, or render diagnostics not closed by the user, are held: the panel has something
  // to show.
  bool hasContent() const;
  // The Render check is shown on its own (no report held) and can be closed.
  bool isCheckShownAlone() const;
  // Closes the Render check shown on its own; it shows again when the check changes or another
  // document opens. Returns whether it was shown.
  bool closeCheck();
  bool hasReport() const { return report_.has_value(); }
  RenderCheckPanel* renderCheck() const { return renderCheck_; }
  // The heading ("Import preview" / "Import failed"; "Render check" alone) and a row's value
  // ("Source", "Blocks", "Text", "Unsupported", "Warnings", "Privacy").
  QString heading() const;
  QString rowValue(const QString& row) const;

  // Re-reads the store; emits contentChanged when what the panel shows changed.
  void refresh();

  // A running import: while it runs the panel shows its file, its progress with a bar and a
  // Cancel button instead of the report; when it ends the panel shows the store again.
  void showImportStarted(const QString& fileName);
  void showImportProgress(const ImportProgress& progress);
  void showImportEnded();
  bool isImportRunning() const { return running_; }
  // What the progress line says ("page 3 of 40"), empty while no import runs.
  QString progressText() const;

  // The "Keep structure" check box under the report of a file's import. setKeepStructure shows
  // the choice without reporting it back; the user's clicks are sent as keepStructureToggled.
  void setKeepStructure(bool keep);
  bool keepStructure() const;
  QCheckBox* keepStructureBox() const { return keepStructureBox_; }

  // 440 px wide, as tall as the content (the caller caps it to the room it has).
  QSize sizeHint() const override;

 signals:
  // Not used: the panel has no commands to report on.
  void statusMessage(const QString& text, bool isError);
  void contentChanged();
  // Cancel was pressed while an import runs.
  void cancelRequested();
  // The user switched "Keep structure".
  void keepStructureToggled(bool keep);

 private:
  void displayReport(const ImportReportView& view);
  void updateMode();

  AppContext& context_;
  std::optional<ImportReportView> report_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* reportSection_ = nullptr;
  QWidget* progressSection_ = nullptr;
  QLabel* progressFile_ = nullptr;
  QLabel* progressLine_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  bool running_ = false;
  QLabel* heading_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* sourceValue_ = nullptr;
  QLabel* blocksValue_ = nullptr;
  QLabel* textValue_ = nullptr;
  QLabel* unsupportedValue_ = nullptr;
  QLabel* warningsValue_ = nullptr;
  QLabel* privacyValue_ = nullptr;
  QCheckBox* keepStructureBox_ = nullptr;
  RenderCheckPanel* renderCheck_ = nullptr;
  // The Render check shown on its own was closed, for the document of this id.
  bool checkClosed_ = false;
  std::optional<std::string> checkDocumentId_;
  SubscriptionId subscription_ = 0;
};

}  // namespace liro::ui
