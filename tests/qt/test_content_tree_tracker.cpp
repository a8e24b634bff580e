// Converting the body again after edits: the tracker reads only the stretches an edit touched
// and replaces their nodes in the tree converted before, which must come out exactly as a whole
// conversion does, after every kind of edit and its undo and redo. The editor pane hands its
// edits to the store that way.
#include <QAbstractTextDocumentLayout>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "content_tree_builders.h"
#include "random_edits.h"
#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "model/document.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/editor/content_converter.h"
#include "ui/main_window.h"

namespace {

using liro::Json;
using liro::ui::BodyEditor;
using liro::ui::ContentTreeTracker;
using namespace content_tree;

// A body with every kind of block, lists and quotes nested, and two lists of the same kind
// one after the other (the first with a second paragraph in its item).
Json mixedBody() {
  return doc(h(1, t("Title")) + "," + p(t("plain ") + "," + t("bold", mark("bold"))) + "," +
             ul(li(p(t("one")) + "," + p(t("more")) + "," + ol(li(p(t("deep"))), "2", R"("i")")) + "," + li(p(t("two")))) +
             "," + quote(p(t("quoted")) + "," + quote(code("a\n\nb", R"("c")"))) + "," + hr + "," +
             p(t("link", linkMark("\"https://x.example\""))) + "," + code("x\ny") + "," + ul(li(p(t("first")) + "," + p(t("again")))) +
             "," + ul(li(p(t("second")))) + "," + ol(li(p(t("alpha"))) + "," + li(p(t("beta")))) + "," + p(t("tail")) + "," +
             p(t("last")));
}

QTextCursor caretAfter(BodyEditor& editor, const QString& text) {
  QTextCursor cursor = editor.document()->find(text);
  if (cursor.isNull()) qFatal("no \"%s\" in the body", qPrintable(text));
  cursor.clearSelection();
  return cursor;
}

QTextCursor caretBefore(BodyEditor& editor, const QString& text) {
  QTextCursor cursor = editor.document()->find(text);
  if (cursor.isNull()) qFatal("no \"%s\" in the body", qPrintable(text));
  cursor.setPosition(cursor.selectionStart());
  return cursor;
}

// The cursor at the start of the block whose whole text is `text`.
QTextCursor blockWithText(BodyEditor& editor, const QString& text) {
  for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
    if (block.text() == text) return QTextCursor(block);
  }
  qFatal("no block \"%s\" in the body", qPrintable(text));
}

void typeAt(BodyEditor& editor, const QTextCursor& cursor, const QString& keys) {
  editor.setTextCursor(cursor);
  QTest::keyClicks(&editor, keys);
}

void keyAt(BodyEditor& editor, const QTextCursor& cursor, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  editor.setTextCursor(cursor);
  QTest::keyClick(&editor, key, modifiers);
}

struct Edit {
  const char* name;
  std::function<void(BodyEditor&)> apply;
};

const std::vector<Edit>& edits() {
  static const std::vector<Edit> table = {
      {"type in a paragraph", [](BodyEditor& e) { typeAt(e, caretAfter(e, "plain"), "xyz"); }},
      {"type at the start", [](BodyEditor& e) { typeAt(e, QTextCursor(e.document()), "Start "); }},
      {"type at the end",
       [](BodyEditor& e) {
         QTextCursor cursor(e.document());
         cursor.movePosition(QTextCursor::End);
         typeAt(e, cursor, " end");
       }},
      {"type in two places",
       [](BodyEditor& e) {
         typeAt(e, caretAfter(e, "Title"), "!");
         typeAt(e, caretAfter(e, "beta"), "?");
       }},
      {"delete across blocks",
       [](BodyEditor& e) {
         QTextCursor cursor = caretAfter(e, "bo");
         cursor.setPosition(caretAfter(e, "tw").position(), QTextCursor::KeepAnchor);
         e.setTextCursor(cursor);
         QTest::keyClick(&e, Qt::Key_Delete);
       }},
      {"delete a whole paragraph",
       [](BodyEditor& e) {
         QTextCursor cursor = caretBefore(e, "tail");
         cursor.setPosition(caretBefore(e, "last").position(), QTextCursor::KeepAnchor);
         cursor.removeSelectedText();
       }},
      {"delete everything",
       [](BodyEditor& e) {
         e.selectAll();
         QTest::keyClick(&e, Qt::Key_Backspace);
       }},
      {"split a paragraph", [](BodyEditor& e) { keyAt(e, caretAfter(e, "ta"), Qt::Key_Return); }},
      {"join two paragraphs", [](BodyEditor& e) { keyAt(e, caretBefore(e, "last"), Qt::Key_Backspace); }},
      {"join a paragraph to the list item before", [](BodyEditor& e) { keyAt(e, caretBefore(e, "tail"), Qt::Key_Backspace); }},
      {"split a list item", [](BodyEditor& e) { keyAt(e, caretAfter(e, "alp"), Qt::Key_Return); }},
      {"new item after the last",
       [](BodyEditor& e) {
         keyAt(e, caretAfter(e, "beta"), Qt::Key_Return);
         QTest::keyClicks(&e, "gamma");
       }},
      {"hard break in an item", [](BodyEditor& e) { keyAt(e, caretAfter(e, "tw"), Qt::Key_Return, Qt::ShiftModifier); }},
      {"an item leaves its list",
       [](BodyEditor& e) {
         QTextCursor cursor = caretAfter(e, "alpha");
         cursor.currentList()->remove(cursor.block());
       }},
      {"the first item of a list leaves it, the list after joins",
       [](BodyEditor& e) {
         QTextCursor cursor = caretAfter(e, "first");
         cursor.currentList()->remove(cursor.block());
       }},
      {"paragraphs become a list",
       [](BodyEditor& e) {
         QTextCursor cursor = caretAfter(e, "tail");
         cursor.setPosition(caretAfter(e, "last").position(), QTextCursor::KeepAnchor);
         cursor.createList(QTextListFormat::ListDisc);
       }},
      {"an ordered list becomes a bullet list",
       [](BodyEditor& e) {
         QTextList* list = caretAfter(e, "alpha").currentList();
         QTextListFormat format = list->format();
         format.setStyle(QTextListFormat::ListDisc);
         list->setFormat(format);
       }},
      {"indent a list item",
       [](BodyEditor& e) {
         QTextCursor cursor = caretAfter(e, "beta");
         QTextListFormat format = cursor.currentList()->format();
         format.setIndent(format.indent() + 1);
         cursor.createList(format);
       }},
      {"new line in a code block",
       [](BodyEditor& e) {
         QTextCursor cursor = blockWithText(e, "x");
         cursor.movePosition(QTextCursor::EndOfBlock);
         keyAt(e, cursor, Qt::Key_Return);
         QTest::keyClicks(&e, "z");
       }},
      {"a code line joins the paragraph before", [](BodyEditor& e) { keyAt(e, blockWithText(e, "x"), Qt::Key_Backspace); }},
      {"a paragraph becomes a code line",
       [](BodyEditor& e) {
         // The paragraph takes the id of the code block before it: the two join.
         QTextCursor code = blockWithText(e, "y");
         QTextCursor cursor(code.block().next());
         QTextBlockFormat format = cursor.blockFormat();
         liro::ui::applyBlockStyle(format, liro::ui::BlockStyle::Code, 0, code.blockFormat().intProperty(liro::ui::kCodeBlockId));
         cursor.setBlockFormat(format);
       }},
      {"text typed into the rule",
       [](BodyEditor& e) {
         QTextBlock rule = caretAfter(e, "link").block().previous();
         typeAt(e, QTextCursor(rule), "ruled");
       }},
      {"a new paragraph in a quote",
       [](BodyEditor& e) {
         keyAt(e, caretAfter(e, "quoted"), Qt::Key_Return);
         QTest::keyClicks(&e, "inside");
       }},
      {"bold across blocks",
       [](BodyEditor& e) {
         QTextCursor cursor = caretBefore(e, "second");
         cursor.setPosition(caretAfter(e, "tail").position(), QTextCursor::KeepAnchor);
         QTextCharFormat format;
         format.setFontWeight(QFont::Bold);
         cursor.mergeCharFormat(format);
       }},
      {"a paragraph becomes a heading",
       [](BodyEditor& e) {
         QTextCursor cursor = caretAfter(e, "tail");
         QTextBlockFormat format = cursor.blockFormat();
         liro::ui::applyBlockStyle(format, liro::ui::BlockStyle::Heading, 3);
         cursor.setBlockFormat(format);
       }},
      {"paste content between blocks",
       [](BodyEditor& e) {
         e.setTextCursor(caretAfter(e, "tail"));
         e.insertContent(doc(p(t("pasted")) + "," + ul(li(p(t("p1"))) + "," + li(p(t("p2")))) + "," + p(t("end"))));
       }},
      {"paste html",
       [](BodyEditor& e) {
         caretAfter(e, "quoted").insertHtml("<p>x <b>y</b></p><ul><li>a</li></ul><h2>Head</h2>");
       }},
      {"paste a copied list",
       [](BodyEditor& e) {
         QTextCursor copy = caretBefore(e, "one");
         copy.setPosition(caretAfter(e, "two").position(), QTextCursor::KeepAnchor);
         const QTextDocumentFragment fragment = copy.selection();
         caretAfter(e, "last").insertFragment(fragment);
       }},
  };
  return table;
}

// The tree the tracker keeps, checked against a whole conversion after each change.
struct Tracked {
  ContentTreeTracker tracker;
  Json body;
  explicit Tracked(QTextDocument& document) : tracker(document), body(tracker.convert()) {}

  void verifyUpdate(QTextDocument& document) {
    QVERIFY(tracker.update(body));
    QCOMPARE(text(body), text(liro::ui::contentTreeFromDocument(document)));
  }
};

Json bigBody(int blocks) {
  std::string content;
  for (int i = 0; i < blocks; ++i) {
    if (!content.empty()) content += ",";
    if (i % 10 == 5) {
      content += ul(li(p(t("item " + std::to_string(i)))) + "," + li(p(t("next"))));
    } else {
      content += p(t("Paragraph " + std::to_string(i) + " ") + "," + t("bold", mark("bold")));
    }
  }
  return doc(content);
}

// The real window, shown offscreen, with a new document holding `body` in its editor pane.
struct Pane {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  liro::ui::DocumentEditorView* pane = nullptr;
  BodyEditor* body = nullptr;
  liro::DocumentStore* store = nullptr;

  explicit Pane(const Json& content) {
    host = startHost(dir.path());
    host->context()->ui.setViewMode("editor");
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    host->context()->workspace->createDocument();
    pane = host->mainWindow()->editor();
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    store = host->context()->store.get();
    store->setBodyJson(content);
    store->saveDocument();
    body = pane->bodyEditor();
    body->finishLoading();
    body->setFocus();
  }

  // The store's body and its stored row after the pending edit is saved, each compared with a
  // whole conversion of the editor's content.
  void verifySaved() {
    pane->flushPendingSave();
    const QString expected = text(liro::ui::contentTreeFromDocument(*body->document()));
    QCOMPARE(text(store->current()->at("body_json")), expected);
    const auto row = host->context()->database->get(liro::Table::Documents, *pane->loadedDocumentId());
    QVERIFY(row.has_value());
    QCOMPARE(text(row->at("body_json")), expected);
  }
};

// `body` as the editor writes it: what a whole conversion of it gives once loaded.
Json editorForm(const Json& body) {
  BodyEditor editor;
  editor.loadBody(body);
  return liro::ui::contentTreeFromDocument(*editor.document());
}

// Primes the tracker against `body` a few blocks at a time; the steps taken, or -1 when the
// priming was abandoned.
int primeInSteps(ContentTreeTracker& tracker, const Json& body) {
  tracker.beginPriming();
  for (int steps = 1;; ++steps) {
    switch (tracker.primeStep(body, 0)) {
      case ContentTreeTracker::PrimingStep::Continue: break;
      case ContentTreeTracker::PrimingStep::Tracking: return steps;
      case ContentTreeTracker::PrimingStep::Abandoned: return -1;
    }
  }
}

}  // namespace

class ContentTreeTrackerTest : public QObject {
  Q_OBJECT

 private slots:
  void anEditGivesTheWholeConversion_data() {
    QTest::addColumn<int>("edit");
    for (std::size_t i = 0; i < edits().size(); ++i) QTest::newRow(edits()[i].name) << static_cast<int>(i);
  }

  // Each edit, then its undo and its redo, updates the tree to what a whole conversion gives.
  void anEditGivesTheWholeConversion() {
    QFETCH(int, edit);
    BodyEditor editor;
    editor.loadBody(mixedBody());
    Tracked tracked(*editor.document());
    QCOMPARE(text(tracked.body), text(liro::ui::contentTreeFromDocument(*editor.document())));
    const QString before = text(tracked.body);

    edits()[static_cast<std::size_t>(edit)].apply(editor);
    editor.settle();
    tracked.verifyUpdate(*editor.document());
    if (QTest::currentTestFailed()) return;
    QVERIFY(text(tracked.body) != before);

    QVERIFY(editor.canUndoStep());
    while (editor.canUndoStep()) editor.undoStep();
    tracked.verifyUpdate(*editor.document());
    if (QTest::currentTestFailed()) return;
    QCOMPARE(text(tracked.body), before);
    editor.redoStep();
    tracked.verifyUpdate(*editor.document());
  }

  // A long run of random edits, undos and redos, the tree updated after each.
  void randomEditsGiveTheWholeConversion() {
    BodyEditor editor;
    editor.loadBody(mixedBody());
    QTextDocument& document = *editor.document();
    Tracked tracked(document);
    QRandomGenerator random(11);
    for (int step = 0; step < 400; ++step) {
      const int size = document.characterCount() - 1;
      QTextCursor cursor(&document);
      cursor.setPosition(random.bounded(size + 1));
      const int kind = random.bounded(11);
      if (kind == 8) {
        if (editor.canUndoStep()) editor.undoStep();
      } else if (kind == 9) {
        editor.redoStep();
      } else {
        random_edits::apply(cursor, size, random, kind);
      }
      tracked.verifyUpdate(document);
      if (QTest::currentTestFailed()) {
        qWarning("after step %d", step);
        return;
      }
    }
  }

  // Typing in one paragraph of a long body reads that paragraph and its neighbours again, not
  // the body.
  void anEditReadsOnlyTheBlocksAroundIt() {
    BodyEditor editor;
    editor.loadBody(bigBody(400));
    Tracked tracked(*editor.document());
    QCOMPARE(tracked.tracker.lastUpdatedNodes(), std::size_t{400});
    typeAt(editor, caretAfter(editor, "Paragraph 200 "), "typed");
    tracked.verifyUpdate(*editor.document());
    QVERIFY2(tracked.tracker.lastUpdatedNodes() <= 3, qPrintable(QString::number(tracked.tracker.lastUpdatedNodes())));
    // Nothing changed since: nothing is read.
    tracked.verifyUpdate(*editor.document());
    QCOMPARE(tracked.tracker.lastUpdatedNodes(), std::size_t{0});
  }

  // A tree that is not the one converted last is refused and left alone; the next whole
  // conversion tracks again.
  void anotherTreeIsRefused() {
    BodyEditor editor;
    editor.loadBody(mixedBody());
    Tracked tracked(*editor.document());
    typeAt(editor, caretAfter(editor, "tail"), "x");
    Json other = doc(p(t("other")));
    const QString otherText = text(other);
    QVERIFY(!tracked.tracker.update(other));
    QCOMPARE(text(other), otherText);
    QVERIFY(!tracked.tracker.isTracking());
    QVERIFY(!tracked.tracker.update(tracked.body));
    tracked.body = tracked.tracker.convert();
    QVERIFY(tracked.tracker.isTracking());
    typeAt(editor, caretAfter(editor, "last"), "y");
    tracked.verifyUpdate(*editor.document());
    // A new body loaded into the editor is read whole.
    const QString kept = text(tracked.body);
    editor.loadBody(doc(p(t("new"))));
    QVERIFY(!tracked.tracker.update(tracked.body));
    QCOMPARE(text(tracked.body), kept);
    QCOMPARE(text(tracked.tracker.convert()), text(doc(p(t("new")))));
  }

  // A body in the editor's own form, read back in slices after it is loaded, is tracked as it
  // stands: the first edit then reads only the blocks around it, and the body comes out as a
  // whole conversion does.
  void primingTracksTheLoadedBody() {
    const Json loaded = editorForm(bigBody(400));
    BodyEditor editor;
    editor.loadBody(loaded);
    ContentTreeTracker tracker(*editor.document());
    const int steps = primeInSteps(tracker, loaded);
    QVERIFY2(steps > 1, qPrintable(QString::number(steps)));
    QVERIFY(tracker.isTracking());
    QVERIFY(!tracker.isPriming());
    Json body = loaded;
    typeAt(editor, caretAfter(editor, "Paragraph 200 "), "typed");
    QVERIFY(tracker.update(body));
    QVERIFY2(tracker.lastUpdatedNodes() <= 3, qPrintable(QString::number(tracker.lastUpdatedNodes())));
    QCOMPARE(text(body), text(liro::ui::contentTreeFromDocument(*editor.document())));
  }

  // What ends a priming: a body other than the one the document gives, or a change of the
  // document while it runs. Nothing is tracked then, and a whole conversion tracks as before.
  void primingEndsOnADifferentBodyOrAChange_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("a late node differs") << 0;
    QTest::newRow("one node more in the body") << 1;
    QTest::newRow("a body not in the editor's form") << 2;
    QTest::newRow("an edit while it runs") << 3;
  }
  void primingEndsOnADifferentBodyOrAChange() {
    QFETCH(int, kind);
    const Json loaded = editorForm(bigBody(200));
    BodyEditor editor;
    editor.loadBody(loaded);
    ContentTreeTracker tracker(*editor.document());
    Json body = loaded;
    if (kind == 0) body["content"][190] = editorForm(doc(p(t("other"))))["content"][0];
    if (kind == 1) body["content"].push_back(editorForm(doc(p(t("more"))))["content"][0]);
    if (kind == 2) body["content"][0]["attrs"] = Json::object({{"unknown", true}});
    if (kind == 3) {
      tracker.beginPriming();
      QCOMPARE(tracker.primeStep(body, 0), ContentTreeTracker::PrimingStep::Continue);
      typeAt(editor, caretAfter(editor, "Paragraph 150 "), "typed");
      QVERIFY(!tracker.isPriming());
      QCOMPARE(tracker.primeStep(body, 0), ContentTreeTracker::PrimingStep::Abandoned);
    } else {
      QCOMPARE(primeInSteps(tracker, body), -1);
    }
    QVERIFY(!tracker.isTracking());
    QVERIFY(!tracker.update(body));
    Json converted = tracker.convert();
    QVERIFY(tracker.isTracking());
    typeAt(editor, caretAfter(editor, "Paragraph 20 "), "x");
    QVERIFY(tracker.update(converted));
    QCOMPARE(text(converted), text(liro::ui::contentTreeFromDocument(*editor.document())));
  }

  // The pane reads a loaded body back while it is idle: its first save after opening a document
  // reads only the edited blocks again, and saves what a whole conversion gives.
  void thePanesFirstSaveReadsOnlyTheEditedBlocks() {
    Pane pane(editorForm(bigBody(800)));
    if (QTest::currentTestFailed()) return;
    const auto& tracker = pane.pane->bodyTracker();
    QTRY_VERIFY(!tracker.isPriming());
    QVERIFY(tracker.isTracking());
    BodyEditor& body = *pane.body;
    typeAt(body, caretAfter(body, "Paragraph 400 "), "one");
    pane.verifySaved();
    QVERIFY2(tracker.lastUpdatedNodes() <= 3, qPrintable(QString::number(tracker.lastUpdatedNodes())));
    QVERIFY(text(pane.store->current()->at("body_json").at("content").at(400)).contains("Paragraph 400 one"));
  }

  // The editor pane hands its edits over this way: the store's body and the stored row are
  // what a whole conversion gives, also after the store's body was replaced from elsewhere.
  void thePaneSavesTheWholeConversion() {
    Pane pane(bigBody(60));
    if (QTest::currentTestFailed()) return;
    BodyEditor& body = *pane.body;
    typeAt(body, caretAfter(body, "Paragraph 30 "), "one");
    pane.verifySaved();
    typeAt(body, caretAfter(body, "Paragraph 31 "), "two");
    keyAt(body, caretBefore(body, "Paragraph 40 "), Qt::Key_Backspace);
    pane.verifySaved();

    pane.store->setBodyJson(bigBody(20));
    QApplication::processEvents();
    typeAt(body, caretAfter(body, "Paragraph 10 "), "three");
    pane.verifySaved();
    QVERIFY(text(pane.store->current()->at("body_json").at("content").at(10)).contains("Paragraph 10 three"));
  }
};

QTEST_MAIN(ContentTreeTrackerTest)
#include "test_content_tree_tracker.moc"
