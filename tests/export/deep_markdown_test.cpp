// Body Markdown of deeply nested lists and quotes, and the grid section of many sheets: the text
// is the same as the plain rule gives (render an item, trim it, re-indent its lines), built
// without recursion and without re-copying a line once per enclosing list.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "export/export.h"
#include "export/markdown_export.h"

namespace liro {
namespace {

// ---- the plain rule, as a reference -----------------------------------------------------------

// Renders every block into its own text and re-indents the finished text of each list item and
// quote, exactly as the rule reads. Slow on deep input and recursive; fine for small trees. With
// commonMark, a paragraph's whole text is escaped and a fence sized once the text is complete.
namespace reference {

bool commonMark = false;

void block(const Json& node, int depth, std::string& out);

std::vector<std::string> splitAtLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string typeOf(const Json& node) { return stringMember(node, "type"); }

void children(const Json& node, int depth, std::string& out) {
  const Json* content = member(node, "content");
  if (!content || !content->is_array()) return;
  bool afterListOrQuote = false;
  for (const Json& child : *content) {
    const std::string type = typeOf(child);
    const std::size_t before = out.size();
    if (afterListOrQuote && type == "paragraph") out += '\n';
    block(child, depth, out);
    afterListOrQuote = out.size() > before && (type == "bulletList" || type == "orderedList" || type == "blockquote");
  }
}

void list(const Json& node, int depth, const std::string& marker, std::string& out) {
  const Json* items = member(node, "content");
  if (!items || !items->is_array() || items->empty()) return;
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::vector<std::string> rendered;
  for (const Json& item : *items) {
    std::string text;
    children(item, depth + 1, text);
    std::vector<std::string> lines = splitAtLf(jsTrim(text));
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += indent + (i == 0 ? marker + " " : std::string("  ")) + lines[i];
    }
    rendered.push_back(joined);
  }
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    if (i) out += '\n';
    out += rendered[i];
  }
  out += '\n';
}

void block(const Json& node, int depth, std::string& out) {
  const std::string type = typeOf(node);
  if (type == "paragraph") {
    std::string inner;
    children(node, 0, inner);
    out += inner.empty() ? "&nbsp;" : commonMark ? escapeParagraphBlockStarts(inner) : inner;
    out += "\n\n";
  } else if (type == "heading") {
    const Json* attrs = member(node, "attrs");
    const Json* level = attrs ? member(*attrs, "level") : nullptr;
    const double value = level && isNumber(*level) ? std::min(std::max(numberValue(*level), 1.0), 3.0) : 1.0;
    out += std::string(static_cast<std::size_t>(value), '#') + " ";
    children(node, 0, out);
    out += '\n';
  } else if (type == "bulletList" || type == "orderedList") {
    list(node, depth, type == "bulletList" ? "-" : "1.", out);
  } else if (type == "blockquote") {
    std::string inner;
    children(node, depth, inner);
    std::vector<std::string> lines = splitAtLf(jsTrim(inner));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += "> " + lines[i];
    }
    out += '\n';
  } else if (type == "codeBlock") {
    const Json* attrs = member(node, "attrs");
    const Json* language = attrs ? member(*attrs, "language") : nullptr;
    std::string code;
    if (const Json* content = member(node, "content"); content && content->is_array()) {
      for (const Json& child : *content) code += stringMember(child, "text");
    }
    const std::string fence(commonMark ? codeFenceLength(code) : 3, '`');
    out += "\n" + fence + (language && language->is_string() ? language->get<std::string>() : std::string()) + "\n";
    out += code;
    out += "\n" + fence + "\n\n";
  } else if (type == "horizontalRule") {
    out += "\n---\n";
  } else if (type == "hardBreak") {
    out += "  \n";
  } else if (type == "text") {
    std::string value = stringMember(node, "text");
    if (const Json* marks = member(node, "marks"); marks && marks->is_array()) {
      for (const Json& mark : *marks) {
        const std::string kind = stringMember(mark, "type");
        const char* wrap = kind == "bold" ? "**" : kind == "italic" ? "*" : kind == "strike" ? "~~" : kind == "code" ? "`" : nullptr;
        if (wrap) value = wrap + value + wrap;
      }
    }
    out += value;
  } else {
    children(node, 0, out);
  }
}

std::string body(const Json& doc, bool asCommonMark) {
  commonMark = asCommonMark;
  std::string out;
  children(doc, 0, out);
  return jsTrim(out);
}

}  // namespace reference

// ---- building trees -----------------------------------------------------------------------------

Json text(const std::string& value) { return Json{{"type", "text"}, {"text", value}}; }

Json paragraph(const std::string& value) {
  Json content = Json::array();
  content.push_back(text(value));
  return Json{{"type", "paragraph"}, {"content", std::move(content)}};
}

Json withContent(const char* type, std::vector<Json> children) {
  Json content = Json::array();
  for (Json& child : children) content.push_back(std::move(child));
  return Json{{"type", type}, {"content", std::move(content)}};
}

// A bullet list of one item holding `children`. Children are moved in, never copied, so deep
// trees are built in time linear in their size.
Json listOf(std::vector<Json> children) {
  std::vector<Json> items;
  items.push_back(withContent("listItem", std::move(children)));
  return withContent("bulletList", std::move(items));
}

Json doc(Json block) {
  std::vector<Json> blocks;
  blocks.push_back(std::move(block));
  return withContent("doc", std::move(blocks));
}

// `depth` lists, each item holding only the next list; the innermost item holds `inner`.
Json listChain(int depth, Json inner) {
  std::vector<Json> innermost;
  innermost.push_back(std::move(inner));
  Json node = listOf(std::move(innermost));
  for (int level = 1; level < depth; ++level) {
    std::vector<Json> next;
    next.push_back(std::move(node));
    node = listOf(std::move(next));
  }
  return node;
}

// `depth` lists, each item holding a paragraph "p" and then the next list.
Json listWithParagraphs(int depth) {
  Json node = listOf({paragraph("p")});
  for (int level = 1; level < depth; ++level) {
    std::vector<Json> next;
    next.push_back(paragraph("p"));
    next.push_back(std::move(node));
    node = listOf(std::move(next));
  }
  return node;
}

// `depth` quotes, each holding a paragraph "q<level>" and then the next quote.
Json quoteChain(int depth) {
  Json node = withContent("blockquote", {paragraph("q" + std::to_string(depth))});
  for (int level = depth - 1; level >= 1; --level) {
    std::vector<Json> next;
    next.push_back(paragraph("q" + std::to_string(level)));
    next.push_back(std::move(node));
    node = withContent("blockquote", std::move(next));
  }
  return node;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// ---- the same text as the plain rule ----------------------------------------------------------------

// Random trees of every block kind, with the white space the trimming rules care about: texts
// that are empty, only spaces, only line breaks, no-break spaces or line separators, or that
// start or end with them; empty items and lists; quotes and lists inside each other.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed) : random_(seed) {}

  Json body() {
    std::vector<Json> blocks;
    for (int i = pick(1, 4); i > 0; --i) blocks.push_back(block(0));
    return withContent("doc", std::move(blocks));
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string textValue() {
    static const char* const kPieces[] = {"a", "word", " ", "  ", "\n", "\n\n", "\t", "\xC2\xA0", "\xE2\x80\xA8",
                                          "\xEF\xBB\xBF", "x y", "- ", "> ", "|", "\r\n", "한"};
    std::string value;
    for (int i = pick(0, 4); i > 0; --i) value += kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
    return value;
  }

  Json inline_() {
    switch (pick(0, 5)) {
      case 0: return Json{{"type", "hardBreak"}};
      case 1: {
        Json node = text(textValue());
        static const char* const kMarks[] = {"bold", "italic", "strike", "code", "link"};
        Json marks = Json::array();
        for (int i = pick(1, 3); i > 0; --i) marks.push_back(Json{{"type", kMarks[pick(0, 4)]}});
        node["marks"] = std::move(marks);
        return node;
      }
      default: return text(textValue());
    }
  }

  std::vector<Json> blocks(int depth) {
    std::vector<Json> out;
    for (int i = pick(0, 3); i > 0; --i) out.push_back(block(depth + 1));
    return out;
  }

  Json block(int depth) {
    const int kind = depth > 5 ? pick(0, 3) : pick(0, 9);
    switch (kind) {
      case 0: {
        std::vector<Json> inlines;
        for (int i = pick(0, 3); i > 0; --i) inlines.push_back(inline_());
        return withContent("paragraph", std::move(inlines));
      }
      case 1: {
        Json node = withContent("heading", {inline_()});
        node["attrs"] = Json{{"level", pick(0, 5)}};
        return node;
      }
      case 2: {
        Json node = withContent("codeBlock", {text(textValue()), text(textValue())});
        if (pick(0, 1)) node["attrs"] = Json{{"language", "js"}};
        return node;
      }
      case 3: return Json{{"type", pick(0, 1) ? "horizontalRule" : "unknownBlock"}};
      case 4:
      case 5:
      case 6: {
        std::vector<Json> items;
        for (int i = pick(0, 3); i > 0; --i) items.push_back(withContent("listItem", blocks(depth)));
        return withContent(kind == 6 ? "orderedList" : "bulletList", std::move(items));
      }
      case 7:
      case 8: return withContent("blockquote", blocks(depth));
      default: return withContent("section", blocks(depth));
    }
  }

  std::mt19937 random_;
};

TEST(DeepMarkdown, RandomTreesGiveTheTextOfThePlainRule) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    const Json body = RandomTree(seed).body();
    ASSERT_EQ(renderBodyMarkdown(body), reference::body(body, true)) << "seed " << seed << "\n" << body.dump();
    ASSERT_EQ(renderBodyMarkdown(body, MarkdownFlavor::Lines), reference::body(body, false))
        << "seed " << seed << "\n" << body.dump();
  }
}

TEST(DeepMarkdown, SmallNestingsGiveTheirExactText) {
  struct Case {
    const char* name;
    Json body;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"list chain", doc(listChain(3, paragraph("x"))), "- - - x"},
      {"paragraph per level", doc(listWithParagraphs(3)), "- p\n  \n    - p\n      \n          - p"},
      {"list over code", doc(listChain(2, withContent("codeBlock", {text("A\nB")}))),
       "- - ```\n      A\n      B\n      ```"},
      {"quotes", doc(quoteChain(3)), "> q1\n> \n> > q2\n> > \n> > > q3"},
      {"list in quote in list", doc(listOf({paragraph("a"), withContent("blockquote", {listOf({paragraph("b"), paragraph("c")})})})),
       "- a\n  \n  > - b\n  >     \n  >     c"},
      {"empty items", doc(withContent("bulletList", {withContent("listItem", {}), withContent("listItem", {listOf({})})})),
       "- \n- -"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderBodyMarkdown(c.body), c.expected) << c.name;
    EXPECT_EQ(reference::body(c.body, true), c.expected) << c.name << " (reference)";
  }
}

TEST(DeepMarkdown, ListsTwoThousandDeepExportWholeAndExact) {
  constexpr std::size_t kDepth = 2000;
  // Each item holds only the next list: every marker lands on one line.
  EXPECT_EQ(renderBodyMarkdown(doc(listChain(kDepth, paragraph("x")))), repeat("- ", kDepth) + "x");

  // Code lines under the chain carry the continuation of every level: 2 + 4 + ... + 2 * depth
  // spaces.
  const std::string indent(kDepth * (kDepth + 1), ' ');
  const std::string code = renderBodyMarkdown(doc(listChain(kDepth, withContent("codeBlock", {text("A\nB")}))));
  EXPECT_EQ(code.size(), 2 * kDepth + 3 + 3 * (1 + indent.size()) + 1 + 1 + 3);
  EXPECT_EQ(code, repeat("- ", kDepth) + "```\n" + indent + "A\n" + indent + "B\n" + indent + "```");

  // Through the export entry too.
  DocumentRecord document = Json{{"title", "Deep"}, {"body_json", doc(listChain(kDepth, paragraph("x")))}};
  const ExportResult markdown = buildExport(document, ExportFormat::Markdown);
  EXPECT_EQ(markdown.content, repeat("- ", kDepth) + "x");
}

TEST(DeepMarkdown, AParagraphPerLevelIndentsEveryLevelOnceMore) {
  // Line lengths of one list at depth k (its item: "p", an empty line, the next list): the
  // marker line, the empty line with the continuation, then the next list's lines behind the
  // continuation.
  constexpr int kDepth = 200;
  std::vector<std::size_t> lengths{1};  // the innermost item's text: "p"
  for (int k = kDepth - 1; k >= 0; --k) {
    const std::size_t continuation = 2 * static_cast<std::size_t>(k) + 2;
    std::vector<std::size_t> next{continuation + 1};
    if (k < kDepth - 1) {
      next.push_back(continuation);
      for (std::size_t length : lengths) next.push_back(continuation + length);
    }
    lengths = std::move(next);
  }
  std::size_t total = lengths.size() - 1;
  for (std::size_t length : lengths) total += length;

  const std::string markdown = renderBodyMarkdown(doc(listWithParagraphs(kDepth)));
  ASSERT_EQ(markdown.size(), total);
  // The deepest paragraph sits behind the continuations of all levels above it and its own
  // indent: 2 + 4 + ... + 2 * (depth - 1), then 2 * (depth - 1) spaces.
  const std::size_t deepest = static_cast<std::size_t>(kDepth - 1) * kDepth + 2 * (kDepth - 1);
  EXPECT_EQ(markdown.substr(markdown.rfind('\n') + 1), std::string(deepest, ' ') + "- p");
  EXPECT_EQ(markdown.substr(0, 12), "- p\n  \n    -");
}

TEST(DeepMarkdown, QuotesTwoThousandDeepExportWholeAndExact) {
  constexpr int kDepth = 2000;
  std::string expected;
  for (int level = 1; level <= kDepth; ++level) {
    if (level > 1) expected += '\n';
    expected += repeat("> ", static_cast<std::size_t>(level)) + "q" + std::to_string(level);
    if (level < kDepth) expected += "\n" + repeat("> ", static_cast<std::size_t>(level));
  }
  EXPECT_EQ(renderBodyMarkdown(doc(quoteChain(kDepth))), expected);
}

// ---- the grid section of many sheets ------------------------------------------------------------------

Json gridDocument(Json sheets, Json issues) {
  Json evaluation{{"grid_id", "g"}, {"sheets", std::move(sheets)}, {"validation_report", {{"issues", std::move(issues)}}}};
  return Json{{"body_json", doc(paragraph("Body"))},
              {"meta_json", {{"json_grid_preview", {{"grids", Json::array({Json{{"evaluation", std::move(evaluation)}}})}}}}}};
}

Json sheet(const std::string& id) {
  return Json{{"sheet_id", id}, {"name", id}, {"cells", Json::array({Json{{"address", "A1"}, {"raw_value", 1}}})}};
}

TEST(GridSectionIssues, EachSheetListsItsOwnAndTheSheetlessIssuesInReportOrder) {
  const Json issues = Json::array({Json{{"sheet_id", "s1"}, {"message", "a"}}, Json{{"message", "b"}},
                                   Json{{"sheet_id", "s2"}, {"message", "c"}}, Json{{"sheet_id", "s1"}, {"message", "d"}},
                                   Json{{"sheet_id", ""}, {"message", "e"}}, Json{{"sheet_id", "gone"}, {"message", "f"}}});
  const std::string section = renderGridSection(gridDocument(Json::array({sheet("s1"), sheet("s2"), sheet("s3")}), issues));
  const std::string table = "| # | A |\n| --- | --- |\n| 1 | 1 |\n\n";
  EXPECT_EQ(section, "## JSON Grid Export\n\n### g\n\nStatus: ok | 0 formulas | 0 blocked cells\n\n"
                     "#### s1\n\n" + table + "Issues:\n- a\n- b\n- d\n- e\n\n"
                     "#### s2\n\n" + table + "Issues:\n- b\n- c\n- e\n\n"
                     "#### s3\n\n" + table + "Issues:\n- b\n- e");
}

TEST(GridSectionIssues, SixteenThousandSheetsEachGetTheirOneIssue) {
  constexpr int kSheets = 16000;
  Json sheets = Json::array();
  Json issues = Json::array();
  for (int i = kSheets; i >= 1; --i) {  // issues in the reverse order of the sheets
    issues.push_back(Json{{"sheet_id", "s" + std::to_string(i)}, {"code", "c"}, {"message", "m" + std::to_string(i)}});
  }
  for (int i = 1; i <= kSheets; ++i) sheets.push_back(sheet("s" + std::to_string(i)));
  const std::string section = renderGridSection(gridDocument(std::move(sheets), std::move(issues)));

  std::size_t issueLists = 0;
  for (std::size_t at = section.find("Issues:\n"); at != std::string::npos; at = section.find("Issues:\n", at + 1)) ++issueLists;
  EXPECT_EQ(issueLists, static_cast<std::size_t>(kSheets));
  for (int i : {1, 2, 7999, kSheets}) {
    const std::string id = "s" + std::to_string(i);
    const std::string block = "#### " + id + "\n\n| # | A |\n| --- | --- |\n| 1 | 1 |\n\nIssues:\n- m" + std::to_string(i) + " (c)";
    EXPECT_NE(section.find(block), std::string::npos) << id;
  }
  EXPECT_TRUE(endsWith(section, "#### s16000\n\n| # | A |\n| --- | --- |\n| 1 | 1 |\n\nIssues:\n- m16000 (c)"));
}

}  // namespace
}  // namespace liro
