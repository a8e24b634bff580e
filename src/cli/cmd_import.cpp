// Subcommands that import outside content: `import` (DOCX, Markdown, HTML, plain text, text PDF),
// `import-ai` (pasted AI output) and `db import` (import and commit into the workspace).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/paths.h"
#include "cli/cli.h"
#include "cli/cli_clock.h"
#include "cli/terminal_progress.h"
#include "import/ai_output_import.h"
#include "import/import_file_writer.h"
#include "import/import_pipeline.h"
#include "import/pdf_ocr.h"
#include "import/import_preview.h"
#include "import/import_text.h"
#include "model/document_file.h"
#include "store/database.h"
#include "store/document_store.h"
#include "store/pdf_import_settings.h"
#include "store/storage_errors.h"

namespace liro::cli {
namespace {

// Import files beyond this size are refused before they are read.
constexpr std::size_t kMaxImportFileBytes = std::size_t(1) << 30;

// Holds the settings of all three import commands, though each command offers only part of them. A
// field without an option keeps its default: "import-ai" leaves the PDF fields alone, and "db
// import" has no output, json or force. The fields are bound to the parser by reference, so each
// setup function keeps the object in a shared_ptr that its callback also holds.
struct ImportCommandOptions {
  std::string file, output, now, id, mediaType, dataDir;
  bool json = false;
  bool force = false;
  // How PDF files are read; the defaults are those of PdfImportSettings.
  bool noOcr = false;
  // Taken from a default PdfImportSettings, as are the limits below, so a change there carries
  // over. The help texts repeat the values as plain words and must be updated by hand.
  std::string ocrLanguages = PdfImportSettings().ocrLanguages;
  std::string pdfReader = "layout";
  // Signed, so that a negative number is parsed as such and then refused by the range check,
  // instead of wrapping round to a huge limit.
  std::int64_t maxPages = static_cast<std::int64_t>(PdfImportSettings().maxPages);
  std::int64_t maxSeconds = static_cast<std::int64_t>(PdfImportSettings().maxSeconds);
  std::int64_t maxDecodedMb = decodedLimitMb(PdfImportSettings());
  // DOCX, Markdown and HTML are read by their structured readers.
  bool keepStructure = false;
};

// An OCR language list: names of installed language data joined by "+".
const CLI::Validator kOcrLanguagesValidator(
    [](std::string& value) -> std::string {
      // CLI11 takes an empty string as valid and anything else as the error to show. The installed
      // languages are looked up when a value is checked, not at startup, and the default is not
      // checked here because validators run on values the user gives.
      const auto problem = ocrLanguagesProblem(value, installedOcrLanguages());
      return problem ? *problem : std::string();
    },
    "LANGS");

// Used by "import" and "db import". The options keep references into o, so the caller must keep
// that object alive until parsing and the callback are done. The range checks here are also what
// allows importOptions to cast the limits without testing them again.
void addPdfOptions(CLI::App* cmd, ImportCommandOptions& o) {
  cmd->add_flag("--no-ocr", o.noOcr, "do not read PDF pages without text by OCR");
  cmd->add_option("--ocr-languages", o.ocrLanguages,
                  "the OCR languages, installed language data joined by \"+\" (default: eng+kor)")
      ->check(kOcrLanguagesValidator);
  cmd->add_option("--pdf-reader", o.pdfReader,
                  "how PDF text is read: layout (every page's text, OCR for pages without) or strings "
                  "(literal strings of uncompressed streams only) (default: layout)")
      ->check(CLI::IsMember({"layout", "strings"}));
  cmd->add_option("--max-pages", o.maxPages, "refuse PDF files with more pages than this (default: 2000)")
      ->check(CLI::Range(kPdfMaxPagesRange.min, kPdfMaxPagesRange.max));
  cmd->add_option("--max-seconds", o.maxSeconds, "stop a PDF import that takes longer than this (default: 300)")
      ->check(CLI::Range(kPdfMaxSecondsRange.min, kPdfMaxSecondsRange.max));
  cmd->add_option("--max-decoded-mb", o.maxDecodedMb,
                  "refuse PDF files whose contents unpack to more megabytes than this (default: 1024)")
      ->check(CLI::Range(kPdfMaxDecodedMbRange.min, kPdfMaxDecodedMbRange.max));
}

// Kept apart from the common options because "import-ai" does not offer it, while "import" and "db
// import" both do.
void addStructureOption(CLI::App* cmd, ImportCommandOptions& o) {
  cmd->add_flag("--keep-structure", o.keepStructure,
                "keep the structure of DOCX, Markdown and HTML files: heading levels 1-6, nested lists, "
                "quotes, code blocks, bold, italic, links and the like, and tables as grids (default: "
                "plain headings, paragraphs and lists, each table one summary line)");
}

// Serves the two commands that write a .liro file. "db import" stores into the workspace instead,
// so it declares the few options it shares with them by itself.
void addCommonOptions(CLI::App* cmd, ImportCommandOptions& o) {
  cmd->add_option("-o,--output", o.output, "the .liro file to write (default: the title with .liro, here)");
  cmd->add_flag("--json", o.json, "print the whole import preview (or the failed report) as JSON");
  cmd->add_option("--now", o.now, "the import time, ISO 8601 (default: now)");
  cmd->add_option("--id", o.id, "the new document's id (default: a new UUID)");
  cmd->add_flag("--force", o.force, "overwrite the default output file when it exists");
}

// Reads the whole file into memory, up to 1 << 30 = 1,073,741,824 bytes, and gathers what the
// import needs to know about it. A failed read ends the command with the reason supplied by
// readFileBytes.
ImportFile readImportFile(const std::string& path, const std::string& mediaType) {
  std::string error;
  auto bytes = readFileBytes(path, &error, kMaxImportFileBytes);
  if (!bytes) throw CliFailure("cannot read " + error);
  ImportFile file;
  // Only the base name travels with the document; the full path is never stored.
  file.name = std::filesystem::path(path).filename().string();
  // Must be read before the bytes are moved out below; afterwards the source vector's size no
  // longer tells the length.
  file.size = bytes->size();
  file.mediaType = mediaType;
  file.bytes = std::move(*bytes);
  std::error_code ec;
  auto written = std::filesystem::last_write_time(path, ec);
  // The modification time is optional: when it cannot be read, the field keeps its default and the
  // import goes on.
  if (!ec) {
    // The file clock may count from another epoch than the system clock, so its raw count cannot
    // be stored. After the conversion, 2.5 seconds past the start of 1970 becomes 2500.
    auto system = std::chrono::file_clock::to_sys(written);
    file.lastModifiedMs = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  }
  return file;
}

// Translates the command-line settings into those of the import pipeline, for all three commands.
// It leaves the progress callback unset, since that is tied to a TerminalProgress object living in
// the caller.
ImportOptions importOptions(const ImportCommandOptions& o) {
  ImportOptions options;
  options.now = clockFromOption(o.now);
  if (!o.id.empty()) {
    // The lambda owns a copy of the id, so it does not depend on o staying alive. It returns the
    // same id on every call; without --id the pipeline's own factory stays in place.
    std::string id = o.id;
    options.idFactory = [id] { return id; };
  }
  // Anything but "strings" means the layout reader. The parser allows just the two names, and
  // "import-ai" arrives here with the default "layout".
  options.pdf.reader = o.pdfReader == "strings" ? PdfImportSettings::Reader::StringScan : PdfImportSettings::Reader::Layout;
  options.pdf.ocr = !o.noOcr;
  options.pdf.ocrLanguages = o.ocrLanguages;
  // The cast cannot meet a negative value from the command line, because the range check has run
  // before any callback.
  options.pdf.maxPages = static_cast<std::size_t>(o.maxPages);
  options.pdf.maxSeconds = static_cast<double>(o.maxSeconds);
  options.pdf.maxDecodedBytes = decodedLimitBytes(o.maxDecodedMb);
  options.keepStructure = o.keepStructure;
  return options;
}

// For a file no reader takes: a second line naming what can be imported. Empty otherwise.
std::string unsupportedFileHint(const LocalDocumentImportError& e) {
  // The report may lack the list or hold something else in its place, and both cases give no hint.
  // A list such as ["unsupported_file_extension"] gives one, whatever other codes stand beside it.
  const Json* codes = member(e.report(), "unsupported_construct_codes");
  if (!codes || !codes->is_array() || std::find(codes->begin(), codes->end(), Json("unsupported_file_extension")) == codes->end()) {
    return "";
  }
  return "\nimportable files: " + listImportableExtensions() +
         "; name the kind of any other file with --media-type text/plain or --media-type text/html";
}

// Prints the failure: its message on stderr and, with --json, the failed report on stdout.
[[noreturn]] void failImport(const LocalDocumentImportError& e, bool json) {
  // Printed before the throw, so a caller that reads JSON from standard output still gets a report
  // when the import fails.
  if (json) printLine(stringifyJson(e.report(), true));
  throw CliFailure(e.what() + unsupportedFileHint(e), 1);
}

// Where the document goes: -o, or defaultName in the current folder unless that exists.
std::string outputPath(const ImportCommandOptions& o, const std::string& defaultName) {
  // Two results on one stream could not be told apart, so the combination is refused with code 2
  // as a usage error.
  if (o.json && o.output == "-") throw CliFailure("--json and -o - both write to standard output; choose one", 2);
  std::string path = o.output;
  if (path.empty()) {
    path = defaultName;
    std::error_code ec;
    // The guard covers the default name alone, since the user did not choose it. A path given with
    // -o is used without this check, with or without --force. If existence cannot be determined,
    // exists returns false and the path is accepted.
    if (!o.force && std::filesystem::exists(path, ec)) {
      throw CliFailure(path + " already exists; name another file with -o or pass --force", 1);
    }
  }
  return path;
}

// Writes the preview document to -o, or to defaultName in the current folder. The preview is
// handed over: with --json it becomes the printed JSON without another copy.
void writePreview(ImportPreview&& preview, const ImportCommandOptions& o, const std::string& defaultName,
                  TerminalProgress* progress = nullptr) {
  const std::string path = outputPath(o, defaultName);
  try {
    // The document must be serialised while the preview is still whole, because the last line of
    // this function may move it away.
    writeOutput(path, serializeDocumentFile(preview.document));
  } catch (const LiroDocumentValidationError& e) {
    throw CliFailure(e.what(), 1);
  }
  // The progress display is ended before the result line is printed, so the two do not mix on a
  // terminal. It is null for "import-ai", which shows no progress.
  if (progress) progress->finish();
  // Only one side of the conditional is evaluated, so moving the preview in the first cannot
  // disturb the report read in the second.
  printLine(o.json ? stringifyJson(std::move(preview).toJson(), true) : formatImportReportLabel(preview.report));
}

// Writes an imported file's document without building it in memory first: the text goes to the
// file piece by piece as it is made.
void writeImportedFile(const ImportedDocumentFile& imported, const ImportCommandOptions& o,
                       const std::string& defaultName, TerminalProgress* progress = nullptr) {
  const std::string path = outputPath(o, defaultName);
  try {
    if (path == "-") {
      // The pieces are views without a terminating zero, so their length must be passed along.
      imported.write([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
      std::fflush(stdout);
    } else {
      // The atomic writer calls back for the pieces and reports I/O trouble in its result, not as
      // an exception, so ok has to be tested. A validation error raised while pieces are made
      // leaves through the handler below.
      const FileResult written = writeFileAtomically(path, [&](const FilePieceWriter& write) { imported.write(write); });
      if (!written.ok) throw CliFailure("cannot write " + written.error);
    }
  } catch (const LiroDocumentValidationError& e) {
    throw CliFailure(e.what(), 1);
  }
  if (progress) progress->finish();
  printLine(formatImportReportLabel(imported.report()));
}

void setupImport(CLI::App& app) {
  auto o = std::make_shared<ImportCommandOptions>();
  auto* cmd = app.add_subcommand("import", "Import a DOCX, Markdown, HTML, text or PDF file as a .liro document");
  cmd->add_option("file", o->file, "the file to import")->required();
  addCommonOptions(cmd, *o);
  cmd->add_option("--media-type", o->mediaType, "the file's media type (a name without a known extension is "
                                                 "imported as plain text when this is text/plain, as HTML when "
                                                 "it is text/html)");
  addStructureOption(cmd, *o);
  addPdfOptions(cmd, *o);
  cmd->callback([o] {
    ImportOptions options = importOptions(*o);
    TerminalProgress progress;
    // The callback belongs to the progress object above, which must outlive the import that uses
    // these options.
    options.progress = progress.callback();
    ImportFile file = readImportFile(o->file, o->mediaType);
    // Computed from the base name, so a file imported from another folder gets its default output
    // in the current one.
    const std::string defaultName = importFileTitle(file.name) + kDocumentFileExtension;
    try {
      // Only --json needs the whole preview in memory.
      if (o->json) writePreview(importLocalDocument(file, options), *o, defaultName, &progress);
      else writeImportedFile(ImportedDocumentFile(file, options), *o, defaultName, &progress);
    } catch (const LocalDocumentImportError& e) {
      // Ends the progress display before the failure is printed. failImport does not return, so
      // nothing may be placed after it.
      progress.finish();
      failImport(e, o->json);
    }
  });
}

void setupImportAi(CLI::App& app) {
  auto o = std::make_shared<ImportCommandOptions>();
  auto* cmd = app.add_subcommand("import-ai", "Import pasted AI output (tables become grids) as a .liro document");
  cmd->add_option("file", o->file, "the text file ('-' for stdin)")->required();
  addCommonOptions(cmd, *o);
  cmd->callback([o] {
    ImportOptions options = importOptions(*o);
    // The text comes through readInput, so "-" works here, unlike in "import", which needs a
    // file's name, size and time.
    std::string text = readInput(o->file);
    try {
      ImportPreview preview = importAiOutput(text, options);
      // Pasted text from standard input has no file name to build on, so the name is suggested
      // from the imported document. It is worked out before the preview is moved into
      // writePreview.
      const std::string defaultName = o->file == "-" ? suggestDocumentFileName(preview.document)
                                                     : importFileTitle(o->file) + kDocumentFileExtension;
      writePreview(std::move(preview), *o, defaultName);
    } catch (const LocalDocumentImportError& e) {
      failImport(e, o->json);
    }
  });
}

// `db import`: the preview is committed at once, as "Commit import" does in the app.
void setupDbImport(CLI::App& app) {
  CLI::App* db = nullptr;
  try {
    // CLI11 throws when there is no such subcommand. In that case this command is silently left
    // out and the others keep working.
    db = app.get_subcommand("db");
  } catch (const CLI::OptionNotFound&) {
    return;
  }
  auto o = std::make_shared<ImportCommandOptions>();
  auto* cmd = db->add_subcommand("import", "Import a file and store it in the workspace; prints the new id");
  cmd->add_option("file", o->file, "the file to import")->required();
  cmd->add_option("--data-dir", o->dataDir, "the data folder (default: $LIRO_DATA_DIR or the app's data folder)");
  cmd->add_option("--media-type", o->mediaType, "the file's media type");
  cmd->add_option("--now", o->now, "the import and commit time, ISO 8601 (default: now)");
  cmd->add_option("--id", o->id, "the new document's id (default: a new UUID)");
  addStructureOption(cmd, *o);
  addPdfOptions(cmd, *o);
  cmd->callback([o] {
    ImportOptions options = importOptions(*o);
    ImportFile file = readImportFile(o->file, o->mediaType);
    // Declared outside the try block because the commit below still needs it after the import step
    // has ended.
    ImportPreview preview;
    try {
      // Lives inside the try block, so it is destroyed before a failure is reported or the commit
      // starts. The callback in options must not be used after that; the code below takes just the
      // clock from options.
      TerminalProgress progress;
      options.progress = progress.callback();
      preview = importLocalDocument(file, options);
    } catch (const LocalDocumentImportError& e) {
      throw CliFailure("Import preview failed: " + formatImportReportLabel(e.report()) + "\n" + e.what() +
                           unsupportedFileHint(e),
                       1);
    }
    // Diagnostic log lines are swallowed while the database is opened and written, leaving the
    // output to the new id or one error message. The sink is global, so each way out of the try
    // block below has to reset it, and a new exit must do the same.
    setDiagnosticLogSink([](std::string_view) {});
    try {
      auto database = sharedDatabase(o->dataDir.empty() ? defaultDataDir() : o->dataDir);
      DocumentStore store(database);
      // Read once and reused: the commit mark and the clock given to commitDocument then carry the
      // same instant. Two readings of a running clock could differ.
      const std::string committedAt = options.now.nowIso();
      DocumentRecord committed = commitDocument(
          store.persistence(), markImportCommitted(std::move(preview.document), committedAt), Clock::fixedIso(committedAt));
      setDiagnosticLogSink(nullptr);
      // The id comes from the record that commitDocument returned, not from the preview or the
      // --id option.
      printLine(committed["id"].get<std::string>());
    } catch (const LiroDocumentValidationError& e) {
      // Schema violations get their own handler because they carry a list of issues, which the
      // general storage message below would not show.
      setDiagnosticLogSink(nullptr);
      throw CliFailure("Import 저장이 거부되었습니다(스키마 위반): " + formatIssues(e.issues()), 1);
    } catch (...) {
      setDiagnosticLogSink(nullptr);
      // std::current_exception has to be called inside the handler, where the exception is still
      // active. The string names the failed operation for the classifier.
      StorageError error = classifyStorageError(std::current_exception(), "commitImportPreview");
      std::string message = "Import 저장 실패: " + error.message;
      // The underlying error adds a second line when it exists and has text; otherwise the
      // classified message stands alone.
      if (error.originalError && !error.originalError->message.empty()) message += "\n" + error.originalError->message;
      throw CliFailure(message, 1);
    }
  });
}

// One registration covers both file-writing commands, so "import" is added directly before
// "import-ai".
CommandRegistration importRegistration(600, [](CLI::App& app) {
  setupImport(app);
  setupImportAi(app);
});

// After the `db` group exists (it registers at 300).
CommandRegistration dbImportRegistration(610, setupDbImport);

}  // namespace
}  // namespace liro::cli
