// The import pipeline: source detection, the report, the preview document with its search-index
// entry, the block builders the readers share, and the failure every import ends in when it
// cannot produce a preview. Nothing here touches the network or the local database.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/json.h"
#include "model/document.h"

namespace liro {

inline constexpr const char* kImporterVersion = "0.1.0";
inline constexpr const char* kImportPlaceholderText = "Imported file contained no readable text.";

// Source formats of files ("docx", "html", "markdown", "pdf_text", "txt") and of pasted AI output.
inline constexpr const char* kSourceFormatAiText = "ai_text";

using ImportReport = Json;            // also meta_json.import_report of the preview document
using LocalSearchIndexEntry = Json;   // also meta_json.local_search_index

// A file handed to the importer: what a file chooser or a drop reports about it, and its bytes.
struct ImportFile {
  std::string name;                           // the name the file reports (its base name)
  std::optional<std::uint64_t> size;          // none when the file reports none
  std::optional<std::int64_t> lastModifiedMs; // milliseconds since the epoch; none when unknown
  std::string mediaType;                      // may be empty
  std::string bytes;

  // The bytes decoded as UTF-8: a leading byte-order mark dropped, malformed sequences as U+FFFD.
  std::string text() const;
  // The same text without a copy where there is nothing to decode: a view of the bytes when they
  // are well-formed UTF-8 without a byte-order mark, else of `storage`, which receives the text.
  std::string_view textView(std::string& storage) const;
};

// How PDF files are read. The layout reader takes every page's text through a PDF library (all
// stream filters, font encodings, positions) and reads pages without a text layer by OCR; the
// string scan is the plain reader of literal strings in uncompressed streams. The limits bound
// what a hostile file can cost.
struct PdfImportSettings {
  enum class Reader { Layout, StringScan };
  Reader reader = Reader::Layout;
  bool ocr = true;                        // pages without text are read by OCR
  std::string ocrLanguages = "eng+kor";   // language data names joined by "+"
  double ocrMinConfidence = 60;           // a page read with a lower mean confidence is warned about
  double ocrDpi = 300;                    // resolution pages are rendered at for OCR
  std::size_t maxPages = 2000;            // pages beyond this are refused
  std::uint64_t maxDecodedBytes = 1ull << 30;  // decoded stream bytes in the whole file
  double maxSeconds = 300;                // wall time of one import
};

// How far a long import is: `done` of `total` steps (pages), and what the current one is.
struct ImportProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  bool ocr = false;  // the current page is being read by OCR
};

// Set from any thread to ask a running import to stop; the import then throws ImportCancelled.
using ImportCancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ImportOptions {
  Clock now;                                // read once per import
  std::function<std::string()> idFactory;  // a random UUID when empty
  std::string workspaceId = kLocalWorkspaceId;
  PdfImportSettings pdf;
  // Called on the importing thread as pages are read; may be empty.
  std::function<void(const ImportProgress&)> progress;
  ImportCancelFlag cancel;  // may be null
  // DOCX, Markdown and HTML files are read by their structured readers (import/structured_import.h):
  // heading levels, nested lists, quotes, marks, links, and tables as grids.
  bool keepStructure = false;
};

// An import stopped because its cancel flag was set: no preview and no failed report.
class ImportCancelled : public LiroError {
 public:
  ImportCancelled() : LiroError("ImportCancelled", "Import cancelled.") {}
};

// The result of an import: the preview document (not stored), its report and search entry, and
// for AI output the structure that was found.
struct ImportPreview {
  DocumentRecord document;
  ImportReport report;
  std::optional<Json> structure;  // AiOutputStructure, AI output only

  // The search entry, held once: in the document's meta_json.local_search_index (null when the
  // document has none).
  const LocalSearchIndexEntry& localSearchIndex() const;

  // {document, report, local_search_index[, structure]}; the second form hands the preview over
  // instead of copying it.
  Json toJson() const&;
  Json toJson() &&;
};

// An import that produced no preview; report() is the failed ImportReport shown to the user.
class LocalDocumentImportError : public LiroError {
 public:
  LocalDocumentImportError(std::string message, ImportReport report);
  const ImportReport& report() const { return report_; }

 private:
  ImportReport report_;
};

// Where a reader hands the top-level blocks of a body, one at a time and in order, so that a
// caller can use each block and drop it instead of holding the whole tree.
class ImportBlockSink {
 public:
  virtual ~ImportBlockSink() = default;
  virtual void add(ContentNode&& block) = 0;
};

// The sink that keeps the blocks, for a body built as a tree.
class ImportBlockList : public ImportBlockSink {
 public:
  explicit ImportBlockList(std::size_t expected = 0) { blocks_.reserve(expected); }
  void add(ContentNode&& block) override { blocks_.push_back(std::move(block)); }
  std::vector<ContentNode>& blocks() { return blocks_; }

 private:
  std::vector<ContentNode> blocks_;
};

// What a file reader returns; unset members take the pipeline's defaults.
struct ImportAdapterResult {
  std::optional<std::string> title;
  ContentNode body;
  std::optional<std::string> plainText;
  std::optional<std::vector<std::string>> headings;
  std::vector<std::string> tablesSummary;
  std::vector<std::string> unsupported;
  std::vector<std::string> warnings;
  std::string documentType = "document";
  // Grid tables of the tables read ({grid, evaluation, summary}); the preview holds them in
  // meta_json.json_grid_preview.grids. Structured readings only.
  std::vector<Json> grids;
};

// The file name endings that choose a reader, lower-case, each with its source format.
struct ImportFileExtension {
  std::string_view extension;
  std::string_view format;
};
inline constexpr ImportFileExtension kImportFileExtensions[] = {
    {".docx", "docx"},       {".html", "html"},  {".htm", "html"}, {".xhtml", "html"},
    {".xht", "html"},        {".html5", "html"}, {".md", "markdown"}, {".markdown", "markdown"},
    {".pdf", "pdf_text"},    {".txt", "txt"},
};

// "docx", "html", "markdown", "pdf_text", "txt" or none. The extension decides before the media
// type; a name without a known extension is read as plain text when its media type begins with
// "text/plain", and as HTML when it is text/html or application/xhtml+xml.
std::optional<std::string> detectImportSourceFormat(std::string_view fileName, std::string_view mediaType = {});

// The extensions above, joined by ", ": ".docx, .html, …, .txt".
std::string listImportableExtensions();

// Builds the preview of a file. Throws LocalDocumentImportError, or ImportCancelled when the
// options' cancel flag is set while it runs.
ImportPreview importLocalDocument(const ImportFile& file, const ImportOptions& options = {});

// 'docx: 1520 chars, 4 headings, unsupported 1'.
std::string formatImportReportLabel(const ImportReport& report);

// ---- pieces shared by the readers and the AI-output import ----------------------------------

// The last component of a path (split at "/" and "\").
std::string importBaseName(std::string_view fileName);
// The lower-cased extension with its point, or empty.
std::string importFileExtension(std::string_view fileName);
// The base name without its final extension, trimmed; "Imported document" when that is empty.
std::string importFileTitle(std::string_view fileName);

// Block builders.
ContentNode buildParagraph(std::string_view text);
ContentNode buildParagraph(std::string&& text);  // the text is moved into the node
inline ContentNode buildParagraph(const char* text) { return buildParagraph(std::string_view(text)); }
ContentNode buildHeading(std::string_view text, long long level);
ContentNode buildBulletList(const std::vector<std::string>& items);
ContentNode buildOrderedList(const std::vector<std::string>& items);
// The same over texts held elsewhere (views into the source text).
ContentNode buildBulletList(std::span<const std::string_view> items);
ContentNode buildOrderedList(std::span<const std::string_view> items);
ContentNode buildCodeBlock(std::string text);
ContentNode buildBlockquote(std::string_view text);
// A "doc" of the blocks; with none, the placeholder paragraph.
ContentNode buildDocument(std::vector<ContentNode> blocks);

// A node's own text, a space and its children's texts joined by spaces, trimmed.
std::string nodeText(const ContentNode& node);
// Appends nodeText(node) to out.
void appendNodeText(const ContentNode& node, std::string& out);
// The non-empty texts of the top-level blocks joined by LF.
std::string topLevelText(const ContentNode& body);
// Appends topLevelText(body) to out.
void appendTopLevelText(const ContentNode& body, std::string& out);
// Counts of node types anywhere in the tree, in order of first appearance; only the listed
// types when a list is given.
Json countBlockTypes(const ContentNode& body, const std::vector<std::string>* onlyTypes = nullptr);
// Texts of the heading nodes in document order, empty ones left out.
std::vector<std::string> headingTexts(const ContentNode& body);
// White space collapsed and trimmed; over 180 characters, the first 177 and "...".
std::string shortenForSummary(std::string_view text);

// The failed report of an import.
ImportReport buildFailedImportReport(std::string_view sourceFormat, std::string_view fileName,
                                     std::string_view extension, std::string_view title,
                                     std::string_view importedAt, const std::vector<std::string>& codes,
                                     std::string_view warning);
// The report of a successful import.
ImportReport buildPreviewImportReport(std::string_view sourceFormat, std::string_view fileName,
                                      std::string_view extension, std::string_view importedAt, std::string_view title,
                                      std::size_t plainTextLength, std::size_t headingCount, std::size_t tableCount,
                                      Json blockTypeSummary, const std::vector<std::string>& codes,
                                      const std::vector<std::string>& warnings);
// meta_json.import_preview of a new preview: {status "preview", source_format, source_file_name, imported_at}.
Json importPreviewMarker(std::string_view sourceFormat, std::string_view fileName, std::string_view importedAt);
// The id of a new preview document: from idFactory, else a random UUID, else the prefix, the time
// in milliseconds, "-" and base-36 digits.
std::string newImportDocumentId(const std::function<std::string()>& idFactory, const char* fallbackPrefix);
// The privacy and preview-policy records every report carries.
Json importPrivacyRecord();
Json importPreviewPolicyRecord();

}  // namespace liro
