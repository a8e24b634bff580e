#include "ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkInformation>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <initializer_list>

#include "bridge/core/native_handoff.h"
#include "bridge/host_bridge.h"
#include "bridge/native_document_session.h"
#include "bridge/native_menu.h"
#include "export/export.h"
#include "host/app_config.h"
#include "store/workspace.h"
#include "ui/ai_output_panel.h"
#include "ui/ai_patch_panel.h"
#include "ui/app_context.h"
#include "ui/app_header.h"
#include "ui/background_work.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/quick_search_dialog.h"
#include "ui/eliding_label.h"
#include "ui/export_command.h"
#include "ui/import_controls.h"
#include "ui/import_panel.h"
#include "ui/pdf_import_settings_dialog.h"
#include "ui/scroll_sync.h"
#include "ui/theme.h"
#include "ui/workspace_sidebar.h"

namespace liro::ui {

namespace {

constexpr const char* kPaperSizeMenuTitle = "PDF Paper Size";
constexpr int kNarrowWidth = 768;
constexpr int kStackedSplitWidth = 1024;  // at or below: the split view stacks its panes
constexpr int kAiOutputPanelWidth = 500;
constexpr int kAiPatchPanelWidth = 460;
constexpr int kImportPanelWidth = 440;
constexpr int kPanelInset = 12;  // between a panel and the edges of the document area
constexpr double kMinSplitRatio = 0.25;
constexpr double kMaxSplitRatio = 0.75;
}  // namespace

MainWindow::MainWindow(AppContext* context, QWidget* parent) : QMainWindow(parent), context_(context) {
  setObjectName(host::kMainWindowLabel);
  setWindowTitle(host::kMainWindowTitle);
  setMinimumSize(host::kMainWindowMinWidth, host::kMainWindowMinHeight);
  resize(host::kMainWindowWidth, host::kMainWindowHeight);
  auto* root = new QWidget(this);
  root->setObjectName("root");
  setCentralWidget(root);
  if (!context_) return;

  // The commands the header, the menus and the sidebar share, before the views that use them.
  work_ = new BackgroundWork(this);
  bridge_ = bridge::makeHostBridge(*context_);
  bridge_->setDialogParent(this);
  commands_ = new bridge::NativeDocumentCommands(
      *context_, *bridge_,
      [this](const std::string& kind, const std::string& text, const ValidationIssues& issues) {
        showStatus(StatusMessage{kind, text, issues});
      },
      [this] { flushPendingEdits(); }, this);
  exports_ = new ExportCommand(*context_, work_, [this] { flushPendingEdits(); }, this);
  imports_ = new ImportControls(*context_, *bridge_, work_, [this] { flushPendingEdits(); }, this);

  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new AppHeader(*context_, *commands_, *imports_, *exports_, work_, root);
  column->addWidget(header_);
  setupOfflineBanner();
  column->addWidget(offlineBanner_);

  body_ = new QWidget(root);
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new WorkspaceSidebar(*context_, body_);
  sidebar_->setExportCommand(exports_);
  row->addWidget(sidebar_);

  auto* documentColumn = new QWidget(body_);
  documentColumn_ = documentColumn;
  documentColumn->setObjectName("DocumentColumn");
  auto* documentLayout = new QVBoxLayout(documentColumn);
  documentLayout->setContentsMargins(0, 0, 0, 0);
  documentLayout->setSpacing(0);
  split_ = new QSplitter(Qt::Horizontal, documentColumn);
  split_->setObjectName("EditorPreviewSplit");
  editor_ = new DocumentEditorView(*context_, split_);
  split_->addWidget(editor_);
  preview_ = new DocumentPreviewPane(*context_, split_);
  split_->addWidget(preview_);
  split_->setChildrenCollapsible(false);
  // Whatever resizes the splitter (the window, the sidebar, a theme with other metrics), the
  // panes keep the ratio the user left them at.
  split_->installEventFilter(this);
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    if (split_->orientation() == Qt::Vertical) return;  // stacked panes keep their halves
    QList<int> sizes = split_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total <= 0 || sizes.value(0) <= 0 || sizes.value(1) <= 0) return;
    const double ratio = static_cast<double>(sizes.value(0)) / total;
    const double clamped = std::clamp(ratio, kMinSplitRatio, kMaxSplitRatio);
    context_->ui.setSplitRatio(clamped);
    if (clamped != ratio) {
      const int editorWidth = static_cast<int>(total * clamped);
      split_->setSizes({editorWidth, total - editorWidth});
    }
  });
  scrollSync_ = new ScrollSync(
      editor_->bodyEditor(), preview_,
      [this] {
        return context_->ui.state().scrollSync && editor_->isVisible() && preview_->isVisible() &&
               !preview_->isRestoringScroll();
      },
      this);
  documentLayout->addWidget(split_, 1);
  documentLayout->addWidget(buildFooter());
  row->addWidget(documentColumn, 1);
  column->addWidget(body_, 1);
  imports_->setDropArea(documentColumn);
  buildPanels();

  backdrop_ = new QWidget(root);
  backdrop_->setObjectName("SidebarBackdrop");
  backdrop_->setStyleSheet("background: rgba(0, 0, 0, 102);");
  backdrop_->hide();
  backdrop_->installEventFilter(this);

  menuDispatcher_ = std::make_unique<NativeMenuDispatcher>();

  connect(sidebar_, &WorkspaceSidebar::aboutToChangeDocument, this, [this] { editor_->flushPendingSave(); });
  connect(sidebar_, &WorkspaceSidebar::statusMessage, this,
          [this](const QString& text, bool isError) { showStatus(StatusMessage{isError ? "error" : "ok", text.toStdString(), {}}); });
  uiObserver_ = context_->ui.subscribe([this](const UiState&) {
    applyTheme();
    applyViewMode();
    layoutOverlaySidebar();
    refreshNativeMenu();
  });
  buildMenus();
  // Changes committed by another process (the `liro` tool on the same data folder) reach the
  // live lists through this check.
  auto* externalChanges = new QTimer(this);
  externalChanges->setInterval(1000);
  connect(externalChanges, &QTimer::timeout, this, [this] {
    try {
      context_->database->checkExternalChanges();
    } catch (const std::exception&) {
      // A failed check is retried on the next tick; reads report their own failures.
    }
  });
  externalChanges->start();
  navigationObserver_ = context_->navigation.subscribe([this](const std::string& path) { handleRoute(path); });
  storeObserver_ = context_->store->subscribe([this](const DocumentStoreState& state) {
    if (state.error) showStatus(StatusMessage{"error", *state.error, {}});
    if (menuHasDocument_ != state.current.has_value()) refreshNativeMenu();
  });
  connect(commands_, &bridge::NativeDocumentCommands::sessionChanged, this, [this] { refreshNativeMenu(); });
  restoreTheme();
  applyTheme();
  quickSearch_ = new QuickSearchDialog(*context_, root, [this] { flushPendingEdits(); });
  handleRoute(context_->navigation.currentPath());
  applyViewMode();
  if (bridge_->isNativeRuntime()) startNativeWiring();
}

MainWindow::~MainWindow() {
  if (!context_) return;
  tornDown_ = true;
  // Work still running is waited for and its results dropped before the views go; an import
  // reading a long PDF is asked to stop first.
  if (imports_) imports_->cancelImports();
  delete work_;
  work_ = nullptr;
  if (unsubscribeOpenDocument_) unsubscribeOpenDocument_();
  if (qApp) qApp->removeEventFilter(this);
  context_->ui.unsubscribe(uiObserver_);
  context_->navigation.unsubscribe(navigationObserver_);
  context_->store->unsubscribe(storeObserver_);
}

QWidget* MainWindow::buildFooter() {
  auto* footer = new QWidget(centralWidget());
  footer->setObjectName("StorageFooter");
  footer->setFixedHeight(32);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(12, 0, 12, 0);
  const bool native = context_->nativeRuntime;
  const QString backend = native ? "Native filesystem" : "Browser IndexedDB";
  const QString folders = native ? "documents are opened and saved with native dialogs"
                                 : "in-app folders do not create macOS folders";
  const QString exports = native ? ".liro files save to ~/Documents/LIRO by default"
                                 : ".liro and exports download as files in this lab build";
  const QString privacy = "local only, no cloud upload";
  row->addWidget(new QLabel("Storage", footer));
  auto* backendLabel = new QLabel(backend, footer);
  QFont medium = backendLabel->font();
  medium.setWeight(QFont::Medium);
  backendLabel->setFont(medium);
  row->addWidget(backendLabel);
  row->addWidget(new ElidingLabel(folders, footer), 1);
  row->addSpacing(12);
  row->addWidget(new ElidingLabel(exports, footer));
  row->addWidget(new ElidingLabel(privacy, footer));
  footer->setToolTip(QStringList{"Storage: " + backend, "Folders: " + folders, "Exports: " + exports,
                                 "Desktop default: ~/Documents/LIRO", privacy}
                         .join(" · "));
  return footer;
}

void MainWindow::buildPanels() {
  aiOutputPanel_ = new AiOutputPanel(*context_, work_, documentColumn_);
  aiOutputPanel_->setFlushPendingEdits([this] { flushPendingEdits(); });
  aiPatchPanel_ = new AiPatchPanel(*context_, work_, documentColumn_);
  aiPatchPanel_->setFlushPendingEdits([this] { flushPendingEdits(); });
  importPanel_ = new ImportPanel(*context_, work_, documentColumn_);
  auto report = [this](const QString& text, bool isError) {
    showStatus(StatusMessage{isError ? "error" : "ok", text.toStdString(), {}});
  };
  for (QWidget* panel : std::initializer_list<QWidget*>{aiOutputPanel_, aiPatchPanel_, importPanel_}) panel->hide();
  connect(aiOutputPanel_, &AiOutputPanel::statusMessage, this, report);
  connect(aiPatchPanel_, &AiPatchPanel::statusMessage, this, report);
  connect(importPanel_, &ImportPanel::statusMessage, this, report);
  // A held AI output preview is shown in the editor: its panel closes.
  connect(aiOutputPanel_, &AiOutputPanel::previewSucceeded, this, [this] { header_->setAiOutputOpen(false); });
  connect(importPanel_, &ImportPanel::contentChanged, this, [this] { placePanels(); });
  // A running import shows in the panel, which can stop it.
  connect(imports_, &ImportControls::importStarted, importPanel_, &ImportPanel::showImportStarted);
  connect(imports_, &ImportControls::importProgress, importPanel_, &ImportPanel::showImportProgress);
  connect(imports_, &ImportControls::importEnded, importPanel_, &ImportPanel::showImportEnded);
  connect(importPanel_, &ImportPanel::cancelRequested, imports_, &ImportControls::cancelImports);
  // The panel's "Keep structure" and the controls' choice follow each other.
  importPanel_->setKeepStructure(imports_->keepStructure());
  connect(importPanel_, &ImportPanel::keepStructureToggled, imports_, &ImportControls::setKeepStructure);
  connect(imports_, &ImportControls::keepStructureChanged, importPanel_, &ImportPanel::setKeepStructure);
  connect(header_, &AppHeader::panelsChanged, this, [this] { placePanels(); });
  documentColumn_->installEventFilter(this);
  // Keys reach the window before the focused widget: Escape for the Render check, and in the
  // native runtime the Save and Open keys before any text field.
  qApp->installEventFilter(this);
  placePanels();
}

void MainWindow::placePanels() {
  if (!split_ || !aiOutputPanel_) return;
  const QRect area = split_->geometry();  // the editor and preview, below the header
  auto place = [&](QWidget* panel, bool shown, int width) {
    if (!shown) {
      panel->hide();
      return;
    }
    const int w = std::max(0, std::min(width, area.width() - 2 * kPanelInset));
    const int h = std::max(0, std::min(panel->sizeHint().height(), area.height() - 2 * kPanelInset));
    panel->setGeometry(area.right() + 1 - kPanelInset - w, area.top() + kPanelInset, w, h);
    panel->show();
    panel->raise();
  };
  place(importPanel_, importPanel_->hasContent(), kImportPanelWidth);
  place(aiPatchPanel_, header_->isAiPatchOpen(), kAiPatchPanelWidth);
  place(aiOutputPanel_, header_->isAiOutputOpen(), kAiOutputPanelWidth);
  // A file dragged over the area stays above everything.
  if (QLabel* overlay = imports_->dropOverlay(); overlay && overlay->isVisible()) overlay->raise();
}

void MainWindow::setupOfflineBanner() {
  auto* banner = new QLabel("오프라인 모드: 온라인 기능은 사용할 수 없습니다.", centralWidget());
  banner->setObjectName("OfflineBanner");
  banner->setAlignment(Qt::AlignCenter);
  banner->hide();
  offlineBanner_ = banner;
  if (!QNetworkInformation::loadDefaultBackend()) return;  // no backend: stay "online"
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) return;
  auto update = [banner, info] {
    banner->setVisible(info->reachability() == QNetworkInformation::Reachability::Disconnected);
  };
  connect(info, &QNetworkInformation::reachabilityChanged, banner, update);
  update();
}

void MainWindow::showStatus(const std::optional<StatusMessage>& message) {
  if (header_) header_->showStatus(message);
}

QLabel* MainWindow::statusLine() const { return header_ ? header_->statusLine() : nullptr; }

const std::optional<StatusMessage>& MainWindow::lastStatus() const {
  static const std::optional<StatusMessage> none;
  return header_ ? header_->lastStatus() : none;
}

void MainWindow::handleRoute(const std::string& path) {
  if (!context_) return;
  if (editor_) editor_->flushPendingSave();  // edits belong to the document being left
  RouteResult result = context_->workspace->handleRoute(path);
  if (!result.ok) showStatus(StatusMessage{"error", result.error, {}});
}

void MainWindow::restoreTheme() {
  try {
    auto stored = context_->settings->getItem(kThemeKey);
    if (stored && (*stored == "dark" || *stored == "light")) context_->ui.setTheme(*stored);
  } catch (const std::exception& e) {
    showStatus(StatusMessage{"error", e.what(), {}});
  }
}

void MainWindow::applyTheme() {
  const std::string& theme = context_->ui.state().theme;
  if (theme == appliedTheme_) return;
  appliedTheme_ = theme;
  const bool dark = theme == "dark";
  centralWidget()->setProperty("class", dark ? "dark" : "");
  // The palette goes to the whole application: dialogs are windows of their own and do not take
  // the main window's palette, while its style sheet's text colours reach them.
  QApplication::setPalette(applicationPalette(dark));
  setStyleSheet(applicationStyleSheet(dark));
  if (preview_) preview_->setDarkTheme(dark);
  // Placeholders (the empty title, the empty body block) in the light grey of the scale, or the
  // darker grey on the dark theme.
  QPalette palette = this->palette();
  palette.setColor(QPalette::PlaceholderText, grey(dark ? 600 : 300));
  setPalette(palette);
  try {
    context_->settings->setItem(kThemeKey, theme);
  } catch (const std::exception& e) {
    showStatus(StatusMessage{"error", e.what(), {}});
  }
}

void MainWindow::applyViewMode() {
  if (!split_) return;
  const UiState& state = context_->ui.state();
  editor_->setVisible(state.viewMode != "preview");
  preview_->setVisible(state.viewMode != "editor");
  // Narrow windows stack the split view, editor above preview, half and half.
  const bool stacked = width() <= kStackedSplitWidth;
  split_->setOrientation(stacked ? Qt::Vertical : Qt::Horizontal);
  if (QSplitterHandle* handle = split_->handle(1)) {
    handle->setEnabled(!stacked);
    handle->setCursor(stacked ? Qt::ArrowCursor : Qt::SplitHCursor);
  }
  applySplitSizes();
  appliedViewMode_ = state.viewMode;
}

void MainWindow::applySplitSizes() {
  const UiState& state = context_->ui.state();
  if (state.viewMode != "split") return;
  // The panes share what the splitter has after its handle.
  const int handle = split_->handleWidth();
  if (split_->orientation() == Qt::Vertical) {
    const int total = std::max(2, split_->height() - handle);
    split_->setSizes({total / 2, total - total / 2});
  } else {
    const int total = std::max(2, split_->width() - handle);
    const int editorWidth =
        static_cast<int>(std::lround(total * std::clamp(state.splitRatio, kMinSplitRatio, kMaxSplitRatio)));
    split_->setSizes({editorWidth, total - editorWidth});
  }
}

void MainWindow::addPrintAction(QMenu* menu, QAction* before) {
  auto* print = new QAction("Print…", menu);
  print->setObjectName("liro.file.print");
  print->setShortcut(QKeySequence::Print);
  connect(print, &QAction::triggered, this, [this] {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle("Print Document");
    if (dialog.exec() == QDialog::Accepted) printDocument(printer);
  });
  menu->insertAction(before, print);
  menu->insertSeparator(before);
}

void MainWindow::addSettingsActions(QMenu* menu, QAction* before) {
  // "Keep structure on import" beside it: the choice the import panel's check box shows, to be
  // made before the first import too.
  auto* keep = new QAction(kKeepStructureCommand, menu);
  keep->setObjectName("liro.file.keepStructure");
  keep->setCheckable(true);
  keep->setChecked(imports_->keepStructure());
  keep->setToolTip(kKeepStructureToolTip);
  connect(keep, &QAction::triggered, this, [this](bool checked) { imports_->setKeepStructure(checked); });
  connect(imports_, &ImportControls::keepStructureChanged, keep, &QAction::setChecked);
  menu->insertAction(before, keep);
  auto* action = new QAction(kPdfImportSettingsCommand, menu);
  action->setObjectName("liro.file.pdfImportSettings");
  connect(action, &QAction::triggered, this, [this] { imports_->editPdfSettings(this); });
  menu->insertAction(before, action);
  // The paper of the paginated PDF export: one of the two, the stored choice checked.
  auto* paperMenu = new QMenu(kPaperSizeMenuTitle, menu);
  paperMenu->setObjectName("liro.file.paperSize");
  auto* paperGroup = new QActionGroup(paperMenu);
  paperGroup->setExclusive(true);
  const struct {
    const char* label;
    const char* objectName;
    PaperSize paper;
  } papers[] = {{"A4", "liro.file.paperA4", PaperSize::A4}, {"Letter", "liro.file.paperLetter", PaperSize::Letter}};
  for (const auto& entry : papers) {
    QAction* paper = paperMenu->addAction(entry.label);
    paper->setObjectName(entry.objectName);
    paper->setCheckable(true);
    paper->setChecked(exports_->paper() == entry.paper);
    paperGroup->addAction(paper);
    const PaperSize chosen = entry.paper;
    connect(paper, &QAction::triggered, this, [this, chosen] {
      const QString error = exports_->setPaper(chosen);
      if (!error.isEmpty()) {
        showStatus(StatusMessage{"error", "PDF paper size could not be remembered: " + error.toStdString(), {}});
      }
    });
    connect(exports_, &ExportCommand::paperChanged, paper,
            [paper, chosen](PaperSize now) { paper->setChecked(now == chosen); });
  }
  menu->insertMenu(before, paperMenu);
  menu->insertSeparator(before);
}

void MainWindow::buildMenus() {
  if (bridge_->isNativeRuntime()) {
    refreshNativeMenu();
    return;
  }
  // Without the host: printing and closing only.
  QMenu* file = menuBar()->addMenu("&File");
  QAction* close = new QAction("Close Window", file);
  close->setShortcut(QKeySequence::Close);
  connect(close, &QAction::triggered, this, &QWidget::close);
  file->addAction(close);
  addSettingsActions(file, close);
  addPrintAction(file, close);
  QAction* quit = file->addAction("Quit LIRO Desktop");
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::refreshNativeMenu() {
  if (!bridge_ || !menuDispatcher_) return;
  NativeMenuState state;
  state.hasDocument = context_->store->current().has_value();
  state.hasCurrentNativePath = commands_ && commands_->session().currentPath.has_value();
  try {
    lastMenuInstall_ = bridge::installNativeMenu(
        *this, *menuDispatcher_, bridge_->isNativeRuntime(), state, nativeMenuHandlers(),
        [this](const NativeSubmenu& submenu, QMenu* menu) {
          if (submenu.id != "liro.menu.file") return;
          // The settings and printing sit just above Close Window.
          QAction* close = menu->findChild<QAction*>("liro.file.closeWindow");
          addSettingsActions(menu, close);
          addPrintAction(menu, close);
        });
    menuHasDocument_ = state.hasDocument;
  } catch (const std::exception& e) {
    showStatus(StatusMessage{"error", "Native menu failed: " + describeNativeFailure(e), {}});
  }
}

NativeMenuDispatcher::Handlers MainWindow::nativeMenuHandlers() {
  NativeMenuDispatcher::Handlers handlers;
  handlers["openLiro"] = [this] { commands_->openDocumentCommand(); };
  handlers["saveLiro"] = [this] { commands_->saveCurrentDocument(); };
  handlers["saveLiroAs"] = [this] { commands_->saveCurrentDocument(true); };
  const std::pair<const char*, ExportFormat> exports[] = {{"exportWordDocument", ExportFormat::DocxRich},
                                                          {"exportPdfDocument", ExportFormat::PdfRich},
                                                          {"exportMarkdown", ExportFormat::Markdown},
                                                          {"exportHtml", ExportFormat::Html},
                                                          {"exportDocx", ExportFormat::Docx},
                                                          {"exportPdf", ExportFormat::Pdf},
                                                          {"exportJson", ExportFormat::Json}};
  for (const auto& [action, format] : exports) {
    handlers[action] = [this, format = format] { header_->exportOpenDocument(format); };
  }
  handlers["toggleSplit"] = [this] {
    context_->ui.setViewMode(context_->ui.state().viewMode == "split" ? "editor" : "split");
  };
  handlers["toggleTheme"] = [this] { context_->ui.toggleTheme(); };
  handlers["closeWindow"] = [this] { closeWindow(); };
  handlers["quitApp"] = [this] { closeWindow(); };
  return handlers;
}

void MainWindow::closeWindow() {
  if (bridge_ && bridge_->isNativeRuntime()) close();
}

void MainWindow::startNativeWiring() {
  // The one drain takes every path queued so far (the command line's among them) before any
  // request can be announced; the open itself waits for the event loop, once the window is up.
  // The drain and the subscription each report their own failure.
  try {
    std::vector<std::string> paths = drainNativeOpenPaths(bridge_->bus());
    if (!paths.empty()) {
      QTimer::singleShot(0, this, [this, paths] {
        if (!tornDown_) commands_->openNativeDocumentPaths(paths);
      });
    }
  } catch (const std::exception& e) {
    showStatus(StatusMessage{"error", "Native document handoff failed: " + describeNativeFailure(e), {}});
  }
  try {
    unsubscribeOpenDocument_ = listenNativeOpenDocument(bridge_->bus(), [this](const std::vector<std::string>& paths) {
      if (tornDown_ || paths.empty()) return;
      // Opened from the event loop: the host's request handler returns at once, even when the
      // open asks about unsaved changes.
      QTimer::singleShot(0, this, [this, paths] {
        if (!tornDown_) commands_->openNativeDocumentPaths(paths);
      });
    });
  } catch (const std::exception& e) {
    showStatus(StatusMessage{"error", "Native document listener failed: " + describeNativeFailure(e), {}});
  }
}

std::function<void()> MainWindow::fileShortcut(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers();
  if (!mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::AltModifier)) return {};
  const bool shift = mods.testFlag(Qt::ShiftModifier);
  switch (event.key()) {
    case Qt::Key_S: return [this, shift] { commands_->saveCurrentDocument(shift); };
    case Qt::Key_O: return [this] { commands_->openDocumentCommand(); };
    default: return {};
  }
}

void MainWindow::printDocument(QPrinter& printer) {
  editor_->flushPendingSave();
  preview_->refresh();
  printer.setPageMargins(QMarginsF(16, 16, 16, 16), QPageLayout::Millimeter);
  // Only the document: its title, rendered body and grids, dark text on white paper.
  QTextDocument document;
  document.setDefaultStyleSheet(preview_->document()->defaultStyleSheet() + " body { color: black; background: white; }");
  document.setHtml(preview_->pageHtml());
  document.print(&printer);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!sidebar_) return;
  sidebar_->setNarrow(width() <= kNarrowWidth);
  sidebar_->applyFrameState();
  const bool stacked = width() <= kStackedSplitWidth;
  if (split_ && stacked != (split_->orientation() == Qt::Vertical)) applyViewMode();
  layoutOverlaySidebar();
}

void MainWindow::layoutOverlaySidebar() {
  if (!sidebar_ || !backdrop_) return;
  const bool overlay = sidebar_->isNarrow() && !context_->ui.state().sidebarCollapsed;
  auto* row = qobject_cast<QHBoxLayout*>(body_->layout());
  const bool inRow = row && row->indexOf(sidebar_) >= 0;
  if (overlay) {
    // On narrow windows the open sidebar floats over the content, above a dimmed backdrop.
    if (inRow) row->removeWidget(sidebar_);
    backdrop_->setGeometry(body_->geometry());
    backdrop_->show();
    backdrop_->raise();
    if (sidebar_->parentWidget() != centralWidget()) sidebar_->setParent(centralWidget());
    sidebar_->setGeometry(body_->x(), body_->y(), sidebar_->width(), body_->height());
    sidebar_->show();
    sidebar_->raise();
  } else {
    backdrop_->hide();
    if (!inRow && row) {
      sidebar_->setParent(body_);
      row->insertWidget(0, sidebar_);
      sidebar_->applyFrameState();
      sidebar_->show();
    }
  }
}

bool MainWindow::escapeClosesRenderCheck(QObject* watched, QEvent* event) const {
  if (event->type() != QEvent::KeyPress || !importPanel_ || !importPanel_->isVisible() ||
      !importPanel_->isCheckShownAlone()) {
    return false;
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return false;
  // Escape keeps its own meaning where something else uses it: the slash menu, the quick search,
  // a name being edited in the sidebar, the AI panels' fields.
  if (editor_->isSlashMenuOpen() || (quickSearch_ && quickSearch_->isVisible())) return false;
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus == this || focus == centralWidget()) return true;
  return editor_->isAncestorOf(focus) || preview_->isAncestorOf(focus) || importPanel_->isAncestorOf(focus);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Escape closes the Render check shown on its own.
  if (escapeClosesRenderCheck(watched, event)) {
    importPanel_->closeCheck();
    return true;
  }
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && commands_ &&
      bridge_->isNativeRuntime()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      if (std::function<void()> command = fileShortcut(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        // Claiming the override keeps the key from menu shortcuts; the press runs the command
        // once, from the event loop, and never reaches the text field.
        if (event->type() == QEvent::KeyPress) {
          QTimer::singleShot(0, this, [this, command] {
            if (!tornDown_) command();
          });
        }
        return true;
      }
    }
  }
  if (watched == split_ && event->type() == QEvent::Resize) applySplitSizes();
  if (watched == documentColumn_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    placePanels();
    if (QLabel* overlay = imports_->dropOverlay(); overlay && overlay->isVisible()) {
      overlay->setGeometry(documentColumn_->rect());
    }
  }
  if (watched == backdrop_ && event->type() == QEvent::MouseButtonPress) {
    context_->ui.setSidebarCollapsed(true);
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::flushPendingEdits() {
  if (editor_) editor_->flushPendingSave();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  flushPendingEdits();
  // The close guard: Save / Discard / Cancel when the session's file has unsaved changes. A
  // request that arrives while its prompt (or the save it started) runs is refused; only the
  // running guard lets the window close.
  if (commands_ && !commands_->handleCloseRequest()) {
    event->ignore();
    return;
  }
  // An export or an import still running ends first: its file is written, its preview held.
  if (work_) work_->waitForIdle();
  QMainWindow::closeEvent(event);
}

}  // namespace liro::ui
