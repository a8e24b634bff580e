// The styled exports as the export command and the command line offer them: their format names
// and labels, the quick PDF's notice when it leaves text out, the history they record, and every
// word of real documents found again by the readers that exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "export/export.h"
#include "export/markdown_export.h"
#include "export/pdf_writer.h"
#include "export/rich_document_builder.h"
#include "import/import_pipeline.h"
#include "model/document.h"
#include "model/document_file.h"
#include "test_support.h"

namespace liro {
namespace {

bool hasTool(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command, or nullopt when it failed.
std::optional<std::string> capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // The exit status is known only once the pipe is closed. Text from a command that failed part
  // way is dropped, while a successful command that printed nothing gives an empty string, which
  // is not nullopt.
  return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

Json paragraph(const std::string& text) {
  return Json{{"type", "paragraph"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
}

// Id, workspace and time are constants, so two calls with the same blocks describe the same
// document. Tests lean on this when they build the document again to compare exports.
DocumentRecord documentOf(Json blocks, const std::string& title = "Plan") {
  CreateDocumentOptions options;
  options.id = "doc-1";
  options.workspaceId = kLocalWorkspaceId;
  options.title = title;
  options.now = "2026-01-01T00:00:00.000Z";
  DocumentRecord document = createDocumentRecord(options);
  document["body_json"]["content"] = std::move(blocks);
  return document;
}

DocumentRecord longDocument(int paragraphs) {
  Json blocks = Json::array();
  for (int i = 0; i < paragraphs; ++i) blocks.push_back(paragraph("Paragraph number " + std::to_string(i)));
  return documentOf(std::move(blocks));
}

// Exports are compared byte for byte, so time and paper must be the same on each call. The
// command-line test passes this same time through --now; the two must change together.
ExportOptions fixedOptions() {
  ExportOptions options;
  options.now = Clock::fixedIso("2026-03-04T05:06:07.000Z");
  options.paper = PaperSize::A4;
  return options;
}

// Each row checks a format in both directions: the format gives the name, and parsing the name
// gives the format back. A quick format and its styled partner share extension and MIME type, so
// the name is what tells them apart.
TEST(RichExportFormats, NamesLabelsAndFiles) {
  struct Case {
    ExportFormat format;
    const char* name;
    const char* label;
    const char* extension;
    bool text;
    bool rich;
  };
  const Case cases[] = {
      {ExportFormat::Markdown, "markdown", "MARKDOWN", "md", true, true},
      {ExportFormat::Html, "html", "HTML", "html", true, false},
      {ExportFormat::Json, "json", "JSON", "json", true, false},
      {ExportFormat::Docx, "docx", "DOCX", "docx", false, true},
      {ExportFormat::Pdf, "pdf", "PDF", "pdf", false, true},
      {ExportFormat::DocxRich, "docx_rich", "Word document", "docx", false, true},
      {ExportFormat::PdfRich, "pdf_rich", "PDF document", "pdf", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exportFormatName(c.format), c.name);
    EXPECT_EQ(parseExportFormat(c.name), c.format);
    EXPECT_EQ(exportFormatLabel(c.name), c.label);
    EXPECT_EQ(exportExtension(c.format), c.extension);
    EXPECT_EQ(isTextExportFormat(c.format), c.text);
    EXPECT_EQ(hasRichExport(c.format), c.rich);
  }
  EXPECT_EQ(exportMimeType(ExportFormat::DocxRich), exportMimeType(ExportFormat::Docx));
  EXPECT_EQ(exportMimeType(ExportFormat::PdfRich), "application/pdf");
  EXPECT_EQ(richExportFormat(ExportFormat::Docx), ExportFormat::DocxRich);
  EXPECT_EQ(richExportFormat(ExportFormat::Pdf), ExportFormat::PdfRich);
  // Markdown has a rich form, as its row says, but no separate format for it, so it maps to
  // itself.
  EXPECT_EQ(richExportFormat(ExportFormat::Markdown), ExportFormat::Markdown);
}

// n paragraphs need 2 + (2n - 1) lines: 25 take 51 and fit, 26 take 53 and do not. The two cases
// side by side pin the limit of 52, while 1 and 200 stand well away from it.
TEST(RichExportFormats, QuickPdfSaysWhenItLeftTextOut) {
  struct Case {
    int paragraphs;
    bool cut;
  };
  // The title and an empty line, then a line per paragraph with empty lines between: 26
  // paragraphs take lines 3-53, one more than the page holds.
  for (const Case c : {Case{1, false}, Case{25, false}, Case{26, true}, Case{200, true}}) {
    SCOPED_TRACE(c.paragraphs);
    const ExportResult result = buildExport(longDocument(c.paragraphs), ExportFormat::Pdf);
    EXPECT_EQ(result.notice, c.cut ? kPdfCutNotice : "");
    // The file itself is the one-page print-out either way.
    EXPECT_EQ(result.content, buildPdfDocument("Plan", renderExportMarkdown(longDocument(c.paragraphs), MarkdownFlavor::Lines)));
  }
  // Empty lines after the last line shown are not text left out.
  bool cut = true;
  // Title, empty line and 50 lines of text make exactly 52, a full page. The flag starts as true
  // so that the check further down passes only if pdfTextLines itself sets it to false.
  std::string markdown;
  for (int i = 0; i < 50; ++i) markdown += "line\n";
  markdown += "\n\n\n";
  EXPECT_EQ(pdfTextLines("T", markdown, &cut).size(), kPdfMaxLines);
  EXPECT_FALSE(cut);
  EXPECT_EQ(buildExport(longDocument(200), ExportFormat::Docx, fixedOptions()).notice, "");
}

// Runs the command against a host made of lambdas. saveDocument writes back into the same variable
// that currentDocument reads, so after the run document holds the record with its export history.
TEST(RichExportFormats, CommandRecordsTheStyledFormatsUnderTheirOwnNames) {
  for (ExportFormat format : {ExportFormat::DocxRich, ExportFormat::PdfRich, ExportFormat::Pdf}) {
    SCOPED_TRACE(exportFormatName(format));
    // 60 paragraphs need 121 lines, more than the quick PDF's page holds, so its status must carry
    // the notice; 3 are enough for the styled formats.
    DocumentRecord document = longDocument(format == ExportFormat::Pdf ? 60 : 3);
    ExportCommandHost host;
    std::vector<ExportFile> files;
    std::vector<RecentExport> recent;
    host.currentDocument = [&] { return std::optional<DocumentRecord>(document); };
    host.download = [&](const ExportFile& file) { files.push_back(file); };
    host.saveDocument = [&](const DocumentRecord& saved) { document = saved; };
    host.showRecentExports = [&](const std::vector<RecentExport>& list) { recent = list; };
    host.now = Clock::fixedIso("2026-03-04T05:06:07.000Z");
    const ExportCommandOutcome outcome = runExportCommand(host, format);
    ASSERT_TRUE(outcome.recorded) << outcome.status;
    ASSERT_EQ(files.size(), 1u);
    const bool pdf = format != ExportFormat::DocxRich;
    EXPECT_EQ(files[0].fileName, pdf ? "Plan.pdf" : "Plan.docx");
    // rfind with position 0 tests the beginning alone. A DOCX is a zip archive, which opens with
    // PK and the bytes 3 and 4.
    EXPECT_EQ(files[0].content.rfind(pdf ? "%PDF-" : "PK\x03\x04", 0), 0u);
    EXPECT_EQ(document["meta_json"]["last_export"]["format"], exportFormatName(format));
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].formatLabel, exportFormatLabel(exportFormatName(format)));
    const std::string expected = format == ExportFormat::Pdf
                                     ? std::string("Exported: Plan.pdf · ") + kPdfCutNotice
                                     : "Exported: " + files[0].fileName;
    EXPECT_EQ(outcome.status, expected);
  }
}

// Setting the rich flag on a quick format must give the very bytes of the styled format. That
// equality depends on the pinned time in fixedOptions.
TEST(RichExportFormats, RichFlagPicksTheStyledWriters) {
  const DocumentRecord document = longDocument(5);
  ExportOptions rich = fixedOptions();
  rich.rich = true;
  EXPECT_EQ(buildExport(document, ExportFormat::Docx, rich).content,
            buildExport(document, ExportFormat::DocxRich, fixedOptions()).content);
  const std::string pdf = buildExport(document, ExportFormat::Pdf, rich).content;
  EXPECT_EQ(pdf, buildExport(document, ExportFormat::PdfRich, fixedOptions()).content);
  EXPECT_NE(pdf, buildExport(document, ExportFormat::Pdf, fixedOptions()).content);
  // The default exports stay the quick ones.
  EXPECT_EQ(buildExport(document, ExportFormat::Docx, fixedOptions()).content.find("word/styles.xml"), std::string::npos);
  // A zip archive keeps its entry names uncompressed, so searching the raw bytes is enough to tell
  // whether the part is in the file.
  EXPECT_NE(buildExport(document, ExportFormat::Docx, rich).content.find("word/styles.xml"), std::string::npos);
}

TEST(RichExportCli, PaperAndRecordChoices) {
  test::TempDir dir;
  test::writeText(dir.file("doc.liro"), serializeDocumentFile(longDocument(3)));
  struct Refused {
    std::vector<std::string> args;
    const char* message;
  };
  const Refused refused[] = {
      {{"-f", "pdf", "--paper", "letter"}, "--paper needs --format pdf --rich"},
      {{"-f", "docx", "--rich", "--paper", "a4"}, "--paper needs --format pdf --rich"},
      {{"-f", "pdf", "--rich", "--paper", "a5"}, "--paper: expected a4 or letter, not a5"},
      {{"-f", "markdown", "--rich", "--record"}, "--rich cannot be combined with --record for markdown"},
  };
  for (const Refused& c : refused) {
    std::vector<std::string> args{"export", dir.file("doc.liro"), "-o", dir.file("out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::RunResult result = test::runLiro(args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // All cases share one output path, so a file written by any of them would be seen: a refused
    // command must stop before it writes.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }

  // --record changes doc.liro itself, which is read back below. The history holds Plan.docx, made
  // from the title, although -o names the file styled.docx.
  test::RunResult result = test::runLiro({"export", dir.file("doc.liro"), "-f", "docx", "--rich", "--record", "--now",
                                          "2026-03-04T05:06:07.000Z", "-o", dir.file("styled.docx")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Json saved = parseDocumentFile(test::readText(dir.file("doc.liro")))["document"];
  EXPECT_EQ(saved["meta_json"]["last_export"]["format"], "docx_rich");
  EXPECT_EQ(saved["meta_json"]["last_export"]["file_name"], "Plan.docx");
  // The comparison uses a document without an export history, so equal bytes also show that
  // recording does not alter the exported file.
  EXPECT_EQ(test::readText(dir.file("styled.docx")),
            buildExport(longDocument(3), ExportFormat::DocxRich, fixedOptions()).content);

  // The skip stands this far down so that the checks above run even without pdfinfo.
  if (!hasTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  for (const auto& [paper, size] : {std::pair{"letter", "612 x 792 pts"}, std::pair{"A4", "595.276 x 841.89 pts"}}) {
    const std::string out = dir.file(std::string(paper) + ".pdf");
    result = test::runLiro({"export", dir.file("doc.liro"), "-f", "pdf", "--rich", "--paper", paper, "-o", out});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto info = capture("pdfinfo '" + out + "'");
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->find(size), std::string::npos) << *info;
  }
}

// ---- every word, read back by the readers that exist ----------------------------------------------

std::string withoutWhiteSpace(const std::string& text) {
  std::string compact;
  compact.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The range from tab to carriage return also covers line feed, vertical tab and form feed. The
    // byte is compared as unsigned because a signed char would make bytes from 0x80 up negative.
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    // C2 A0 is the no-break space in UTF-8. Both bytes go, one through the extra step and one
    // through the loop's own; the length check keeps a C2 at the very end from being read past.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    compact += text[i];
  }
  return compact;
}

// The text of a PDF's pages without their page numbers (each page's last line, before the form
// feed that ends it): a word broken across pages is then whole again.
std::string withoutPageNumbers(const std::string& text) {
  // For example, the pages alpha, be, 12 and ta, 13 lose their numbers and keep alpha, be and ta;
  // once white space is removed this reads alphabeta, not alphabe12ta.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\f', start);
    if (end == std::string::npos) end = text.size();
    std::string page = text.substr(start, end - start);
    while (!page.empty() && page.back() == '\n') page.pop_back();
    const std::size_t lineStart = page.rfind('\n') + 1;  // 0 when the page has one line
    const std::string last = page.substr(lineStart);
    // Only a last line made wholly of digits goes, so a page that ends in words is left as it is.
    // The empty check is needed because find_first_not_of also gives npos for an empty line.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) page.erase(lineStart);
    out += page;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The words of the document the reader did not give back.
std::vector<std::string> missingWords(const RichDocument& document, const std::string& readBack) {
  // Looks for each word as a piece of the compacted text. That forgives line breaks, but it says
  // nothing of order or number: a word that sits inside a longer one counts as found.
  const std::string compact = withoutWhiteSpace(readBack);
  std::vector<std::string> missing;
  for (const std::string& word : richDocumentWords(document)) {
    if (compact.find(word) == std::string::npos) missing.push_back(word);
  }
  return missing;
}

struct CorpusDocument {
  const char* file;
  const char* stem;
};
constexpr CorpusDocument kCorpusDocuments[] = {
    {"markdown/ripgrep-README.md", "md-en"},
    {"markdown/bat-README-ko.md", "md-ko"},
    {"docx/pandoc-lists.docx", "docx-lists"},
    {"docx/pandoc-tables.docx", "docx-tables"},
    {"html/pandoc-tables.html5", "html-tables"},
};

DocumentRecord importWithStructure(const CorpusDocument& source) {
  ImportFile file;
  file.name = std::filesystem::path(source.file).filename().string();
  file.bytes = test::readCorpusFile(source.file);
  file.size = file.bytes.size();
  ImportOptions options;
  options.now = Clock::fixedIso("2026-03-04T05:06:07.000Z");
  options.idFactory = [] { return std::string("corpus"); };
  options.keepStructure = true;
  return importLocalDocument(file, options).document;
}

// Works in three passes: export each document to PDF and DOCX, convert the DOCX files to text in
// one go, then look up the words in both texts. The flat form is kept from the first pass because
// its words are the yardstick in the last.
TEST(RichExportWords, EveryWordOfRealDocumentsIsInBothFiles) {
  if (!test::corpusPresent()) GTEST_SKIP() << test::corpusMissingMessage();
  if (!hasTool("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  if (!hasTool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  test::TempDir dir;
  std::vector<std::pair<std::string, RichDocument>> documents;
  for (const CorpusDocument& source : kCorpusDocuments) {
    const DocumentRecord document = importWithStructure(source);
    RichDocument flat = buildRichDocument(document);
    // An import that yielded almost nothing would leave hardly a word to miss, so the test demands
    // more than 20 first.
    ASSERT_GT(richDocumentWords(flat).size(), 20u) << source.file;
    test::writeText(dir.file(std::string(source.stem) + ".pdf"), buildExport(document, ExportFormat::PdfRich, fixedOptions()).content);
    test::writeText(dir.file(std::string(source.stem) + ".docx"), buildExport(document, ExportFormat::DocxRich, fixedOptions()).content);
    documents.emplace_back(source.stem, std::move(flat));
  }
  // One run of the office suite for all the files: each start costs seconds.
  const std::string convert = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                              "' soffice --headless --convert-to txt:Text *.docx > /dev/null 2>&1";
  // HOME points into the temporary folder, so the suite keeps its settings there and not in the
  // user's own. After the cd, the text files land beside the DOCX files, one per stem.
  ASSERT_EQ(std::system(convert.c_str()), 0);
  for (const auto& [stem, flat] : documents) {
    SCOPED_TRACE(stem);
    // In its raw mode the reader keeps a hyphen that ends a line; otherwise it joins the words.
    const auto pdfText = capture("pdftotext -raw -enc UTF-8 '" + dir.file(stem + ".pdf") + "' -");
    ASSERT_TRUE(pdfText.has_value());
    EXPECT_EQ(missingWords(flat, withoutPageNumbers(*pdfText)), std::vector<std::string>{}) << "PDF document";
    EXPECT_EQ(missingWords(flat, test::readText(dir.path() / (stem + ".txt"))), std::vector<std::string>{})
        << "Word document";
  }
}

}  // namespace
}  // namespace liro
