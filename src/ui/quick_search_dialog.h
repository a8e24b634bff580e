// The quick search: Control-K (Command-K on macOS) anywhere in the window but a text field opens a
// modal search over the local documents; the best ten matches are listed as the user types, and
// choosing one opens it.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/search.h"
#include "store/storage_errors.h"
#include "ui/modal_frame.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace liro::ui {

struct AppContext;

// Qt's name of the platform the app runs on ("macos", "ubuntu", ...) with its long form.
QString currentPlatformName();
// Whether a key press is the quick search shortcut: K with Command on macOS (the platform name,
// upper-cased, contains "MAC") or Control elsewhere. Qt reports Command as Control unless the
// application keeps the two apart, and then as Meta.
bool isQuickSearchShortcut(const QKeyEvent& event, const QString& platformName);
// The widgets that keep the shortcut for themselves: single- and multi-line text fields (the
// document title among them). The rich-text body and read-only views are none.
bool isQuickSearchTextField(const QWidget* widget);

// One listed result: a full-width button with three lines (title and "Open"; the snippet, at most
// two lines; the source, type, date and block summary, wrapping as needed).
class QuickSearchResultButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kPaddingX = 12;
  static constexpr int kPaddingY = 8;
  static constexpr int kLineGap = 4;
  static constexpr int kRadius = 6;
  static constexpr int kSnippetLines = 2;
  static constexpr const char* kOpenText = "Open";

  explicit QuickSearchResultButton(QWidget* parent = nullptr);
  // Shows a result's texts (nothing is laid out or painted again when they are the ones shown).
  void setResult(const SearchResult& result);
  // Whether the row shows these texts now.
  bool shows(const SearchResult& result) const;
  QString titleText() const { return title_; }
  QString snippetText() const { return snippet_; }
  // Source label, document type, time label (when there is one) and block summary.
  QStringList detailTexts() const;
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return highlighted_; }
  void setDark(bool dark);
  // The snippet as painted at a width: at most two lines, the second cut with an ellipsis.
  QStringList snippetLines(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 signals:
  void hovered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct DetailItem {
    QString text;  // as painted (cut when it does not fit)
    QPoint at;     // top left, inside the padding
    bool separatorBefore = false;
  };
  struct Layout {
    QStringList snippet;
    std::vector<DetailItem> details;
    int detailLines = 1;
  };
  Layout layoutFor(int width) const;
  QFont titleFont() const;
  QFont openFont() const;
  QFont snippetFont() const;
  QFont detailFont() const;

  QString title_;
  QString snippet_;
  QString sourceLabel_;
  QString documentType_;
  QString timeLabel_;
  QString blockSummary_;
  // The texts shown, as the search gave them, to tell an unchanged row.
  struct Shown {
    std::string title, snippet, sourceLabel, documentType, timeLabel, blockSummary;
  };
  Shown shown_;
  bool hasResult_ = false;
  bool highlighted_ = false;
  bool dark_ = false;
  // The last layout made, for its width: the list's layout asks for the height several times
  // per change, and painting needs the same lines again.
  mutable std::optional<std::pair<int, Layout>> layoutCache_;
};

class QuickSearchDialog : public ModalFrame {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 28 * kRem;
  static constexpr int kFieldHeight = 36;
  static constexpr int kResultGap = kRem / 4;
  static constexpr std::size_t kResultLimit = 10;
  static constexpr const char* kTitle = "Quick Search";
  static constexpr const char* kPlaceholder = "Search documents...";
  static constexpr const char* kNoResults = "No matching documents.";

  // Lies over the window's central widget `host`, invisible until opened. `flushEdits` saves what
  // the editor has pending before another document opens.
  QuickSearchDialog(AppContext& context, QWidget* host, std::function<void()> flushEdits = {});
  ~QuickSearchDialog() override;

  QLineEdit* searchField() const { return field_; }
  QString query() const;
  const std::vector<SearchResult>& results() const { return results_; }
  // The buttons of the listed results, in order.
  QList<QuickSearchResultButton*> resultButtons() const;
  QLabel* emptyLabel() const { return empty_; }
  QScrollArea* resultsArea() const { return scroll_; }
  int highlightedIndex() const { return highlighted_; }
  void setHighlightedIndex(int index);
  // How many times the document list was read from the database since the dialog was made
  // (typing reads nothing; a change of the documents table reads what changed).
  std::size_t documentListReads() const { return listReads_; }

  // What the shortcut does: clears the query and opens.
  void openFresh();
  // Closes, makes the document of result `index` the open one and goes to its route.
  void chooseResult(int index);

 protected:
  void applyLook(bool dark) override;
  QString contentStyleSheet(bool dark) const override;

 private:
  bool filterShortcut(QObject* watched, QEvent* event);
  bool filterNavigation(QObject* watched, QEvent* event);
  void documentsChanged();
  void refreshDocuments();
  void updateResults();
  void showResults();
  void moveHighlight(int delta);

  // A document of the live list: what its row said when it was last read, and where it is.
  struct LiveDocument {
    std::string stamp;      // updated_at and title of the row, to tell a changed row
    std::size_t index = 0;  // where it is in documents_
  };

  AppContext& context_;
  std::function<void()> flushEdits_;
  QString platformName_;
  QObject* navigation_ = nullptr;
  QObject* shortcutFilter_ = nullptr;
  QLineEdit* field_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* error_ = nullptr;
  std::vector<QuickSearchResultButton*> buttons_;
  std::unordered_map<std::string, LiveDocument> live_;
  std::vector<DocumentRecord> documents_;  // the live list without the trash, in key order
  SearchCorpusCache corpora_;
  std::vector<SearchResult> results_;
  int highlighted_ = -1;
  bool stale_ = true;
  bool refreshPending_ = false;
  std::size_t listReads_ = 0;
  SubscriptionId documentsObserver_ = 0;
};

}  // namespace liro::ui
