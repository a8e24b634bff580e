/*
 * Turns a document record into an export file and keeps a history of exports inside the record's
 * meta_json. runExportCommand drives the whole path: downloadExport calls buildExport for the
 * content, names the file and hands it to the sink, then recordExport returns a copy of the
 * current document with a new history entry, which recentExports reads back for display. Documents
 * are never changed in place; the updated copy reaches the host through its saveDocument callback.
 * The format table supplies names, extensions and MIME types throughout.
 */
#include "export/export.h"

#include <stdexcept>

#include "base/text.h"
#include "export/docx_writer.h"
#include "export/html_sanitizer.h"
#include "export/markdown_export.h"
#include "export/markdown_html.h"
#include "export/pdf_writer.h"
#include "export/rich_document_builder.h"
#include "export/rich_docx.h"
#include "export/rich_pdf.h"
#include "export/structured_markdown.h"
#include "model/import_marker.h"

namespace liro {
namespace {

// One row per format. The name is also what history entries store and what parseExportFormat
// accepts, so changing one affects records already written.
struct FormatInfo {
  ExportFormat format;
  const char* name;
  const char* extension;
  const char* mimeType;
};

// The rich formats share extension and MIME type with the plain ones, so only the name tells them
// apart. A new format needs a row here, or infoOf throws, and a case in buildExport.
constexpr FormatInfo kFormats[] = {
    {ExportFormat::Markdown, "markdown", "md", "text/markdown"},
    {ExportFormat::Html, "html", "html", "text/html"},
    {ExportFormat::Json, "json", "json", "application/json"},
    {ExportFormat::Docx, "docx", "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {ExportFormat::Pdf, "pdf", "pdf", "application/pdf"},
    {ExportFormat::DocxRich, "docx_rich", "docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {ExportFormat::PdfRich, "pdf_rich", "pdf", "application/pdf"},
};

const FormatInfo& infoOf(ExportFormat format) {
  for (const FormatInfo& info : kFormats) {
    if (info.format == format) return info;
  }
  throw std::invalid_argument("unknown export format");
}

// These are the printable characters Windows does not allow in file names. All are ASCII, so the
// byte-wise test cannot match inside a multi-byte UTF-8 character.
bool isFileNameSeparator(char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
  }
}

}  // namespace

std::string exportFormatName(ExportFormat format) { return infoOf(format).name; }
std::string exportExtension(ExportFormat format) { return infoOf(format).extension; }
std::string exportMimeType(ExportFormat format) { return infoOf(format).mimeType; }
bool isTextExportFormat(ExportFormat format) {
  return format == ExportFormat::Markdown || format == ExportFormat::Html || format == ExportFormat::Json;
}

// Takes a name instead of the enum because history entries hold strings. An unknown name is not
// rejected but shown in upper case, just as "docx" becomes "DOCX".
std::string exportFormatLabel(std::string_view formatName) {
  if (formatName == "docx_rich") return "Word document";
  if (formatName == "pdf_rich") return "PDF document";
  return toUpperFull(formatName);
}

// The match is exact and case-sensitive: "pdf" is found, "PDF" gives no value.
std::optional<ExportFormat> parseExportFormat(std::string_view name) {
  for (const FormatInfo& info : kFormats) {
    if (name == info.name) return info.format;
  }
  return std::nullopt;
}

bool hasRichExport(ExportFormat format) { return format != ExportFormat::Html && format != ExportFormat::Json; }

// Formats without a rich twin come back unchanged, the rich ones included, so applying this twice
// does no harm. Markdown also stays as it is; buildExport tells its two forms apart by
// options.rich.
ExportFormat richExportFormat(ExportFormat format) {
  switch (format) {
    case ExportFormat::Docx: return ExportFormat::DocxRich;
    case ExportFormat::Pdf: return ExportFormat::PdfRich;
    default: return format;
  }
}

ExportResult buildExport(const DocumentRecord& document, ExportFormat format, const ExportOptions& options) {
  // Refuses the combination before anything is rendered; without this check, richExportFormat
  // would leave HTML or JSON unchanged and the rich request would be silently ignored.
  if (options.rich && !hasRichExport(format)) {
    throw std::invalid_argument("a structure-keeping export is available for Markdown, DOCX and PDF only, not " +
                                exportFormatName(format));
  }
  if (options.rich) format = richExportFormat(format);
  ExportResult result;
  result.extension = exportExtension(format);
  result.mimeType = exportMimeType(format);
  const std::string title = stringMember(document, "title");
  switch (format) {
    case ExportFormat::Docx: {
      const Clock clock = options.now.value_or(Clock::system());
      result.content = buildDocxPackage(title, renderExportMarkdown(document, MarkdownFlavor::Lines), clock.nowMs());
      break;
    }
    case ExportFormat::Pdf: {
      // A cut document is still a successful export; the notice is the only sign of it, and
      // runExportCommand adds it to the status text.
      bool cut = false;
      result.content = buildPdfDocument(title, renderExportMarkdown(document, MarkdownFlavor::Lines), &cut);
      if (cut) result.notice = kPdfCutNotice;
      break;
    }
    case ExportFormat::DocxRich: {
      const Clock clock = options.now.value_or(Clock::system());
      result.content = buildRichDocxPackage(buildRichDocument(document), clock.nowMs());
      break;
    }
    case ExportFormat::PdfRich: {
      // The first 19 characters of an ISO time end with the seconds, so cutting there drops any
      // fraction and the zone mark, and Z is put back.
      RichPdfOptions pdf;
      pdf.paper = options.paper.value_or(defaultPaperSize());
      // Seconds are what the PDF date holds.
      pdf.createdAt = utf16Cut(options.now.value_or(Clock::system()).nowIso(), 19) + "Z";
      result.content = buildRichPdf(buildRichDocument(document), pdf);
      break;
    }
    case ExportFormat::Json: {
      // A record without body_json exports as JSON null instead of failing. The static value lets
      // both branches yield a reference, which avoids the copy.
      static const Json kNull;
      const Json* body = member(document, "body_json");
      result.content = stringifyJson(body ? *body : kNull, true);  // no copy of the body
      break;
    }
    case ExportFormat::Markdown:
      result.content = options.rich ? renderStructuredExportMarkdown(document) : renderExportMarkdown(document);
      break;
    case ExportFormat::Html: {
      // The sanitizer works on the finished HTML and its return value replaces the content. It is
      // optional here, but downloadExport always sets it.
      result.content = renderMarkdownHtml(renderExportMarkdown(document), options.linkify);
      if (options.sanitizeHtml) result.content = options.sanitizeHtml(result.content);
      break;
    }
  }
  return result;
}

std::string exportFileName(std::string_view title, std::string_view extension) {
  const std::string_view source = title.empty() ? std::string_view("untitled") : title;
  std::string replaced;
  replaced.reserve(source.size());
  for (std::size_t i = 0; i < source.size();) {
    if (isFileNameSeparator(source[i])) {
      replaced += '-';
      while (i < source.size() && isFileNameSeparator(source[i])) ++i;
    } else {
      replaced += source[i++];
    }
  }
  // Trimming comes after the replacement, and a title of white space alone falls back to
  // "untitled" here, since the first check catches only an empty one.
  std::string name = jsTrim(replaced);
  if (name.empty()) name = "untitled";
  return name + "." + std::string(extension);
}

ExportDownload downloadExport(const DocumentRecord& document, ExportFormat format, const ExportOptions& options,
                              const ExportDownloadSink& sink) {
  ExportOptions withSanitizer = options;
  // Replaces whatever sanitizer the caller put in the options, on a copy, so the caller's options
  // stay as they were.
  withSanitizer.sanitizeHtml = [](const std::string& html) { return sanitizeExportHtml(html); };
  ExportResult result = buildExport(document, format, withSanitizer);
  // buildExport took the format by value, so the switch to the rich format is repeated here to
  // report what was really written.
  const ExportFormat written = options.rich ? richExportFormat(format) : format;
  ExportDownload download{written, exportFileName(stringMember(document, "title"), result.extension), result.mimeType,
                          result.extension, result.notice};
  // The content moves into the sink's file and is not part of the returned download; without a
  // sink it is dropped. If building throws, the sink is not called.
  if (sink) sink(ExportFile{download.fileName, result.mimeType, std::move(result.content)});
  return download;
}

// Keeps the last non-empty segment, with either slash as separator: "out/plan.md" gives "plan.md"
// and "out/" gives "out". A path of slashes alone is returned whole.
std::string fileNameWithoutFolder(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? std::string(path) : std::string(last);
}

// recentExports reads these fields without further checks, so a field it starts to use must be
// required here too. Empty strings pass.
bool isValidExportHistoryEntry(const Json& entry) {
  if (!entry.is_object()) return false;
  for (const char* name : {"format", "file_name", "mime_type", "extension", "renderer_version", "exported_at"}) {
    const Json* value = member(entry, name);
    if (!value || !value->is_string()) return false;
  }
  const Json* source = member(entry, "source");
  return source && source->is_string() && source->get_ref<const std::string&>() == kExportSource;
}

DocumentRecord recordExport(const DocumentRecord& document, ExportFormat format, std::string_view fileName,
                            std::string_view mimeType, std::string_view extension, const std::optional<Clock>& now) {
  if (isImportPreviewDocument(document)) return document;
  const std::string exportedAt = now.value_or(Clock::system()).nowIso();
  Json entry = Json::object();
  entry["format"] = exportFormatName(format);
  entry["file_name"] = fileNameWithoutFolder(fileName);
  entry["mime_type"] = std::string(mimeType);
  entry["extension"] = std::string(extension);
  entry["source"] = kExportSource;
  entry["renderer_version"] = kExportRendererVersion;
  entry["exported_at"] = exportedAt;

  DocumentRecord updated = document;
  Json& meta = updated["meta_json"];
  if (!meta.is_object()) meta = Json::object();
  // The new entry goes first, which keeps the history newest first.
  Json history = Json::array({entry});
  if (const Json* previous = member(meta, "export_history"); previous && previous->is_array()) {
    for (const Json& old : *previous) {
      // The limit includes the new entry, so the oldest entries drop off the end. Invalid old
      // entries are left out and take no place.
      if (history.size() >= kExportHistoryLimit) break;
      if (isValidExportHistoryEntry(old)) history.push_back(old);
    }
  }
  meta["export_history"] = std::move(history);
  meta["last_export"] = std::move(entry);
  updated["updated_at"] = exportedAt;
  return updated;
}

std::vector<RecentExport> recentExports(const std::optional<DocumentRecord>& document, std::size_t count) {
  std::vector<RecentExport> recent;
  if (!document || isImportPreviewDocument(*document)) return recent;
  const Json* meta = member(*document, "meta_json");
  const Json* history = meta ? member(*meta, "export_history") : nullptr;
  if (!history || !history->is_array()) return recent;
  for (const Json& entry : *history) {
    if (recent.size() >= count) break;
    if (!isValidExportHistoryEntry(entry)) continue;
    const std::string exportedAt = entry.at("exported_at").get<std::string>();
    const std::string format = entry.at("format").get<std::string>();
    const std::string fileName = entry.at("file_name").get<std::string>();
    RecentExport item;
    // The position at the end keeps keys distinct when two entries share time, format and file
    // name.
    item.key = exportedAt + ":" + format + ":" + fileName + ":" + std::to_string(recent.size());
    item.formatLabel = exportFormatLabel(format);
    item.fileName = fileNameWithoutFolder(fileName);
    item.dateLabel = utf16Cut(exportedAt, 10);
    item.sourceLabel = entry.at("source").get<std::string>();
    recent.push_back(std::move(item));
  }
  return recent;
}

ExportCommandOutcome runExportCommand(ExportCommandHost& host, ExportFormat format) {
  ExportCommandOutcome outcome;
  std::optional<DocumentRecord> document = host.currentDocument ? host.currentDocument() : std::nullopt;
  if (!document) return outcome;
  outcome.ran = true;
  // The status goes into the outcome before the callback runs, so it is kept even when the host
  // shows nothing.
  auto report = [&](std::string status) {
    outcome.status = std::move(status);
    if (host.showStatus) host.showStatus(outcome.status);
  };

  std::optional<DocumentRecord> recorded;
  try {
    ExportOptions options;
    options.linkify = false;
    options.now = host.now;
    options.paper = host.paper;
    outcome.download = downloadExport(*document, format, options, host.download);
    outcome.exported = true;
    // The document is read again because the host may have changed it or opened another during the
    // download. The entry goes onto the current state, not the earlier copy, and only if the id
    // still matches.
    const std::optional<DocumentRecord> current = host.currentDocument();
    if (current && stringMember(*current, "id") == stringMember(*document, "id") && !isImportPreviewDocument(*current)) {
      recorded = recordExport(*current, outcome.download->format, outcome.download->fileName, outcome.download->mimeType,
                              outcome.download->extension, host.now);
    }
  } catch (const std::exception& error) {
    report("Export failed: " + std::string(error.what()));
    return outcome;
  }
  std::string exported = "Exported: " + outcome.download->fileName;
  if (!outcome.download->notice.empty()) exported += " · " + outcome.download->notice;
  if (recorded) {
    // Order matters to the host: the recent list comes first, then the status, then the save.
    // These callbacks run outside the try block, so their exceptions reach the caller and are not
    // reported as a failed export.
    if (host.showRecentExports) host.showRecentExports(recentExports(recorded, 3));
    outcome.recorded = true;
    report(std::move(exported));
    if (host.saveDocument) host.saveDocument(*recorded);
  } else {
    report(std::move(exported));
  }
  return outcome;
}

}  // namespace liro
