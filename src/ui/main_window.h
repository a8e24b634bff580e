// The one main window: "main", titled "LIRO Desktop", 1440 × 900 and at least 1024 × 720. It lays
// out the header, the offline banner, the sidebar, the editor/preview column and the footer, keeps
// the status line, applies the theme and follows the route.
#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/validation.h"
#include "bridge/core/native_menu_model.h"
#include "ui/status_message.h"

class QAction;
class QKeyEvent;
class QMenu;
class QLabel;
class QPrinter;
class QSplitter;
class QToolButton;
class QTextBrowser;

namespace liro::bridge {
class HostBridge;
class NativeDocumentCommands;
}  // namespace liro::bridge

namespace liro::ui {

struct AppContext;
class AiOutputPanel;
class AiPatchPanel;
class AppHeader;
class BackgroundWork;
class DocumentEditorView;
class DocumentPreviewPane;
class ExportCommand;
class ImportControls;
class ImportPanel;
class ScrollSync;
class QuickSearchDialog;
class WorkspaceSidebar;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Without a context the window shows an empty content area (used before the data is open).
  explicit MainWindow(AppContext* context = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  void showStatus(const std::optional<StatusMessage>& message);
  // Saves at once what waits for the save delay (before the process ends).
  void flushPendingEdits();
  QLabel* statusLine() const;
  // The message the status line shows (its label may elide the text); none when cleared.
  const std::optional<StatusMessage>& lastStatus() const;
  AppHeader* header() const { return header_; }
  // The worker thread of long work (import parsing, export building).
  BackgroundWork* backgroundWork() const { return work_; }
  ImportControls* importControls() const { return imports_; }
  ExportCommand* exportCommand() const { return exports_; }
  // The editor, the preview and the footer: the drop target of imports and the panels' ground.
  QWidget* documentColumn() const { return documentColumn_; }
  // The panels over the document area, at its right edge (each shown only while it is open or
  // has something to show).
  AiOutputPanel* aiOutputPanel() const { return aiOutputPanel_; }
  AiPatchPanel* aiPatchPanel() const { return aiPatchPanel_; }
  ImportPanel* importPanel() const { return importPanel_; }
  WorkspaceSidebar* sidebar() const { return sidebar_; }
  QuickSearchDialog* quickSearch() const { return quickSearch_; }
  DocumentEditorView* editor() const { return editor_; }
  DocumentPreviewPane* preview() const { return preview_; }
  QSplitter* editorPreviewSplit() const { return split_; }
  ScrollSync* scrollSync() const { return scrollSync_; }
  // Prints the open document alone (title and rendered body) on white pages with 16 mm margins.
  void printDocument(QPrinter& printer);
  QWidget* offlineBanner() const { return offlineBanner_; }
  // Shows the document of the route (called at start and on every route change).
  void handleRoute(const std::string& path);

  // The door to native services, and the `.liro` file commands with their session.
  bridge::HostBridge* hostBridge() const { return bridge_.get(); }
  bridge::NativeDocumentCommands* documentCommands() const { return commands_; }
  // Installs the native menu for the current state (native runtime; nothing when unchanged).
  // A failure is shown on the status line.
  void refreshNativeMenu();
  const MenuInstallResult& lastMenuInstall() const { return lastMenuInstall_; }
  // The menu commands Close Window and Quit: a close request that runs the close guard (native
  // runtime); nothing without the host.
  void closeWindow();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildFooter();
  void restoreTheme();
  void applyTheme();
  void setupOfflineBanner();
  void layoutOverlaySidebar();
  void buildMenus();
  void applyViewMode();
  void applySplitSizes();
  void startNativeWiring();
  void buildPanels();
  // Shows the open panels over the document area at its right edge, and hides the others.
  void placePanels();
  // Whether the event is an Escape that closes the Render check shown on its own.
  bool escapeClosesRenderCheck(QObject* watched, QEvent* event) const;
  // Print… in the menu, above the given entry, with a separator between them.
  void addPrintAction(QMenu* menu, QAction* before);
  // The settings of the File menu, above the given entry: "Keep structure on import", "PDF import
  // settings…" and the "PDF Paper Size" submenu.
  void addSettingsActions(QMenu* menu, QAction* before);
  NativeMenuDispatcher::Handlers nativeMenuHandlers();
  // Ctrl+S, Ctrl+Shift+S and Ctrl+O anywhere in this window: the command to run, or null.
  std::function<void()> fileShortcut(const QKeyEvent& event);

  AppContext* context_ = nullptr;
  BackgroundWork* work_ = nullptr;
  AppHeader* header_ = nullptr;
  ExportCommand* exports_ = nullptr;
  ImportControls* imports_ = nullptr;
  QWidget* documentColumn_ = nullptr;
  AiOutputPanel* aiOutputPanel_ = nullptr;
  AiPatchPanel* aiPatchPanel_ = nullptr;
  ImportPanel* importPanel_ = nullptr;
  QWidget* offlineBanner_ = nullptr;
  WorkspaceSidebar* sidebar_ = nullptr;
  QuickSearchDialog* quickSearch_ = nullptr;
  QWidget* backdrop_ = nullptr;
  QWidget* body_ = nullptr;
  DocumentEditorView* editor_ = nullptr;
  DocumentPreviewPane* preview_ = nullptr;
  std::string appliedViewMode_;
  QSplitter* split_ = nullptr;
  ScrollSync* scrollSync_ = nullptr;
  std::string appliedTheme_;
  int uiObserver_ = 0;
  int navigationObserver_ = 0;
  int storeObserver_ = 0;
  std::unique_ptr<bridge::HostBridge> bridge_;
  bridge::NativeDocumentCommands* commands_ = nullptr;
  std::unique_ptr<NativeMenuDispatcher> menuDispatcher_;
  MenuInstallResult lastMenuInstall_;
  // Whether a document was open at the last menu install: the only part of the store the menu
  // shows, so an edit (a store change on every keystroke) does not rebuild the menu model.
  std::optional<bool> menuHasDocument_;
  std::function<void()> unsubscribeOpenDocument_;
  bool tornDown_ = false;
};

}  // namespace liro::ui
