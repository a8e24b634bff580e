// Subcommands over single documents: validate, new, fmt, template instantiate, paths.
#include <memory>

#include "base/files.h"
#include "base/ids.h"
#include "cli/cli.h"
#include "cli/cli_clock.h"
#include "host/core/open_paths.h"
#include "model/document_file.h"
#include "model/template.h"

namespace liro::cli {
namespace {

// Defines five command-line subcommands that work on documents, a template or a list of paths.
// Each setup function declares its options on the parser and binds them to storage held by a
// shared_ptr. The callback captures that pointer, so the values outlive the setup call and are
// filled in before the callback runs. Callbacks that take a file read it through readDocumentText
// or readInput, pass the text to the model layer and write the result. Model failures become
// CliFailure for main to report, except in validate, which reports per file and sets the exit code
// itself.
void setupValidate(CLI::App& app) {
  auto files = std::make_shared<std::vector<std::string>>();
  auto* cmd = app.add_subcommand("validate", "Check .liro files; prints 'ok FILE' for each valid one");
  cmd->add_option("files", *files, "the .liro files")->required();
  cmd->callback([files] {
    bool allValid = true;
    for (const auto& path : *files) {
      try {
        // The parsed value is dropped, as only the absence of an exception matters. Both kinds of
        // failure are caught inside the loop, so one bad file does not keep the files after it
        // from being checked.
        parseDocumentFile(readDocumentText(path));
        printLine("ok " + path);
      } catch (const LiroDocumentValidationError& e) {
        printErrorLine(e.what());
        allValid = false;
      } catch (const CliFailure& e) {
        printErrorLine(e.what());
        allValid = false;
      }
    }
    // One failure is enough for exit code 1. A good, a bad and a good file give two ok lines on
    // stdout, one message on stderr and code 1.
    setExitCode(allValid ? 0 : 1);
  });
}

void setupNew(CLI::App& app) {
  struct Options {
    std::string title, id, now, output;
  };
  auto options = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("new", "Write a new, empty document file");
  cmd->add_option("--title", options->title, "the document title (default Untitled)");
  cmd->add_option("--id", options->id, "the document id (default: a new UUID)");
  cmd->add_option("--now", options->now, "the creation time, ISO 8601 (default: now)");
  cmd->add_option("-o,--output", options->output, "the file to write ('-' for stdout)")->required();
  cmd->callback([options] {
    Clock clock = clockFromOption(options->now);
    CreateDocumentOptions create;
    create.id = options->id.empty() ? randomUuidV4() : options->id;
    create.workspaceId = kLocalWorkspaceId;
    // An empty title is left unset, so the default in CreateDocumentOptions applies and an empty
    // --title acts like a missing one.
    if (!options->title.empty()) create.title = options->title;
    create.now = clock.nowIso();
    try {
      // The record is built and serialised in full before writeOutput is entered, so a validation
      // error leaves an existing output file as it was.
      writeOutput(options->output, serializeDocumentFile(createDocumentRecord(create)));
    } catch (const LiroDocumentValidationError& e) {
      throw CliFailure(e.what());
    }
  });
}

void setupFmt(CLI::App& app) {
  struct Options {
    std::string file, appVersion;
    bool compact = false;
  };
  auto options = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("fmt", "Parse, normalise and print a .liro file");
  cmd->add_option("file", options->file, "the .liro file ('-' for stdin)")->required();
  cmd->add_flag("--compact", options->compact, "write the compact form");
  cmd->add_option("--app-version", options->appVersion, "record this application version in the file");
  cmd->callback([options] {
    try {
      Json file = parseDocumentFile(readDocumentText(options->file));
      SerializeDocumentOptions serialize;
      serialize.pretty = !options->compact;
      if (!options->appVersion.empty()) serialize.appVersion = options->appVersion;
      // Only the inner document is passed on, so nothing else from the input file is copied by
      // this line. The result goes to stdout even for a named input, which is therefore not
      // rewritten in place.
      writeOutput("-", serializeDocumentFile(file["document"], serialize));
    } catch (const LiroDocumentValidationError& e) {
      throw CliFailure(e.what());
    }
  });
}

void setupTemplate(CLI::App& app) {
  struct Options {
    std::string manifest, sourceId = "template", id, now, output;
  };
  auto options = std::make_shared<Options>();
  auto* group = app.add_subcommand("template", "Work with document templates");
  // Without this, a bare `template` would parse successfully and do nothing.
  group->require_subcommand(1);
  auto* cmd = group->add_subcommand("instantiate", "Create a document file from a template manifest");
  cmd->add_option("manifest", options->manifest, "the template manifest (JSON; '-' for stdin)")->required();
  cmd->add_option("--source-id", options->sourceId, "the template source id, prefix of new ids")
      ->default_str("template");
  cmd->add_option("--id", options->id, "the new document's id (default: SOURCE-ID-UUID)");
  cmd->add_option("--now", options->now, "the creation time, ISO 8601 (default: now)");
  cmd->add_option("-o,--output", options->output, "the file to write ('-' for stdout)")->required();
  cmd->callback([options] {
    Clock clock = clockFromOption(options->now);
    Json manifest;
    try {
      manifest = parseJson(readInput(options->manifest));
    } catch (const JsonParseError& e) {
      throw CliFailure(options->manifest + " is not valid JSON: " + e.what());
    }
    // The options keep a plain pointer to this local object, so it must stay alive until
    // createDocumentFromTemplate returns. The output file is written from created.document, not
    // read back from here.
    InMemoryDocumentPersistence persistence;
    CreateFromTemplateOptions create;
    create.persistence = &persistence;
    create.source = Json{{"id", options->sourceId}, {"manifest", std::move(manifest)}};
    if (!options->id.empty()) create.documentId = options->id;
    create.now = clock;
    try {
      auto created = createDocumentFromTemplate(create);
      writeOutput(options->output, serializeDocumentFile(created.document));
    } catch (const LiroError& e) {
      throw CliFailure(e.what());
    }
  });
}

void setupPaths(CLI::App& app) {
  struct Options {
    std::vector<std::string> args;
    bool urls = false;
  };
  auto options = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("paths", "Print the .liro document paths among the arguments, each once");
  cmd->add_flag("--urls", options->urls, "the arguments are URLs; keep the paths of file URLs");
  cmd->add_option("args", options->args, "paths or URLs");
  cmd->callback([options] {
    // One flag decides for the whole list, so paths and URLs cannot be handled by different rules
    // in one call.
    auto paths = options->urls ? dedupe_liro_urls(options->args) : dedupe_liro_paths(options->args);
    for (const auto& path : paths) printLine(path);
  });
}

// The constructor adds this group to the registry before main reads it. main sets groups up by
// ascending order, so 100 comes before the patch group at 420.
CommandRegistration registration(100, [](CLI::App& app) {
  setupValidate(app);
  setupNew(app);
  setupFmt(app);
  setupTemplate(app);
  setupPaths(app);
});

}  // namespace
}  // namespace liro::cli
