/*
 * Checks how a DOCX package becomes a content tree when the structure of the document is kept.
 * Most tests put small XML parts into a package in memory, import it, print the tree as indented
 * text and compare that with a literal, together with the codes of constructs that were not fully
 * carried over. Packages of real files take another path: headings, lists, tables and links are
 * counted once from the XML by plain searches and once from the imported tree, and the two must
 * agree. A last group feeds huge, deeply nested or cut-off input and checks where the reading
 * stops and what it keeps.
 */
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docx_fixture.h"
#include "import/import_adapters.h"
#include "import/structured_import.h"
#include "import/zip_reader.h"
#include "import_test_helpers.h"
#include "model/content_tree.h"
#include "test_support.h"

namespace liro {
namespace {

using test::DocxParts;
using test::para;
using test::paragraphStyle;
using test::run;

ImportOptions structuredOptions() {
  ImportOptions options = test::fixedImportOptions();
  // The single difference from the shared options. The plain reader that one test compares with
  // runs without it.
  options.keepStructure = true;
  return options;
}

// The name gives the title when a document has no heading, so a test that checks such a title
// passes its own.
ImportPreview importStructured(const std::string& bytes, std::string name = "a.docx") {
  return importLocalDocument(test::memoryFile(std::move(name), bytes), structuredOptions());
}

LocalDocumentImportError structuredFailure(const std::string& bytes) {
  try {
    // The upper-case extension shows that matching ignores case. The name must equal the one given
    // to the plain reader in the failure test, which compares whole reports.
    importStructured(bytes, "Report.DOCX");
  } catch (const LocalDocumentImportError& e) {
    return e;
  }
  // Recorded without leaving the function, which has to return a value. The empty error then fails
  // the caller's comparisons too.
  ADD_FAILURE() << "the import did not fail";
  return LocalDocumentImportError("", Json::object());
}

// Inline content as text with tags: <b>, <i>, <s>, <u>, <code>, <a href>, and <br> for a break.
std::string describeInline(const Json& block) {
  std::string out;
  // An empty block has no content key, and looking up a missing key in a const Json object is not
  // allowed.
  if (!block.contains("content")) return out;
  for (const Json& node : block["content"]) {
    // A break has no text key, so it must be dealt with before the text is read below.
    if (node["type"] == "hardBreak") {
      out += "<br>";
      continue;
    }
    std::string open;
    std::string close;
    if (node.contains("marks")) {
      for (const Json& mark : node["marks"]) {
        const std::string type = mark["type"];
        // A type that is not listed falls through to "a", which stands for a link and needs an
        // href among its attributes.
        std::string tag = type == "bold" ? "b" : type == "italic" ? "i" : type == "strike" ? "s"
                        : type == "underline" ? "u" : type == "code" ? "code" : "a";
        if (tag == "a") {
          open += "<a " + mark["attrs"]["href"].get<std::string>();
          // A link always prints its address, but a title only when it is set, so an expected
          // string without "title=" also asserts that there is none.
          if (!mark["attrs"]["title"].is_null()) open += " title=" + mark["attrs"]["title"].get<std::string>();
          open += ">";
        } else {
          open += "<" + tag + ">";
        }
        // Opening tags are appended and closing tags put in front, so they nest: the marks bold,
        // italic give <b><i>x</i></b>. The stored order of the marks is therefore part of what is
        // compared.
        close = "</" + tag + ">" + close;
      }
    }
    out += open + node["text"].get<std::string>() + close;
  }
  return out;
}

// The tree one block a line, nested blocks indented by two spaces: "h2 Text", "p Text",
// "ul", "ol 3 a" (start and type), "li", "quote", "code a\nb", "hr".
void describeBlocks(const Json& blocks, int depth, std::string& out) {
  for (const Json& block : blocks) {
    // The same string is passed through the whole recursion, so the break comes before each block
    // but the very first, and the result has no trailing line break.
    if (!out.empty()) out += "\n";
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    const std::string type = block["type"];
    if (type == "heading") {
      out += "h" + std::to_string(block["attrs"]["level"].get<int>()) + " " + describeInline(block);
    } else if (type == "paragraph") {
      out += "p " + describeInline(block);
    } else if (type == "codeBlock") {
      // Reads just the first text node: code carries no marks, so its text is expected in one
      // piece. An empty code block prints as "code " alone.
      std::string text = block.contains("content") ? block["content"][0]["text"].get<std::string>() : "";
      std::string escaped;
      // Line breaks and tabs are written as escapes to keep one block on one line. Otherwise a
      // line of code could pass for a block of its own.
      for (char c : text) escaped += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
      out += "code " + escaped;
    } else if (type == "horizontalRule") {
      out += "hr";
    } else {
      if (type == "bulletList") out += "ul";
      else if (type == "orderedList") {
        out += "ol " + std::to_string(block["attrs"]["start"].get<long long>());
        // The type is null for a decimal list, which prints as "ol 3", and a letter such as "a" or
        // "I" for the others.
        if (!block["attrs"]["type"].is_null()) out += " " + block["attrs"]["type"].get<std::string>();
      } else if (type == "listItem") out += "li";
      else out += type == "blockquote" ? "quote" : type;
      // Lists, items and quotes hold blocks, so they recurse one level deeper. A container of a
      // type not named above prints under its own name and shows up in the comparison.
      if (block.contains("content")) describeBlocks(block["content"], depth + 1, out);
    }
  }
}

std::string describe(const Json& body) {
  std::string out;
  describeBlocks(body["content"], 0, out);
  return out;
}

std::vector<std::string> codesOf(const ImportPreview& preview) {
  // Keeps order and repeats, so a document with four pictures has to list the picture code four
  // times.
  return preview.report["unsupported_construct_codes"].get<std::vector<std::string>>();
}

// ---- fixtures per construct -------------------------------------------------------------------

struct Case {
  // Shown in the failure output to tell which case of a table went wrong.
  const char* what;
  // An aggregate filled by position: body, styles, numbering, relationships, footnotes, endnotes.
  // Trailing parts may be left out, and empty braces skip one in the middle.
  DocxParts parts;
  std::string tree;
  // Empty by default, so a case that names no codes asserts that none are reported.
  std::vector<std::string> codes = {};
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Each check is an EXPECT, so a failing case does not hide those after it, and the trace ties
    // the message to its case.
    SCOPED_TRACE(c.what);
    ImportPreview preview = importStructured(c.parts.build());
    EXPECT_EQ(describe(preview.document["body_json"]), c.tree);
    EXPECT_EQ(codesOf(preview), c.codes);
    // Applies to every case whatever it is about: the tree must already be in normal form and the
    // record must validate, not just print as expected.
    EXPECT_TRUE(isNormalContentTree(preview.document["body_json"]));
    EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
  }
}

// Ids and names disagree on purpose: the id "1" is named "heading 3" and "berschrift2" is "heading
// 2", so a reader that goes by ids fails. "Body" inherits from a heading but sets outline level 9,
// which must win. LoopA and LoopB are based on each other, so following basedOn without a guard
// would not end.
const std::string kHeadingStyles =
    paragraphStyle("Normal", "Normal") + paragraphStyle("Heading1", "heading 1") +
    paragraphStyle("berschrift2", "heading 2") + paragraphStyle("1", "heading 3") +
    paragraphStyle("Title", "Title") + paragraphStyle("Heading7", "heading 7") +
    paragraphStyle("Outline", "Chapter", "<w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"4\"/></w:pPr>") +
    paragraphStyle("Derived", "Chapter child", "<w:basedOn w:val=\"Outline\"/>") +
    paragraphStyle("Body", "TOC Heading", "<w:basedOn w:val=\"Heading1\"/><w:pPr><w:outlineLvl w:val=\"9\"/></w:pPr>") +
    paragraphStyle("LoopA", "Loop a", "<w:basedOn w:val=\"LoopB\"/>") +
    paragraphStyle("LoopB", "Loop b", "<w:basedOn w:val=\"LoopA\"/>");

TEST(StructuredDocx, Headings) {
  // Outline levels count from 0 and headings from 1: level 5 gives h6 and level 4 gives h5, also
  // when inherited through "Derived". Level 6 and the name "heading 7" lie past h6 and become
  // paragraphs. "Missing" names no style and is treated like a paragraph without one.
  std::vector<Case> cases = {
      {"levels from the style names, whatever the ids",
       {para("Heading1", {run("One")}) + para("berschrift2", {run("Zwei")}) + para("1", {run("Three")}) +
            para("Title", {run("Titled")}),
        kHeadingStyles},
       "h1 One\nh2 Zwei\nh3 Three\nh1 Titled"},
      {"outline levels, direct and inherited; deeper ones and body text are paragraphs",
       {para("", {run("Direct")}, "<w:outlineLvl w:val=\"5\"/>") + para("Outline", {run("Styled")}) +
            para("Derived", {run("Inherited")}) + para("", {run("Six")}, "<w:outlineLvl w:val=\"6\"/>") +
            para("Heading7", {run("Seven")}) + para("Body", {run("Body text")}),
        kHeadingStyles},
       "h6 Direct\nh5 Styled\nh5 Inherited\np Six\np Seven\np Body text"},
      {"a cycle of basedOn and an unknown style are paragraphs",
       {para("LoopA", {run("Loop")}) + para("Missing", {run("Unknown")}), kHeadingStyles},
       "p Loop\np Unknown"},
      {"without styles.xml the style ids mean nothing",
       {para("Heading1", {run("Plain")})},
       "p Plain"},
      {"an empty heading is left out", {para("Heading1", {}) + para("", {run("x")}), kHeadingStyles}, "p x"},
  };
  expectCases(cases);
  // The title is the first heading.
  ImportPreview preview = importStructured(DocxParts{para("", {run("intro")}) + para("1", {run("Plan")}), kHeadingStyles}.build());
  // "Plan" is a level 3 heading that follows an ordinary paragraph. Neither its level nor its
  // place keeps it from being the title.
  EXPECT_EQ(preview.document["title"], "Plan");
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "docx_document");
}

// A numbering definition: abstract 1 with the given levels, nums 1 and 2 using it.
std::string numbering(std::string levels, std::string extraNums = {}) {
  // Because both nums share one abstract definition, going from one to the other changes the list
  // but not its formats. Further definitions are placed after these two.
  return "<w:abstractNum w:abstractNumId=\"1\">" + levels +
         "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
         "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>" +
         extraNums;
}

std::string level(int ilvl, std::string format, int start = 1) {
  // The label pattern is fixed because the tree does not show it. The number format and the start
  // are what reach the expected text.
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) +
         "\"/><w:numFmt w:val=\"" + format + "\"/><w:lvlText w:val=\"%1.\"/></w:lvl>";
}

// Puts the numbering on the paragraph itself and uses no style, so these items need no styles
// part.
std::string item(std::string text, int ilvl, int numId = 1) {
  return para("", {run(text)},
              "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" + std::to_string(numId) +
                  "\"/></w:numPr>");
}

// Covers when a list opens, continues and ends. An ordinary paragraph, a heading or another
// numbering ends the open lists, but the count of each numbering lives on: after "two" has number
// 3, "three" starts a list at 4. An empty paragraph ends nothing.
TEST(StructuredDocx, Lists) {
  // Each level has its own format to tell them apart in the output: 3 at level 0, bullets at 1,
  // letters at 2, no number at 3 and Roman numerals at 4. Level 3 comes out as a bullet list, as
  // "none" has no number to show.
  const std::string mixed = numbering(level(0, "decimal", 3) + level(1, "bullet") + level(2, "lowerLetter") +
                                      level(3, "none") + level(4, "upperRoman"));
  // Nesting follows the steps between items, not the level numbers: "deep" at level 4 right after
  // "b" at level 0 opens one list, not four. Numbering 0 means no list, and an undefined numbering
  // becomes bullets. Numbering 5 starts at its override, 7. Numbering 6 overrides just the format,
  // and its list still starts at 3.
  std::vector<Case> cases = {
      {"nesting by level, formats and start",
       {item("a", 0) + item("a1", 1) + item("a1x", 2) + item("a2", 1) + item("b", 0) + item("deep", 4), {}, mixed},
       "ol 3\n  li\n    p a\n    ul\n      li\n        p a1\n        ol 1 a\n          li\n            p a1x\n      li\n"
       "        p a2\n  li\n    p b\n    ol 1 I\n      li\n        p deep"},
      {"a new numbering at the same level starts a new list; a paragraph ends the lists; numbering resumes",
       {item("one", 0) + item("two", 0, 2) + para("", {run("between")}) + item("three", 0, 2) + item("x", 3), {},
        mixed},
       "ol 3\n  li\n    p one\nol 3\n  li\n    p two\np between\nol 4\n  li\n    p three\n    ul\n      li\n        p x"},
      {"empty paragraphs between items keep the list",
       {item("a", 0) + para("", {}) + item("b", 0), {}, mixed},
       "ol 3\n  li\n    p a\n  li\n    p b"},
      {"a start override, a level override, numbering 0 and an undefined numbering",
       {item("o", 0, 5) + item("p", 0, 6) + item("none", 0, 0) + item("bullet", 0, 9), {},
        mixed + "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">"
                "<w:startOverride w:val=\"7\"/></w:lvlOverride></w:num>"
                "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\">"
                "<w:numFmt w:val=\"upperLetter\"/></w:lvl></w:lvlOverride></w:num>"},
       "ol 7\n  li\n    p o\nol 3 A\n  li\n    p p\np none\nul\n  li\n    p bullet"},
      {"numbering through a list style, and a paragraph style that numbers",
       {item("linked", 0, 7) + para("ListBullet", {run("styled")}),
        paragraphStyle("ListBullet", "List Bullet", "<w:pPr><w:numPr><w:numId w:val=\"8\"/></w:numPr></w:pPr>") +
            "<w:style w:type=\"numbering\" w:styleId=\"Legal\"><w:name w:val=\"Legal\"/><w:pPr><w:numPr>"
            "<w:numId w:val=\"9\"/></w:numPr></w:pPr></w:style>",
        "<w:abstractNum w:abstractNumId=\"3\"><w:numStyleLink w:val=\"Legal\"/></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"4\"><w:styleLink w:val=\"Legal\"/>" + level(0, "lowerRoman", 2) +
            "</w:abstractNum><w:abstractNum w:abstractNumId=\"5\">" + level(0, "bullet") +
            "</w:abstractNum><w:num w:numId=\"7\"><w:abstractNumId w:val=\"3\"/></w:num>"
            "<w:num w:numId=\"9\"><w:abstractNumId w:val=\"4\"/></w:num>"
            "<w:num w:numId=\"8\"><w:abstractNumId w:val=\"5\"/></w:num>"},
       "ol 2 i\n  li\n    p linked\nul\n  li\n    p styled"},
      {"levels past 8 are level 8; a heading ends the lists",
       {item("top", 0) + item("far", 40) + item("farther", 9) + para("H", {run("Head")}) + item("after", 0),
        paragraphStyle("H", "heading 1"), mixed},
       "ol 3\n  li\n    p top\n    ol 1\n      li\n        p far\n      li\n        p farther\nh1 Head\nol 4\n  li\n"
       "    p after"},
  };
  // In the linked case, numbering 7 uses abstract 3, which holds nothing but a link to the style
  // "Legal". The levels are found in abstract 4, so the list starts at 2 in Roman numerals. In the
  // last case 40 and 9 both become level 8, so "far" and "farther" share one list, and as that
  // level is not defined it counts from 1.
  expectCases(cases);
}

TEST(StructuredDocx, RunsAndMarks) {
  // "Strong" makes a whole paragraph bold, "Emph" makes a run italic, and "EmphMore" adds an
  // underline to what it inherits from "Emph". A run in a "Strong" paragraph thus combines up to
  // three sources.
  const std::string styles =
      paragraphStyle("Strong", "Strong para", "<w:rPr><w:b/></w:rPr>") +
      "<w:style w:type=\"character\" w:styleId=\"Emph\"><w:name w:val=\"Emphasis\"/><w:rPr><w:i/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"EmphMore\"><w:name w:val=\"More\"/><w:basedOn w:val=\"Emph\"/>"
      "<w:rPr><w:u w:val=\"single\"/></w:rPr></w:style>";
  // Neighbouring runs with equal marks merge, which is why single and double strike give one "sd".
  // Marks come in a fixed order: bold, italic, strike, underline. A toggle without a value is on,
  // while "0", "false", "off" and "none" turn it off, even against the style. A page break adds
  // nothing, a tab becomes a space, and an unknown entity stays as written.
  std::vector<Case> cases = {
      {"direct properties and toggles",
       {para("", {run("b", "<w:b/>"), run("i", "<w:i w:val=\"1\"/>"), run("s", "<w:strike/>"),
                  run("d", "<w:dstrike w:val=\"true\"/>"), run("u", "<w:u w:val=\"single\"/>"),
                  run(" plain", "<w:b w:val=\"0\"/><w:i w:val=\"false\"/><w:u w:val=\"none\"/><w:strike w:val=\"off\"/>"),
                  run(" all", "<w:b/><w:i/><w:strike/><w:u w:val=\"double\"/>")})},
       "p <b>b</b><i>i</i><s>sd</s><u>u</u> plain<b><i><s><u> all</u></s></i></b>"},
      {"properties from paragraph and character styles, and turned off again",
       {para("Strong", {run("bold "), run("not", "<w:b w:val=\"0\"/>"), run(" both", "<w:rStyle w:val=\"Emph\"/>"),
                        run(" more", "<w:rStyle w:val=\"EmphMore\"/>")}),
        styles},
       "p <b>bold </b>not<b><i> both</i></b><b><i><u> more</u></i></b>"},
      {"tabs, breaks, symbols and hyphens",
       {para("", {"<w:r><w:t>Total</w:t><w:tab/><w:t>12</w:t><w:br/><w:t>next</w:t>"
                  "<w:br w:type=\"page\"/><w:t>same</w:t><w:cr/><w:t>x</w:t><w:noBreakHyphen/><w:t>y</w:t>"
                  "<w:sym w:font=\"Symbol\" w:char=\"F0E0\"/><w:sym w:font=\"Arial\" w:char=\"2192\"/></w:r>"})},
       "p Total 12<br>nextsame<br>x-y\xE2\x86\x92"},
      {"tracked changes: deleted text is not read, inserted text is",
       {para("", {run("kept "), "<w:del w:id=\"1\"><w:r><w:delText>gone</w:delText></w:r></w:del>",
                  "<w:ins w:id=\"2\"><w:r><w:t>added</w:t></w:r></w:ins>",
                  "<w:moveFrom w:id=\"3\"><w:r><w:t>moved away</w:t></w:r></w:moveFrom>"})},
       "p kept added"},
      {"field instructions are not text, their results are",
       {para("", {run("Page "), "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>",
                  "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>",
                  "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>", run("4"),
                  "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"})},
       "p Page 4"},
      {"entities and references",
       {para("", {run("AT&amp;T &lt;x&gt; &#8364; &#x20AC; &quot;q&quot; &apos;a&apos; &unknown;")})},
       "p AT&T <x> \xE2\x82\xAC \xE2\x82\xAC \"q\" 'a' &unknown;"},
  };
  // Of the two symbols, F0E0 is a private-use code whose meaning depends on its font, so it is
  // dropped. The other, 2192, is an ordinary Unicode arrow and is kept.
  expectCases(cases);
}

TEST(StructuredDocx, Links) {
  // The first relationship has the full type name and the others a short one, and both kinds work.
  // Its target holds an escaped ampersand that must arrive decoded. The second has a script
  // address, which must not become a link.
  const std::string rels =
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\""
      " Target=\"https://example.com/a?b=1&amp;c=2\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"hyperlink\" Target=\"javascript:alert(1)\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Type=\"hyperlink\" Target=\"https://example.org/page\" TargetMode=\"External\"/>";
  // A link that cannot be used loses the link but keeps its text, as "script" and "nowhere" show.
  // A target and an anchor join with "#". Marks split a link into several text nodes, each with
  // the full address and title. In fields, \o gives the title and \l an anchor, and a field of
  // another kind leaves just its result.
  std::vector<Case> cases = {
      {"a relationship target, an anchor, a rejected address and a missing relationship",
       {para("", {"<w:hyperlink r:id=\"rId1\" w:tooltip=\"Tip\">" + run("site") + run(" bold", "<w:b/>") +
                      "</w:hyperlink>",
                  run(" "), "<w:hyperlink w:anchor=\"_Toc1\">" + run("inside") + "</w:hyperlink>", run(" "),
                  "<w:hyperlink r:id=\"rId2\">" + run("script") + "</w:hyperlink>", run(" "),
                  "<w:hyperlink r:id=\"rId9\">" + run("nowhere") + "</w:hyperlink>", run(" "),
                  "<w:hyperlink r:id=\"rId3\" w:anchor=\"part\">" + run("both") + "</w:hyperlink>"}),
        {}, {}, rels},
       "p <a https://example.com/a?b=1&c=2 title=Tip>site</a><b><a https://example.com/a?b=1&c=2 title=Tip> bold</a></b> "
       "<a #_Toc1>inside</a> script nowhere <a https://example.org/page#part>both</a>"},
      {"hyperlink fields, complex and simple",
       {para("", {"<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>",
                  "<w:r><w:instrText> HYPERLINK \"https://example.net/\" \\o \"hint\"</w:instrText></w:r>",
                  "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>", run("field"),
                  "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>", run(" "),
                  "<w:fldSimple w:instr=\" HYPERLINK \\l &quot;sec&quot; \">" + run("simple") + "</w:fldSimple>",
                  run(" "), "<w:fldSimple w:instr=\" PAGE \">" + run("7") + "</w:fldSimple>"})},
       "p <a https://example.net/ title=hint>field</a> <a #sec>simple</a> 7"},
  };
  expectCases(cases);
}

TEST(StructuredDocx, QuotesAndCode) {
  // Code is recognised in two ways, so both are here: "Source Code" by its name, without a font,
  // and "Listing" by its monospaced font, without a telling name. The character style does the
  // same for a run.
  const std::string styles =
      paragraphStyle("Quote", "Quote") + paragraphStyle("IntenseQuote", "Intense Quote") +
      paragraphStyle("SourceCode", "Source Code") +
      paragraphStyle("Mono", "Listing", "<w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/></w:rPr>") +
      "<w:style w:type=\"character\" w:styleId=\"Verbatim\"><w:name w:val=\"Verbatim Char\"/>"
      "<w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/></w:rPr></w:style>";
  // Set directly on runs to show that a paragraph without a style can be code as well.
  const std::string consolas = "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>";
  // A paragraph is code when all its text is monospaced, whatever the source: "a" has the font
  // from a style and " b" directly. Tabs and double spaces are kept in code. An empty paragraph in
  // a code style is an empty line of the block, hence the two breaks before "styled", while an
  // empty ordinary paragraph ends the block.
  std::vector<Case> cases = {
      {"consecutive quote paragraphs share one blockquote",
       {para("Quote", {run("one")}) + para("IntenseQuote", {run("two", "<w:b/>")}) + para("", {run("after")}) +
            para("Quote", {run("again")}),
        styles},
       "quote\n  p one\n  p <b>two</b>\np after\nquote\n  p again"},
      {"monospaced paragraphs join into one code block, by font or by style name",
       {para("", {run("int x;", consolas)}) + para("", {"<w:r><w:rPr>" + consolas + "</w:rPr><w:tab/><w:t>x++;</w:t></w:r>"}) +
            para("SourceCode", {run("by name")}) + para("Mono", {}) + para("Mono", {run("styled  spaces")}) +
            para("", {run("text")}) + para("", {run("a", "<w:rStyle w:val=\"Verbatim\"/>"), run(" b", consolas)}),
        styles},
       "code int x;\\n\\tx++;\\nby name\\n\\nstyled  spaces\np text\ncode a b"},
      {"a monospaced run in a normal paragraph is code, without other marks",
       {para("", {run("call "), run("f()", "<w:b/><w:rFonts w:ascii=\"Menlo\"/>"), run(" now")}), styles},
       "p call <code>f()</code> now"},
      {"an empty paragraph ends a quote or a code block",
       {para("Quote", {run("q1")}) + para("", {}) + para("Quote", {run("q2")}) + para("SourceCode", {run("c1")}) +
            para("", {}) + para("SourceCode", {run("c2")}),
        styles},
       "quote\n  p q1\nquote\n  p q2\ncode c1\ncode c2"},
  };
  expectCases(cases);
}

std::string cell(std::string text, std::string properties = {}) {
  // The properties element is written only when asked for, so most cells show that it may be
  // missing.
  return "<w:tc>" + (properties.empty() ? std::string() : "<w:tcPr>" + properties + "</w:tcPr>") +
         para("", {run(text)}) + "</w:tc>";
}
std::string row(std::initializer_list<std::string> cells) {
  std::string out = "<w:tr>";
  for (const auto& c : cells) out += c;
  return out + "</w:tr>";
}
std::string table(std::initializer_list<std::string> rows) {
  // The grid element is empty and declares no columns, so the width of a table has to come from
  // its cells.
  std::string out = "<w:tbl><w:tblPr/><w:tblGrid/>";
  for (const auto& r : rows) out += r;
  return out + "</w:tbl>";
}

// The computed values of the preview's n-th grid by cell address (numbers as JSON text).
std::map<std::string, std::string> gridValues(const ImportPreview& preview, std::size_t n) {
  std::map<std::string, std::string> values;
  const Json& grids = preview.document["meta_json"]["json_grid_preview"]["grids"];
  // at() throws when there is no n-th grid, so a missing table ends the test with an error and not
  // with undefined behaviour.
  for (const Json& cell : grids.at(n)["evaluation"]["sheets"][0]["cells"]) {
    const Json& value = cell["computed_value"];
    // Text is taken as it is and other values as JSON, so the number 5 gives "5" and an empty cell
    // "null". A cell that was not listed at all would throw at the lookup.
    values[cell["address"].get<std::string>()] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return values;
}

TEST(StructuredDocx, TablesBecomeGrids) {
  // The cells hold text, but "2" and "3" must be read as numbers for the formula to add up to 5 in
  // B4.
  const std::string sums = table({row({cell("Item"), cell("Cost")}), row({cell("a"), cell("2")}),
                                  row({cell("b"), cell("3")}), row({cell("Total"), cell("=SUM(B2:B3)")})});
  // A vertical merge without a value continues the cell above, so this row's first cell is empty.
  // A table inside a cell gets no grid of its own: its text joins that of the cell.
  const std::string nested = "<w:tc><w:tcPr><w:vMerge/></w:tcPr>" + para("", {}) + "</w:tc><w:tc>" +
                             para("", {run("nested")}) + table({row({cell("inner"), cell("cells")})}) + "</w:tc>";
  // The first row counts 2 + 1 = 3 columns because of the span. The second starts the vertical
  // merge with "2", so C2 adds 2 and 3. The third row holds the continuation and the nested table.
  const std::string merged =
      table({row({cell("wide", "<w:gridSpan w:val=\"2\"/>"), cell("x")}),
             row({cell("2", "<w:vMerge w:val=\"restart\"/>"), cell("3"), cell("=A2+B2")}), "<w:tr>" + nested + "</w:tr>"});
  ImportPreview preview = importStructured(
      DocxParts{item("first", 0) + sums + item("second", 0) + para("", {run("between")}) + merged,
                {}, numbering(level(0, "bullet"))}
          .build());
  // A table ends the open list, so "first" and "second" stand in two lists although they share a
  // numbering. In the body a table is a line of counts, and its cells are in the grid.
  EXPECT_EQ(describe(preview.document["body_json"]),
            "ul\n  li\n    p first\np Table 1: 4 rows, 2 columns, 1 formulas, 0 blocked cells\nul\n  li\n    p second\n"
            "p between\np Table 2: 3 rows, 3 columns, 1 formulas, 0 blocked cells");
  // The second table merges both across and down and still reports the code once. The warning
  // below likewise appears once for two tables with formulas.
  EXPECT_EQ(codesOf(preview), std::vector<std::string>{kCodeMergedCells});
  EXPECT_EQ(preview.report["warnings"], Json::array({kWarningGridFormulaReview}));
  EXPECT_EQ(preview.localSearchIndex()["tables_summary"],
            Json::array({"Table 1: 4 rows, 2 columns, 1 formulas, 0 blocked cells",
                         "Table 2: 3 rows, 3 columns, 1 formulas, 0 blocked cells"}));
  EXPECT_EQ(preview.report["extraction_summary"]["table_count"], 2);
  // Grids are numbered in the order of the tables, so grid 0 is "Table 1".
  const auto first = gridValues(preview, 0);
  EXPECT_EQ(first.at("A1"), "Item");
  EXPECT_EQ(first.at("B4"), "5");
  const auto second = gridValues(preview, 1);
  EXPECT_EQ(second.at("A1"), "wide");
  EXPECT_EQ(second.at("B1"), "null");  // the spanned position stays empty
  EXPECT_EQ(second.at("C1"), "x");
  EXPECT_EQ(second.at("C2"), "5");
  EXPECT_EQ(second.at("A3"), "null");  // the merge's continuation
  EXPECT_EQ(second.at("B3"), "nested inner cells");
  const Json& cellJson = preview.document["meta_json"]["json_grid_preview"]["grids"][1]["grid"]["sheets"][0]["cells"][0];
  EXPECT_EQ(cellJson["provenance"], "docx_table");
}

TEST(StructuredDocx, TableCellsHoldTheirParagraphsText) {
  // The paragraphs of a cell join with a space. A table without rows leaves no block, and rows or
  // cells outside a table lose their frame but keep their text. Among run properties a table is
  // ignored, yet the bold that follows it there still counts, so skipping has to end at the right
  // closing tag.
  std::vector<Case> cases = {
      {"paragraphs, a text box, an image and a footnote mark in cells",
       {table({row({"<w:tc>" + para("", {run("two")}) + para("", {run("lines")}) + "</w:tc>",
                    "<w:tc>" + para("", {run("pic "), "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"Logo\"/>"
                                                      "<a:graphic><a:graphicData><pic:pic/></a:graphicData></a:graphic>"
                                                      "</wp:inline></w:drawing></w:r>"}) + "</w:tc>"})})},
       "p Table 1: 1 rows, 2 columns, 0 formulas, 0 blocked cells",
       {kCodeImagePlaceholder}},
      {"an empty table is no table", {table({}) + para("", {run("x")})}, "p x"},
      {"rows and cells outside a table hold plain paragraphs", {row({cell("stray")}) + cell("cell")}, "p stray\np cell"},
      {"a table among run properties is no table",
       {para("", {"<w:r><w:rPr><w:tbl><w:tr><w:tc/></w:tr></w:tbl><w:b/></w:rPr><w:t>x</w:t></w:r>"})},
       "p <b>x</b>"},
  };
  expectCases(cases);
  // The summary line shows just counts, so the first case is imported again to look at the text
  // inside its cells.
  ImportPreview preview = importStructured(cases[0].parts.build());
  const auto values = gridValues(preview, 0);
  EXPECT_EQ(values.at("A1"), "two lines");
  EXPECT_EQ(values.at("B1"), "pic [Image: Logo]");
}

TEST(StructuredDocx, FootnotesAndEndnotes) {
  // The first two are the lines drawn between text and notes. They are told apart by their type
  // attribute and must not be listed as notes. Note 1 starts with its own mark and a space, and
  // neither may appear in the text.
  const std::string footnotes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
      "</w:footnote>"
      "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r>" + run(" First &lt;note&gt;") + "</w:p></w:footnote>"
      "<w:footnote w:id=\"2\">" + para("", {run("Second", "<w:b/>")}) + para("", {run("note")}) + "</w:footnote>";
  // Shares the id 1 with a footnote. The two kinds are numbered together but must be looked up
  // apart.
  const std::string endnotes = "<w:endnote w:id=\"1\">" + para("", {run("End note")}) + "</w:endnote>";
  // Writes the kind into the element name, giving footnoteReference or endnoteReference, in
  // superscript as word processors set it.
  const auto ref = [](const char* kind, const char* id) {
    return std::string("<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:") + kind + "Reference w:id=\"" + id +
           "\"/></w:r>";
  };
  // Numbers go by first mention, not by id: footnote 2 becomes [1], endnote 1 becomes [2] and
  // footnote 1 becomes [3]. The second mention of footnote 2 repeats [1], and footnote 9 does not
  // exist and leaves no mark.
  DocxParts parts{para("", {run("Text"), ref("footnote", "2"), run(" and"), ref("endnote", "1"), run(" again"),
                            ref("footnote", "1"), run(" repeat"), ref("footnote", "2"), run(" missing"),
                            ref("footnote", "9")}),
                  {}, {}, {}, footnotes, endnotes};
  ImportPreview preview = importStructured(parts.build(), "Notes test.docx");
  // The two paragraphs of a note join in one, without their bold. The word "Notes" is a bold
  // paragraph and not a heading, so it does not become the title.
  EXPECT_EQ(describe(preview.document["body_json"]),
            "p Text[1] and[2] again[3] repeat[1] missing\nhr\np <b>Notes</b>\nol 1\n  li\n    p Second note\n  li\n"
            "    p End note\n  li\n    p First <note>");
  EXPECT_EQ(preview.document["title"], "Notes test");
  EXPECT_EQ(preview.report["extraction_summary"]["block_type_summary"]["horizontalRule"], 1);
  // Without notes parts the references add nothing.
  parts.footnotes.clear();
  // The references stay in the body and just the parts go, so the missing notes alone make the
  // marks vanish.
  parts.endnotes.clear();
  EXPECT_EQ(describe(importStructured(parts.build()).document["body_json"]), "p Text and again repeat missing");
}

std::string textBox(const std::string& paragraphs) {
  // One content goes into both branches, the drawing and the older fallback, as word processors
  // write it. A reader that took both would give the text twice.
  const std::string inner = "<w:txbxContent>" + paragraphs + "</w:txbxContent>";
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:docPr id=\"3\" name=\"Box\"/>"
         "<a:graphic><a:graphicData><wps:wsp><wps:txbx>" + inner +
         "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>"
         "<v:shape><v:textbox>" + inner + "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

std::string picture(std::string docPr) {
  // The extra attributes are pasted right behind the name, so they must begin with a space. The
  // embedded picture has no relationship in these packages: a placeholder needs none.
  return "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Picture 1\"" + docPr +
         "/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId7\"/></pic:blipFill></pic:pic>"
         "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

TEST(StructuredDocx, TextBoxesImagesEquationsAndComments) {
  // A box comes after the paragraph that holds it, so "Title " and "tail" close up around it. For
  // a picture the description goes before the title, and its name is not used. An equation is the
  // text of its parts in order, so a half gives "12", and each equation reports its own code.
  // Comments count by their references, not by their ranges.
  std::vector<Case> cases = {
      {"a text box after its paragraph, read once",
       {para("H", {run("Title "), textBox(para("", {run("Boxed", "<w:i/>")}) + para("", {run("two")})), run("tail")}) +
            para("", {run("next")}),
        paragraphStyle("H", "heading 1")},
       "h1 Title tail\np <i>Boxed</i>\np two\np next"},
      {"a box in a box",
       {para("", {run("outer"), textBox(para("", {run("mid"), textBox(para("", {run("inner")}))}))})},
       "p outer\np mid\np inner"},
      {"images with alt text, a title, none, and a picture of the older kind",
       {para("", {run("a "), picture(" descr=\"A chart\" title=\"ignored\""), run(" b "), picture(" title=\"Titled\""),
                  run(" c "), picture(""), run(" d "),
                  "<w:r><w:pict><v:shape alt=\"Shape alt\"><v:imagedata r:id=\"rId8\" o:title=\"\"/></v:shape></w:pict></w:r>"})},
       "p a [Image: A chart] b [Image: Titled] c [Image] d [Image: Shape alt]",
       {kCodeImagePlaceholder, kCodeImagePlaceholder, kCodeImagePlaceholder, kCodeImagePlaceholder}},
      {"equations as their text",
       {para("", {run("Let "), "<m:oMath><m:r><m:t>a+b</m:t></m:r><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num>"
                               "<m:den><m:r><m:t>2</m:t></m:r></m:den></m:f></m:oMath>",
                  run(" hold.")}) +
            para("", {"<m:oMathPara><m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath><m:oMath><m:r><m:t>y=2</m:t></m:r>"
                      "</m:oMath></m:oMathPara>"})},
       "p Let a+b12 hold.\np x=1y=2",
       {kCodeEquationAsText, kCodeEquationAsText, kCodeEquationAsText}},
      {"comments are left out, each reported once",
       {para("", {"<w:commentRangeStart w:id=\"0\"/>", run("commented"), "<w:commentRangeEnd w:id=\"0\"/>",
                  "<w:r><w:commentReference w:id=\"0\"/></w:r>", run(" text"),
                  "<w:r><w:commentReference w:id=\"5\"/></w:r>"})},
       "p commented text",
       {kCodeCommentDropped, kCodeCommentDropped}},
  };
  expectCases(cases);
}

TEST(StructuredDocx, FailsAsThePlainReaderFails) {
  // Built by a lambda that is called at once, so the constant can be set up in several steps. The
  // stored checksum of 1 does not fit the data, so reading the entry fails although the XML is
  // well formed.
  const std::string crcBroken = [] {
    test::FixtureEntry entry;
    entry.name = "word/document.xml";
    entry.data = "<w:document><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>";
    entry.crc = 1;
    return test::ZipFixture().add(std::move(entry)).build();
  }();
  // The last two packages open without trouble but hold no text of their own: the picture's
  // placeholder does not count as readable text, nor do blanks or deleted words.
  const std::string inputs[] = {
      "just some text",
      test::ZipFixture().add("word/styles.xml", "<x/>").build(),
      crcBroken,
      DocxParts{"<w:p/><w:p><w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>" + para("", {picture("")})}.build(),
      DocxParts{para("", {run("   ")}) + para("", {"<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"})}.build(),
  };
  // Matched with the inputs by index, so an input added above needs its code at the same place
  // here.
  const char* expectedCodes[] = {"docx_zip_unreadable", "docx_document_xml_missing", "docx_zip_unreadable",
                                 "docx_no_readable_text", "docx_no_readable_text"};
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(i);
    // The plain reader is the reference. Both calls use the same file name, so the message and the
    // whole report can be compared without leaving anything out.
    const LocalDocumentImportError plain = test::importBytesFailure("Report.DOCX", inputs[i]);
    const LocalDocumentImportError structured = structuredFailure(inputs[i]);
    EXPECT_EQ(structured.code(), expectedCodes[i]);
    EXPECT_STREQ(structured.what(), plain.what());
    EXPECT_EQ(structured.report(), plain.report());
  }
}

TEST(StructuredDocx, DamagedPartsBesideTheDocumentAreLeftOut) {
  const std::string body = para("H", {run("Head")}) + item("one", 0);
  // The checksum does not fit, so the styles are given up although their XML is sound. Without
  // them "H" means nothing and the heading turns into a paragraph.
  test::FixtureEntry badStyles;
  badStyles.name = "word/styles.xml";
  badStyles.data = "<w:styles>" + paragraphStyle("H", "heading 1") + "</w:styles>";
  badStyles.crc = 7;
  // Each part beside the body is damaged in a way of its own: a wrong checksum, XML cut inside a
  // tag, binary data and bare brackets. The explicit length 11 is needed because the binary data
  // starts with a zero byte, where a C string would end.
  const std::string bytes =
      test::ZipFixture()
          .add("word/document.xml", "<w:document " + std::string(test::kWordNamespaces) + "><w:body>" + body +
                                        "</w:body></w:document>")
          .add(std::move(badStyles))
          .add("word/numbering.xml", "<w:numbering><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt")
          .add("word/_rels/document.xml.rels", std::string("\x00\xFF\xFE garbage", 11))
          .add("word/footnotes.xml", "<<<<")
          .build();
  ImportPreview preview = importStructured(bytes);
  // With the numbering lost, the item's numbering is undefined and becomes bullets, the same rule
  // as in the list tests.
  EXPECT_EQ(describe(preview.document["body_json"]), "p Head\nul\n  li\n    p one");
}

// ---- the corpus, counted from the source --------------------------------------------------------

struct SourceCounts {
  // Compared as whole maps, so a level that does not occur must be absent and not stored with a
  // count of 0. Both counters therefore add a key just when they have something to count.
  std::map<int, int> headings;     // level → paragraphs
  // Raw levels from the file. They have no counterpart in the tree, where a jump from level 0 to 4
  // is one step, so just their total is used.
  std::map<int, int> listLevels;   // ilvl → paragraphs
  // Nesting depth → paragraphs: a list paragraph nests inside the one before it when its level is
  // deeper, and lists end at a table or a paragraph outside them.
  std::map<int, int> listItems;
  // Nested tables are part of a cell's text in the import, so counting them would never match.
  int tables = 0;                  // outermost tables
  std::vector<std::string> links;  // hrefs of the hyperlinks with text, in order
};

std::string attributeIn(const std::string& tag, const std::string& name) {
  std::smatch m;
  // Gives the raw value up to the closing quote, with entities still escaped. Missing and empty
  // attributes both give an empty string, which the callers treat alike.
  if (std::regex_search(tag, m, std::regex(name + "=\"([^\"]*)\""))) return m[1];
  return "";
}

std::string firstTag(const std::string& xml, const std::string& name) {
  std::smatch m;
  // After the name comes a blank or the end of the tag, so a search for w:style does not stop at
  // w:styleLink. The match is the opening tag alone, enough to read its attributes.
  if (std::regex_search(xml, m, std::regex("<" + name + "(\\s[^>]*)?/?>"))) return m[0];
  return "";
}

std::string unescape(std::string text) {
  // The ampersand comes last. If it were first, "&amp;lt;" would turn into "&lt;" and then into
  // "<", decoding it twice.
  for (auto [from, to] : {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                          {"&apos;", "'"}, {"&amp;", "&"}}) {
    // Going on one character further skips the character just written, so "&amp;amp;" becomes
    // "&amp;" and is not decoded again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::strlen(from), to);
    }
  }
  return text;
}

// Counts headings, list paragraphs, tables and links in a package's XML with plain searches.
SourceCounts countSource(const std::string& documentXml, const std::string& stylesXml, const std::string& relsXml) {
  struct Style {
    std::string name;
    std::string basedOn;
    // -1 stands for no outline level, since 0 is a real one and means a level 1 heading.
    int outline = -1;
    bool numbered = false;
    int ilvl = 0;
    bool code = false;  // named like code, or set in a monospaced font
  };
  std::map<std::string, Style> styles;
  // The blank after the name keeps the search from stopping at the enclosing w:styles element.
  for (std::size_t at = stylesXml.find("<w:style "); at != std::string::npos; at = stylesXml.find("<w:style ", at + 1)) {
    const std::size_t end = stylesXml.find("</w:style>", at);
    const std::string def = stylesXml.substr(at, end - at);
    Style style;
    style.name = attributeIn(firstTag(def, "w:name"), "w:val");
    style.basedOn = attributeIn(firstTag(def, "w:basedOn"), "w:val");
    const std::string outline = attributeIn(firstTag(def, "w:outlineLvl"), "w:val");
    if (!outline.empty()) style.outline = std::stoi(outline);
    const std::string numId = attributeIn(firstTag(def, "w:numId"), "w:val");
    // Numbering 0 switches numbering off, so a style that carries it does not count as numbered.
    style.numbered = !numId.empty() && numId != "0";
    const std::string ilvl = attributeIn(firstTag(def, "w:ilvl"), "w:val");
    if (!ilvl.empty()) style.ilvl = std::stoi(ilvl);
    const std::string font = attributeIn(firstTag(def, "w:rFonts"), "w:ascii");
    // Written apart from the importer on purpose: a test that shared its rule would repeat its
    // mistakes.
    style.code = std::regex_search(style.name, std::regex("code|preformatted", std::regex::icase)) ||
                 font == "Consolas" || font == "Courier New" || font == "Courier";
    // With two styles of one id the first stays, as try_emplace does not replace an entry.
    styles.try_emplace(attributeIn(firstTag(def, "w:style"), "w:styleId"), style);
  }
  std::map<std::string, std::string> targets;
  for (std::size_t at = relsXml.find("<Relationship "); at != std::string::npos; at = relsXml.find("<Relationship ", at + 1)) {
    // The tag is cut out first so that its attributes are not mixed with those of the next
    // relationship.
    const std::string tag = relsXml.substr(at, relsXml.find('>', at) - at);
    targets[attributeIn(tag, "Id")] = unescape(attributeIn(tag, "Target"));
  }

  SourceCounts counts;
  // The levels of the lists open at this point, rising from the outermost to the innermost. Its
  // size less one is the depth of the current item.
  std::vector<int> openLevels;
  int tableDepth = 0;
  std::size_t at = 0;
  // Tags one after another: tables counted by depth, paragraphs cut out whole.
  while ((at = documentXml.find('<', at)) != std::string::npos) {
    // The full tag or a following blank is required, because w:tblPr and w:tblGrid begin with the
    // same letters.
    if (documentXml.compare(at, 7, "<w:tbl>") == 0 || documentXml.compare(at, 8, "<w:tbl ") == 0) {
      // Depth 0 before the step means an outermost table. The depth still rises for nested ones,
      // so that the closing tags balance.
      if (tableDepth++ == 0) ++counts.tables;
      // Items before and after a table belong to different lists, as they do in the import.
      openLevels.clear();
    } else if (documentXml.compare(at, 8, "</w:tbl>") == 0) {
      --tableDepth;
    } else if ((documentXml.compare(at, 5, "<w:p>") == 0 || documentXml.compare(at, 5, "<w:p ") == 0) &&
               documentXml[documentXml.find('>', at) - 1] != '/') {
      // A self-closing paragraph has no end tag and was turned away by the condition above.
      // Otherwise this search would run on into the next paragraph.
      const std::size_t end = documentXml.find("</w:p>", at);
      const std::string p = documentXml.substr(at, end - at);
      std::string text;
      // Matches w:t alone, not w:tab or w:delText, so deleted text does not count.
      const std::regex textRun("<w:t(?:\\s[^>]*)?>([^<]*)</w:t>");
      for (auto it = std::sregex_iterator(p.begin(), p.end(), textRun); it != std::sregex_iterator(); ++it) {
        text += unescape((*it)[1]);
      }
      // The two extra bytes are the no-break space in UTF-8. A paragraph of blanks has nothing to
      // show and counts as empty.
      const bool hasText = text.find_first_not_of(" \t\xC2\xA0") != std::string::npos;
      std::string styleId = attributeIn(firstTag(p, "w:pStyle"), "w:val");
      bool code = false;
      std::set<std::string> seen;
      // Follows basedOn upwards. The walk ends at a style that is not defined, or at one already
      // seen, which keeps a cycle from running forever. Code anywhere on the way makes the
      // paragraph code.
      for (std::string id = styleId; styles.count(id) && seen.insert(id).second; id = styles[id].basedOn) {
        code = code || styles[id].code;
      }
      // A cell's text is plain text in its grid, and a code block's text has no links.
      if (tableDepth > 0 || code) {
        at = end;
        continue;
      }
      // Links: each w:hyperlink with text, its target or anchor.
      const std::regex link("<w:hyperlink\\s([^>]*)>(.*?)</w:hyperlink>");
      for (auto it = std::sregex_iterator(p.begin(), p.end(), link); it != std::sregex_iterator(); ++it) {
        const std::string inner = (*it)[2];
        // A link without text leaves nothing in the tree to carry it, so it must not be expected
        // there.
        if (!std::regex_search(inner, std::regex("<w:t(\\s[^>]*)?>[^<]"))) continue;
        const std::string tag = "<x " + (*it)[1].str() + ">";
        // Without an id the lookup gives an empty address, so a link with just an anchor becomes
        // "#" and its name. One with both gets the anchor at the end of its target.
        std::string href = targets[attributeIn(tag, "r:id")];
        const std::string anchor = attributeIn(tag, "w:anchor");
        if (!anchor.empty()) href += "#" + anchor;
        counts.links.push_back(href);
      }
      // An empty paragraph leaves openLevels alone, because the import does not end a list at one.
      if (!hasText) {
        at = end;
        continue;
      }
      int level = 0;
      const std::string direct = attributeIn(firstTag(p, "w:outlineLvl"), "w:val");
      bool numbered = false;
      int ilvl = 0;
      // An outline level on the paragraph decides by itself, even when its style is a heading.
      // Level 5 gives heading 6, and 6 or more gives 0, an ordinary paragraph.
      if (!direct.empty()) {
        level = std::stoi(direct) <= 5 ? std::stoi(direct) + 1 : 0;
      } else {
        seen.clear();
        // The nearest style with something to say decides and ends the walk, also when its answer
        // is 0. A style with outline level 9 that is based on a heading is therefore body text.
        for (std::string id = styleId; styles.count(id) && seen.insert(id).second; id = styles[id].basedOn) {
          const Style& style = styles[id];
          std::smatch m;
          if (style.outline >= 0) {
            level = style.outline <= 5 ? style.outline + 1 : 0;
            break;
          }
          if (std::regex_match(style.name, m, std::regex("[Hh]eading ([1-9])"))) {
            // Headings 7 to 9 match the pattern but give 0, as the tree has six levels.
            level = std::stoi(m[1]) <= 6 ? std::stoi(m[1]) : 0;
            break;
          }
          if (style.name == "Title") {
            level = 1;
            break;
          }
        }
      }
      const std::string numId = attributeIn(firstTag(p, "w:numId"), "w:val");
      // A numbering on the paragraph goes before that of the style, and a 0 here takes the
      // paragraph out of the style's list.
      if (!numId.empty()) {
        numbered = numId != "0";
        // atoi gives 0 for an empty string, which is the right level when none is stated.
        // std::stoi would throw.
        ilvl = std::atoi(attributeIn(firstTag(p, "w:ilvl"), "w:val").c_str());
      } else if (styles.count(styleId) && styles[styleId].numbered) {
        numbered = true;
        ilvl = styles[styleId].ilvl;
      }
      // Checked before numbering, so a numbered heading counts as a heading and not as a list
      // item.
      if (level > 0) {
        ++counts.headings[level];
        openLevels.clear();
      } else if (numbered) {
        ++counts.listLevels[ilvl];
        while (!openLevels.empty() && openLevels.back() > ilvl) openLevels.pop_back();
        // Deeper lists have been closed above, so the item either joins the list of its level or
        // opens one. Levels 0, 2, 1 give the depths 0, 1, 1: level 1 closes the list of level 2
        // and opens its own under level 0.
        if (openLevels.empty() || openLevels.back() < ilvl) openLevels.push_back(ilvl);
        ++counts.listItems[static_cast<int>(openLevels.size()) - 1];
      } else {
        openLevels.clear();
      }
      at = end;
      continue;
    }
    // Any other tag is passed by one character, so the search goes on inside it and finds
    // paragraphs however deep they are.
    ++at;
  }
  return counts;
}

// The same counts over the imported tree.
void countTree(const Json& node, int listDepth, SourceCounts& counts, std::vector<std::string>& links) {
  const std::string type = node.value("type", "");
  if (type == "heading") ++counts.headings[node["attrs"]["level"].get<int>()];
  // The list itself has raised the depth before its items are visited, so an item of an outer list
  // arrives with 1 and counts at depth 0, the same base as in the source count.
  if (type == "listItem") ++counts.listItems[listDepth - 1];
  if (type == "paragraph" || type == "heading") {
    std::string previous;
    // Static, so that both branches of the choice below are existing objects and the loop does not
    // copy the content.
    static const Json kNoContent = Json::array();
    for (const Json& child : node.contains("content") ? node["content"] : kNoContent) {
      std::string href;
      if (child.contains("marks")) {
        for (const Json& mark : child["marks"]) {
          if (mark["type"] == "link") href = mark["attrs"]["href"];
        }
      }
      // Marks split one link into several text nodes, so neighbours with the same address count
      // once. Text without a link resets the memory, and the same address after it counts again.
      if (!href.empty() && href != previous) links.push_back(href);
      previous = href;
    }
  }
  const int depth = listDepth + (type == "bulletList" || type == "orderedList" ? 1 : 0);
  if (!node.contains("content")) return;
  for (const Json& child : node["content"]) {
    // Text nodes have no children and their links are counted above, so the recursion leaves them
    // out.
    if (child.is_object() && child.contains("type") && child["type"] != "text") countTree(child, depth, counts, links);
  }
}

TEST(StructuredDocxRealFiles, StructureFoundEqualsTheSource) {
  LIRO_SKIP_WITHOUT_CORPUS();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::corpusDir() / "docx")) {
    if (entry.path().extension() != ".docx") continue;
    ++files;
    // Puts the file name on every failure below, since one test goes through all the files.
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = test::readCorpusFile(std::filesystem::path("docx") / entry.path().filename());
    const auto parts = readZipEntries(bytes);
    // A package may lack styles or relationships. An empty string then makes the counter find
    // none, which is the right count.
    const auto part = [&](const std::string& name) {
      for (const auto& [entryName, data] : parts) {
        if (entryName == name) return data;
      }
      return std::string();
    };
    const SourceCounts source =
        countSource(part("word/document.xml"), part("word/styles.xml"), part("word/_rels/document.xml.rels"));
    ImportPreview preview = importStructured(bytes, entry.path().filename().string());
    SourceCounts found;
    std::vector<std::string> links;
    countTree(preview.document["body_json"], 0, found, links);
    EXPECT_EQ(found.headings, source.headings);
    // Compared by nesting depth, which both sides can tell. The raw levels are compared by their
    // sum below.
    EXPECT_EQ(found.listItems, source.listItems);
    int byLevel = 0;
    int byDepth = 0;
    for (auto [ilvl, n] : source.listLevels) byLevel += n;
    for (auto [depth, n] : found.listItems) byDepth += n;
    // Each numbered paragraph must have become exactly one item, whatever its depth. This catches
    // an item lost or doubled.
    EXPECT_EQ(byDepth, byLevel);
    EXPECT_EQ(preview.localSearchIndex()["tables_summary"].size(), static_cast<std::size_t>(source.tables));
    // Compared in order and with repeats, so a link that moved, went missing or lost its anchor
    // shows up.
    EXPECT_EQ(links, source.links);
    EXPECT_TRUE(isNormalContentTree(preview.document["body_json"]));
  }
  // Guards against an incomplete corpus, on which the loop could pass with little or nothing
  // tested.
  EXPECT_GE(files, 5u);
}

TEST(StructuredDocxRealFiles, WhatTheFilesHold) {
  LIRO_SKIP_WITHOUT_CORPUS();
  const auto load = [](const char* name) {
    // The path goes to the reader and the bare name to the import, so each package keeps its own
    // name.
    return importStructured(test::readCorpusFile(std::filesystem::path("docx") / name), name);
  };
  // Headings 1-6 by their built-in styles; the undefined Heading 7 is a paragraph; the style's
  // bold is the heading's look, not a mark.
  ImportPreview headers = load("pandoc-headers.docx");
  // Just the beginning is compared, which holds a heading, a deeper one, plain text between them
  // and a third level.
  EXPECT_THAT(describe(headers.document["body_json"]),
              ::testing::StartsWith("h1 A Test of Headers\nh2 Second Level\np Some plain text.\nh3 Third level"));
  // Korean text and localised style names; the code sample's lines join in one block.
  ImportPreview korean = load("docx4j-rFonts-cjk-ko.docx");
  const std::string tree = describe(korean.document["body_json"]);
  EXPECT_THAT(tree, ::testing::HasSubstr("\xEB\xA7\x91\xEC\x9D\x80"));  // 맑은
  EXPECT_THAT(tree, ::testing::HasSubstr("code <w:r>\\n  <w:t>English"));
  // The tables of the file are counted through their grids, which shows that the code sample
  // beside them did not swallow any.
  EXPECT_EQ(korean.document["meta_json"]["json_grid_preview"]["grids"].size(), 3u);
  // The text box's text, once.
  ImportPreview box = load("mammoth-text-box.docx");
  EXPECT_EQ(describe(box.document["body_json"]), "p Datum plane");
  // Nested lists of two kinds.
  ImportPreview lists = load("pandoc-lists.docx");
  // The inner list has the type "a", so nesting and number format are checked on a real file
  // together.
  EXPECT_THAT(describe(lists.document["body_json"]),
              ::testing::HasSubstr("ol 1\n  li\n    p one\n  li\n    p two\n    ol 1 a\n      li\n        p a"));
}

// ---- bounds --------------------------------------------------------------------------------------

TEST(StructuredDocxBounds, AMillionTinyRuns) {
  // In stretches of one look.
  std::string runs = "<w:p>";
  for (int i = 0; i < 1'000'000; ++i) {
    // The look changes every 1,000 runs: runs 0 to 999 are plain, 1,000 to 1,999 bold, and so on,
    // which makes 1,000 stretches.
    runs += (i / 1000) % 2 ? "<w:r><w:rPr><w:b/></w:rPr><w:t>b</w:t></w:r>" : "<w:r><w:t>a</w:t></w:r>";
  }
  runs += "</w:p>";
  ImportPreview many = importStructured(DocxParts{runs}.build());
  const Json& content = many.document["body_json"]["content"][0]["content"];
  // One text node per stretch, not one per run: a million nodes would mean that equal neighbours
  // were not merged. ASSERT guards the indexes below.
  ASSERT_EQ(content.size(), 1000u);
  // The second stretch holds the bold runs, and all its 1,000 letters must have arrived in order.
  EXPECT_EQ(content[1]["text"], std::string(1000, 'b'));
  EXPECT_EQ(content[1]["marks"][0]["type"], "bold");
}

TEST(StructuredDocxBounds, ListLevelsStopAtNine) {
  // 100,000 levels asked for.
  std::string deepList;
  // Item n asks for level n, so each one wants to nest inside the one before it.
  for (int i = 0; i < 100'000; ++i) deepList += item("i", i);
  ImportPreview deep = importStructured(DocxParts{deepList, {}, numbering(level(0, "bullet"))}.build());
  SourceCounts counts;
  std::vector<std::string> links;
  countTree(deep.document["body_json"], 0, counts, links);
  // Levels beyond 8 count as level 8, so the depths 0 to 8 occur and no others.
  EXPECT_EQ(counts.listItems.size(), 9u);
  // The first eight items take the depths 0 to 7, one each. The remaining 99,992 all share the
  // deepest list.
  EXPECT_EQ(counts.listItems[8], 100'000 - 8);
  // Holding the levels back is not reported as a construct that was lost.
  EXPECT_EQ(codesOf(deep), std::vector<std::string>{});
}

TEST(StructuredDocxBounds, WideTables) {
  // 5,000 columns, and a cell that claims a billion.
  std::string wide = "<w:tbl><w:tr>";
  // One row without any grid definition, so the 5,000 columns come from counting the cells.
  for (int i = 0; i < 5000; ++i) wide += cell(std::to_string(i));
  wide += "</w:tr></w:tbl>";
  ImportPreview wideTable = importStructured(DocxParts{wide}.build());
  EXPECT_EQ(describe(wideTable.document["body_json"]), "p Table 1: 1 rows, 5000 columns, 0 formulas, 0 blocked cells");
  // The number in a span comes from the file and is not limited by its size. Storing a billion
  // columns must not be tried.
  ImportPreview span = importStructured(
      DocxParts{table({row({cell("huge", "<w:gridSpan w:val=\"1000000000\"/>")}), row({cell("next")})})}.build());
  EXPECT_THAT(describe(span.document["body_json"]), ::testing::StartsWith("p Table (2 rows): huge"));
  // The table falls back to a paragraph with its text. Both facts are reported: that cells were
  // merged and that there is no grid for it.
  EXPECT_EQ(codesOf(span), (std::vector<std::string>{kCodeMergedCells, kCodeTableAsSummary}));
}

TEST(StructuredDocxBounds, DeeplyNestedXml) {
  // The reading stops at the depth bound with what it read before.
  std::string nested = para("", {run("before")});
  // Each round opens two elements and none is ever closed, so the nesting reaches 400,000. A
  // reader that recursed without a bound would run out of stack.
  for (int i = 0; i < 200'000; ++i) nested += "<w:sdt><w:sdtContent>";
  nested += para("", {run("deep")});
  ImportPreview deepXml = importStructured(DocxParts{nested}.build());
  // "before" comes ahead of the nesting and is kept. "deep" lies past the bound, and stopping
  // there is not an error.
  EXPECT_EQ(describe(deepXml.document["body_json"]), "p before");

  // Text boxes nested in one another as deep as the bound allows.
  std::string boxes = para("", {run("top")});
  // Each round opens five elements, among them a paragraph in a text box. This strains the
  // handling of boxes and open paragraphs, not just the XML depth.
  for (int i = 0; i < 100'000; ++i) boxes += "<w:p><w:r><w:pict><v:textbox><w:txbxContent>";
  ImportPreview boxed = importStructured(DocxParts{boxes}.build());
  // The boxes hold no text, so whatever the reading opened before it stopped must leave no empty
  // blocks behind.
  EXPECT_EQ(describe(boxed.document["body_json"]), "p top");
}

TEST(StructuredDocxBounds, TruncatedDocumentsKeepWhatWasRead) {
  const std::string whole = para("H", {run("Head")}) + para("", {run("one "), run("two", "<w:b/>")}) +
                            table({row({cell("a"), cell("b")})}) + para("", {run("last")});
  // Body and document are left open even in the full text, so every prefix is cut off and the
  // longest is missing just its closing tags.
  const std::string document = "<w:document " + std::string(test::kWordNamespaces) + "><w:body>" + whole;
  // Cut anywhere: a result or the no-text failure, never a crash.
  for (std::size_t cut = 0; cut <= document.size(); cut += 7) {
    // The package itself is complete each time. Just the XML inside ends early, so a zip error
    // would be a wrong answer.
    const std::string bytes = test::ZipFixture().add("word/document.xml", document.substr(0, cut)).build();
    try {
      ImportPreview preview = importStructured(bytes);
      EXPECT_TRUE(isNormalContentTree(preview.document["body_json"]));
    } catch (const LocalDocumentImportError& e) {
      // Short prefixes end before the first readable letter and must fail with this code. Another
      // exception type, or a tree that is not in normal form, fails the test.
      EXPECT_EQ(e.code(), "docx_no_readable_text") << cut;
    }
  }
  // Cut inside the last paragraph's text: everything before it is there.
  const std::string cut = document.substr(0, document.rfind("last") + 2);
  ImportPreview preview = importStructured(test::ZipFixture().add("word/document.xml", cut).build());
  // Adding 2 to the position of "last" keeps "la", and even this half word is read. There is no
  // styles part, so "Head" is an ordinary paragraph.
  EXPECT_EQ(describe(preview.document["body_json"]),
            "p Head\np one <b>two</b>\np Table 1: 1 rows, 2 columns, 0 formulas, 0 blocked cells\np la");
}

}  // namespace
}  // namespace liro
