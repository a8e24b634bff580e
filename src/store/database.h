// The local database "liro_desktop": one SQLite file in WAL mode whose tables keep each record's
// JSON text beside real, indexed columns for its key and indexed fields. Operations are
// synchronous; failures are StorageFailure with one of the named kinds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "model/document_file.h"
#include "store/storage_errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace liro {

inline constexpr const char* kDatabaseName = "liro_desktop";
inline constexpr const char* kDatabaseFileName = "liro_desktop.sqlite3";
inline constexpr int kDatabaseSchemaVersion = 3;

// The tables the workspace reads and writes. (The `workspaces` table exists but no operation of
// this version touches it.)
enum class Table { Documents, Folders };
const char* tableName(Table table);

// A row whose stored JSON can no longer be read as a record.
struct DamagedRow {
  Table table = Table::Documents;
  std::string id;
  std::string message;
};

struct DatabaseOptions {
  // How long a write waits for another process that holds the file.
  int busyTimeoutMs = 5000;
  // true: every commit is flushed to disk before it returns (synchronous=FULL). false: commits
  // survive a crash of the process but the last ones may be lost on power failure
  // (synchronous=NORMAL, the usual WAL setting).
  bool flushEveryCommit = false;
  // Upper bound of the file size in database pages (0: no bound beyond SQLite's own). Writes
  // beyond it fail with "QuotaExceededError".
  long long maxPageCount = 0;
};

// What one committed write did to the rows of a table, for observers that follow a change of a
// few rows without reading the whole table again.
struct TableChange {
  // Rows rewritten where they stand: each existed before, and its parent, order_index,
  // trashed_at and created_at are what they were; only its other members (a title, a body)
  // may differ.
  std::set<std::string> rewritten;
  // Anything else happened as well: a row added or removed, moved, reordered, trashed or
  // restored, or a change by another process, which is not known row by row.
  bool structural = false;
};

// True when a record's trashed_at is set (present and neither null, false, 0 nor empty text).
bool isTrashedRecord(const Json& record);

class Database {
 public:
  using Observer = std::function<void(Table)>;
  using ChangeObserver = std::function<void(Table, const TableChange&)>;

  // Does not touch the file: it is opened (and created or upgraded) by the first operation.
  explicit Database(std::string filePath, DatabaseOptions options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  // Opens the file now when it is not open yet. Throws StorageFailure; a newer schema or an
  // upgrade that cannot be applied fails as "VersionError".
  void open();
  int schemaVersion();

  // ---- reads ------------------------------------------------------------------
  // The row with that key, or none. Throws StorageFailure "DataError" for a damaged row.
  std::optional<Json> get(Table table, const std::string& id);
  // Every row in key order. Damaged rows are left out and reported through `damaged`.
  std::vector<Json> getAll(Table table, std::vector<DamagedRow>* damaged = nullptr);
  // The rows with these keys that exist, in the order given; damaged ones as in getAll.
  std::vector<Json> getMany(Table table, const std::vector<std::string>& ids, std::vector<DamagedRow>* damaged = nullptr);
  // The light form of every row, read from the real columns only (bodies are not parsed): id,
  // workspace_id, folder_id / parent_id, title / name, order_index, trashed_at, created_at,
  // updated_at. Enough to build and order the workspace tree, even over a damaged row.
  std::vector<Json> getAllSummaries(Table table);
  // Whether the stored row with that key is in the trash (false when there is none).
  bool isTrashed(Table table, const std::string& id);
  // Where the row with that key stands, read from the real columns only: its parent
  // (folder_id / parent_id), order_index and trashed_at, each null when unset; none when there
  // is no such row.
  std::optional<Json> getPlacement(Table table, const std::string& id);
  // The light form of one row (as getAllSummaries gives it), or none when there is no such row.
  std::optional<Json> getSummary(Table table, const std::string& id);
  std::size_t count(Table table);

  // ---- writes -----------------------------------------------------------------
  // Inserts each record or replaces the row with the same key.
  void put(Table table, const Json& record);
  void put(Table table, const std::vector<Json>& records);
  // Inserts one record; fails with "ConstraintError" when the key exists.
  void add(Table table, const Json& record);
  // Sets the given members of the row with that key and keeps the others; returns false and
  // changes nothing when no row has the key. The key itself cannot be changed.
  bool update(Table table, const std::string& id, const Json& changes);
  void remove(Table table, const std::string& id);
  void removeKeys(Table table, const std::vector<std::string>& ids);
  // Removes every document whose folder_id is one of the folder ids.
  void removeDocumentsInFolders(const std::vector<std::string>& folderIds);

  // Runs the work so that all its changes are stored or none: operations called inside join the
  // transaction. Any exception rolls back and passes through. Observers run after the commit.
  void transaction(const std::function<void()>& work);

  // ---- change notification ------------------------------------------------------
  // Calls the observer after every stored change to the table.
  SubscriptionId observe(Table table, Observer observer);
  // The same, telling which rows changed and how.
  SubscriptionId observeChanges(Table table, ChangeObserver observer);
  void unobserve(SubscriptionId id);
  // Tells the observers of both tables when another connection (another process) committed
  // since the last call; returns whether it did.
  bool checkExternalChanges();

  // Makes the running statement fail with "AbortError" (callable from any thread).
  void interrupt();

 private:
  struct Statement;
  class Guard;
  void openLocked();
  void migrateLocked();
  sqlite3_stmt* prepare(const char* sql);
  void exec(const char* sql);
  // Steps a cached statement without parameters; SQLITE_OK when it ran to its end.
  int runFixed(const char* sql);
  [[noreturn]] void fail(int code, const std::string& context);
  void begin();
  void commitOrRollback(bool commit);
  void touch(Table table) { touched_[table].structural = true; }
  // Records the write of one row: rewritten where it stands, or a structural change.
  void touchRow(Table table, const std::string& id, bool inPlace);
  // Whether the row with that key exists with the parent, order, trash mark and creation time
  // the record would give it (the statement of writeRow is bound alike).
  bool rowStaysInPlace(Table table, const std::string& id, const Json& record);
  void writeRow(Table table, const Json& record, bool insertOnly);
  std::optional<Json> readRow(Table table, const std::string& id);
  Json parseRow(Table table, const std::string& id, std::string_view text);
  void notify(const std::map<Table, TableChange>& changes);

  std::string path_;
  DatabaseOptions options_;
  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  std::mutex handleMutex_;  // guards handle_, the copy of db_ that interrupt() reads
  sqlite3* handle_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  int depth_ = 0;
  std::map<Table, TableChange> touched_;
  std::map<SubscriptionId, std::pair<Table, ChangeObserver>> observers_;
  // Observers that ask which rows changed, per table: only then is a rewrite told apart.
  std::map<Table, int> changeObservers_;
  std::set<SubscriptionId> changeObserverIds_;
  SubscriptionId nextObserverId_ = 1;
  std::optional<long long> dataVersion_;

  // The stored texts of the last few large documents read, with their parsed records once read
  // again. A read whose stored text is byte for byte the same gives a copy of the record instead
  // of parsing it again; any other text (a change by anyone) is parsed.
  struct CachedRecord {
    std::string text;
    std::optional<Json> record;  // from the second read of the same text on
    std::uint64_t lastUse = 0;
  };
  static constexpr std::size_t kCachedRecords = 4;
  static constexpr std::size_t kCachedRecordMinBytes = 32 * 1024;
  std::map<std::string, CachedRecord> documentCache_;
  std::uint64_t cacheUses_ = 0;
  // The text of the row being written, kept between writes so that saving the same document
  // again and again reuses its storage (storage of more than kKeptRowTextBytes is not kept).
  std::string rowText_;
  static constexpr std::size_t kKeptRowTextBytes = 4u << 20;
};

// `liro_desktop.sqlite3` in the data folder.
std::string databaseFilePath(const std::string& dataDir);
// The one database of the process for a data folder: created on first use, the same instance
// afterwards. The folder is created when missing (a failure surfaces at the first operation).
std::shared_ptr<Database> sharedDatabase(const std::string& dataDir);

// The statements that create an empty database of the given schema version (1, 2 or 3).
std::vector<std::string> databaseSchemaStatements(int version);

// DocumentPersistence over the `documents` table: getDocument is get by key, putDocument is put.
class DatabaseDocumentPersistence : public DocumentPersistence {
 public:
  explicit DatabaseDocumentPersistence(Database& database) : database_(database) {}
  std::optional<DocumentRecord> getDocument(const std::string& id) override;
  void putDocument(const DocumentRecord& record) override;

 private:
  Database& database_;
};

}  // namespace liro
