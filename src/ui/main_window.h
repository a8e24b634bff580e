// The one main window: "main", titled "LIRO Desktop", 1440 × 900 and at least 1024 × 720. It lays
// out the header, the offline banner, the sidebar, the editor/preview column and the footer, keeps
// the status line, applies the theme and follows the route.
#pragma once

#include <QMainWindow>

#include <optional>
#include <string>

#include "base/validation.h"

class QLabel;
class QPrinter;
class QSplitter;
class QToolButton;
class QTextBrowser;

namespace liro::ui {

struct AppContext;
class DocumentEditorView;
class DocumentPreviewPane;
class ScrollSync;
class WorkspaceSidebar;

struct StatusMessage {
  std::string kind;  // "ok" or "error"
  std::string text;
  ValidationIssues issues;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Without a context the window shows an empty content area (used before the data is open).
  explicit MainWindow(AppContext* context = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  void showStatus(const std::optional<StatusMessage>& message);
  // Saves at once what waits for the save delay (before the process ends).
  void flushPendingEdits();
  QLabel* statusLine() const { return status_; }
  WorkspaceSidebar* sidebar() const { return sidebar_; }
  DocumentEditorView* editor() const { return editor_; }
  DocumentPreviewPane* preview() const { return preview_; }
  QSplitter* editorPreviewSplit() const { return split_; }
  ScrollSync* scrollSync() const { return scrollSync_; }
  // Prints the open document alone (title and rendered body) on white pages with 16 mm margins.
  void printDocument(QPrinter& printer);
  QWidget* offlineBanner() const { return offlineBanner_; }
  // Shows the document of the route (called at start and on every route change).
  void handleRoute(const std::string& path);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildFooter();
  void restoreTheme();
  void applyTheme();
  void setupOfflineBanner();
  void layoutOverlaySidebar();
  void buildMenus();
  void applyViewMode();
  void applySplitSizes();

  AppContext* context_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* offlineBanner_ = nullptr;
  WorkspaceSidebar* sidebar_ = nullptr;
  QWidget* backdrop_ = nullptr;
  QWidget* body_ = nullptr;
  DocumentEditorView* editor_ = nullptr;
  DocumentPreviewPane* preview_ = nullptr;
  std::string appliedViewMode_;
  QSplitter* split_ = nullptr;
  ScrollSync* scrollSync_ = nullptr;
  QToolButton* themeButton_ = nullptr;
  std::string appliedTheme_;
  int uiObserver_ = 0;
  int navigationObserver_ = 0;
  int storeObserver_ = 0;
};

}  // namespace liro::ui
