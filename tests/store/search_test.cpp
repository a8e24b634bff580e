/*
 * Checks searchDocuments, its cache and the snippet and text helpers against small hand-built
 * document rows. The expected scores follow one scheme: a term that is found earns 1, plus 8 for a
 * hit in the title, 4 in the source label and 3 in the document type, summed over the terms. Equal
 * scores are ordered by the later updated_at, then by the position given. Cached searches are held
 * against uncached ones, so the cache may change the cost of a search but not its result.
 */
#include "store/search.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

Json paragraph(const std::string& text) {
  return Json{{"type", "paragraph"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

// The row from documentRow already has body text built from the id, so the body is replaced before
// the blocks go in; otherwise a query could match text the test never gave. Only updated_at takes
// the date argument, while created_at keeps the helper's default of 2026-01-01.
Json document(const std::string& id, const std::string& title, const std::vector<Json>& blocks = {},
              const std::string& updatedAt = "2026-01-01T00:00:00.000Z") {
  Json doc = test::documentRow(id, title);
  doc["body_json"] = Json{{"type", "doc"}, {"content", Json::array()}};
  for (const auto& block : blocks) doc["body_json"]["content"].push_back(block);
  doc["updated_at"] = updatedAt;
  return doc;
}

std::vector<std::string> ids(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.document["id"]);
  return out;
}

TEST(SearchDocuments, ABlankQueryListsLiveDocumentsNewestFirstCutToTheLimit) {
  // The trashed row has the latest updated_at and would head the list if trash were not left out.
  // With a limit of 2 the live rows give b (March), then c (February), and a (January) is cut.
  Json trashed = document("t", "Trashed", {}, "2026-09-01T00:00:00.000Z");
  trashed["trashed_at"] = "2026-09-02T00:00:00.000Z";
  std::vector<DocumentRecord> docs{document("a", "A", {}, "2026-01-01T00:00:00.000Z"),
                                   document("b", "B", {}, "2026-03-01T00:00:00.000Z"), trashed,
                                   document("c", "C", {}, "2026-02-01T00:00:00.000Z")};
  for (const char* query : {"", "   \t "}) {
    auto results = searchDocuments(docs, query, 2);
    EXPECT_EQ(ids(results), (std::vector<std::string>{"b", "c"})) << query;
    for (const auto& r : results) EXPECT_EQ(r.score, 1);
  }
  EXPECT_EQ(searchDocuments(docs, "", 0).size(), 0u);
  EXPECT_EQ(searchDocuments(docs).size(), 3u);
}

TEST(SearchDocuments, EveryTermMustOccurAndTitleMatchesWeighMore) {
  std::vector<DocumentRecord> docs{document("both", "Budget plan", {paragraph("quarterly numbers")}),
                                   document("one", "Budget", {paragraph("nothing else")}),
                                   document("body", "Notes", {paragraph("the budget plan in the body")})};
  // The document "one" has budget but not plan, so it drops out instead of ranking lower. "body"
  // has both words in its text alone and earns 1 for each.
  auto results = searchDocuments(docs, "budget plan");
  ASSERT_EQ(ids(results), (std::vector<std::string>{"both", "body"}));
  EXPECT_EQ(results[0].score, 18);  // two terms, each 1 + 8 for the title
  EXPECT_EQ(results[1].score, 2);
}

TEST(SearchDocuments, TheFallbackSourceLabelIsPartOfTheCorpus) {
  // Neither row has a search entry, so both get the default label, and the word local in that
  // label is enough to find Minutes.
  std::vector<DocumentRecord> docs{document("plain", "Minutes"), document("titled", "Local news")};
  auto results = searchDocuments(docs, "local");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].document["id"], "titled");
  EXPECT_EQ(results[0].score, 13);  // 1 + 8 (title) + 4 (source label)
  EXPECT_EQ(results[1].score, 5);   // 1 + 4
  EXPECT_EQ(results[1].sourceLabel, "Local LIRO document");
  EXPECT_EQ(results[1].documentType, "liro_document");
}

TEST(SearchDocuments, MatchingIsCaseInsensitiveAndBySubstring) {
  std::vector<DocumentRecord> docs{document("r", "Report"), document("k", "한글 문서 ÄRGER")};
  auto port = searchDocuments(docs, "PORT");
  ASSERT_EQ(port.size(), 1u);
  EXPECT_EQ(port[0].score, 9);
  // Case folding has to reach beyond ASCII for ä to match Ä, and the terms may occur in another
  // order than in the query.
  EXPECT_EQ(ids(searchDocuments(docs, "äRger 문서")), (std::vector<std::string>{"k"}));
}

TEST(SearchDocuments, TheSearchEntryFeedsCorpusLabelTypeDateAndBlocks) {
  Json doc = document("imp", "Imported", {paragraph("body words")}, "2026-05-05T10:00:00.000Z");
  doc["meta_json"]["local_search_index"] = Json{
      {"title", "Entry Title"},
      {"headings", Json::array({"Heading One", 5, "Heading Two"})},
      {"tables_summary", Json::array({"Revenue table"})},
      {"source_file_name", " reports\\2026/q1  summary.docx "},
      {"document_type", "docx_import"},
      {"ai_summary", "A short summary"},
      {"searchable_text", "Searchable words about revenue"},
      {"imported_at", "2026-04-04T09:00:00.000Z"},
      {"block_type_summary", Json{{"paragraph", 3}, {"Heading", 2}, {"table", 0}, {"image", "many"}, {"codeBlock", 1.5}}}};
  // Each query has a word that stands in just one field, so a field dropped from the corpus makes
  // its query fail. The last one shows that the body is still searched next to the entry.
  for (const char* query : {"entry title", "heading two", "revenue table", "summary.docx", "docx_import", "short",
                            "searchable", "body words"}) {
    EXPECT_EQ(searchDocuments({doc}, query).size(), 1u) << query;
  }
  // The digit also stands in updated_at and in the block count 1.5, so an empty result means that
  // neither of these is searched.
  EXPECT_TRUE(searchDocuments({doc}, "5").empty());  // non-text headings are left out
  auto result = searchDocuments({doc}, "docx").at(0);
  EXPECT_EQ(result.score, 1 + 4 + 3);
  // The label is what follows the last separator, slash or backslash, with the ends trimmed and
  // the double blank cut to one.
  EXPECT_EQ(result.sourceLabel, "q1 summary.docx");
  EXPECT_EQ(result.documentType, "docx_import");
  EXPECT_EQ(result.timeLabel, "2026-04-04");
  // Counts that are zero or not numbers are dropped, while 1.5 is kept as it is. The names are not
  // in plain byte order, which would put Heading ahead of codeBlock.
  EXPECT_EQ(result.blockSummary, "codeBlock 1.5, Heading 2, paragraph 3");
  EXPECT_EQ(result.snippet, "Searchable words about revenue");
}

TEST(SearchDocuments, EntryMembersOfTheWrongKindCountAsAbsent) {
  Json doc = document("x", "Title", {paragraph("Body text")});
  // Each wrong value sends its field on to the next source: the number gives way to the last part
  // of the display path, the array to the default type, false to the body text, and the string to
  // counts taken from the body.
  doc["meta_json"]["local_search_index"] = Json{{"source_file_name", 12},
                                                {"redacted_source_path_for_display", "/home/a/b/Secret.pdf"},
                                                {"document_type", Json::array()},
                                                {"searchable_text", false},
                                                {"block_type_summary", "text"}};
  auto result = searchDocuments({doc}, "").at(0);
  EXPECT_EQ(result.sourceLabel, "Secret.pdf");
  EXPECT_EQ(result.documentType, "liro_document");
  EXPECT_EQ(result.snippet, "Body text");
  EXPECT_EQ(result.blockSummary, "paragraph 1");

  Json notObject = document("y", "T");
  notObject["meta_json"]["local_search_index"] = "source_file_name";
  EXPECT_EQ(searchDocuments({notObject}, "").at(0).sourceLabel, "Local LIRO document");

  Json slashes = document("z", "T");
  slashes["meta_json"]["local_search_index"] = Json{{"source_file_name", "///"}};
  EXPECT_EQ(searchDocuments({slashes}, "").at(0).sourceLabel, "///");
  // A blank name is still a string, so it is chosen ahead of the display path, unlike the number
  // 12 above. Once trimmed it is empty, and the label falls to the default instead of used.pdf.
  slashes["meta_json"]["local_search_index"] = Json{{"source_file_name", "   "},
                                                    {"redacted_source_path_for_display", "used.pdf"}};
  EXPECT_EQ(searchDocuments({slashes}, "").at(0).sourceLabel, "Local LIRO document");
}

TEST(SearchDocuments, PreviewDateAndBlockFallbacks) {
  Json bare = document("bare", "Only a title");
  bare["body_json"] = Json{{"type", "doc"}, {"content", Json::array({Json{{"type", "paragraph"}}})}};
  auto result = searchDocuments({bare}, "").at(0);
  EXPECT_EQ(result.snippet, "Only a title");
  EXPECT_EQ(result.timeLabel, "2026-01-01");
  EXPECT_EQ(result.blockSummary, "paragraph 1");

  Json body = document("b", "", {Json{{"type", "heading"}, {"attrs", {{"level", 1}}}, {"content", Json::array({Json{{"type", "text"}, {"text", "H"}}})}},
                                 paragraph("one"), paragraph("two")});
  body.erase("updated_at");
  result = searchDocuments({body}, "").at(0);
  EXPECT_EQ(result.title, "Untitled");
  EXPECT_EQ(result.blockSummary, "heading 1, paragraph 2");
  EXPECT_EQ(result.timeLabel, "2026-01-01");  // from created_at

  // Blocks are counted at every depth: one list holding two items with a paragraph each gives 1, 2
  // and 2. The doc root is not counted.
  Json list = document("l", "L", {Json{{"type", "bulletList"},
                                       {"content", Json::array({Json{{"type", "listItem"}, {"content", Json::array({paragraph("a")})}},
                                                                Json{{"type", "listItem"}, {"content", Json::array({paragraph("b")})}}})}}});
  EXPECT_EQ(searchDocuments({list}, "").at(0).blockSummary, "bulletList 1, listItem 2, paragraph 2");

  Json empty = document("e", "E");
  empty["body_json"] = Json{{"type", "doc"}};
  EXPECT_EQ(searchDocuments({empty}, "").at(0).blockSummary, "no indexed blocks");
}

TEST(SearchDocuments, OddRecordsNeitherCrashNorMatchWrongly) {
  Json odd = Json{{"id", "odd"}, {"title", 42}, {"body_json", 7}, {"meta_json", nullptr}, {"updated_at", 3}};
  Json deep = document("deep", "Deep");
  // node moves down by pointing at the child just stored. This holds because a level's array is
  // not touched again once the walk is below it; adding to it later could move the child and leave
  // the pointer dangling.
  Json* node = &deep["body_json"];
  for (int i = 0; i < 900; ++i) {  // as deep as stored records can be
    (*node)["content"] = Json::array({Json{{"type", "blockquote"}}});
    node = &(*node)["content"][0];
  }
  (*node)["text"] = "bottom";
  auto results = searchDocuments({odd, deep, Json::array(), Json("text")}, "");
  EXPECT_EQ(results.size(), 4u);
  // The text hangs on a blockquote, not on a text node, so finding it takes a walk of the full
  // depth that also reads text on other node types.
  auto bottom = searchDocuments({odd, deep}, "bottom");
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0].blockSummary, "blockquote 900");
}

TEST(SearchDocuments, ACacheGivesTheSameResultsAndFollowsChanges) {
  std::vector<DocumentRecord> docs;
  for (int i = 0; i < 30; ++i) {
    docs.push_back(document("d" + std::to_string(i), "Title " + std::to_string(i),
                            {paragraph(i % 3 == 0 ? "alpha beta" : "gamma")},
                            "2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i % 28 + 1) + "T00:00:00.000Z"));
  }
  SearchCorpusCache cache;
  for (const char* query : {"", "alpha", "title 1", "gamma title", "missing"}) {
    auto plain = searchDocuments(docs, query, 50);
    auto cached = searchDocuments(docs, query, 50, &cache);
    ASSERT_EQ(plain.size(), cached.size()) << query;
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].toJson(), cached[i].toJson()) << query;
  }
  EXPECT_EQ(cache.size(), 30u);
  // A changed document (new updated_at) is searched by its new text.
  docs[1]["body_json"]["content"][0] = paragraph("alpha now");
  docs[1]["updated_at"] = "2027-01-01T00:00:00.000Z";
  auto results = searchDocuments(docs, "alpha", 50, &cache);
  // d1 held gamma before. Its 1 point for alpha only equals that of the other alpha rows, and the
  // 2027 time then puts it first.
  EXPECT_EQ(results.at(0).document["id"], "d1");
  EXPECT_EQ(results.at(0).snippet, "alpha now");
  // Documents no longer given are forgotten.
  docs.resize(5);
  // The result is not needed: searching a shorter list is what drops the other 25 entries.
  searchDocuments(docs, "", 50, &cache);
  EXPECT_EQ(cache.size(), 5u);
}

// Only the best `limit` hits are put in order; they are the first ones of the full order (score,
// then the later updated_at, then the position given), equal scores and times included.
TEST(SearchDocuments, TheBestOfALimitAreTheFirstOfTheFullOrder) {
  std::vector<DocumentRecord> docs;
  for (int i = 0; i < 60; ++i) {
    Json doc = document("d" + std::to_string(i), (i % 3 ? "Budget " : "Plan ") + std::to_string(i),
                        {paragraph(i % 4 ? "quarterly budget" : "notes")},
                        "2026-01-0" + std::to_string(1 + i % 4) + "T00:00:00.000Z");
    // Rows without updated_at rank behind equal scores that have one. d0 matches notes but is not
    // among the first three below, although its created_at equals the updated_at of d4.
    if (i % 7 == 0) doc.erase("updated_at");
    if (i == 13) doc["trashed_at"] = "2026-02-01T00:00:00.000Z";
    docs.push_back(doc);
  }
  // The same id twice with different times: both are searched as given.
  docs.push_back(document("d5", "Budget again", {}, "2026-05-01T00:00:00.000Z"));
  struct Case {
    const char* query;
    std::vector<std::string> firstThree;
  };
  // For budget, the 9-point rows with the latest January date have i % 4 == 3. Of these, 3 and 15
  // are titled Plan and 7 has no time, so 11 and 19 follow the newer d5.
  const Case cases[] = {
      {"", {"d5", "d3", "d11"}},
      {"budget", {"d5", "d11", "d19"}},
      {"plan", {"d3", "d15", "d27"}},
      {"notes", {"d4", "d8", "d12"}},
  };
  SearchCorpusCache cache;
  for (const auto& c : cases) {
    // A limit of docs.size() cannot cut anything, so this run gives the full order that the
    // shorter runs are compared with.
    const auto all = searchDocuments(docs, c.query, docs.size());
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{10}, all.size()}) {
      const auto best = searchDocuments(docs, c.query, limit);
      const auto cached = searchDocuments(docs, c.query, limit, &cache);
      ASSERT_EQ(best.size(), std::min(limit, all.size())) << c.query;
      ASSERT_EQ(cached.size(), best.size()) << c.query;
      for (std::size_t i = 0; i < best.size(); ++i) {
        EXPECT_EQ(best[i].toJson(), all[i].toJson()) << c.query << " " << limit << " " << i;
        EXPECT_EQ(cached[i].toJson(), all[i].toJson()) << c.query << " " << limit << " " << i;
      }
    }
    const std::vector<std::string> order = ids(all);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3), c.firstThree) << c.query;
    for (std::size_t i = 1; i < all.size(); ++i) {
      // The full order: score, then updated_at (later first); equals keep the order given.
      ASSERT_GE(all[i - 1].score, all[i].score);
      if (all[i - 1].score == all[i].score) {
        EXPECT_GE(compareUtf16(stringMember(all[i - 1].document, "updated_at"), stringMember(all[i].document, "updated_at")), 0);
      }
    }
  }
  // Searching the prepared corpora gives the same as preparing on the way.
  cache.prepare(docs);
  EXPECT_EQ(ids(cache.search(docs, "budget", 10)), ids(searchDocuments(docs, "budget", 10)));
}

TEST(MakeSearchSnippet, WindowsAroundTheFirstMatch) {
  // The match is at 100, so the window opens 48 units earlier at 52 and runs 168 units to 220. The
  // needle ends at 106, which leaves 114 letters b.
  std::string text = std::string(100, 'a') + "needle" + std::string(294, 'b');
  std::string snippet = makeSearchSnippet(text, "needle");
  EXPECT_EQ(snippet, "... " + std::string(48, 'a') + "needle" + std::string(114, 'b') + " ...");

  // Dots mark only a side where text was cut. In the END row the match at 60 opens the window at
  // 12, so the front gets dots, but the text ends at 63, inside the window, and the back gets
  // none.
  struct Case {
    std::string text, query, expected;
  } cases[] = {
      {"", "x", "No local preview text indexed yet."},
      {" \n\t ", "x", "No local preview text indexed yet."},
      {"short   text\n here", "", "short text here"},
      {"short text", "zzz", "short text"},
      {std::string(200, 'x'), "", std::string(168, 'x') + " ..."},
      {std::string(60, 'x') + "END", "end", "... " + std::string(48, 'x') + "END"},
      {"second first", "first second", "second first"},  // the earliest of the terms' positions
  };
  for (const auto& c : cases) EXPECT_EQ(makeSearchSnippet(c.text, c.query), c.expected) << c.text;
}

TEST(MakeSearchSnippet, CountsUtf16CodeUnits) {
  // Each emoji is two UTF-16 code units: 30 of them put the match at position 60.
  std::string emoji;
  for (int i = 0; i < 30; ++i) emoji += "😀";
  std::string snippet = makeSearchSnippet(emoji + "찾기" + std::string(200, 'z'), "찾기");
  // The window starts at 12 (6 emoji in), and ends 168 units later.
  std::string expected = "... ";
  // 24 emoji make 48 units, the two syllables 2 and the letters z 118, together the 168 of the
  // window.
  for (int i = 0; i < 24; ++i) expected += "😀";
  expected += "찾기" + std::string(118, 'z') + " ...";
  EXPECT_EQ(snippet, expected);
  EXPECT_EQ(utf16Length(snippet), 4u + 168u + 4u);
}

TEST(SearchText, NormalisingAndBodyText) {
  EXPECT_EQ(normalizeSearchText(" a \u00a0\u2028 b\r\n\tc  "), "a b c");
  EXPECT_EQ(searchQueryTerms("  Foo\u3000BAR  baz "), (std::vector<std::string>{"foo", "bar", "baz"}));
  Json body = Json::parse(R"({"type":"doc","text":"ignored","content":[
      {"type":"paragraph","content":[{"type":"text","text":"Hello "},{"type":"text","text":"world"}]},
      {"type":"paragraph"},
      {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":" item\n"}]}]}]}]})");
  // The text on the doc root is passed over, the empty paragraph adds nothing, and the item is
  // reached through the list's nesting.
  EXPECT_EQ(documentBodyText(body), "Hello world item");
}

}  // namespace
}  // namespace liro
