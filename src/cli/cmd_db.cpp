// Subcommands over the local workspace database: add, get, save, ls, new, mkdir, mv, trash,
// restore, rm, empty-trash, patch, and `search`. Storage failures print their classified message.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "base/ids.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cli/cli_clock.h"
#include "model/document_file.h"
#include "patch/ai_patch.h"
#include "store/database.h"
#include "store/document_store.h"
#include "store/search.h"
#include "store/storage_errors.h"
#include "store/workspace.h"

namespace liro::cli {
namespace {

// ---- shared plumbing ---------------------------------------------------------------------

std::string resolveDataDir(const std::string& option) { return option.empty() ? defaultDataDir() : option; }

// The option is bound by reference and CLI11 writes to it while parsing, so the string passed in
// must outlive the setup function that calls this. The callers pass a string owned by a shared
// pointer. When the option is not given the string stays empty, and resolveDataDir then picks the
// default folder.
void addDataDirOption(CLI::App* command, std::string& dataDir) {
  command->add_option("--data-dir", dataDir, "the data folder (default: $LIRO_DATA_DIR or the app's data folder)");
}

// One line of output: line breaks and tabs inside names become spaces.
std::string oneLine(std::string_view text) {
  // Works on a copy and swaps characters one for one, so the length stays the same: "a\r\nb"
  // becomes "a", two spaces, "b".
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

// The classified message of a failure, then what the failure itself said when that adds to it.
[[noreturn]] void failWith(const StorageError& record) {
  std::string message = record.message;
  // A record of type UNKNOWN prints its message alone. For other types the original text follows
  // on a second line, unless it is empty.
  if (record.originalError && record.type != "UNKNOWN" && !record.originalError->message.empty())
    message += "\n" + record.originalError->message;
  throw CliFailure(message, 1);
}

// Takes an exception_ptr so that a catch-all handler can pass std::current_exception() without
// knowing the type. Being noreturn, it lets callers go on after the try block as if the read had
// succeeded. The operation is a label for the classifier, and the command ends with status 1.
[[noreturn]] void failClassified(std::exception_ptr error, const std::string& operation) {
  failWith(classifyStorageError(error, operation));
}

[[noreturn]] void failNotFound(const std::string& what, const std::string& operation) {
  // Wraps a made-up exception so that a missing id goes through the same classifier as a real
  // storage failure, instead of having its own wording and status.
  failClassified(std::make_exception_ptr(std::runtime_error(what + " not found")), operation);
}

// A refused document (not valid as a record or file): the refusal and its issues.
[[noreturn]] void failRefused(const LiroDocumentValidationError& e) {
  // The issue list comes first and the exception's own text goes on a second line. The same
  // refusal serves documents coming in from a file and stored ones being written out.
  throw CliFailure("저장이 거부되었습니다(스키마 위반): " + formatIssues(e.issues()) + "\n" + e.what(), 1);
}

// The workspace of one command: the process's database for the data folder, a document store
// and the workspace operations over them. Diagnostic log lines stay out of the output; the
// failure's classified message is printed instead.
struct Session {
  explicit Session(const std::string& dataDirOption, Clock clock = Clock::system())
      : database(sharedDatabase(resolveDataDir(dataDirOption))),
        store(database, errorStore(), std::move(clock)),
        workspace(store) {
    setDiagnosticLogSink([](std::string_view) {});
  }
  // A CliFailure that leaves a callback unwinds the Session too, so the sink is reset after
  // refusals as well as after normal ends.
  ~Session() { setDiagnosticLogSink(nullptr); }

  // Ends the command with the recorded failure of the last workspace operation.
  [[noreturn]] void failLastOperation() {
    // Reads the same shared error store that was handed to the document store, so call it directly
    // after the operation that failed. Another workspace operation in between could change what is
    // recorded there.
    const auto& error = errorStore().state().error;
    if (error) failWith(*error);
    throw CliFailure("the operation failed", 1);
  }

  // Members are initialised in the order they are declared: the store is built from the database,
  // and the workspace from the store. Changing this order would hand an object that is not yet
  // constructed to the next one.
  std::shared_ptr<Database> database;
  DocumentStore store;
  Workspace workspace;
};

// What an id names in the workspace, from the light rows.
struct Found {
  // Documents and folders live in separate tables, so both fields can be set for one id, and
  // callers decide which one wins. Both empty means the id is unknown.
  std::optional<TreeItem> document;
  std::optional<TreeItem> folder;
};

// Goes through the summary rows of both tables and compares ids. Nothing is filtered by trash
// state here, so callers that need a live item must test trashed() themselves.
Found findItem(Database& db, const std::string& id, const std::string& operation) {
  Found found;
  try {
    for (const auto& row : db.getAllSummaries(Table::Documents)) {
      if (row["id"] == id) found.document = makeTreeItem(TreeItemKind::Document, row);
    }
    for (const auto& row : db.getAllSummaries(Table::Folders)) {
      if (row["id"] == id) found.folder = makeTreeItem(TreeItemKind::Folder, row);
    }
  } catch (...) {
    failClassified(std::current_exception(), operation);
  }
  return found;
}

// Returns normally only when the id names a folder outside the trash. A document's id counts as
// not found, because only the folder half of the lookup is examined. Commands call it before they
// change anything.
void requireLiveFolder(Database& db, const std::string& id, const std::string& operation) {
  Found found = findItem(db, id, operation);
  if (!found.folder) failNotFound("Folder " + id, operation);
  if (found.folder->trashed()) throw CliFailure("the folder " + id + " is in the trash", 1);
}

// Items deeper than this are indented no further; their line starts with "[depth N] " instead, so
// the listing of a very deep chain grows with its folders, not with their square.
constexpr std::size_t kMaxIndentLevels = 32;

// One line per live item, two spaces per level, each folder followed by its items. Walked with
// its own stack: the depth of the tree is the user's.
void printTree(const std::vector<TreeNode>& roots) {
  // One level of the walk: the siblings and the index of the next one to print. The pointers lead
  // into the caller's tree, which must not change while it is being walked.
  struct Pending {
    const std::vector<TreeNode>* nodes;
    std::size_t next;
  };
  // With no roots, the first pass finds the level used up, pops it and ends without printing.
  std::vector<Pending> pending{{&roots, 0}};
  std::string line;
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.next == top.nodes->size()) {
      pending.pop_back();
      continue;
    }
    // The index moves on before the children are pushed, so when their level is popped the walk
    // resumes at the next sibling. The node reference points into the tree and not into the stack,
    // so it stays valid when the stack grows.
    const TreeNode& node = (*top.nodes)[top.next++];
    const std::size_t depth = pending.size() - 1;
    // The stack holds one entry per open level, so roots have depth 0. Depth 2 gives four spaces;
    // depth 40 gives the capped 64 spaces and then "[depth 40] ".
    line.assign(std::min(depth, kMaxIndentLevels) * 2, ' ');
    if (depth > kMaxIndentLevels) line += "[depth " + std::to_string(depth) + "] ";
    line += node.item.kind == TreeItemKind::Folder ? "folder " : "doc ";
    line += node.item.id;
    line += ' ';
    line += oneLine(node.item.label());
    printLine(line);
    // Pushing right after the folder's own line makes its items come next, ahead of its remaining
    // siblings. This has to be the last use of the loop's stack entry, since push_back may
    // reallocate the vector and leave that reference dangling.
    if (!node.children.empty()) pending.push_back({&node.children, 0});  // `top` may move
  }
}

// ---- db subcommands -------------------------------------------------------------------------

// Stores the file's document under the id it carries. A document already stored under that id
// is replaced only when asked for: the file is refused first, so nothing is lost by mistake.
void setupAdd(CLI::App* db) {
  struct Options {
    std::string file, dataDir;
    bool replace = false;
  };
  // Parsing happens after this function has returned, so the options cannot live on its stack. The
  // callback holds a copy of the shared pointer, which keeps the bound fields alive as long as the
  // subcommand. The other subcommands follow the same pattern.
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("add", "Store the document of a .liro file in the workspace and print its id");
  cmd->add_option("file", o->file, "the .liro file ('-' for stdin)")->required();
  cmd->add_flag("--replace", o->replace, "replace the stored document that has the file's id");
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    // Input is read before the session is opened, so an unreadable file ends the command without
    // touching the database.
    std::string text = readInput(o->file);
    Session session(o->dataDir);
    DocumentRecord opened;
    try {
      opened = openDocumentText(text);
    } catch (const LiroDocumentValidationError& e) {
      failRefused(e);
    }
    const std::string id = opened["id"].get<std::string>();
    if (!o->replace) {
      std::optional<DocumentRecord> stored;
      try {
        // The lookup also returns trashed documents, so an id that sits in the trash blocks the
        // add too, and the message says so.
        stored = session.database->get(Table::Documents, id);
      } catch (...) {
        failClassified(std::current_exception(), "getDocument");
      }
      if (stored) {
        const Json* trashedAt = member(*stored, "trashed_at");
        // A missing trashed_at and a null one both mean the document is live; only a string marks
        // it as trashed.
        const bool trashed = trashedAt && trashedAt->is_string();
        throw CliFailure("a document with the id " + id + " is already stored" + (trashed ? " (in the trash)" : "") +
                             ": \"" + oneLine(stringMember(*stored, "title")) +
                             "\"; pass --replace to replace it with the file's document",
                         1);
      }
    }
    try {
      DocumentRecord stored = commitDocument(session.store.persistence(), std::move(opened));
      // Prints the id from the record that the commit returned, so output appears only after the
      // document has been stored.
      printLine(stored["id"].get<std::string>());
    } catch (const LiroDocumentValidationError& e) {
      failRefused(e);
    } catch (...) {
      failClassified(std::current_exception(), "openDocumentText");
    }
  });
}

void setupGet(CLI::App* db) {
  struct Options {
    std::string id, dataDir;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("get", "Print a stored document (or folder) as JSON");
  cmd->add_option("id", o->id, "the document or folder id")->required();
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    Session session(o->dataDir);
    std::optional<Json> row;
    try {
      // Documents are tried first and folders only when there is no such document, so an id
      // present in both tables prints the document.
      row = session.database->get(Table::Documents, o->id);
      if (!row) row = session.database->get(Table::Folders, o->id);
    } catch (...) {
      failClassified(std::current_exception(), "getDocument");
    }
    if (!row) failNotFound("Document " + o->id, "getDocument");
    printLine(stringifyJson(*row, true));
  });
}

void setupSave(CLI::App* db) {
  struct Options {
    std::string id, output, dataDir;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("save", "Write a stored document as a .liro file");
  cmd->add_option("id", o->id, "the document id")->required();
  cmd->add_option("-o,--output", o->output, "the .liro file to write ('-' for stdout)")->required();
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    Session session(o->dataDir);
    std::optional<Json> document;
    try {
      document = session.database->get(Table::Documents, o->id);
    } catch (...) {
      failClassified(std::current_exception(), "getDocument");
    }
    if (!document) failNotFound("Document " + o->id, "getDocument");
    std::string text;
    try {
      // The whole text is built before any output is written, so a document that is refused here
      // leaves an existing output file as it was.
      text = serializeDocumentFile(normalizeBodySchemaVersion(*document));
    } catch (const LiroDocumentValidationError& e) {
      failRefused(e);
    }
    writeOutput(o->output, text);
  });
}

void setupLs(CLI::App* db) {
  struct Options {
    bool trash = false;
    std::string dataDir;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("ls", "Print the workspace tree (or the trash)");
  cmd->add_flag("--trash", o->trash, "list the trashed folders, then the trashed documents");
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    Session session(o->dataDir);
    WorkspaceTree tree;
    try {
      tree = session.workspace.tree();
    } catch (...) {
      failClassified(std::current_exception(), "readTree");
    }
    if (!o->trash) {
      printTree(tree.roots);
      return;
    }
    // The trash is printed as two flat lists without indentation, unlike the tree above.
    for (const auto& item : tree.trashedFolders) printLine("folder " + item.id + " " + oneLine(item.label()));
    for (const auto& item : tree.trashedDocuments) printLine("doc " + item.id + " " + oneLine(item.label()));
  });
}

void setupNew(CLI::App* db) {
  struct Options {
    std::string folder, dataDir;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("new", "Create an empty document and print its id");
  cmd->add_option("--folder", o->folder, "the folder to create it in (default: the root)");
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    Session session(o->dataDir);
    std::optional<std::string> folder;
    // Without a folder the optional stays unset, which stands for the root. A given folder is
    // checked first, so a wrong id is reported as such and no document is created.
    if (!o->folder.empty()) {
      requireLiveFolder(*session.database, o->folder, "createDocument");
      folder = o->folder;
    }
    auto id = session.workspace.createDocument(folder);
    if (!id) session.failLastOperation();
    printLine(*id);
  });
}

void setupMkdir(CLI::App* db) {
  struct Options {
    std::string name, dataDir;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("mkdir", "Create a folder at the root and print its id");
  cmd->add_option("name", o->name, "the folder's name")->required();
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    // Trimming serves this test alone; the name is passed on as it was typed. A blank name is a
    // usage error with status 2, raised before the database is opened.
    if (jsTrim(o->name).empty()) throw CliFailure("the folder name must not be empty", 2);
    Session session(o->dataDir);
    auto id = session.workspace.createFolder();
    if (!id) session.failLastOperation();
    // Creation takes no name, so the folder is made first and named in a second step that can fail
    // by itself.
    if (session.workspace.renameFolder(*id, o->name) == WorkspaceOutcome::Failed) {
      // Copied by value before the next call, because cancelNewFolder is another workspace
      // operation and may change the shared error state. The message must describe the failed
      // rename, not the cancelling.
      StorageError failure = *errorStore().state().error;
      session.workspace.cancelNewFolder(*id);
      failWith(failure);
    }
    printLine(*id);
  });
}

void setupMv(CLI::App* db) {
  struct Options {
    std::string id, to, dataDir;
    bool root = false;
    // The default is never used as a position: whether an index was given is decided by the
    // option's count, so --index 0 is told apart from no index at all.
    long long index = -1;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("mv", "Move a document or folder into a folder or to the root");
  cmd->add_option("id", o->id, "the document or folder to move")->required();
  auto* to = cmd->add_option("--to", o->to, "the destination folder");
  auto* root = cmd->add_flag("--root", o->root, "move to the root of the workspace");
  to->excludes(root);
  root->excludes(to);
  auto* index = cmd->add_option("--index", o->index, "the position among the destination's items (0 = first)");
  index->check(CLI::NonNegativeNumber);
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o, index] {
    // The mutual exclusion above rejects both options together but not the absence of both, which
    // is caught here as a usage error.
    if (o->to.empty() && !o->root) throw CliFailure("mv: give --to FOLDER or --root", 2);
    Session session(o->dataDir);
    std::string operation = index->count() ? "reorderMixed" : "move";
    Found found = findItem(*session.database, o->id, operation);
    std::optional<TreeItem> item;
    // A live document wins over a folder with the same id, but a trashed document does not hide a
    // live folder. If neither is live, the branch below separates "in the trash" from "not found".
    if (found.document && !found.document->trashed()) item = found.document;
    if (!item && found.folder && !found.folder->trashed()) item = found.folder;
    if (!item) {
      if (found.document || found.folder) throw CliFailure(o->id + " is in the trash; restore it first", 1);
      failNotFound("Item " + o->id, operation);
    }
    std::optional<std::string> destination;
    if (!o->root) {
      requireLiveFolder(*session.database, o->to, operation);
      destination = o->to;
    }
    WorkspaceOutcome outcome;
    // Reordering handles both kinds in one call and therefore needs the item's kind. Without an
    // index, each kind has its own move operation.
    if (index->count()) {
      outcome = session.workspace.reorderMixed(item->kind, o->id, destination, o->index);
    } else if (item->kind == TreeItemKind::Document) {
      outcome = session.workspace.moveDocToFolder(o->id, destination);
    } else {
      outcome = session.workspace.moveFolderToFolder(o->id, destination);
    }
    if (outcome == WorkspaceOutcome::Failed) session.failLastOperation();
    // A skipped folder move is reported as an error so that the user learns nothing was moved. A
    // skipped document move ends without a message.
    if (outcome == WorkspaceOutcome::Skipped && item->kind == TreeItemKind::Folder)
      throw CliFailure("cannot move a folder into itself or one of its sub-folders", 1);
  });
}

// trash, restore and rm: one id, a document or a folder.
void setupItemCommand(CLI::App* db, const char* name, const char* description) {
  struct Options {
    std::string id, dataDir;
  };
  auto o = std::make_shared<Options>();
  // The lambda keeps its own std::string, which also makes the comparisons below compare text
  // rather than pointers.
  std::string command = name;
  auto* cmd = db->add_subcommand(name, description);
  cmd->add_option("id", o->id, "the document or folder id")->required();
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o, command] {
    Session session(o->dataDir);
    Found found = findItem(*session.database, o->id, command);
    if (!found.document && !found.folder) failNotFound("Item " + o->id, command);
    Workspace& ws = session.workspace;
    // Starts as Skipped and changes only when an operation is called. Trashing something already
    // in the trash, or restoring something live, therefore succeeds without doing anything.
    WorkspaceOutcome outcome = WorkspaceOutcome::Skipped;
    auto act = [&](const TreeItem& item) {
      bool folder = item.kind == TreeItemKind::Folder;
      if (command == "trash") {
        if (!item.trashed()) outcome = folder ? ws.trashFolder(item.id) : ws.trashDocument(item.id);
      } else if (command == "restore") {
        if (item.trashed()) outcome = folder ? ws.restoreFolder(item.id) : ws.restoreDocument(item.id);
      } else {
        // Reached for rm, which deletes whether or not the item is in the trash.
        outcome = folder ? ws.deleteFolder(item.id) : ws.deleteDocument(item.id);
      }
    };
    if (found.document) act(*found.document);
    // When an id names both a document and a folder, both are handled, the document first. A
    // failure there stops the folder step, so the recorded error still belongs to the operation
    // that failed.
    if (outcome != WorkspaceOutcome::Failed && found.folder) act(*found.folder);
    if (outcome == WorkspaceOutcome::Failed) session.failLastOperation();
  });
}

void setupEmptyTrash(CLI::App* db) {
  auto dataDir = std::make_shared<std::string>();
  auto* cmd = db->add_subcommand("empty-trash", "Delete every trashed folder and document for good");
  addDataDirOption(cmd, *dataDir);
  cmd->callback([dataDir] {
    Session session(*dataDir);
    if (session.workspace.emptyTrash() == WorkspaceOutcome::Failed) session.failLastOperation();
  });
}

// Previews a pasted AI patch proposal against the stored document and, when the preview holds,
// confirms and stores it through the document store, exactly as the app's Apply does.
void setupPatch(CLI::App* db) {
  struct Options {
    std::string id, patch, now, dataDir;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("patch", "Apply an AI patch proposal (pasted JSON) to a stored document");
  cmd->add_option("id", o->id, "the document id")->required();
  cmd->add_option("patch", o->patch, "the proposal's JSON file ('-' for stdin)")->required();
  cmd->add_option("--now", o->now, "the time to stamp (ISO 8601; default: now)");
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    // Parsed before the proposal is read, so a bad --now ends with status 2 without waiting on
    // standard input or opening the database.
    Clock clock = clockFromOption(o->now);
    std::string text = readInput(o->patch);
    if (jsTrim(text).empty()) throw CliFailure("the AI patch proposal is empty", 1);
    Session session(o->dataDir, clock);
    session.store.loadDocument(o->id);
    const auto& current = session.store.current();
    // The result of loading is judged by what the store now holds: no current document, or one
    // with another id, counts as a failed load.
    if (!current || stringMember(*current, "id") != o->id) session.failLastOperation();

    std::optional<ManualAiPatchPreview> manual;
    try {
      // The preview gets the same clock as the session's store, so with --now both work from the
      // given time.
      manual = previewManualAiPatch(text, *current, clock);
    } catch (const std::exception& e) {
      // A refusal the app would show in Korean comes first, then what exactly was wrong.
      auto refusal = describeAiPatchRefusal(e);
      throw CliFailure(refusal ? *refusal + "\n" + e.what() : std::string(e.what()), 1);
    }
    // Nothing is stored before this point, so a proposal that fails its preview leaves the
    // document as it was. An empty result means that storing failed, and the reason is in the
    // error store.
    auto committed = session.store.confirmAiPatchPreview(manual->preview);
    if (!committed) session.failLastOperation();
    const std::size_t count = manual->preview.appliedOperations.size();
    printLine("applied " + manual->proposal.proposalId + " to " + o->id + ": " + std::to_string(count) +
              (count == 1 ? " operation" : " operations") + ", updated_at " + stringMember(*committed, "updated_at"));
  });
}

// Commits generated documents in a loop and reports each id once it is stored. Used by the
// crash-safety tests: the parent kills this process at random moments and checks the file.
void setupStressCommit(CLI::App* db) {
  struct Options {
    std::string dataDir;
    long long count = 0;
    unsigned seed = 0;
    unsigned maxBlocks = 200;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = db->add_subcommand("stress-commit", "Commit generated documents in a loop (for tests)");
  cmd->group("");
  cmd->add_option("--count", o->count, "how many commits (0: until killed)");
  cmd->add_option("--seed", o->seed, "seed of the generated content");
  cmd->add_option("--max-blocks", o->maxBlocks, "most paragraphs in one generated document")
      ->check(CLI::PositiveNumber);
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    Session session(o->dataDir);
    // A nonzero seed fixes this generator, while 0 draws a fresh seed from the system. The ids do
    // not come from it, so two runs with the same seed still use their own ids.
    std::mt19937 random(o->seed ? o->seed : std::random_device{}());
    auto makeDocument = [&](const std::string& folder) {
      CreateDocumentOptions options;
      options.id = "stress-" + randomUuidV4();
      options.workspaceId = kLocalWorkspaceId;
      if (!folder.empty()) options.folderId = folder;
      options.title = "Stress " + std::to_string(random() % 100000);
      Json body{{"type", "doc"}, {"content", Json::array()}};
      // Gives 1 to maxBlocks paragraphs: with 200, a remainder of 0 makes one and 199 makes 200.
      // The positive-number check on the option keeps the divisor from being zero.
      int blocks = 1 + static_cast<int>(random() % o->maxBlocks);
      for (int i = 0; i < blocks; ++i) {
        // Each text ends in a run of 0 to 199 copies of one random letter, which varies the size
        // of the documents.
        std::string text = "Block " + std::to_string(i) + " " + std::string(random() % 200, 'a' + random() % 26);
        body["content"].push_back(
            Json{{"type", "paragraph"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}});
      }
      options.body = body;
      return createDocumentRecord(options);
    };
    for (long long n = 0; o->count == 0 || n < o->count; ++n) {
      try {
        // True for n = 4, 9, 14 and so on, so every fifth round writes a batch. With --count 10
        // that makes eight single documents and two batches, 14 documents in all.
        if (n % 5 == 4) {
          // A folder with three documents, all in one transaction.
          std::string folder = "stress-folder-" + randomUuidV4();
          // The documents are generated before the transaction starts, so it covers just the
          // writes. The folder's timestamps are then taken from the first of them.
          std::vector<Json> documents{makeDocument(folder), makeDocument(folder), makeDocument(folder)};
          session.database->transaction([&] {
            session.database->put(Table::Folders, Json{{"id", folder},
                                                       {"workspace_id", kLocalWorkspaceId},
                                                       {"parent_id", nullptr},
                                                       {"name", "Stress"},
                                                       {"order_index", 0},
                                                       {"trashed_at", nullptr},
                                                       {"created_at", documents[0]["created_at"]},
                                                       {"updated_at", documents[0]["created_at"]}});
            session.database->put(Table::Documents, documents);
          });
          // Printed after the transaction has returned, so a reported batch is one that was
          // stored. A kill just before this line can leave a stored batch unreported, but not the
          // reverse.
          std::string line = "batch " + folder;
          for (const auto& d : documents) line += " " + d["id"].get<std::string>();
          printLine(line);
        } else {
          DocumentRecord committed = commitDocument(session.store.persistence(), makeDocument(""));
          printLine("doc " + committed["id"].get<std::string>());
        }
        // Output to a pipe is normally buffered, and lines still in the buffer when the process is
        // killed would be lost. Flushing each round lets the reader see an id soon after its
        // commit.
        std::fflush(stdout);
      } catch (...) {
        failClassified(std::current_exception(), "stressCommit");
      }
    }
  });
}

// ---- search -----------------------------------------------------------------------------------

void setupSearch(CLI::App& app) {
  struct Options {
    std::string query, dataDir;
    // Signed, so that a negative number reaches the option's check and is refused there. The later
    // cast to size_t then cannot turn it into a huge limit.
    long long limit = static_cast<long long>(kDefaultSearchLimit);
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("search", "Search the documents of the workspace");
  cmd->add_option("query", o->query, "the words to find (all must occur)")->required();
  cmd->add_option("--limit", o->limit, "at most this many results (default 10)")->check(CLI::NonNegativeNumber);
  cmd->add_flag("--json", o->json, "print the results as JSON");
  addDataDirOption(cmd, o->dataDir);
  cmd->callback([o] {
    Session session(o->dataDir);
    std::vector<DamagedRow> damaged;
    std::vector<DocumentRecord> documents;
    try {
      documents = session.database->getAll(Table::Documents, &damaged);
    } catch (...) {
      failClassified(std::current_exception(), "searchDocuments");
    }
    // Damaged rows become warnings on stderr and the search goes on with the documents that could
    // be read. Standard output stays free of them, so the JSON remains parseable.
    for (const auto& row : damaged) printErrorLine("warning: " + row.message);
    auto results = searchDocuments(documents, o->query, static_cast<std::size_t>(o->limit));
    // With no results this still prints an array, an empty one, so a consumer can parse the output
    // in either case.
    if (o->json) {
      Json out = Json::array();
      for (const auto& result : results) out.push_back(result.toJson());
      printLine(stringifyJson(out, true));
      return;
    }
    for (const auto& result : results) {
      // Three columns separated by tabs: title, score and snippet. Tabs and line breaks inside the
      // title and snippet have been replaced, so each result is one line that can be split on the
      // tab.
      printLine(oneLine(result.title) + "\t" + formatJsNumber(result.score) + "\t" + oneLine(result.snippet));
    }
  });
}

// Being a namespace-scope object, it registers through its constructor during static
// initialisation, with no call from elsewhere. Its order of 300 places db ahead of search at 310
// in the help text.
CommandRegistration dbCommands(300, [](CLI::App& app) {
  auto* db = app.add_subcommand("db", "Work with the local workspace: documents, folders and the trash");
  // Exactly one subcommand must follow, so "liro db" alone is a usage error.
  db->require_subcommand(1);
  setupAdd(db);
  setupGet(db);
  setupSave(db);
  setupLs(db);
  setupNew(db);
  setupMkdir(db);
  setupMv(db);
  setupItemCommand(db, "trash", "Move a document or folder (with everything in it) to the trash");
  setupItemCommand(db, "restore", "Take a document or folder out of the trash");
  setupItemCommand(db, "rm", "Delete a document or folder (with everything in it) for good");
  setupEmptyTrash(db);
  setupPatch(db);
  setupStressCommit(db);
});

CommandRegistration searchCommand(310, [](CLI::App& app) { setupSearch(app); });

}  // namespace
}  // namespace liro::cli
