// The workspace: one tree of folders and documents in the local database. Sibling order, the
// live tree and the trash for the sidebar, every operation the sidebar offers (each write guarded
// by runDbOperation under its own name), the welcome document and the route handling.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/database.h"
#include "store/document_store.h"

namespace liro {

inline constexpr const char* kDefaultDocumentId = "default";
inline constexpr const char* kDefaultDocumentTitle = "Welcome to LIRO";
inline constexpr const char* kNewFolderName = "New Folder";
inline constexpr const char* kDefaultRoute = "/default";
// 2^53 - 1: the order of an item without order_index, so that it goes last.
inline constexpr double kMissingOrderIndex = 9007199254740991.0;

enum class TreeItemKind { Folder, Document };

// One folder or document among the children of a parent.
struct TreeItem {
  TreeItemKind kind = TreeItemKind::Document;
  Json record;  // the whole record, or its light form from Database::getAllSummaries
  std::string id;

  // The shown name: the folder's name, or the document's title ("Untitled" when empty).
  std::string label() const;
  // The containing folder as stored (folder_id / parent_id), none at the root.
  std::optional<std::string> storedParent() const;
  bool trashed() const { return isTrashedRecord(record); }
};

TreeItem makeTreeItem(TreeItemKind kind, const Json& record);

// Sibling order: order_index ascending (missing counts as 2^53 - 1), then the later created_at
// first. Returns <0 when a goes before b. A created_at that is not a timestamp counts as older
// than any that is; remaining ties go folders first, then by id, so the order is total.
int compareTreeItems(const TreeItem& a, const TreeItem& b);
void sortTreeItems(std::vector<TreeItem>& items);

struct TreeNode {
  TreeItem item;
  std::vector<TreeNode> children;  // in sibling order; always empty for documents

  TreeNode() = default;
  TreeNode(const TreeNode&) = default;
  TreeNode(TreeNode&&) noexcept = default;
  TreeNode& operator=(const TreeNode&) = default;
  TreeNode& operator=(TreeNode&&) noexcept = default;
  // Frees the subtree without recursing, however deep the folders nest.
  ~TreeNode();
};

// What the sidebar shows: the live tree and the trash (two flat lists, most recently trashed
// first). An item whose parent is in the trash or gone is listed at the root of the live tree;
// its stored parent is left as it is.
struct WorkspaceTree {
  std::vector<TreeNode> roots;
  std::vector<TreeItem> trashedFolders;
  std::vector<TreeItem> trashedDocuments;

  // The live node with that kind and id, or null.
  const TreeNode* find(TreeItemKind kind, const std::string& id) const;
};

WorkspaceTree buildWorkspaceTree(const std::vector<Json>& folders, const std::vector<Json>& documents);

// The parent under which the live tree shows each live item (none for the root): the stored
// parent when it is a live folder, else the root. Folders caught in a stored cycle are shown at
// the root too (the one with the smallest id of each cycle).
struct LiveParents {
  std::map<std::string, std::optional<std::string>> folders;
  std::map<std::string, std::optional<std::string>> documents;
};
LiveParents computeLiveParents(const std::vector<Json>& folders, const std::vector<Json>& documents);

// The document id of a route: leading "/" removed, the text up to the next "/", "default" when
// that is empty.
std::string documentIdFromPath(std::string_view route);
// "/" followed by the id.
std::string documentRoute(const std::string& id);

// How a workspace operation ended.
enum class WorkspaceOutcome {
  Done,     // the change was stored
  Skipped,  // nothing to do, or a refused move: nothing changed and nothing was recorded
  Failed,   // the write failed; it is classified and recorded in the ErrorStore
};

// What the workspace asks of the user interface.
struct WorkspaceHooks {
  std::function<void(const std::string& route)> navigate;
  // A folder was just created and waits for its name.
  std::function<void(const std::string& folderId)> folderAwaitingName;
  // The welcome document was shown: take its view mode and scroll synchronisation.
  std::function<void(const std::optional<std::string>& viewMode, const std::optional<bool>& scrollSync)>
      applyViewSettings;
};

struct RouteResult {
  std::string documentId;
  bool ok = true;
  std::string error;  // why the welcome document could not be shown (not classified)
};

class Workspace {
 public:
  explicit Workspace(DocumentStore& store, WorkspaceHooks hooks = {});

  Database& database() { return store_.database(); }
  DocumentStore& store() { return store_; }
  void setHooks(WorkspaceHooks hooks) { hooks_ = std::move(hooks); }

  // The live tree and the trash as stored now. Throws StorageFailure.
  WorkspaceTree tree();

  // A new document, first in the folder (or at the root), made current and navigated to; its id,
  // or none when the write failed.
  std::optional<std::string> createDocument(const std::optional<std::string>& folderId = std::nullopt);
  // A new provisional folder "New Folder" at the root; its id, or none when the write failed.
  std::optional<std::string> createFolder();
  // Stores the trimmed name. An empty name deletes a provisional folder and keeps any other.
  WorkspaceOutcome renameFolder(const std::string& folderId, const std::string& typedName);
  WorkspaceOutcome deleteEmptyNewFolder(const std::string& folderId);
  WorkspaceOutcome cancelNewFolder(const std::string& folderId);
  bool isProvisionalFolder(const std::string& folderId) const { return provisional_.count(folderId) > 0; }

  // Puts the document first in the folder (none: the root).
  WorkspaceOutcome moveDocToFolder(const std::string& documentId, const std::optional<std::string>& folderId);
  // Puts the folder first in the destination (none: the root), unless that makes a cycle.
  WorkspaceOutcome moveFolderToFolder(const std::string& folderId, const std::optional<std::string>& destination);
  // Places the item at the position among the target parent's children and renumbers them all.
  WorkspaceOutcome reorderMixed(TreeItemKind kind, const std::string& id, const std::optional<std::string>& parent,
                                long long index);

  WorkspaceOutcome trashDocument(const std::string& documentId);
  WorkspaceOutcome trashFolder(const std::string& folderId);
  WorkspaceOutcome restoreDocument(const std::string& documentId);
  WorkspaceOutcome restoreFolder(const std::string& folderId);
  WorkspaceOutcome deleteDocument(const std::string& documentId);
  WorkspaceOutcome deleteFolder(const std::string& folderId);
  WorkspaceOutcome emptyTrash();

  // The welcome document, created when missing. Throws on a storage failure (not classified).
  DocumentRecord ensureDefaultDocument();
  // Shows the document of the route: the welcome document for "default", else loadDocument.
  RouteResult handleRoute(std::string_view route);

  // Stores a copy of the live document (a new id, the title with " (copy)", the same folder,
  // body and metadata without its export history, created and updated now) right after it
  // among its siblings, renumbering them in one transaction. The copy's id, or none when the
  // document is not live or the write failed.
  std::optional<std::string> duplicateDocument(const std::string& documentId);

 private:
  bool guarded(const std::string& operation, const std::function<void()>& work);
  void navigate(const std::string& route);
  bool currentIs(const std::string& documentId) const;

  DocumentStore& store_;
  WorkspaceHooks hooks_;
  std::set<std::string> provisional_;
};

}  // namespace liro
