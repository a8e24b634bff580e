/*
 * Follows an export from the stored document to the file that is handed out. The first tests cover
 * format names, file names and the content buildExport gives per format; the next cover the export
 * history that recordExport keeps in the document's meta and recentExports lists. runExportCommand
 * joins these steps and is driven through a host whose callbacks record what they receive. The
 * last group runs the liro program itself and checks exit codes, output and written files. Times
 * that are compared come from fixed clocks or `--now`, so they can be matched exactly.
 */
#include <gtest/gtest.h>

#include "export/export.h"
#include "export/html_sanitizer.h"
#include "export/pdf_writer.h"
#include "model/document_file.h"
#include "test_support.h"

namespace liro {
namespace {

// Has milliseconds that are not zero, so a time stamp that loses them on the way into the history
// does not match.
const char* kNow = "2026-05-06T07:08:09.010Z";

Json paragraph(const std::string& text) {
  // Json::array makes the outer braces a list; the pairs inside then form its single text node.
  return {{"type", "paragraph"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

// Builds a record through the model's own factory, with a fixed id and creation time. The times
// used for exports differ from that creation time, so a changed `updated_at` can be told apart.
DocumentRecord makeDocument(const std::string& title, Json blocks, Json meta = Json::object()) {
  CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = kLocalWorkspaceId;
  options.title = title;
  options.body = Json{{"type", "doc"}, {"content", std::move(blocks)}};
  options.meta = std::move(meta);
  options.now = "2026-01-01T00:00:00.000Z";
  return createDocumentRecord(options);
}

// Meta of a document that is still an import preview. Such a document can be exported, but its
// history is neither written nor listed.
Json previewMeta() { return {{"import_preview", {{"status", "preview"}, {"source_format", "markdown"}}}}; }

TEST(ExportFormats, ExtensionsAndMediaTypes) {
  struct Case {
    const char* name;
    const char* extension;
    const char* mime;
  };
  const Case cases[] = {{"markdown", "md", "text/markdown"},
                        {"html", "html", "text/html"},
                        {"json", "json", "application/json"},
                        {"docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                        {"pdf", "pdf", "application/pdf"}};
  for (const auto& c : cases) {
    auto format = parseExportFormat(c.name);
    ASSERT_TRUE(format) << c.name;
    EXPECT_EQ(exportFormatName(*format), c.name);
    EXPECT_EQ(exportExtension(*format), c.extension);
    EXPECT_EQ(exportMimeType(*format), c.mime);
  }
  // Names are matched with their case, and the match is on the format's name.
  EXPECT_FALSE(parseExportFormat("Markdown"));
  EXPECT_FALSE(parseExportFormat("txt"));
}

// A run of forbidden characters becomes one dash, and a space ends the run: "<b> | c" gives "-b- -
// c", while a backslash, quote, star and question mark in a row give a single dash. Outer spaces
// are trimmed, and a title that is then empty becomes "untitled". Letters outside ASCII are kept.
TEST(ExportFileName, ReplacesForbiddenRuns) {
  const std::pair<const char*, const char*> cases[] = {{"Q1: plan/notes", "Q1- plan-notes.md"},
                                                       {"///", "-.md"},
                                                       {"", "untitled.md"},
                                                       {"   ", "untitled.md"},
                                                       {" a <b> | c ", "a -b- - c.md"},
                                                       {"x\\\"*?y", "x-y.md"},
                                                       {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80.md"}};
  for (const auto& [title, expected] : cases) EXPECT_EQ(exportFileName(title, "md"), expected) << title;
}

TEST(BuildExport, DispatchesEveryFormat) {
  const DocumentRecord document = makeDocument("Plan", Json::array({paragraph("a & <b>")}));
  ExportOptions options;
  options.now = Clock::fixedIso(kNow);

  const ExportResult markdown = buildExport(document, ExportFormat::Markdown, options);
  EXPECT_EQ(markdown.content, "a & <b>");
  EXPECT_EQ(markdown.extension, "md");
  EXPECT_EQ(markdown.mimeType, "text/markdown");

  EXPECT_EQ(buildExport(document, ExportFormat::Html, options).content, "<p>a &amp; &lt;b&gt;</p>\n");
  ExportOptions sanitizing = options;
  // The brackets show that the sanitizer gets the finished HTML, with its closing line feed, and
  // that what it returns is the content.
  sanitizing.sanitizeHtml = [](const std::string& html) { return "[" + html + "]"; };
  EXPECT_EQ(buildExport(document, ExportFormat::Html, sanitizing).content, "[<p>a &amp; &lt;b&gt;</p>\n]");

  // The JSON export is the body alone, without title or meta, indented by two spaces, with keys in
  // insertion order and no line feed at the end.
  EXPECT_EQ(buildExport(document, ExportFormat::Json, options).content,
            "{\n  \"type\": \"doc\",\n  \"content\": [\n    {\n      \"type\": \"paragraph\",\n      \"content\": [\n        {\n"
            "          \"type\": \"text\",\n          \"text\": \"a & <b>\"\n        }\n      ]\n    }\n  ]\n}");
  // Comparing with a second call to the writer works because the same title and text must give the
  // same bytes.
  EXPECT_EQ(buildExport(document, ExportFormat::Pdf, options).content, buildPdfDocument("Plan", "a & <b>"));
  const std::string docx = buildExport(document, ExportFormat::Docx, options).content;
  EXPECT_EQ(docx.substr(0, 4), std::string("PK\x03\x04", 4));
}

TEST(BuildExport, JsonWritesEmptyContainersClosed) {
  DocumentRecord document = makeDocument("T", Json::array());
  document["body_json"] = {{"type", "doc"}, {"attrs", Json::object()}, {"content", Json::array()}};
  EXPECT_EQ(buildExport(document, ExportFormat::Json).content, "{\n  \"type\": \"doc\",\n  \"attrs\": {},\n  \"content\": []\n}");
}

TEST(BuildExport, LinkifyOnlyWhenAsked) {
  const DocumentRecord document = makeDocument("T", Json::array({paragraph("see https://a.b")}));
  EXPECT_EQ(buildExport(document, ExportFormat::Html).content, "<p>see https://a.b</p>\n");
  ExportOptions options;
  options.linkify = true;
  EXPECT_EQ(buildExport(document, ExportFormat::Html, options).content, "<p>see <a href=\"https://a.b\">https://a.b</a></p>\n");
}

// The options are left at their defaults. The `javascript:` link loses its anchor and keeps its
// text, and the script tag comes out as escaped text. The callback gets the file once, under the
// same name as the returned download.
TEST(DownloadExport, HandsOverSanitisedHtmlUnderTheFileName) {
  const DocumentRecord document = makeDocument("Q1: plan/notes", Json::array({paragraph("[x](javascript:alert(1)) <script>")}));
  std::vector<ExportFile> files;
  const ExportDownload download = downloadExport(document, ExportFormat::Html, {}, [&](const ExportFile& f) { files.push_back(f); });
  EXPECT_EQ(download.fileName, "Q1- plan-notes.html");
  EXPECT_EQ(download.mimeType, "text/html");
  EXPECT_EQ(download.extension, "html");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileName, "Q1- plan-notes.html");
  EXPECT_EQ(files[0].content, "<p>x &lt;script&gt;</p>\n");
}

TEST(RecordExport, AddsTheEntryKeepsOtherMetaAndCutsAtTwenty) {
  DocumentRecord document = makeDocument("T", Json::array({paragraph("x")}), {{"viewMode", "split"}});
  // Two entries that recordExport did not write: one is not an object, the other lacks most
  // fields. Neither is left after the 21 exports below, since the 20 places hold file20 down to
  // file1.
  Json history = Json::array({"junk", {{"format", "md"}, {"source", "other"}}});
  document["meta_json"]["export_history"] = history;
  for (int i = 0; i < 21; ++i) {
    // Export i is dated January i + 1, with a zero in front up to the ninth, so the last one falls
    // on the 21st.
    const std::string at = "2026-01-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + "T00:00:00.000Z";
    // The path mixes both separators; the history keeps just the last segment, such as
    // "file20.pdf".
    document = recordExport(document, ExportFormat::Pdf, "out/dir\\file" + std::to_string(i) + ".pdf", "application/pdf", "pdf",
                            Clock::fixedIso(at));
  }
  const Json& meta = document["meta_json"];
  EXPECT_EQ(meta["viewMode"], "split");
  ASSERT_EQ(meta["export_history"].size(), 20u);
  EXPECT_EQ(meta["export_history"][0]["file_name"], "file20.pdf");
  EXPECT_EQ(meta["export_history"][19]["file_name"], "file1.pdf");  // file0 dropped by the 21st
  EXPECT_EQ(meta["last_export"], meta["export_history"][0]);
  // Compared as text so that the order of the keys is pinned too, which comparing values might not
  // show.
  EXPECT_EQ(stringifyJson(meta["last_export"]),
            "{\"format\":\"pdf\",\"file_name\":\"file20.pdf\",\"mime_type\":\"application/pdf\",\"extension\":\"pdf\","
            "\"source\":\"liro_json\",\"renderer_version\":\"liro_exporters_v0.1.0\",\"exported_at\":\"2026-01-21T00:00:00.000Z\"}");
  // Recording counts as a change to the document, so `updated_at` takes the time of the export.
  EXPECT_EQ(document["updated_at"], "2026-01-21T00:00:00.000Z");
  EXPECT_TRUE(validateDocumentRecord(document).ok);
}

TEST(RecordExport, ImportPreviewIsUnchanged) {
  const DocumentRecord preview = makeDocument("T", Json::array(), previewMeta());
  // The whole record is compared, so not even `updated_at` may move.
  EXPECT_EQ(recordExport(preview, ExportFormat::Markdown, "T.md", "text/markdown", "md", Clock::fixedIso(kNow)), preview);
}

// The second entry lacks its fields and is skipped, so with a limit of 2 the third one fills the
// second place. The key is time, format, stored path and position; that position counts the listed
// entries, which is why c.md ends in 1 although it stands at index 2 of the history. The displayed
// name drops the folder, while the key keeps it.
TEST(RecentExports, ListsValidEntriesInOrder) {
  DocumentRecord document = makeDocument("T", Json::array());
  document["meta_json"]["export_history"] = Json::array(
      {{{"format", "docx"}, {"file_name", "a/b.docx"}, {"mime_type", "m"}, {"extension", "docx"}, {"source", "liro_json"},
        {"renderer_version", "v"}, {"exported_at", "2026-02-03T04:05:06.007Z"}},
       {{"format", "md"}},
       {{"format", "md"}, {"file_name", "c.md"}, {"mime_type", "m"}, {"extension", "md"}, {"source", "liro_json"},
        {"renderer_version", "v"}, {"exported_at", "2026-02-01T00:00:00.000Z"}},
       {{"format", "pdf"}, {"file_name", "d.pdf"}, {"mime_type", "m"}, {"extension", "pdf"}, {"source", "liro_json"},
        {"renderer_version", "v"}, {"exported_at", "x"}}});
  const auto recent = recentExports(document, 2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].key, "2026-02-03T04:05:06.007Z:docx:a/b.docx:0");
  EXPECT_EQ(recent[0].formatLabel, "DOCX");
  EXPECT_EQ(recent[0].fileName, "b.docx");
  EXPECT_EQ(recent[0].dateLabel, "2026-02-03");
  EXPECT_EQ(recent[0].sourceLabel, "liro_json");
  EXPECT_EQ(recent[1].key, "2026-02-01T00:00:00.000Z:md:c.md:1");
  // The entry dated "x" is listed as well: its fields are present, and the time need not be a real
  // date.
  EXPECT_EQ(recentExports(document).size(), 3u);
  EXPECT_TRUE(recentExports(std::nullopt).empty());
  // The history is still in the meta here; the preview status alone hides it.
  document["meta_json"]["import_preview"] = {{"status", "preview"}};
  EXPECT_TRUE(recentExports(document).empty());
}

// A host that stores what the command hands to it, with one list per callback. The callbacks
// capture `this`, so the fixture has to stay where it was built; a copy would still write into the
// first one. `current` starts empty, which means no open document, and tests replace single
// callbacks to bring about a failure or a change.
struct CommandFixture {
  std::optional<DocumentRecord> current;
  std::vector<ExportFile> files;
  std::vector<DocumentRecord> saved;
  std::vector<std::string> statuses;
  std::vector<std::vector<RecentExport>> recentShown;
  ExportCommandHost host;

  CommandFixture() {
    host.currentDocument = [this] { return current; };
    host.download = [this](const ExportFile& file) { files.push_back(file); };
    host.saveDocument = [this](const DocumentRecord& d) { saved.push_back(d); };
    host.showStatus = [this](const std::string& s) { statuses.push_back(s); };
    host.showRecentExports = [this](const std::vector<RecentExport>& r) { recentShown.push_back(r); };
    host.now = Clock::fixedIso(kNow);
  }
};

TEST(ExportCommand, ExportsRecordsAndSaves) {
  CommandFixture f;
  f.current = makeDocument("Report", Json::array({paragraph("Hello")}));
  const auto outcome = runExportCommand(f.host, ExportFormat::Markdown);
  EXPECT_TRUE(outcome.exported);
  EXPECT_TRUE(outcome.recorded);
  ASSERT_EQ(f.files.size(), 1u);
  EXPECT_EQ(f.files[0].fileName, "Report.md");
  EXPECT_EQ(f.files[0].content, "Hello");
  EXPECT_EQ(f.statuses, std::vector<std::string>{"Exported: Report.md"});
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0]["meta_json"]["last_export"]["exported_at"], kNow);
  ASSERT_EQ(f.recentShown.size(), 1u);
  EXPECT_EQ(f.recentShown[0].size(), 1u);
}

TEST(ExportCommand, NothingWithoutADocument) {
  CommandFixture f;
  const auto outcome = runExportCommand(f.host, ExportFormat::Pdf);
  // `ran` is false when there was no document to work on, which the command treats as silence and
  // not as a failure: no status is shown.
  EXPECT_FALSE(outcome.ran);
  EXPECT_TRUE(f.files.empty());
  EXPECT_TRUE(f.statuses.empty());
}

TEST(ExportCommand, ImportPreviewIsExportedButNotRecorded) {
  CommandFixture f;
  f.current = makeDocument("Imported", Json::array({paragraph("x")}), previewMeta());
  const auto outcome = runExportCommand(f.host, ExportFormat::Html);
  EXPECT_TRUE(outcome.exported);
  EXPECT_FALSE(outcome.recorded);
  EXPECT_EQ(f.files.size(), 1u);
  EXPECT_TRUE(f.saved.empty());
  // The user still sees the success message; leaving the history alone is not reported as an
  // error.
  EXPECT_EQ(f.statuses, std::vector<std::string>{"Exported: Imported.html"});
}

// Stands for a user who opens another document while the export runs. The command asks for the
// current document again before recording, and a different id makes it skip the save, so the
// history entry does not end up in the wrong document. The file itself is still handed out.
TEST(ExportCommand, ADifferentOpenDocumentIsNotRecorded) {
  CommandFixture f;
  f.current = makeDocument("A", Json::array());
  int calls = 0;
  // The return type is spelled out because the two returns have different types, an optional and a
  // plain record. The first call gives the exported document, later ones a copy with another id.
  f.host.currentDocument = [&]() -> std::optional<DocumentRecord> {
    if (calls++ == 0) return f.current;
    DocumentRecord other = *f.current;
    other["id"] = "doc-2";
    return other;
  };
  const auto outcome = runExportCommand(f.host, ExportFormat::Json);
  EXPECT_TRUE(outcome.exported);
  EXPECT_FALSE(outcome.recorded);
  EXPECT_TRUE(f.saved.empty());
}

TEST(ExportCommand, FailuresAreReportedAndNothingIsRecorded) {
  CommandFixture f;
  f.current = makeDocument("A", Json::array());
  // Fails after the content was built, at the hand-over. The text of the exception must reach the
  // status line, and the document must not be saved.
  f.host.download = [](const ExportFile&) { throw std::runtime_error("disk full"); };
  auto outcome = runExportCommand(f.host, ExportFormat::Markdown);
  EXPECT_FALSE(outcome.exported);
  EXPECT_EQ(f.statuses, std::vector<std::string>{"Export failed: disk full"});
  EXPECT_TRUE(f.saved.empty());

  // A fresh fixture, so that the status of the first failure is not counted. This time the build
  // itself fails, because the host's clock supplies the date for the ZIP entries, and the download
  // is not reached.
  CommandFixture g;
  g.current = makeDocument("A", Json::array());
  g.host.now = Clock::fixedIso("1975-06-01T12:00:00.000Z");  // before ZIP dates begin
  outcome = runExportCommand(g.host, ExportFormat::Docx);
  EXPECT_FALSE(outcome.exported);
  ASSERT_EQ(g.statuses.size(), 1u);
  // Checks the start of the message and leaves the wording of the ZIP error open.
  EXPECT_EQ(g.statuses[0].rfind("Export failed: ", 0), 0u) << g.statuses[0];
  EXPECT_TRUE(g.files.empty());
  EXPECT_TRUE(g.saved.empty());
}

// ---- the liro subcommands ----------------------------------------------------------------------

std::string writeDocumentFile(const test::TempDir& dir, const DocumentRecord& document, const std::string& name = "doc.liro") {
  // Written in the same file form the program reads, and the path is returned for use as its
  // argument.
  test::writeText(dir.file(name), serializeDocumentFile(document));
  return dir.file(name);
}

TEST(ExportCli, WritesEachFormatUnderItsName) {
  test::TempDir dir;
  const std::string file = writeDocumentFile(dir, makeDocument("Q1: plan/notes", Json::array({paragraph("Hello")})));
  for (const char* format : {"markdown", "html", "json", "docx", "pdf"}) {
    // `-o` names a folder here, so the file name comes from the title and the path of the written
    // file is printed. TZ is set for the child process to make the run independent of the
    // machine's time zone.
    const auto result = test::runLiro({"export", file, "--format", format, "-o", dir.path().string(), "--now", kNow},
                                      {}, {"TZ=UTC"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string expectedPath = (dir.path() / ("Q1- plan-notes." + exportExtension(*parseExportFormat(format)))).string();
    EXPECT_EQ(result.out, expectedPath + "\n");
    EXPECT_TRUE(std::filesystem::exists(expectedPath));
  }
  EXPECT_EQ(test::readText(dir.path() / "Q1- plan-notes.md"), "Hello");
  EXPECT_EQ(test::readText(dir.path() / "Q1- plan-notes.html"), "<p>Hello</p>\n");
}

// With `-o -` the output is the bare content, without a path or an added line feed. With a file
// path, `--record` writes the history back into the source document, and the recorded name is the
// one made from the title, Report.pdf, not the out.pdf that was written.
TEST(ExportCli, StdoutAndRecord) {
  test::TempDir dir;
  const std::string file = writeDocumentFile(dir, makeDocument("Report", Json::array({paragraph("Hello")})));
  auto result = test::runLiro({"export", file, "--format", "markdown", "-o", "-"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Hello");

  result = test::runLiro({"export", file, "--format", "pdf", "-o", dir.file("out.pdf"), "--record", "--now", kNow});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, dir.file("out.pdf") + "\n");
  const Json saved = parseDocumentFile(test::readText(file))["document"];
  EXPECT_EQ(saved["meta_json"]["last_export"]["file_name"], "Report.pdf");
  EXPECT_EQ(saved["meta_json"]["last_export"]["exported_at"], kNow);
}

// Exit code 1 means that the work failed: unreadable JSON, a missing file or a date that ZIP
// cannot hold. Code 2 means that the command line was wrong; the unknown format gives 2 although
// bad.liro is broken as well, so the format is judged first.
TEST(ExportCli, BadInputGivesAClearMessage) {
  test::TempDir dir;
  test::writeText(dir.file("bad.liro"), "{not json");
  auto result = test::runLiro({"export", dir.file("bad.liro"), "--format", "markdown", "-o", "-"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("not valid JSON"), std::string::npos) << result.err;
  result = test::runLiro({"export", dir.file("missing.liro"), "--format", "markdown"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("missing.liro"), std::string::npos) << result.err;
  result = test::runLiro({"export", dir.file("bad.liro"), "--format", "rtf"});
  EXPECT_EQ(result.exitCode, 2);
  const std::string file = writeDocumentFile(dir, makeDocument("T", Json::array()));
  result = test::runLiro({"export", file, "--format", "docx", "-o", "-", "--now", "1975-01-01T00:00:00.000Z"}, {}, {"TZ=UTC"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Export failed: "), std::string::npos) << result.err;
}

TEST(RenderHtmlCli, RendersAndSanitises) {
  // The second argument is the program's standard input. It is read when no file is named, and
  // also for "-" in the second run.
  auto result = test::runLiro({"render-html"}, "# T\n\n<script>x</script> see https://a.b\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "<h1>T</h1>\n<p>&lt;script&gt;x&lt;/script&gt; see https://a.b</p>\n");
  result = test::runLiro({"render-html", "-", "--linkify"}, "see https://a.b");
  EXPECT_EQ(result.out, "<p>see <a href=\"https://a.b\">https://a.b</a></p>\n");
}

}  // namespace
}  // namespace liro
