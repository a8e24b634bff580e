// The `liro db` and `liro search` subcommands, and the database shared by several processes:
// concurrent writers and writers killed at random moments.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "liro_test_paths.h"
#include "model/document_file.h"
#include "store/document_store.h"
#include "store/workspace.h"
#include "store_test_helpers.h"

// POSIX leaves this declaration to the program; Child passes it to posix_spawn so that the started
// process gets this test's environment.
extern char** environ;

namespace liro {
namespace {

using test::documentRow;
using test::FastTempDir;
using test::RawSqlite;
using test::runLiro;
using ::testing::HasSubstr;

// A final newline adds no empty entry and empty text gives no lines at all: "a\nb\n" becomes {"a",
// "b"}. Tests can therefore compare whole listings without trimming them.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the command line tool on a temporary data folder of its own. Successive calls on one object
// work on the same folder, so a test can store with one command and look with the next.
class LiroDb {
 public:
  test::RunResult operator()(std::vector<std::string> args) {
    // The arguments are taken by value, so adding the option here leaves the caller's list as it
    // was; Case entries can be used again in messages.
    args.push_back("--data-dir");
    args.push_back(dir.path().string());
    return runLiro(args);
  }
  // A non-zero exit code is recorded with the error text but does not end the test; the caller
  // still gets whatever was printed.
  std::string ok(std::vector<std::string> args) {
    auto result = (*this)(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  }
  // Takes the first printed line as the id. When the command printed nothing this is an empty
  // string, which keeps front() from being called on an empty vector.
  std::string id(std::vector<std::string> args) {
    auto out = lines(ok(args));
    return out.empty() ? std::string() : out.front();
  }
  // Public because tests keep their input and output files in the same folder as the database.
  FastTempDir dir;
};

std::string liroFile(const Json& document) { return serializeDocumentFile(document); }

TEST(LiroDbCli, AddGetAndSaveRoundTrip) {
  LiroDb liro;
  Json document = documentRow("from-file", "파일에서 온 문서");
  // documentRow is not the source of this member, so finding it again shows that meta_json is
  // carried whole through the file and the database.
  document["meta_json"]["custom"] = Json{{"kept", true}};
  std::string path = liro.dir.file("in.liro");
  test::writeText(path, liroFile(document));
  EXPECT_EQ(liro.id({"db", "add", path}), "from-file");

  Json stored = parseJson(liro.ok({"db", "get", "from-file"}));
  EXPECT_EQ(stored["title"], "파일에서 온 문서");
  EXPECT_EQ(stored["meta_json"]["custom"]["kept"], true);
  EXPECT_NE(stored["updated_at"], document["updated_at"]);  // the time of storing

  std::string out = liro.dir.file("out.liro");
  liro.ok({"db", "save", "from-file", "-o", out});
  // The saved file holds the record under "document". Comparing the text as well as the parsed
  // value also fixes the exact serialization that save must write.
  Json file = parseDocumentFile(test::readText(out));
  EXPECT_EQ(file["document"], stored);
  EXPECT_EQ(test::readText(out), serializeDocumentFile(stored));
}

TEST(LiroDbCli, AddRefusesAStoredIdUnlessToldToReplace) {
  LiroDb liro;
  const std::string first = liro.dir.file("first.liro");
  const std::string second = liro.dir.file("second.liro");
  test::writeText(first, liroFile(documentRow("same", "First version")));
  test::writeText(second, liroFile(documentRow("same", "Second version")));
  EXPECT_EQ(liro.id({"db", "add", first}), "same");
  // The whole printed record is kept, updated_at included, so a refused add that only renewed the
  // time would be noticed too.
  const std::string storedBefore = liro.ok({"db", "get", "same"});

  auto refused = liro({"db", "add", second});
  EXPECT_EQ(refused.exitCode, 1);
  // Standard output carries the id of a stored document, so a refusal must leave it empty and
  // explain itself on standard error.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "a document with the id same is already stored: \"First version\"; pass --replace to replace it with "
            "the file's document\n");
  EXPECT_EQ(liro.ok({"db", "get", "same"}), storedBefore);  // untouched

  // A trashed document is stored too; the message says where it is.
  liro.ok({"db", "trash", "same"});
  EXPECT_THAT(liro({"db", "add", second}).err, HasSubstr("is already stored (in the trash): \"First version\""));

  EXPECT_EQ(liro.id({"db", "add", second, "--replace"}), "same");
  Json replaced = parseJson(liro.ok({"db", "get", "same"}));
  EXPECT_EQ(replaced["title"], "Second version");
  // Replacing takes over the trash state too: the stored document was in the trash, the file's is
  // not, so the result is out of it.
  EXPECT_EQ(replaced["trashed_at"], nullptr);
  // --replace with a new id simply adds.
  const std::string other = liro.dir.file("other.liro");
  test::writeText(other, liroFile(documentRow("other", "Other")));
  EXPECT_EQ(liro.id({"db", "add", other, "--replace"}), "other");
}

TEST(LiroDbCli, RefusedFilesAndMissingItemsFailWithTheirMessages) {
  LiroDb liro;
  std::string path = liro.dir.file("bad.liro");
  Json file = parseJson(liroFile(documentRow("x")));
  // Only the kind is changed in an otherwise well-formed file, so the refusal must come from this
  // member.
  file["kind"] = "liro.template";
  test::writeText(path, stringifyJson(file));
  auto refused = liro({"db", "add", path});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("저장이 거부되었습니다(스키마 위반): kind kind must be liro.document"));
  EXPECT_THAT(refused.err, HasSubstr("refused to load invalid .liro document: kind kind must be liro.document"));

  // Each case names an id or folder that does not exist. Reading, creating, trashing and moving
  // must agree on exit code 1 and on the first error line; in particular, new must not fall back
  // to the root.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"db", "get", "nope"}}, {{"db", "new", "--folder", "nope"}}, {{"db", "trash", "nope"}},
               {{"db", "mv", "nope", "--root"}}};
  for (const auto& c : cases) {
    auto result = liro(c.args);
    // args[1] is the subcommand, which tells the cases apart when one of them fails.
    EXPECT_EQ(result.exitCode, 1) << c.args[1];
    EXPECT_EQ(lines(result.err).at(0), "요청한 데이터를 찾을 수 없습니다.") << c.args[1];
  }
  // Exit code 2 stands for unusable arguments, 1 for a command that failed while running. The ids
  // x and y do not exist either, so getting 2 for the move shows that its contradictory
  // destinations are refused before any lookup.
  EXPECT_EQ(liro({"db", "mkdir", "  "}).exitCode, 2);
  EXPECT_EQ(liro({"db", "mv", "x", "--root", "--to", "y"}).exitCode, 2);
  EXPECT_EQ(liro({"search", "x", "--limit", "-1"}).exitCode, 2);
  EXPECT_EQ(liro({"db", "ls"}).out, "");  // nothing was created by the failures
}

// Each step works on the tree the previous one left, so the steps cannot be reordered without
// changing the expected listings.
TEST(LiroDbCli, BuildsAndListsTheTreeAndTheTrash) {
  LiroDb liro;
  // The tool chooses the ids, so they are kept here to build the expected lines and to address the
  // items later.
  std::string reports = liro.id({"db", "mkdir", "Reports"});
  std::string drafts = liro.id({"db", "mkdir", "Drafts"});
  std::string inner = liro.id({"db", "mkdir", "Inner"});
  liro.ok({"db", "mv", inner, "--to", reports});
  std::string a = liro.id({"db", "new", "--folder", reports});
  std::string b = liro.id({"db", "new"});
  std::string c = liro.id({"db", "new", "--folder", inner});
  // Items created (or moved in) get order_index -1 and show newest first.
  EXPECT_EQ(lines(liro.ok({"db", "ls"})),
            (std::vector<std::string>{"doc " + b + " Untitled", "folder " + drafts + " Drafts",
                                      "folder " + reports + " Reports", "  doc " + a + " Untitled",
                                      "  folder " + inner + " Inner", "    doc " + c + " Untitled"}));

  // --index places the item and renumbers the destination's items; a folder cannot go below itself.
  liro.ok({"db", "mv", b, "--to", reports, "--index", "1"});
  // The index counts documents and folders together: Reports held a and Inner, and b at index 1
  // gives a, b, Inner. The indentation is two spaces for each level.
  EXPECT_EQ(lines(liro.ok({"db", "ls"})),
            (std::vector<std::string>{"folder " + drafts + " Drafts", "folder " + reports + " Reports",
                                      "  doc " + a + " Untitled", "  doc " + b + " Untitled",
                                      "  folder " + inner + " Inner", "    doc " + c + " Untitled"}));
  // Inner lies directly in Reports, so this move would make a cycle cut off from the root.
  auto refused = liro({"db", "mv", reports, "--to", inner});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("cannot move a folder into itself"));
  // Moving Inner out now also keeps it and its document c from going to the trash with Reports
  // below.
  liro.ok({"db", "mv", inner, "--root", "--index", "0"});
  EXPECT_EQ(lines(liro.ok({"db", "ls"})).at(0), "folder " + inner + " Inner");

  // Trashing a folder takes its documents along: a and b appear in the trash although only Reports
  // was named. This listing is not indented.
  liro.ok({"db", "trash", reports});
  EXPECT_EQ(lines(liro.ok({"db", "ls", "--trash"})),
            (std::vector<std::string>{"folder " + reports + " Reports", "doc " + a + " Untitled",
                                      "doc " + b + " Untitled"}));
  liro.ok({"db", "restore", a});  // its folder stays in the trash: shown at the root
  EXPECT_EQ(lines(liro.ok({"db", "ls"})),
            (std::vector<std::string>{"doc " + a + " Untitled", "folder " + inner + " Inner",
                                      "  doc " + c + " Untitled", "folder " + drafts + " Drafts"}));
  // Only Reports and b are still in the trash at this point; the restored a must survive the
  // emptying.
  liro.ok({"db", "empty-trash"});
  EXPECT_EQ(liro.ok({"db", "ls", "--trash"}), "");
  // Removing the folder also removes the document c inside it, so neither shows in the last
  // listing.
  liro.ok({"db", "rm", inner});
  EXPECT_EQ(lines(liro.ok({"db", "ls"})),
            (std::vector<std::string>{"doc " + a + " Untitled", "folder " + drafts + " Drafts"}));
}

TEST(LiroDbCli, SearchPrintsLinesOrJsonAndSkipsDamagedRows) {
  LiroDb liro;
  Json report = documentRow("r", "Quarterly Report");
  // This date is later than that of the notes, yet must not decide the order, since adding stamps
  // its own time. The notes are added second and therefore come first in the results.
  report["updated_at"] = "2026-03-01T00:00:00.000Z";
  // The line break must be printed as a space, or one hit would take up two lines of output.
  Json notes = documentRow("n", "Notes\non reports");
  Json broken = documentRow("b", "Broken report");
  for (const Json& d : {report, notes, broken}) {
    std::string path = liro.dir.file(d["id"].get<std::string>() + ".liro");
    test::writeText(path, liroFile(d));
    liro.ok({"db", "add", path});
  }
  // Only the json column is spoiled. The title would match the search if the record were readable,
  // so its absence from the results shows that the row was skipped.
  RawSqlite(databaseFilePath(liro.dir.path().string())).exec("UPDATE documents SET json = 'x' WHERE id = 'b'");
  auto result = liro({"search", "report"});
  EXPECT_EQ(result.exitCode, 0);
  auto out = lines(result.out);
  // Equal scores: the later stored first (adding stamps the time of storing).
  ASSERT_EQ(out.size(), 2u);
  // A line holds title, score and excerpt, separated by tabs.
  EXPECT_EQ(out[0], "Notes on reports\t9\tBody of n");
  EXPECT_EQ(out[1], "Quarterly Report\t9\tBody of r");
  EXPECT_THAT(result.err, HasSubstr("warning: the stored document \"b\" is damaged"));

  // Standard output has to parse as JSON by itself even though the damaged row is still in the
  // database.
  Json json = parseJson(liro.ok({"search", "quarterly", "--json", "--limit", "5"}));
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["document"]["id"], "r");
  EXPECT_EQ(json[0]["score"], 9);
  EXPECT_EQ(json[0]["sourceLabel"], "Local LIRO document");

  // The damaged document fails alone, with a clear message.
  auto get = liro({"db", "get", "b"});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_THAT(get.err, HasSubstr("저장 중 오류가 발생했습니다: the stored document \"b\" is damaged"));
  EXPECT_EQ(liro({"db", "get", "r"}).exitCode, 0);
}

TEST(LiroDbCli, ANewerDatabaseFailsAsVersionErrorAndTheDataDirCanComeFromTheEnvironment) {
  FastTempDir dir;
  // No --data-dir is given, so the environment variable alone decides where the document goes.
  auto created = runLiro({"db", "new"}, "", {"LIRO_DATA_DIR=" + dir.path().string()});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  // Opening the expected path directly shows that the command wrote there and not into some
  // default folder.
  Database db(databaseFilePath(dir.path().string()));
  EXPECT_EQ(db.count(Table::Documents), 1u);
  // A fresh file has version 3, so 7 makes this one look as if a newer program had written it,
  // while its tables stay as they are.
  RawSqlite(db.path()).exec("PRAGMA user_version = 7");
  auto result = runLiro({"db", "ls", "--data-dir", dir.path().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(lines(result.err).at(0), "데이터베이스 버전이 맞지 않습니다. 페이지를 새로고침해주세요.");
}

// ---- several processes on one data folder -------------------------------------------------------

// A `liro` process whose standard output is read through a pipe.
class Child {
 public:
  // Starts the tool with the write end of a pipe as its standard output, and keeps the read end in
  // out_.
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in this order in the new process: the write end must be duplicated onto
    // descriptor 1 before the original is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> argvStrings{LIRO_CLI_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // The pointers refer to the strings in argvStrings, so that vector must be complete before the
    // first pointer is taken and must live until the spawn. The list has to end with a null
    // pointer.
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, LIRO_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the pipe would never report its end and the
    // draining loop in wait() would not finish.
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start liro");
  }
  // Stops a process that is still running when a test leaves early, for example through a failed
  // ASSERT, and reaps it so that no zombie stays. After wait() pid_ is -1 and only the pipe is
  // closed.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Reads what is available within the time; false once the output has ended.
  bool read(std::chrono::milliseconds wait) {
    pollfd p{out_, POLLIN, 0};
    // Nothing arriving within the time counts as true, because the process may still print more;
    // end of output is reported only by the read below.
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // The complete lines read so far.
  std::vector<std::string> completeLines() const {
    // Text after the last newline is left out, since a killed process may have stopped inside a
    // line: "doc a\ndoc b" gives only "doc a". A cut-off id would otherwise be reported as a lost
    // document.
    return lines(text_.substr(0, text_.rfind('\n') == std::string::npos ? 0 : text_.rfind('\n') + 1));
  }
  // Needs a process that has not been waited for: afterwards pid_ is -1, and kill with -1
  // addresses every process the user may signal.
  int killNow() {
    kill(pid_, SIGKILL);
    return wait();
  }
  // Returns the raw status for WIFEXITED and the like. After the process has ended, the rest of
  // the pipe is read to its end, so completeLines() then covers all it printed. Clearing pid_
  // keeps the destructor from signalling an id that may have been reused.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read(std::chrono::milliseconds(0))) {
    }
    return status;
  }

 private:
  // -1 means that there is no process left to kill or to wait for.
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Ids that writers announced as stored, and which must therefore be found in the file. Sets can be
// filled from several rounds or processes.
struct Reported {
  std::set<std::string> documents;
  std::set<std::string> folders;
};

// Adds to what is already in reported. "doc d1" gives one document; "batch f1 d1 d2 d3" gives the
// folder f1 and three documents. Lines of another kind are ignored.
void collect(const std::vector<std::string>& output, Reported& reported) {
  for (const auto& line : output) {
    std::istringstream in(line);
    std::string kind, id;
    in >> kind;
    if (kind == "doc") {
      in >> id;
      reported.documents.insert(id);
    } else if (kind == "batch") {
      in >> id;
      reported.folders.insert(id);
      while (in >> id) reported.documents.insert(id);
    }
  }
}

// Checks the file after writers stopped: intact, every reported write present and valid, every
// row whole, and each batch transaction all there or not at all.
void expectIntact(const std::string& path, const Reported& reported) {
  {
    // A sound file gives the single row "ok". The inner scope ends this connection before Database
    // opens the same file.
    RawSqlite raw(path);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  }
  Database db(path);
  // Given this list, getAll collects unreadable rows in it instead of throwing at the first one.
  std::vector<DamagedRow> damaged;
  auto documents = db.getAll(Table::Documents, &damaged);
  // The message is evaluated only when the expectation fails, so front() is not reached with an
  // empty list.
  EXPECT_TRUE(damaged.empty()) << damaged.front().message;
  // The pointers refer into documents, which must not change while this map is in use.
  std::map<std::string, const Json*> byId;
  std::map<std::string, int> perFolder;
  for (const auto& d : documents) {
    byId[d["id"]] = &d;
    EXPECT_TRUE(validateDocumentRecord(d).ok) << d["id"];
    if (d["folder_id"].is_string()) ++perFolder[d["folder_id"]];
  }
  for (const auto& id : reported.documents) EXPECT_TRUE(byId.count(id)) << "lost document " << id;
  auto folders = db.getAll(Table::Folders, &damaged);
  EXPECT_TRUE(damaged.empty());
  std::set<std::string> folderIds;
  for (const auto& f : folders) {
    folderIds.insert(f["id"]);
    // For a folder without documents the lookup creates a count of 0, so an empty folder is
    // reported as a partial batch as well.
    EXPECT_EQ(perFolder[f["id"]], 3) << "a batch was stored in part: " << f["id"];
  }
  for (const auto& id : reported.folders) EXPECT_TRUE(folderIds.count(id)) << "lost folder " << id;
  // The opposite case: documents of a batch are there but their folder is missing.
  for (const auto& [folder, count] : perFolder) EXPECT_TRUE(folderIds.count(folder)) << "documents without folder";
  // The real columns agree with the stored records.
  for (const auto& summary : db.getAllSummaries(Table::Documents)) {
    auto it = byId.find(summary["id"]);
    // Has to stop the check here, because the following lines dereference the iterator.
    ASSERT_NE(it, byId.end());
    EXPECT_EQ(summary["title"], (*it->second)["title"]);
    EXPECT_EQ(summary["folder_id"], (*it->second)["folder_id"]);
  }
}

// What must hold after every kill, checked without parsing every stored record: the file is
// intact, every row's JSON is whole, every reported id is stored, the documents reported in this
// round are valid, and every batch is there with all three documents or not at all.
void expectIntactAfterKill(const std::string& path, const Reported& reported, const Reported& thisRound) {
  RawSqlite raw(path);
  EXPECT_EQ(raw.column("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  // The query returns the ids of bad rows, so a failure names them; an empty result means every
  // json text is well formed.
  EXPECT_EQ(raw.column("SELECT id FROM documents WHERE NOT json_valid(json) UNION ALL "
                       "SELECT id FROM folders WHERE NOT json_valid(json)"),
            std::vector<std::string>{});
  // The left join keeps folders without documents, and count(d.id) skips their NULL, giving 0. A
  // folder with 3 documents passes, one with 0 or 2 is listed. The second half finds documents
  // whose folder is missing.
  EXPECT_EQ(raw.column("SELECT f.id FROM folders f LEFT JOIN documents d ON d.folder_id = f.id "
                       "GROUP BY f.id HAVING count(d.id) != 3 UNION ALL "
                       "SELECT DISTINCT folder_id FROM documents WHERE folder_id IS NOT NULL "
                       "AND folder_id NOT IN (SELECT id FROM folders)"),
            std::vector<std::string>{});
  auto documentIds = raw.column("SELECT id FROM documents");
  auto folderIds = raw.column("SELECT id FROM folders");
  // The reported ids grow with each round, so they are looked up in sets loaded once instead of by
  // one query each.
  std::set<std::string> storedDocuments(documentIds.begin(), documentIds.end());
  std::set<std::string> storedFolders(folderIds.begin(), folderIds.end());
  for (const auto& id : reported.documents) EXPECT_TRUE(storedDocuments.count(id)) << "lost document " << id;
  for (const auto& id : reported.folders) EXPECT_TRUE(storedFolders.count(id)) << "lost folder " << id;
  Database db(path);
  // Documents of earlier rounds were validated in their own round, and expectIntact goes over all
  // of them at the end.
  for (const auto& id : thisRound.documents) {
    auto row = db.get(Table::Documents, id);
    ASSERT_TRUE(row.has_value()) << id;
    EXPECT_TRUE(validateDocumentRecord(*row).ok) << id;
  }
}

TEST(DatabaseCrashSafety, WritersKilledAtRandomMomentsLeaveAnIntactFile) {
  test::TempDir dir;  // a real disk, as users have
  std::string path = databaseFilePath(dir.path().string());
  // A new seed for each run varies the moments at which the writers are killed.
  std::mt19937 random(std::random_device{}());
  Reported reported;
  const int kills = 24;
  for (int round = 0; round < kills; ++round) {
    // Unlike the writers of the sharing test this one gets no --count, since it must still be
    // running when the kill comes.
    Child child({"db", "stress-commit", "--max-blocks", "120", "--data-dir", dir.path().string()});
    // Wait until the writer is in its loop, then kill it a random moment later.
    auto started = std::chrono::steady_clock::now();
    while (child.completeLines().empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
      // Ended output means that the writer is gone, so the test fails at once instead of waiting
      // out the 30 seconds.
      if (!child.read(std::chrono::milliseconds(10))) break;
    }
    ASSERT_FALSE(child.completeLines().empty()) << "the writer did not start";
    // The delay is 0 to 299 ms. Output is read all the while, so a full pipe cannot hold up the
    // writer before it is killed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 300);
    while (std::chrono::steady_clock::now() < deadline) child.read(std::chrono::milliseconds(5));
    int status = child.killNow();
    // A writer that had ended by itself would make the round prove nothing about kills.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
    Reported thisRound;
    // The round's own set selects what to validate now; the running total also reveals a later
    // kill that loses earlier documents.
    collect(child.completeLines(), thisRound);
    collect(child.completeLines(), reported);
    expectIntactAfterKill(path, reported, thisRound);
    if (HasFailure()) break;
  }
  // Each round has at least one complete line, so 24 single documents would be the bare minimum;
  // more are required to show that writers got on with their work.
  EXPECT_GT(reported.documents.size(), static_cast<std::size_t>(kills));
  expectIntact(path, reported);
}

TEST(DatabaseSharing, TwoProcessesWriteTheSameFolderWithoutLosingWrites) {
  FastTempDir dir;
  auto database = std::make_shared<Database>(databaseFilePath(dir.path().string()));
  ErrorStore errors;
  DocumentStore store(database, errors);
  Workspace workspace(store);
  // The other program writes while this one creates and edits documents.
  Child first({"db", "stress-commit", "--count", "25", "--max-blocks", "20", "--data-dir", dir.path().string()});
  Child second({"db", "stress-commit", "--count", "25", "--max-blocks", "20", "--data-dir", dir.path().string()});
  std::set<std::string> mine;
  // Each turn makes at least two writes, the creation and the edited title, in between those of
  // the other two processes.
  for (int i = 0; i < 25; ++i) {
    auto id = workspace.createDocument();
    ASSERT_TRUE(id.has_value()) << (errors.state().error ? errors.state().error->message : "");
    store.setTitle("Edited " + std::to_string(i));
    store.saveDocument();
    ASSERT_FALSE(store.state().error.has_value()) << *store.state().error;
    mine.insert(*id);
    // Waits for nothing; it only empties the pipes so that the writers are not blocked by their
    // own output.
    first.read(std::chrono::milliseconds(0));
    second.read(std::chrono::milliseconds(0));
  }
  int firstStatus = first.wait(), secondStatus = second.wait();
  EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
  Reported reported;
  collect(first.completeLines(), reported);
  collect(second.completeLines(), reported);
  // A batch prints one line for its four records, so 25 commits make 25 lines for each process.
  EXPECT_EQ(first.completeLines().size() + second.completeLines().size(), 50u);
  expectIntact(database->path(), reported);
  for (const auto& id : mine) {
    auto row = database->get(Table::Documents, id);
    ASSERT_TRUE(row.has_value());
    // The edit came after the creation, so finding it shows that the later save reached the file
    // and was kept.
    EXPECT_THAT((*row)["title"].get<std::string>(), HasSubstr("Edited"));
  }
  // 25 documents of this process, 2 x (20 single + 5 batches of 3) of the others.
  EXPECT_EQ(database->count(Table::Documents), 25u + 2u * (20u + 15u));
}

}  // namespace
}  // namespace liro
