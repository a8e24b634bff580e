// A big body arrives in the editor and the preview in pieces: the first screen at once, the rest
// on later turns of the event loop (the preview's whole page from a worker thread). Whatever
// happens meanwhile, the editor ends with exactly the stored tree, keeps what is typed, and never
// hands a partial body to the store; another document opened mid-way stops the load.
#include <QAbstractTextDocumentLayout>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop_host_fixture.h"
#include "export/html_sanitizer.h"
#include "export/markdown_export.h"
#include "export/markdown_html.h"
#include "host/desktop_host.h"
#include "model/content_tree.h"
#include "store/document_store.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/editor/content_converter.h"
#include "ui/main_window.h"

namespace {

using liro::Json;
using liro::ui::DocumentEditorView;

Json textNode(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }
Json paragraph(const std::string& text) { return Json{{"type", "paragraph"}, {"content", Json::array({textNode(text)})}}; }

// Far more top-level blocks than one piece takes, of every kind, in normal form.
Json bigBody(int blocks) {
  Json content = Json::array();
  for (int i = 0; i < blocks; ++i) {
    const std::string label = "Block " + std::to_string(i);
    switch (i % 9) {
      case 0:
        content.push_back(Json{{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", Json::array({textNode(label)})}});
        break;
      case 3:
        content.push_back(Json{{"type", "bulletList"},
                               {"content", Json::array({Json{{"type", "listItem"}, {"content", Json::array({paragraph(label)})}},
                                                        Json{{"type", "listItem"}, {"content", Json::array({paragraph("second")})}}})}});
        break;
      case 5:
        content.push_back(Json{{"type", "blockquote"}, {"content", Json::array({paragraph(label)})}});
        break;
      case 7:
        content.push_back(Json{{"type", "codeBlock"},
                               {"attrs", {{"language", "js"}}},
                               {"content", Json::array({textNode("let x = " + std::to_string(i) + ";\nx += 1;")})}});
        break;
      default:
        content.push_back(paragraph(label + " with some words that make the line a little longer than a label"));
    }
  }
  content.push_back(paragraph("The very last block"));
  return Json{{"type", "doc"}, {"content", std::move(content)}};
}

constexpr int kBigBlocks = 8000;

struct Window {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  DocumentEditorView* pane = nullptr;
  liro::DocumentStore* store = nullptr;
  std::string bigId;
  std::string smallId;
  Json body = bigBody(kBigBlocks);

  explicit Window(const char* viewMode) {
    host = startHost(dir.path());
    host->context()->ui.setViewMode(viewMode);
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    store = host->context()->store.get();
    pane = host->mainWindow()->editor();
    smallId = create(Json{{"type", "doc"}, {"content", Json::array({paragraph("small document")})}});
    bigId = create(body);
    store->setCurrent(std::nullopt);
    QApplication::processEvents();
  }

  std::string create(const Json& content) {
    host->context()->workspace->createDocument();
    store->setTitle("Title");
    store->setBodyJson(content);
    store->saveDocument();
    return liro::stringMember(*store->current(), "id");
  }

  void open(const std::string& id) {
    store->loadDocument(id);
  }

  Json storedBody(const std::string& id) {
    auto row = store->database().get(liro::Table::Documents, id);
    return row ? (*row)["body_json"] : Json();
  }

  Json editorTree() { return liro::ui::contentTreeFromDocument(*pane->bodyEditor()->document()); }
};

// The body with "typed" put in front of the first paragraph's text (block 1).
Json withTypedPrefix(Json body, const std::string& typed) {
  Json& text = body["content"][1]["content"][0]["text"];
  text = typed + text.get<std::string>();
  return body;
}

}  // namespace

class BigDocumentLoadTest : public QObject {
  Q_OBJECT

 private slots:
  void theBodyArrivesInPiecesAndReadsBackExactly() {
    Window w("editor");
    if (QTest::currentTestFailed()) return;
    w.open(w.bigId);
    // The first screen is there at once; the rest is still on its way, with the busy line.
    QVERIFY(w.pane->isLoadingBody());
    QVERIFY(w.pane->loadingLine()->isVisible());
    QVERIFY(w.pane->bodyEditor()->document()->blockCount() > 10);
    QVERIFY(!w.pane->bodyEditor()->document()->toPlainText().contains("The very last block"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.pane->isLoadingBody(), 120000);
    QVERIFY(!w.pane->loadingLine()->isVisible());
    QCOMPARE(liro::stringifyJson(w.editorTree()), liro::stringifyJson(w.body));
    // Loaded in pieces or at once, the document is the same.
    QTextDocument once;
    liro::ui::loadContentTree(once, w.body);
    QCOMPARE(w.pane->bodyEditor()->document()->blockCount(), once.blockCount());
    QCOMPARE(w.pane->bodyEditor()->document()->toPlainText(), once.toPlainText());
    // Nothing was handed over or saved on the way.
    QCOMPARE(liro::stringifyJson(w.storedBody(w.bigId)), liro::stringifyJson(w.body));
    // Undo starts with the loaded body: nothing of the load can be undone.
    QVERIFY(!w.pane->bodyEditor()->canUndoStep());
  }

  void typingDuringTheLoadIsKeptAndSavedWithTheWholeBody_data() {
    QTest::addColumn<bool>("flushed");
    QTest::newRow("the save waits for the load") << false;
    QTest::newRow("a flush completes the load first") << true;
  }

  void typingDuringTheLoadIsKeptAndSavedWithTheWholeBody() {
    QFETCH(bool, flushed);
    Window w("editor");
    if (QTest::currentTestFailed()) return;
    // Every body the editor hands to the store is the whole one.
    int handedOver = 0;
    std::uint64_t seenRevision = 0;
    bool partial = false;
    const auto observer = w.store->subscribe([&](const liro::DocumentStoreState& state) {
      if (!state.current || liro::stringMember(*state.current, "id") != w.bigId) return;
      if (seenRevision != 0 && state.bodyRevision != seenRevision) {
        ++handedOver;
        if ((*state.current)["body_json"]["content"].size() != w.body["content"].size()) partial = true;
      }
      seenRevision = state.bodyRevision;
    });
    w.open(w.bigId);
    QVERIFY(w.pane->isLoadingBody());
    auto* body = w.pane->bodyEditor();
    body->setFocus();
    QTextCursor cursor(body->document()->findBlockByNumber(1));
    body->setTextCursor(cursor);
    QTest::keyClicks(body, "XYZ");
    QVERIFY(w.pane->isLoadingBody());
    QVERIFY(w.pane->debouncer().isPending());
    if (flushed) {
      // Before a switch, a close or a save to a file: the rest of the body comes in now.
      w.pane->flushPendingSave();
      QVERIFY(!w.pane->isLoadingBody());
    } else {
      // The save comes due while the body is still arriving: it waits for the rest.
      w.pane->debouncer().flush();
      QVERIFY(w.pane->isLoadingBody());
      QCOMPARE(handedOver, 0);
      QTRY_VERIFY_WITH_TIMEOUT(!w.pane->isLoadingBody(), 120000);
    }
    const Json expected = withTypedPrefix(w.body, "XYZ");
    QCOMPARE(liro::stringifyJson(w.storedBody(w.bigId)), liro::stringifyJson(expected));
    QCOMPARE(handedOver, 1);
    QVERIFY(!partial);
    QCOMPARE(liro::stringifyJson(w.editorTree()), liro::stringifyJson(expected));
    // The caret stayed where the user typed.
    QCOMPARE(body->textCursor().block().blockNumber(), 1);
    w.store->unsubscribe(observer);
  }

  void anotherDocumentStopsTheLoad() {
    Window w("editor");
    if (QTest::currentTestFailed()) return;
    w.open(w.bigId);
    QVERIFY(w.pane->isLoadingBody());
    w.store->setCurrent(std::nullopt);
    w.open(w.smallId);
    QVERIFY(!w.pane->isLoadingBody());
    QVERIFY(!w.pane->loadingLine()->isVisible());
    // Turns of the event loop in which pieces of the old body would arrive (each piece asks for
    // the next turn), counted rather than timed so that a slow machine runs as many.
    for (int turn = 0; turn < 200; ++turn) QCoreApplication::processEvents();
    QCOMPARE(w.pane->bodyEditor()->document()->toPlainText(), QString("small document"));
    QCOMPARE(w.pane->loadedDocumentId(), std::optional<std::string>(w.smallId));
    QCOMPARE(liro::stringifyJson(w.storedBody(w.bigId)), liro::stringifyJson(w.body));
    // Opened again, it loads whole.
    w.store->setCurrent(std::nullopt);
    w.open(w.bigId);
    QTRY_VERIFY_WITH_TIMEOUT(!w.pane->isLoadingBody(), 120000);
    QCOMPARE(liro::stringifyJson(w.editorTree()), liro::stringifyJson(w.body));
  }

  void theBodyRevisionMovesOnlyWithTheBody() {
    Window w("editor");
    if (QTest::currentTestFailed()) return;
    w.open(w.smallId);
    const auto& state = w.store->state();
    struct Step {
      const char* name;
      std::function<void()> run;
      bool bodyChanges;
    };
    const Step steps[] = {
        {"title", [&] { w.store->setTitle("Renamed"); }, false},
        {"meta", [&] { w.store->setMeta(Json{{"scrollSync", false}}); }, false},
        {"save", [&] { w.store->saveDocument(); }, false},
        {"same document again", [&] { w.store->setCurrent(*w.store->database().get(liro::Table::Documents, w.smallId)); }, false},
        {"body", [&] { w.store->setBodyJson(Json{{"type", "doc"}, {"content", Json::array({paragraph("new")})}}); }, true},
        {"another document", [&] { w.store->setCurrent(*w.store->database().get(liro::Table::Documents, w.bigId)); }, true},
        {"no document", [&] { w.store->setCurrent(std::nullopt); }, true},
    };
    for (const Step& step : steps) {
      const std::uint64_t revision = state.revision;
      const std::uint64_t bodyRevision = state.bodyRevision;
      step.run();
      QVERIFY2(state.revision > revision, step.name);
      QVERIFY2((state.bodyRevision != bodyRevision) == step.bodyChanges, step.name);
    }
  }

  void thePreviewEndsWithTheFullPage() {
    Window w("split");
    if (QTest::currentTestFailed()) return;
    auto* preview = w.host->mainWindow()->preview();
    w.open(w.bigId);
    preview->refresh();
    // The first blocks show at once, with a busy note, while the whole page is rendered.
    QVERIFY(preview->isRenderingBody());
    QVERIFY(preview->toPlainText().contains("Block 1 with some words"));
    QVERIFY(preview->toPlainText().contains("Loading…"));
    QVERIFY(!preview->toPlainText().contains("The very last block"));
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isRenderingBody(), 120000);
    const QString bodyHtml = QString::fromStdString(
        liro::sanitizeExportHtml(liro::renderMarkdownHtml(liro::renderBodyMarkdown(w.body), false)));
    QCOMPARE(preview->pageHtml(), "<h1>Title</h1>" + bodyHtml);
    QVERIFY(preview->toPlainText().contains("The very last block"));
    QVERIFY(!preview->toPlainText().contains("Loading…"));
    QCOMPARE(preview->document()->firstBlock().text(), QString("Title"));
    // A title keystroke now changes the heading alone.
    const int renders = preview->bodyRenderCount();
    const int blocks = preview->document()->blockCount();
    w.store->setTitle("Title, longer");
    preview->refresh();
    QCOMPARE(preview->bodyRenderCount(), renders);
    QCOMPARE(preview->document()->firstBlock().text(), QString("Title, longer"));
    QCOMPARE(preview->document()->blockCount(), blocks);
    QCOMPARE(preview->pageHtml(), "<h1>Title, longer</h1>" + bodyHtml);
  }

  // A big body is handed to the preview's worker a slice at a time. A body replaced before that
  // copy ends is never shown half old, half new: the page ends as the new body's.
  void aBodyReplacedWhileThePreviewTakesItOverEndsAsTheNewBody() {
    Window w("split");
    if (QTest::currentTestFailed()) return;
    auto* preview = w.host->mainWindow()->preview();
    w.open(w.bigId);
    preview->refresh();
    QVERIFY(preview->isRenderingBody());
    Json replaced = w.body;
    Json& last = replaced["content"].back()["content"][0]["text"];
    last = "A new ending";
    for (std::size_t i = 0; i < replaced["content"].size(); i += 97) {
      Json& block = replaced["content"][i];
      if (block["type"] == "paragraph") block["content"][0]["text"] = "Replaced " + std::to_string(i);
    }
    w.store->setBodyJson(replaced);
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isRenderingBody(), 120000);
    const QString bodyHtml = QString::fromStdString(
        liro::sanitizeExportHtml(liro::renderMarkdownHtml(liro::renderBodyMarkdown(replaced), false)));
    QCOMPARE(preview->pageHtml(), "<h1>Title</h1>" + bodyHtml);
    QVERIFY(preview->toPlainText().contains("A new ending"));
    QVERIFY(!preview->toPlainText().contains("The very last block"));
  }

  // A long page is laid out from the top a slice per turn of the event loop. Laid out so, from
  // the worker's page or from the pane's own reading of it, every block stands where one pass
  // over the whole page puts it.
  void aLongPageLaidOutInSlicesEndsAsOnePassLaysItOut_data() {
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("the page from the worker") << false;
    QTest::newRow("the page read again by the pane") << true;
  }

  void aLongPageLaidOutInSlicesEndsAsOnePassLaysItOut() {
    QFETCH(bool, readAgain);
    Window w("split");
    if (QTest::currentTestFailed()) return;
    auto* preview = w.host->mainWindow()->preview();
    w.open(w.bigId);
    preview->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isRenderingBody(), 120000);
    if (readAgain) {
      QTRY_VERIFY_WITH_TIMEOUT(!preview->isLayingOutPage(), 120000);
      // Another theme reads the page again; its layout starts over, a slice at a time.
      preview->setDarkTheme(true);
      QVERIFY(preview->isLayingOutPage());
      QCOMPARE(preview->document()->lastBlock().layout()->lineCount(), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isLayingOutPage(), 120000);
    QTextDocument* page = preview->document();
    QVERIFY(page->lastBlock().layout()->lineCount() > 0);
    QAbstractTextDocumentLayout* layout = page->documentLayout();
    auto geometry = [&] {
      std::vector<QRectF> rects;
      for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
        rects.push_back(layout->blockBoundingRect(block));
      }
      return rects;
    };
    const std::vector<QRectF> sliced = geometry();
    const QSizeF slicedSize = layout->documentSize();
    QVERIFY(slicedSize.height() > 10 * preview->viewport()->height());
    // The same page laid out again in one pass.
    page->markContentsDirty(0, page->characterCount());
    QCOMPARE(layout->documentSize(), slicedSize);
    const std::vector<QRectF> once = geometry();
    QCOMPARE(once.size(), sliced.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
      if (once[i] != sliced[i]) QFAIL(qPrintable(QString("block %1 moved").arg(i)));
    }
    // The scroll bar reaches the end of the page.
    QTRY_COMPARE(preview->verticalScrollBar()->maximum(),
                 qRound(slicedSize.height()) - preview->viewport()->height());
  }

  void aTitleTypedWhileThePreviewRendersShowsWithTheWholePage() {
    Window w("split");
    if (QTest::currentTestFailed()) return;
    auto* preview = w.host->mainWindow()->preview();
    w.open(w.bigId);
    preview->refresh();
    QVERIFY(preview->isRenderingBody());
    w.store->setTitle("Renamed");
    preview->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!preview->isRenderingBody(), 120000);
    QCOMPARE(preview->document()->firstBlock().text(), QString("Renamed"));
    QVERIFY(preview->pageHtml().startsWith("<h1>Renamed</h1>"));
    QVERIFY(preview->toPlainText().contains("The very last block"));
  }
};

QTEST_MAIN(BigDocumentLoadTest)
#include "test_big_document_load.moc"
