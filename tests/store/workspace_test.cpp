/*
 * Drives the workspace operations against a SQLite test file and checks their effect from several
 * sides: the stored rows, the live tree flattened to text lines, the routes and folder
 * announcements captured by hooks, and the shared error store. A fixture wires a manual clock, a
 * document store and a workspace together, so time stamps can be compared exactly and sibling
 * order by creation time is under the test's control. Failure tests mark the file with another
 * schema version or damage a row through a raw connection, then look at the outcome and at what
 * was recorded. The comparison, tree-building and path functions are also tested directly, without
 * a database.
 */
#include "store/workspace.h"

#include <gtest/gtest.h>

#include "store_test_helpers.h"

namespace liro {
namespace {

using test::documentRow;
using test::folderRow;
using test::ManualClock;
using test::RawSqlite;
using test::TestDatabase;

// The live tree written one line per item, two spaces per level: "folder ID" / "doc ID".
void describe(const std::vector<TreeNode>& nodes, int depth, std::vector<std::string>& out) {
  // Each parent's line comes before those of its children, so one vector comparison checks nesting
  // and sibling order together. The walk recurses once per level, which suits the shallow trees
  // built here but not very deep chains.
  for (const auto& node : nodes) {
    // The indent is two characters per level: a document at depth 2 becomes four spaces followed
    // by "doc " and its id.
    out.push_back(std::string(depth * 2, ' ') + (node.item.kind == TreeItemKind::Folder ? "folder " : "doc ") +
                  node.item.id);
    describe(node.children, depth + 1, out);
  }
}

// The store works on the database, error store and clock held here, and the workspace works on
// that store. Members are built in declaration order and destroyed in reverse, so the workspace
// must stay declared after the store, and the store after the three things it is given.
class WorkspaceTest : public ::testing::Test {
 protected:
  // hooks() runs here before the recording members below the workspace are constructed. That works
  // because the lambdas merely capture this; none of them may be called until the fixture is
  // complete.
  WorkspaceTest() : store(t.db, errors, clock.clock()), workspace(store, hooks()) {}

  // The callbacks write into fixture members through this, so a second Workspace given hooks()
  // reports into the same vectors as the first. The failure tests rely on that when they check
  // routes.
  WorkspaceHooks hooks() {
    WorkspaceHooks h;
    h.navigate = [this](const std::string& route) { routes.push_back(route); };
    h.folderAwaitingName = [this](const std::string& id) {
      // The sidebar is told before the row exists.
      pendingFolders.push_back(id);
      // Looks the row up at the moment of the announcement, because after createFolder returns the
      // row is there and the order of the two steps can no longer be seen.
      folderExistedWhenAnnounced = t.db->get(Table::Folders, id).has_value();
    };
    h.applyViewSettings = [this](const std::optional<std::string>& mode, const std::optional<bool>& sync) {
      viewMode = mode;
      scrollSync = sync;
    };
    return h;
  }

  // Asks the workspace for a new tree on each call, so a test can compare the state before and
  // after an operation. The temporary tree lives until describe() has returned, and the lines are
  // copies that outlast it.
  std::vector<std::string> liveTree() {
    std::vector<std::string> out;
    describe(workspace.tree().roots, 0, out);
    return out;
  }
  // value() throws when the row is absent, which fails the test at that point. Tests that expect a
  // row to be gone ask t.db->get() directly instead.
  Json doc(const std::string& id) { return t.db->get(Table::Documents, id).value(); }
  Json folder(const std::string& id) { return t.db->get(Table::Folders, id).value(); }
  // Writes the mark straight into one row, bypassing the workspace: nothing below a folder is
  // touched and no route changes. The fixed time lets a test tell this mark from one stamped with
  // the clock by a later operation.
  void trash(Table table, const std::string& id) {
    t.db->update(table, id, Json{{"trashed_at", "2025-12-31T00:00:00.000Z"}});
  }

  TestDatabase t;
  ErrorStore errors;
  ManualClock clock;
  DocumentStore store;
  Workspace workspace;
  std::vector<std::string> routes;
  std::vector<std::string> pendingFolders;
  // Starts as true so that a hook that never ran cannot be mistaken for one that ran before the
  // row was written.
  bool folderExistedWhenAnnounced = true;
  std::optional<std::string> viewMode;
  std::optional<bool> scrollSync;
};

// ---- sibling order ------------------------------------------------------------------------

TEST(CompareTreeItems, OrdersByIndexThenNewestFirstThenKindAndId) {
  // A null argument leaves the key out of the record altogether, so these cases exercise a missing
  // field and not a stored null.
  auto item = [](TreeItemKind kind, const std::string& id, Json order, Json created) {
    Json record{{"id", id}};
    if (!order.is_null()) record["order_index"] = order;
    if (!created.is_null()) record["created_at"] = created;
    return makeTreeItem(kind, record);
  };
  const auto D = TreeItemKind::Document;
  const auto F = TreeItemKind::Folder;
  // Expected is the sign for (a, b), where -1 puts a first. In the time zone case, 09:00 at +09:00
  // is 00:00:00.000Z, one millisecond older than b, so b leads although a's text looks later. In
  // the last case a text "5" is not read as 5, which would beat 6; it counts as missing and goes
  // behind.
  struct Case {
    TreeItem a, b;
    int expected;
  } cases[] = {
      {item(D, "a", -1, "2026-01-01T00:00:00.000Z"), item(D, "b", 0, "2026-01-01T00:00:00.000Z"), -1},
      {item(D, "a", 3, nullptr), item(D, "b", nullptr, nullptr), -1},  // missing order goes last
      {item(D, "a", 9007199254740991.0, "2026-01-02T00:00:00.000Z"), item(D, "b", nullptr, "2026-01-01T00:00:00.000Z"),
       -1},  // a missing order counts as 2^53 - 1
      {item(D, "a", 0, "2026-01-01T00:00:00.000Z"), item(D, "b", 0, "2026-01-02T00:00:00.000Z"), 1},  // newer first
      {item(D, "a", 0, "2026-01-01T09:00:00.000+09:00"), item(D, "b", 0, "2026-01-01T00:00:00.001Z"), 1},  // as times
      {item(D, "a", 0, "not a date"), item(D, "b", 0, "2026-01-01T00:00:00.000Z"), 1},
      {item(D, "a", 0, "2026-01-01T00:00:00.000Z"), item(F, "b", 0, "2026-01-01T00:00:00.000Z"), 1},
      {item(F, "a", 0, "2026-01-01T00:00:00.000Z"), item(F, "b", 0, "2026-01-01T00:00:00.000Z"), -1},
      {item(D, "x", Json("5"), nullptr), item(D, "y", 6, nullptr), 1},  // order given as text counts as missing
  };
  // Just the sign of the result matters. Swapping the arguments must flip it, since a comparison
  // that answers the same both ways would make sorting undefined.
  for (const auto& c : cases) {
    int result = compareTreeItems(c.a, c.b);
    EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), c.expected) << c.a.record.dump() << " vs " << c.b.record.dump();
    int reverse = compareTreeItems(c.b, c.a);
    EXPECT_EQ(reverse < 0 ? -1 : (reverse > 0 ? 1 : 0), -c.expected);
  }
}

// ---- creating ----------------------------------------------------------------------------------

TEST_F(WorkspaceTest, CreateDocumentAddsMakesCurrentAndNavigates) {
  t.db->put(Table::Folders, folderRow("f"));
  auto id = workspace.createDocument(std::string("f"));
  ASSERT_TRUE(id.has_value());
  Json row = doc(*id);
  std::string now = clock.iso();
  // The order_index of -1 places a new item ahead of siblings numbered from 0. Several new items
  // share that value, and then the newest-first rule decides between them.
  Json expected{{"id", *id},
                {"workspace_id", "local-workspace"},
                {"folder_id", "f"},
                {"title", "Untitled"},
                {"body_json", Json::parse(R"({"type":"doc","content":[{"type":"paragraph"}]})")},
                {"body_schema_version", 1},
                {"meta_json", Json{{"viewMode", "split"}, {"scrollSync", true}, {"lastOpenedAt", now}}},
                {"order_index", -1},
                {"trashed_at", nullptr},
                {"created_at", now},
                {"updated_at", now}};
  EXPECT_EQ(stringifyJson(row), stringifyJson(expected));
  // The open document must equal the stored row in full, including lastOpenedAt, so creation
  // leaves no difference between memory and disk.
  EXPECT_EQ(*store.current(), row);
  EXPECT_EQ(routes, (std::vector<std::string>{"/" + *id}));
  // Without a folder argument the document belongs to the root, which is stored as a null
  // folder_id.
  auto rootId = workspace.createDocument();
  EXPECT_TRUE(doc(*rootId)["folder_id"].is_null());
}

TEST_F(WorkspaceTest, ThreeDocumentsCreatedInAFolderShowNewestFirst) {
  t.db->put(Table::Folders, folderRow("f"));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // All three documents get order_index -1, so creation time alone separates them. The steps of
    // 10 ms give them stamps at +10, +20 and +30, and the last one is listed first.
    clock.advance(10);
    ids.push_back(workspace.createDocument(std::string("f")).value());
  }
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder f", "  doc " + ids[2], "  doc " + ids[1], "  doc " + ids[0]}));
}

TEST_F(WorkspaceTest, AFailedCreateIsRecordedAndNeitherOpensNorNavigates) {
  // Marks the file with a schema version that a newly opened Database answers with VERSION_ERROR.
  // The fixture's own connection was opened before the change, which is why the test builds a
  // second database, store and workspace.
  test::RawSqlite(t.path()).exec("PRAGMA user_version = 9");
  std::vector<std::string> log;
  // The sink refers to the local log vector, so it has to be removed before that vector goes out
  // of scope.
  setDiagnosticLogSink([&](std::string_view line) { log.emplace_back(line); });
  auto fresh = std::make_shared<Database>(t.path());
  DocumentStore otherStore(fresh, errors, clock.clock());
  WorkspaceHooks otherHooks = hooks();
  // Replaces the fixture's hook, which would also query t.db, with one that just notes the id.
  otherHooks.folderAwaitingName = [this](const std::string& id) { pendingFolders.push_back(id); };
  Workspace other(otherStore, otherHooks);
  EXPECT_FALSE(other.createDocument().has_value());
  EXPECT_FALSE(other.createFolder().has_value());
  // The checks between setting and clearing the sink are EXPECTs, which do not leave the test
  // early, so a failed check still reaches this reset.
  setDiagnosticLogSink(nullptr);
  EXPECT_FALSE(otherStore.current().has_value());
  EXPECT_TRUE(routes.empty());
  // The history is kept newest first: createFolder failed second and is at index 0, createDocument
  // at index 1.
  ASSERT_EQ(errors.state().errorHistory.size(), 2u);
  EXPECT_EQ(errors.state().errorHistory[1].operation, "createDocument");
  EXPECT_EQ(errors.state().errorHistory[0].operation, "createFolder");
  EXPECT_EQ(errors.state().error->type, "VERSION_ERROR");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("[DB Error] createDocument: ", 0), 0u);
}

TEST_F(WorkspaceTest, NamingANewFolder) {
  auto id = workspace.createFolder();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(pendingFolders, (std::vector<std::string>{*id}));
  // False means the hook looked for the row and did not find it, so the announcement came before
  // the write.
  EXPECT_FALSE(folderExistedWhenAnnounced);
  Json row = folder(*id);
  EXPECT_EQ(stringifyJson(row), stringifyJson(Json{{"id", *id},
                                                   {"workspace_id", "local-workspace"},
                                                   {"parent_id", nullptr},
                                                   {"name", "New Folder"},
                                                   {"order_index", -1},
                                                   {"trashed_at", nullptr},
                                                   {"created_at", clock.iso()},
                                                   {"updated_at", clock.iso()}}));
  // A created folder stays provisional until it is given a name. The state matters for an empty
  // name: a provisional folder is removed by it, a named one keeps the name it has.
  EXPECT_TRUE(workspace.isProvisionalFolder(*id));
  clock.advance(100);
  // Trimming covers the no-break space and the tab as well as plain spaces, so the stored name is
  // exactly "Reports".
  EXPECT_EQ(workspace.renameFolder(*id, "  \u00a0Reports\t "), WorkspaceOutcome::Done);
  EXPECT_EQ(folder(*id)["name"], "Reports");
  EXPECT_EQ(folder(*id)["updated_at"], clock.iso());
  EXPECT_FALSE(workspace.isProvisionalFolder(*id));
  // An existing folder renamed to white space keeps its name.
  EXPECT_EQ(workspace.renameFolder(*id, " \u3000 "), WorkspaceOutcome::Skipped);
  EXPECT_EQ(folder(*id)["name"], "Reports");
}

TEST_F(WorkspaceTest, AnEmptyOrCancelledNameRemovesTheNewFolder) {
  auto empty = workspace.createFolder().value();
  // For a provisional folder an empty name counts as giving up: the row is deleted and the outcome
  // is Done, unlike the Skipped that a folder already named gets.
  EXPECT_EQ(workspace.renameFolder(empty, "   "), WorkspaceOutcome::Done);
  EXPECT_FALSE(t.db->get(Table::Folders, empty).has_value());
  auto cancelled = workspace.createFolder().value();
  EXPECT_EQ(workspace.cancelNewFolder(cancelled), WorkspaceOutcome::Done);
  EXPECT_FALSE(t.db->get(Table::Folders, cancelled).has_value());
  EXPECT_EQ(t.db->count(Table::Folders), 0u);
}

// ---- moving -----------------------------------------------------------------------------------

TEST_F(WorkspaceTest, MoveDocToFolderPutsItFirst) {
  t.db->put(Table::Folders, folderRow("f"));
  t.db->put(Table::Documents, documentRow("a", "A", "f", 0));
  t.db->put(Table::Documents, documentRow("b", "B", nullptr, 4));
  clock.advance(1);
  EXPECT_EQ(workspace.moveDocToFolder("b", std::string("f")), WorkspaceOutcome::Done);
  EXPECT_EQ(doc("b")["folder_id"], "f");
  // The earlier position 4 is not carried over. With -1 the moved document sorts before a, which
  // stays at 0, so no sibling has to be renumbered.
  EXPECT_EQ(doc("b")["order_index"], -1);
  EXPECT_EQ(doc("b")["updated_at"], clock.iso());
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder f", "  doc b", "  doc a"}));
  EXPECT_EQ(workspace.moveDocToFolder("b", std::nullopt), WorkspaceOutcome::Done);
  EXPECT_TRUE(doc("b")["folder_id"].is_null());
}

TEST_F(WorkspaceTest, MoveFolderToFolderRefusesCycles) {
  t.db->put(Table::Folders, std::vector<Json>{folderRow("top"), folderRow("mid", "Mid", "top"),
                                              folderRow("low", "Low", "mid"), folderRow("other")});
  Json before = folder("top");
  // Three forms of the same cycle are tried: the folder itself, its grandchild and its direct
  // child. Accepting one of them would cut the branch off from the root.
  EXPECT_EQ(workspace.moveFolderToFolder("top", std::string("top")), WorkspaceOutcome::Skipped);
  EXPECT_EQ(workspace.moveFolderToFolder("top", std::string("low")), WorkspaceOutcome::Skipped);
  EXPECT_EQ(workspace.moveFolderToFolder("top", std::string("mid")), WorkspaceOutcome::Skipped);
  EXPECT_EQ(folder("top"), before);
  // A refused move is an ordinary outcome, reported as Skipped, and leaves nothing in the error
  // store.
  EXPECT_FALSE(errors.state().error.has_value());

  EXPECT_EQ(workspace.moveFolderToFolder("low", std::string("other")), WorkspaceOutcome::Done);
  EXPECT_EQ(folder("low")["parent_id"], "other");
  EXPECT_EQ(folder("low")["order_index"], -1);
  EXPECT_EQ(workspace.moveFolderToFolder("mid", std::nullopt), WorkspaceOutcome::Done);
  EXPECT_TRUE(folder("mid")["parent_id"].is_null());
}

TEST_F(WorkspaceTest, ReorderingTheFirstOfThreeToPositionTwo) {
  t.db->put(Table::Documents, std::vector<Json>{documentRow("first", "1", nullptr, 0), documentRow("second", "2", nullptr, 1),
                                                documentRow("third", "3", nullptr, 2)});
  clock.advance(1);
  // The position counts gaps in the list as it stands before the item is taken out. Position 2 is
  // the gap before "third"; once "first" is removed from index 0 that gap becomes index 1, giving
  // second 0, first 1, third 2.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "first", std::nullopt, 2), WorkspaceOutcome::Done);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc second", "doc first", "doc third"}));
  EXPECT_EQ(doc("second")["order_index"], 0);
  EXPECT_EQ(doc("first")["order_index"], 1);
  EXPECT_EQ(doc("third")["order_index"], 2);
  // Even "third", whose index was 2 before and after, gets the new time stamp: the reorder
  // rewrites the whole sibling list.
  for (const char* id : {"first", "second", "third"}) EXPECT_EQ(doc(id)["updated_at"], clock.iso());
}

TEST_F(WorkspaceTest, ReorderingMixesFoldersAndDocumentsInOneCount) {
  t.db->put(Table::Folders, folderRow("f", "F", nullptr, 1));
  t.db->put(Table::Documents, std::vector<Json>{documentRow("a", "A", nullptr, 0), documentRow("b", "B", nullptr, 2)});
  // The second of three root items dropped below the third.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Folder, "f", std::nullopt, 3), WorkspaceOutcome::Done);
  // Position 3 is the end of a, f, b. Taking f out of index 1 shifts the end to 2, so the result
  // is a 0, b 1, f 2, counted across both tables.
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc a", "doc b", "folder f"}));
  EXPECT_EQ(folder("f")["order_index"], 2);
  EXPECT_EQ(doc("b")["order_index"], 1);
}

TEST_F(WorkspaceTest, ReorderingADocumentIntoAFolderLeavesTheRootAlone) {
  t.db->put(Table::Folders, folderRow("f", "F", nullptr, 0));
  t.db->put(Table::Documents, std::vector<Json>{documentRow("root1", "R", nullptr, 5), documentRow("moving", "M", nullptr, 7),
                                                documentRow("c1", "C1", "f", 10), documentRow("c2", "C2", "f", 20)});
  // An item from another parent is not in the target list, so the position needs no shift: 1 means
  // between c1 and c2. The children's 10 and 20 become 0 and 2 around the new 1, while root1 keeps
  // its 5 because the gap left at the root is not closed.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "moving", std::string("f"), 1), WorkspaceOutcome::Done);
  EXPECT_EQ(doc("moving")["folder_id"], "f");
  EXPECT_EQ(doc("c1")["order_index"], 0);
  EXPECT_EQ(doc("moving")["order_index"], 1);
  EXPECT_EQ(doc("c2")["order_index"], 2);
  EXPECT_EQ(doc("root1")["order_index"], 5);
  EXPECT_EQ(folder("f")["order_index"], 0);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder f", "  doc c1", "  doc moving", "  doc c2", "doc root1"}));
}

TEST_F(WorkspaceTest, ReorderingClampsThePosition) {
  t.db->put(Table::Documents, std::vector<Json>{documentRow("a", "A", nullptr, 0), documentRow("b", "B", nullptr, 1)});
  // A position past the end means last and a negative one means first. With two items, 99 is held
  // to the end, which puts a behind b, and -5 is held to 0, which brings it back.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "a", std::nullopt, 99), WorkspaceOutcome::Done);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc b", "doc a"}));
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "a", std::nullopt, -5), WorkspaceOutcome::Done);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc a", "doc b"}));
}

TEST_F(WorkspaceTest, AFolderDroppedIntoItselfOrBelowChangesNothing) {
  t.db->put(Table::Folders, std::vector<Json>{folderRow("top", "T", nullptr, 0), folderRow("mid", "M", "top", 0),
                                              folderRow("low", "L", "mid", 0)});
  t.db->put(Table::Documents, documentRow("d", "D", "mid", 1));
  // Both tables are compared as whole text, so a change to any field of any row shows up, not just
  // to parents and positions.
  std::string before = stringifyJson(t.db->getAll(Table::Folders)) + stringifyJson(t.db->getAll(Table::Documents));
  for (const char* target : {"top", "mid", "low"}) {
    // The positions cover the start, an inner place and one past the end, since the refusal must
    // not depend on where the folder would land.
    for (long long index : {0, 1, 5}) {
      EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Folder, "top", std::string(target), index), WorkspaceOutcome::Skipped);
    }
  }
  EXPECT_EQ(stringifyJson(t.db->getAll(Table::Folders)) + stringifyJson(t.db->getAll(Table::Documents)), before);
  EXPECT_FALSE(errors.state().error.has_value());
}

TEST_F(WorkspaceTest, ReorderingAnItemThatIsNotLiveChangesNothing) {
  t.db->put(Table::Documents, documentRow("gone"));
  trash(Table::Documents, "gone");
  // A trashed document and an id that was never stored are treated alike: neither is found among
  // the live items, so nothing is renumbered.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "gone", std::nullopt, 0), WorkspaceOutcome::Skipped);
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "never", std::nullopt, 0), WorkspaceOutcome::Skipped);
  EXPECT_EQ(doc("gone")["order_index"], 0);
}

// ---- trash ---------------------------------------------------------------------------------------

TEST_F(WorkspaceTest, TrashingAFolderTrashesEverythingBelowAndClosesTheOpenDocument) {
  t.db->put(Table::Folders, std::vector<Json>{folderRow("top"), folderRow("mid", "M", "top"), folderRow("low", "L", "mid"),
                                              folderRow("aside")});
  t.db->put(Table::Documents, std::vector<Json>{documentRow("d-top", "T", "top"), documentRow("d-low", "L", "low"),
                                                documentRow("d-aside", "A", "aside"), documentRow("d-old", "O", "mid")});
  // Trashed beforehand with its own time, so the test can show that trashing a folder does not
  // overwrite an earlier mark.
  trash(Table::Documents, "d-old");
  store.loadDocument("d-low");
  // Cleared so that the later comparison sees just the navigation caused by trashing.
  routes.clear();
  clock.advance(500);
  EXPECT_EQ(workspace.trashFolder("top"), WorkspaceOutcome::Done);
  for (const char* id : {"top", "mid", "low"}) EXPECT_EQ(folder(id)["trashed_at"], clock.iso()) << id;
  for (const char* id : {"d-top", "d-low"}) EXPECT_EQ(doc(id)["trashed_at"], clock.iso()) << id;
  EXPECT_EQ(doc("d-old")["trashed_at"], "2025-12-31T00:00:00.000Z");  // already trashed: left as it was
  EXPECT_TRUE(folder("aside")["trashed_at"].is_null());
  EXPECT_TRUE(doc("d-aside")["trashed_at"].is_null());
  EXPECT_FALSE(store.current().has_value());
  EXPECT_EQ(routes, (std::vector<std::string>{"/default"}));
  WorkspaceTree tree = workspace.tree();
  EXPECT_EQ(tree.trashedFolders.size(), 3u);
  // The three are d-top, d-low and the earlier d-old. The folders count is also three, which shows
  // that the lists hold the nested items and not only the top one.
  EXPECT_EQ(tree.trashedDocuments.size(), 3u);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder aside", "  doc d-aside"}));
}

TEST_F(WorkspaceTest, TrashingAFolderWithoutTheOpenDocumentDoesNotNavigate) {
  t.db->put(Table::Folders, folderRow("f"));
  t.db->put(Table::Documents, std::vector<Json>{documentRow("in", "I", "f"), documentRow("open")});
  store.loadDocument("open");
  EXPECT_EQ(workspace.trashFolder("f"), WorkspaceOutcome::Done);
  // The open document lies outside the folder, so it stays open and the view is not moved to the
  // default route.
  EXPECT_TRUE(routes.empty());
  EXPECT_TRUE(store.current().has_value());
}

TEST_F(WorkspaceTest, TrashingTheOpenDocumentClosesItAndGoesToDefaultEvenOnFailure) {
  t.db->put(Table::Documents, documentRow("a"));
  store.loadDocument("a");
  clock.advance(1);
  EXPECT_EQ(workspace.trashDocument("a"), WorkspaceOutcome::Done);
  EXPECT_EQ(doc("a")["trashed_at"], clock.iso());
  EXPECT_EQ(doc("a")["updated_at"], clock.iso());
  EXPECT_FALSE(store.current().has_value());
  EXPECT_EQ(routes, (std::vector<std::string>{"/default"}));

  // The write fails (the file was taken over by a newer version), the route still changes.
  t.db->put(Table::Documents, documentRow("b"));
  RawSqlite(t.path()).exec("PRAGMA user_version = 9");
  auto fresh = std::make_shared<Database>(t.path());
  DocumentStore otherStore(fresh, errors, clock.clock());
  Workspace other(otherStore, hooks());
  // Puts the row into the store directly, because loading it through the database with the changed
  // version would fail and leave nothing open to close.
  otherStore.setCurrent(documentRow("b"));
  routes.clear();
  setDiagnosticLogSink([](std::string_view) {});
  EXPECT_EQ(other.trashDocument("b"), WorkspaceOutcome::Failed);
  setDiagnosticLogSink(nullptr);
  EXPECT_EQ(routes, (std::vector<std::string>{"/default"}));
  // The document is closed even though the outcome is Failed and its row was not marked as
  // trashed.
  EXPECT_FALSE(otherStore.current().has_value());
  EXPECT_EQ(errors.state().error->operation, "trashDocument");
}

TEST_F(WorkspaceTest, RestoringASubFolderWhoseParentStaysInTheTrash) {
  t.db->put(Table::Folders, std::vector<Json>{folderRow("parent"), folderRow("child", "C", "parent")});
  t.db->put(Table::Documents, std::vector<Json>{documentRow("d", "D", "child"), documentRow("alone", "A", "child")});
  trash(Table::Documents, "alone");  // trashed on its own before the folder
  ASSERT_EQ(workspace.trashFolder("parent"), WorkspaceOutcome::Done);
  clock.advance(10);
  EXPECT_EQ(workspace.restoreFolder("child"), WorkspaceOutcome::Done);
  EXPECT_TRUE(folder("child")["trashed_at"].is_null());
  EXPECT_EQ(folder("child")["parent_id"], "parent");  // kept
  EXPECT_FALSE(folder("parent")["trashed_at"].is_null());
  EXPECT_TRUE(doc("d")["trashed_at"].is_null());
  // Restoring a folder brings back everything below it, including a document that had been trashed
  // separately before the folder was.
  EXPECT_TRUE(doc("alone")["trashed_at"].is_null());
  // It stays reachable: listed at the root while its parent is in the trash.
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder child", "  doc alone", "  doc d"}));
  // Restoring the parent puts it back in place.
  EXPECT_EQ(workspace.restoreFolder("parent"), WorkspaceOutcome::Done);
  // The child kept its parent_id, so it returns to its place without being moved. The two
  // documents tie on position and time, and their ids put "alone" before "d".
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder parent", "  folder child", "    doc alone", "    doc d"}));
}

TEST_F(WorkspaceTest, RestoringADocumentKeepsItsFolderAndShowsItAtTheRootMeanwhile) {
  t.db->put(Table::Folders, folderRow("f"));
  t.db->put(Table::Documents, documentRow("d", "D", "f"));
  workspace.trashFolder("f");
  EXPECT_EQ(workspace.restoreDocument("d"), WorkspaceOutcome::Done);
  EXPECT_EQ(doc("d")["folder_id"], "f");
  EXPECT_TRUE(doc("d")["trashed_at"].is_null());
  // The folder is still in the trash, so the document is displayed at the root while its row goes
  // on naming f.
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc d"}));
}

TEST_F(WorkspaceTest, ReorderingAtTheRootKeepsTheStoredParentOfItemsShownThere) {
  t.db->put(Table::Folders, std::vector<Json>{folderRow("gone-parent"), folderRow("f", "F", nullptr, 0)});
  t.db->put(Table::Documents, std::vector<Json>{documentRow("orphan", "O", "gone-parent", 1), documentRow("r", "R", nullptr, 2)});
  trash(Table::Folders, "gone-parent");
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder f", "doc orphan", "doc r"}));
  // The list shown at the root is f, orphan, r. Moving r to the front numbers it 0, f 1 and orphan
  // 2; the orphan takes part in the count, but its folder_id must survive or it could not return
  // to its folder after a restore.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "r", std::nullopt, 0), WorkspaceOutcome::Done);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc r", "folder f", "doc orphan"}));
  EXPECT_EQ(doc("orphan")["folder_id"], "gone-parent");
  EXPECT_EQ(doc("orphan")["order_index"], 2);
  // Dragging the item itself to the root does move it there.
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "orphan", std::nullopt, 0), WorkspaceOutcome::Done);
  EXPECT_TRUE(doc("orphan")["folder_id"].is_null());
}

TEST_F(WorkspaceTest, DeletingATrashedFolderDeletesEverythingBelowIt) {
  t.db->put(Table::Folders, std::vector<Json>{folderRow("top"), folderRow("sub", "S", "top"), folderRow("keep")});
  t.db->put(Table::Documents, std::vector<Json>{documentRow("d-top", "T", "top"), documentRow("d-sub", "S", "sub"),
                                                documentRow("d-keep", "K", "keep")});
  workspace.trashFolder("top");
  workspace.restoreFolder("sub");  // the sub-folder is live again, its parent is not
  // Deletion follows the stored parents whatever the trash state, so the live sub-folder and its
  // document go too. Leaving them would strand rows whose parent no longer exists.
  EXPECT_EQ(workspace.deleteFolder("top"), WorkspaceOutcome::Done);
  EXPECT_EQ(t.db->count(Table::Folders), 1u);
  std::vector<std::string> ids;
  for (const auto& row : t.db->getAll(Table::Documents)) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"d-keep"}));
  EXPECT_EQ(workspace.deleteDocument("d-keep"), WorkspaceOutcome::Done);
  EXPECT_EQ(t.db->count(Table::Documents), 0u);
}

TEST_F(WorkspaceTest, EmptyingTheTrash) {
  int folderChanges = 0, documentChanges = 0;
  t.db->observe(Table::Folders, [&](Table) { ++folderChanges; });
  t.db->observe(Table::Documents, [&](Table) { ++documentChanges; });

  // With nothing in the trash the call reports Skipped and must not notify the observers either.
  EXPECT_EQ(workspace.emptyTrash(), WorkspaceOutcome::Skipped);  // nothing trashed: nothing deleted
  EXPECT_EQ(folderChanges + documentChanges, 0);

  t.db->put(Table::Folders, folderRow("f"));
  t.db->put(Table::Documents, std::vector<Json>{documentRow("t1"), documentRow("live", "L", "f")});
  trash(Table::Documents, "t1");
  // The puts and the trash mark above notified the observers as well, so the counters start again
  // from zero just before the call under test.
  folderChanges = documentChanges = 0;
  EXPECT_EQ(workspace.emptyTrash(), WorkspaceOutcome::Done);  // only documents trashed: no folder deletion
  EXPECT_EQ(folderChanges, 0);
  // Removing the trashed document leads to a single notification for its table, and the folder
  // table stays silent because no folder was in the trash.
  EXPECT_EQ(documentChanges, 1);
  EXPECT_FALSE(t.db->get(Table::Documents, "t1").has_value());

  // A live document whose folder is emptied from the trash stays, and stays reachable.
  trash(Table::Folders, "f");
  EXPECT_EQ(workspace.emptyTrash(), WorkspaceOutcome::Done);
  EXPECT_EQ(t.db->count(Table::Folders), 0u);
  // The row goes on naming a folder that no longer exists; the tree copes by listing the document
  // at the root.
  EXPECT_EQ(doc("live")["folder_id"], "f");
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc live"}));
}

// ---- tree ------------------------------------------------------------------------------------------

TEST(BuildWorkspaceTree, AStoredCycleIsShownAtTheRootInsteadOfVanishing) {
  // a and b name each other as parent, and "self" names itself, so none of them can be reached
  // from a true root.
  std::vector<Json> folders{folderRow("b", "B", "a"), folderRow("a", "A", "b"), folderRow("self", "S", "self")};
  std::vector<Json> documents{documentRow("d", "D", "b")};
  WorkspaceTree tree = buildWorkspaceTree(folders, documents);
  std::vector<std::string> lines;
  describe(tree.roots, 0, lines);
  // The loop is opened at a, although b comes first in the input; b then hangs below a with its
  // document, and each item appears once.
  EXPECT_EQ(lines, (std::vector<std::string>{"folder a", "  folder b", "    doc d", "folder self"}));
}

TEST(BuildWorkspaceTree, TrashListsAreFlatAndNewestTrashedFirst) {
  Json older = folderRow("older");
  older["trashed_at"] = "2026-01-01T00:00:00.000Z";
  // The newer folder is a child of the older one, yet both must be listed side by side, which
  // shows that the trash lists ignore nesting.
  Json newer = folderRow("newer", "N", "older");
  newer["trashed_at"] = "2026-02-01T00:00:00.000Z";
  Json doc = documentRow("d", "", "older");
  doc["trashed_at"] = "2026-01-01T00:00:00.000Z";
  WorkspaceTree tree = buildWorkspaceTree({older, newer}, {doc});
  ASSERT_EQ(tree.trashedFolders.size(), 2u);
  EXPECT_EQ(tree.trashedFolders[0].id, "newer");
  ASSERT_EQ(tree.trashedDocuments.size(), 1u);
  // An empty title is displayed as "Untitled", so the entry in the trash list still has something
  // to show.
  EXPECT_EQ(tree.trashedDocuments[0].label(), "Untitled");
  EXPECT_TRUE(tree.roots.empty());
}

TEST_F(WorkspaceTest, MovingAFolderTerminatesOverAStoredCycle) {
  RawSqlite raw(t.path());
  t.db->put(Table::Folders, std::vector<Json>{folderRow("a", "A", "b"), folderRow("b", "B", "a"), folderRow("x")});
  // The cycle check climbs from the target a to b and back to a. It has to stop there instead of
  // circling, and since x is not met on the way the move is allowed.
  EXPECT_EQ(workspace.moveFolderToFolder("x", std::string("a")), WorkspaceOutcome::Done);
  // Walking down meets the same loop from the other side: a leads to b and x, and b leads back to
  // a. Both must be trashed and the walk must end.
  EXPECT_EQ(workspace.trashFolder("a"), WorkspaceOutcome::Done);
  EXPECT_FALSE(folder("b")["trashed_at"].is_null());
  EXPECT_FALSE(folder("x")["trashed_at"].is_null());
}

TEST_F(WorkspaceTest, ADamagedDocumentStaysInTheTreeAndOtherOperationsWork) {
  t.db->put(Table::Folders, folderRow("f"));
  t.db->put(Table::Documents, std::vector<Json>{documentRow("bad", "Bad", "f", 0), documentRow("good", "Good", "f", 1)});
  // Overwrites just the JSON text of the row. The tree still shows the item under its folder and
  // in its position, so a damaged document does not vanish from the user's view.
  RawSqlite(t.path()).exec("UPDATE documents SET json = 'garbage' WHERE id = 'bad'");
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder f", "  doc bad", "  doc good"}));
  EXPECT_EQ(workspace.reorderMixed(TreeItemKind::Document, "good", std::string("f"), 0), WorkspaceOutcome::Done);
  EXPECT_EQ(doc("good")["order_index"], 0);
  EXPECT_EQ(workspace.trashFolder("f"), WorkspaceOutcome::Done);
  EXPECT_FALSE(doc("good")["trashed_at"].is_null());
  // The damaged document could not be rewritten; it is left as it was and stays reachable.
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc bad"}));
  setDiagnosticLogSink([](std::string_view) {});
  // Inside a folder the damaged row was passed over and the outcome was Done. Here it is the sole
  // target, so being unable to rewrite it makes the operation Failed.
  EXPECT_EQ(workspace.trashDocument("bad"), WorkspaceOutcome::Failed);
  setDiagnosticLogSink(nullptr);
  EXPECT_NE(errors.state().error->message.find("\"bad\" is damaged"), std::string::npos);
  // Deleting still works on a row that can be neither read nor rewritten, which leaves a way to
  // get rid of it.
  EXPECT_EQ(workspace.deleteDocument("bad"), WorkspaceOutcome::Done);
  EXPECT_TRUE(liveTree().empty());
}

// ---- start-up and routes -----------------------------------------------------------------------------

TEST(DocumentIdFromPath, TakesTheFirstSegment) {
  // Leading slashes are skipped and the id ends at the next slash, so "///abc//x" gives "abc".
  // When nothing is left, as with "" or "//", the id is "default". Korean text passes through
  // unchanged.
  struct Case {
    const char* route;
    const char* id;
  } cases[] = {{"/", "default"}, {"//", "default"}, {"", "default"},      {"/default", "default"},
               {"/abc/def", "abc"}, {"///abc//x", "abc"}, {"abc", "abc"}, {"/한글-문서", "한글-문서"}};
  for (const auto& c : cases) EXPECT_EQ(documentIdFromPath(c.route), c.id) << c.route;
  EXPECT_EQ(documentRoute("abc"), "/abc");
}

TEST_F(WorkspaceTest, TheWelcomeDocumentIsCreatedOnceAndShownForDefaultRoutes) {
  // The first visit creates the welcome document, opens it and passes its view settings to the
  // hook, as the checks below follow step by step.
  RouteResult result = workspace.handleRoute("/");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.documentId, "default");
  Json welcome = doc("default");
  EXPECT_EQ(welcome["title"], "Welcome to LIRO");
  EXPECT_EQ(welcome["workspace_id"], "local-workspace");
  EXPECT_TRUE(welcome["folder_id"].is_null());
  EXPECT_EQ(welcome["order_index"], 0);
  EXPECT_EQ(welcome["meta_json"]["viewMode"], "split");
  EXPECT_EQ(welcome["meta_json"]["scrollSync"], true);
  EXPECT_EQ(*store.current(), welcome);
  EXPECT_EQ(viewMode, "split");
  EXPECT_EQ(scrollSync, true);

  // An existing welcome document is returned as stored.
  t.db->update(Table::Documents, "default", Json{{"title", "Changed"}, {"meta_json", Json{{"viewMode", "editor"}, {"scrollSync", false}}}});
  // "//" leads to the same document as "/". The stored row has to win over the built-in one, or
  // the user's edits to the welcome document would be lost on the next visit.
  workspace.handleRoute("//");
  EXPECT_EQ((*store.current())["title"], "Changed");
  EXPECT_EQ(viewMode, "editor");
  EXPECT_EQ(scrollSync, false);

  // Deleted for good, it comes back on the next visit.
  workspace.deleteDocument("default");
  workspace.handleRoute("/default");
  EXPECT_EQ(doc("default")["title"], "Welcome to LIRO");
}

TEST_F(WorkspaceTest, OtherRoutesLoadTheirDocument) {
  t.db->put(Table::Documents, documentRow("abc", "ABC"));
  RouteResult result = workspace.handleRoute("/abc/def");
  EXPECT_EQ(result.documentId, "abc");
  EXPECT_EQ((*store.current())["title"], "ABC");
  // An unknown id does not close what is open: ABC stays current, and the store's state carries
  // the message that the requested data was not found.
  workspace.handleRoute("/missing");
  EXPECT_EQ((*store.current())["title"], "ABC");
  EXPECT_EQ(store.state().error, "요청한 데이터를 찾을 수 없습니다.");
}

TEST_F(WorkspaceTest, AWelcomeDocumentThatCannotBeReadLeavesNoCurrentDocument) {
  workspace.handleRoute("/");
  // Clears the document opened by the first visit, so the final check shows that the failing route
  // opened nothing itself.
  store.setCurrent(std::nullopt);
  RawSqlite(t.path()).exec("UPDATE documents SET json = '{' WHERE id = 'default'");
  RouteResult result = workspace.handleRoute("/default");
  // A damaged welcome document is reported as an error and not treated as missing, a case in which
  // a new one would be created.
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("damaged"), std::string::npos);
  EXPECT_FALSE(store.current().has_value());
}


// ---- duplicating ----------------------------------------------------------------------------

TEST_F(WorkspaceTest, DuplicateStoresACopyRightAfterTheOriginal) {
  Json original = documentRow("b", "Plan", "f", 1);
  // The two export entries describe what was done with the original, so the copy must come without
  // them, while an unrelated key such as "keep" is carried over.
  original["meta_json"]["export_history"] = Json::array({Json{{"format", "markdown"}}});
  original["meta_json"]["last_export"] = Json{{"format", "markdown"}};
  original["meta_json"]["keep"] = "this";
  t.db->put(Table::Folders, folderRow("f", "Projects"));
  t.db->put(Table::Documents, documentRow("a", "A", "f", 0));
  t.db->put(Table::Documents, original);
  t.db->put(Table::Folders, folderRow("g", "Sub", "f", 2));
  t.db->put(Table::Documents, documentRow("root", "Root", nullptr, 0));
  clock.advance(5000);

  auto copyId = workspace.duplicateDocument("b");
  ASSERT_TRUE(copyId.has_value());
  EXPECT_NE(*copyId, "b");
  // 36 characters is the length of a UUID in its usual text form.
  EXPECT_EQ(copyId->size(), 36u);
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"folder f", "  doc a", "  doc b", "  doc " + *copyId, "  folder g",
                                                  "doc root"}));
  Json copy = doc(*copyId);
  EXPECT_EQ(copy["title"], "Plan (copy)");
  EXPECT_EQ(copy["folder_id"], "f");
  EXPECT_EQ(copy["body_json"], original["body_json"]);
  EXPECT_EQ(copy["workspace_id"], "local-workspace");
  EXPECT_EQ(copy["meta_json"], (Json{{"viewMode", "split"}, {"scrollSync", true}, {"keep", "this"}}));
  EXPECT_EQ(copy["created_at"], clock.iso());
  EXPECT_EQ(copy["updated_at"], clock.iso());
  EXPECT_TRUE(copy["trashed_at"].is_null());
  // Positions 0..3 among the folder's children; the original keeps its history.
  EXPECT_EQ(doc("a")["order_index"], 0);
  EXPECT_EQ(doc("b")["order_index"], 1);
  EXPECT_EQ(copy["order_index"], 2);
  // Before the call the children were a 0, b 1 and g 2. The copy takes 2, directly behind b, which
  // pushes the folder g to 3: documents and folders share one count.
  EXPECT_EQ(folder("g")["order_index"], 3);
  EXPECT_EQ(doc("b")["meta_json"]["export_history"].size(), 1u);
  EXPECT_EQ(doc("root")["order_index"], 0);  // another parent is left alone
  // The unchanged time stamp shows that the row was not rewritten, which the equal position alone
  // would not prove.
  EXPECT_EQ(doc("root")["updated_at"], "2026-01-01T00:00:00.000Z");
  EXPECT_FALSE(errors.state().error.has_value());
  EXPECT_FALSE(store.current().has_value());  // storing a copy opens nothing by itself
}

TEST_F(WorkspaceTest, DuplicatingNewDocumentsKeepsTheNewestFirstOrder) {
  // Items created with order_index -1 are renumbered, so the copy really lands after the original.
  auto first = workspace.createDocument().value();
  clock.advance(10);
  auto second = workspace.createDocument().value();
  clock.advance(10);
  // Both originals have position -1. A copy with the same value and the latest creation time would
  // sort ahead of its original, so the siblings are renumbered: second 0, copy 1, first 2.
  auto copy = workspace.duplicateDocument(second).value();
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc " + second, "doc " + copy, "doc " + first}));
  EXPECT_EQ(doc(copy)["title"], "Untitled (copy)");
  clock.advance(10);
  auto copyOfFirst = workspace.duplicateDocument(first).value();
  EXPECT_EQ(liveTree(), (std::vector<std::string>{"doc " + second, "doc " + copy, "doc " + first, "doc " + copyOfFirst}));
}

TEST_F(WorkspaceTest, DuplicatingAMissingOrTrashedDocumentChangesNothing) {
  t.db->put(Table::Documents, documentRow("a", "A"));
  t.db->put(Table::Documents, documentRow("gone", "Gone"));
  trash(Table::Documents, "gone");
  for (const char* id : {"gone", "missing"}) {
    // Neither a trashed nor an unknown document can be copied. Both give an empty result without
    // an error being recorded, and the row count below includes the trashed one.
    EXPECT_FALSE(workspace.duplicateDocument(id).has_value()) << id;
  }
  EXPECT_EQ(t.db->getAll(Table::Documents).size(), 2u);
  EXPECT_FALSE(errors.state().error.has_value());
}

TEST_F(WorkspaceTest, AFailedDuplicateIsRecordedAndStoresNothing) {
  t.db->put(Table::Documents, documentRow("a", "A"));
  RawSqlite(t.path()).exec("PRAGMA user_version = 9");
  auto fresh = std::make_shared<Database>(t.path());
  DocumentStore otherStore(fresh, errors, clock.clock());
  Workspace other(otherStore, hooks());
  EXPECT_FALSE(other.duplicateDocument("a").has_value());
  ASSERT_TRUE(errors.state().error.has_value());
  EXPECT_EQ(errors.state().error->operation, "duplicateDocument");
  // Counts the rows through a raw connection, which does not depend on the schema version that
  // makes the new Database fail. Just the original is there, so no partial copy was left behind.
  EXPECT_EQ(RawSqlite(t.path()).column("SELECT count(*) FROM documents"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace liro
