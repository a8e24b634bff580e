/*
 * Builds the header row and keeps its buttons, menus and status texts in step with the document
 * session, the store, the UI state and background work. Clicks are passed on to the command,
 * import and export objects or to the UI state; the results come back through signals and
 * subscriptions, which update a few cached fields and widgets. applyVisibility() then derives from
 * those fields which controls are shown, so a handler changes its field first and calls it
 * afterwards. Crossing a width limit in resizeEvent() takes the same path.
 */
#include "ui/app_header.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "bridge/native_document_session.h"
#include "host/app_config.h"
#include "store/key_value_store.h"
#include "ui/app_context.h"
#include "ui/background_work.h"
#include "ui/eliding_label.h"
#include "ui/export_command.h"
#include "ui/import_controls.h"
#include "ui/panel_card.h"
#include "ui/pdf_import_settings_dialog.h"

namespace liro::ui {

namespace {

constexpr int kSessionRefreshMs = 250;
constexpr int kSessionStatusMaxWidth = 220;
constexpr int kRecentExportLineMaxWidth = 300;

// One export row of the menu, read by rebuildExportMenu(). The order of the table is the order on
// screen, and separatorBefore starts a new group above its entry.
struct ExportMenuEntry {
  const char* label;
  ExportFormat format;
  bool separatorBefore;
  // Null when the entry has no tip; it is tested before use.
  const char* toolTip;
};
// The styled Word document and the paginated PDF first, then the quick exports.
constexpr ExportMenuEntry kExportMenuEntries[] = {
    {"Word document (.docx)", ExportFormat::DocxRich, false,
     "A styled Word document: headings, lists, quotes, code, links and tables as in the document"},
    {"PDF document (.pdf)", ExportFormat::PdfRich, false,
     "A PDF of the whole document on as many pages as it needs, on the paper chosen in File › PDF Paper Size"},
    {"Markdown (.md)", ExportFormat::Markdown, true, nullptr},
    {"HTML (.html)", ExportFormat::Html, false, nullptr},
    {"DOCX (.docx)", ExportFormat::Docx, false, "The document's text as plain paragraphs in a DOCX file"},
    {"JSON (.json)", ExportFormat::Json, false, nullptr},
    {"PDF text print-out (.pdf)", ExportFormat::Pdf, true,
     "A one-page PDF of the text: a longer document is cut after its first 52 lines"},
};

// A small turning arc: work runs in the background.
class BusySign : public QWidget {
 public:
  explicit BusySign(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setObjectName("BusySign");
    setFixedSize(16, 16);
    setToolTip("Working…");
    setAccessibleName("Working");
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
      // A step of 30 degrees every 80 ms gives 12 steps, or 960 ms, for a full turn. The remainder
      // keeps the angle between 0 and 330.
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }
  // The timer runs only while work is reported, so a hidden sign causes no repaints.
  void setBusy(bool busy) {
    setVisible(busy);
    if (busy) {
      timer_->start();
    } else {
      timer_->stop();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::WindowText), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // drawArc() counts in sixteenths of a degree, and positive angles run counter-clockwise. The
    // negated start makes the arc turn clockwise: at angle_ 30 it starts at -480. The span of 270
    // degrees leaves a quarter of the circle open, which makes the turning visible.
    painter.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

// A menu row that only shows text (a section title or a history entry).
QWidgetAction* addInfoRow(QMenu* menu, const char* objectName, const QString& title, const QString& detail = {}) {
  auto* row = new QWidget(menu);
  row->setObjectName(objectName);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(12, 4, 12, 4);
  layout->setSpacing(0);
  auto* titleLabel = new QLabel(title, row);
  titleLabel->setObjectName(QString(objectName) + "Title");
  layout->addWidget(titleLabel);
  if (!detail.isEmpty()) {
    auto* detailLabel = new QLabel(detail, row);
    detailLabel->setObjectName(QString(objectName) + "Detail");
    layout->addWidget(detailLabel);
  }
  auto* action = new QWidgetAction(menu);
  action->setObjectName(objectName);
  // The visible text comes from the row widget; the action carries the same text, with title and
  // detail joined, for code that reads the menu through its actions.
  action->setText(detail.isEmpty() ? title : title + " · " + detail);
  action->setDefaultWidget(row);
  // Disabled so that the row cannot be chosen like a command.
  action->setEnabled(false);
  menu->addAction(action);
  return action;
}

QString recentExportLineText(const RecentExport& entry) {
  return QString::fromStdString("Recent exports " + entry.formatLabel + " " + entry.fileName + " · " +
                                entry.sourceLabel + " · " + entry.dateLabel);
}

void keepRoomWhenHidden(QWidget* widget) {
  // sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

}  // namespace

QUrl hostedEditionUrl(KeyValueStore* settings) {
  if (settings) {
    try {
      if (auto stored = settings->getItem(kHostedEditionUrlKey)) {
        QUrl url(QString::fromStdString(*stored), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only a web page opens from here, never a local file or a program's link.
        if (url.isValid() && (scheme == "https" || scheme == "http") && !url.host().isEmpty()) return url;
      }
    } catch (const std::exception&) {
      // An unreadable setting leaves the default.
    }
  }
  return QUrl(kDefaultHostedEditionUrl);
}

AppHeader::AppHeader(AppContext& context, bridge::NativeDocumentCommands& commands, ImportControls& imports,
                     ExportCommand& exports, BackgroundWork* work, QWidget* parent)
    : QWidget(parent),
      context_(context),
      commands_(commands),
      imports_(imports),
      exports_(exports),
      work_(work),
      native_(commands.isNativeRuntime()),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  setObjectName("AppHeader");
  setAttribute(Qt::WA_StyledBackground);
  setFixedHeight(kHeight);
  // The controls must exist before anything below connects or subscribes, because the handlers
  // write to them directly.
  buildControls();

  sessionTimer_ = new QTimer(this);
  // Single shot: each start gives one refresh of the session status. The timer has to exist before
  // refreshFromStore() is first called, which asks whether it is active.
  sessionTimer_->setSingleShot(true);
  sessionTimer_->setInterval(kSessionRefreshMs);
  connect(sessionTimer_, &QTimer::timeout, this, [this] { refreshSessionStatus(); });

  connect(&commands_, &bridge::NativeDocumentCommands::sessionChanged, this, [this] {
    rebuildRecentMenu();
    refreshSessionStatus();
  });
  connect(&imports_, &ImportControls::statusMessage, this, [this](const QString& text, bool isError) {
    showStatus(StatusMessage{isError ? "error" : "ok", text.toStdString(), {}});
  });
  connect(&imports_, &ImportControls::statusCleared, this, [this] { showStatus(std::nullopt); });
  if (work_) {
    connect(work_, &BackgroundWork::busyChanged, this, [this](bool busy) {
      static_cast<BusySign*>(busySign_)->setBusy(busy);
    });
    // busyChanged reports later changes only, so work already running when the header is built is
    // picked up here. Without a work object the sign stays hidden.
    static_cast<BusySign*>(busySign_)->setBusy(work_->isBusy());
  }
  uiObserver_ = context_.ui.subscribe([this](const UiState&) { applyUiState(); });
  storeObserver_ = context_.store->subscribe([this](const DocumentStoreState&) { refreshFromStore(); });

  // First fill from the present state, so that the header does not depend on a later notification
  // to show correct values.
  rebuildRecentMenu();
  applyUiState();
  refreshFromStore();
  refreshSessionStatus();
}

AppHeader::~AppHeader() {
  // Both callbacks capture this header and are not tied to its lifetime the way the Qt connections
  // are, so they are removed by hand.
  context_.ui.unsubscribe(uiObserver_);
  context_.store->unsubscribe(storeObserver_);
}

// Appends to the header's layout, so the order of the calls in buildControls() is the order on
// screen, and the row layout must already be installed.
QToolButton* AppHeader::addButton(const char* objectName, const QString& text, bool checkable) {
  auto* button = new QToolButton(this);
  button->setObjectName(objectName);
  button->setText(text);
  button->setCheckable(checkable);
  button->setProperty("headerControl", true);
  // The buttons can be reached with Tab, but a click does not take the keyboard focus from the
  // widget that has it.
  button->setFocusPolicy(Qt::TabFocus);
  layout()->addWidget(button);
  return button;
}

void AppHeader::buildControls() {
  // Passing this installs the row as the header's layout, which addButton() and setCompact() fetch
  // through layout().
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 12, 0);
  row->setSpacing(6);

  auto* wordmark = new QLabel(host::kProductName, this);
  wordmark->setObjectName("Wordmark");
  row->addWidget(wordmark);
  row->addSpacing(6);
  // Where documents are kept. It gives way first when the header runs out of room.
  storageText_ = new ElidingLabel(native_ ? QString("로컬 파일로 저장됩니다. 기본 작업 폴더: ~/Documents/LIRO")
                                          : QString("⚠️ 브라우저에 임시 저장됩니다. 사이트 데이터 삭제 시 문서가 사라질 수 있습니다."),
                                  this);
  storageText_->setObjectName("StorageText");
  storageText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(storageText_, 1);

  openButton_ = addButton("OpenLiroButton", "Open .liro");
  connect(openButton_, &QToolButton::clicked, this, [this] { commands_.openDocumentCommand(); });

  recentButton_ = addButton("RecentButton", "Recent");
  recentMenu_ = new QMenu(recentButton_);
  recentMenu_->setObjectName("RecentMenu");
  recentMenu_->setFixedWidth(kRecentMenuWidth);
  recentButton_->setMenu(recentMenu_);
  recentButton_->setPopupMode(QToolButton::InstantPopup);

  importButton_ = addButton("ImportButton", "Import");
  connect(importButton_, &QToolButton::clicked, this, [this] { imports_.chooseFile(); });
  pdfSettingsButton_ = addButton("PdfImportSettingsButton", QString(QChar(0x2699)));
  pdfSettingsButton_->setToolTip(kPdfImportSettingsCommand);
  pdfSettingsButton_->setAccessibleName(kPdfImportSettingsTitle);
  connect(pdfSettingsButton_, &QToolButton::clicked, this, [this] { imports_.editPdfSettings(window()); });

  aiOutputToggle_ = addButton("AiOutputToggle", "AI Output", true);
  // The click has already flipped the button's own check mark. The new state is taken from
  // aiOutputOpen_, and the setter then writes the mark again from that field.
  connect(aiOutputToggle_, &QToolButton::clicked, this, [this] { setAiOutputOpen(!aiOutputOpen_); });

  saveButton_ = addButton("SaveLiroButton", "Save .liro");
  connect(saveButton_, &QToolButton::clicked, this, [this] { commands_.saveCurrentDocument(); });

  aiPatchToggle_ = addButton("AiPatchToggle", "AI Patch", true);
  connect(aiPatchToggle_, &QToolButton::clicked, this, [this] { setAiPatchOpen(!aiPatchOpen_); });

  commitButton_ = addButton("CommitImportButton", "Commit import");
  commitButton_->setProperty("primary", true);
  connect(commitButton_, &QToolButton::clicked, this, [this] { imports_.commit(); });
  dismissButton_ = addButton("DismissImportButton", "Dismiss");
  connect(dismissButton_, &QToolButton::clicked, this, [this] { imports_.dismiss(); });

  // The busy sign and the status line come and go, and the status text changes length, without
  // moving the buttons beside them: both keep their room while hidden, and the status line asks
  // for a slot of a fixed width and elides its text to it.
  busySign_ = new BusySign(this);
  keepRoomWhenHidden(busySign_);
  busySign_->hide();
  row->addWidget(busySign_);

  status_ = new ElidingLabel(QString(), this);
  status_->setObjectName("StatusLine");
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_->setSlotChars(kStatusWidthChars);
  keepRoomWhenHidden(status_);
  row->addWidget(status_);

  sessionStatus_ = new ElidingLabel(QString(), this);
  sessionStatus_->setObjectName("SessionStatus");
  sessionStatus_->setPreferredMaxWidth(kSessionStatusMaxWidth);
  sessionStatus_->setCollapsible(true);
  row->addWidget(sessionStatus_);

  exportButton_ = addButton("ExportButton", "Export");
  exportMenu_ = new QMenu(exportButton_);
  exportMenu_->setObjectName("HeaderExportMenu");
  exportMenu_->setToolTipsVisible(true);
  exportButton_->setMenu(exportMenu_);
  exportButton_->setPopupMode(QToolButton::InstantPopup);

  recentExportLine_ = new ElidingLabel(QString(), this);
  recentExportLine_->setObjectName("RecentExportLine");
  recentExportLine_->setPreferredMaxWidth(kRecentExportLineMaxWidth);
  recentExportLine_->setCollapsible(true);
  row->addWidget(recentExportLine_);

  splitToggle_ = addButton("SplitToggle", "Split", true);
  connect(splitToggle_, &QToolButton::clicked, this, [this] {
    // Any mode other than "split" switches to "split". The check mark follows through
    // applyUiState() when the UI state reports the change.
    context_.ui.setViewMode(context_.ui.state().viewMode == "split" ? "editor" : "split");
  });
  themeToggle_ = addButton("ThemeToggle", "Light", true);
  themeToggle_->setToolTip("Toggle theme");
  connect(themeToggle_, &QToolButton::clicked, this, [this] { context_.ui.toggleTheme(); });

  hostedLink_ = addButton("HostedEditionLink", kHostedEditionLinkText);
  hostedLink_->setCursor(Qt::PointingHandCursor);
  hostedLink_->setToolTip(hostedEditionUrl(context_.settings.get()).toString());
  connect(hostedLink_, &QToolButton::clicked, this, [this] {
    // The setting is read again at each click, so an address stored after the header was built is
    // the one that opens.
    if (openUrl_) openUrl_(hostedEditionUrl(context_.settings.get()));
  });

  rebuildExportMenu();
}

void AppHeader::showStatus(const std::optional<StatusMessage>& message) {
  // Kept because applyVisibility() shows the status line exactly while a message is held here; it
  // must be set before that call.
  lastStatus_ = message;
  if (!message) {
    status_->setFullText(QString());
    status_->setToolTip(QString());
    status_->setAccessibleDescription(QString());
    applyVisibility();
    return;
  }
  const QString text = QString::fromStdString(message->text);
  QStringList lines;
  for (const auto& issue : message->issues) lines << QString::fromStdString(issue.path + ": " + issue.message);
  status_->setFullText(text, true);
  // With issues, the tip lists one "path: message" per line in place of the message itself.
  // Without them it repeats the full text, which the line may have elided.
  status_->setToolTip(lines.isEmpty() ? text : lines.join('\n'));
  status_->setProperty("kind", QString::fromStdString(message->kind));
  // Errors are announced as alerts, everything else as a status.
  status_->setAccessibleDescription(message->kind == "error" ? "alert" : "status");
  // Qt does not re-evaluate style sheet rules that select on a property when the property changes,
  // so the new kind needs a repolish to show.
  repolish(status_);
  applyVisibility();
}

QLabel* AppHeader::statusLine() const { return status_; }

void AppHeader::exportOpenDocument(ExportFormat format) {
  exports_.exportOpenDocument(format, [this](const QString& text, bool isError) {
    showStatus(StatusMessage{isError ? "error" : "ok", text.toStdString(), {}});
  });
}

void AppHeader::setAiOutputOpen(bool open) {
  // Nothing to do when the state is already as asked, unless opening would still have to close the
  // other panel. The two panels are never left open together: with AI Patch open,
  // setAiOutputOpen(true) sets one flag, clears the other and emits panelsChanged() once.
  if (aiOutputOpen_ == open && (!open || !aiPatchOpen_)) return;
  aiOutputOpen_ = open;
  if (open) aiPatchOpen_ = false;
  // setChecked() does not emit clicked, so updating both marks here does not run the click
  // handlers again.
  aiOutputToggle_->setChecked(aiOutputOpen_);
  aiPatchToggle_->setChecked(aiPatchOpen_);
  emit panelsChanged();
}

// Mirror of setAiOutputOpen(); a change to the rule in one setter has to be made in the other too.
void AppHeader::setAiPatchOpen(bool open) {
  if (aiPatchOpen_ == open && (!open || !aiOutputOpen_)) return;
  aiPatchOpen_ = open;
  if (open) aiOutputOpen_ = false;
  aiOutputToggle_->setChecked(aiOutputOpen_);
  aiPatchToggle_->setChecked(aiPatchOpen_);
  emit panelsChanged();
}

QString AppHeader::sessionStatusText() const {
  const auto& session = commands_.session();
  // Empty outside the native runtime and while the session has no file name. With an unchanged
  // file "a.liro" the result is "저장됨 · a.liro".
  if (!native_ || !session.currentFileName) return {};
  return QString(commands_.hasUnsavedChanges() ? "저장 안 됨" : "저장됨") + " · " +
         QString::fromStdString(*session.currentFileName);
}

void AppHeader::rebuildRecentMenu() {
  recentMenu_->clear();
  if (native_) {
    for (const auto& entry : commands_.session().recent) {
      QAction* action = recentMenu_->addAction(QString::fromStdString(entry.fileName));
      action->setObjectName("RecentDocumentEntry");
      action->setToolTip(QString::fromStdString(entry.path));
      // The entry is captured by value, so the action stays usable when the session's recent list
      // changes after the menu was built.
      connect(action, &QAction::triggered, this, [this, entry] { commands_.openRecentDocument(entry); });
    }
  }
  applyVisibility();
}

// Builds the whole menu anew: title, export formats, then the recent exports as plain text rows.
// With no recent exports it stops before their separator, so the menu does not end in an empty
// section.
void AppHeader::rebuildExportMenu() {
  exportMenu_->clear();
  addInfoRow(exportMenu_, "ExportMenuTitle", "파일로 내보내기");
  for (const auto& entry : kExportMenuEntries) {
    if (entry.separatorBefore) exportMenu_->addSeparator();
    QAction* action = exportMenu_->addAction(entry.label);
    action->setObjectName(QString::fromStdString("Export-" + exportFormatName(entry.format)));
    if (entry.toolTip) action->setToolTip(entry.toolTip);
    const ExportFormat format = entry.format;
    connect(action, &QAction::triggered, this, [this, format] { exportOpenDocument(format); });
  }
  if (recentExports_.empty()) return;
  exportMenu_->addSeparator();
  addInfoRow(exportMenu_, "RecentExportsTitle", "Recent exports");
  for (const auto& entry : recentExports_) {
    addInfoRow(exportMenu_, "RecentExportEntry", QString::fromStdString(entry.fileName),
               QString::fromStdString(entry.formatLabel + " · " + entry.sourceLabel + " · " + entry.dateLabel));
  }
}

void AppHeader::refreshFromStore() {
  const bool held = context_.store->state().importPreview.has_value();
  // Store notifications arrive for many reasons; the visibility is recomputed only when an import
  // preview appears or goes.
  if (held != importHeld_) {
    importHeld_ = held;
    applyVisibility();
  }
  refreshRecentExports();
  // A running timer is not restarted, so steady typing cannot postpone the refresh for ever.
  // Changes at 0, 100 and 200 ms share one refresh at about 250 ms; a change at 300 ms starts the
  // next wait, which ends at about 550 ms.
  if (native_ && commands_.session().currentFileName && !sessionTimer_->isActive()) sessionTimer_->start();
}

void AppHeader::refreshRecentExports() {
  std::vector<RecentExport> recent = recentExports(context_.store->current(), 3);
  auto keys = [](const std::vector<RecentExport>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(entry.key);
    return out;
  };
  // Comparing the keys avoids rebuilding the export menu at every store notification. Both a
  // different set and a different order of the same exports count as a change.
  if (keys(recent) == keys(recentExports_)) return;
  // Assigned before the menu, the line and the visibility are updated, since all of them read
  // recentExports_.
  recentExports_ = std::move(recent);
  rebuildExportMenu();
  recentExportLine_->setFullText(recentExports_.empty() ? QString() : recentExportLineText(recentExports_.front()));
  applyVisibility();
}

void AppHeader::refreshSessionStatus() {
  const QString text = sessionStatusText();
  const bool unsaved = native_ && commands_.hasUnsavedChanges();
  sessionStatus_->setFullText(text, true);
  // Saved and unsaved take the same room: typing does not move the buttons to the left.
  const auto& fileName = commands_.session().currentFileName;
  sessionStatus_->setWidthText(native_ && fileName ? QString("저장 안 됨 · ") + QString::fromStdString(*fileName)
                                                   : QString());
  const auto& path = commands_.session().currentPath;
  sessionStatus_->setToolTip(path ? QString::fromStdString(*path) : QString());
  // Repolishing is limited to a real change of state, as this function runs repeatedly while a
  // document is edited. A property that was never set reads as false, so a first saved state needs
  // no repolish.
  if (sessionStatus_->property("unsaved").toBool() != unsaved) {
    sessionStatus_->setProperty("unsaved", unsaved);
    repolish(sessionStatus_);
  }
  applyVisibility();
}

// The one place where the split and theme buttons take their look from the UI state, whether the
// change came from the header or from elsewhere.
void AppHeader::applyUiState() {
  const UiState& state = context_.ui.state();
  splitToggle_->setChecked(state.viewMode == "split");
  const bool dark = state.theme == "dark";
  themeToggle_->setText(dark ? "Dark" : "Light");
  themeToggle_->setChecked(dark);
}

// Derives the visibility of every conditional control from the session and the cached fields, so
// it can be called after any change and in any order. The session status and the recent export
// line also need a wide window, while commit and dismiss depend only on a held import.
void AppHeader::applyVisibility() {
  const auto& session = commands_.session();
  recentButton_->setVisible(native_ && !session.recent.empty());
  commitButton_->setVisible(importHeld_);
  dismissButton_->setVisible(importHeld_);
  status_->setVisible(lastStatus_.has_value());
  sessionStatus_->setVisible(native_ && session.currentFileName.has_value() && wide_);
  recentExportLine_->setVisible(wide_ && !recentExports_.empty());
  hostedLink_->setVisible(!native_);
  // Narrower windows reach the PDF import settings from the File menu: the header keeps its room
  // for the commands it cannot do without.
  pdfSettingsButton_->setVisible(!compact_);
}

void AppHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A width equal to kWideWidth counts as wide, and one equal to kCompactWidth is not compact.
  // Visibility is recomputed only when a limit is crossed, not at every step of a drag.
  const bool wide = event->size().width() >= kWideWidth;
  if (wide != wide_) {
    wide_ = wide;
    applyVisibility();
  }
  setCompact(event->size().width() < kCompactWidth);
}

void AppHeader::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  // Set before the repolish at the end, so that style rules selecting on it see the new value.
  setProperty("compact", compact);
  applyVisibility();
  if (auto* row = qobject_cast<QHBoxLayout*>(layout())) {
    row->setSpacing(compact ? 3 : 6);
    row->setContentsMargins(compact ? 12 : 16, 0, compact ? 8 : 12, 0);
  }
  // Only direct children are visited: these are the header's own buttons, whose style may depend
  // on the compact property of their parent.
  for (QToolButton* button : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) repolish(button);
}

}  // namespace liro::ui
