// Subcommands over AI patch proposals: check pasted proposal text, preview it against a .liro
// document, and apply it into a new .liro file.
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "cli/cli.h"
#include "cli/cli_clock.h"
#include "model/document_file.h"
#include "patch/ai_patch.h"

namespace liro::cli {
namespace {

// Defines the `patch` command with its subcommands check, preview and apply. Preview and apply
// take the same path: they refuse two stdin inputs, set up the clock, read the proposal and then
// the document, and compute a preview from both. Preview prints the resulting document, while
// apply commits it through a persistence object whose putDocument writes the output file. Errors
// from the patch and model layers are turned into CliFailure, which main reports.
AiPatchProposal readProposal(const std::string& path) {
  std::string text = readInput(path);
  try {
    return readManualAiPatch(text);
  } catch (const LiroError& e) {
    throw CliFailure(e.message());
  }
}

DocumentRecord readDocument(const std::string& path) {
  try {
    return parseDocumentFile(readDocumentText(path))["document"];
  } catch (const LiroDocumentValidationError& e) {
    // The input's name is put in front because two inputs are in play and the bare message may not
    // show which one failed.
    throw CliFailure((path == "-" ? std::string("stdin") : path) + ": " + e.message());
  }
}

// Stdin can be read to its end only once, so a second '-' would get no text. This must run before
// either input is read. Code 2 is also what main returns for command-line parse errors.
void refuseTwoStdinInputs(const std::string& patch, const std::string& document) {
  if (patch == "-" && document == "-") {
    throw CliFailure("only one of the patch and the document can be read from stdin ('-')", 2);
  }
}

// Writes committed documents as a .liro file: the file stands in for the database.
class LiroFilePersistence : public DocumentPersistence {
 public:
  explicit LiroFilePersistence(std::string path) : path_(std::move(path)) {}
  // The output file is not consulted even if it exists. The document being changed is handed to
  // commitAiPatch separately.
  std::optional<DocumentRecord> getDocument(const std::string&) override { return std::nullopt; }
  // writeOutput throws CliFailure when the file cannot be written, so that failure arises inside
  // the commit.
  void putDocument(const DocumentRecord& record) override { writeOutput(path_, serializeDocumentFile(record)); }

 private:
  std::string path_;
};

struct PatchOptions {
  std::string patch, document, now, output;
};

// The parser keeps references to the fields of options, so the struct must live until parsing is
// done. The callers ensure this by capturing its shared_ptr in the callback.
void addInputs(CLI::App* cmd, PatchOptions& options) {
  cmd->add_option("patch", options.patch, "the AI patch proposal JSON ('-' for stdin)")->required();
  cmd->add_option("document", options.document, "the .liro document the proposal is for ('-' for stdin)")
      ->required();
  cmd->add_option("--now", options.now, "the preview time, ISO 8601 (default: now)");
}

void setupPatch(CLI::App& app) {
  auto* patch = app.add_subcommand("patch", "Check, preview and apply AI patch proposals");
  patch->require_subcommand(1);

  {
    auto file = std::make_shared<std::string>();
    auto* cmd = patch->add_subcommand("check", "Check pasted AI patch proposal text; prints 'ok' when it is valid");
    cmd->add_option("patch", *file, "the AI patch proposal JSON ('-' for stdin)")->required();
    cmd->callback([file] {
      // Called for the exception it throws on bad text, so the ok line is reached only for a
      // proposal that parses.
      readProposal(*file);
      printLine("ok");
    });
  }

  {
    auto options = std::make_shared<PatchOptions>();
    auto* cmd =
        patch->add_subcommand("preview", "Print the document as the proposal would change it (nothing is written)");
    addInputs(cmd, *options);
    cmd->callback([options] {
      refuseTwoStdinInputs(options->patch, options->document);
      Clock clock = clockFromOption(options->now);
      AiPatchProposal proposal = readProposal(options->patch);
      DocumentRecord document = readDocument(options->document);
      try {
        AiPatchPreview preview = previewAiPatch(proposal, document, clock);
        printLine(stringifyJson(preview.previewDocument, true));
      } catch (const LiroError& e) {
        throw CliFailure(e.message());
      }
    });
  }

  {
    auto options = std::make_shared<PatchOptions>();
    auto* cmd = patch->add_subcommand("apply", "Preview, confirm and write the changed document as a .liro file");
    addInputs(cmd, *options);
    cmd->add_option("-o,--output", options->output, "the .liro file to write ('-' for stdout)")->required();
    cmd->callback([options] {
      refuseTwoStdinInputs(options->patch, options->document);
      Clock clock = clockFromOption(options->now);
      AiPatchProposal proposal = readProposal(options->patch);
      DocumentRecord document = readDocument(options->document);
      try {
        AiPatchPreview preview = previewAiPatch(proposal, document, clock);
        LiroFilePersistence output(options->output);
        // Takes the same document and clock as the preview above, so both steps start from the
        // same input and time source.
        AiPatchConfirmation confirmation = commitAiPatch(output, preview, document, clock);
        // With '-' the document itself goes to stdout, and a confirmation printed after it would
        // spoil that output as a .liro file.
        if (options->output != "-") printLine(stringifyJson(confirmation.record.toJson()));
      } catch (const LiroError& e) {
        throw CliFailure(e.message());
      }
    });
  }
}

const CommandRegistration patchRegistration(420, setupPatch);

}  // namespace
}  // namespace liro::cli
