// The two-way converter between the body editor's QTextDocument and the content tree.
//
// A QTextDocument is a flat run of blocks; the content tree nests blocks in quotes, lists and
// list items. Every block therefore carries its chain of containers (outermost first) in a block
// property, and the list item it starts comes from QTextList membership:
//
//   paragraph        a block without the properties below
//   heading          QTextBlockFormat::headingLevel() 1 to 6 (larger, semi-bold char format)
//   codeBlock        one block per line, all lines of one code block sharing kCodeBlockId; the
//                    language in kCodeLanguage (absent for null); monospace text, marks ignored
//   horizontalRule   an empty block with kHorizontalRule and a trailing ruler
//   blockquote       a "q<id>" entry in the container path; blocks of one quote share the id
//   bulletList,      a "b" or "o" entry in the container path. A block that belongs to a
//   orderedList,     QTextList starts a new item of that list (its first paragraph); a block
//   listItem         whose path ends in a list entry but which is in no QTextList continues the
//                    open item (a second paragraph). Nested lists are separate QTextLists with a
//                    longer path. orderedList `start` and `type` live in the list format
//                    (kListStart, kListType; absent type is null).
//   hardBreak        U+2028 inside a block
//   marks            bold = font weight >= QFont::Bold, italic, strike = strike-out,
//                    underline = single underline, code = kCodeMark (or a fixed-pitch font),
//                    link = an anchor with its href plus kLinkAttributes (JSON of all five
//                    attributes, so null and text stay apart)
//
// Whatever QTextEdit makes of such a document (Enter in an item makes a new item, Backspace at
// the start of an item turns it into a second paragraph of the item before, text typed into a
// rule block) reads back as a valid tree.
//
// Trees written by this converter are in the normal form of model/content_tree.h (member order
// and mark order included).
#pragma once

#include <QMetaObject>
#include <QStringList>
#include <QTextFormat>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/json.h"

class QTextDocument;

namespace liro::ui {

// Custom format properties used by the converter (and by editor commands that restructure blocks).
enum ContentFormatProperty : int {
  kContainerPath = QTextFormat::UserProperty + 0x4c10,  // block: QString, e.g. "q3/b/o"
  kCodeBlockId,                                         // block: int, 0 or absent = not code
  kCodeLanguage,                                        // block: QString; absent = null
  kHorizontalRule,                                      // block: bool
  kListStart,                                           // list: qlonglong
  kListType,                                            // list: QString; absent = null
  kCodeMark,                                            // char: bool
  kLinkAttributes,                                      // char: QString holding a JSON object
};

struct ContainerEntry {
  enum class Kind { Quote, BulletList, OrderedList };
  Kind kind = Kind::Quote;
  int quoteId = 0;  // only for Quote
  bool operator==(const ContainerEntry&) const = default;
};
using ContainerPath = std::vector<ContainerEntry>;

ContainerPath containerPath(const QTextBlockFormat& format);
// Sets the path (clears the property for an empty path).
void setContainerPath(QTextBlockFormat& format, const ContainerPath& path);
// A fresh id for a new quote or code block in the document.
int newContainerId(QTextDocument& document);

// ---- block and character styles of the editor's node types -------------------------------
// Shared by the loader and the editing commands so that a block restyled by a command looks
// exactly like one loaded from a body.

enum class BlockStyle { Paragraph, Heading, Code, Rule };

// Sets the style's own block properties and clears those of the other styles; the container
// path and the indent are left alone.
void applyBlockStyle(QTextBlockFormat& format, BlockStyle style, int level = 0, int codeId = 0,
                     const std::optional<QString>& language = std::nullopt);
// The style of a block; the heading level goes to *level (0 for other styles).
BlockStyle blockStyleOf(const QTextBlockFormat& format, int* level = nullptr);
qreal headingPointSize(int level, qreal basePointSize);
// The character format of a block's plain text: heading size and weight, or monospace for code.
QTextCharFormat blockBaseCharFormat(BlockStyle style, int level, qreal basePointSize, const QStringList& mono);
QStringList editorMonospaceFamilies();
void applyEditorMonospace(QTextCharFormat& format);
// The inline code mark: monospace on a faint background.
void applyInlineCodeFormat(QTextCharFormat& format);
// The link mark: an anchor with its href, its attributes as JSON and the link colour.
void applyLinkFormat(QTextCharFormat& format, const QString& href, const QString& attributesJson);
void clearLinkFormat(QTextCharFormat& format);
// indent: the list's nesting depth in the document (quotes included); listDepth: lists only.
QTextListFormat editorListFormat(bool ordered, int indent, int listDepth, long long start = 1,
                                 const std::optional<QString>& type = std::nullopt);
bool isOrderedListFormat(const QTextListFormat& format);

// Replaces the document's whole content with the body (normalised first unless it is in normal
// form already). The load is not an undo step and clears the undo history.
void loadContentTree(QTextDocument& document, const liro::Json& body);

// Loads a doc's top-level blocks into a document piece by piece, so that a big body shows before
// all of it is in: the first piece replaces the document's content, each later one is appended
// at its end. The body is handed in again for every piece (it may have moved in memory since)
// and must hold the same blocks each time. Loaded to the end into an untouched document, the
// pieces give what loadContentTree gives. Undo is left to the caller.
class ContentTreePieceLoader {
 public:
  // Top-level blocks normalised and written per round of the time check.
  static constexpr std::size_t kStepBlocks = 8;

  // The number of top-level blocks of a doc (0 for anything else).
  static std::size_t blockCount(const liro::Json& body);

  // Writes the next blocks: at least `minBlocks` of them or `minChars` characters, whichever
  // comes first, then more while the piece is expected to take less than `budgetMs`. The budget
  // covers the layout the document does when the piece is closed as well, which is most of a
  // piece's time: the pieces before tell what a character costs, writing and layout together.
  // Returns true once the whole body is in.
  bool loadNext(QTextDocument& document, const liro::Json& body, std::size_t minBlocks, int budgetMs,
                std::size_t minChars = static_cast<std::size_t>(-1));
  bool done() const { return started_ && next_ >= total_ && inserted_; }
  std::size_t loadedBlocks() const { return next_; }
  std::size_t totalBlocks() const { return total_; }

 private:
  // What a piece of so many characters and blocks is expected to take, writing and layout.
  double expectedNs(std::size_t chars, std::size_t blocks) const;

  std::size_t next_ = 0;
  std::size_t total_ = 0;
  int nextId_ = 1;
  bool started_ = false;
  bool first_ = true;
  bool inserted_ = false;
  // What one unit of a piece (a character, or a block's fixed share) took to write and lay out,
  // in nanoseconds; 0 until a piece was timed.
  double nsPerUnit_ = 0;
};

// The `doc` node for the document's current content; always a normalised tree.
liro::Json contentTreeFromDocument(const QTextDocument& document);

// Converts a document again after edits by reading only the stretches they touched.
//
// Every top-level node of the tree comes from a run of the document's blocks (a list or a quote
// spans several). The tracker keeps, per run, its length in characters and how many top-level
// nodes it gave; the document's contentsChange marks the runs an edit touched (and those on
// either side of it, whose nodes may join or part). update() reads the marked runs again and
// replaces only their nodes in the tree the last conversion gave, which comes out exactly as
// contentTreeFromDocument would give it.
class ContentTreeTracker {
 public:
  explicit ContentTreeTracker(QTextDocument& document);
  ~ContentTreeTracker();
  ContentTreeTracker(const ContentTreeTracker&) = delete;
  ContentTreeTracker& operator=(const ContentTreeTracker&) = delete;

  // The whole tree, as contentTreeFromDocument gives it; later edits are tracked against it.
  liro::Json convert();
  // Brings `body` up to the document's content in place. `body` must be the tree the last
  // convert() or update() gave, unchanged since. Returns false, leaving `body` alone and the
  // runs forgotten, when they no longer match the document or the body, or a body was loaded
  // into the document since (then convert() gives the whole tree again).
  bool update(liro::Json& body);
  // Whether there is a conversion to update.
  bool isTracking() const { return tracking_; }
  // Forgets the runs: the next conversion must be a whole one.
  void reset();
  // Top-level nodes read again by the last update (for the tests and benchmarks).
  std::size_t lastUpdatedNodes() const { return lastUpdatedNodes_; }

  // Priming, after a body is loaded: the document is read a slice at a time while nothing
  // changes it, and each top-level node it gives is compared with the body it was loaded from
  // once the node is complete. When the whole document gives that body, the runs are tracked
  // against it, so the first update() after an edit reads only the edited blocks. A change of the
  // document, a new load, or a node that differs (a body not in the form the editor writes) ends
  // the priming; a node compared is not kept.
  enum class PrimingStep { Continue, Tracking, Abandoned };
  void beginPriming();
  // Reads on for about `budgetMs`. `body` must be the same unchanged tree on every step.
  PrimingStep primeStep(const liro::Json& body, int budgetMs);
  void cancelPriming();
  bool isPriming() const { return priming_ != nullptr; }

 private:
  struct PrimingState;
  struct Run {
    int length = 0;         // characters, its blocks' separators included
    std::size_t nodes = 0;  // top-level nodes it gave
    bool dirty = false;
  };
  void onContentsChange(int position, int removed, int added);

  QTextDocument& document_;
  std::vector<Run> runs_;
  bool tracking_ = false;
  qulonglong loadCount_ = 0;  // bodies loaded into the document before the runs were read
  std::size_t lastUpdatedNodes_ = 0;
  std::unique_ptr<PrimingState> priming_;
  QMetaObject::Connection connection_;
};

}  // namespace liro::ui
