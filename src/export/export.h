// The common export entry: building a document as Markdown, HTML, JSON, DOCX or PDF, the file
// name and media type of each, handing the file to a download facility, the export history kept
// in meta_json and the export command that ties them together.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "export/rich_document.h"
#include "model/document.h"

namespace liro {

// The five formats of the export menus, and the two styled ones built from the content tree
// itself: the Word document (DocxRich) and the paginated PDF (PdfRich).
enum class ExportFormat { Markdown, Html, Json, Docx, Pdf, DocxRich, PdfRich };

inline constexpr const char* kExportSource = "liro_json";
inline constexpr const char* kExportRendererVersion = "liro_exporters_v0.1.0";
inline constexpr std::size_t kExportHistoryLimit = 20;

// "markdown", "html", "json", "docx", "pdf", "docx_rich", "pdf_rich": the name the export history
// records.
std::string exportFormatName(ExportFormat format);
// How the recent exports name the format: "MARKDOWN", "DOCX"... (the name upper-cased), "Word
// document" and "PDF document" for the styled ones.
std::string exportFormatLabel(std::string_view formatName);
std::optional<ExportFormat> parseExportFormat(std::string_view name);
// "md", "html", "json", "docx", "pdf" (without the dot); the styled formats share the extension
// and media type of their quick ones.
std::string exportExtension(ExportFormat format);
std::string exportMimeType(ExportFormat format);
// True for the formats whose content is text (written as UTF-8 without a byte-order mark).
bool isTextExportFormat(ExportFormat format);

struct ExportResult {
  std::string content;  // UTF-8 text or the file's bytes
  std::string extension;
  std::string mimeType;
  // What the user should know about the file, e.g. that the quick PDF left text out; empty
  // when nothing.
  std::string notice;
};

struct ExportOptions {
  bool linkify = false;
  // Applied to HTML output when given (sanitizeExportHtml in every export the user makes).
  std::function<std::string(const std::string&)> sanitizeHtml;
  // The moment of the export: the DOCX entries carry it. The system clock when absent.
  std::optional<Clock> now;
  // The structure-keeping export (every heading level, nested lists, quotes, code languages,
  // marks and links), where the format has one (hasRichExport): the structured Markdown, and
  // for DOCX and PDF their styled formats.
  bool rich = false;
  // The paginated PDF's paper; the locale's (defaultPaperSize) when absent.
  std::optional<PaperSize> paper;
};

// True for the formats with a structure-keeping export: Markdown, DOCX and PDF.
bool hasRichExport(ExportFormat format);
// The format a rich export of `format` writes: DocxRich for Docx, PdfRich for Pdf, the format
// itself otherwise.
ExportFormat richExportFormat(ExportFormat format);

// Builds the export. Throws what the writers throw (ZipError for a DOCX date the format cannot
// hold, std::runtime_error when the PDF renderer module cannot be loaded, a std::exception for
// anything unexpected), and std::invalid_argument for a rich export of a format without one.
ExportResult buildExport(const DocumentRecord& document, ExportFormat format, const ExportOptions& options = {});

// The title (or "untitled") with every run of \ / : * ? " < > | replaced by "-", trimmed, then
// "." and the extension.
std::string exportFileName(std::string_view title, std::string_view extension);

// What the download facility receives.
struct ExportFile {
  std::string fileName;
  std::string mimeType;
  std::string content;
};
// The platform's download facility (the app's "save as download", the CLI's file writer). It
// throws to report that the file could not be handed over.
using ExportDownloadSink = std::function<void(const ExportFile& file)>;

struct ExportDownload {
  ExportFormat format;
  std::string fileName;
  std::string mimeType;
  std::string extension;
  std::string notice;  // ExportResult::notice
};

// Builds the export with sanitizeExportHtml as the HTML step (the caller's linkify kept) and
// hands it to the sink under exportFileName.
ExportDownload downloadExport(const DocumentRecord& document, ExportFormat format, const ExportOptions& options,
                              const ExportDownloadSink& sink);

// The document with the export at the head of meta_json.export_history (valid entries only, at
// most 20) and as last_export, and updated_at = the export time. An import preview is returned
// unchanged.
DocumentRecord recordExport(const DocumentRecord& document, ExportFormat format, std::string_view fileName,
                            std::string_view mimeType, std::string_view extension,
                            const std::optional<Clock>& now = std::nullopt);

// A history entry as the shell lists it.
struct RecentExport {
  std::string key;          // exported_at:format:file_name:position
  std::string formatLabel;  // "DOCX"
  std::string fileName;
  std::string dateLabel;    // "2026-01-02"
  std::string sourceLabel;  // "liro_json"
};
std::vector<RecentExport> recentExports(const std::optional<DocumentRecord>& document, std::size_t count = 3);

// An entry of export_history that counts: an object with string format, file_name, mime_type,
// extension, renderer_version and exported_at, and source "liro_json".
bool isValidExportHistoryEntry(const Json& entry);
// The last non-empty segment of a path split at "/" and "\"; the text itself when it has none.
std::string fileNameWithoutFolder(std::string_view path);

// ---- the export command --------------------------------------------------------------------

// What the command needs from the application: the open document, the download facility, the
// save of the document store, and the places the shell shows its results.
struct ExportCommandHost {
  std::function<std::optional<DocumentRecord>()> currentDocument;
  ExportDownloadSink download;
  // Saves the recorded document; failures are the store's to report.
  std::function<void(const DocumentRecord& document)> saveDocument;
  std::function<void(const std::vector<RecentExport>& recent)> showRecentExports;  // optional
  std::function<void(const std::string& message)> showStatus;                      // optional
  std::optional<Clock> now;
  std::optional<PaperSize> paper;  // the paginated PDF's paper (ExportOptions::paper)
};

struct ExportCommandOutcome {
  bool ran = false;       // false when no document was open
  bool exported = false;  // the file was handed over
  bool recorded = false;  // the history was written and the document saved
  // "Exported: <file name>" (then " · " and the export's notice, when it has one) or
  // "Export failed: <message>"
  std::string status;
  std::optional<ExportDownload> download;
};

// The export command of the export menus: builds and hands over the file (linkify off, HTML
// sanitised); then, when the open document is still the same one and not an import preview,
// records the export, refreshes the recent exports (3) and saves the document. A failure before
// the hand-over ends with "Export failed: " and the message, and records nothing.
ExportCommandOutcome runExportCommand(ExportCommandHost& host, ExportFormat format);

}  // namespace liro
