// The body editor driven through its keyboard, pointer and clipboard: typing shortcuts, key
// bindings, lists, code blocks, undo grouping and depth, paste rules, links, the trailing
// paragraph, the slash command menu and the formatting bubble.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <string>

#include "base/json.h"
#include "content_tree_builders.h"
#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/title_field.h"
#include "ui/workspace_sidebar.h"
#include "model/content_tree.h"
#include "ui/editor/content_converter.h"
#include "ui/editor/editor_commands.h"
#include "model/document.h"
#include "ui/editor/formatting_bubble.h"
#include "ui/editor/slash_command_menu.h"
#include "ui/main_window.h"

// Scripts of keystrokes are played into a BodyEditor, and the content tree read back from its
// document is compared as text with a tree built from small JSON helpers. play() makes the key
// events, tree() reads the result, and the table-driven tests feed script and expected tree
// through one shared check. The first suite works on a bare editor whose undo clock is the shared
// typingNow. The second opens a real host window and must wait until its pane reports a loaded
// document before it touches the body. main() runs both suites and joins their results.
Q_DECLARE_METATYPE(std::string)

namespace {

using liro::Json;
using liro::ui::BodyEditor;
using namespace content_tree;

// Gives JSON text rather than a parsed tree, since the test tables hold std::string columns; the
// text is parsed just before the comparison. The caller joins blocks by hand with ",", as in d(hr
// + "," + p()), and a forgotten comma makes the text unparsable.
std::string d(const std::string& blocks) { return R"({"type":"doc","content":[)" + blocks + "]}"; }

// Both sides of a comparison pass through text(), so the way an expected literal was written does
// not matter, only the tree it describes.
QString tree(const BodyEditor& editor) { return text(liro::ui::contentTreeFromDocument(*editor.document())); }

// The clock of the undo grouping in the editors made here: it stands still while a script plays,
// so that keys typed in one go join one undo step however slowly the machine runs them, and moves
// only at a <Pause> (by the grouping time) or a <ShortPause> (just under it).
qint64 typingNow = 0;

// Plays a script of typed text and keys in angle brackets, e.g. "# Title<Enter>- item".
void play(BodyEditor& editor, const QString& script) {
  // Capture 1 holds a key name in brackets, capture 2 a run of plain text. A ">" outside brackets
  // counts as plain text, so "> said" can be typed, but a "<" always starts a key: a lone one
  // matches neither branch and is skipped without an error.
  static const QRegularExpression token(QStringLiteral("<([^<>]+)>|([^<]+)"));
  for (auto it = token.globalMatch(script); it.hasNext();) {
    const auto match = it.next();
    if (!match.captured(2).isEmpty()) {
      QTest::keyClicks(&editor, match.captured(2));
      continue;
    }
    QString key = match.captured(1);
    Qt::KeyboardModifiers mods;
    // Strips one modifier per turn. "C-S-8" gives Ctrl and leaves "S-8", then gives Shift and
    // leaves "8". The size test ends the loop before a bare key is taken apart, and a prefix
    // letter other than C, S or A is dropped without setting a modifier.
    while (key.size() > 2 && key.at(1) == QLatin1Char('-')) {
      const QChar m = key.at(0);
      if (m == QLatin1Char('C')) mods |= Qt::ControlModifier;
      if (m == QLatin1Char('S')) mods |= Qt::ShiftModifier;
      if (m == QLatin1Char('A')) mods |= Qt::AltModifier;
      key = key.mid(2);
    }
    if (key == QLatin1String("SelectAll")) {
      editor.selectAll();
      continue;
    }
    // No real waiting takes place; only the fake clock moves. A ShortPause stops one millisecond
    // before the grouping time, so the two keys test both sides of the limit exactly.
    if (key == QLatin1String("Pause") || key == QLatin1String("ShortPause")) {
      typingNow += key == QLatin1String("Pause") ? BodyEditor::kUndoGroupMs : BodyEditor::kUndoGroupMs - 1;
      continue;
    }
    // Key_unknown marks a name that no branch below knows. Single characters need no table,
    // because Qt's key codes for letters and digits equal their upper-case character codes: "b"
    // becomes Key_B and "8" becomes Key_8. Shift+Tab is sent as Key_Backtab, which is how Qt
    // reports it from a real keyboard.
    Qt::Key code = Qt::Key_unknown;
    if (key == QLatin1String("Enter")) code = Qt::Key_Return;
    else if (key == QLatin1String("Tab")) code = (mods & Qt::ShiftModifier) ? Qt::Key_Backtab : Qt::Key_Tab;
    else if (key == QLatin1String("BS")) code = Qt::Key_Backspace;
    else if (key == QLatin1String("Esc")) code = Qt::Key_Escape;
    else if (key == QLatin1String("Down")) code = Qt::Key_Down;
    else if (key == QLatin1String("Up")) code = Qt::Key_Up;
    else if (key == QLatin1String("Home")) code = Qt::Key_Home;
    else if (key == QLatin1String("Left")) code = Qt::Key_Left;
    else if (key == QLatin1String("End")) code = Qt::Key_End;
    else if (key.size() == 1) code = static_cast<Qt::Key>(key.at(0).toUpper().unicode());
    // A failed QVERIFY2 returns from play() alone. The test is marked as failed, but the calling
    // test function still runs on with the rest of the script unplayed.
    QVERIFY2(code != Qt::Key_unknown, qPrintable(key));
    QTest::keyClick(&editor, code, mods);
  }
}

// A bare editor with an empty body, ready for play(). Every instance reads the same typingNow,
// which is not reset between tests, so a test may rely on time passed but not on the clock's
// value.
struct Editor {
  Editor() {
    editor.resize(700, 500);
    editor.loadBody(Json());
    // The lambda reads typingNow at each call, so pauses played after construction reach the
    // editor.
    editor.typingClock = [] { return typingNow; };
  }
  BodyEditor editor;
};

// A table row of "script" and "expected": playing the script into an empty body gives that tree.
void checkScriptGivesTree() {
  // QFETCH looks columns up by name and type, so a _data function that feeds this helper must
  // declare "script" as QString and "expected" as std::string.
  QFETCH(QString, script);
  QFETCH(std::string, expected);
  Editor e;
  play(e.editor, script);
  QCOMPARE(tree(e.editor), text(liro::parseJson(expected)));
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Each test makes its own Editor, so neither text nor undo history passes
// from one to the next.
class BodyEditorTest : public QObject {
  Q_OBJECT

 private slots:
  // The p() at the end of many rows is the trailing paragraph, present when the body would
  // otherwise end in a heading, list, quote or code block. Rows that end in an ordinary paragraph
  // have none.
  void typingShortcuts_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("heading 1") << "# Title" << d(h(1, t("Title")) + "," + p());
    QTest::newRow("heading 3") << "### Third" << d(h(3, t("Third")) + "," + p());
    QTest::newRow("seven hashes stay text") << "####### x" << d(p(t("####### x")));
    QTest::newRow("quote") << "> said" << d(quote(p(t("said"))) + "," + p());
    QTest::newRow("bullet dash") << "- one<Enter>two" << d(ul(li(p(t("one"))) + "," + li(p(t("two")))) + "," + p());
    QTest::newRow("bullet star") << "* one" << d(ul(li(p(t("one")))) + "," + p());
    QTest::newRow("bullet plus") << "+ one" << d(ul(li(p(t("one")))) + "," + p());
    // The second argument of ol() is the list's start number as JSON text. Here the typed 3
    // becomes the start, and Enter adds a second item without changing it.
    QTest::newRow("numbered from 3") << "3. three<Enter>four"
                                     << d(ol(li(p(t("three"))) + "," + li(p(t("four"))), "3") + "," + p());
    // The first Enter opens an empty item and the second leaves the list. Typing "2. " then
    // rejoins the list above, because a list that starts at 1 and has one item would go on with 2.
    // In the next row 5 is not that number, so a separate list starting at 5 appears.
    QTest::newRow("numbered list continues") << "1. a<Enter><Enter>2. b"
                                             << d(ol(li(p(t("a"))) + "," + li(p(t("b")))) + "," + p());
    QTest::newRow("numbered list does not continue") << "1. a<Enter><Enter>5. b"
                                                     << d(ol(li(p(t("a")))) + "," + ol(li(p(t("b"))), "5") + "," + p());
    // The space after the language ends the fence, and what follows is code. The language is
    // passed with its own quotes because the helper places it in the JSON as it stands.
    QTest::newRow("code fence with language") << "```js x = 1" << d(code("x = 1", "\"js\"") + "," + p());
    QTest::newRow("tilde fence on enter") << "~~~<Enter>plain" << d(code("plain") + "," + p());
    // The third dash makes the rule at once, so "after" needs no space before it. Underscores wait
    // for a space, which is used up: the text in the next row is "after", not " after".
    QTest::newRow("three dashes") << "---after" << d(hr + "," + p(t("after")));
    QTest::newRow("three underscores and space") << "___ after" << d(hr + "," + p(t("after")));
    QTest::newRow("bold stars") << "a **b** c" << d(p(t("a ") + "," + t("b", mark("bold")) + "," + t(" c")));
    QTest::newRow("bold underscores") << "__b__" << d(p(t("b", mark("bold"))));
    QTest::newRow("italic") << "x *i* y" << d(p(t("x ") + "," + t("i", mark("italic")) + "," + t(" y")));
    QTest::newRow("italic underscore") << "_i_" << d(p(t("i", mark("italic"))));
    QTest::newRow("strike") << "~~s~~" << d(p(t("s", mark("strike"))));
    QTest::newRow("inline code") << "`c` d" << d(p(t("c", mark("code")) + "," + t(" d")));
    // The opening star follows a letter, so it does not count as a marker. Without this rule, text
    // such as a product written with stars would lose them.
    QTest::newRow("marker inside a word") << "a*b*" << d(p(t("a*b*")));
    QTest::newRow("empty enclosed text") << "****" << d(p(t("****")));
    QTest::newRow("autolink without scheme")
        << "see example.com now"
        << d(p(t("see ") + "," + t("example.com", linkMark("\"http://example.com\"")) + "," + t(" now")));
    // Enter ends an address as a space does. The p() here is the new line made by Enter, not an
    // added trailing paragraph.
    QTest::newRow("autolink on enter")
        << "https://x.org/a<Enter>"
        << d(p(t("https://x.org/a", linkMark("\"https://x.org/a\""))) + "," + p());
    QTest::newRow("no autolink for a bare word") << "hello there" << d(p(t("hello there")));
    QTest::newRow("no autolink for an address in inline code")
        << "`example.com` x" << d(p(t("example.com", mark("code")) + "," + t(" x")));
    QTest::newRow("no autolink for a dotted IPv4 address") << "10.0.0.1 x" << d(p(t("10.0.0.1 x")));
  }

  void typingShortcuts() { checkScriptGivesTree(); }

  // Most rows type a word, select it and press the binding; pressing a toggle twice checks that it
  // can be taken back. Block commands need no selection and act on the block that holds the caret.
  void keyBindings_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("bold") << "hello<SelectAll><C-B>" << d(p(t("hello", mark("bold"))));
    QTest::newRow("bold twice") << "hello<SelectAll><C-B><C-B>" << d(p(t("hello")));
    QTest::newRow("italic") << "hello<SelectAll><C-I>" << d(p(t("hello", mark("italic"))));
    QTest::newRow("underline") << "hello<SelectAll><C-U>" << d(p(t("hello", mark("underline"))));
    QTest::newRow("strike") << "hello<SelectAll><C-S-S>" << d(p(t("hello", mark("strike"))));
    // Code excludes other marks whichever comes first: applied to bold text it removes the bold,
    // and in the next row bold pressed on code changes nothing.
    QTest::newRow("code drops other marks") << "hello<SelectAll><C-B><C-E>" << d(p(t("hello", mark("code"))));
    QTest::newRow("bold is not added to code") << "hello<SelectAll><C-E><C-B>" << d(p(t("hello", mark("code"))));
    // With nothing selected, Ctrl+B switches the mark for text still to be typed, so only "b" gets
    // it.
    QTest::newRow("bold typing") << "a<C-B>b<C-B>c"
                                 << d(p(t("a") + "," + t("b", mark("bold")) + "," + t("c")));
    QTest::newRow("heading 2") << "hello<C-A-2>" << d(h(2, t("hello")) + "," + p());
    // The first press turns the last block into a heading and so adds the trailing paragraph. The
    // second press restores the block but leaves that paragraph, hence the p() after plain text.
    // The other rows that toggle back show the same.
    QTest::newRow("heading toggles back") << "hello<C-A-2><C-A-2>" << d(p(t("hello")) + "," + p());
    QTest::newRow("paragraph") << "hello<C-A-4><C-A-0>" << d(p(t("hello")) + "," + p());
    QTest::newRow("bullet list") << "hello<C-S-8>" << d(ul(li(p(t("hello")))) + "," + p());
    QTest::newRow("bullet list toggles back") << "hello<C-S-8><C-S-8>" << d(p(t("hello")) + "," + p());
    QTest::newRow("numbered list") << "hello<C-S-7>" << d(ol(li(p(t("hello")))) + "," + p());
    QTest::newRow("bullet list becomes numbered") << "- hello<C-S-7>" << d(ol(li(p(t("hello")))) + "," + p());
    QTest::newRow("quote") << "hello<C-S-B>" << d(quote(p(t("hello"))) + "," + p());
    QTest::newRow("quote toggles back") << "hello<C-S-B><C-S-B>" << d(p(t("hello")) + "," + p());
    QTest::newRow("code block") << "hello<C-A-C>" << d(code("hello") + "," + p());
    QTest::newRow("code block toggles back") << "hello<C-A-C><C-A-C>" << d(p(t("hello")) + "," + p());
    QTest::newRow("hard break shift enter") << "a<S-Enter>b" << d(p(t("a") + "," + br + "," + t("b")));
    QTest::newRow("hard break mod enter") << "a<C-Enter>b" << d(p(t("a") + "," + br + "," + t("b")));
    // The nested list becomes a child of item "a", after its paragraph. An item can nest only
    // below one before it, which is why Tab on a first item is expected to do nothing.
    QTest::newRow("tab nests an item")
        << "- a<Enter>b<Tab>" << d(ul(li(p(t("a")) + "," + ul(li(p(t("b")))))) + "," + p());
    QTest::newRow("shift tab lifts it back")
        << "- a<Enter>b<Tab><S-Tab>" << d(ul(li(p(t("a"))) + "," + li(p(t("b")))) + "," + p());
    QTest::newRow("tab on the first item does nothing") << "- a<Tab>" << d(ul(li(p(t("a")))) + "," + p());
    QTest::newRow("shift tab leaves the list") << "- a<S-Tab>" << d(p(t("a")) + "," + p());
    // The trailing paragraph already exists from the moment the list was made. Leaving the list
    // makes a new paragraph for "b" in front of it, so the tree ends in two paragraphs.
    QTest::newRow("enter on an empty item leaves the list")
        << "- a<Enter><Enter>b" << d(ul(li(p(t("a")))) + "," + p(t("b")) + "," + p());
    QTest::newRow("enter at a heading's end gives a paragraph") << "# T<Enter>x" << d(h(1, t("T")) + "," + p(t("x")) + "," + p());
    QTest::newRow("enter on an empty line makes a paragraph") << "a<Enter><Enter>b" << d(p(t("a")) + "," + p() + "," + p(t("b")));
    QTest::newRow("enter on an empty quoted line leaves the quote")
        << "> a<Enter><Enter>b" << d(quote(p(t("a"))) + "," + p(t("b")) + "," + p());
    // Left puts the caret between A and B, so both halves hold text and keep the level. At the end
    // of a heading, as two rows above the quote case, the new block is a paragraph instead.
    QTest::newRow("a heading split in the middle stays a heading")
        << "# AB<Left><Enter>" << d(h(1, t("A")) + "," + h(1, t("B")) + "," + p());
    QTest::newRow("empty lines stay in a code block") << "```<Enter>x<Enter><Enter>y" << d(code("x\n\ny") + "," + p());
    // Two Enters leave an empty line in the code, as the row above shows. The third leaves the
    // block and takes the blank lines with it: the code is "x", not "x" with line breaks after it.
    QTest::newRow("three enters leave a code block")
        << "```<Enter>x<Enter><Enter><Enter>after" << d(code("x") + "," + p(t("after")) + "," + p());
    // Down moves into the trailing paragraph that is already there and makes no new one, so "y"
    // fills it and the tree ends in a single paragraph.
    QTest::newRow("arrow down leaves a code block at the end")
        << "```<Enter>x<Down>y" << d(code("x") + "," + p(t("y")));
  }

  void keyBindings() { checkScriptGivesTree(); }

  void typingAfterAPauseIsANewUndoStep() {
    Editor e;
    // The short pause keeps "abc" and " def" in one step, and the full pause puts "ghi" in a
    // second. Two undos therefore empty the body, and the redos, one by each of the two bindings,
    // bring the steps back in order.
    play(e.editor, "abc<ShortPause> def<Pause>ghi");
    QCOMPARE(e.editor.toPlainText(), QString("abc defghi"));
    play(e.editor, "<C-Z>");
    QCOMPARE(e.editor.toPlainText(), QString("abc def"));
    play(e.editor, "<C-Z>");
    QCOMPARE(e.editor.toPlainText(), QString());
    play(e.editor, "<C-S-Z>");
    QCOMPARE(e.editor.toPlainText(), QString("abc def"));
    play(e.editor, "<C-Y>");
    QCOMPARE(e.editor.toPlainText(), QString("abc defghi"));
  }

  void undoHistoryKeepsTheLastHundredSteps() {
    Editor e;
    play(e.editor, "word<SelectAll>");
    // Each toggle is a step of its own although the clock stands still, as time groups typing, not
    // commands. Undoing the last 100 of 130 leaves 30 applied, and an even number of flips from
    // plain text ends in plain text. The typing of "word" is older still and can no longer be
    // undone.
    for (int i = 0; i < 130; ++i) play(e.editor, "<C-B>");
    int undone = 0;
    // The limit of 1000 turns a history that never runs out into a failed comparison rather than
    // an endless loop.
    while (e.editor.canUndoStep() && undone < 1000) {
      e.editor.undoStep();
      ++undone;
    }
    QCOMPARE(undone, BodyEditor::kUndoDepth);
    // 130 toggles, the last 100 undone: the text is bold again (an even count remains).
    QCOMPARE(tree(e.editor), text(doc(p(t("word")))));
  }

  // Commands, keys and pastes at random places always leave a valid tree that survives a reload
  // unchanged; undoing everything (fewer steps than the history keeps) gives the loaded body back.
  void randomEditingKeepsTheTreeValid() {
    // Fixed seeds make a failing run repeatable: the same seed gives the same places and actions.
    for (const quint32 seed : {1u, 2u, 3u, 4u, 5u}) {
      Editor e;
      // The starting body has a nested list with its own start number, a code block inside a
      // quote, a rule and marked text, so that random places can fall inside deep structures and
      // on the borders between blocks.
      const Json start = doc(h(1, t("Title")) + "," + p(t("plain ") + "," + t("bold", mark("bold"))) + "," +
                             ul(li(p(t("one")) + "," + ol(li(p(t("deep"))), "2")) + "," + li(p(t("two")))) + "," +
                             quote(p(t("quoted")) + "," + code("a\nb", R"("c")")) + "," + hr + "," + p(t("end")));
      e.editor.loadBody(start);
      const QString startTree = tree(e.editor);
      QRandomGenerator random(seed);
      for (int step = 0; step < 40; ++step) {
        // characterCount() includes the final block separator, so one less is the last valid
        // cursor position. bounded() leaves out its upper limit, hence size + 1 below: an empty
        // document has count 1, size 0 and the one position 0.
        const int size = e.editor.document()->characterCount() - 1;
        QTextCursor cursor(e.editor.document());
        cursor.setPosition(random.bounded(size + 1));
        // About one step in three works on a selection. The second position may lie before the
        // first, so selections made backwards are covered too.
        if (random.bounded(3) == 0) cursor.setPosition(random.bounded(size + 1), QTextCursor::KeepAnchor);
        e.editor.setTextCursor(cursor);
        switch (random.bounded(16)) {
          case 0: play(e.editor, "<C-B>"); break;
          case 1: play(e.editor, "<C-E>"); break;
          // The numbers drawn are 0 to 6, so this covers the paragraph binding as well as the
          // heading ones.
          case 2: play(e.editor, QString("<C-A-%1>").arg(random.bounded(7))); break;
          case 3: play(e.editor, "<C-S-8>"); break;
          case 4: play(e.editor, "<C-S-7>"); break;
          case 5: play(e.editor, "<C-S-B>"); break;
          case 6: play(e.editor, "<C-A-C>"); break;
          case 7: play(e.editor, "<Enter>"); break;
          case 8: play(e.editor, "<BS>"); break;
          case 9: play(e.editor, random.bounded(2) ? "<Tab>" : "<S-Tab>"); break;
          case 10: play(e.editor, "x *y* www.example.com "); break;
          case 11: play(e.editor, "<S-Enter>"); break;
          case 12: {
            // textCursor() returns a copy, so the editor's own caret moves only when the cursor is
            // set back.
            QTextCursor at = e.editor.textCursor();
            liro::ui::insertHorizontalRule(at);
            e.editor.setTextCursor(at);
            break;
          }
          case 13: {
            QMimeData data;
            data.setHtml("<blockquote><ol start=\"4\"><li>p<b>q</b></li></ol></blockquote><pre>z</pre>");
            e.editor.insertMimeData(&data);
            break;
          }
          case 14: {
            // The copy does not change the document, so size still bounds the new position.
            // Setting it without KeepAnchor drops the selection, so the text is duplicated rather
            // than replaced. In most steps nothing is selected, which makes this a test of an
            // empty copy as well.
            std::unique_ptr<QMimeData> copied(e.editor.selectionMimeData());
            QTextCursor at = e.editor.textCursor();
            at.setPosition(random.bounded(size + 1));
            e.editor.setTextCursor(at);
            e.editor.insertMimeData(copied.get());
            break;
          }
          // The draw goes from 0 to 15 and the cases above take 0 to 14, so this branch is as
          // likely as each of them.
          default: {
            QMimeData data;
            data.setText("line one\n\nline **two**");
            e.editor.insertMimeData(&data);
            break;
          }
        }
        e.editor.settle();
        const Json result = liro::ui::contentTreeFromDocument(*e.editor.document());
        // Three conditions hold after every step: the tree fits the schema, normalising it changes
        // nothing, and loading it into a fresh document and reading it back gives the same text.
        // Checking at each step rather than at the end shows which action broke the tree.
        QVERIFY2(liro::isContentTree(result), qPrintable(text(result)));
        QCOMPARE(text(liro::normalizeContentTree(result)), text(result));
        QTextDocument reloaded;
        liro::ui::loadContentTree(reloaded, result);
        QCOMPARE(text(liro::ui::contentTreeFromDocument(reloaded)), text(result));
      }
      int undone = 0;
      while (e.editor.canUndoStep() && undone < 1000) {
        e.editor.undoStep();
        ++undone;
      }
      // If the count reached the depth, the oldest steps might already have been dropped and the
      // starting tree would be out of reach. The next check makes sure that Qt's own document
      // history is used up too, not just the editor's count of steps.
      QVERIFY(undone < BodyEditor::kUndoDepth);
      QVERIFY(!e.editor.document()->isUndoAvailable());
      QCOMPARE(tree(e.editor), startTree);
    }
  }

  void loadingIsNotUndoable() {
    Editor e;
    e.editor.loadBody(doc(p(t("loaded"))));
    // If loading counted as a step, the first Ctrl+Z after opening a document would take its text
    // away.
    QVERIFY(!e.editor.canUndoStep());
    play(e.editor, "<C-Z>");
    QCOMPARE(e.editor.toPlainText(), QString("loaded"));
  }

  void editingAddsTheTrailingParagraphAndDropsUnknownAttributes() {
    Editor e;
    e.editor.loadBody(liro::parseJson(
        R"({"type":"doc","content":[{"type":"paragraph","attrs":{"liroBlockId":"b1"},"content":[{"type":"text","text":"a"}]},)"
        R"({"type":"codeBlock","attrs":{"language":null,"liroBlockId":"b2"},"content":[{"type":"text","text":"x"}]}]})"));
    // Loading alone does not change the body.
    QCOMPARE(tree(e.editor), text(doc(p(t("a")) + "," + code("x"))));
    // The caret has to be inside the code block for the edit. The end of the document is just
    // after "x", so typing "y" gives "xy" and the block is still the last one, which calls for a
    // trailing paragraph.
    QTextCursor cursor = e.editor.textCursor();
    cursor.movePosition(QTextCursor::End);
    e.editor.setTextCursor(cursor);
    play(e.editor, "y");
    QCOMPARE(tree(e.editor), text(doc(p(t("a")) + "," + code("xy") + "," + p())));
    // The caret stays where it was typed.
    QCOMPARE(e.editor.textCursor().block().text(), QString("xy"));
  }

  // "before" is a script played into an empty body to set up the caret, its marks or a selection;
  // "pasted" is then put on the clipboard as plain text.
  void pastedPlainText_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<std::string>("expected");
    // A run of line breaks makes one paragraph border and no empty paragraphs, and "\r\n" counts
    // as a single break. Inside a code block, two rows down, the breaks are kept as they are.
    QTest::newRow("lines become paragraphs") << "" << "one\n\n\ntwo\r\nthree" << d(p(t("one")) + "," + p(t("two")) + "," + p(t("three")));
    QTest::newRow("marks at the caret carry on") << "<C-B>" << "one\ntwo"
                                                 << d(p(t("one", mark("bold"))) + "," + p(t("two", mark("bold"))));
    QTest::newRow("code block keeps line breaks") << "```<Enter>" << "a\n\nb"
                                                  << d(code("a\n\nb") + "," + p());
    QTest::newRow("inline rules apply") << "" << "a **b** c" << d(p(t("a ") + "," + t("b", mark("bold")) + "," + t(" c")));
    QTest::newRow("addresses become links")
        << "" << "go to www.example.com today"
        << d(p(t("go to ") + "," + t("www.example.com", linkMark("\"http://www.example.com\"")) + "," + t(" today")));
    // The selected word stays and gets the address as its link. Without a selection the address
    // itself would be the inserted text.
    QTest::newRow("single address over a selection links it")
        << "name<SelectAll>" << "https://example.org"
        << d(p(t("name", linkMark("\"https://example.org\""))));
  }

  void pastedPlainText() {
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(std::string, expected);
    Editor e;
    play(e.editor, before);
    // Made with new because the clipboard takes ownership in setMimeData(); an object on the stack
    // would be deleted twice.
    auto* data = new QMimeData;
    data->setText(pasted);
    QGuiApplication::clipboard()->setMimeData(data);
    e.editor.paste();
    QCOMPARE(tree(e.editor), text(liro::parseJson(expected)));
  }

  void pastedHtmlIsReadIntoTheSchema() {
    Editor e;
    auto* data = new QMimeData;
    // The clipboard offers HTML and plain text, and the HTML is used. The script element leaves
    // nothing behind, and the javascript link keeps its word but loses its target, so it merges
    // with the spaces around it into one plain run, " bad ".
    data->setHtml("<h2>Plan</h2><p><b>bold</b> <a href=\"javascript:alert(1)\">bad</a> <a href=\"https://ok.org\">ok</a></p>"
                  "<ul><li>one</li></ul><script>alert(1)</script>");
    data->setText("Plan bold bad ok one");
    QGuiApplication::clipboard()->setMimeData(data);
    e.editor.paste();
    QCOMPARE(tree(e.editor),
             text(doc(h(2, t("Plan")) + "," +
                      p(t("bold", mark("bold")) + "," + t(" bad ") + "," + t("ok", linkMark("\"https://ok.org\""))) + "," +
                      ul(li(p(t("one")))) + "," + p())));
  }

  void blocksPastedInAQuoteStayInIt() {
    Editor e;
    // The shortcut leaves an empty paragraph inside the quote. The first pasted block fills it, so
    // no empty line stays ahead of "one", and the list becomes a second child of the quote.
    play(e.editor, "> ");
    auto* data = new QMimeData;
    data->setHtml("<p>one</p><ul><li>two</li></ul>");
    QGuiApplication::clipboard()->setMimeData(data);
    e.editor.paste();
    QCOMPARE(tree(e.editor), text(doc(quote(p(t("one")) + "," + ul(li(p(t("two"))))) + "," + p())));
  }

  void aSidebarItemDroppedOnTheBodyInsertsNothing() {
    Editor e;
    play(e.editor, "text");
    QMimeData data;
    // The dragged item also carries plain text, which would be pasted as JSON if the tree item
    // type beside it did not stop the insertion.
    data.setText(R"({"type":"doc","id":"x","parentId":null})");
    data.setData(liro::ui::kTreeItemMimeType, "1");
    e.editor.insertMimeData(&data);
    QCOMPARE(tree(e.editor), text(doc(p(t("text")))));
  }

  void copyAndPasteKeepsTheStructure() {
    Editor e;
    const std::string blocks = quote(p(t("q"))) + "," + ol(li(p(t("a"))) + "," + li(p(t("b"))), "4") + "," + code("c", "\"py\"");
    e.editor.loadBody(doc(blocks));
    e.editor.selectAll();
    // selectionMimeData() hands over a new object, so the caller must delete it. The editor's own
    // format carries what plain text cannot, here the start number 4 and the language "py"; the
    // plain text is there for other programs.
    std::unique_ptr<QMimeData> copied(e.editor.selectionMimeData());
    QVERIFY(copied->hasFormat(BodyEditor::kContentMimeType));
    QVERIFY(copied->hasText());
    Editor other;
    other.editor.insertMimeData(copied.get());
    // The paste ends in a code block, so the trailing paragraph follows it.
    QCOMPARE(tree(other.editor), text(doc(blocks + "," + p())));
  }

  void clickingALinkOpensItsAddress() {
    Editor e;
    e.editor.loadBody(doc(p(t("safe", linkMark("\"https://example.org/\"")) + "," + t(" and ") + "," +
                            t("unsafe", linkMark("\"javascript:alert(1)\"")))));
    e.editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e.editor));
    QStringList opened;
    // Replacing the hook records the addresses, so no browser is started by the test.
    e.editor.openLink = [&](const QString& href) { opened.append(href); };
    // cursorRect() gives the thin caret rectangle in front of a character; three pixels to the
    // right lies on the character itself. "safe" covers positions 0 to 3, " and " 4 to 8 and
    // "unsafe" 9 to 14, so 1 and 12 fall inside the two links. Only the first click may record an
    // address.
    auto pointAt = [&](int position) {
      QTextCursor cursor(e.editor.document());
      cursor.setPosition(position);
      return e.editor.cursorRect(cursor).center() + QPoint(3, 0);
    };
    QTest::mouseClick(e.editor.viewport(), Qt::LeftButton, {}, pointAt(1));
    QTest::mouseClick(e.editor.viewport(), Qt::LeftButton, {}, pointAt(12));
    QCOMPARE(opened, QStringList{"https://example.org/"});
  }

  void placeholderShowsOnlyWhileEditable() {
    Editor e;
    e.editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e.editor));
    // Both pictures show the same empty body and are compared whole, so the test does not depend
    // on the placeholder's wording or place.
    const QImage editable = e.editor.viewport()->grab().toImage();
    e.editor.setReadOnly(true);
    const QImage readOnly = e.editor.viewport()->grab().toImage();
    QVERIFY(editable != readOnly);
  }
};

// The slash menu and the bubble live in the editor pane of the real window.
class EditorPaneTest : public QObject {
  Q_OBJECT

  // The real window with a new, empty document loaded in its editor and the body focused.
  struct NewDocument {
    // Members are destroyed in reverse order, so the host is gone before its directory is removed.
    // The two pointers belong to the host's window and are valid only as long as it lives.
    QTemporaryDir dir;
    std::unique_ptr<liro::host::DesktopHost> host;
    liro::ui::DocumentEditorView* pane = nullptr;
    BodyEditor* body = nullptr;
  };
  // Returns a bool because QVERIFY can only be used in functions that return nothing; callers wrap
  // the call in QVERIFY so that a timeout ends their own test.
  static bool openNewDocument(NewDocument& opened) {
    opened.host = startHost(opened.dir.path());
    opened.host->context()->workspace->createDocument();
    opened.pane = opened.host->mainWindow()->editor();
    // Creating a document does not mean that the pane has loaded it yet. Keys sent before the load
    // would go into a body that is about to be replaced.
    if (!QTest::qWaitFor([&] { return opened.pane->loadedDocumentId().has_value(); })) return false;
    opened.body = opened.pane->bodyEditor();
    opened.body->setFocus();
    return true;
  }

 private slots:
  void slashMenuOpensAndClosesWithTheSlash() {
    NewDocument opened;
    QVERIFY(openNewDocument(opened));
    auto* pane = opened.pane;
    BodyEditor* body = opened.body;
    play(*body, "a/");
    QVERIFY(pane->isSlashMenuOpen());
    QVERIFY(pane->slashMenu()->isVisible());
    play(*body, "b");
    QVERIFY(pane->isSlashMenuOpen());
    // The first Backspace removes "b" and leaves the slash with an empty filter; the second
    // removes the slash itself, and that closes the menu.
    play(*body, "<BS><BS>");
    QVERIFY(!pane->isSlashMenuOpen());
    QVERIFY(!pane->slashMenu()->isVisible());
    // Escape closes the open menu and does nothing else.
    play(*body, "/<Esc>");
    QVERIFY(!pane->isSlashMenuOpen());
    QCOMPARE(body->toPlainText(), QString("a/"));
  }

  void choosingAnEntryAppliesItsCommand_data() {
    // The entry is an index into the full command list, counted from 0 with "Text" first, so 1 is
    // "Heading 1", 5 "Numbered List" and 6 "Quote".
    QTest::addColumn<int>("entry");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("Heading 1") << 1 << d(h(1, t("abc")) + "," + p());
    QTest::newRow("Numbered List") << 5 << d(ol(li(p(t("abc")))) + "," + p());
    QTest::newRow("Quote") << 6 << d(quote(p(t("abc"))) + "," + p());
  }

  void choosingAnEntryAppliesItsCommand() {
    QFETCH(int, entry);
    QFETCH(std::string, expected);
    NewDocument opened;
    QVERIFY(openNewDocument(opened));
    auto* pane = opened.pane;
    BodyEditor* body = opened.body;
    play(*body, "abc/");
    QVERIFY(pane->isSlashMenuOpen());
    QCOMPARE(pane->slashMenu()->entries().size(), std::size_t{9});
    QCOMPARE(pane->slashMenu()->shownIndexes().size(), std::size_t{9});
    // Pressing the button is enough to choose; no release is sent. The expected trees hold "abc"
    // alone, so the slash has been removed before the command is applied to the block.
    QTest::mousePress(pane->slashMenu()->entries()[static_cast<std::size_t>(entry)], Qt::LeftButton);
    QVERIFY(!pane->isSlashMenuOpen());
    QCOMPARE(tree(*body), text(liro::parseJson(expected)));
  }

  // The text typed after the "/" filters the entries (label or description, case-blind); the
  // first one shown is highlighted; the menu closes when nothing matches or the caret leaves.
  void slashMenuFiltersAsYouType_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");  // empty: the menu is closed
    const QStringList all{"Text", "Heading 1", "Heading 2", "Heading 3", "Bullet List", "Numbered List", "Quote",
                          "Code Block", "Divider"};
    QTest::newRow("slash alone") << "/" << all;
    QTest::newRow("label") << "/head" << QStringList{"Heading 1", "Heading 2", "Heading 3"};
    QTest::newRow("case-blind") << "/HEAD" << QStringList{"Heading 1", "Heading 2", "Heading 3"};
    QTest::newRow("with a space") << "/heading 2" << QStringList{"Heading 2"};
    QTest::newRow("label or description") << "/list" << QStringList{"Bullet List", "Numbered List"};
    QTest::newRow("description") << "/rule" << QStringList{"Divider"};
    QTest::newRow("nothing matches") << "/zz" << QStringList{};
    // Four Backspaces remove "head" but not the slash, so the full list returns. In the next row
    // three Lefts put the caret in front of the slash, and the menu closes although the text is
    // unchanged.
    QTest::newRow("erased filter") << "/head<BS><BS><BS><BS>" << all;
    QTest::newRow("caret before the slash") << "/he<Left><Left><Left>" << QStringList{};
  }
  void slashMenuFiltersAsYouType() {
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    NewDocument opened;
    QVERIFY(openNewDocument(opened));
    auto* pane = opened.pane;
    BodyEditor* body = opened.body;
    play(*body, "x" + typed);
    QCOMPARE(pane->isSlashMenuOpen(), !shown.isEmpty());
    QCOMPARE(pane->slashMenu()->isVisible(), !shown.isEmpty());
    if (shown.isEmpty()) return;
    QStringList labels;
    // shownIndexes() holds positions in the unfiltered list, so the same index serves for the
    // entry buttons and for slashCommands().
    for (int index : pane->slashMenu()->shownIndexes()) {
      QVERIFY(pane->slashMenu()->entries()[static_cast<std::size_t>(index)]->isVisible());
      labels << liro::ui::slashCommands()[static_cast<std::size_t>(index)].label;
    }
    QCOMPARE(labels, shown);
    QCOMPARE(pane->slashMenu()->highlightedIndex(), pane->slashMenu()->shownIndexes().front());
    // The menu is as high as what it shows (up to its limit): a short list is shown whole, with
    // no empty room below it.
    if (labels.size() <= 3) {
      auto* menu = pane->slashMenu();
      // Lets pending layout work finish first, since the menu's height may not yet fit the
      // filtered list.
      QApplication::processEvents();
      QWidget* last = menu->entries()[static_cast<std::size_t>(menu->shownIndexes().back())];
      // An entry's own position is relative to its direct parent, so it is mapped into the menu's
      // coordinates before the two boxes are compared. The room left under the last entry must
      // stay below 16 pixels.
      const QRect lastBox(last->mapTo(menu, QPoint(0, 0)), last->size());
      QVERIFY(menu->rect().contains(lastBox));
      QVERIFY2(menu->height() - lastBox.bottom() < 16, qPrintable(QString::number(menu->height() - lastBox.bottom())));
    }
  }

  // Up and Down move the highlight, wrapping at the ends; Enter chooses the highlighted entry,
  // removes the "/" and the filter typed after it and adds no line. With the menu closed Enter
  // breaks the line as usual.
  void slashMenuAnswersTheKeys_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("enter takes the first") << "x/head<Enter>" << d(h(1, t("x")) + "," + p());
    QTest::newRow("down") << "x/head<Down><Enter>" << d(h(2, t("x")) + "," + p());
    // Three headings match, so the highlight goes from the first to the second, the third and back
    // to the first. With "/list" a single Up goes from the first match to the last, the numbered
    // list.
    QTest::newRow("down wraps") << "x/head<Down><Down><Down><Enter>" << d(h(1, t("x")) + "," + p());
    QTest::newRow("up wraps") << "x/list<Up><Enter>" << d(ol(li(p(t("x")))) + "," + p());
    QTest::newRow("down then up") << "x/<Down><Down><Up><Enter>" << d(h(1, t("x")) + "," + p());
    QTest::newRow("case-blind") << "x/QUO<Enter>" << d(quote(p(t("x"))) + "," + p());
    // Choosing an entry leaves the caret where the slash stood, so the text typed next joins on
    // directly: "ab" and "cd" become "abcd" inside the quote.
    QTest::newRow("slash mid-text") << "ab/quote<Enter>cd" << d(quote(p(t("abcd"))) + "," + p());
    QTest::newRow("no match: a new line") << "x/zz<Enter>y" << d(p(t("x/zz")) + "," + p(t("y")));
    QTest::newRow("escape: a new line") << "x/<Esc><Enter>y" << d(p(t("x/")) + "," + p(t("y")));
  }
  void slashMenuAnswersTheKeys() {
    QFETCH(QString, script);
    QFETCH(std::string, expected);
    NewDocument opened;
    QVERIFY(openNewDocument(opened));
    auto* pane = opened.pane;
    BodyEditor* body = opened.body;
    play(*body, script);
    QVERIFY(!pane->isSlashMenuOpen());
    QVERIFY(!pane->slashMenu()->isVisible());
    QCOMPARE(tree(*body), text(liro::parseJson(expected)));
  }

  // The highlighted entry is drawn on a fill of its own, which Up and Down move.
  void slashMenuHighlightIsDrawn() {
    NewDocument opened;
    QVERIFY(openNewDocument(opened));
    auto* pane = opened.pane;
    BodyEditor* body = opened.body;
    play(*body, "/");
    auto* menu = pane->slashMenu();
    QCOMPARE(menu->highlightedIndex(), 0);
    play(*body, "<Down>");
    QCOMPARE(menu->highlightedIndex(), 1);
    QVERIFY(pane->isSlashMenuOpen());
    const QImage image = menu->grab().toImage();
    // Reads one pixel near the right edge at half height, where a label is unlikely to reach, so
    // it shows the entry's fill. Entries 0 and 2 must match each other, which proves that the
    // highlight left the first entry when it moved.
    auto fill = [&](int index) {
      QWidget* entry = menu->entries()[static_cast<std::size_t>(index)];
      return image.pixelColor(entry->mapTo(menu, QPoint(entry->width() - 4, entry->height() / 2)));
    };
    QVERIFY(fill(1) != fill(0));
    QCOMPARE(fill(0), fill(2));
  }

  void dividerMovesTheCaretBelowTheRule() {
    NewDocument opened;
    QVERIFY(openNewDocument(opened));
    auto* pane = opened.pane;
    BodyEditor* body = opened.body;
    play(*body, "/");
    // Index 8 is "Divider", the last entry. The slash is removed along with the choice, so the
    // rule is the first block and no empty paragraph stays above it.
    pane->chooseSlashCommand(8);
    play(*body, "below");
    QCOMPARE(tree(*body), text(doc(hr + "," + p(t("below")))));
  }

  void bubbleFollowsTheSelectionAndAppliesMarks() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    // The window is shown and waited for because the body can be activated and given focus only
    // once it is on screen.
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    host->context()->workspace->createDocument();
    auto* pane = host->mainWindow()->editor();
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    BodyEditor* body = pane->bodyEditor();
    body->activateWindow();
    body->setFocus();
    play(*body, "some words");
    // Called directly so that the absence of the bubble is checked against a fresh update. The
    // checks that wait for it to appear use QTRY_VERIFY, which polls while events are handled.
    pane->updateBubble();
    QVERIFY(!pane->formattingBubble()->isVisible());  // nothing selected
    body->selectAll();
    QTRY_VERIFY(pane->formattingBubble()->isVisible());
    const auto& buttons = pane->formattingBubble()->buttons();
    QCOMPARE(buttons.size(), std::size_t{7});
    QCOMPARE(buttons[0]->text(), QString("B"));
    QVERIFY(!buttons[0]->property("active").toBool());
    // The click must neither clear the selection nor close the bubble: the checks below expect the
    // button to show the new mark and the text to be still selected, ready for a further mark.
    QTest::mousePress(buttons[0], Qt::LeftButton);
    QTest::mouseRelease(buttons[0], Qt::LeftButton);
    QCOMPARE(tree(*body), text(doc(p(t("some words", mark("bold"))))));
    QVERIFY(buttons[0]->property("active").toBool());
    QVERIFY(body->textCursor().hasSelection());
    // The bubble stands above the selection, inside the pane.
    QVERIFY(pane->formattingBubble()->geometry().bottom() <=
            body->viewport()->mapTo(pane, body->cursorRect(QTextCursor(body->document())).topLeft()).y());
    // A selection of white space only shows no bubble.
    body->setPlainText("   ");
    body->selectAll();
    pane->updateBubble();
    QVERIFY(!pane->formattingBubble()->isVisible());
  }

  void titleFieldStoresUntitledAndGrowsWithItsText() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    host->context()->workspace->createDocument();
    auto* pane = host->mainWindow()->editor();
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    auto* title = pane->titleField();
    QVERIFY(title->text().isEmpty());  // "Untitled" shows as the empty field
    QCOMPARE(title->placeholderText(), QString("Untitled"));
    QTest::keyClicks(title, "Short");
    // The store has the new title straight after typing, with no call to save it.
    QCOMPARE(QString::fromStdString(liro::stringMember(*host->context()->store->current(), "title")), QString("Short"));
    const int oneRow = title->height();
    QTest::keyClick(title, Qt::Key_Return);
    QCOMPARE(title->text(), QString("Short"));  // Enter adds no line
    title->selectAll();
    // An emptied field is stored as "Untitled", the counterpart of the rule above that shows this
    // title as an empty field.
    QTest::keyClick(title, Qt::Key_Backspace);
    QCOMPARE(QString::fromStdString(liro::stringMember(*host->context()->store->current(), "title")), QString("Untitled"));
    // Twelve copies of 30 characters make 360, enough to wrap. The height is compared with the
    // single row measured earlier, less two pixels of slack, and the hidden scroll bar shows that
    // the field grew instead of scrolling.
    QTest::keyClicks(title, QString("A long title that keeps going ").repeated(12));
    QVERIFY(title->height() >= 2 * oneRow - 2);
    QCOMPARE(title->verticalScrollBar()->isVisible(), false);
  }

  void aBodyReplacedInTheStoreIsShownAndNotOverwritten() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    host->context()->workspace->createDocument();
    auto* pane = host->mainWindow()->editor();
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    BodyEditor* body = pane->bodyEditor();
    play(*body, "typed");
    pane->flushPendingSave();
    QCOMPARE(tree(*body), text(doc(p(t("typed")))));
    // Saving what the editor handed over does not reload it: the caret stays where it was.
    QCOMPARE(body->textCursor().position(), 5);
    // Another part of the app replaces the body under the same id.
    auto& store = *host->context()->store;
    // The editor has nothing unsaved at this point because of the flush above, so the new body
    // must be shown at once without a reload of the document.
    store.setBodyJson(doc(h(2, t("Replaced"))));
    store.saveDocument();
    QCOMPARE(tree(*body), text(doc(h(2, t("Replaced")))));
    // An edit after the replacement proves which text the editor saves: turning the heading into a
    // paragraph must store "Replaced", not the "typed" it held before.
    play(*body, "<C-A-0>");
    pane->flushPendingSave();
    const auto& current = store.current();
    QCOMPARE(text((*current)["body_json"]), text(doc(p(t("Replaced")))));
  }

  void noDocumentMeansNoEditing() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* pane = host->mainWindow()->editor();
    // Waits for the first document to load, so that the second wait below sees a real change from
    // loaded to none rather than a pane that has not started yet.
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    host->context()->store->setCurrent(std::nullopt);
    QTRY_VERIFY(!pane->loadedDocumentId().has_value());
    QVERIFY(pane->bodyEditor()->isReadOnly());
    QVERIFY(pane->titleField()->isReadOnly());
    QCOMPARE(pane->titleField()->focusPolicy(), Qt::NoFocus);
    // The old text must be gone as well: a body without a document is one empty paragraph.
    QCOMPARE(tree(*pane->bodyEditor()), text(doc(p())));
  }
};

// The application object must exist before any widget and outlive both suites. qExec() returns a
// non-zero value on failure, and joining the values with |= keeps a failure in the first suite
// from being hidden by a passing second one. Each suite object is destroyed before the next one
// starts.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int status = 0;
  {
    BodyEditorTest test;
    status |= QTest::qExec(&test, argc, argv);
  }
  {
    EditorPaneTest test;
    status |= QTest::qExec(&test, argc, argv);
  }
  return status;
}

#include "test_body_editor.moc"
