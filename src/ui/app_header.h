// The header of the main window, 40 px high: the wordmark and where documents are kept, then the
// file commands, the import controls, the AI panel toggles, the status line, the session status,
// the export menu, the latest export, the split and theme toggles and, without the desktop host,
// the link to the hosted web edition. Narrower than 1024 px it leaves out the session status and
// the latest export; narrower than 1280 px, the PDF import settings button beside Import (the
// File menu has them too).
#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/export.h"
#include "ui/status_message.h"

class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace liro {
class KeyValueStore;
}

namespace liro::bridge {
class NativeDocumentCommands;
}

namespace liro::ui {

struct AppContext;
class BackgroundWork;
class ElidingLabel;
class ExportCommand;
class ImportControls;

// The setting that holds the address of the hosted web edition, and its value when unset.
inline constexpr const char* kHostedEditionUrlKey = "liro.hostedEditionUrl";
inline constexpr const char* kDefaultHostedEditionUrl = "https://liro.invalid/";
inline constexpr const char* kHostedEditionLinkText = "영구 저장 · 자동 관리 → 데스크탑 앱";
// The stored address when it is a web address (http or https), else the default.
QUrl hostedEditionUrl(KeyValueStore* settings);

class AppHeader : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;
  static constexpr int kWideWidth = 1024;  // from here on: session status and latest export
  // Below this width the buttons draw with narrower padding and gaps, so that every control of a
  // busy header (import held, recents, session status) still fits a window at its minimum width.
  static constexpr int kCompactWidth = 1280;
  static constexpr int kRecentMenuWidth = 224;
  static constexpr int kStatusWidthChars = 36;

  AppHeader(AppContext& context, bridge::NativeDocumentCommands& commands, ImportControls& imports,
            ExportCommand& exports, BackgroundWork* work, QWidget* parent = nullptr);
  ~AppHeader() override;

  // The status line: the message replaces the one shown; none clears it.
  void showStatus(const std::optional<StatusMessage>& message);
  const std::optional<StatusMessage>& lastStatus() const { return lastStatus_; }
  QLabel* statusLine() const;

  // The export command of the Export menu and the native menu, reporting on the status line.
  void exportOpenDocument(ExportFormat format);

  bool isAiOutputOpen() const { return aiOutputOpen_; }
  bool isAiPatchOpen() const { return aiPatchOpen_; }
  // Opening one AI panel closes the other.
  void setAiOutputOpen(bool open);
  void setAiPatchOpen(bool open);

  QMenu* exportMenu() const { return exportMenu_; }
  QMenu* recentMenu() const { return recentMenu_; }
  // The first three exports of the open document, as the menu and the latest-export line show.
  const std::vector<RecentExport>& recentExportList() const { return recentExports_; }
  // The text of the session status, or empty while it has nothing to show.
  QString sessionStatusText() const;

  // Opens the hosted edition's address (the system browser); tests replace it.
  void setUrlOpener(std::function<void(const QUrl&)> opener) { openUrl_ = std::move(opener); }

 signals:
  // An AI panel was opened or closed.
  void panelsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildControls();
  void setCompact(bool compact);
  void rebuildRecentMenu();
  void rebuildExportMenu();
  void refreshFromStore();
  void refreshSessionStatus();
  void refreshRecentExports();
  void applyUiState();
  void applyVisibility();
  QToolButton* addButton(const char* objectName, const QString& text, bool checkable = false);

  AppContext& context_;
  bridge::NativeDocumentCommands& commands_;
  ImportControls& imports_;
  ExportCommand& exports_;
  BackgroundWork* work_ = nullptr;
  bool native_ = false;
  bool wide_ = true;
  bool compact_ = false;
  bool aiOutputOpen_ = false;
  bool aiPatchOpen_ = false;
  bool importHeld_ = false;
  std::optional<StatusMessage> lastStatus_;
  std::vector<RecentExport> recentExports_;
  std::function<void(const QUrl&)> openUrl_;

  ElidingLabel* storageText_ = nullptr;
  QToolButton* openButton_ = nullptr;
  QToolButton* recentButton_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QToolButton* importButton_ = nullptr;
  QToolButton* pdfSettingsButton_ = nullptr;
  QToolButton* aiOutputToggle_ = nullptr;
  QToolButton* saveButton_ = nullptr;
  QToolButton* aiPatchToggle_ = nullptr;
  QToolButton* commitButton_ = nullptr;
  QToolButton* dismissButton_ = nullptr;
  QWidget* busySign_ = nullptr;
  ElidingLabel* status_ = nullptr;
  ElidingLabel* sessionStatus_ = nullptr;
  QToolButton* exportButton_ = nullptr;
  QMenu* exportMenu_ = nullptr;
  ElidingLabel* recentExportLine_ = nullptr;
  QToolButton* splitToggle_ = nullptr;
  QToolButton* themeToggle_ = nullptr;
  QToolButton* hostedLink_ = nullptr;
  // Session status follows edits at most every few hundred milliseconds: telling whether the
  // document differs from its file compares whole documents.
  QTimer* sessionTimer_ = nullptr;
  int uiObserver_ = 0;
  std::size_t storeObserver_ = 0;
};

}  // namespace liro::ui
