/*
 * Checks which risk records and summary the render diagnostics derive from a document or an import
 * report, and how records and the session id are kept in a key-value store. Most tests build small
 * JSON trees, wrap them with inputFor() and pass them to runRenderDiagnostics(). A finding yields
 * one record per channel, so the expected sizes are findings times channels, with three channels
 * when the input names none. Later tests go through the log, with unreadable contents and a store
 * that throws, and end with the diagnose command.
 */
#include <gtest/gtest.h>

#include "base/ids.h"
#include "diagnostics/render_diagnostics.h"
#include "model/document_file.h"
#include "store/key_value_store.h"
#include "store/storage_errors.h"
#include "test_support.h"

namespace liro {
namespace {

const char* kNow = "2026-03-04T05:06:07.089Z";

// Arrays are spelled Json::array() throughout because a braced list whose elements are all pairs
// starting with a string would become an object instead.
Json docWith(Json blocks, Json meta = Json::object()) {
  return {{"id", "d"}, {"title", "T"}, {"body_json", {{"type", "doc"}, {"content", std::move(blocks)}}}, {"meta_json", std::move(meta)}};
}

// Builds rows of empty cells, so table(2, 3) has 2 rows and 3 columns. A null attrs leaves the key
// out altogether rather than storing null.
Json table(int rows, int cols, Json attrs = nullptr) {
  Json content = Json::array();
  for (int r = 0; r < rows; ++r) {
    Json cells = Json::array();
    for (int c = 0; c < cols; ++c) cells.push_back({{"type", "tableCell"}});
    content.push_back({{"type", "tableRow"}, {"content", cells}});
  }
  Json t = {{"type", "table"}, {"content", content}};
  if (!attrs.is_null()) t["attrs"] = attrs;
  return t;
}

// The fixed session id and clock make records reproducible, so they can be compared whole.
// Channels and storage stay unset; tests that need them set them on the returned input.
RenderDiagnosticsInput inputFor(std::optional<Json> document, std::optional<Json> report = std::nullopt) {
  RenderDiagnosticsInput input;
  input.document = std::move(document);
  input.importReport = std::move(report);
  input.anonymousSessionId = "anon_sig_test";
  input.now = Clock::fixedIso(kNow);
  return input;
}

// Gives a report with an empty extraction, so findings come from the codes alone. Codes are passed
// on as given, duplicates included, and a test may overwrite the status and counts afterwards.
Json failedReport(const std::string& format, Json codes) {
  return {{"status", "failed"},
          {"source_format", format},
          {"extraction_summary", {{"title", "x"}, {"plain_text_length", 0}, {"heading_count", 0}, {"table_count", 0},
                                  {"block_type_summary", Json::object()}}},
          {"unsupported_construct_codes", std::move(codes)}};
}

TEST(RenderDiagnostics, OneTableGivesOneRecordPerChannel) {
  const auto report = runRenderDiagnostics(inputFor(docWith(Json::array({table(2, 3)}))));
  EXPECT_EQ(report.status, "warning");
  ASSERT_EQ(report.records.size(), 3u);
  // These counts are over records, not findings: one table on three channels counts as 3, while
  // its message appears once.
  EXPECT_EQ(report.issueCount, 3);
  EXPECT_EQ(report.repairableCount, 3);
  EXPECT_EQ(report.commitBlockingCount, 0);
  EXPECT_EQ(report.userMessages, std::vector<std::string>{"Table-like structure may overflow on mobile output."});
  const Json expectedFirst = {{"anonymous_session_id", "anon_sig_test"},
                              {"channel", "generic_html"},
                              {"source_format", "liro_json"},
                              {"block_type", "table"},
                              {"structure_signature", "sig_" + fnv1aBase36("table|cols:3|rows:2|inline_width:false|nested:false")},
                              {"failure_code", "mobile_overflow"},
                              {"fix_code", "wrap_table_scroll_x"},
                              {"fix_result", "not_attempted"},
                              {"renderer_version", "liro_renderer_v0.1.0"},
                              {"created_at", kNow}};
  EXPECT_EQ(report.records[0], expectedFirst);
  EXPECT_EQ(report.records[1]["channel"], "markdown");
  EXPECT_EQ(report.records[2]["channel"], "docx");
  // The log drops entries that are not valid records, so whatever the check produces has to pass
  // this validation.
  for (const auto& record : report.records) EXPECT_TRUE(isValidRenderDiagnosticRecord(record));
}

TEST(RenderDiagnostics, PlainDocumentPassesAndTheStoreKeepsNothing) {
  const Json document = docWith(Json::array({{{"type", "paragraph"}, {"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}}}));
  const auto report = runRenderDiagnostics(inputFor(document));
  EXPECT_EQ(report.status, "pass");
  EXPECT_TRUE(report.records.empty());
  EXPECT_EQ(report.userMessages, std::vector<std::string>{kNoRenderRisksMessage});
  // Without a report the flag must be true for a check to run, and even then there must be
  // something to check. An empty object still counts as a report, so the third call runs with the
  // flag false.
  EXPECT_FALSE(renderDiagnosticsFor(document, std::nullopt, false, nullptr));
  EXPECT_FALSE(renderDiagnosticsFor(std::nullopt, std::nullopt, true, nullptr));
  EXPECT_TRUE(renderDiagnosticsFor(document, Json::object(), false, nullptr));  // a report was passed
}

TEST(RenderDiagnostics, NodeChecksInDocumentOrder) {
  // Covers one block per rule: the paragraph has two findings, the blank alt counts as missing,
  // the table inside the quote has two, and the div's percentage width has none, which makes five.
  const Json document = docWith(Json::array(
      {{{"type", "paragraph"}, {"attrs", {{"style", "color:red"}, {"width", "320px"}}}},
       {{"type", "image"}, {"attrs", {{"alt", "  "}}}},
       {{"type", "blockquote"}, {"content", Json::array({table(1, 2, {{"data-width", "320"}})})}},
       {{"type", "div"}, {"attrs", {{"width", "50%"}}}}}));
  RenderDiagnosticsInput input = inputFor(document);
  // A single channel gives one record per finding, so the record index follows the order in which
  // the tree is walked.
  input.channels = std::vector<std::string>{"markdown"};
  const auto report = runRenderDiagnostics(input);
  ASSERT_EQ(report.records.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {{"paragraph", "inline_style_may_be_stripped"},
                                                          {"paragraph", "fixed_width_overflow_risk"},
                                                          {"image", "missing_image_alt"},
                                                          {"table", "fixed_width_overflow_risk"},
                                                          {"table", "mobile_overflow"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(report.records[i]["block_type"], expected[i].first);
    EXPECT_EQ(report.records[i]["failure_code"], expected[i].second);
  }
  // A signature describes the block's structure and not the failure, so both findings on the
  // paragraph share it. It holds flags such as width_px:true rather than the width or style text
  // itself.
  EXPECT_EQ(report.records[0]["structure_signature"], structureSignature("paragraph|depth:1|inline_style:true|width_px:true"));
  EXPECT_EQ(report.records[1]["structure_signature"], report.records[0]["structure_signature"]);
  EXPECT_EQ(report.records[2]["structure_signature"], structureSignature("image|depth:1|has_alt:false"));
  // The quote around the table puts it at depth 2, while top-level blocks have depth 1.
  EXPECT_EQ(report.records[3]["structure_signature"], structureSignature("table|depth:2|inline_style:false|width_px:true"));
  EXPECT_EQ(report.records[4]["structure_signature"], structureSignature("table|cols:2|rows:1|inline_width:true|nested:true"));
  // Five records give four messages, because the fixed-width message arises for both the paragraph
  // and the table and is kept once.
  EXPECT_EQ(report.userMessages.size(), 4u);
}

TEST(RenderDiagnostics, FixedWidthValues) {
  // A width is flagged when it starts with digits that stand alone or are followed by px in either
  // case; text after that does not matter. A JSON number counts like its digits, while a
  // percentage, a bare unit, an empty string and a boolean do not.
  const std::pair<Json, bool> cases[] = {{"320px", true}, {"320", true}, {"50%", false}, {320, true},
                                         {"12PX wide", true}, {"px", false}, {"", false}, {true, false}};
  for (const auto& [width, flagged] : cases) {
    const auto report = runRenderDiagnostics(inputFor(docWith(Json::array({{{"type", "paragraph"}, {"attrs", {{"width", width}}}}}))));
    EXPECT_EQ(!report.records.empty(), flagged) << width;
  }
}

TEST(RenderDiagnostics, HtmlImportWithTwoTables) {
  // The code is listed twice on purpose: it must collapse to one finding.
  Json report = failedReport("html", Json::array({"table_imported_as_text_summary", "table_imported_as_text_summary"}));
  report["status"] = "preview";
  report["extraction_summary"]["table_count"] = 2;
  report["extraction_summary"]["block_type_summary"] = {{"paragraph", 4}, {"heading", 1}};
  const auto result = runRenderDiagnostics(inputFor(std::nullopt, report));
  EXPECT_EQ(result.status, "warning");
  // Two findings, the import code and the table count, on three channels give 6 records. They are
  // grouped by finding, so the second one starts at index 3.
  ASSERT_EQ(result.records.size(), 6u);
  EXPECT_EQ(result.records[0]["failure_code"], "table_imported_as_text_summary");
  EXPECT_EQ(result.records[0]["fix_result"], "passed");
  EXPECT_EQ(result.records[0]["source_format"], "html");
  // Block counts appear sorted by type name, heading before paragraph although the report lists
  // them the other way round. This keeps the signature independent of input order.
  EXPECT_EQ(result.records[0]["structure_signature"],
            structureSignature("table|source:html|code:table_imported_as_text_summary|blocks:heading:1|paragraph:4|tables:2"));
  EXPECT_EQ(result.records[3]["failure_code"], "mobile_overflow");
  EXPECT_EQ(result.records[3]["structure_signature"], structureSignature("table|source:html|count:2|flattened:true"));
  // Just the three mobile_overflow records count as repairable; those for the import code already
  // have fix_result "passed".
  EXPECT_EQ(result.repairableCount, 3);
}

TEST(RenderDiagnostics, FailedImports) {
  struct Case {
    const char* format;
    Json codes;
    const char* status;
    int blocking;
    std::vector<std::string> messages;
  };
  // Blocking counts are codes times three channels: two unreadable PDF codes give 6, the
  // unreadable docx archive gives 3. The missing document XML blocks nothing, so its status is a
  // warning even though the import itself failed.
  const Case cases[] = {
      {"pdf_text", Json::array({"pdf_text_stream_unreadable", "scanned_pdf_or_compressed_stream_later"}), "fail", 6,
       {"PDF text stream could not be read without later OCR/compressed stream support.", "Scanned or compressed PDF support is later work."}},
      {"docx", Json::array({"docx_zip_unreadable"}), "fail", 3, {"Renderer check found docx_zip_unreadable."}},
      {"docx", Json::array({"docx_document_xml_missing"}), "warning", 0, {"Renderer check found docx_document_xml_missing."}},
  };
  for (const auto& c : cases) {
    const auto report = runRenderDiagnostics(inputFor(std::nullopt, failedReport(c.format, c.codes)));
    EXPECT_EQ(report.status, c.status) << c.codes;
    EXPECT_EQ(report.commitBlockingCount, c.blocking) << c.codes;
    EXPECT_EQ(report.unsupportedCount, c.blocking) << c.codes;
    EXPECT_EQ(report.userMessages, c.messages) << c.codes;
  }
}

TEST(RenderDiagnostics, FailureRulesForOtherCodes) {
  struct Case {
    const char* code;
    const char* fix;
    const char* result;
  };
  // None of these codes has a message of its own, so the name decides. In these samples the pdf_
  // prefix selects the retry fix and other names manual review, while an ending of _later or
  // _unreadable turns the result from not_attempted to failed.
  const Case cases[] = {{"pdf_font_later", "manual_ocr_or_text_pdf_retry", "failed"},
                        {"pdf_odd", "manual_ocr_or_text_pdf_retry", "not_attempted"},
                        {"image_unreadable", "manual_review_required", "failed"},
                        {"style_dropped", "manual_review_required", "not_attempted"}};
  for (const auto& c : cases) {
    const auto rule = renderFailureRule(c.code);
    EXPECT_EQ(rule.fixCode, c.fix) << c.code;
    EXPECT_EQ(rule.fixResult, c.result) << c.code;
    EXPECT_EQ(rule.message, std::string("Renderer check found ") + c.code + ".");
  }
}

TEST(RenderDiagnostics, SourceFormatFallsBackToTheStoredReport) {
  Json meta = {{"import_report", {{"source_format", "docx"}}}};
  // With no report passed in, the format comes from the import report stored in the document's
  // meta_json. A report that is passed in takes precedence, as the second run shows; with neither,
  // the first test in this suite gets liro_json.
  auto report = runRenderDiagnostics(inputFor(docWith(Json::array({table(1, 1)}), meta)));
  EXPECT_EQ(report.records[0]["source_format"], "docx");
  report = runRenderDiagnostics(inputFor(docWith(Json::array({table(1, 1)}), meta), Json{{"source_format", "markdown"}}));
  EXPECT_EQ(report.records[0]["source_format"], "markdown");
}

TEST(RenderDiagnostics, MessagesAreDistinctAndAtMostFive) {
  Json codes = Json::array();
  for (int i = 0; i < 8; ++i) codes.push_back("code_" + std::to_string(i));
  RenderDiagnosticsInput input = inputFor(std::nullopt, failedReport("txt", codes));
  input.channels = std::vector<std::string>{"a", "b"};
  const auto report = runRenderDiagnostics(input);
  // Eight codes on two channels give 16 records. The limit of five applies to the messages alone,
  // which keep the order of the codes, so index 4 holds code_4.
  EXPECT_EQ(report.records.size(), 16u);
  EXPECT_EQ(report.userMessages.size(), 5u);
  EXPECT_EQ(report.userMessages[4], "Renderer check found code_4.");
}

TEST(RenderDiagnostics, ReportJsonShape) {
  const Json json = runRenderDiagnostics(inputFor(docWith(Json::array()))).toJson();
  // Comparing the serialized text fixes the key order as well as the values, and the privacy flags
  // appear even when there are no records.
  EXPECT_EQ(stringifyJson(json),
            "{\"status\":\"pass\",\"records\":[],\"issue_count\":0,\"commit_blocking_count\":0,\"repairable_count\":0,"
            "\"unsupported_count\":0,\"privacy\":{\"source_text_stored\":false,\"title_stored\":false,\"full_path_stored\":false,"
            "\"raw_html_stored\":false,\"raw_markdown_stored\":false,\"prompt_or_ai_response_stored\":false,"
            "\"remote_upload_used\":false},\"user_messages\":[\"" + std::string(kNoRenderRisksMessage) + "\"]}");
}

TEST(RenderDiagnostics, DeepTreesAreWalkedWithoutRecursion) {
  Json node = table(1, 1);
  // Each round moves the tree into a new parent; copying it would cost more with every level. At
  // 20000 levels, a walk that used one call per level could exhaust the stack. The three records
  // prove that the table at the bottom was still reached.
  for (int i = 0; i < 20000; ++i) node = Json{{"type", "blockquote"}, {"content", Json::array({std::move(node)})}};
  const auto report = runRenderDiagnostics(inputFor(docWith(Json::array({std::move(node)}))));
  EXPECT_EQ(report.records.size(), 3u);
}

TEST(AnonymousSession, CreatedOnceAndReused) {
  InMemoryKeyValueStore storage;
  const std::string id = anonymousRenderSessionId(&storage);
  EXPECT_EQ(id.rfind("anon_sig_", 0), 0u);
  // The prefix is 9 characters long, so a longer id has something after it.
  EXPECT_GT(id.size(), 9u);
  EXPECT_EQ(anonymousRenderSessionId(&storage), id);
  EXPECT_EQ(storage.getItem(kRenderDiagnosticsSessionKey), id);
  // Without a store there is nowhere to keep the id, so each call makes a new one.
  EXPECT_NE(anonymousRenderSessionId(nullptr), anonymousRenderSessionId(nullptr));

  RenderDiagnosticsInput input = inputFor(docWith(Json::array({table(1, 1)})));
  // inputFor() presets an id, so it has to be cleared before the one in storage can be used.
  input.anonymousSessionId.reset();
  input.storage = &storage;
  EXPECT_EQ(runRenderDiagnostics(input).records[0]["anonymous_session_id"], id);
}

TEST(AnonymousSession, SurvivesARestart) {
  test::TempDir dir;
  std::string first;
  {
    // The inner scope closes the first store before the file is opened again, so the id can match
    // only if it was written to disk.
    SqliteKeyValueStore storage(dir.file("settings.sqlite3"));
    first = anonymousRenderSessionId(&storage);
  }
  SqliteKeyValueStore reopened(dir.file("settings.sqlite3"));
  EXPECT_EQ(anonymousRenderSessionId(&reopened), first);
}

TEST(RenderDiagnosticsLog, AppendsValidRecordsAndRepeatsAcrossChecks) {
  InMemoryKeyValueStore storage;
  // The stored text is a proper JSON array, but neither entry is a valid record: one lacks most
  // fields and the other is a number.
  storage.setItem(kRenderDiagnosticsLogKey, "[{\"channel\":\"x\"},42]");
  RenderDiagnosticsLog log(&storage);
  RenderDiagnosticsInput input = inputFor(docWith(Json::array({table(1, 1)})));
  const auto first = recordRenderDiagnostics(input, log);
  EXPECT_EQ(first.records.size(), 3u);
  EXPECT_EQ(log.records().size(), 3u);  // the invalid stored entries were dropped
  recordRenderDiagnostics(input, log);
  const auto stored = log.records();
  ASSERT_EQ(stored.size(), 6u);
  // The log does not remove duplicates. The same input with a fixed clock gives equal records, so
  // entry 3, the first of the second check, equals entry 0.
  EXPECT_EQ(stored[0], stored[3]);
  const Json raw = parseJson(*storage.getItem(kRenderDiagnosticsLogKey));
  // Reads the stored text directly, to show that the invalid entries are gone from the store
  // itself and not just filtered out by records().
  EXPECT_EQ(raw[0], first.records[0]);

  // A passing check appends nothing.
  recordRenderDiagnostics(inputFor(docWith(Json::array())), log);
  EXPECT_EQ(log.records().size(), 6u);
}

TEST(RenderDiagnosticsLog, UnreadableLogIsReplaced) {
  // Covers text that does not parse and valid JSON that is not an array. Either reads as an empty
  // log, and the next append writes a new array over it.
  for (const char* stored : {"not json", "{\"a\":1}", "\"text\""}) {
    InMemoryKeyValueStore storage;
    storage.setItem(kRenderDiagnosticsLogKey, stored);
    RenderDiagnosticsLog log(&storage);
    EXPECT_TRUE(log.records().empty());
    recordRenderDiagnostics(inputFor(docWith(Json::array({table(1, 1)}))), log);
    EXPECT_EQ(log.records().size(), 3u) << stored;
  }
}

// Refuses writes to the log key alone, so a session id can still be saved and the log write is the
// one that fails. Setting refuseReads makes every read through getItem() fail as well.
class RefusingStore : public InMemoryKeyValueStore {
 public:
  bool refuseReads = false;
  void setItem(const std::string& key, const std::string& value) override {
    if (key == kRenderDiagnosticsLogKey) throw StorageFailure(kQuotaExceededError, "quota exceeded");
    InMemoryKeyValueStore::setItem(key, value);
  }
  std::optional<std::string> getItem(const std::string& key) override {
    if (refuseReads) throw StorageFailure(kUnknownError, "storage unavailable");
    return InMemoryKeyValueStore::getItem(key);
  }
};

TEST(RenderDiagnosticsLog, RefusedWriteStillReturnsTheReportAndIsLogged) {
  std::vector<std::string> lines;
  setDiagnosticLogSink([&](std::string_view line) { lines.emplace_back(line); });
  RefusingStore storage;
  const auto report = renderDiagnosticsFor(docWith(Json::array({table(1, 1)})), std::nullopt, true, &storage, Clock::fixedIso(kNow));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->records.size(), 3u);
  // The qualified call skips the override and asks the base store directly, confirming that
  // nothing was stored under the log key.
  EXPECT_FALSE(storage.InMemoryKeyValueStore::getItem(kRenderDiagnosticsLogKey));
  // One line means that the log write was the only failure reported.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("render diagnostics log"), std::string::npos);
  EXPECT_NE(lines[0].find("quota exceeded"), std::string::npos);

  lines.clear();
  // Now reading fails too, which affects the session id as well as the log. The report must still
  // be complete, as storage trouble is logged and not passed on to the caller.
  storage.refuseReads = true;
  const auto unreachable = renderDiagnosticsFor(docWith(Json::array({table(1, 1)})), std::nullopt, true, &storage);
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->records.size(), 3u);
  EXPECT_FALSE(lines.empty());
  // The sink refers to the local vector, so it must be removed before that vector is destroyed.
  setDiagnosticLogSink(nullptr);
}

TEST(DiagnoseCli, PrintsTheReport) {
  test::TempDir dir;
  CreateDocumentOptions options;
  options.id = "d1";
  options.workspaceId = kLocalWorkspaceId;
  options.title = "T";
  options.body = Json{{"type", "doc"}, {"content", Json::array({table(1, 2)})}};
  options.now = kNow;
  test::writeText(dir.file("d.liro"), serializeDocumentFile(createDocumentRecord(options)));
  test::writeText(dir.file("r.json"), stringifyJson(failedReport("pdf_text", Json::array({"pdf_text_stream_unreadable"}))));
  // The space after the comma is deliberate: channel names are trimmed, and their order decides
  // the order of the records.
  auto result = test::runLiro({"diagnose", dir.file("d.liro"), "--report", dir.file("r.json"), "--channels", "docx, markdown",
                               "--now", kNow, "--session-id", "anon_x"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Json report = parseJson(result.out);
  EXPECT_EQ(report["status"], "fail");
  // The unreadable PDF code and the table in the document are two findings, and two channels make
  // that 4 records.
  ASSERT_EQ(report["records"].size(), 4u);
  EXPECT_EQ(report["records"][0]["channel"], "docx");
  EXPECT_EQ(report["records"][0]["anonymous_session_id"], "anon_x");
  EXPECT_EQ(report["records"][0]["created_at"], kNow);
  // The opening brace and its newline take two characters, so the indented first key starts at
  // index 2.
  EXPECT_EQ(result.out.find("  \"status\": \"fail\""), 2u);  // pretty-printed

  result = test::runLiro({"diagnose", dir.file("d.liro"), "--report", dir.file("d.liro") + ".none"});
  EXPECT_EQ(result.exitCode, 1);
  test::writeText(dir.file("list.json"), "[1]");
  result = test::runLiro({"diagnose", dir.file("d.liro"), "--report", dir.file("list.json")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("not an import report"), std::string::npos) << result.err;
  // A list holding only blanks names no channel. That is a usage error with code 2, unlike the
  // missing or unsuitable report files above, which give 1.
  result = test::runLiro({"diagnose", dir.file("d.liro"), "--channels", " , "});
  EXPECT_EQ(result.exitCode, 2);
}

}  // namespace
}  // namespace liro
