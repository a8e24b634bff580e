#include "ui/document_preview.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "export/html_sanitizer.h"
#include "export/markdown_export.h"
#include "export/markdown_html.h"
#include "grid/grid_panel.h"
#include "model/import_marker.h"
#include "model/document.h"
#include "ui/editor/content_converter.h"
#include "ui/grid_review_panel.h"
#include "ui/theme.h"

namespace liro::ui {

// A big body rendered on a worker thread: Markdown, HTML and sanitizer, then the page read into a
// text document there, which the pane takes over on its own thread.
struct BodyRenderJob {
  std::atomic<bool> cancelled{false};
  Json body;            // the worker's own copy
  QString titleHtml;    // the page around the body when the render started
  QString gridHtml;
  QString styleSheet;   // what the pane's document is set up with
  QFont font;
  QTextOption textOption;
  qreal margin = 0;
  QThread* home = nullptr;  // the pane's thread
  QString bodyHtml;     // results
  QTextDocument* document = nullptr;  // owned until the pane takes it

  ~BodyRenderJob() { delete document; }
};

namespace {
QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

QString renderBodyHtml(const Json& body) {
  return QString::fromStdString(sanitizeExportHtml(renderMarkdownHtml(renderBodyMarkdown(body), false)));
}

std::size_t topLevelBlocks(const Json& body) {
  if (!body.is_object()) return 0;
  const Json* content = member(body, "content");
  return content && content->is_array() ? content->size() : 0;
}

void runBodyRender(BodyRenderJob& job) {
  const std::string markdown = renderBodyMarkdown(job.body);
  job.body = Json();  // freed here rather than on the pane's thread
  if (job.cancelled) return;
  job.bodyHtml = QString::fromStdString(sanitizeExportHtml(renderMarkdownHtml(markdown, false)));
  if (job.cancelled) return;
  auto* document = new QTextDocument;
  document->setUndoRedoEnabled(false);
  document->setDefaultFont(job.font);
  document->setDefaultTextOption(job.textOption);
  document->setDefaultStyleSheet(job.styleSheet);
  document->setDocumentMargin(job.margin);
  document->setHtml(job.titleHtml + job.bodyHtml + job.gridHtml);
  if (!job.cancelled) framePageSections(*document, DocumentPreviewPane::kSectionBlocks);
  if (job.cancelled) {
    delete document;
    return;
  }
  document->moveToThread(job.home);
  job.document = document;
}

// A block a page may be cut before or after: a paragraph or heading of its own, not a list
// item, not a line of a code block and not empty.
bool cuttable(const QTextBlock& block) {
  return block.isValid() && block.length() > 1 && !block.textList() && !block.blockFormat().nonBreakableLines();
}

const char* kProseStyle =
    // The document typography shared with the editor: 2 rem / 1.5 rem / 1.25 rem headings.
    "h1 { font-size: 32px; font-weight: 700; margin-top: 32px; margin-bottom: 16px; }"
    "h2 { font-size: 24px; font-weight: 600; margin-top: 24px; margin-bottom: 12px; }"
    "h3 { font-size: 20px; font-weight: 600; margin-top: 20px; margin-bottom: 8px; }"
    "p, li { line-height: 160%; }"
    // Long code lines wrap at the pane's width instead of widening the whole page.
    "pre { white-space: pre-wrap; }"
    "blockquote { margin-left: 16px; color: #555; }"
    "table.grid { border-collapse: collapse; } table.grid td, table.grid th { border: 1px solid #ccc; padding: 4px; }"
    "td.blocked { background: #fef3c6; } .muted { color: #777; font-size: 11px; } .code { color: #92400e; }";
}  // namespace

QString gridPanelHtml(const Json& document, bool editable) { return gridPanelHtml(buildGridPanelViews(document), editable); }

QString gridPanelHtml(const std::vector<GridCardView>& cards, bool editable) {
  if (cards.empty()) return {};
  QString html = "<div class='grid-panel'><h2>JSON Grid Preview</h2>";
  html += "<p class='muted'>local only, formulas and computed values are rendered from LIRO JSON</p>";
  QString count = QString::number(cards.size()) + " grid" + (cards.size() == 1 ? "" : "s");
  if (editable) count += " · review";
  html += "<p class='muted'>" + count + "</p>";
  for (const auto& card : cards) {
    html += "<h3>" + escaped(card.summary) + "</h3>";
    html += QString("<p class='muted'>%1 formulas · %2 blocked cells · %3 issues · <b>%4</b></p>")
                .arg(card.formulaCount)
                .arg(card.blockedCellCount)
                .arg(card.issueCount)
                .arg(escaped(card.validationStatus));
    for (const auto& sheet : card.sheets) {
      html += QString("<p><b>%1</b> <span class='muted'>%2 rows · %3 columns</span></p>")
                  .arg(escaped(sheet.name))
                  .arg(sheet.rows.size())
                  .arg(sheet.columns.size());
      html += "<table class='grid'><tr><th>#</th>";
      for (const auto& column : sheet.columns) html += "<th>" + escaped(column) + "</th>";
      html += "</tr>";
      for (const auto& row : sheet.rows) {
        html += "<tr><th>" + QString::number(row.number) + "</th>";
        for (const auto& cell : row.cells) {
          html += cell.status == "blocked" ? "<td class='blocked'>" : "<td>";
          html += "<span class='muted'>" + escaped(cell.address) + (cell.formula ? " formula" : "") + "</span><br>";
          html += cell.computedDisplayValue.empty() ? QString("&nbsp;") : escaped(cell.computedDisplayValue);
          if (cell.formula) html += "<br><code>" + escaped(*cell.formula) + "</code>";
          if (cell.errorCode) html += "<br><span class='code'>" + escaped(*cell.errorCode) + "</span>";
          html += "</td>";
        }
        html += "</tr>";
      }
      html += "</table>";
      for (const auto& issue : sheet.issues) {
        html += "<p class='muted'>" + (issue.address ? escaped(*issue.address) + ": " : QString()) +
                escaped(issue.code) + " · " + escaped(issue.message) + "</p>";
      }
    }
  }
  html += "</div>";
  return html;
}

void framePageSections(QTextDocument& page, std::size_t sectionBlocks) {
  // The layout of the page walks the top-level items that follow an edit, all of them, however
  // far down they are. Sections in frames of their own turn that walk into one step per frame,
  // so a new title no longer costs a step per block of a long body. Every block keeps the
  // place it had: the frames carry the spacing that the blocks at their edges had between
  // them, and the empty block the page needs between two frames is hidden.
  std::vector<QTextBlock> items;  // the page's top-level items; an invalid block for a table
  for (auto it = page.rootFrame()->begin(); !it.atEnd(); ++it) {
    items.push_back(it.currentFrame() ? QTextBlock() : it.currentBlock());
  }
  std::vector<std::size_t> cuts;  // a section starts at each cut and ends before the next
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (!cuttable(items[i - 1]) || !cuttable(items[i])) continue;
    if (cuts.empty() || i >= cuts.back() + sectionBlocks) cuts.push_back(i);
  }
  for (std::size_t i = items.size(); i-- > 1;) {
    if (!cuttable(items[i - 1]) || !cuttable(items[i])) continue;
    if (!cuts.empty() && i > cuts.back()) cuts.push_back(i);
    break;
  }
  if (cuts.size() < 3) return;  // one short section is not worth a frame
  QTextCursor cursor(&page);
  cursor.beginEditBlock();
  // From the last section to the first, so that the blocks not framed yet stay as they were.
  for (std::size_t k = cuts.size() - 1; k-- > 0;) {
    const bool lastSection = k + 2 == cuts.size();
    const QTextBlock before = items[cuts[k] - 1];
    const QTextBlock first = items[cuts[k]];
    const QTextBlock last = items[cuts[k + 1] - 1];
    const QTextBlock after = items[cuts[k + 1]];
    const QTextBlockFormat firstFormat = first.blockFormat();
    const QTextCharFormat firstCharFormat = first.charFormat();
    const QTextBlockFormat afterFormat = after.blockFormat();
    const QTextCharFormat afterCharFormat = after.charFormat();
    // Margins between blocks collapse to the larger one, and a frame's edge ends that: the frame
    // takes over what the edge blocks had.
    QTextFrameFormat format;
    format.setTopMargin(std::max(before.blockFormat().bottomMargin(), firstFormat.topMargin()));
    if (lastSection) format.setBottomMargin(std::max(last.blockFormat().bottomMargin(), afterFormat.topMargin()));
    cursor.setPosition(first.position());
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    QTextFrame* frame = cursor.insertFrame(format);
    if (!frame) break;
    // The frame splits an empty block off the section's first block, which keeps the formats:
    // they go back to the first block, and the empty one joins the block before the frame.
    QTextCursor inside = frame->firstCursorPosition();
    inside.setBlockFormat(firstFormat);
    inside.setBlockCharFormat(firstCharFormat);
    QTextCursor join(&page);
    join.setPosition(before.position() + before.length() - 1);
    join.deleteChar();
    // Behind the frame an empty block is left: before the next frame it stays, hidden; before
    // the last blocks it takes their formats and joins them.
    const QTextBlock trailing = page.findBlock(frame->lastPosition() + 1);
    QTextCursor tail(trailing);
    if (lastSection) {
      tail.setBlockFormat(afterFormat);
      tail.setBlockCharFormat(afterCharFormat);
      tail.setPosition(trailing.position() + trailing.length() - 1);
      tail.deleteChar();
    } else {
      tail.setBlockFormat(QTextBlockFormat());
      QTextBlock hidden = trailing;
      hidden.setVisible(false);
    }
  }
  cursor.endEditBlock();
}

DocumentPreviewPane::DocumentPreviewPane(AppContext& context, QWidget* parent) : QTextBrowser(parent), context_(context) {
  setObjectName("PreviewPane");
  setReadOnly(true);
  setOpenExternalLinks(false);
  setOpenLinks(false);
  setFrameShape(QFrame::NoFrame);
  // Links open with the mouse; keyboard focus on a link would frame it with a dotted box.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  // A clicked link is not left selected inside a dotted focus box.
  connect(this, &QTextBrowser::anchorClicked, this, [this] {
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
  });
  applyStyleSheet();
  document()->setDocumentMargin(24);
  review_ = new GridReviewPanel(this);
  review_->hide();
  review_->setCellEditHandler([this](const GridCellEdit& edit) -> std::optional<std::string> {
    if (context_.store->updateJsonGridPreviewCell(edit)) {
      // The recomputed grid is shown at once, in the panel and in the rendered page.
      refresh();
      return std::nullopt;
    }
    return context_.store->state().error.value_or("JSON grid 수정 실패");
  });
  storeObserver_ = context_.store->subscribe([this](const DocumentStoreState&) { scheduleRefresh(); });
  stale_ = true;
  scheduleRefresh();
}

DocumentPreviewPane::~DocumentPreviewPane() {
  context_.store->unsubscribe(storeObserver_);
  stopSlicedLayout();
  cancelBodyRender();
  for (QThread* worker : workers_) {
    worker->wait();
    delete worker;
  }
}

namespace {
// Quotes, notes and codes in the theme's own greys and ambers, each at least 4.5:1 on the page.
QString themeColours(bool dark) {
  const QString muted = (dark ? grey(400) : grey(500)).name();
  return QString(" blockquote { color: %1; } .muted { color: %2; } td.blocked { background: %3; } .code { color: %4; }")
      .arg((dark ? grey(400) : grey(600)).name(), muted, amber(dark ? 900 : 100).name(),
           dark ? oklch(0.879, 0.169, 91.605).name() : QString("#92400e"));
}
}  // namespace

void DocumentPreviewPane::applyStyleSheet() {
  QStringList mono;
  for (const QString& family : editorMonospaceFamilies()) mono << "'" + family + "'";
  document()->setDefaultStyleSheet(QString(kProseStyle) + " pre, code { font-family: " + mono.join(", ") +
                                    "; } code { background-color: rgba(127, 127, 127, 38); } a { color: " +
                                    linkColour(dark_).name() + "; text-decoration: underline; }" + themeColours(dark_));
}

void DocumentPreviewPane::setDarkTheme(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  applyStyleSheet();
  QPalette colours = palette();
  colours.setColor(QPalette::Link, linkColour(dark));
  colours.setColor(QPalette::LinkVisited, linkColour(dark));
  setPalette(colours);
  // The style sheet applies when HTML is read: read the page again.
  if (bodyRendered_) showPage(pageHtml());
}

void DocumentPreviewPane::keepScrollWhile(const std::function<void()>& replace) {
  const int scroll = verticalScrollBar()->value();
  restoringScroll_ = true;
  replace();
  verticalScrollBar()->setValue(scroll);
  restoringScroll_ = false;
}

void DocumentPreviewPane::showPage(const QString& page) {
  keepScrollWhile([&] {
    setHtml(page);
    framePageSections(*document(), kSectionBlocks);
  });
  layOutInSlices();
}

void DocumentPreviewPane::layOutInSlices() {
  QTextDocument* page = document();
  if (page->characterCount() <= kSlicedLayoutChars) {
    stopSlicedLayout();
    return;
  }
  QAbstractTextDocumentLayout* layout = page->documentLayout();
  if (slicedLayout_ != layout) {
    stopSlicedLayout();
    slicedLayout_ = layout;
    layout->installEventFilter(this);
  }
  slicedPosition_ = 0;
  slicedPageSize_ = page->pageSize();
  queueSlice();
}

void DocumentPreviewPane::layOutSlice() {
  QTextDocument* page = document();
  QAbstractTextDocumentLayout* layout = page->documentLayout();
  if (!slicedLayout_ || layout != slicedLayout_) {
    stopSlicedLayout();
    return;
  }
  if (page->pageSize() != slicedPageSize_) {
    // Another width: the layout starts again from the top.
    slicedPageSize_ = page->pageSize();
    slicedPosition_ = 0;
  }
  if (slicedPageSize_.isNull()) {
    // Not laid out at all until the pane has a width.
    stopSlicedLayout();
    return;
  }
  // Asking where a block is lays the page out up to it, and no further than the section it ends
  // in: a few sections per slice, however long the page is.
  constexpr int kStepChars = 2000;
  const int end = page->characterCount();
  QElapsedTimer clock;
  clock.start();
  while (slicedPosition_ < end) {
    const QTextBlock block = page->findBlock(std::min(end - 1, slicedPosition_ + kStepChars));
    if (!block.isValid()) break;
    layout->blockBoundingRect(block);
    slicedPosition_ = std::max(slicedPosition_ + 1, block.position() + block.length());
    if (clock.elapsed() >= kLayoutSliceMs) break;
  }
  if (slicedPosition_ >= end) {
    stopSlicedLayout();
    return;
  }
  queueSlice();
}

void DocumentPreviewPane::queueSlice() {
  if (sliceQueued_) return;
  sliceQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    sliceQueued_ = false;
    layOutSlice();
  });
}

void DocumentPreviewPane::stopSlicedLayout() {
  // Whatever is left is the layout's own again: its step timer still runs.
  if (slicedLayout_) slicedLayout_->removeEventFilter(this);
  slicedLayout_ = nullptr;
}

bool DocumentPreviewPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Timer && watched && watched == slicedLayout_) {
    // The layout's step timer (every 10 ms) is held while the page is laid out in slices; its
    // zero-interval one, which tells the scroll bar the page's new height, still runs.
    const int id = static_cast<QTimerEvent*>(event)->timerId();
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
      for (const auto& timer : dispatcher->registeredTimers(watched)) {
        if (timer.timerId == id) return timer.interval > 0;
      }
    }
  }
  return QTextBrowser::eventFilter(watched, event);
}

bool DocumentPreviewPane::replaceTitleInPlace(const QString& title) {
  // The page reads HTML white space as single spaces; a title that needs that treatment is shown
  // by reading the page again.
  if (title.isEmpty() || title.front().isSpace() || title.back().isSpace()) return false;
  for (qsizetype i = 0; i < title.size(); ++i) {
    const QChar c = title.at(i);
    if (c.isSpace() && (c != QLatin1Char(' ') || title.at(i + 1).isSpace())) return false;
  }
  const QTextBlock heading = document()->firstBlock();
  if (!heading.isValid() || heading.blockFormat().headingLevel() != 1 || heading.begin().atEnd()) return false;
  const QTextCharFormat format = heading.begin().fragment().charFormat();
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const QRectF before = layout->blockBoundingRect(heading);
  // The heading's lines before the edit: those that come out the same (same text, same place)
  // and end before the first changed character need no painting. Typing at the end of a long
  // title that wraps changes its last line only.
  const QString oldText = heading.text();
  qsizetype same = 0;
  while (same < oldText.size() && same < title.size() && oldText.at(same) == title.at(same)) ++same;
  struct Line {
    int start;
    int length;
    QRectF rect;
    bool operator==(const Line&) const = default;
  };
  auto linesOf = [](const QTextBlock& block) {
    std::vector<Line> lines;
    const QTextLayout* text = block.layout();
    if (!text) return lines;
    for (int i = 0; i < text->lineCount(); ++i) {
      const QTextLine line = text->lineAt(i);
      lines.push_back({line.textStart(), line.textLength(), line.rect().translated(text->position())});
    }
    return lines;
  };
  const std::vector<Line> oldLines = linesOf(heading);
  {
    // The layout would ask for the whole page to be painted again; only the heading changed.
    const QSignalBlocker quiet(layout);
    keepScrollWhile([&] {
      QTextCursor cursor(heading);
      cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      cursor.insertText(title, format);
    });
  }
  const QRectF after = layout->blockBoundingRect(document()->firstBlock());
  if (after.height() != before.height()) {
    // A line more or less: the body below moved and the page's height changed.
    emit layout->documentSizeChanged(layout->documentSize());
    viewport()->update();
    return true;
  }
  QRectF changedArea = before.united(after);
  const std::vector<Line> newLines = linesOf(document()->firstBlock());
  std::size_t kept = 0;
  while (kept < oldLines.size() && kept < newLines.size() && oldLines[kept] == newLines[kept] &&
         oldLines[kept].start + oldLines[kept].length <= same) {
    ++kept;
  }
  if (kept > 0 && kept < oldLines.size() && kept < newLines.size()) {
    changedArea.setTop(std::min(oldLines[kept].rect.top(), newLines[kept].rect.top()));
  }
  const QRect changed = changedArea.toAlignedRect();
  viewport()->update(QRect(0, changed.top() - verticalScrollBar()->value() - 1, viewport()->width(), changed.height() + 2));
  return true;
}

void DocumentPreviewPane::cancelBodyRender() {
  if (job_) job_->cancelled = true;
  job_.reset();
}

void DocumentPreviewPane::renderBody(const DocumentStoreState& state) {
  cancelBodyRender();
  static const Json emptyBody = createDefaultBody();
  const Json* stored = state.current ? member(*state.current, "body_json") : nullptr;
  const Json& body = stored ? *stored : emptyBody;
  renderedBodyRevision_ = state.bodyRevision;
  bodyRendered_ = true;
  ++bodyRenders_;
  if (topLevelBlocks(body) <= kPiecewiseRenderBlocks) {
    bodyHtml_ = renderBodyHtml(body);
    return;
  }
  // The first screen now, from the first blocks; the whole body follows from the worker.
  const Json& content = *member(body, "content");
  Json head = Json::object();
  head["type"] = "doc";
  head["content"] = Json::array();
  for (std::size_t i = 0; i < kFirstScreenBlocks; ++i) head["content"].push_back(content[i]);
  bodyHtml_ = renderBodyHtml(head) + "<p class='muted'>Loading…</p>";

  auto job = std::make_shared<BodyRenderJob>();
  // The worker gets a copy of its own. A big body is copied a slice at a time between the
  // window's turns, so that the window keeps painting while it is taken over.
  job->body = Json::object();
  for (const auto& [key, value] : body.items()) job->body[key] = key == "content" ? Json::array() : value;
  job->body["content"].get_ref<Json::array_t&>().reserve(content.size());
  job->titleHtml = titleHtml_;
  job->gridHtml = gridHtml_;
  job->styleSheet = document()->defaultStyleSheet();
  job->font = document()->defaultFont();
  job->textOption = document()->defaultTextOption();
  job->margin = document()->documentMargin();
  job->home = thread();
  job_ = job;
  copyBodySlice(job, 0);
}

void DocumentPreviewPane::copyBodySlice(const std::shared_ptr<BodyRenderJob>& job, std::size_t next) {
  if (job != job_) return;  // replaced or cancelled meanwhile
  // The body read from the store again: it is the one the render started from as long as the
  // body revision stands; a change ends this copy, and the refresh it schedules starts anew.
  const auto& state = context_.store->state();
  const Json* body = state.current ? member(*state.current, "body_json") : nullptr;
  const Json* content = body ? member(*body, "content") : nullptr;
  if (state.bodyRevision != renderedBodyRevision_ || !content || !content->is_array()) {
    cancelBodyRender();
    scheduleRefresh();
    return;
  }
  Json::array_t& copy = job->body["content"].get_ref<Json::array_t&>();
  QElapsedTimer slice;
  slice.start();
  while (next < content->size() && slice.elapsed() < kCopySliceMs) {
    const std::size_t end = std::min(content->size(), next + 64);
    for (; next < end; ++next) copy.push_back((*content)[next]);
  }
  if (next < content->size()) {
    QTimer::singleShot(0, this, [this, job, next] { copyBodySlice(job, next); });
    return;
  }
  startBodyRender(job);
}

void DocumentPreviewPane::startBodyRender(const std::shared_ptr<BodyRenderJob>& job) {
  QThread* worker = QThread::create([job] { runBodyRender(*job); });
  workers_.push_back(worker);
  connect(worker, &QThread::finished, this, [this, worker, job] {
    workers_.erase(std::remove(workers_.begin(), workers_.end(), worker), workers_.end());
    worker->deleteLater();
    onBodyRendered(job);
  });
  worker->start(QThread::LowPriority);
}

void DocumentPreviewPane::onBodyRendered(const std::shared_ptr<BodyRenderJob>& job) {
  std::unique_ptr<QTextDocument> rendered(job->document);
  job->document = nullptr;
  if (job != job_ || !rendered) return;  // replaced by a later render, or cancelled
  job_.reset();
  bodyHtml_ = std::move(job->bodyHtml);
  const bool titleOnly = job->titleHtml != titleHtml_ && !job->titleHtml.isEmpty() && !titleHtml_.isEmpty();
  if ((job->titleHtml != titleHtml_ && !titleOnly) || job->gridHtml != gridHtml_ ||
      job->styleSheet != document()->defaultStyleSheet()) {
    // The page around the body changed meanwhile: read it whole.
    showPage(pageHtml());
    return;
  }
  // The page the worker read becomes the pane's document; the pane's control owns it from now
  // on (and frees the one it replaces).
  rendered->setParent(document()->parent());  // framed into sections on the worker already
  QTextDocument* taken = rendered.release();
  keepScrollWhile([&] { setDocument(taken); });
  layOutInSlices();
  if (titleOnly) {
    const std::string title = context_.store->current() ? stringMember(*context_.store->current(), "title") : "";
    if (!replaceTitleInPlace(QString::fromStdString(title))) showPage(pageHtml());
  }
}

void DocumentPreviewPane::scheduleRefresh() {
  // A hidden pane (editor-only view) catches up when it is shown again.
  if (isHidden()) {
    stale_ = true;
    return;
  }
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    if (isHidden()) {
      stale_ = true;
    } else {
      refresh();
    }
  });
}

bool DocumentPreviewPane::isGridReviewEditable() const {
  const auto& state = context_.store->state();
  if (!state.current || !state.importPreview) return false;
  return stringMember(*state.current, "id") == stringMember(state.importPreview->document, "id") &&
         isImportPreviewDocument(*state.current);
}

void DocumentPreviewPane::resizeEvent(QResizeEvent* event) {
  const QSizeF before = document()->pageSize();
  QTextBrowser::resizeEvent(event);
  layoutReview();
  // A new width lays the whole page out again.
  if (document()->pageSize() != before && !slicedLayout_) layOutInSlices();
}

void DocumentPreviewPane::layoutReview() {
  if (!review_->isVisibleTo(this)) {
    setViewportMargins(0, 0, 0, 0);
    return;
  }
  // The panel takes what its cards need, at most half of the pane, at least enough for a few rows.
  const int available = height() - 2 * frameWidth();
  const int wanted = std::max(review_->preferredHeight(), 160);
  const int panelHeight = std::max(0, std::min(wanted, available / 2));
  setViewportMargins(0, 0, 0, panelHeight);
  const QRect area = viewport()->geometry();
  review_->setGeometry(area.left(), area.bottom() + 1, area.width(), panelHeight);
  review_->raise();
}

void DocumentPreviewPane::showEvent(QShowEvent* event) {
  QTextBrowser::showEvent(event);
  if (stale_) scheduleRefresh();
}

void DocumentPreviewPane::refresh() {
  stale_ = false;
  const DocumentStoreState& state = context_.store->state();
  const auto& current = state.current;
  // The body is rendered again only when the store's body changed (by its revision).
  const bool bodyChanged = !bodyRendered_ || state.bodyRevision != renderedBodyRevision_;
  const std::string title = current ? stringMember(*current, "title") : std::string();
  const QString titleHtml = title.empty() ? QString() : "<h1>" + escaped(title) + "</h1>";
  // The grid views are rebuilt only when the grids or their editability changed, so a draft in
  // the review panel survives unrelated changes of the store.
  const bool editable = isGridReviewEditable();
  const Json* meta = current ? member(*current, "meta_json") : nullptr;
  const Json* grids = meta && meta->is_object() ? member(*meta, "json_grid_preview") : nullptr;
  const bool gridsChanged = !renderedGrids_ || (grids ? *renderedGrids_ != *grids : !renderedGrids_->is_null());
  bool gridHtmlChanged = false;
  if (gridsChanged || editable != renderedEditable_) {
    std::vector<GridCardView> cards = current ? buildGridPanelViews(*current) : std::vector<GridCardView>{};
    QString gridHtml = gridPanelHtml(cards, editable);
    gridHtmlChanged = gridHtml != gridHtml_;
    gridHtml_ = std::move(gridHtml);
    const bool review = editable && !cards.empty();
    review_->setViews(review ? std::move(cards) : std::vector<GridCardView>{}, review);
    if (review != review_->isVisibleTo(this)) review_->setVisible(review);
    layoutReview();
    renderedGrids_ = grids ? *grids : Json();
    renderedEditable_ = editable;
  }
  if (!bodyChanged && !gridHtmlChanged) {
    if (titleHtml == titleHtml_) return;
    // A keystroke in the title touches only the title: the body is neither rendered nor read
    // again.
    const bool bothShown = !titleHtml.isEmpty() && !titleHtml_.isEmpty();
    titleHtml_ = titleHtml;
    if (bothShown && replaceTitleInPlace(QString::fromStdString(title))) return;
    showPage(pageHtml());
    return;
  }
  titleHtml_ = titleHtml;
  if (bodyChanged) renderBody(state);
  showPage(pageHtml());
}

}  // namespace liro::ui
