// How cost grows with the input: every shape runs at n, 2n, 4n and 8n, and the table shows each
// size's time and memory with the ratio to the size before. A path that is linear in its output
// doubles per doubling of the output; a quadratic one quadruples at once.
//
// Each size runs in a forked child, so one size's memory never counts for the next, a crash is
// reported as such and a run that hangs is cut off. Memory is measured twice: the peak of live
// heap bytes during the run (every operator new counted) and the growth of the peak resident set
// size (the high-water mark is reset right before the run). `out` is what the run produced: bytes
// for export and grids, lines or folders for the workspace. Shapes whose output grows faster than
// n say so in their note; compare their time ratio with the out ratio.
//
// Usage: bench_growth [--filter TEXT] [--timeout SECONDS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "export/export.h"
#include "export/markdown_export.h"
#include "grid/grid_compute.h"
#include "import/import_pipeline.h"
#include "model/content_tree.h"
#include "store/database.h"
#include "store/document_store.h"
#include "store/workspace.h"
#include "structured_inputs.h"

// POSIX leaves this declaration to the program. listWithCli hands it to posix_spawn so that the
// started process inherits this one's environment.
extern char** environ;

#include "counted_heap.h"

namespace {

using liro::Json;
using Clock = std::chrono::steady_clock;

// ---- resident set size --------------------------------------------------------------------------

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon makes the match cover the whole field name. For a line such as "VmHWM:   1234 kB",
  // strtol skips the blanks after the prefix and stops before "kB", giving 1234.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Resets the peak RSS to the current RSS; false where the kernel does not allow it.
bool resetPeakRss() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  // Writing 5 to clear_refs is the kernel's request to reset VmHWM. measure falls back to
  // getrusage when this fails.
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// ---- shapes ---------------------------------------------------------------------------------------

// What one run measured from the inside.
struct RunReport {
  // The child sends this struct to the parent as raw bytes through a pipe, so it must stay
  // trivially copyable: a string, vector or pointer member would arrive as an address from another
  // process.
  double seconds = 0;
  std::int64_t heapPeak = -1;  // bytes; -1: not measured (the work ran in another process)
  long rssGrowthKb = -1;
  // A negative value marks a failed run: -1 for a wrong result, -100 minus the signal number when
  // a process started by the run was killed.
  std::int64_t out = 0;
};

// A prepared input and the work to time over it; returns the size of what it produced.
struct Prepared {
  // Must own or share everything it needs, because it is called after prepare has returned, and
  // again for each repeat.
  std::function<std::int64_t()> run;
  bool repeatable = true;        // a pure function of the input: repeat it for a steadier time
  bool measuresOwnMemory = false;  // the run reports the memory of the process it started
  // Called only when measuresOwnMemory is set, and only after run has filled in the value. It may
  // stay empty otherwise.
  std::function<long()> childPeakKb;
};

// One row group of the table. Only plain data and the prepare function live here; the input itself
// is made inside the child, so the parent never holds it. The ratios compare neighbouring entries
// of sizes, so these should double from one to the next.
struct Shape {
  std::string name;
  std::string note;
  std::vector<int> sizes;
  std::function<Prepared(int n)> prepare;
  bool sizesInMb = false;  // n is megabytes of input: each line also gives the time per megabyte
};

// ---- documents -----------------------------------------------------------------------------------

Json textNode(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }

Json paragraph(const std::string& text) {
  Json content = Json::array();
  content.push_back(textNode(text));
  return Json{{"type", "paragraph"}, {"content", std::move(content)}};
}

// Gives a list with exactly one item, which holds all the children in their order. The nesting
// helpers below call it once per level.
Json wrapInList(std::vector<Json> itemChildren) {
  Json itemContent = Json::array();
  for (Json& child : itemChildren) itemContent.push_back(std::move(child));
  Json item{{"type", "listItem"}, {"content", std::move(itemContent)}};
  Json items = Json::array();
  items.push_back(std::move(item));
  return Json{{"type", "bulletList"}, {"content", std::move(items)}};
}

// Replaces the body's content with the given blocks. The fixed id and time keep the input the same
// from run to run.
liro::DocumentRecord documentWithBlocks(Json blocks) {
  liro::CreateDocumentOptions options;
  options.id = "growth";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "Growth";
  options.now = "2026-01-01T00:00:00.000Z";
  liro::DocumentRecord record = liro::createDocumentRecord(options);
  record["body_json"]["content"] = std::move(blocks);
  return record;
}

liro::DocumentRecord documentWithBlock(Json block) {
  Json blocks = Json::array();
  blocks.push_back(std::move(block));
  return documentWithBlocks(std::move(blocks));
}

// Lists nested `depth` deep, each item holding only the next list; the innermost item holds
// `inner`.
Json listChain(int depth, Json inner) {
  std::vector<Json> children;
  children.push_back(std::move(inner));
  // This first list counts as level one, so the loop adds depth - 1 more: a depth of 3 wraps
  // twice. Building from the inside out in a loop keeps the builder itself from recursing, however
  // deep the chain.
  Json node = wrapInList(std::move(children));
  for (int level = 1; level < depth; ++level) {
    std::vector<Json> next;
    next.push_back(std::move(node));
    node = wrapInList(std::move(next));
  }
  return node;
}

// Lists nested `depth` deep, each item holding a paragraph and then the next list.
Json listWithParagraphs(int depth) {
  // Starts with the innermost level and wraps outwards, so a depth of 3 writes "level 3", then
  // "level 2" and "level 1" around it. The numbers in the text therefore count from the outside
  // in.
  Json node = wrapInList({paragraph("level " + std::to_string(depth))});
  for (int level = depth - 1; level >= 1; --level) {
    std::vector<Json> children;
    children.push_back(paragraph("level " + std::to_string(level)));
    children.push_back(std::move(node));
    node = wrapInList(std::move(children));
  }
  return node;
}

// Quotes nested `depth` deep, each holding a paragraph and then the next quote.
Json quoteChain(int depth) {
  // Built from the inside out like the lists: for a depth of 2, "quote 2" is made first and then
  // placed after the paragraph "quote 1" in the outer quote.
  Json node{{"type", "blockquote"}, {"content", Json::array({paragraph("quote " + std::to_string(depth))})}};
  for (int level = depth - 1; level >= 1; --level) {
    Json content = Json::array();
    content.push_back(paragraph("quote " + std::to_string(level)));
    content.push_back(std::move(node));
    node = Json{{"type", "blockquote"}, {"content", std::move(content)}};
  }
  return node;
}

Json codeBlock(int lines) {
  std::string code;
  // Each line is distinct and ends in a newline, the last one included: "int value1 = 1;", "int
  // value2 = 2;" and so on.
  for (int i = 1; i <= lines; ++i) code += "int value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  Json content = Json::array();
  content.push_back(textNode(code));
  return Json{{"type", "codeBlock"}, {"attrs", {{"language", "cpp"}}}, {"content", std::move(content)}};
}

Prepared exportMarkdown(liro::DocumentRecord document) {
  // The document sits behind a shared pointer, so copying the Prepared or its function shares it
  // instead of duplicating a large tree.
  auto held = std::make_shared<liro::DocumentRecord>(std::move(document));
  Prepared prepared;
  prepared.run = [held] {
    const liro::ExportResult result = liro::buildExport(*held, liro::ExportFormat::Markdown);
    return static_cast<std::int64_t>(result.content.size());
  };
  return prepared;
}

// A styled export (Word document or paginated PDF) of the document; out is the file's bytes.
Prepared exportStyled(liro::DocumentRecord document, liro::ExportFormat format) {
  // In the editor's normal form, as the editor saves it: the writers' cost, not that of bringing
  // a hand-made tree to the normal form.
  document["body_json"] = liro::normalizeContentTree(document["body_json"]);
  auto held = std::make_shared<liro::DocumentRecord>(std::move(document));
  Prepared prepared;
  // The PDF renderer's font set-up happens once per process; each size runs in a child of its own,
  // so every size pays it once and a repeat shows the steady cost.
  prepared.run = [held, format] {
    liro::ExportOptions options;
    // A fixed clock and paper size keep the options the same for every size and every repeat.
    options.now = liro::Clock::fixedIso("2026-01-01T00:00:00.000Z");
    options.paper = liro::PaperSize::A4;
    const liro::ExportResult result = liro::buildExport(*held, format, options);
    return static_cast<std::int64_t>(result.content.size());
  };
  return prepared;
}

// `count` paragraphs of ordinary prose, some words bold or linked.
liro::DocumentRecord documentOfParagraphs(int count) {
  // Each paragraph has five text nodes, two of them marked, so the number of nodes grows strictly
  // with count and the mix stays the same at every size.
  Json blocks = Json::array();
  for (int i = 0; i < count; ++i) {
    Json content = Json::array();
    content.push_back(textNode("Paragraph " + std::to_string(i) + " of ordinary prose that wraps over a line or two "));
    content.push_back(Json{{"type", "text"}, {"text", "with bold words"}, {"marks", Json::array({{{"type", "bold"}}})}});
    content.push_back(textNode(" and a link to "));
    content.push_back(Json{{"type", "text"},
                           {"text", "the notes"},
                           {"marks", Json::array({{{"type", "link"}, {"attrs", {{"href", "https://example.com/notes"}}}}})}});
    content.push_back(textNode(" at its end."));
    blocks.push_back(Json{{"type", "paragraph"}, {"content", std::move(content)}});
  }
  return documentWithBlocks(std::move(blocks));
}

// `sheets` one-cell sheets in one grid preview, each with one issue of its own.
liro::DocumentRecord documentWithSheetIssues(int sheets) {
  Json sheetList = Json::array();
  Json issues = Json::array();
  for (int i = 1; i <= sheets; ++i) {
    const std::string id = "sheet-" + std::to_string(i);
    sheetList.push_back(Json{{"sheet_id", id},
                             {"name", "Sheet " + std::to_string(i)},
                             {"cells", Json::array({Json{{"address", "A1"}, {"raw_value", i}}})}});
    // The issue carries the same sheet_id as the sheet made in this round, so there are as many
    // sheet and issue pairs to match up as there are sheets.
    issues.push_back(Json{{"code", "check"}, {"sheet_id", id}, {"address", "A1"}, {"message", "look at " + id}});
  }
  Json evaluation{{"grid_id", "growth"},
                  {"sheets", std::move(sheetList)},
                  {"validation_report", {{"status", "warning"}, {"issues", std::move(issues)}}}};
  liro::DocumentRecord record = documentWithBlocks(Json::array({paragraph("Grid")}));
  // The evaluation is put together by hand and stored as a preview in the metadata, so no grid is
  // computed while this input is prepared.
  record["meta_json"]["json_grid_preview"] =
      Json{{"grids", Json::array({Json{{"summary", "Growth: many sheets"}, {"evaluation", std::move(evaluation)}}})}};
  return record;
}

// ---- grids ----------------------------------------------------------------------------------------

Json cellOf(const std::string& address, const char* key, Json value) {
  return Json{{"address", address}, {key, std::move(value)}};
}

Json oneSheetGrid(Json cells) {
  return Json{{"grid_id", "growth"},
              {"sheets", Json::array({Json{{"sheet_id", "sheet-1"}, {"cells", std::move(cells)}}})}};
}

Prepared computeGridOf(Json grid) {
  auto held = std::make_shared<Json>(std::move(grid));
  Prepared prepared;
  prepared.run = [held] {
    liro::ComputeGridOptions options;
    options.now = "2026-01-01T00:00:00.000Z";
    // Local to the run, so each repeat counts from zero and returns the same kind of total as the
    // first.
    std::int64_t bytes = 0;
    // The callback only adds up the length of each piece of text and keeps none of it. The whole
    // output is never collected here, so it does not weigh on the heap peak.
    liro::writeGridEvaluation(*held, options, false, [&](std::string_view text) { bytes += static_cast<std::int64_t>(text.size()); });
    return bytes;
  };
  return prepared;
}

// ---- imports -----------------------------------------------------------------------------------

// The structured import of a generated document of `megabytes` (for DOCX, of its document part);
// out is its top-level blocks.
Prepared structuredImport(const bench_inputs::StructuredFormat& format, int megabytes) {
  std::size_t textBytes = 0;
  // Shifting by 20 turns megabytes into bytes: 4 becomes 4,194,304. The file is generated here, in
  // the preparation, so the run times the import alone.
  auto file = std::make_shared<liro::ImportFile>(
      bench_inputs::importFileOf(format, format.make(static_cast<std::size_t>(megabytes) << 20, textBytes)));
  Prepared prepared;
  prepared.run = [file]() -> std::int64_t {
    const liro::ImportPreview preview = liro::importLocalDocument(*file, bench_inputs::importOptions(true));
    return static_cast<std::int64_t>(preview.document["body_json"]["content"].size());
  };
  return prepared;
}

// ---- workspace ------------------------------------------------------------------------------------

// A data folder removed when the child ends.
struct DataDir {
  DataDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and path may only
    // be taken from it after the call. A failure throws, which runInChild turns into a failed
    // size.
    std::string pattern = (std::filesystem::temp_directory_path() / "liro-growth-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
  }
  ~DataDir() {
    // The overload with an error code is used because an exception must not leave a destructor. A
    // failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Level 0 is the top folder and depth - 1 the deepest. The shapes below rely on this numbering to
// name both ends of a chain.
std::string chainFolderId(int level) { return "folder-" + std::to_string(level); }

// A data folder whose database holds `depth` folders, each inside the one before, with one
// document in the deepest; trashed when asked.
std::shared_ptr<DataDir> folderChain(int depth, bool trashed) {
  // Writes the rows straight into the database instead of going through the workspace. The depth
  // must be at least 1, since the document goes into folder depth - 1. The local Database is
  // destroyed on return, before a session or the command line opens the same file.
  auto dir = std::make_shared<DataDir>();
  liro::Database db(liro::databaseFilePath(dir->path));
  std::vector<Json> rows;
  rows.reserve(static_cast<std::size_t>(depth));
  // The folders and the document share this one value: a single timestamp when the chain starts
  // out trashed, null when it is live.
  const Json trashedAt = trashed ? Json("2026-01-01T00:00:00.000Z") : Json(nullptr);
  for (int level = 0; level < depth; ++level) {
    rows.push_back(Json{{"id", chainFolderId(level)},
                        {"workspace_id", "local-workspace"},
                        {"parent_id", level == 0 ? Json(nullptr) : Json(chainFolderId(level - 1))},
                        {"name", "Level " + std::to_string(level)},
                        {"order_index", 0},
                        {"trashed_at", trashedAt},
                        {"created_at", "2026-01-01T00:00:00.000Z"},
                        {"updated_at", "2026-01-01T00:00:00.000Z"}});
  }
  liro::CreateDocumentOptions options;
  options.id = "deepest";
  options.workspaceId = liro::kLocalWorkspaceId;
  options.folderId = chainFolderId(depth - 1);
  options.title = "Deepest";
  options.now = "2026-01-01T00:00:00.000Z";
  liro::DocumentRecord document = liro::createDocumentRecord(options);
  document["trashed_at"] = trashedAt;
  // Folders and document go in together in one transaction, so the chain is not stored by halves.
  db.transaction([&] {
    db.put(liro::Table::Folders, rows);
    db.put(liro::Table::Documents, document);
  });
  return dir;
}

// A workspace over a data folder, for runs inside the child.
struct WorkspaceSession {
  // The member order matters. The store's path is read from dir, since folder has already been
  // moved from, and destruction runs backwards: workspace and store go before this session gives
  // up its hold on the folder, which is deleted with its last holder.
  explicit WorkspaceSession(std::shared_ptr<DataDir> folder)
      : dir(std::move(folder)),
        store(std::make_shared<liro::Database>(liro::databaseFilePath(dir->path))),
        workspace(store) {
    // Drops diagnostic messages. The setting reaches beyond this session, which does no harm
    // because each size has a process to itself.
    liro::setDiagnosticLogSink([](std::string_view) {});
    // Opened here, during preparation, so that the cost of opening does not fall into the timed
    // run.
    store.database().open();
  }
  std::shared_ptr<DataDir> dir;
  liro::DocumentStore store;
  liro::Workspace workspace;
};

std::int64_t countNodes(const std::vector<liro::TreeNode>& roots) {
  std::int64_t count = 0;
  // An explicit list of pending child vectors replaces recursion, so a chain of 24,000 folders
  // does not use up the call stack. The pointers lead into the caller's tree, which must stay
  // alive and unchanged during the count.
  std::vector<const std::vector<liro::TreeNode>*> pending{&roots};
  while (!pending.empty()) {
    const auto* list = pending.back();
    pending.pop_back();
    for (const auto& node : *list) {
      ++count;
      pending.push_back(&node.children);
    }
  }
  return count;
}

std::string siblingProgram(const char* name) {
  std::error_code error;
  // The link names the running program, so liro is expected in the same directory. If the link
  // cannot be read, the path is empty and the result is just the bare name.
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / name).string();
}

// Runs `liro db ls` over the data folder with its output counted; the memory is the peak RSS of
// that process.
Prepared listWithCli(std::shared_ptr<DataDir> dir) {
  // Shared by the two functions below: run stores the peak here and childPeakKb reads it
  // afterwards. It stays -1 if the process was never started.
  auto childPeak = std::make_shared<long>(-1);
  Prepared prepared;
  prepared.repeatable = false;
  prepared.measuresOwnMemory = true;
  prepared.childPeakKb = [childPeak] { return *childPeak; };
  prepared.run = [dir, childPeak]() -> std::int64_t {
    const std::string program = siblingProgram("liro");
    std::vector<std::string> args{program, "db", "ls", "--data-dir", dir->path};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change from here until the
    // spawn. The null pointer added below ends the list, as posix_spawn requires.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the new process, standard output becomes the write end of the pipe and standard error is
    // discarded. The read end is closed there because only this side reads.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::int64_t lines = 0;
    char buffer[1 << 16];
    ssize_t got;
    // Reading goes on until end of file, which comes only when no write end is left open. That is
    // why this process closes its own copy first. Draining the pipe before waiting also keeps the
    // child from blocking on a full pipe.
    while (spawned == 0 && (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      lines += std::count(buffer, buffer + got, '\n');
    }
    ::close(pipeFds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    // wait4 fills in the usage of this one process, unlike getrusage, which would sum up over
    // children. On Linux ru_maxrss is in kilobytes.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    *childPeak = usage.ru_maxrss;
    // Puts the signal into the result: signal 11 becomes -111. runInChild takes it out again with
    // -100 - out, which gives 11.
    if (WIFSIGNALED(status)) return -100 - WTERMSIG(status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return lines;
  };
  return prepared;
}

// ---- the table of shapes --------------------------------------------------------------------------

std::vector<Shape> shapes() {
  // Each entry only describes its work; nothing is built until a child calls prepare. Wherever a
  // run can check its own result, it returns a negative number on a mismatch, so a fast but wrong
  // run does not pass as a good time.
  std::vector<Shape> all;
  all.push_back({"export: list chain", "lists nested n deep, one line out", {1000, 2000, 4000, 8000},
                 [](int n) { return exportMarkdown(documentWithBlock(listChain(n, paragraph("bottom")))); }});
  all.push_back({"export: list with paragraphs", "a paragraph per level; out grows with n^3",
                 {31, 62, 124, 248},
                 [](int n) { return exportMarkdown(documentWithBlock(listWithParagraphs(n))); }});
  all.push_back({"export: list over code block", "n levels above 500 code lines; out grows with n^2",
                 {30, 60, 120, 240},
                 [](int n) { return exportMarkdown(documentWithBlock(listChain(n, codeBlock(500)))); }});
  all.push_back({"export: quote chain", "quotes nested n deep with a paragraph each; out grows with n^2",
                 {250, 500, 1000, 2000},
                 [](int n) { return exportMarkdown(documentWithBlock(quoteChain(n))); }});
  all.push_back({"export: Word document paragraphs", "n paragraphs as a styled DOCX; out: bytes",
                 {20000, 40000, 80000, 160000},
                 [](int n) { return exportStyled(documentOfParagraphs(n), liro::ExportFormat::DocxRich); }});
  all.push_back({"export: PDF document paragraphs", "n paragraphs as a paginated PDF; out: bytes",
                 {20000, 40000, 80000, 160000},
                 [](int n) { return exportStyled(documentOfParagraphs(n), liro::ExportFormat::PdfRich); }});
  all.push_back({"export: sheets with issues", "n one-cell sheets, one issue each", {2000, 4000, 8000, 16000},
                 [](int n) { return exportMarkdown(documentWithSheetIssues(n)); }});

  all.push_back({"grid: growing sums", "B{r} = SUM(A2:A{r}); out grows with n^2", {550, 1100, 2200, 4400}, [](int n) {
                   Json cells = Json::array();
                   // The rows go one past n because row 1 has no formula. For n = 550 there are
                   // 551 numbers and 550 formulas, whose ranges hold 1 to 550 cells, together
                   // 151,525 cell references.
                   for (int r = 1; r <= n + 1; ++r) {
                     cells.push_back(cellOf("A" + std::to_string(r), "raw_value", r));
                     if (r >= 2) cells.push_back(cellOf("B" + std::to_string(r), "formula", "=SUM(A2:A" + std::to_string(r) + ")"));
                   }
                   return computeGridOf(oneSheetGrid(std::move(cells)));
                 }});
  all.push_back({"grid: one-cell sheets", "n sheets of one cell", {10000, 20000, 40000, 80000}, [](int n) {
                   Json sheets = Json::array();
                   for (int i = 1; i <= n; ++i) {
                     sheets.push_back(Json{{"sheet_id", "sheet-" + std::to_string(i)},
                                           {"cells", Json::array({cellOf("A1", "raw_value", i)})}});
                   }
                   return computeGridOf(Json{{"grid_id", "growth"}, {"sheets", std::move(sheets)}});
                 }});
  all.push_back({"grid: repeated long sums", "n cells of SUM(A1:A1000)", {1250, 2500, 5000, 10000}, [](int n) {
                   Json cells = Json::array();
                   // The 1,000 numbers stay fixed while the formulas grow, so the references
                   // double with n: 1,250 formulas name 1,250,000 cells, 10,000 name 10,000,000.
                   for (int r = 1; r <= 1000; ++r) cells.push_back(cellOf("A" + std::to_string(r), "raw_value", r));
                   for (int r = 1; r <= n; ++r) cells.push_back(cellOf("B" + std::to_string(r), "formula", "=SUM(A1:A1000)"));
                   return computeGridOf(oneSheetGrid(std::move(cells)));
                 }});

  // The lambda captures the element of kStructuredFormats itself, as format is a reference and not
  // a copy, so it stays valid after the loop. The final true sets sizesInMb, which adds the time
  // per megabyte.
  for (const bench_inputs::StructuredFormat& format : bench_inputs::kStructuredFormats) {
    all.push_back({std::string("import: structured ") + format.name,
                   "a generated document of n MB read with its structure; out: top-level blocks",
                   {4, 8, 16},
                   [&format](int n) { return structuredImport(format, n); },
                   true});
  }

  all.push_back({"workspace: trash folder chain", "trash the top of n nested folders", {1000, 2000, 4000, 8000},
                 [](int n) {
                   auto session = std::make_shared<WorkspaceSession>(folderChain(n, false));
                   Prepared prepared;
                   // A second run would find the folder already trashed and measure something
                   // else, so this shape runs once.
                   prepared.repeatable = false;
                   prepared.run = [session, n]() -> std::int64_t {
                     if (session->workspace.trashFolder(chainFolderId(0)) != liro::WorkspaceOutcome::Done) return -1;
                     // Looks at the deepest folder, not the top one, to confirm that the change
                     // went all the way down the chain.
                     return session->store.database().isTrashed(liro::Table::Folders, chainFolderId(n - 1)) ? n : -1;
                   };
                   return prepared;
                 }});
  all.push_back({"workspace: restore folder chain", "restore the top of n nested trashed folders",
                 {1000, 2000, 4000, 8000}, [](int n) {
                   auto session = std::make_shared<WorkspaceSession>(folderChain(n, true));
                   Prepared prepared;
                   prepared.repeatable = false;
                   prepared.run = [session, n]() -> std::int64_t {
                     if (session->workspace.restoreFolder(chainFolderId(0)) != liro::WorkspaceOutcome::Done) return -1;
                     // The reverse check of the trash shape: the deepest folder must no longer be
                     // trashed.
                     return session->store.database().isTrashed(liro::Table::Folders, chainFolderId(n - 1)) ? -1 : n;
                   };
                   return prepared;
                 }});
  all.push_back({"workspace: refused move into chain", "move the top under the deepest of n folders",
                 {3000, 6000, 12000, 24000}, [](int n) {
                   auto session = std::make_shared<WorkspaceSession>(folderChain(n, false));
                   Prepared prepared;
                   prepared.run = [session, n]() -> std::int64_t {
                     auto outcome = session->workspace.moveFolderToFolder(chainFolderId(0), chainFolderId(n - 1));
                     // Putting the top folder under its own descendant would close a loop, so
                     // Skipped is the expected answer. Since a refused move leaves the chain as it
                     // was, the run may be repeated.
                     return outcome == liro::WorkspaceOutcome::Skipped ? n : -1;
                   };
                   return prepared;
                 }});
  all.push_back({"workspace: tree of folder chain", "the live tree of n nested folders", {3000, 6000, 12000, 24000},
                 [](int n) {
                   auto session = std::make_shared<WorkspaceSession>(folderChain(n, false));
                   Prepared prepared;
                   // The tree is a temporary that lives until countNodes has returned. The count
                   // is part of the time, and it also gives out, which should equal n.
                   prepared.run = [session] { return countNodes(session->workspace.tree().roots); };
                   return prepared;
                 }});
  all.push_back({"cli: liro db ls of folder chain", "lines printed for n nested folders; rss of liro",
                 {3000, 6000, 12000, 24000}, [](int n) { return listWithCli(folderChain(n, false)); }});
  return all;
}

// ---- running a size in a child ----------------------------------------------------------------------

struct Outcome {
  bool ok = false;
  std::string failure;  // "crashed (signal 11)", "timed out", ...
  RunReport report;
};

// Takes the starting values, runs the work once for both time and memory, then repeats it for time
// alone. The input is already built at this point, so its memory belongs to the starting values
// and only the growth is reported.
RunReport measure(Prepared& prepared) {
  RunReport report;
  const long rssBefore = statusKb("VmRSS");
  const bool peakReset = resetPeakRss();
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const std::int64_t heapBefore = liveBytes.load();
  // Lowers the peak to what is live now. Without this, a higher peak reached while preparing the
  // input would hide that of the run.
  peakBytes.store(heapBefore);

  auto start = Clock::now();
  report.out = prepared.run();
  double best = std::chrono::duration<double>(Clock::now() - start).count();
  // Read before the repeats, so the figure belongs to the first run only.
  report.heapPeak = peakBytes.load() - heapBefore;
  if (peakReset) {
    // Clamped at zero, since the resident set may have shrunk between the first reading and the
    // reset.
    report.rssGrowthKb = std::max(0L, statusKb("VmHWM") - rssBefore);
  } else {
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // The peak here covers the whole life of the process, so this shows growth only where the run
    // went above what preparing had already reached.
    report.rssGrowthKb = after.ru_maxrss - before.ru_maxrss;
  }
  if (prepared.measuresOwnMemory) {
    // The figures taken above describe this process, while the work was done in another one, so
    // they are replaced. The heap of that process is not counted.
    report.heapPeak = -1;
    report.rssGrowthKb = prepared.childPeakKb();
  }
  // Pure runs are repeated for up to half a second; the fastest counts.
  if (prepared.repeatable && report.out >= 0) {
    double spent = best;
    // The first run counts towards the half second. A run of 0.2 s is repeated twice, as the total
    // then stands at 0.6 s; one of 0.5 s or more is not repeated, and a very short one stops after
    // 20 repeats.
    for (int round = 0; round < 20 && spent < 0.5; ++round) {
      start = Clock::now();
      prepared.run();
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      best = std::min(best, took);
      spent += took;
    }
  }
  report.seconds = best;
  return report;
}

Outcome runInChild(const Shape& shape, int n, int timeoutSeconds) {
  Outcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) {
    outcome.failure = "no pipe";
    return outcome;
  }
  // Empties the buffer so the child does not start with a copy of text still waiting to be
  // printed.
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    RunReport report;
    int code = 0;
    try {
      // Declared inside the try block so that it is destroyed before _exit, which runs no
      // destructors of its own. The temporary data folder is removed this way.
      Prepared prepared = shape.prepare(n);
      report = measure(prepared);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s n=%d: %s\n", shape.name.c_str(), n, e.what());
      // The code reaches the table as "failed (exit 3)", while the reason goes to standard error.
      // Code 4 below means that the report could not be sent.
      code = 3;
    }
    if (code == 0 && ::write(fds[1], &report, sizeof report) != static_cast<ssize_t>(sizeof report)) code = 4;
    ::close(fds[1]);
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    outcome.failure = "cannot fork";
    return outcome;
  }
  // The child writes only once, at its end, so the pipe turns ready either with the report or with
  // end of file after a crash. The latter depends on the parent having closed its write end. The
  // limit covers preparing, the run and its repeats together.
  pollfd waitFor{fds[0], POLLIN, 0};
  const int ready = ::poll(&waitFor, 1, timeoutSeconds * 1000);
  bool timedOut = ready == 0;
  // Killed before waitpid below, which would otherwise block for as long as the child hangs.
  if (timedOut) ::kill(pid, SIGKILL);
  RunReport report;
  const bool got = !timedOut && ::read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The order of the tests matters. A timed-out child died from our own SIGKILL and would
  // otherwise be listed as crashed, and report.out means something only once the whole report has
  // arrived.
  if (timedOut) {
    outcome.failure = "timed out after " + std::to_string(timeoutSeconds) + " s";
  } else if (WIFSIGNALED(status)) {
    outcome.failure = std::string("crashed (") + strsignal(WTERMSIG(status)) + ")";
  } else if (!got) {
    outcome.failure = "failed (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  } else if (report.out < 0) {
    // Undoes the coding used by listWithCli: -111 gives signal 11. Other negative values come from
    // a run that found its own result wrong.
    outcome.failure = report.out <= -100 ? std::string("its process crashed (") + strsignal(static_cast<int>(-100 - report.out)) + ")"
                                        : std::string("wrong result");
  } else {
    outcome.ok = true;
    outcome.report = report;
  }
  return outcome;
}

std::string ratioText(double now, double before) {
  // A dash stands for a ratio that makes no sense: a zero base, which would mean dividing by zero,
  // or a figure that was not measured. Otherwise 3.0 after 1.5 gives "x2.00".
  if (before <= 0 || now < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "x%.2f", now / before);
  return text;
}

std::string bytesText(double bytes) {
  char text[32];
  // Negative means not measured. Units step by 1,024: 1,536 bytes print as "1.5 KB" and 1,572,864
  // as "1.5 MB".
  if (bytes < 0) return "-";
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024 * 1024));
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string filter;
  int timeoutSeconds = 120;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which is raised to 1 second here. A limit of 0
      // would make poll return at once and fail every size.
      timeoutSeconds = std::max(1, std::atoi(argv[++i]));
    } else {
      // Also reached when a known option comes last without its value.
      std::fprintf(stderr, "usage: %s [--filter TEXT] [--timeout SECONDS]\n", argv[0]);
      return 2;
    }
  }
  std::printf("%-34s %7s %10s %11s %7s %7s %10s %7s %10s %7s %9s\n", "shape", "n", "out", "time ms", "time x", "out x",
              "heap peak", "heap x", "rss grow", "rss x", "ms/MB");
  for (const Shape& shape : shapes()) {
    // Plain substring match on the name, case included: "grid:" picks the three grid shapes.
    if (!filter.empty() && shape.name.find(filter) == std::string::npos) continue;
    std::printf("# %s: %s\n", shape.name.c_str(), shape.note.c_str());
    std::optional<RunReport> previous;
    for (int n : shape.sizes) {
      Outcome outcome = runInChild(shape, n, timeoutSeconds);
      if (!outcome.ok) {
        std::printf("%-34s %7d  %s\n", shape.name.c_str(), n, outcome.failure.c_str());
        // Without a previous result the next size prints dashes. Comparing it with the size before
        // the failed one would show the growth over two doublings as if it were one.
        previous.reset();
        continue;
      }
      const RunReport& r = outcome.report;
      // False for shapes whose work ran in another process; both heap columns then show a dash.
      const bool counted = r.heapPeak >= 0;
      std::printf("%-34s %7d %10lld %11.2f %7s %7s %10s %7s %10s %7s", shape.name.c_str(), n,
                  static_cast<long long>(r.out), r.seconds * 1000,
                  previous ? ratioText(r.seconds, previous->seconds).c_str() : "-",
                  previous ? ratioText(static_cast<double>(r.out), static_cast<double>(previous->out)).c_str() : "-",
                  counted ? bytesText(static_cast<double>(r.heapPeak)).c_str() : "-",
                  previous && counted ? ratioText(static_cast<double>(r.heapPeak), static_cast<double>(previous->heapPeak)).c_str() : "-",
                  bytesText(static_cast<double>(r.rssGrowthKb) * 1024).c_str(),
                  previous ? ratioText(static_cast<double>(r.rssGrowthKb), static_cast<double>(previous->rssGrowthKb)).c_str() : "-");
      // n is the input size in megabytes here, so 2 seconds for 8 MB print as 250.00. A steady
      // value from size to size means linear time.
      if (shape.sizesInMb) std::printf(" %9.2f", r.seconds * 1000 / n);
      std::printf("\n");
      // Shows each size as soon as it is done, even when the output goes to a file or a pipe.
      std::fflush(stdout);
      previous = r;
    }
  }
  // Failed sizes appear only in the table; the exit code stays 0.
  return 0;
}
