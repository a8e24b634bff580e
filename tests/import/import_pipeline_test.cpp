/*
 * Runs small in-memory files through the local import and checks the resulting document, report
 * and search entry against written-out values. A file and options with a pinned clock and id go
 * into importLocalDocument, which returns a preview or throws an error carrying a failed report.
 * The later tests take a preview further: it is marked as committed first and then stored through
 * commitDocument. Format detection, file names, report labels and block builders are also tested
 * directly, without an import. The expected values rely on the pinned time and id, so a change to
 * either has to be carried into the literals.
 */
#include "import/import_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/ids.h"
#include "import/import_preview.h"
#include "model/document.h"
#include "model/document_file.h"

namespace liro {
namespace {

using ::testing::ElementsAre;

// Times are compared as strings, so this has to keep the exact form the clock gives, milliseconds
// included. The expected report below spells the same time out and must change along with it.
constexpr const char* kNow = "2024-05-06T07:08:09.010Z";

// The factory holds its own copy of the id, so the options can outlive this call. It returns that
// same id for each import, so a test that needs distinct ids must not use these options.
ImportOptions fixedOptions(std::string id = "doc-1") {
  ImportOptions options;
  options.now = Clock::fixedIso(kNow);
  options.idFactory = [id] { return id; };
  return options;
}

ImportFile textFile(std::string name, std::string text, std::string mediaType = {}) {
  ImportFile file;
  file.name = std::move(name);
  // The size has to be read before the text is moved into bytes below; afterwards the string no
  // longer has a dependable length.
  file.size = text.size();
  // The odd 123 milliseconds show up in the expected times as 20.123Z, so a time rounded to whole
  // seconds would be noticed.
  file.lastModifiedMs = 1700000000123;
  file.mediaType = std::move(mediaType);
  file.bytes = std::move(text);
  return file;
}

// Returns a copy of the caught error, so the caller can look at its message and report outside the
// catch. The fatal gtest macros work only in functions that return void, so an import that
// succeeds is recorded with ADD_FAILURE and an empty error is returned.
LocalDocumentImportError importFailure(const ImportFile& file) {
  try {
    importLocalDocument(file, fixedOptions());
  } catch (const LocalDocumentImportError& e) {
    return e;
  }
  ADD_FAILURE() << "the import of " << file.name << " did not fail";
  return LocalDocumentImportError("", Json::object());
}

TEST(ImportSourceDetection, ExtensionDecidesBeforeMediaType) {
  struct Case {
    const char* name;
    const char* mediaType;
    // Empty when neither the name nor the media type leads to a format.
    std::optional<std::string> format;
  };
  // A known extension wins even against a conflicting media type: notes.txt sent as text/html
  // stays txt. For names without an extension the media type decides, ignoring case, outer spaces
  // and anything after the semicolon. It must match in full, so text/htmlx gives nothing. In
  // dir.md/file the dot belongs to the folder and does not count.
  const Case cases[] = {
      {"Report.DOCX", "", "docx"},
      {"notes.markdown", "", "markdown"},
      {"notes.md", "text/plain", "markdown"},
      {"page.HTM", "", "html"},
      {"page.html", "text/html", "html"},
      {"scan.pdf", "application/pdf", "pdf_text"},
      {"a.txt", "", "txt"},
      {"README", "text/plain; charset=utf-8", "txt"},
      {"data.csv", "text/csv", std::nullopt},
      {"archive.zip", "", std::nullopt},
      {"no-extension", "", std::nullopt},
      {"dir.md/file", "", std::nullopt},
      {"page.xhtml", "", "html"},
      {"page.XHT", "application/xhtml+xml", "html"},
      {"page.html5", "", "html"},
      {"page", "text/html", "html"},
      {"page", " Text/HTML ; charset=utf-8", "html"},
      {"page", "application/xhtml+xml", "html"},
      {"page", "text/htmlx", std::nullopt},
      {"notes.txt", "text/html", "txt"},
      {"notes.md", "text/html", "markdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectImportSourceFormat(c.name, c.mediaType), c.format);
  }
}

TEST(ImportFileNames, TitleBaseNameAndExtension) {
  struct Case {
    const char* name;
    const char* base;
    const char* extension;
    const char* title;
  };
  // Both slash kinds separate folders, and only the last dot starts the extension, which is
  // lowercased while the base name keeps its case. The title drops the extension and outer spaces.
  // Two rows are special: ".md" is all extension, so its title falls back to a fixed text, while
  // "trailing." has the extension "." but keeps the dot in its title.
  const Case cases[] = {
      {"report.final.v2.docx", "report.final.v2.docx", ".docx", "report.final.v2"},
      {"C:\\Users\\kim\\Plan.MD", "Plan.MD", ".md", "Plan"},
      {"/home/kim/notes.txt", "notes.txt", ".txt", "notes"},
      {"  spaced name  .txt", "  spaced name  .txt", ".txt", "spaced name"},
      {"README", "README", "", "README"},
      {".md", ".md", ".md", "Imported document"},
      {"trailing.", "trailing.", ".", "trailing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(importBaseName(c.name), c.base);
    EXPECT_EQ(importFileExtension(c.name), c.extension);
    EXPECT_EQ(importFileTitle(c.name), c.title);
  }
}

TEST(ImportPipeline, BuildsThePreviewDocumentReportAndSearchEntry) {
  // The folder is there to prove that it is dropped: the last check searches the whole serialised
  // preview for it. The double space in "First  paragraph." separates the fields that keep
  // whitespace from those that collapse it.
  ImportFile file = textFile("/private/path/plan.md", "# Plan\n\nFirst  paragraph.\n\n- one\n- two\n");
  ImportPreview preview = importLocalDocument(file, fixedOptions());

  const Json& doc = preview.document;
  EXPECT_TRUE(validateDocumentRecord(doc).ok);
  EXPECT_EQ(doc["id"], "doc-1");
  EXPECT_EQ(doc["workspace_id"], "local-workspace");
  EXPECT_EQ(doc["title"], "Plan");
  EXPECT_EQ(doc["created_at"], kNow);
  EXPECT_EQ(doc["updated_at"], kNow);
  EXPECT_EQ(doc["body_schema_version"], 1);
  const Json& meta = doc["meta_json"];
  EXPECT_EQ(meta["viewMode"], "split");
  EXPECT_EQ(meta["scrollSync"], true);
  EXPECT_EQ(meta["lastOpenedAt"], kNow);
  // The raw string stops just after the opening quote of imported_at, so the time, the closing
  // quote and the brace are appended to it.
  EXPECT_EQ(meta["import_preview"], Json::parse(R"({"status":"preview","source_format":"markdown",
                                                   "source_file_name":"plan.md","imported_at":")" +
                                                std::string(kNow) + "\"}"));
  EXPECT_EQ(meta["import_report"], preview.report);
  // The entry is held once, in the document.
  ASSERT_TRUE(meta.contains("local_search_index"));
  // Addresses are compared because an equal second copy would pass a comparison by value.
  EXPECT_EQ(&meta["local_search_index"], &preview.localSearchIndex());
  EXPECT_TRUE(isImportPreviewDocument(doc));

  // The length 30 belongs to "Plan", "First  paragraph." and "one two" joined by newlines: 4 + 1 +
  // 17 + 1 + 7. The three paragraphs are the one in the text and one inside each list item. The
  // summary lists no doc, text or listItem nodes, although countBlockTypes does count them.
  const Json expectedReport = Json::parse(R"({
    "status": "preview", "source_format": "markdown", "source_file_name": "plan.md",
    "source_file_extension": ".md", "importer_version": "0.1.0", "imported_at": "2024-05-06T07:08:09.010Z",
    "extraction_summary": {"title": "Plan", "plain_text_length": 30, "heading_count": 1, "table_count": 0,
                           "block_type_summary": {"heading": 1, "paragraph": 3, "bulletList": 1}},
    "unsupported_construct_codes": [], "warnings": [],
    "privacy": {"source_bytes_uploaded": false, "source_text_uploaded": false,
                "full_source_path_stored": false, "cloud_ai_used": false},
    "preview_policy": {"original_preview": "best_effort_faithful",
                       "edit_and_export": "clean_regenerated_from_liro_structure"}})");
  EXPECT_EQ(preview.report, expectedReport);

  const Json& entry = preview.localSearchIndex();
  EXPECT_EQ(entry["document_id"], "doc-1");
  EXPECT_EQ(entry["headings"], Json::array({"Plan"}));
  EXPECT_EQ(entry["tables_summary"], Json::array());
  // 39 is the size of the source in bytes, markup and newlines included, unlike the 30 characters
  // of extracted text in the report.
  EXPECT_EQ(entry["metadata_summary"], Json::parse(R"({"file_size": 39, "source_format": "markdown",
                                                     "importer_version": "0.1.0", "full_source_path_stored": false})"));
  EXPECT_EQ(entry["source_file_name"], "plan.md");
  EXPECT_EQ(entry["redacted_source_path_for_display"], "plan.md");
  // The handle hashes the base name, size and modification time, so neither the folder nor the
  // content takes part in it.
  EXPECT_EQ(entry["local_source_handle"], "local-import:" + fnv1aBase36("plan.md:39:1700000000123"));
  // The file carries a single time, its last modification, and both fields are filled from it.
  EXPECT_EQ(entry["created_time"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(entry["modified_time"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(entry["imported_at"], kNow);
  EXPECT_EQ(entry["document_type"], "markdown_document");
  EXPECT_EQ(entry["block_type_summary"], expectedReport["extraction_summary"]["block_type_summary"]);
  // The summary turns each run of whitespace into one space, while the searchable text keeps the
  // double space and the line breaks. "Plan" stands twice ahead of the body text there, and the
  // third one is the body's own first line.
  EXPECT_EQ(entry["ai_summary"], "Plan First paragraph. one two");
  EXPECT_EQ(entry["searchable_text"], "Plan\nPlan\nPlan\nFirst  paragraph.\none two");
  // No full path anywhere.
  EXPECT_EQ(preview.toJson().dump().find("/private/path"), std::string::npos);
}

TEST(ImportPipeline, FileWithoutSizeOrTimeGetsNullsAndZeroesInItsHandle) {
  ImportFile file = textFile("a.txt", "x");
  // A missing size and a time of zero both mean unknown. The entry shows them as null, not as 0
  // bytes or a date in 1970, but the handle still needs a value in each place and takes 0.
  file.size.reset();
  file.lastModifiedMs = 0;
  ImportPreview preview = importLocalDocument(file, fixedOptions());
  const Json& entry = preview.localSearchIndex();
  EXPECT_TRUE(entry["metadata_summary"]["file_size"].is_null());
  EXPECT_TRUE(entry["created_time"].is_null());
  EXPECT_TRUE(entry["modified_time"].is_null());
  EXPECT_EQ(entry["local_source_handle"], "local-import:" + fnv1aBase36("a.txt:0:0"));
}

TEST(ImportPipeline, SameFileTwiceSameHandleDifferentIds) {
  ImportFile file = textFile("same.txt", "hello");
  // No id factory is set, so the default one has to give a new id for each import even though the
  // clock stands still. The handle depends on the file alone and stays the same.
  ImportOptions options;
  options.now = Clock::fixedIso(kNow);
  ImportPreview first = importLocalDocument(file, options);
  ImportPreview second = importLocalDocument(file, options);
  EXPECT_EQ(first.localSearchIndex()["local_source_handle"], second.localSearchIndex()["local_source_handle"]);
  EXPECT_NE(first.document["id"], second.document["id"]);
}

TEST(ImportPipeline, AiSummaryIsCutAfter177Characters) {
  std::string words;
  // Sixty times "word" with collapsed whitespace gives 60 * 5 - 1 = 299 characters, well over the
  // limit. The cut after 177 falls inside a word, behind "wo", and the three dots bring the length
  // to 180.
  for (int i = 0; i < 60; ++i) words += "word\t\n ";
  ImportPreview preview = importLocalDocument(textFile("long.txt", words), fixedOptions());
  const std::string summary = preview.localSearchIndex()["ai_summary"];
  EXPECT_EQ(summary.size(), 180u);
  EXPECT_EQ(summary.substr(0, 15), "word word word ");
  EXPECT_EQ(summary.substr(177), "...");
  // 180 is the longest text that stays whole. One character more and it is cut to 177, so that the
  // dots still fit within 180.
  EXPECT_EQ(shortenForSummary(std::string(180, 'a')), std::string(180, 'a'));
  EXPECT_EQ(shortenForSummary(std::string(181, 'a')), std::string(177, 'a') + "...");
  // Lengths count UTF-16 units: an emoji takes two.
  std::string emoji;
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
  // The 100 emoji take 200 units, so the text is cut. Unit 177 would be the first half of the 89th
  // emoji; that half is dropped, which leaves 88 whole emoji of four bytes each and never broken
  // UTF-8.
  EXPECT_EQ(shortenForSummary(emoji), std::string(emoji.substr(0, 88 * 4)) + "...");
}

TEST(ImportPipeline, UnsupportedFileFailsWithAFailedReport) {
  LocalDocumentImportError error = importFailure(textFile("data.csv", "a,b", "text/csv"));
  EXPECT_STREQ(error.what(), "지원하지 않는 파일 형식입니다: data.csv");
  EXPECT_EQ(error.name(), "LocalDocumentImportError");
  EXPECT_EQ(error.code(), "unsupported_file_extension");
  const Json& report = error.report();
  EXPECT_EQ(report["status"], "failed");
  // No format was detected for this file, and the failed report then names txt. The code and the
  // warning tell this apart from a real text file.
  EXPECT_EQ(report["source_format"], "txt");
  EXPECT_EQ(report["source_file_name"], "data.csv");
  EXPECT_EQ(report["source_file_extension"], ".csv");
  // A failed report keeps the full shape with zero counts, and its title still comes from the file
  // name, so the label below can be built from it as from any other report.
  EXPECT_EQ(report["extraction_summary"], Json::parse(R"({"title":"data","plain_text_length":0,"heading_count":0,
                                                        "table_count":0,"block_type_summary":{}})"));
  EXPECT_EQ(report["unsupported_construct_codes"], Json::array({"unsupported_file_extension"}));
  EXPECT_EQ(report["warnings"], Json::array({"Unsupported file extension."}));
  EXPECT_EQ(report["privacy"], importPrivacyRecord());
  EXPECT_EQ(report["preview_policy"], importPreviewPolicyRecord());
  EXPECT_EQ(formatImportReportLabel(report), "txt: 0 chars, 0 headings, unsupported 1");
}

TEST(ImportPipeline, OtherAdapterFailuresAreWrapped) {
  // A decimal reference beyond U+10FFFF fails inside the HTML reader.
  LocalDocumentImportError error = importFailure(textFile("bad.html", "<p>&#1114112;</p>"));
  // The reader's own message follows a general prefix here and also stands alone as the warning.
  // 1114112 is 0x110000, one past the last code point.
  EXPECT_STREQ(error.what(), "문서 import 중 오류가 발생했습니다: Invalid code point 1114112");
  // Detection had already succeeded when the reader failed, so the real format is kept, unlike in
  // the unsupported case above.
  EXPECT_EQ(error.report()["source_format"], "html");
  EXPECT_EQ(error.report()["unsupported_construct_codes"], Json::array({"import_adapter_error"}));
  EXPECT_EQ(error.report()["warnings"], Json::array({"Invalid code point 1114112"}));
}

TEST(ImportReportLabel, CountsAndUnsupportedPart) {
  Json report = Json::parse(R"({"source_format":"markdown","extraction_summary":{"plain_text_length":0,
                                "heading_count":0},"unsupported_construct_codes":[]})");
  // An empty list of codes leaves the unsupported part out altogether instead of showing a zero.
  EXPECT_EQ(formatImportReportLabel(report), "markdown: 0 chars, 0 headings");
  report["source_format"] = "docx";
  report["extraction_summary"]["plain_text_length"] = 1520;
  report["extraction_summary"]["heading_count"] = 4;
  // The label shows how many codes there are and not which ones, so any single entry gives
  // "unsupported 1".
  report["unsupported_construct_codes"] = Json::array({"x"});
  EXPECT_EQ(formatImportReportLabel(report), "docx: 1520 chars, 4 headings, unsupported 1");
}

TEST(ImportPreviewLifecycle, CommitMarksThePreview) {
  ImportPreview preview = importLocalDocument(textFile("a.md", "# A"), fixedOptions());
  // The preview is passed as an lvalue and therefore copied, which lets the checks below compare
  // the result with the unchanged original.
  Json committed = markImportCommitted(preview.document, "2024-06-01T00:00:00.000Z");
  EXPECT_FALSE(isImportPreviewDocument(committed));
  EXPECT_EQ(committed["updated_at"], "2024-06-01T00:00:00.000Z");
  // Marking moves only the update time; the creation time stays that of the import.
  EXPECT_EQ(committed["created_at"], kNow);
  const Json& marker = committed["meta_json"]["import_preview"];
  EXPECT_EQ(marker["status"], "committed");
  EXPECT_EQ(marker["committed_at"], "2024-06-01T00:00:00.000Z");
  // The marker is extended and not replaced: the fields written by the import remain next to the
  // new status and time.
  EXPECT_EQ(marker["source_file_name"], "a.md");
  EXPECT_EQ(committed["meta_json"]["import_report"], preview.report);
  EXPECT_TRUE(isImportPreviewDocument(preview.document));  // the original is untouched

  // A marker that is not an object is dropped; a document without one only gets its time.
  Json odd = preview.document;
  odd["meta_json"]["import_preview"] = "preview";
  EXPECT_FALSE(isImportPreviewDocument(odd));
  EXPECT_FALSE(markImportCommitted(odd, kNow)["meta_json"].contains("import_preview"));
  CreateDocumentOptions create;
  create.id = "x";
  create.workspaceId = "local-workspace";
  // This document never went through an import, so marking it must not give it a marker or touch
  // anything else in its metadata.
  Json plain = createDocumentRecord(create);
  EXPECT_EQ(markImportCommitted(plain, kNow)["meta_json"], plain["meta_json"]);
}

TEST(ImportPreviewLifecycle, CommittedDocumentPassesTheCommitPath) {
  ImportPreview preview = importLocalDocument(textFile("a.md", "# A\n\ntext"), fixedOptions());
  InMemoryDocumentPersistence persistence;
  // Marking comes before the commit: commitDocument stores what it is given, and the status it
  // finds is the one that stays with the document.
  Json committed = commitDocument(persistence, markImportCommitted(preview.document, kNow), Clock::fixedIso(kNow));
  auto stored = persistence.getDocument("doc-1");
  // Stops the test here if nothing was stored, since the lines below dereference the result. They
  // read the stored document and not the returned one, to prove that the marker reached the
  // persistence.
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["meta_json"]["import_preview"]["status"], "committed");
  EXPECT_EQ((*stored)["meta_json"]["import_preview"]["committed_at"], kNow);
}

TEST(ImportBlockBuilders, NodesAndTexts) {
  EXPECT_EQ(buildParagraph("  hi  "), Json::parse(R"({"type":"paragraph","content":[{"type":"text","text":"hi"}]})"));
  // A blank text gives a paragraph without a content key, not one holding an empty text node.
  EXPECT_EQ(buildParagraph(" \t"), Json::parse(R"({"type":"paragraph"})"));
  // Heading levels are held between 1 and 3, so 0 is raised to 1 and 6 is lowered to 3.
  EXPECT_EQ(buildHeading("H", 0)["attrs"]["level"], 1);
  EXPECT_EQ(buildHeading("H", 6)["attrs"]["level"], 3);
  // Code is the exception to trimming: leading spaces, the line break and the trailing space all
  // stay.
  EXPECT_EQ(buildCodeBlock("  a\n b "), Json::parse(R"({"type":"codeBlock","content":[{"type":"text","text":"  a\n b "}]})"));
  EXPECT_EQ(buildOrderedList({"a"}), Json::parse(R"({"type":"orderedList","content":[{"type":"listItem",
            "content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]})"));
  // A body without blocks gets one paragraph with a fixed notice, so a document always has at
  // least one block.
  EXPECT_EQ(buildDocument({}), Json::parse(R"({"type":"doc","content":[{"type":"paragraph",
            "content":[{"type":"text","text":"Imported file contained no readable text."}]}]})"));
  ContentNode body = buildDocument({buildHeading("T", 1), buildBulletList({"a", "b"}), buildParagraph("")});
  EXPECT_EQ(nodeText(body["content"][1]), "a b");
  // The blank last paragraph adds no line, and the two list items share one because the list is a
  // single top-level block.
  EXPECT_EQ(topLevelText(body), "T\na b");
  // The count covers the whole tree, root included. The three texts are T, a and b; the three
  // paragraphs are one in each list item and the blank one, which counts although it has no text.
  EXPECT_EQ(countBlockTypes(body), Json::parse(R"({"doc":1,"heading":1,"text":3,"bulletList":1,"listItem":2,"paragraph":3})"));
  EXPECT_THAT(headingTexts(body), ElementsAre("T"));
}

}  // namespace
}  // namespace liro
