// The preview's page in sections: a long page is framed in sections so that a new title is laid
// out without walking the body, and every block stays exactly where the plain page has it. A
// title keystroke reaches the preview's heading alone: the body is neither rendered, read nor
// laid out again.
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QtTest>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "corpus_files.h"
#include "base/json.h"
#include "desktop_host_fixture.h"
#include "export/html_sanitizer.h"
#include "export/markdown_export.h"
#include "export/markdown_html.h"
#include "host/desktop_host.h"
#include "import/import_pipeline.h"
#include "store/document_store.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/main_window.h"
#include "ui/title_field.h"

namespace {

using liro::Json;

Json textNode(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }
Json paragraph(const std::string& text) { return Json{{"type", "paragraph"}, {"content", Json::array({textNode(text)})}}; }

// Headings, paragraphs, lists, quotes, code blocks and a table, repeated.
Json mixedBody(int blocks) {
  Json content = Json::array();
  for (int i = 0; i < blocks; ++i) {
    const std::string label = "Block " + std::to_string(i);
    // The remainder picks the kind: 0, 2, 4 and 6 give a heading, an ordered list, a quote and a
    // code block, odd remainders give paragraphs. Each kind carries its label, so a test can wait
    // for the last one: with 2000 blocks, i = 1999 leaves 7 and makes a paragraph with "Block
    // 1999".
    switch (i % 8) {
      case 0:
        // Levels stay within 1 to 3 and change from heading to heading: i = 0 gives 1, i = 8 gives
        // 3, i = 16 gives 2.
        content.push_back(Json{{"type", "heading"}, {"attrs", {{"level", 1 + i % 3}}}, {"content", Json::array({textNode(label)})}});
        break;
      case 2:
        content.push_back(Json{{"type", "orderedList"},
                               {"content", Json::array({Json{{"type", "listItem"}, {"content", Json::array({paragraph(label)})}},
                                                        Json{{"type", "listItem"}, {"content", Json::array({paragraph("two")})}}})}});
        break;
      case 4:
        content.push_back(Json{{"type", "blockquote"}, {"content", Json::array({paragraph(label + " quoted")})}});
        break;
      case 6:
        content.push_back(Json{{"type", "codeBlock"}, {"content", Json::array({textNode("let x = 1;\n\nx += " + label + ";\n")})}});
        break;
      default:
        content.push_back(paragraph(label + " with words enough to wrap the line once the pane is narrow, and then some more"));
    }
  }
  return Json{{"type", "doc"}, {"content", std::move(content)}};
}

// The JSON body becomes Markdown, then HTML, and is sanitized last, so the pages under test hold
// only markup that survives the sanitizer.
QString bodyHtml(const Json& body) {
  return QString::fromStdString(liro::sanitizeExportHtml(liro::renderMarkdownHtml(liro::renderBodyMarkdown(body), false)));
}

// The body of a corpus file imported and rendered; a null text when the file cannot be read.
QString importedHtml(const std::string& relative) {
  // A failed read returns a null QString rather than an empty one; the row's page stays null too,
  // and the test tells it apart with isNull().
  const std::optional<QByteArray> bytes = liro::qtest::readCorpusFile(QString::fromStdString(relative));
  if (!bytes) return {};
  liro::ImportFile file;
  // Keeps the part after the last slash. Without a slash find_last_of gives npos, and npos + 1
  // wraps to 0, so the whole name is kept.
  file.name = relative.substr(relative.find_last_of('/') + 1);
  if (file.name.ends_with(".html5")) file.name.pop_back();  // read as HTML
  file.bytes = bytes->toStdString();
  return bodyHtml(liro::importLocalDocument(file).document["body_json"]);
}

const char* kStyle =
    "h1 { font-size: 32px; font-weight: 700; margin-top: 32px; margin-bottom: 16px; }"
    "h2 { font-size: 24px; font-weight: 600; margin-top: 24px; margin-bottom: 12px; }"
    "h3 { font-size: 20px; font-weight: 600; margin-top: 20px; margin-bottom: 8px; }"
    "p, li { line-height: 160%; } pre { white-space: pre-wrap; } blockquote { margin-left: 16px; }"
    "table.grid td { border: 1px solid #ccc; padding: 4px; }";

void readPage(QTextDocument& document, const QString& page, qreal width) {
  // The style sheet has to be set before setHtml: QTextDocument applies it to HTML inserted
  // afterwards and does not restyle text it already holds.
  document.setDefaultStyleSheet(kStyle);
  document.setDocumentMargin(24);
  document.setHtml(page);
  document.setTextWidth(width);
}

struct PlacedBlock {
  QString text;
  QRectF rect;
};

// Walks the blocks in document order, those inside child frames included. Hidden blocks are left
// out, so a framed document may hold extra hidden ones and still compare equal to the plain page.
std::vector<PlacedBlock> visibleBlocks(QTextDocument& document) {
  std::vector<PlacedBlock> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.isVisible()) out.push_back({block.text(), document.documentLayout()->blockBoundingRect(block)});
  }
  return out;
}

// The root frame's iterator counts a child frame as one step, however many blocks it holds. Blocks
// that move into a frame therefore lower this number while blockCount() still includes them.
int topLevelItems(QTextDocument& document) {
  int items = 0;
  for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) ++items;
  return items;
}

// Collects what a widget is asked to paint.
class PaintRecorder : public QObject {
 public:
  // Gathers the regions of successive paint events, in the coordinates of the watched widget.
  QRegion painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    // False lets the event go on to the widget, which still paints as usual.
    return false;
  }
};

}  // namespace

// QTest runs each private slot as a test, and a slot ending in _data fills the rows for its
// namesake. The first test compares bare QTextDocuments; the other two each start a host of their
// own and type into the real title field.
class PreviewTitleTest : public QObject {
  Q_OBJECT

 private slots:
  void aFramedPageLaysOutLikeThePlainPage_data() {
    QTest::addColumn<QString>("page");
    // "framed" says whether sections are expected to shrink the top-level item count; where it is
    // false, the count has to stay as it was.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("framed");
    const QString title = "<h1>A title</h1>";
    // A page from the corpus is null when its file cannot be read: the row is skipped without the
    // corpus folder and fails with it.
    const auto corpusPage = [&](const std::string& relative) {
      const QString body = importedHtml(relative);
      return body.isNull() ? QString() : title + body;
    };
    QTest::newRow("mixed blocks") << title + bodyHtml(mixedBody(700)) << 640 << true;
    QTest::newRow("mixed blocks, narrow") << title + bodyHtml(mixedBody(700)) << 300 << true;
    QTest::newRow("markdown with code and lists") << corpusPage("markdown/ripgrep-README.md") << 700 << true;
    QTest::newRow("korean markdown") << corpusPage("markdown/bat-README-ko.md") << 700 << true;
    QTest::newRow("tables") << corpusPage("html/pandoc-tables.html5") << 700 << false;
    // The panel follows the body, so a table lies after blocks that are still expected to be
    // framed.
    QTest::newRow("grid panel below") << title + bodyHtml(mixedBody(300)) +
                                             "<div class='grid-panel'><h2>JSON Grid Preview</h2><table class='grid'><tr><th>#</th>"
                                             "<th>A</th></tr><tr><th>1</th><td>x</td></tr></table><p>issue</p></div>"
                                      << 640 << true;
    QTest::newRow("short page") << title + bodyHtml(mixedBody(12)) << 640 << false;
  }

  void aFramedPageLaysOutLikeThePlainPage() {
    QFETCH(QString, page);
    QFETCH(int, width);
    QFETCH(bool, framed);
    if (page.isNull()) {
      LIRO_QSKIP_WITHOUT_CORPUS();
      QFAIL("the corpus file of this row cannot be read");
    }
    QTextDocument plain, sections;
    readPage(plain, page, width);
    // Repeats the steps of readPage with the framing put between reading and setting the width.
    // Style, margin and width must stay equal to those in readPage, or the rectangles differ for
    // reasons unrelated to the frames.
    sections.setDefaultStyleSheet(kStyle);
    sections.setDocumentMargin(24);
    sections.setHtml(page);
    liro::ui::framePageSections(sections, liro::ui::DocumentPreviewPane::kSectionBlocks);
    sections.setTextWidth(width);

    const int before = topLevelItems(plain);
    const int after = topLevelItems(sections);
    if (framed) {
      // Demands more than an eightfold drop: with 800 items before, at most 99 may remain.
      QVERIFY2(after * 8 < before, qPrintable(QString("%1 top-level items of %2").arg(after).arg(before)));
    } else {
      QCOMPARE(after, before);
    }
    const auto expected = visibleBlocks(plain);
    const auto actual = visibleBlocks(sections);
    // QCOMPARE leaves the test when it fails, so the loop below can index both lists by the same
    // i.
    QCOMPARE(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(actual[i].text, expected[i].text);
      QCOMPARE(actual[i].rect, expected[i].rect);
    }
    QCOMPARE(sections.documentLayout()->documentSize(), plain.documentLayout()->documentSize());
    // The same items in the same lists, numbered alike.
    for (QTextBlock a = plain.begin(), b = sections.begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
      while (b.isValid() && !b.isVisible()) b = b.next();
      QVERIFY(b.isValid());
      // Both blocks must agree on being in a list before the item texts are read, since only then
      // is neither pointer null on the next line.
      QCOMPARE(b.textList() != nullptr, a.textList() != nullptr);
      if (a.textList()) QCOMPARE(b.textList()->itemText(b), a.textList()->itemText(a));
      // Compared on its own because equal text and rectangles do not show that a block kept its
      // heading level.
      QCOMPARE(b.blockFormat().headingLevel(), a.blockFormat().headingLevel());
    }
  }

  void aTitleKeystrokeReachesTheHeadingAlone() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto& context = *host->context();
    context.ui.setViewMode("split");
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    // The title and body set next belong to the store's current document, so the new document has
    // to be made first.
    context.workspace->createDocument();
    context.store->setTitle("Plan");
    context.store->setBodyJson(mixedBody(2000));
    context.store->saveDocument();
    auto* preview = host->mainWindow()->preview();
    auto* title = host->mainWindow()->editor()->titleField();
    // "Block 1999" is the label of the last node, so finding it shows that the page has been read
    // to its end. The limit is two minutes because the default of five seconds may be short for
    // 2000 blocks.
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isRenderingBody() && preview->toPlainText().contains("Block 1999"), 120000);
    QApplication::processEvents();
    QTextDocument* page = preview->document();
    // Taken once the page has settled; the checks after each edit of the title compare against
    // these values.
    const int renders = preview->bodyRenderCount();
    const int blocks = page->blockCount();
    // Shows that the pane itself framed the page, which the rest of the test depends on.
    QVERIFY2(topLevelItems(*page) * 16 < blocks, qPrintable(QString("%1 top-level items, %2 frames").arg(topLevelItems(*page)).arg(page->rootFrame()->childFrames().size())));
    const QTextBlock lastBlock = page->lastBlock();
    const QRectF lastRect = page->documentLayout()->blockBoundingRect(lastBlock);

    title->setFocus();
    title->moveCursor(QTextCursor::End);
    QTest::keyClicks(title, "s");
    // Two passes, so that work queued during the first is handled as well. Nothing waits here: a
    // heading updated only after a longer delay would fail the checks.
    QApplication::processEvents();
    QApplication::processEvents();

    QCOMPARE(liro::stringMember(*context.store->current(), "title"), std::string("Plans"));
    QCOMPARE(page->firstBlock().text(), QString("Plans"));
    // The pane's HTML has to keep up with the heading too, not just the document on screen.
    QVERIFY(preview->pageHtml().startsWith("<h1>Plans</h1>"));
    // Not rendered, not read again (same page object, same blocks), not moved.
    QCOMPARE(preview->bodyRenderCount(), renders);
    QCOMPARE(preview->document(), page);
    QCOMPARE(page->blockCount(), blocks);
    QCOMPARE(page->documentLayout()->blockBoundingRect(lastBlock), lastRect);

    // A title that wraps onto a second line moves the body down by that line, laid out in place.
    QTest::keyClicks(title, QString(" and a much longer title").repeated(6));
    QApplication::processEvents();
    QApplication::processEvents();
    QCOMPARE(preview->bodyRenderCount(), renders);
    QCOMPARE(preview->document(), page);
    QVERIFY(page->firstBlock().text().endsWith("longer title"));
    const QRectF moved = page->documentLayout()->blockBoundingRect(lastBlock);
    QVERIFY2(moved.top() > lastRect.top(), "the body follows the taller heading");
    // An unchanged height with a lower top means the last block was shifted, not wrapped
    // differently.
    QCOMPARE(moved.height(), lastRect.height());
  }

  void aKeystrokeRepaintsOnlyTheHeadingLinesItChanges_data() {
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("typed at the end: the last line") << true;
    QTest::newRow("typed at the start: every line") << false;
  }

  void aKeystrokeRepaintsOnlyTheHeadingLinesItChanges() {
    QFETCH(bool, atEnd);
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto& context = *host->context();
    context.ui.setViewMode("split");
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    context.workspace->createDocument();
    // A title that wraps onto several lines of the preview's heading.
    std::string longTitle = "Plan";
    // Gives 4 + 60 * 6 = 364 characters.
    for (int i = 0; i < 60; ++i) longTitle += " words";
    context.store->setTitle(longTitle);
    context.store->setBodyJson(mixedBody(40));
    context.store->saveDocument();
    auto* preview = host->mainWindow()->preview();
    auto* title = host->mainWindow()->editor()->titleField();
    QTRY_VERIFY(!preview->isRenderingBody() && preview->toPlainText().contains("Block 39"));
    QTextDocument* page = preview->document();
    // At least three lines are needed, so that the last one can be told apart from several lines
    // above it.
    QTRY_VERIFY(page->firstBlock().layout()->lineCount() >= 3);
    QApplication::processEvents();
    const QTextBlock heading = page->firstBlock();
    const int lines = heading.layout()->lineCount();
    const QRectF headingRect = page->documentLayout()->blockBoundingRect(heading);
    const QTextLine lastLine = heading.layout()->lineAt(lines - 1);
    // A line's y is relative to its text layout; adding the layout's position gives the height in
    // the document, which is what the painted area is compared with.
    const qreal lastLineTop = heading.layout()->position().y() + lastLine.y();

    title->setFocus();
    title->moveCursor(atEnd ? QTextCursor::End : QTextCursor::Start);
    // Lets the repaints caused by the focus and the cursor happen before the recorder listens, so
    // that they are not counted as the keystroke's.
    QApplication::processEvents();
    PaintRecorder recorder;
    preview->viewport()->installEventFilter(&recorder);
    QTest::keyClicks(title, atEnd ? "s" : "X");
    // Waits for the first paint; the pass after it picks up paints that are still queued, and then
    // the recorder is taken off so that later ones do not count.
    QTRY_VERIFY(!recorder.painted.isEmpty());
    QApplication::processEvents();
    preview->viewport()->removeEventFilter(&recorder);

    QCOMPARE(page, preview->document());
    QCOMPARE(page->firstBlock().text(), QString::fromStdString(liro::stringMember(*context.store->current(), "title")));
    const int scroll = preview->verticalScrollBar()->value();
    // Paint regions are in viewport coordinates. Adding the scroll value turns them into document
    // coordinates: y = 20 with the page scrolled by 100 is 120.
    const QRect painted = recorder.painted.boundingRect().translated(0, scroll);
    if (atEnd) {
      QCOMPARE(page->firstBlock().layout()->lineCount(), lines);  // the last line had room for it
      // Only the last line changed: the lines above it are not painted again.
      QVERIFY2(painted.top() >= lastLineTop - 2, qPrintable(QString("painted from %1, last line at %2").arg(painted.top()).arg(lastLineTop)));
      QVERIFY(painted.bottom() >= lastLineTop + lastLine.height() - 1);
    } else {
      // A character at the start moves every line.
      QVERIFY(painted.top() <= headingRect.top() + 1);
      QVERIFY(painted.bottom() >= headingRect.bottom() - 1);
    }
  }
};

QTEST_MAIN(PreviewTitleTest)
#include "test_preview_title.moc"
