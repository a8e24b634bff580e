/*
 * Builds the sidebar tree from stored folder and document rows and carries out the user's
 * operations on them. Each row keeps its stored parent, while computeLiveParents works out where a
 * live item is shown, falling back to the root when that parent is unusable; the tree, reordering
 * and duplicating share that answer. Most operations run their database work through guarded(),
 * which records a failure and returns false, and those that read before they write do both in one
 * transaction. The open document lives in store_, and hooks_ carries navigation and view settings
 * outwards.
 */
#include "store/workspace.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "base/ids.h"
#include "base/text.h"

namespace liro {

namespace {

// Folders and documents keep their parent under different keys, so code that handles both kinds
// must go through this.
const char* parentMember(TreeItemKind kind) { return kind == TreeItemKind::Folder ? "parent_id" : "folder_id"; }

std::optional<std::string> textMember(const Json& record, const char* name) {
  const Json* value = member(record, name);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

double orderOf(const TreeItem& item) {
  const Json* order = member(item.record, "order_index");
  return order && isNumber(*order) ? numberValue(*order) : kMissingOrderIndex;
}

std::optional<std::int64_t> createdOf(const TreeItem& item) {
  const Json* created = member(item.record, "created_at");
  if (!created || !created->is_string()) return std::nullopt;
  return parseIsoTimestamp(created->get_ref<const std::string&>());
}

std::string trashedAtText(const TreeItem& item) {
  const Json* t = member(item.record, "trashed_at");
  return t && t->is_string() ? t->get<std::string>() : std::string();
}

// Live folders by id, for the upward walks.
using FolderIndex = std::unordered_map<std::string, const Json*>;

// The index points into `folders`, so that vector must outlive it and stay unchanged. Rows without
// a text id are left out, and for a repeated id the first row is kept.
FolderIndex indexLiveFolders(const std::vector<Json>& folders) {
  FolderIndex index;
  for (const auto& folder : folders) {
    if (isTrashedRecord(folder)) continue;
    if (auto id = textMember(folder, "id")) index.emplace(*id, &folder);
  }
  return index;
}

// Walks up from `start` through live folders: the start's parent, that folder's parent, and so
// on. True when `target` is met. A stored cycle ends the walk instead of looping forever.
bool walkUpMeets(const FolderIndex& live, const std::string& start, const std::string& target) {
  // The start itself is not compared with the target, so callers that must rule out a folder
  // moving into itself test that separately.
  std::unordered_set<std::string> seen;
  auto it = live.find(start);
  while (it != live.end()) {
    if (!seen.insert(it->first).second) return false;
    auto parent = textMember(*it->second, "parent_id");
    if (!parent) return false;
    // The comparison comes before the lookup, so a target that is not in the live index is still
    // recognised as a parent.
    if (*parent == target) return true;
    it = live.find(*parent);
  }
  return false;
}

}  // namespace

// ---- tree items and order --------------------------------------------------------

std::string TreeItem::label() const {
  if (kind == TreeItemKind::Folder) return textMember(record, "name").value_or("");
  std::string title = textMember(record, "title").value_or("");
  return title.empty() ? std::string(kUntitledTitle) : title;
}

std::optional<std::string> TreeItem::storedParent() const { return textMember(record, parentMember(kind)); }

TreeItem makeTreeItem(TreeItemKind kind, const Json& record) {
  TreeItem item;
  item.kind = kind;
  item.record = record;
  item.id = textMember(record, "id").value_or("");
  return item;
}

// Ties are settled step by step: lower order index, then newer creation time, then dated before
// undated, then folder before document, then id. New and moved items get order index -1, so they
// come ahead of siblings numbered from 0, and two items at -1 show the newer one first.
int compareTreeItems(const TreeItem& a, const TreeItem& b) {
  double oa = orderOf(a), ob = orderOf(b);
  if (oa != ob) return oa < ob ? -1 : 1;
  auto ta = createdOf(a), tb = createdOf(b);
  if (ta && tb && *ta != *tb) return *ta > *tb ? -1 : 1;
  if (ta.has_value() != tb.has_value()) return ta ? -1 : 1;
  if (a.kind != b.kind) return a.kind == TreeItemKind::Folder ? -1 : 1;
  return compareUtf16(a.id, b.id);
}

void sortTreeItems(std::vector<TreeItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const TreeItem& a, const TreeItem& b) { return compareTreeItems(a, b) < 0; });
}

// ---- live tree --------------------------------------------------------------------

LiveParents computeLiveParents(const std::vector<Json>& folders, const std::vector<Json>& documents) {
  // Gives each live item the parent it is shown under, with no value for the root. Stored rows are
  // not changed, so an item whose folder is in the trash returns to it once that folder is live
  // again.
  LiveParents out;
  FolderIndex live = indexLiveFolders(folders);
  for (auto& [id, folder] : live) {
    auto parent = textMember(*folder, "parent_id");
    // A parent that is trashed, gone or the folder itself sends the folder to the root. Any parent
    // that passes is a key of the live index, and so of out.folders as well; the walk below relies
    // on this.
    if (parent && live.count(*parent) && *parent != id) {
      out.folders[id] = parent;
    } else {
      out.folders[id] = std::nullopt;
    }
  }
  // Break stored cycles: the folder with the smallest id of each cycle is shown at the root.
  std::unordered_map<std::string, int> state;  // 0 unvisited, 1 on the current path, 2 settled
  // The walk only assigns to keys that already exist, so changing out.folders during this loop
  // does not disturb the iteration.
  for (auto& [start, ignored] : out.folders) {
    if (state[start] != 0) continue;
    std::vector<std::string> path;
    std::string node = start;
    while (true) {
      int& s = state[node];
      // This path runs into one that an earlier start has already settled, so no new cycle can lie
      // ahead.
      if (s == 2) break;
      if (s == 1) {
        // The cycle is the part of the path from the repeated node on. If A's parent is B, B's is
        // C and C's is B, the path is A, B, C when B comes up again; the cycle is B and C, B is
        // the smaller and goes to the root, and C and A stay below it. Taking the smallest id
        // makes the outcome independent of the map's iteration order.
        auto begin = std::find(path.begin(), path.end(), node);
        std::string smallest = *begin;
        for (auto it = begin; it != path.end(); ++it) {
          if (compareUtf16(*it, smallest) < 0) smallest = *it;
        }
        out.folders[smallest] = std::nullopt;
        break;
      }
      s = 1;
      path.push_back(node);
      const auto& parent = out.folders[node];
      if (!parent) break;
      node = *parent;
    }
    // Settling the whole path means a folder is walked once, however many starts lead to it.
    for (const auto& settled : path) state[settled] = 2;
  }
  for (const auto& document : documents) {
    if (isTrashedRecord(document)) continue;
    auto id = textMember(document, "id");
    if (!id) continue;
    auto folder = textMember(document, "folder_id");
    out.documents[*id] = folder && live.count(*folder) ? folder : std::nullopt;
  }
  return out;
}

TreeNode::~TreeNode() {
  if (children.empty()) return;
  // Taken apart with a loop: destroying a deep chain node by node would recurse once per level.
  std::vector<TreeNode> pending = std::move(children);
  while (!pending.empty()) {
    TreeNode node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node.children) pending.push_back(std::move(child));
    node.children.clear();  // only emptied nodes are left in it
  }
}

// Searches the live roots only, not the trash lists. The pointer leads into this tree and is good
// only while the tree exists unchanged.
const TreeNode* WorkspaceTree::find(TreeItemKind kind, const std::string& id) const {
  std::vector<const std::vector<TreeNode>*> pending{&roots};
  while (!pending.empty()) {
    const auto* list = pending.back();
    pending.pop_back();
    for (const auto& node : *list) {
      if (node.item.kind == kind && node.item.id == id) return &node;
      if (!node.children.empty()) pending.push_back(&node.children);
    }
  }
  return nullptr;
}

namespace {

void sortTrash(std::vector<TreeItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const TreeItem& a, const TreeItem& b) {
    // Latest trashed first, comparing the timestamps as text; a missing time counts as empty and
    // sorts last. Items trashed together by trashFolder share one time, so the sibling order
    // decides among them.
    int byTime = compareUtf16(trashedAtText(a), trashedAtText(b));
    if (byTime != 0) return byTime > 0;
    return compareTreeItems(a, b) < 0;
  });
}

}  // namespace

WorkspaceTree buildWorkspaceTree(const std::vector<Json>& folders, const std::vector<Json>& documents) {
  WorkspaceTree tree;
  LiveParents parents = computeLiveParents(folders, documents);
  // The key is the parent shown in the live tree, not the stored one, and the empty key holds the
  // root's items.
  std::map<std::optional<std::string>, std::vector<TreeItem>> children;
  for (const auto& folder : folders) {
    TreeItem item = makeTreeItem(TreeItemKind::Folder, folder);
    if (item.trashed()) {
      tree.trashedFolders.push_back(std::move(item));
      continue;
    }
    auto it = parents.folders.find(item.id);
    if (it == parents.folders.end()) continue;  // no usable id
    children[it->second].push_back(std::move(item));
  }
  for (const auto& document : documents) {
    TreeItem item = makeTreeItem(TreeItemKind::Document, document);
    if (item.trashed()) {
      tree.trashedDocuments.push_back(std::move(item));
      continue;
    }
    auto it = parents.documents.find(item.id);
    if (it == parents.documents.end()) continue;
    children[it->second].push_back(std::move(item));
  }
  for (auto& [parent, list] : children) sortTreeItems(list);

  // Every live folder hangs below a live folder or the root and no cycle is left, so building
  // from the root reaches each item once. The walk keeps its own stack: a folder chain as deep as
  // the database allows must not exhaust the call stack. Each list of children is sized before
  // it is filled, so the node a pending list belongs to never moves.
  struct Pending {
    std::vector<TreeItem>* items;
    std::size_t next;
    std::vector<TreeNode>* out;
  };
  std::vector<Pending> pending;
  // Queues the children of one parent to be moved into `out`. The reserve matters because pending
  // entries hold pointers to the children lists inside these nodes, and a reallocation would leave
  // them dangling.
  auto open = [&](const std::optional<std::string>& parent, std::vector<TreeNode>& out) {
    auto it = children.find(parent);
    if (it == children.end()) return;
    out.reserve(it->second.size());
    pending.push_back({&it->second, 0, &out});
  };
  open(std::nullopt, tree.roots);
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.next == top.items->size()) {
      pending.pop_back();
      continue;
    }
    top.out->emplace_back();
    TreeNode& node = top.out->back();
    // The position advances before open() is called, since pushing another entry can reallocate
    // `pending` and invalidate `top`. `node` stays valid because it lives in the tree, not in the
    // stack.
    node.item = std::move((*top.items)[top.next++]);
    if (node.item.kind == TreeItemKind::Folder) open(node.item.id, node.children);  // `top` may move
  }
  sortTrash(tree.trashedFolders);
  sortTrash(tree.trashedDocuments);
  return tree;
}

// ---- routes ------------------------------------------------------------------------

std::string documentIdFromPath(std::string_view route) {
  // Takes the first non-empty path segment: "/abc/edit" gives "abc", while "" and "//" give the
  // default document's id.
  std::size_t start = 0;
  while (start < route.size() && route[start] == '/') ++start;
  std::size_t end = route.find('/', start);
  std::string id(route.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  return id.empty() ? std::string(kDefaultDocumentId) : id;
}

std::string documentRoute(const std::string& id) { return "/" + id; }

// ---- operations ------------------------------------------------------------------------

namespace {

// The children the live tree shows under parent (none: the root), in sibling order.
std::vector<TreeItem> liveChildren(const std::vector<Json>& folders, const std::vector<Json>& documents,
                                   const LiveParents& live, const std::optional<std::string>& parent) {
  // Membership comes from `live`, so the list matches what the tree shows, including items placed
  // at the root because their stored parent is unusable. Positions counted in this list are
  // therefore positions the user sees.
  std::vector<TreeItem> children;
  for (const auto& folder : folders) {
    auto id = textMember(folder, "id");
    if (!id) continue;
    auto it = live.folders.find(*id);
    if (it != live.folders.end() && it->second == parent) children.push_back(makeTreeItem(TreeItemKind::Folder, folder));
  }
  for (const auto& document : documents) {
    auto id = textMember(document, "id");
    if (!id) continue;
    auto it = live.documents.find(*id);
    if (it != live.documents.end() && it->second == parent)
      children.push_back(makeTreeItem(TreeItemKind::Document, document));
  }
  sortTreeItems(children);
  return children;
}

}  // namespace

Workspace::Workspace(DocumentStore& store, WorkspaceHooks hooks) : store_(store), hooks_(std::move(hooks)) {}

// The common wrapper for database work: an exception from it is classified, recorded in the
// store's ErrorStore and logged under the operation name, and false comes back. Outcomes set
// inside the work must be ignored on false, since the transaction may have failed after they were
// set.
bool Workspace::guarded(const std::string& operation, const std::function<void()>& work) {
  return runDbOperation(work, operation, store_.errors(), store_.clock());
}

void Workspace::navigate(const std::string& route) {
  if (hooks_.navigate) hooks_.navigate(route);
}

bool Workspace::currentIs(const std::string& documentId) const {
  const auto& current = store_.current();
  if (!current) return false;
  auto id = textMember(*current, "id");
  return id && *id == documentId;
}

WorkspaceTree Workspace::tree() {
  // These reads are not wrapped in guarded(), so a database failure reaches the caller as an
  // exception.
  auto folders = database().getAllSummaries(Table::Folders);
  auto documents = database().getAllSummaries(Table::Documents);
  return buildWorkspaceTree(folders, documents);
}

std::optional<std::string> Workspace::createDocument(const std::optional<std::string>& folderId) {
  std::string now = store_.clock().nowIso();
  std::string id = randomUuidV4();
  Json row = Json::object();
  row["id"] = id;
  row["workspace_id"] = kLocalWorkspaceId;
  row["folder_id"] = folderId ? Json(*folderId) : Json(nullptr);
  row["title"] = kUntitledTitle;
  row["body_json"] = createDefaultBody();
  row["body_schema_version"] = 1;
  row["meta_json"] = Json{{"viewMode", "split"}, {"scrollSync", true}, {"lastOpenedAt", now}};
  // Sorts ahead of siblings numbered from 0, so the new document shows first until a reorder gives
  // it a real position.
  row["order_index"] = -1;
  row["trashed_at"] = nullptr;
  row["created_at"] = now;
  row["updated_at"] = now;
  if (!guarded("createDocument", [&] { database().add(Table::Documents, row); })) return std::nullopt;
  // The document is opened only after its row is stored; when the add fails, the open document and
  // the route stay as they were.
  store_.setCurrent(row);
  navigate(documentRoute(id));
  return id;
}

std::optional<std::string> Workspace::createFolder() {
  std::string now = store_.clock().nowIso();
  std::string id = randomUuidV4();
  // The mark and the hook come before the row is added, so the hook is called with an id that the
  // database does not hold yet. The mark lets renameFolder tell a folder still waiting for its
  // first name from an established one, and a failed add takes it back.
  provisional_.insert(id);
  if (hooks_.folderAwaitingName) hooks_.folderAwaitingName(id);
  Json row = Json::object();
  row["id"] = id;
  row["workspace_id"] = kLocalWorkspaceId;
  row["parent_id"] = nullptr;
  row["name"] = kNewFolderName;
  row["order_index"] = -1;
  row["trashed_at"] = nullptr;
  row["created_at"] = now;
  row["updated_at"] = now;
  if (!guarded("createFolder", [&] { database().add(Table::Folders, row); })) {
    provisional_.erase(id);
    return std::nullopt;
  }
  return id;
}

WorkspaceOutcome Workspace::renameFolder(const std::string& folderId, const std::string& typedName) {
  std::string name = jsTrim(typedName);
  // A blank name on a folder still awaiting its first name discards that folder, while on a named
  // folder it changes nothing.
  if (name.empty()) {
    if (isProvisionalFolder(folderId)) return deleteEmptyNewFolder(folderId);
    return WorkspaceOutcome::Skipped;
  }
  std::string now = store_.clock().nowIso();
  bool changed = false;
  if (!guarded("renameFolder", [&] {
        changed = database().update(Table::Folders, folderId, Json{{"name", name}, {"updated_at", now}});
      }))
    return WorkspaceOutcome::Failed;
  // From here on a blank rename is skipped instead of deleting the folder. A failed update returns
  // earlier and keeps the mark, so the naming can be tried again.
  provisional_.erase(folderId);
  return changed ? WorkspaceOutcome::Done : WorkspaceOutcome::Skipped;
}

WorkspaceOutcome Workspace::deleteEmptyNewFolder(const std::string& folderId) {
  if (!guarded("deleteEmptyNewFolder", [&] { database().remove(Table::Folders, folderId); }))
    return WorkspaceOutcome::Failed;
  // The mark goes only after the row is removed, so after a failure the folder still counts as
  // new.
  provisional_.erase(folderId);
  return WorkspaceOutcome::Done;
}

WorkspaceOutcome Workspace::cancelNewFolder(const std::string& folderId) {
  // Works like deleteEmptyNewFolder but under its own operation name, which keeps the two apart in
  // the error record and the log.
  if (!guarded("cancelNewFolder", [&] { database().remove(Table::Folders, folderId); }))
    return WorkspaceOutcome::Failed;
  provisional_.erase(folderId);
  return WorkspaceOutcome::Done;
}

WorkspaceOutcome Workspace::moveDocToFolder(const std::string& documentId, const std::optional<std::string>& folderId) {
  std::string now = store_.clock().nowIso();
  bool changed = false;
  // No folder is stored as an explicit null, which places the document at the root. Order index -1
  // brings it to the front there without rewriting the siblings.
  Json changes{{"folder_id", folderId ? Json(*folderId) : Json(nullptr)}, {"order_index", -1}, {"updated_at", now}};
  if (!guarded("moveDocToFolder", [&] { changed = database().update(Table::Documents, documentId, changes); }))
    return WorkspaceOutcome::Failed;
  return changed ? WorkspaceOutcome::Done : WorkspaceOutcome::Skipped;
}

WorkspaceOutcome Workspace::moveFolderToFolder(const std::string& folderId,
                                               const std::optional<std::string>& destination) {
  if (destination && *destination == folderId) return WorkspaceOutcome::Skipped;
  WorkspaceOutcome outcome = WorkspaceOutcome::Skipped;
  bool ok = guarded("moveFolderToFolder", [&] {
    // The cycle check and the write share one transaction, so the folders the check was based on
    // cannot change before the parent is stored.
    database().transaction([&] {
      if (destination) {
        auto folders = database().getAllSummaries(Table::Folders);
        // Moving a folder below itself would cut the branch off from the root. With B inside A,
        // moving A into B walks up from B, meets A and returns without a write, leaving the
        // outcome Skipped.
        if (walkUpMeets(indexLiveFolders(folders), *destination, folderId)) return;
      }
      std::string now = store_.clock().nowIso();
      Json changes{{"parent_id", destination ? Json(*destination) : Json(nullptr)},
                   {"order_index", -1},
                   {"updated_at", now}};
      if (database().update(Table::Folders, folderId, changes)) outcome = WorkspaceOutcome::Done;
    });
  });
  return ok ? outcome : WorkspaceOutcome::Failed;
}

// Places an item at a position among a parent's children, folders and documents numbered together.
// `index` counts in the list as shown before the drop, with the dragged item still in it when it
// already belongs to that parent.
WorkspaceOutcome Workspace::reorderMixed(TreeItemKind kind, const std::string& id,
                                         const std::optional<std::string>& parent, long long index) {
  WorkspaceOutcome outcome = WorkspaceOutcome::Skipped;
  bool ok = guarded("reorderMixed", [&] {
    database().transaction([&] {
      auto folders = database().getAllSummaries(Table::Folders);
      auto documents = database().getAllSummaries(Table::Documents);
      LiveParents live = computeLiveParents(folders, documents);
      const auto& ofKind = kind == TreeItemKind::Folder ? live.folders : live.documents;
      // 1. The dragged item must be live.
      if (!ofKind.count(id)) return;
      // 2. A folder cannot go into itself or below itself.
      if (kind == TreeItemKind::Folder && parent) {
        if (*parent == id || walkUpMeets(indexLiveFolders(folders), *parent, id)) return;
      }
      // 3. The target parent's children as the live tree shows them, in sibling order.
      std::vector<TreeItem> siblings = liveChildren(folders, documents, live, parent);
      // 4.-6. Take the dragged item out and put it back at the insert position.
      auto found = std::find_if(siblings.begin(), siblings.end(),
                                [&](const TreeItem& item) { return item.kind == kind && item.id == id; });
      std::optional<long long> k;
      if (found != siblings.end()) {
        k = found - siblings.begin();
        siblings.erase(found);
      }
      long long i = index;
      // Taking the item out shifts those after it down by one. In A, B, C, dragging A to index 2
      // gives k = 0, so i becomes 1 and the result is B, A, C; dragging C to index 0 needs no
      // shift and gives C, A, B. An item from another parent has no k, and its index is used as
      // given.
      if (k && i > *k) --i;
      // A negative index means the front and one past the end means the last place; without the
      // clamp the insert below could go outside the list.
      i = std::clamp<long long>(i, 0, static_cast<long long>(siblings.size()));
      const Json* draggedRow = nullptr;
      for (const auto& row : kind == TreeItemKind::Folder ? folders : documents) {
        if (textMember(row, "id") == id) draggedRow = &row;
      }
      siblings.insert(siblings.begin() + i, makeTreeItem(kind, *draggedRow));
      // 7. Rewrite every sibling with its position, in one transaction. The dragged item and the
      // parent's own children get the target parent; an item shown here only because its stored
      // parent is in the trash or gone keeps that parent.
      std::string now = store_.clock().nowIso();
      // The numbering runs across both kinds, but they live in separate tables, so positions and
      // ids are split by kind for the writes. With folder F, document D and folder G, F gets 0, D
      // gets 1 and G gets 2.
      std::map<std::string, std::size_t> folderPositions, documentPositions;
      std::vector<std::string> folderIds, documentIds;
      for (std::size_t n = 0; n < siblings.size(); ++n) {
        if (siblings[n].kind == TreeItemKind::Folder) {
          folderPositions[siblings[n].id] = n;
          folderIds.push_back(siblings[n].id);
        } else {
          documentPositions[siblings[n].id] = n;
          documentIds.push_back(siblings[n].id);
        }
      }
      auto rewrite = [&](Table table, TreeItemKind itemKind, const std::vector<std::string>& ids,
                         std::map<std::string, std::size_t>& positions) {
        // The siblings were built from summaries, so the stored rows are fetched by id and those
        // are changed and put back, not the summaries.
        auto rows = database().getMany(table, ids);
        for (auto& row : rows) {
          std::string rowId = row["id"].get<std::string>();
          TreeItem item = makeTreeItem(itemKind, row);
          bool isDragged = itemKind == kind && rowId == id;
          // For example, a document filed in a trashed folder X shows at the root; reordering the
          // root renumbers it but leaves folder_id at X, so restoring X brings it back there. The
          // dragged item is the exception, since the user chose its new parent.
          if (isDragged || item.storedParent() == parent) {
            row[parentMember(itemKind)] = parent ? Json(*parent) : Json(nullptr);
          }
          row["order_index"] = static_cast<std::int64_t>(positions[rowId]);
          row["updated_at"] = now;
        }
        database().put(table, rows);
      };
      rewrite(Table::Documents, TreeItemKind::Document, documentIds, documentPositions);
      rewrite(Table::Folders, TreeItemKind::Folder, folderIds, folderPositions);
      outcome = WorkspaceOutcome::Done;
    });
  });
  return ok ? outcome : WorkspaceOutcome::Failed;
}

WorkspaceOutcome Workspace::trashDocument(const std::string& documentId) {
  bool wasOpen = currentIs(documentId);
  // The document is closed before its row is marked as trashed. As it is then closed even if the
  // update fails, the navigation below runs in both cases.
  if (wasOpen) store_.setCurrent(std::nullopt);
  std::string now = store_.clock().nowIso();
  bool changed = false;
  bool ok = guarded("trashDocument", [&] {
    changed = database().update(Table::Documents, documentId, Json{{"trashed_at", now}, {"updated_at", now}});
  });
  if (wasOpen) navigate(kDefaultRoute);
  if (!ok) return WorkspaceOutcome::Failed;
  return changed ? WorkspaceOutcome::Done : WorkspaceOutcome::Skipped;
}

namespace {

// Picks which folders a downward walk may pass through: trashing uses Live, restoring uses Trashed
// and permanent deletion uses All.
enum class FolderFilter { Live, Trashed, All };

// The folder and, repeatedly, every folder (of those the filter lets through) whose parent_id is
// already collected: the descendants of `root`, found with one pass over the rows and one visit
// of each descendant, however deep they nest.
std::set<std::string> collectDown(const std::vector<Json>& folders, const std::string& root, FolderFilter filter) {
  std::unordered_map<std::string, std::vector<std::string>> childrenOf;
  for (const auto& folder : folders) {
    // Under Live a trashed folder is dropped, under Trashed a live one is. A dropped folder also
    // hides what lies below it, because the walk can no longer reach it through that link.
    if (filter != FolderFilter::All && isTrashedRecord(folder) != (filter == FolderFilter::Trashed)) continue;
    auto id = textMember(folder, "id");
    auto parent = textMember(folder, "parent_id");
    if (id && parent) childrenOf[*parent].push_back(*id);
  }
  // The root is included without being checked against the filter or even looked up, so callers
  // must handle an id that has no row.
  std::set<std::string> set{root};
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string next = std::move(pending.back());
    pending.pop_back();
    auto found = childrenOf.find(next);
    if (found == childrenOf.end()) continue;
    for (const auto& child : found->second) {
      // Only a first insertion is queued, which ends the walk when the stored parents form a
      // cycle.
      if (set.insert(child).second) pending.push_back(child);
    }
  }
  return set;
}

}  // namespace

// Marks the folder, its live sub-folders and their live documents as trashed in one transaction,
// all with the same time.
WorkspaceOutcome Workspace::trashFolder(const std::string& folderId) {
  bool wasOpen = false;
  WorkspaceOutcome outcome = WorkspaceOutcome::Skipped;
  bool ok = guarded("trashFolder", [&] {
    database().transaction([&] {
      // A live folder is inside when walking up its parents through live folders meets the
      // folder: the same set as walking down from the folder through live sub-folders.
      std::set<std::string> set = collectDown(database().getAllSummaries(Table::Folders), folderId, FolderFilter::Live);
      const auto& current = store_.current();
      if (current && !isTrashedRecord(*current)) {
        auto folder = textMember(*current, "folder_id");
        if (folder && set.count(*folder)) {
          // Remembered so that navigation can wait until the transaction is over. Closing the
          // document changes memory, which a rollback does not undo, so the navigation follows
          // even when the operation fails.
          wasOpen = true;
          store_.setCurrent(std::nullopt);
        }
      }
      std::string now = store_.clock().nowIso();
      std::vector<std::string> folderIds(set.begin(), set.end());
      auto folderRows = database().getMany(Table::Folders, folderIds);
      std::vector<Json> trashedFolders;
      for (auto& row : folderRows) {
        // The starting folder may already be in the trash, since collectDown includes it
        // unchecked; it keeps its earlier trash time.
        if (isTrashedRecord(row)) continue;
        row["trashed_at"] = now;
        row["updated_at"] = now;
        trashedFolders.push_back(std::move(row));
      }
      std::vector<std::string> documentIds;
      for (const auto& document : database().getAllSummaries(Table::Documents)) {
        auto folder = textMember(document, "folder_id");
        // Documents trashed earlier on their own are left alone and so keep their own trash time.
        if (folder && set.count(*folder) && !isTrashedRecord(document)) documentIds.push_back(document["id"].get<std::string>());
      }
      auto documentRows = database().getMany(Table::Documents, documentIds);
      for (auto& row : documentRows) {
        row["trashed_at"] = now;
        row["updated_at"] = now;
      }
      database().put(Table::Folders, trashedFolders);
      database().put(Table::Documents, documentRows);
      // With nothing left to mark, such as an unknown id or a folder already trashed with no live
      // documents, the outcome stays Skipped.
      if (!trashedFolders.empty() || !documentRows.empty()) outcome = WorkspaceOutcome::Done;
    });
  });
  if (wasOpen) navigate(kDefaultRoute);
  return ok ? outcome : WorkspaceOutcome::Failed;
}

WorkspaceOutcome Workspace::restoreDocument(const std::string& documentId) {
  // The stored folder_id is not touched. If that folder is still in the trash, the live tree shows
  // the restored document at the root until the folder comes back.
  std::string now = store_.clock().nowIso();
  bool changed = false;
  if (!guarded("restoreDocument", [&] {
        changed = database().update(Table::Documents, documentId, Json{{"trashed_at", nullptr}, {"updated_at", now}});
      }))
    return WorkspaceOutcome::Failed;
  return changed ? WorkspaceOutcome::Done : WorkspaceOutcome::Skipped;
}

WorkspaceOutcome Workspace::restoreFolder(const std::string& folderId) {
  WorkspaceOutcome outcome = WorkspaceOutcome::Skipped;
  bool ok = guarded("restoreFolder", [&] {
    database().transaction([&] {
      auto folders = database().getAllSummaries(Table::Folders);
      // The walk passes only through trashed sub-folders and stops at live ones. The folder's own
      // parent is not restored; while that is in the trash, the folder shows at the root.
      std::set<std::string> set = collectDown(folders, folderId, FolderFilter::Trashed);
      std::string now = store_.clock().nowIso();
      auto folderRows = database().getMany(Table::Folders, std::vector<std::string>(set.begin(), set.end()));
      for (auto& row : folderRows) {
        row["trashed_at"] = nullptr;
        row["updated_at"] = now;
      }
      std::vector<std::string> documentIds;
      for (const auto& document : database().getAllSummaries(Table::Documents)) {
        auto folder = textMember(document, "folder_id");
        // Unlike trashFolder, this takes the documents whatever their state, so one that was
        // trashed on its own before the folder is restored with it.
        if (folder && set.count(*folder)) documentIds.push_back(document["id"].get<std::string>());
      }
      auto documentRows = database().getMany(Table::Documents, documentIds);
      for (auto& row : documentRows) {
        row["trashed_at"] = nullptr;
        row["updated_at"] = now;
      }
      database().put(Table::Folders, folderRows);
      database().put(Table::Documents, documentRows);
      if (!folderRows.empty() || !documentRows.empty()) outcome = WorkspaceOutcome::Done;
    });
  });
  return ok ? outcome : WorkspaceOutcome::Failed;
}

WorkspaceOutcome Workspace::deleteDocument(const std::string& documentId) {
  if (!guarded("deleteDocument", [&] { database().remove(Table::Documents, documentId); }))
    return WorkspaceOutcome::Failed;
  // Done says only that the removal raised no failure, not that a row was there.
  return WorkspaceOutcome::Done;
}

WorkspaceOutcome Workspace::deleteFolder(const std::string& folderId) {
  bool ok = guarded("deleteFolder", [&] {
    database().transaction([&] {
      auto folders = database().getAllSummaries(Table::Folders);
      // Live and trashed sub-folders both go, at any depth; with a filter, some would stay behind
      // pointing at a parent that no longer exists.
      std::set<std::string> set = collectDown(folders, folderId, FolderFilter::All);
      std::vector<std::string> ids(set.begin(), set.end());
      database().removeKeys(Table::Folders, ids);
      database().removeDocumentsInFolders(ids);
    });
  });
  return ok ? WorkspaceOutcome::Done : WorkspaceOutcome::Failed;
}

WorkspaceOutcome Workspace::emptyTrash() {
  WorkspaceOutcome outcome = WorkspaceOutcome::Skipped;
  bool ok = guarded("emptyTrash", [&] {
    database().transaction([&] {
      std::vector<std::string> folderIds, documentIds;
      for (const auto& folder : database().getAllSummaries(Table::Folders)) {
        // Rows are chosen by their own trashed state, not by their folder's. A live document whose
        // folder is deleted here survives and shows at the root.
        if (isTrashedRecord(folder)) folderIds.push_back(folder["id"].get<std::string>());
      }
      for (const auto& document : database().getAllSummaries(Table::Documents)) {
        if (isTrashedRecord(document)) documentIds.push_back(document["id"].get<std::string>());
      }
      if (!folderIds.empty()) database().removeKeys(Table::Folders, folderIds);
      if (!documentIds.empty()) database().removeKeys(Table::Documents, documentIds);
      if (!folderIds.empty() || !documentIds.empty()) outcome = WorkspaceOutcome::Done;
    });
  });
  return ok ? outcome : WorkspaceOutcome::Failed;
}

// ---- start-up ------------------------------------------------------------------------------

DocumentRecord Workspace::ensureDefaultDocument() {
  // A stored row is returned as it is, so edits to the default document survive a restart. There
  // is no guarded() here: a failure is thrown to the caller, and handleRoute puts it in its
  // result.
  if (auto existing = database().get(Table::Documents, kDefaultDocumentId)) return std::move(*existing);
  CreateDocumentOptions options;
  options.id = kDefaultDocumentId;
  options.workspaceId = kLocalWorkspaceId;
  options.title = std::string(kDefaultDocumentTitle);
  options.meta = Json{{"viewMode", "split"}, {"scrollSync", true}};
  options.now = store_.clock().nowIso();
  DocumentRecord record = createDocumentRecord(options);
  database().put(Table::Documents, record);
  return record;
}

RouteResult Workspace::handleRoute(std::string_view route) {
  RouteResult result;
  result.documentId = documentIdFromPath(route);
  if (result.documentId != kDefaultDocumentId) {
    // For any other document the load is left to the store, and its outcome is not copied into the
    // result, which then carries just the id.
    store_.loadDocument(result.documentId);
    return result;
  }
  DocumentRecord document;
  try {
    document = ensureDefaultDocument();
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
    return result;
  }
  store_.setCurrent(document);
  if (hooks_.applyViewSettings) {
    const Json* meta = member(document, "meta_json");
    // A setting that is missing or of the wrong type stays empty and is passed on that way, so the
    // hook can tell "not stored" from a stored value.
    std::optional<std::string> viewMode;
    std::optional<bool> scrollSync;
    if (meta) {
      if (const Json* v = member(*meta, "viewMode"); v && v->is_string()) viewMode = v->get<std::string>();
      if (const Json* s = member(*meta, "scrollSync"); s && s->is_boolean()) scrollSync = s->get<bool>();
    }
    hooks_.applyViewSettings(viewMode, scrollSync);
  }
  return result;
}

// ---- duplicating -----------------------------------------------------------------------------

std::optional<std::string> Workspace::duplicateDocument(const std::string& documentId) {
  std::optional<std::string> copyId;
  bool ok = guarded("duplicateDocument", [&] {
    database().transaction([&] {
      auto original = database().get(Table::Documents, documentId);
      if (!original || isTrashedRecord(*original)) return;
      auto folders = database().getAllSummaries(Table::Folders);
      auto documents = database().getAllSummaries(Table::Documents);
      LiveParents live = computeLiveParents(folders, documents);
      auto shownUnder = live.documents.find(documentId);
      if (shownUnder == live.documents.end()) return;
      // The siblings come from the parent the document is shown under, so the copy lands right
      // after the original even when the stored folder is unusable.
      std::vector<TreeItem> siblings = liveChildren(folders, documents, live, shownUnder->second);
      auto at = std::find_if(siblings.begin(), siblings.end(), [&](const TreeItem& item) {
        return item.kind == TreeItemKind::Document && item.id == documentId;
      });
      if (at == siblings.end()) return;
      // The slot just after the original: duplicating B in A, B, C gives 2, and C moves on to 3.
      const auto copyPosition = static_cast<std::size_t>(at - siblings.begin()) + 1;

      std::string now = store_.clock().nowIso();
      // `original` is spent after this move. The copy keeps the stored folder_id and the body, and
      // the lines below replace what must differ.
      Json copy = std::move(*original);
      copy["id"] = randomUuidV4();
      // Going through label() gives a document with an empty title kUntitledTitle plus the suffix,
      // not a bare " (copy)".
      copy["title"] = makeTreeItem(TreeItemKind::Document, copy).label() + " (copy)";
      // The copy has not been exported yet.
      if (Json* meta = copy.contains("meta_json") ? &copy["meta_json"] : nullptr; meta && meta->is_object()) {
        meta->erase("export_history");
        meta->erase("last_export");
      }
      copy["order_index"] = static_cast<std::int64_t>(copyPosition);
      copy["trashed_at"] = nullptr;
      copy["created_at"] = now;
      copy["updated_at"] = now;

      // Every sibling whose position changes is rewritten with it, like a drop between items.
      std::map<std::string, std::int64_t> folderPositions, documentPositions;
      for (std::size_t n = 0; n < siblings.size(); ++n) {
        // Positions from the copy's slot onwards move up by one to leave that number free for it.
        const auto position = static_cast<std::int64_t>(n < copyPosition ? n : n + 1);
        const Json* stored = member(siblings[n].record, "order_index");
        // A sibling already at its position is not written and keeps its updated_at. With A, B, C
        // stored as 0, 1, 2 and B duplicated, only C is rewritten; an item without a numeric order
        // index always is.
        if (stored && isNumber(*stored) && numberValue(*stored) == static_cast<double>(position)) continue;
        (siblings[n].kind == TreeItemKind::Folder ? folderPositions : documentPositions)[siblings[n].id] = position;
      }
      auto rewrite = [&](Table table, const std::map<std::string, std::int64_t>& positions) {
        if (positions.empty()) return;
        std::vector<std::string> ids;
        for (const auto& [id, position] : positions) ids.push_back(id);
        auto rows = database().getMany(table, ids);
        for (auto& row : rows) {
          row["order_index"] = positions.at(row["id"].get<std::string>());
          row["updated_at"] = now;
        }
        database().put(table, rows);
      };
      rewrite(Table::Documents, documentPositions);
      rewrite(Table::Folders, folderPositions);
      database().add(Table::Documents, copy);
      copyId = copy["id"].get<std::string>();
    });
  });
  // copyId is set before the transaction ends, so a failure after that point must still return
  // nothing. When the work succeeds but the document was missing or trashed, copyId is empty as
  // well.
  if (!ok) return std::nullopt;
  return copyId;
}

}  // namespace liro
