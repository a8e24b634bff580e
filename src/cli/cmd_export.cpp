// Subcommands over exports and the render check: export, render-html, diagnose.
#include <filesystem>
#include <memory>
#include <sstream>

#include "base/files.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cli/cli_clock.h"
#include "diagnostics/render_diagnostics.h"
#include "export/export.h"
#include "export/html_sanitizer.h"
#include "export/markdown_html.h"
#include "export/rich_pdf.h"
#include "model/document_file.h"

namespace liro::cli {
namespace {

// Registers three subcommands: one exports a document, one turns Markdown into sanitised HTML, and
// one prints a render check as JSON. Each setup function binds its options to a shared object and
// installs a callback that CLI11 runs once the arguments are parsed. readDocument gives the export
// and check callbacks the "document" member of the parsed file, and turns a validation error into
// a CliFailure that names the path. Exporting has two branches that write through the same sink: a
// plain download, and a recorded one that also saves the document back into its own file.
Json readDocument(const std::string& path) {
  const std::string text = readDocumentText(path);
  try {
    return parseDocumentFile(text)["document"];
  } catch (const LiroDocumentValidationError& e) {
    throw CliFailure(path + ": " + e.what());
  }
}

// Where an export goes: "-" for standard output, a folder (the export's own name inside it), or
// a file path; empty means the export's own name in the current folder.
std::string exportTarget(const std::string& output, const std::string& fileName) {
  if (output == "-") return output;
  if (output.empty()) return fileName;
  // The error_code overload does not throw: a path that does not exist or cannot be examined
  // counts as no folder and is used as a file name. With the name "a.md", an existing folder "out"
  // gives "out/a.md", while an unknown "out" gives a file called "out".
  std::error_code ignored;
  if (std::filesystem::is_directory(output, ignored)) return (std::filesystem::path(output) / fileName).string();
  return output;
}

void setupExport(CLI::App& app) {
  struct Options {
    std::string file, format, output, now, paper;
    bool linkify = false;
    bool record = false;
    bool rich = false;
  };
  // The parser writes into these fields and the callback reads them after setupExport has
  // returned, so the callback's copy of the shared_ptr must keep them alive. A local Options
  // object would leave both with dangling references.
  auto options = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("export", "Export a .liro document as Markdown, HTML, JSON, DOCX or PDF");
  cmd->add_option("file", options->file, "the .liro file")->required();
  cmd->add_option("-f,--format", options->format, "markdown, html, json, docx or pdf")
      ->required()
      ->check(CLI::IsMember({"markdown", "html", "json", "docx", "pdf"}));
  cmd->add_option("-o,--output", options->output,
                  "the file or folder to write ('-' for stdout; default: the export's name in the current folder)");
  cmd->add_flag("--linkify", options->linkify, "turn bare web addresses into links (HTML)");
  cmd->add_flag("--record", options->record, "write the export into the document's export history in FILE");
  cmd->add_flag("--rich", options->rich,
                "keep the structure: every heading level, nested lists, quotes, code languages, marks, links and "
                "tables (markdown; docx: a styled Word document; pdf: a paginated PDF document)");
  cmd->add_option("--paper", options->paper, "the paper of a PDF document (--format pdf --rich): a4 or letter "
                                             "(default: the locale's)");
  cmd->add_option("--now", options->now, "the export time, ISO 8601 (default: now)");
  cmd->callback([options] {
    // Dereferenced without a test because the IsMember check has already limited the text. A
    // format added to that list must also be known to parseExportFormat, or this reads an empty
    // optional.
    const ExportFormat format = *parseExportFormat(options->format);
    // Recording saves back to the path in file, and standard input has no such path. Like the
    // other checks of option combinations here, this fails with code 2 before the document is
    // read.
    if (options->record && options->file == "-") throw CliFailure("--record needs a document file, not stdin", 2);
    if (options->rich && !hasRichExport(format)) {
      throw CliFailure("--rich is available with --format markdown, docx or pdf only, not " + options->format, 2);
    }
    // The history names the styled formats; the structure-keeping Markdown has no name there.
    if (options->rich && options->record && format == ExportFormat::Markdown) {
      throw CliFailure("--rich cannot be combined with --record for markdown", 2);
    }
    // Stays empty unless --paper was given, which leaves the choice of paper to the exporter. The
    // option is refused rather than ignored without both pdf and --rich, so "--format docx --rich
    // --paper a4" fails.
    std::optional<PaperSize> paper;
    if (!options->paper.empty()) {
      if (!options->rich || format != ExportFormat::Pdf) throw CliFailure("--paper needs --format pdf --rich", 2);
      paper = parsePaperSize(options->paper);
      if (!paper) throw CliFailure("--paper: expected a4 or letter, not " + options->paper, 2);
    }
    const Clock clock = clockFromOption(options->now);
    Json document = readDocument(options->file);

    std::string written;
    // Used by both branches below. It captures locals by reference, so it must not be kept beyond
    // this callback. It also notes the resolved target, which is known only once the export has a
    // file name, so that the path can be reported afterwards.
    ExportDownloadSink sink = [&](const ExportFile& file) {
      written = exportTarget(options->output, file.fileName);
      writeOutput(written, file.content);
    };
    if (!options->record) {
      try {
        ExportOptions exportOptions;
        exportOptions.linkify = options->linkify;
        exportOptions.rich = options->rich;
        exportOptions.now = clock;
        exportOptions.paper = paper;
        downloadExport(document, format, exportOptions, sink);
      } catch (const CliFailure&) {
        // A CliFailure raised during the export, for instance by the sink, keeps its own message
        // and code instead of being wrapped in the "Export failed" text below.
        throw;
      } catch (const std::exception& e) {
        throw CliFailure("Export failed: " + std::string(e.what()));
      }
      // With "-" the export itself went to standard output, and a path line after it would become
      // part of the exported content.
      if (written != "-") printLine(written);
      return;
    }
    // The export command of the app, with the file as the open document and its save.
    ExportCommandHost host;
    // Hands out a copy of the document, so what the export command does to its record leaves the
    // local one unchanged.
    host.currentDocument = [&document] { return std::optional<DocumentRecord>(document); };
    host.download = sink;
    host.now = clock;
    host.paper = paper;
    std::string saveError;
    // Failures are kept in saveError rather than thrown, because the export has its own outcome to
    // report. The text is serialised before the write begins, so a document that fails validation
    // leaves the file on disk untouched.
    host.saveDocument = [&](const DocumentRecord& recorded) {
      try {
        const auto result = writeFileAtomically(options->file, serializeDocumentFile(recorded));
        if (!result.ok) saveError = result.error;
      } catch (const LiroDocumentValidationError& e) {
        saveError = e.what();
      }
    };
    if (options->linkify) printErrorLine("--linkify is ignored with --record: the export command never links");
    // richExportFormat is reached only with docx or pdf: hasRichExport and the Markdown check
    // above have ruled out the other formats.
    const ExportCommandOutcome outcome = runExportCommand(host, options->rich ? richExportFormat(format) : format);
    if (!outcome.exported) throw CliFailure(outcome.status);
    // The order matters: the exported path is printed before a failed save is raised, so the user
    // learns that the export was written even though the command then fails. An outcome that was
    // merely not recorded gives a note on stderr and no failure.
    if (written != "-") printLine(written);
    if (!saveError.empty()) throw CliFailure("the export history could not be saved to " + options->file + ": " + saveError);
    if (!outcome.recorded) printErrorLine("not recorded: the document is an import preview");
  });
}

void setupRenderHtml(CLI::App& app) {
  struct Options {
    // The default makes the positional argument optional: with no file named, readInput gets "-"
    // and reads standard input.
    std::string file = "-";
    bool linkify = false;
  };
  auto options = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("render-html", "Render Markdown as sanitised HTML");
  cmd->add_option("file", options->file, "the Markdown file ('-' or nothing for stdin)");
  cmd->add_flag("--linkify", options->linkify, "turn bare web addresses into links");
  cmd->callback([options] {
    const std::string markdown = readInput(options->file);
    // Sanitising comes last so that it covers the whole rendered result, including links added by
    // linkify. Swapping the two calls would leave the generated HTML unfiltered.
    writeOutput("-", sanitizeExportHtml(renderMarkdownHtml(markdown, options->linkify)));
  });
}

// Trims each name and drops empty ones, so " a, ,b," gives "a" and "b". Order and duplicates are
// kept, and the names are not checked against known channels here.
std::vector<std::string> splitChannels(const std::string& text) {
  std::vector<std::string> channels;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    part = jsTrim(part);
    if (!part.empty()) channels.push_back(part);
  }
  return channels;
}

void setupDiagnose(CLI::App& app) {
  struct Options {
    std::string file, report, channels, now, sessionId;
  };
  auto options = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("diagnose", "Print the render check of a .liro document as JSON");
  cmd->add_option("file", options->file, "the .liro file ('-' for stdin)")->required();
  cmd->add_option("--report", options->report, "an import report (JSON) to check as well");
  cmd->add_option("--channels", options->channels, "output channels, comma-separated (default generic_html,markdown,docx)");
  cmd->add_option("--now", options->now, "the time of the check, ISO 8601 (default: now)");
  cmd->add_option("--session-id", options->sessionId, "the anonymous session id (default: a fresh one)");
  cmd->callback([options] {
    RenderDiagnosticsInput input;
    input.now = clockFromOption(options->now);
    // Without the option the field stays unset, which is different from an empty list. A text such
    // as "," is not empty but names nothing, so it is refused instead of being passed on as a
    // check of no channels.
    if (!options->channels.empty()) {
      input.channels = splitChannels(options->channels);
      if (input.channels->empty()) throw CliFailure("--channels: no channel named", 2);
    }
    if (!options->sessionId.empty()) input.anonymousSessionId = options->sessionId;
    if (!options->report.empty()) {
      Json report;
      try {
        report = parseJson(readInput(options->report));
      } catch (const JsonParseError& e) {
        throw CliFailure(options->report + " is not valid JSON: " + e.what());
      }
      // Valid JSON is not enough: an array such as [1] parses but is refused here, before the
      // document is read.
      if (!report.is_object()) throw CliFailure(options->report + " is not an import report (a JSON object)");
      input.importReport = std::move(report);
    }
    input.document = readDocument(options->file);
    writeOutput("-", stringifyJson(runRenderDiagnostics(input).toJson(), true) + "\n");
  });
}

// These objects register the setup functions while the program starts, so nothing else here calls
// them. The number sets the order of registration, which matters to a command that extends a group
// made by another one.
CommandRegistration exportRegistration(500, setupExport);
CommandRegistration renderHtmlRegistration(510, setupRenderHtml);
CommandRegistration diagnoseRegistration(520, setupDiagnose);

}  // namespace
}  // namespace liro::cli
