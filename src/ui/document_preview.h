// The preview pane: the open document read-only as it will render (title, body through the
// Markdown → HTML → sanitizer chain) and the grid panel with the document's grid tables. While
// the open document is an import preview with grids, the grid review panel is docked at the
// pane's foot: its cells can be corrected, and each correction goes through the document store.
#pragma once

#include <QPointer>
#include <QTextBrowser>

#include <functional>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/json.h"
#include "grid/grid_panel.h"
#include "ui/app_context.h"

class QAbstractTextDocumentLayout;
class QTextDocument;
class QThread;

namespace liro::ui {

class GridReviewPanel;
struct BodyRenderJob;

// The HTML of the grid panel for the document's grids; empty when there are none.
QString gridPanelHtml(const Json& document, bool editable = false);
QString gridPanelHtml(const std::vector<GridCardView>& cards, bool editable = false);

// Puts the top-level blocks of a page read from HTML into frames of about `sectionBlocks`
// blocks each (cut only between two plain paragraphs or headings), so that an edit near the top
// (a new title) is laid out without walking every block below it. Every block keeps its place.
void framePageSections(QTextDocument& page, std::size_t sectionBlocks);

class DocumentPreviewPane : public QTextBrowser {
  Q_OBJECT
 public:
  // Bodies with more top-level blocks than this show their first blocks at once; the whole body
  // is rendered on a worker thread and replaces them when it is ready.
  static constexpr std::size_t kPiecewiseRenderBlocks = 600;
  static constexpr std::size_t kFirstScreenBlocks = 40;
  // Top-level blocks of the page per frame (see framePageSections).
  static constexpr std::size_t kSectionBlocks = 64;
  // The longest the window waits on one slice of a big body's copy for the worker, in ms.
  static constexpr int kCopySliceMs = 8;
  // Pages longer than this (in characters) are laid out a slice per turn of the event loop.
  static constexpr int kSlicedLayoutChars = 20000;
  // The time one slice of that layout takes, in ms (the section it is in when it ends finishes).
  static constexpr int kLayoutSliceMs = 4;

  explicit DocumentPreviewPane(AppContext& context, QWidget* parent = nullptr);
  ~DocumentPreviewPane() override;

  // Re-reads the store's document now (normally done on the next turn of the event loop).
  void refresh();
  int bodyRenderCount() const { return bodyRenders_; }
  // The HTML shown: title, sanitized body and grid panel.
  QString pageHtml() const { return titleHtml_ + bodyHtml_ + gridHtml_; }
  // True while a big body is still being rendered (its first blocks show meanwhile).
  bool isRenderingBody() const { return job_ != nullptr; }
  // True while a long page is still being laid out a slice at a time.
  bool isLayingOutPage() const { return !slicedLayout_.isNull(); }
  // Link colours and the like follow the theme; the page is rendered again in the new colours.
  void setDarkTheme(bool dark);
  // True while a new rendering puts the scroll position back where it was (not a user's scroll).
  bool isRestoringScroll() const { return restoringScroll_; }
  // The editable grid panel; shown only while the open import preview has grids.
  GridReviewPanel* gridReview() const { return review_; }
  // A document is open, the store holds an import preview of it, and it is still a preview.
  bool isGridReviewEditable() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleRefresh();
  void layoutReview();
  void applyStyleSheet();
  void showPage(const QString& page);
  // Renders the store's body: at once, or for a big body its first blocks now and the whole on
  // a worker thread.
  void renderBody(const DocumentStoreState& state);
  void cancelBodyRender();
  void copyBodySlice(const std::shared_ptr<BodyRenderJob>& job, std::size_t next);
  void startBodyRender(const std::shared_ptr<BodyRenderJob>& job);
  void onBodyRendered(const std::shared_ptr<BodyRenderJob>& job);
  // Puts the new title into the page's heading without reading the page again; false when
  // that cannot show it as the page would.
  bool replaceTitleInPlace(const QString& title);
  // Scroll position kept while the page's content is replaced.
  void keepScrollWhile(const std::function<void()>& replace);
  // Lays a long page out from the top a slice per turn of the event loop, in place of the text
  // layout's own steps, which grow to 200,000 characters per turn; short pages are left to it.
  void layOutInSlices();
  void layOutSlice();
  void queueSlice();  // the next slice, on the next turn (once)
  void stopSlicedLayout();

  AppContext& context_;
  SubscriptionId storeObserver_ = 0;
  bool pending_ = false;
  bool stale_ = false;  // the store changed while the pane was hidden
  bool bodyRendered_ = false;
  std::uint64_t renderedBodyRevision_ = 0;  // the store's body revision the page shows
  QString titleHtml_;
  QString bodyHtml_;
  std::shared_ptr<BodyRenderJob> job_;  // the running render of a big body
  std::vector<QThread*> workers_;
  std::optional<Json> renderedGrids_;  // meta_json.json_grid_preview the grid views were built from
  bool renderedEditable_ = false;
  QString gridHtml_;
  GridReviewPanel* review_ = nullptr;
  int bodyRenders_ = 0;
  bool dark_ = false;
  bool restoringScroll_ = false;
  QPointer<QAbstractTextDocumentLayout> slicedLayout_;  // the layout laid out in slices now
  QSizeF slicedPageSize_;  // the page size it is laid out at; another one starts it afresh
  int slicedPosition_ = 0;  // laid out up to here
  bool sliceQueued_ = false;
};

}  // namespace liro::ui
