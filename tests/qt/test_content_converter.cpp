// The body editor's converter between QTextDocument and the content tree: round trips over a
// table of bodies, the editor schema applied to what it cannot keep, and the trees that edits
// made through QTextCursor and QTextEdit give.
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QtTest>

#include <string>

#include "base/json.h"
#include "model/content_tree.h"
#include "model/document.h"
#include "ui/editor/content_converter.h"
#include "content_tree_builders.h"
#include "random_edits.h"

// Bodies are built as JSON text, loaded into a QTextDocument, read back and compared as text, so
// an attribute that changes value on the way shows as a failure. The table-driven tests take their
// bodies from std::string columns, which need this metatype. Some tests change the document
// between loading and reading, through a cursor, key presses, HTML or a seeded run of edits, and
// then also demand that the result already has the form normalizeContentTree() gives. The last
// ones check container ids and the loader that fills a document over several calls.
Q_DECLARE_METATYPE(std::string)

namespace {

using liro::Json;

using namespace content_tree;

// Loads into a new document on each call, so no format, list or container id from an earlier body
// can influence the result.
Json throughDocument(const Json& body) {
  QTextDocument document;
  liro::ui::loadContentTree(document, body);
  return liro::ui::contentTreeFromDocument(document);
}

// Every tree the converter writes must pass the structural check and already be in schema form.
void verifyWellFormed(const Json& tree) {
  QVERIFY(liro::isContentTree(tree));
  QCOMPARE(text(liro::normalizeContentTree(tree)), text(tree));
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table, and the slot of the same name without the suffix runs once per row.
class ContentConverterTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows hold only the blocks of a body; roundTrip() wraps them with doc(). Each row must already
  // be in schema form, because the test first checks that normalising leaves it alone.
  void roundTrip_data() {
    QTest::addColumn<std::string>("body");
    auto row = [](const char* name, const std::string& blocks) { QTest::newRow(name) << blocks; };

    row("plain paragraphs", p(t("First paragraph")) + "," + p(t("Second, with  two spaces and a\ttab")));
    row("one empty paragraph", p());
    row("empty paragraphs between text", p(t("a")) + "," + p() + "," + p() + "," + p(t("b")));
    for (int level = 1; level <= 6; ++level) {
      QTest::newRow(("heading " + std::to_string(level)).c_str()) << h(level, t("Title " + std::to_string(level))) + "," + p(t("body"));
    }
    row("empty heading", h(2) + "," + p());
    // Each mark sits alone between two plain runs, so a format that leaked past either edge of its
    // run would change the result.
    for (const char* name : {"bold", "italic", "strike", "underline", "code"}) {
      QTest::newRow((std::string("mark ") + name).c_str()) << p(t("plain ") + "," + t("marked", mark(name)) + "," + t(" tail"));
    }
    // Marks are listed in the order the normalised tree uses: bold, italic, strike, underline.
    // Code stands alone because the schema removes other marks beside it.
    row("marks combined",
        p(t("b", mark("bold")) + "," + t("bi", mark("bold") + "," + mark("italic")) + "," +
          t("all", mark("bold") + "," + mark("italic") + "," + mark("strike") + "," + mark("underline")) + "," +
          t("su", mark("strike") + "," + mark("underline")) + "," + t("code", mark("code"))));
    row("marks in a heading", h(1, t("Big ") + "," + t("bold", mark("bold")) + "," + t("code", mark("code"))));
    row("link with defaults", p(t("see ") + "," + t("example", linkMark("\"https://example.com\""))));
    // linkMark() arguments are JSON text, quotes included, which is why strings appear as
    // "\"...\"" here while a bare null in the next row gives a JSON null.
    row("link with every attribute as text",
        p(t("site", linkMark("\"https://example.com/a?b=c#d\"", R"("_self")", R"("nofollow")", R"("external")",
                         "\"Example \\\"site\\\"\""))));
    // Even with no address the run must remain a link, and each null must come back as null rather
    // than turn into text or a default.
    row("link with every attribute null", p(t("nowhere", linkMark("null", "null", "null", "null", "null"))));
    row("link with an empty href", p(t("empty", linkMark(R"("")"))));
    // "two" and "three" share an address and differ only in their other attributes. Comparing
    // links by address alone would merge them into one run.
    row("bold link and adjacent links",
        p(t("one", mark("bold") + "," + linkMark("\"https://a.example\"")) + "," + t("two", linkMark("\"https://b.example\"")) +
          "," + t("three", linkMark("\"https://b.example\"", R"("_blank")", R"("noopener noreferrer nofollow")",
                                R"("x")"))));
    row("hard breaks", p(t("line one") + "," + br + "," + t("line two") + "," + br + "," + br + "," + t("after two")));
    // Covers a break before any text, after the last text, and as the sole content of a paragraph,
    // where there may be no neighbouring text to attach it to.
    row("hard breaks at the edges", p(br + "," + t("middle", mark("italic")) + "," + br) + "," + p(br));
    row("nested bullet lists three deep",
        ul(li(p(t("one")) + "," + ul(li(p(t("one.one")) + "," + ul(li(p(t("deep a"))) + "," + li(p(t("deep b"))))) +
                                    "," + li(p(t("one.two"))))) +
           "," + li(p(t("two")))));
    // The item numbering starts at 3, and both the start and the type belong to the list, not to
    // its items. The next row adds a negative start, which is kept as it is.
    row("ordered list with start and type", ol(li(p(t("third"))) + "," + li(p(t("fourth"))), "3", R"("a")"));
    row("ordered list types", ol(li(p(t("i"))), "1", R"("I")") + "," + ol(li(p(t("x"))), "-2", R"("1")"));
    // "after inner" follows the nested list but belongs to the outer item, so reading must step
    // back out of the inner list without opening a new item. The closing empty item must survive
    // too.
    row("list items with two paragraphs and a nested list",
        ul(li(p(t("first")) + "," + p(t("second paragraph")) + "," + ol(li(p(t("inner")))) + "," + p(t("after inner"))) +
           "," + li(p())) +
            "," + p(t("outside")));
    row("empty list items", ul(li(p()) + "," + li(p()) + "," + li(p(t("x")))));
    // Two bullet lists and then two ordered lists stand side by side with nothing between them.
    // Having the same kind and depth must not be enough to join them.
    row("adjacent lists stay apart", ul(li(p(t("a")))) + "," + ul(li(p(t("b")))) + "," + ol(li(p(t("c")))) + "," +
                                          ol(li(p(t("d")))));
    row("lists inside a blockquote",
        quote(p(t("intro")) + "," + ul(li(p(t("quoted item")) + "," + ol(li(p(t("deeper")))))) + "," + p(t("outro"))));
    // The depth goes from one to three and back to one: "outer again" has to rejoin the first
    // quote rather than start another.
    row("blockquote inside blockquote", quote(p(t("outer")) + "," + quote(p(t("inner")) + "," + quote(p(t("innermost")))) +
                                              "," + p(t("outer again"))));
    // The two paragraphs have the same nesting, so only the identity of their quotes can keep them
    // apart; newContainerIdsAreFresh() tests that identity directly.
    row("adjacent blockquotes stay apart", quote(p(t("a"))) + "," + quote(p(t("b"))));
    row("blockquote and code in a list item",
        ul(li(p(t("item")) + "," + quote(p(t("quoted"))) + "," + code("x = 1", R"("python")")) + "," + li(p(t("next")))));
    row("code block with a language", code("int main() {\n  return 0;\n}", R"("cpp")"));
    row("code block without a language", code("plain text"));
    // Five line breaks make six lines, the first and last of them empty. Trimming at either end,
    // or collapsing the blank lines in the middle, would lose content.
    row("code block with blank lines and leading spaces", code("\n    indented\n\n\n  two\n", R"("text")"));
    row("empty code block", code("") + "," + p());
    row("code block of one line break", code("\n", R"("")"));
    // Same language on both sides, so the language cannot serve as the boundary between two code
    // blocks.
    row("adjacent code blocks stay apart", code("a", R"("js")") + "," + code("b", R"("js")"));
    row("code block in a blockquote", quote(code("quoted code\nline two", R"("sh")")));
    row("horizontal rule between paragraphs", p(t("above")) + "," + hr + "," + p(t("below")));
    row("horizontal rule at the start and the end", hr + "," + p(t("text")) + "," + hr);
    row("two horizontal rules", hr + "," + hr);
    row("heading, quote and rule inside a list item",
        ol(li(p(t("lead")) + "," + h(3, t("sub")) + "," + quote(p(t("q"))) + "," + hr), "5"));
    // The emoji lie outside the 16-bit range and include a skin tone and joined sequences, so
    // splitting or counting by single UTF-16 units could damage them.
    row("Korean and emoji", h(1, t("한국어 제목")) + "," + p(t("안녕하세요 ") + "," + t("세계", mark("bold")) + "," + t(" 👋🏽👨‍👩‍👧")) +
                                  "," + ul(li(p(t("🎉 축하")))));
  }

  void roundTrip() {
    QFETCH(std::string, body);
    const Json tree = doc(body);
    // The table holds trees in the form the converter writes, so the schema leaves them alone.
    QCOMPARE(text(liro::normalizeContentTree(tree)), text(tree));
    // Kept for the second pass below, which starts from what the converter wrote rather than from
    // the table's tree.
    const Json back = throughDocument(tree);
    QCOMPARE(text(back), text(tree));
    // A second pass through the document changes nothing either.
    QCOMPARE(text(throughDocument(back)), text(tree));
  }

  // Inputs are whole JSON documents, since some rows break the root itself; expected values are
  // only the blocks, which the row helper wraps in a doc. The wrapper is written out as text, so
  // the comparison also fixes the order of the keys.
  void schemaIsApplied_data() {
    QTest::addColumn<std::string>("input");
    QTest::addColumn<std::string>("expected");
    auto row = [](const char* name, const std::string& input, const std::string& expectedBlocks) {
      QTest::newRow(name) << input << ("{\"type\":\"doc\",\"content\":[" + expectedBlocks + "]}");
    };
    const std::string defaultBody = p();

    row("block ids are dropped",
        R"({"type":"doc","content":[{"type":"paragraph","attrs":{"liroBlockId":"lblk_a1"},"content":[{"type":"text","text":"x"}]},)"
        R"({"type":"heading","attrs":{"level":2,"liroBlockId":"lblk_a2"}},)"
        R"({"type":"bulletList","attrs":{"liroBlockId":"lblk_a3"},"content":[{"type":"listItem","attrs":{"liroBlockId":"lblk_a4"},"content":[{"type":"paragraph"}]}]}]})",
        p(t("x")) + "," + h(2) + "," + ul(li(p())));
    // A heading without a level becomes level 1, and a link without attributes gets a null address
    // but stays a link.
    row("missing attributes get their defaults",
        R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"h"}]},{"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},)"
        R"({"type":"codeBlock","content":[{"type":"text","text":"c"}]},{"type":"paragraph","content":[{"type":"text","text":"l","marks":[{"type":"link"}]}]}]})",
        h(1, t("h")) + "," + ol(li(p())) + "," + code("c") + "," + p(t("l", linkMark("null"))));
    // Numbers are clamped or rounded, other types fall back to the default: level 9 becomes 6,
    // level 0 becomes 1, the text "2" becomes 1, and start 2.6 becomes 3. A numeric list type and
    // an array as language are dropped.
    row("out-of-range and wrongly typed attributes",
        R"({"type":"doc","content":[{"type":"heading","attrs":{"level":9}},{"type":"heading","attrs":{"level":0}},{"type":"heading","attrs":{"level":"2"}},)"
        R"({"type":"orderedList","attrs":{"start":2.6,"type":7},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},)"
        R"({"type":"codeBlock","attrs":{"language":["x"]}}]})",
        h(6) + "," + h(1) + "," + h(1) + "," + ol(li(p()), "3") + "," + code(""));
    // For "a", highlight goes and italic, bold is reordered to bold, italic. For "b", code wins
    // over bold and link, although bold comes first in the input.
    row("unknown marks are dropped and code excludes the others",
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"highlight"},{"type":"italic"},{"type":"bold"}]},)"
        R"({"type":"text","text":"b","marks":[{"type":"bold"},{"type":"code"},{"type":"link","attrs":{"href":"x"}}]}]}]})",
        p(t("a", mark("bold") + "," + mark("italic")) + "," + t("b", mark("code"))));
    // "a", an empty text and the "b" before the first line break join into "ab". "\n" and "\r\n"
    // each give one hard break, and the node with no text at all adds nothing.
    row("text is merged, emptied and split at line breaks",
        R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b\nc\r\nd"},{"type":"text"}]}]})",
        p(t("ab") + "," + br + "," + t("c") + "," + br + "," + t("d")));
    // Row and cell are peeled off at every level and the paragraphs move up in reading order, so
    // no text is lost with the table.
    row("unknown container keeps its blocks",
        R"({"type":"doc","content":[{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"cell 1"}]}]},)"
        R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"cell 2"}]}]}]}]}]})",
        p(t("cell 1")) + "," + p(t("cell 2")));
    // Inline content decides the outcome: it makes the unknown block a paragraph. The unknown
    // inline node keeps its text and merges with the text before it.
    row("unknown text block becomes a paragraph",
        R"({"type":"doc","content":[{"type":"callout","attrs":{"tone":"info"},"content":[{"type":"text","text":"note "},{"type":"mention","text":"@ana"}]}]})",
        p(t("note @ana")));
    row("unknown leaf without text is dropped",
        R"({"type":"doc","content":[{"type":"image","attrs":{"src":"a.png"}},{"type":"paragraph","content":[{"type":"text","text":"kept"}]}]})",
        p(t("kept")));
    // Consecutive inline nodes are gathered into one paragraph, which ends at the next block. The
    // rule keeps its place but loses its content.
    row("inline nodes among blocks form a paragraph",
        R"({"type":"doc","content":[{"type":"text","text":"loose"},{"type":"hardBreak"},{"type":"text","text":"text"},{"type":"horizontalRule","content":[{"type":"text","text":"x"}]}]})",
        p(t("loose") + "," + br + "," + t("text")) + "," + hr);
    // An item has to begin with a paragraph, so an empty one is put before the inner list. The
    // second item, which has no content, is filled the same way.
    row("list item opening with a list gets an empty paragraph",
        R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]},{"type":"listItem"}]}]})",
        ul(li(p() + "," + ul(li(p(t("x"))))) + "," + li(p())));
    // Lists with no items vanish, whereas an empty quote is kept and given an empty paragraph, so
    // the body still has one block.
    row("empty containers", R"({"type":"doc","content":[{"type":"bulletList","content":[]},{"type":"blockquote"},{"type":"orderedList"}]})",
        quote(p()));
    // The missing level is added in both directions: a loose item gets a bullet list around it,
    // and a paragraph directly in a list gets an item around it.
    row("loose list item and loose list content",
        R"({"type":"doc","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},)"
        R"({"type":"orderedList","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]})",
        ul(li(p(t("a")))) + "," + ol(li(p(t("b")))));
    // Marks and unknown attributes go, while the hard break and "\r\n" both turn into "\n", giving
    // three lines from three inline nodes.
    row("code block text is plain",
        R"({"type":"doc","content":[{"type":"codeBlock","attrs":{"language":"js","extra":1},"content":[{"type":"text","text":"a\r\nb","marks":[{"type":"bold"}]},{"type":"hardBreak"},{"type":"text","text":"c"}]}]})",
        code("a\nb\nc", R"("js")"));
    // From here on the root is the problem. A root without usable blocks yields the default body,
    // while a single block as the root is wrapped and keeps its text.
    row("null body", "null", defaultBody);
    row("empty object", "{}", defaultBody);
    row("doc without content", R"({"type":"doc"})", defaultBody);
    row("doc with empty content", R"({"type":"doc","content":[]})", defaultBody);
    row("a list instead of an object", R"([{"type":"paragraph"}])", defaultBody);
    row("a block as the root", R"({"type":"paragraph","content":[{"type":"text","text":"root"}]})", p(t("root")));
  }

  void schemaIsApplied() {
    QFETCH(std::string, input);
    QFETCH(std::string, expected);
    const Json body = liro::parseJson(input);
    // Loading applies the editor schema (its own cases are with the content tree's tests).
    QCOMPARE(text(throughDocument(body)), QString::fromStdString(expected));
  }

  // A QTextDocument has at least one block even when empty, and that block must read as the
  // default body's paragraph, both before and after setPlainText().
  void emptyDocumentIsTheDefaultBody() {
    QTextDocument document;
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)), text(liro::createDefaultBody()));
    document.setPlainText("");
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)), text(liro::createDefaultBody()));
  }

  void loadingReplacesContentAndIsNotUndoable() {
    QTextDocument document;
    liro::ui::loadContentTree(document, doc(ul(li(p(t("old"))))));
    liro::ui::loadContentTree(document, doc(p(t("new"))));
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)), text(doc(p(t("new")))));
    // One block proves that the load left neither the old list item nor a stray empty block before
    // or after the new paragraph.
    QCOMPARE(document.blockCount(), 1);
    // The undo stack must be empty, or an undo would bring the previous body back; recording must
    // still be on, so that later edits can be undone.
    QVERIFY(!document.isUndoAvailable());
    QVERIFY(document.isUndoRedoEnabled());
  }

  void typingIntoAnEmptyBody() {
    QTextDocument document;
    liro::ui::loadContentTree(document, liro::createDefaultBody());
    QTextCursor cursor(&document);
    cursor.insertText("Hello");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // The leading space is inserted with the bold format, so it belongs to the bold run and the
    // first run ends at "Hello".
    cursor.insertText(" world", bold);
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)), text(doc(p(t("Hello") + "," + t(" world", mark("bold"))))));
  }

  // Edits made the way QTextEdit makes them: insertBlock() copies the block's format and list.
  void cursorEdits_data() {
    QTest::addColumn<std::string>("before");
    QTest::addColumn<QString>("find");  // the caret goes right after the first match
    QTest::addColumn<QString>("edit");  // "enter", "break", "list" or text to type
    QTest::addColumn<std::string>("after");

    QTest::newRow("split a list item") << ul(li(p(t("onetwo")))) << "one"
                                       << "enter" << ul(li(p(t("one"))) + "," + li(p(t("two"))));
    QTest::newRow("split a nested item") << ul(li(p(t("a")) + "," + ol(li(p(t("bc"))), "4"))) << "b"
                                         << "enter" << ul(li(p(t("a")) + "," + ol(li(p(t("b"))) + "," + li(p(t("c"))), "4")));
    // Unlike the first row, the caret is in a paragraph that is not the item's first. The split
    // gives a third paragraph of the same item, not a second item.
    QTest::newRow("split a second paragraph of an item")
        << ul(li(p(t("a")) + "," + p(t("bc")))) << "b"
        << "enter" << ul(li(p(t("a")) + "," + p(t("b")) + "," + p(t("c"))));
    QTest::newRow("new paragraph in a quote") << quote(p(t("xy"))) << "x"
                                              << "enter" << quote(p(t("x")) + "," + p(t("y")));
    // The copied block format keeps both halves in one code block, so the boundary between them
    // reads as "\n" and the language is unchanged.
    QTest::newRow("new line in a code block") << code("ab", R"("go")") << "a"
                                              << "enter" << code("a\nb", R"("go")");
    QTest::newRow("hard break") << p(t("ab", mark("italic"))) << "a"
                                << "break" << p(t("a", mark("italic")) + "," + br + "," + t("b", mark("italic")));
    // A rule has no text in the tree, so text typed into its block comes out as a paragraph of its
    // own right after the rule, and nothing typed is lost.
    QTest::newRow("text typed into a rule") << hr + "," + p(t("x")) << ""
                                            << "typed" << hr + "," + p(t("typed")) + "," + p(t("x"));
    QTest::newRow("list made inside a quote") << quote(p(t("a")) + "," + p(t("b"))) << "b"
                                              << "list" << quote(p(t("a")) + "," + ul(li(p(t("b")))));
    // Only "b" moves deeper: it becomes a list inside the item of "a", and "c" continues the outer
    // list instead of starting a third one.
    QTest::newRow("indent a list item") << ul(li(p(t("a"))) + "," + li(p(t("b"))) + "," + li(p(t("c"))))
                                        << "b"
                                        << "indent" << ul(li(p(t("a")) + "," + ul(li(p(t("b"))))) + "," + li(p(t("c"))));
    QTest::newRow("indent an item in a quoted list")
        << quote(ol(li(p(t("a"))) + "," + li(p(t("b"))))) << "b"
        << "indent" << quote(ol(li(p(t("a")) + "," + ol(li(p(t("b")))))));
    // "x" is not touched by the edit. It stays in the deeper list, and because "b" is now the
    // outer item before it, that list becomes a child of "b".
    QTest::newRow("outdent a nested item") << ul(li(p(t("a")) + "," + ul(li(p(t("b"))) + "," + li(p(t("x")))))) << "b"
                                           << "outdent" << ul(li(p(t("a"))) + "," + li(p(t("b")) + "," + ul(li(p(t("x"))))));
    QTest::newRow("typing inside a link") << p(t("ab", linkMark("\"https://x.example\"", "null"))) << "a"
                                          << "Z" << p(t("aZb", linkMark("\"https://x.example\"", "null")));
  }

  void cursorEdits() {
    QFETCH(std::string, before);
    QFETCH(QString, find);
    QFETCH(QString, edit);
    QFETCH(std::string, after);
    QTextDocument document;
    liro::ui::loadContentTree(document, doc(before));
    QTextCursor cursor(&document);
    // With nothing to find, the caret stays at position 0. Otherwise find() returns the match as a
    // selection, and clearing it leaves the caret at the match's end.
    if (!find.isEmpty()) {
      cursor = document.find(find);
      QVERIFY(!cursor.isNull());
      cursor.clearSelection();
    }
    if (edit == "enter") {
      cursor.insertBlock();
    } else if (edit == "break") {
      cursor.insertText(QString(QChar::LineSeparator));
    } else if (edit == "list") {
      // createList() puts the current block into a new list and returns it, so the check also
      // catches a list that was not made.
      QVERIFY(cursor.createList(QTextListFormat::ListDisc));
    } else if (edit == "indent") {
      // What Tab does in the widget: a new list one step deeper for this block.
      QTextListFormat format = cursor.currentList()->format();
      // Starting from the current list's format keeps its style, and createList() then moves the
      // block out of its old list. Rows using "indent" need the caret in a list item, since
      // currentList() is null elsewhere.
      format.setIndent(format.indent() + 1);
      QVERIFY(cursor.createList(format));
    } else if (edit == "outdent") {
      // The block joins the list of the first block, one step out.
      QTextList* outer = document.begin().textList();
      // Rows using "outdent" must begin with the outer list and have the caret in a different one;
      // otherwise the edit would change nothing or have no list to join.
      QVERIFY(outer && outer != cursor.currentList());
      outer->add(cursor.block());
    } else {
      cursor.insertText(edit);
    }
    const Json tree = liro::ui::contentTreeFromDocument(document);
    QCOMPARE(text(tree), text(doc(after)));
    verifyWellFormed(tree);
  }

  // Keys pressed in the widget itself.
  void textEditKeys() {
    QTextEdit edit;
    liro::ui::loadContentTree(*edit.document(), doc(ul(li(p(t("one")))) + "," + p(t("end"))));
    QTextCursor cursor(edit.document());
    cursor.setPosition(3);  // end of "one"
    edit.setTextCursor(cursor);
    // Plain Return splits off a new item, while Shift+Return below inserts a line separator in the
    // same block, which reads as a hard break inside the second item.
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, "two");
    QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&edit, "more");
    QCOMPARE(text(liro::ui::contentTreeFromDocument(*edit.document())),
             text(doc(ul(li(p(t("one"))) + "," + li(p(t("two") + "," + br + "," + t("more")))) + "," + p(t("end")))));

    // Backspace at the start of the second item lifts it out of the list: it becomes the second
    // paragraph of the item before.
    cursor = edit.document()->find("two");
    // find() selects the word, so its start is the beginning of the block. Backspace anywhere
    // later would just delete a character.
    cursor.setPosition(cursor.selectionStart());
    edit.setTextCursor(cursor);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    const Json tree = liro::ui::contentTreeFromDocument(*edit.document());
    QCOMPARE(text(tree), text(doc(ul(li(p(t("one")) + "," + p(t("two") + "," + br + "," + t("more")))) + "," + p(t("end")))));
    verifyWellFormed(tree);
  }

  // Content inserted as HTML (as the widget does for a plain paste) reads back as a valid tree.
  void htmlInsertedByTheWidgetGivesAValidTree() {
    QTextDocument document;
    liro::ui::loadContentTree(document, doc(quote(p(t("q")))));
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    // Inserted at the end of the quoted paragraph. How Qt's import splits this into blocks is its
    // own affair, so the test looks for fragments in the written JSON instead of comparing the
    // whole tree.
    cursor.insertHtml("<p>x <b>bold</b> <a href=\"https://example.com\">site</a></p><ul><li>a<ul><li>b</li></ul></li></ul>"
                      "<h2>Head</h2><hr/><table><tr><td>cell</td></tr></table><img src=\"none.png\">");
    const Json tree = liro::ui::contentTreeFromDocument(document);
    verifyWellFormed(tree);
    // Searching the serialised text makes key order and spacing part of the expectation, as the
    // fragments below are matched literally.
    const std::string written = liro::stringifyJson(tree);
    const std::string expectedParts[] = {
        R"("text":"bold","marks":[{"type":"bold"}])",
        "\"href\":\"https://example.com\",\"target\":\"_blank\"",
        R"({"type":"heading","attrs":{"level":2})",
        R"("text":"cell")",
        R"({"type":"horizontalRule"})",
    };
    // The widget's own nested list nests, and its underlined anchor is only a link.
    const std::string listPart = ul(li(p(t("a")) + "," + ul(li(p(t("b"))))));
    QVERIFY2(written.find(listPart) != std::string::npos, written.c_str());
    // Covers the whole text, which works because no underlined text is inserted apart from the
    // link.
    QVERIFY2(written.find(R"("underline")") == std::string::npos, written.c_str());
    for (const std::string& part : expectedParts) {
      QVERIFY2(written.find(part) != std::string::npos, (part + " missing in " + written).c_str());
    }
  }

  // Whatever a run of edits leaves in the document reads back as a tree in schema form that
  // loads and reads back unchanged.
  void arbitraryEditsGiveStableValidTrees() {
    QTextDocument document;
    liro::ui::loadContentTree(
        document, doc(h(1, t("Title")) + "," + p(t("plain ") + "," + t("bold", mark("bold"))) + "," +
                      ul(li(p(t("one")) + "," + p(t("more")) + "," + ol(li(p(t("deep"))), "2", R"("i")")) + "," + li(p(t("two")))) +
                      "," + quote(p(t("quoted")) + "," + quote(code("a\n\nb", R"("c")"))) + "," + hr + "," +
                      p(t("link", linkMark("null")))));
    // The fixed seed makes each run repeat the same edits, so a failure can be reproduced. Adding
    // or removing a draw changes every later step.
    QRandomGenerator random(7);
    for (int step = 0; step < 300; ++step) {
      // characterCount() includes the final paragraph separator, so size is the last caret
      // position. For "abc" it counts 4, size is 3, and the draw below gives 0 to 3. It is taken
      // anew at each step because edits change the length.
      const int size = document.characterCount() - 1;
      QTextCursor cursor(&document);
      cursor.setPosition(random.bounded(size + 1));
      random_edits::apply(cursor, size, random, random.bounded(10));
      // Checked after each step, so a failure appears close to the edit that caused it. The edited
      // document itself is not reloaded, so odd states can build up over the 300 steps.
      const Json tree = liro::ui::contentTreeFromDocument(document);
      verifyWellFormed(tree);
      QCOMPARE(text(throughDocument(tree)), text(tree));
    }
  }

  void newContainerIdsAreFresh() {
    QTextDocument document;
    liro::ui::loadContentTree(document, doc(quote(p(t("a"))) + "," + code("x") + "," + quote(p(t("b"))) + "," + p(t("c"))));
    int highest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      // Quotes and code blocks are measured together because a new id must exceed both.
      // intProperty() gives 0 for blocks without a code block id, which leaves the maximum
      // unchanged.
      highest = std::max(highest, block.blockFormat().intProperty(liro::ui::kCodeBlockId));
      for (const auto& entry : liro::ui::containerPath(block.blockFormat())) highest = std::max(highest, entry.quoteId);
    }
    // The body has three containers, quote, code block and quote, so numbering them apart takes
    // the highest id to at least 3.
    QVERIFY(highest >= 3);
    const int first = liro::ui::newContainerId(document);
    // No block has taken the first id yet, so scanning the document alone would return it again.
    // Each call has to give a larger number even when the previous one is still unused.
    const int second = liro::ui::newContainerId(document);
    QVERIFY(first > highest);
    QVERIFY(second > first);

    // "c" put into a quote with a fresh id stands apart from the quote before it; given that
    // quote's path it joins it.
    QTextCursor before = document.find("b");
    // The path is copied before any change to "c" and reused below to join this quote by its id.
    const liro::ui::ContainerPath quotePath = liro::ui::containerPath(before.blockFormat());
    QCOMPARE(quotePath.size(), std::size_t(1));
    QTextCursor cursor = document.find("c");
    QTextBlockFormat format = cursor.blockFormat();
    // This changes only the local format. The document sees it once setBlockFormat() runs, and
    // since that call replaces the block's whole format, the local one started as a copy of the
    // current format.
    liro::ui::setContainerPath(format, {{liro::ui::ContainerEntry::Kind::Quote, first}});
    cursor.setBlockFormat(format);
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)),
             text(doc(quote(p(t("a"))) + "," + code("x") + "," + quote(p(t("b"))) + "," + quote(p(t("c"))))));
    liro::ui::setContainerPath(format, quotePath);
    cursor.setBlockFormat(format);
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)),
             text(doc(quote(p(t("a"))) + "," + code("x") + "," + quote(p(t("b")) + "," + p(t("c"))))));
    // An empty path takes the paragraph out of every container, which restores the body as it was
    // loaded.
    liro::ui::setContainerPath(format, {});
    cursor.setBlockFormat(format);
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)),
             text(doc(quote(p(t("a"))) + "," + code("x") + "," + quote(p(t("b"))) + "," + p(t("c")))));
  }

  void largeBodyLoadsAndConverts() {
    std::string blocks;
    for (int i = 0; i < 2000; ++i) {
      if (!blocks.empty()) blocks += ",";
      const std::string n = std::to_string(i);
      switch (i % 5) {
        // i is a multiple of 5 here, so the levels still run through all six: 0 gives level 1, 5
        // gives level 6, 10 gives level 5.
        case 0: blocks += h(1 + i % 6, t("Section " + n)); break;
        case 1: blocks += p(t("Paragraph " + n + " with ") + "," + t("bold", mark("bold")) + "," + t(" text")); break;
        case 2: blocks += ul(li(p(t("item " + n))) + "," + li(p(t("nested")) + "," + ol(li(p(t("deep")))))); break;
        case 3: blocks += code("line " + n + "\n  more", R"("js")"); break;
        default: blocks += quote(p(t("quote " + n))); break;
      }
    }
    const Json body = doc(blocks);
    QTextDocument document;
    liro::ui::loadContentTree(document, body);
    // Each of the 2000 nodes needs at least one text block, and the nested lists need three, so
    // the count can only be equal or higher.
    QVERIFY(document.blockCount() >= 2000);
    QCOMPARE(text(liro::ui::contentTreeFromDocument(document)), text(body));

    // Loaded in small pieces, appended one after the other, it is the same document.
    QTextDocument pieces;
    pieces.setPlainText("old content that the first piece replaces");
    liro::ui::ContentTreePieceLoader loader;
    // Starts at 1 because the call that returns true ends the loop without being counted.
    int calls = 1;
    while (!loader.loadNext(pieces, body, 1, 0)) ++calls;
    // Guards the test itself: a loader that did everything in a few calls would pass the
    // comparisons below without any joins being tested.
    QVERIFY(calls > 100);
    // Counts the body's top-level nodes, one per i, and not the document's text blocks.
    QCOMPARE(loader.loadedBlocks(), std::size_t{2000});
    // An equal block count shows that no join between pieces added an empty block or merged two
    // blocks, and that the old text is gone.
    QCOMPARE(pieces.blockCount(), document.blockCount());
    QCOMPARE(pieces.toPlainText(), document.toPlainText());
    QCOMPARE(text(liro::ui::contentTreeFromDocument(pieces)), text(body));
  }

  void bodiesThatNeedTheSchemaLoadTheSameInPieces() {
    // Loose text among the blocks, unknown nodes and block ids: each piece is normalised on its
    // own, and together they give what normalising the whole body gives.
    std::string blocks;
    for (int i = 0; i < 60; ++i) {
      if (!blocks.empty()) blocks += ",";
      const std::string n = std::to_string(i);
      switch (i % 4) {
        // Three loose inline nodes belong to one paragraph, so a piece boundary must not split
        // them. The next value of i gives a real paragraph, which ends the run.
        case 0: blocks += t("loose " + n) + "," + br + "," + t("run"); break;
        case 1:
          blocks += "{\"type\":\"paragraph\",\"attrs\":{\"liroBlockId\":\"lblk_" + n + "\"},\"content\":[" + t("x") + "]}";
          break;
        case 2: blocks += "{\"type\":\"callout\",\"content\":[" + t("note " + n) + "]}"; break;
        default: blocks += quote(code("c " + n)); break;
      }
    }
    const Json body = doc(blocks);
    QTextDocument pieces;
    liro::ui::ContentTreePieceLoader loader;
    while (!loader.loadNext(pieces, body, 1, 0)) {
    }
    // The body is not in schema form, so the reference is its normalised tree and not the body
    // itself.
    QCOMPARE(text(liro::ui::contentTreeFromDocument(pieces)), text(liro::normalizeContentTree(body)));
    // A body with nothing to show still ends as the empty body.
    QTextDocument empty;
    // A loader keeps its progress between calls, so a new document gets a new loader.
    liro::ui::ContentTreePieceLoader emptyLoader;
    // Neither a number nor a bare string is a node, so both are dropped and the first call already
    // reports the end. The document must then hold one empty paragraph.
    QVERIFY(emptyLoader.loadNext(empty, liro::parseJson("{\"type\":\"doc\",\"content\":[7,\"x\"]}"), 1, 0));
    QCOMPARE(text(liro::ui::contentTreeFromDocument(empty)), text(doc(p())));
  }
};

// The QTextEdit test needs a full widget application, which QTEST_MAIN creates when the widgets
// module is in use. The moc include that follows is required because the Q_OBJECT class is defined
// in a source file.
QTEST_MAIN(ContentConverterTest)
#include "test_content_converter.moc"
