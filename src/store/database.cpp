/*
 * Stores documents and folders in one SQLite file, keeping each record whole as JSON text beside a
 * few columns copied out of it for lookups and light listings. Reads and writes take a recursive
 * mutex, open and migrate the database on first use, and run prepared statements kept by their SQL
 * text. Writes pass through transaction(), where a nested call becomes a savepoint, and the
 * changed tables gather in touched_ until the outermost commit. Observers are then called with the
 * mutex released, so they may use the database again. Failures surface as StorageFailure, with
 * damaged rows told apart from SQLite errors by the failure's name.
 */
#include "store/database.h"

#include <sqlite3.h>

#include <cmath>
#include <filesystem>

#include "base/paths.h"

namespace liro {

namespace {

// The columns each table keeps beside the JSON text. The key and the indexed fields come first;
// the label, order and creation time let the tree be read without parsing whole records.
struct TableInfo {
  const char* name;
  const char* parentColumn;  // folder_id or parent_id
  const char* labelColumn;   // title or name
  std::string select;        // SELECT json ... WHERE id = ?
  std::string selectAll;
  std::string selectSummaries;
  std::string insert;
  std::string upsert;
  std::string remove;
  std::string isTrashed;
  std::string placement;
  std::string selectSummary;
  std::string staysInPlace;
  std::string count;
};

// Table and column names are pasted into the SQL because SQLite cannot bind identifiers; values go
// in through the numbered parameters.
TableInfo makeInfo(const char* name, const char* parent, const char* label) {
  TableInfo info;
  info.name = name;
  info.parentColumn = parent;
  info.labelColumn = label;
  std::string t = name;
  // This order fixes the parameter numbers of insert and upsert: ?1 is the id, ?3 the parent, ?6
  // the label and ?9 the JSON. writeRow binds by these numbers, so both must change together.
  std::string cols = std::string("id, workspace_id, ") + parent + ", updated_at, trashed_at, " + label +
                     ", order_index, created_at, json";
  info.select = "SELECT json FROM " + t + " WHERE id = ?1";
  info.selectAll = "SELECT id, json FROM " + t + " ORDER BY id";
  // summaryRow reads these columns by position, and the order differs from the one used for
  // inserting. selectSummary below must list the same columns in the same order.
  info.selectSummaries = std::string("SELECT id, workspace_id, ") + parent + ", " + label +
                         ", order_index, trashed_at, created_at, updated_at FROM " + t + " ORDER BY id";
  std::string values = " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
  info.insert = "INSERT INTO " + t + " (" + cols + ")" + values;
  // An existing row has every column but its id overwritten, so a member absent from the new
  // record sets its column to null instead of keeping the old value.
  info.upsert = "INSERT INTO " + t + " (" + cols + ")" + values +
                " ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, " + parent + " = excluded." +
                parent + ", updated_at = excluded.updated_at, trashed_at = excluded.trashed_at, " + label +
                " = excluded." + label +
                ", order_index = excluded.order_index, created_at = excluded.created_at, json = excluded.json";
  info.remove = "DELETE FROM " + t + " WHERE id = ?1";
  // Yields 1 or 0 for a row that exists, which works because writeRow stores null for a record
  // that is not trashed.
  info.isTrashed = "SELECT trashed_at IS NOT NULL FROM " + t + " WHERE id = ?1";
  info.placement = std::string("SELECT ") + parent + ", order_index, trashed_at FROM " + t + " WHERE id = ?1";
  info.selectSummary = std::string("SELECT id, workspace_id, ") + parent + ", " + label +
                       ", order_index, trashed_at, created_at, updated_at FROM " + t + " WHERE id = ?1";
  // IS treats two nulls as equal. With = a row at the root, whose parent is null, would never
  // match and would look moved at each save.
  info.staysInPlace = "SELECT 1 FROM " + t + " WHERE id = ?1 AND " + parent +
                      " IS ?2 AND order_index IS ?3 AND trashed_at IS ?4 AND created_at IS ?5";
  info.count = "SELECT count(*) FROM " + t;
  return info;
}

// Built on first use and kept until the program ends, so the c_str() pointers handed to prepare
// stay valid between calls.
const TableInfo& info(Table table) {
  static const TableInfo documents = makeInfo("documents", "folder_id", "title");
  static const TableInfo folders = makeInfo("folders", "parent_id", "name");
  return table == Table::Documents ? documents : folders;
}

const char* kindWord(Table table) { return table == Table::Documents ? "document" : "folder"; }

const char* kRemoveDocumentsInFolder = "DELETE FROM documents WHERE folder_id = ?1";
// SQLite changes this number when another connection commits to the file, not when this one does.
const char* kDataVersion = "PRAGMA data_version";

// ---- schema -----------------------------------------------------------------

const char* kVersion1[] = {
    "CREATE TABLE IF NOT EXISTS documents (id TEXT PRIMARY KEY NOT NULL, workspace_id, folder_id, updated_at, "
    "trashed_at, title, order_index, created_at, json TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS documents_workspace_id ON documents (workspace_id)",
    "CREATE INDEX IF NOT EXISTS documents_folder_id ON documents (folder_id)",
    "CREATE INDEX IF NOT EXISTS documents_updated_at ON documents (updated_at)",
    "CREATE INDEX IF NOT EXISTS documents_trashed_at ON documents (trashed_at)",
    "CREATE TABLE IF NOT EXISTS folders (id TEXT PRIMARY KEY NOT NULL, workspace_id, parent_id, updated_at, "
    "trashed_at, name, order_index, created_at, json TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS folders_workspace_id ON folders (workspace_id)",
    "CREATE INDEX IF NOT EXISTS folders_parent_id ON folders (parent_id)",
    "CREATE INDEX IF NOT EXISTS folders_updated_at ON folders (updated_at)",
    "CREATE INDEX IF NOT EXISTS folders_trashed_at ON folders (trashed_at)",
    "CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY NOT NULL, owner_id, updated_at, json TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS workspaces_owner_id ON workspaces (owner_id)",
    "CREATE INDEX IF NOT EXISTS workspaces_updated_at ON workspaces (updated_at)",
};

// Only databaseSchemaStatements uses these, to describe version 2; the migration goes straight to
// version 3 and does not create them.
const char* kVersion2Additions[] = {
    "CREATE TABLE IF NOT EXISTS document_snapshots (id TEXT PRIMARY KEY NOT NULL, document_id, created_at, "
    "snapshot_type, json TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS document_snapshots_document_id ON document_snapshots (document_id)",
    "CREATE INDEX IF NOT EXISTS document_snapshots_created_at ON document_snapshots (created_at)",
    "CREATE INDEX IF NOT EXISTS document_snapshots_snapshot_type ON document_snapshots (snapshot_type)",
    "CREATE TABLE IF NOT EXISTS sync_queue (id TEXT PRIMARY KEY NOT NULL, document_id, updated_at, queued_at, "
    "json TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sync_queue_document_id ON sync_queue (document_id)",
    "CREATE INDEX IF NOT EXISTS sync_queue_updated_at ON sync_queue (updated_at)",
    "CREATE INDEX IF NOT EXISTS sync_queue_queued_at ON sync_queue (queued_at)",
};

// Version 3 keeps the three tables of version 1 and drops the two of version 2 with their rows.
const char* kVersion3Removals[] = {
    "DROP TABLE IF EXISTS document_snapshots",
    "DROP TABLE IF EXISTS sync_queue",
};

// ---- binding ------------------------------------------------------------------

void bindMember(sqlite3_stmt* stmt, int index, const Json* value) {
  // A missing member and an explicit null are stored alike, so the columns cannot tell them apart;
  // the JSON text still can.
  if (!value || value->is_null()) {
    sqlite3_bind_null(stmt, index);
  } else if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  } else if (value->is_number_integer() || value->is_number_unsigned()) {
    sqlite3_bind_int64(stmt, index, value->get<std::int64_t>());
  } else if (value->is_number_float()) {
    double d = value->get<double>();
    // Infinities and NaN become null, so the indexed columns hold finite numbers only.
    if (std::isfinite(d)) {
      sqlite3_bind_double(stmt, index, d);
    } else {
      sqlite3_bind_null(stmt, index);
    }
  } else if (value->is_boolean()) {
    // SQLite has no boolean storage class, so true and false are kept as 1 and 0.
    sqlite3_bind_int(stmt, index, value->get<bool>() ? 1 : 0);
  } else {
    // Arrays and objects are kept as their JSON text. SQLITE_TRANSIENT makes SQLite take its own
    // copy, which is needed here because this string is gone before the statement runs.
    std::string text = stringifyJson(*value);
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Only texts name a parent; anything else places the item at the root.
const Json* textOrNone(const Json* value) { return value && value->is_string() ? value : nullptr; }

// Goes by the type of the stored value rather than the column, since the copied columns are
// declared without a type and keep what was bound. A null or a blob comes back as a JSON null.
Json columnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return Json(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
      return Json(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
    default:
      return Json(nullptr);
  }
}

// A null column gives an empty string. The length comes from SQLite, so a zero byte inside the
// text does not cut it short.
std::string columnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// One row of a summary statement (id, workspace_id, parent, label, order_index, trashed_at,
// created_at, updated_at) in its light form.
Json summaryRow(sqlite3_stmt* stmt, const TableInfo& t) {
  Json row = Json::object();
  row["id"] = columnValue(stmt, 0);
  row["workspace_id"] = columnValue(stmt, 1);
  row[t.parentColumn] = columnValue(stmt, 2);
  row[t.labelColumn] = columnValue(stmt, 3);
  Json order = columnValue(stmt, 4);
  // Order, creation and update times are left out when null, while workspace, parent, label and
  // trash time are present even as null.
  if (!order.is_null()) row["order_index"] = std::move(order);
  row["trashed_at"] = columnValue(stmt, 5);
  Json created = columnValue(stmt, 6);
  if (!created.is_null()) row["created_at"] = std::move(created);
  Json updated = columnValue(stmt, 7);
  if (!updated.is_null()) row["updated_at"] = std::move(updated);
  return row;
}

// The result refers into the record, so the record must outlive it. An empty id is refused because
// the key must name the row.
const std::string& recordKey(Table table, const Json& record) {
  const Json* id = member(record, "id");
  if (!record.is_object()) throw StorageFailure(kDataError, std::string("a ") + kindWord(table) + " row must be an object");
  if (!id || !isNonEmptyString(*id))
    throw StorageFailure(kDataError, std::string("a ") + kindWord(table) + " row needs a non-empty text id");
  return id->get_ref<const std::string&>();
}

// Resets a statement when it goes out of scope, so it can be reused from the cache.
struct Reset {
  // Resetting ends a read that stopped before its last row, which would otherwise keep its
  // transaction open. sqlite3_reset leaves bindings in place, so they are cleared separately and
  // the next user starts from nulls.
  sqlite3_stmt* stmt;
  ~Reset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

const char* tableName(Table table) { return info(table).name; }

// Null, false, 0, NaN and an empty string mean not trashed; a non-empty string, another number,
// true, an array or an object means trashed. Writing relies on this to store one form, null, for
// records that are not trashed.
bool isTrashedRecord(const Json& record) {
  const Json* t = member(record, "trashed_at");
  if (!t || t->is_null()) return false;
  if (t->is_boolean()) return t->get<bool>();
  if (t->is_string()) return !t->get_ref<const std::string&>().empty();
  if (t->is_number()) return t->get<double>() != 0 && !std::isnan(t->get<double>());
  return true;
}

// ---- Database -----------------------------------------------------------------

class Database::Guard {
 public:
  // The mutex is recursive because calls nest on one thread: work inside transaction() may call
  // get or put, which lock again.
  explicit Guard(Database& db) : lock_(db.mutex_) {}

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Only remembers the path and options; the file is not touched until open() or the first read or
// write.
Database::Database(std::string filePath, DatabaseOptions options) : path_(std::move(filePath)), options_(options) {}

// Statements are finalized first, because sqlite3_close_v2 keeps a connection alive while it still
// has any.
Database::~Database() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

// Does not return, and callers depend on that. It must run before another call on the connection
// replaces the error message; without a connection it uses the general text for the code.
void Database::fail(int code, const std::string& context) {
  std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  std::string message = context.empty() ? detail : context + ": " + detail;
  throw StorageFailure(storageFailureNameForSqliteCode(code), message, code);
}

void Database::open() {
  Guard guard(*this);
  if (!db_) openLocked();
}

// The caller holds the mutex and has seen that db_ is null. A failure at any step leaves db_ null
// again, so the next call tries the whole opening afresh.
void Database::openLocked() {
  std::filesystem::path file(path_);
  if (file.has_parent_path()) {
    std::string error;
    if (!ensureDirectory(file.parent_path().string(), &error))
      throw StorageFailure(kUnknownError, "cannot create the data folder " + error);
  }
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. It carries the error text and
    // must still be closed, so the text is copied first.
    std::string detail = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (handle) sqlite3_close_v2(handle);
    throw StorageFailure(storageFailureNameForSqliteCode(rc), "cannot open " + path_ + ": " + detail, rc);
  }
  db_ = handle;
  {
    // A second copy of the pointer under its own small mutex, for interrupt() to reach while
    // another thread holds the main one.
    std::lock_guard<std::mutex> lock(handleMutex_);
    handle_ = handle;
  }
  // Codes now carry detail in their upper bits, so comparing one with a basic code needs the low
  // byte only, as writeRow does.
  sqlite3_extended_result_codes(db_, 1);
  // A lock held by another connection is waited for up to this long before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, options_.busyTimeoutMs);
  try {
    // A new database takes 8 KB pages: a save rewrites the document's whole row, and every page
    // of it is a write to the log, so larger pages halve the writes of a long document. An
    // existing database keeps the size it was made with.
    exec("PRAGMA page_size = 8192");
    // Must follow the page size: once a database is in WAL mode, its page size can no longer
    // change.
    exec("PRAGMA journal_mode = WAL");
    // In WAL mode FULL flushes the log at each commit. NORMAL leaves that to checkpoints, so a
    // power loss may undo the latest commits but does not corrupt the file.
    exec(options_.flushEveryCommit ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    // The limit belongs to the connection and is not stored in the file, so it is set at each
    // opening; zero or less keeps SQLite's default.
    if (options_.maxPageCount > 0) {
      std::string limit = "PRAGMA max_page_count = " + std::to_string(options_.maxPageCount);
      exec(limit.c_str());
    }
    migrateLocked();
    // Makes the first checkExternalChanges after opening record a starting point instead of
    // comparing with a number from an earlier connection.
    dataVersion_.reset();
  } catch (...) {
    // Undone in reverse: statements first, then the pointer interrupt() uses, and the connection
    // last, so that no other thread can interrupt a handle already closed.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    {
      std::lock_guard<std::mutex> lock(handleMutex_);
      handle_ = nullptr;
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

int Database::schemaVersion() {
  Guard guard(*this);
  if (!db_) openLocked();
  sqlite3_stmt* stmt = prepare("PRAGMA user_version");
  Reset reset{stmt};
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) fail(rc, "cannot read the schema version");
  return sqlite3_column_int(stmt, 0);
}

// An equal version returns without taking the write lock, and a newer one is refused untouched. A
// new file reads 0: the tables are created and the drops find nothing. A file at version 2 already
// has the tables, so IF NOT EXISTS skips them, and its two extra tables are dropped.
void Database::migrateLocked() {
  // The column is read before Reset runs, since the returned value is computed before locals are
  // destroyed.
  auto readVersion = [this]() {
    sqlite3_stmt* stmt = prepare("PRAGMA user_version");
    Reset reset{stmt};
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) fail(rc, "cannot read the schema version of " + path_);
    return sqlite3_column_int(stmt, 0);
  };
  int version = readVersion();
  if (version == kDatabaseSchemaVersion) return;
  if (version > kDatabaseSchemaVersion) {
    throw StorageFailure(kVersionError, "the database " + path_ + " has schema version " + std::to_string(version) +
                                            ", newer than version " + std::to_string(kDatabaseSchemaVersion) +
                                            " that this program reads");
  }
  // The whole upgrade is one transaction; another process may be doing the same, so look again
  // once the write lock is held.
  try {
    // IMMEDIATE takes the write lock now, so the version read next cannot be changed by another
    // process before the commit.
    exec("BEGIN IMMEDIATE");
  } catch (const StorageFailure& e) {
    throw StorageFailure(kVersionError, std::string("cannot upgrade the database schema: ") + e.what(), e.sqliteCode());
  }
  try {
    // If another process finished the upgrade while this one waited, the versions now match and
    // only an empty commit is left.
    version = readVersion();
    if (version > kDatabaseSchemaVersion) {
      throw StorageFailure(kVersionError, "the database " + path_ + " has schema version " +
                                              std::to_string(version) + ", newer than version " +
                                              std::to_string(kDatabaseSchemaVersion) + " that this program reads");
    }
    if (version < kDatabaseSchemaVersion) {
      for (const char* sql : kVersion1) exec(sql);
      for (const char* sql : kVersion3Removals) exec(sql);
      // The version number lives in the database header and is part of the transaction, so a
      // rollback takes it back together with the tables.
      exec("PRAGMA user_version = 3");
    }
    exec("COMMIT");
  } catch (const StorageFailure& e) {
    // Called directly and its result ignored, because exec would throw and hide the failure that
    // led here.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // A refusal of a newer schema passes unchanged; other failures are renamed to kVersionError,
    // keeping their SQLite code.
    if (e.name() == kVersionError) throw;
    throw StorageFailure(kVersionError,
                         "cannot upgrade the database schema from version " + std::to_string(version) + ": " + e.what(),
                         e.sqliteCode());
  }
}

// The map owns the statement, so callers reset it and never finalize it. One SQL text has one
// statement: a second use before the first is reset would disturb it.
sqlite3_stmt* Database::prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "cannot prepare a statement");
  statements_.emplace(sql, stmt);
  return stmt;
}

// For statements run once, such as those of opening and migrating. The message SQLite allocates is
// freed unread, as fail takes the same text from the connection.
void Database::exec(const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (error) sqlite3_free(error);
  if (rc != SQLITE_OK) fail(rc, "");
}

// Returns the code instead of throwing, so that a failed COMMIT can still be rolled back by the
// caller. A statement that yields a row also counts as success.
int Database::runFixed(const char* sql) {
  sqlite3_stmt* stmt = prepare(sql);
  Reset reset{stmt};
  const int rc = sqlite3_step(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// The statements that open and close transactions run with every write (a save of the open
// document runs one inside another): they are prepared once and kept, like the others.
void Database::begin() {
  // The write lock is taken before any work is done, so a busy database fails here rather than
  // halfway through.
  if (depth_ == 0) {
    if (int rc = runFixed("BEGIN IMMEDIATE"); rc != SQLITE_OK) fail(rc, "");
    touched_.clear();
  } else {
    // A transaction inside another one: a savepoint, so that its failure undoes only its own work.
    if (int rc = runFixed("SAVEPOINT nested"); rc != SQLITE_OK) fail(rc, "");
  }
  // Raised only after the statement succeeded. transaction() calls begin outside its try block, so
  // a failed begin must leave nothing to undo.
  ++depth_;
}

void Database::commitOrRollback(bool commit) {
  // Lowered before anything can throw, so the count stays right when the commit itself fails.
  --depth_;
  if (depth_ > 0) {
    if (commit) {
      // All levels share one savepoint name; SQLite picks the most recent one, which is the
      // innermost transaction.
      if (int rc = runFixed("RELEASE nested"); rc != SQLITE_OK) fail(rc, "");
    } else {
      // ROLLBACK TO undoes the work but leaves the savepoint open, so it must still be released.
      sqlite3_exec(db_, "ROLLBACK TO nested", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "RELEASE nested", nullptr, nullptr, nullptr);
    }
    return;
  }
  if (commit) {
    int rc = runFixed("COMMIT");
    if (rc == SQLITE_OK) return;
    // Copied before the rollback below replaces the connection's message.
    std::string detail = sqlite3_errmsg(db_);
    // Some errors make SQLite roll back by itself, which turns autocommit on again; a second
    // ROLLBACK would then fail.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    touched_.clear();
    throw StorageFailure(storageFailureNameForSqliteCode(rc), "cannot commit: " + detail, rc);
  }
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  touched_.clear();
}

// If work throws, its changes are undone and the exception goes on to the caller. A put inside
// another transaction runs at depth 1 as a savepoint, returns early, and leaves its entry in
// touched_; its observers hear of it only after the outer commit.
void Database::transaction(const std::function<void()>& work) {
  std::map<Table, TableChange> changed;
  {
    Guard guard(*this);
    if (!db_) openLocked();
    bool outermost = depth_ == 0;
    begin();
    try {
      work();
    } catch (...) {
      commitOrRollback(false);
      throw;
    }
    commitOrRollback(true);
    if (!outermost) return;
    // Taken while still locked, since another thread could start a transaction and clear touched_
    // as soon as the guard is gone.
    changed.swap(touched_);
  }
  notify(changed);
}

void Database::notify(const std::map<Table, TableChange>& changes) {
  if (changes.empty()) return;
  std::vector<std::pair<SubscriptionId, Table>> calls;
  {
    // Only the ids are gathered under the lock. Observers may subscribe or unsubscribe while they
    // run, which would upset a loop over the live map.
    Guard guard(*this);
    for (const auto& [table, change] : changes) {
      for (auto& [id, entry] : observers_) {
        if (entry.first == table) calls.emplace_back(id, table);
      }
    }
  }
  for (auto& [id, table] : calls) {
    ChangeObserver observer;
    {
      // An observer may have been removed by an earlier one.
      Guard guard(*this);
      auto it = observers_.find(id);
      if (it == observers_.end()) continue;
      // Copied, so that an observer which unsubscribes itself does not destroy the function it is
      // running in.
      observer = it->second.second;
    }
    // The data is already committed, so an observer's exception is logged rather than reported to
    // the writer as a failed write, and the remaining observers still run.
    try {
      observer(table, changes.at(table));
    } catch (const std::exception& e) {
      writeDiagnosticLog(std::string("[DB Observer Error] ") + tableName(table) + ": " + e.what());
    } catch (...) {
      writeDiagnosticLog(std::string("[DB Observer Error] ") + tableName(table));
    }
  }
}

// The details of the change are dropped for these observers. They are not counted in
// changeObservers_, so they do not cause the extra query in writeRow.
SubscriptionId Database::observe(Table table, Observer observer) {
  Guard guard(*this);
  SubscriptionId id = nextObserverId_++;
  observers_.emplace(id, std::make_pair(table, [observer = std::move(observer)](Table changed, const TableChange&) {
                       observer(changed);
                     }));
  return id;
}

// Counted for each table, because writeRow compares a row with its stored form only while such an
// observer exists.
SubscriptionId Database::observeChanges(Table table, ChangeObserver observer) {
  Guard guard(*this);
  SubscriptionId id = nextObserverId_++;
  observers_.emplace(id, std::make_pair(table, std::move(observer)));
  changeObserverIds_.insert(id);
  ++changeObservers_[table];
  return id;
}

void Database::unobserve(SubscriptionId id) {
  Guard guard(*this);
  auto it = observers_.find(id);
  if (it == observers_.end()) return;
  // Only ids registered through observeChanges lower the count. The table is read from the entry,
  // so this comes before the erase.
  if (changeObserverIds_.erase(id)) --changeObservers_[it->second.first];
  observers_.erase(it);
}

// Finds commits made by other connections since the last call, so it must be called repeatedly. If
// successive calls read 5, 5 and 6, they return false, false and true: the first only sets the
// starting point.
bool Database::checkExternalChanges() {
  bool changed = false;
  {
    Guard guard(*this);
    if (!db_) openLocked();
    sqlite3_stmt* stmt = prepare(kDataVersion);
    Reset reset{stmt};
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) fail(rc, "cannot read the data version");
    long long version = sqlite3_column_int64(stmt, 0);
    changed = dataVersion_.has_value() && *dataVersion_ != version;
    dataVersion_ = version;
  }
  if (changed) {
    std::map<Table, TableChange> external;
    // The number does not say what changed, so both tables are reported as structurally changed.
    external[Table::Documents].structural = true;
    external[Table::Folders].structural = true;
    notify(external);
  }
  return changed;
}

// Does not take the main mutex, since the thread running the statement to be stopped holds it.
// Without an open connection nothing happens.
void Database::interrupt() {
  // sqlite3_interrupt is safe to call from another thread while the connection is open.
  std::lock_guard<std::mutex> lock(handleMutex_);
  if (handle_) sqlite3_interrupt(handle_);
}

// ---- reads ----------------------------------------------------------------------

Json Database::parseRow(Table table, const std::string& id, std::string_view text) {
  // Each kind of damage ends in the one throw below under kDataError, the name by which getMany
  // tells a bad row from a SQLite failure.
  std::string problem;
  try {
    Json record = parseJson(text);
    if (!record.is_object()) {
      problem = "its stored text is not a JSON object";
    } else {
      const Json* storedId = member(record, "id");
      // Update writes a record back under the id inside its JSON, so a mismatch here could
      // otherwise overwrite a different row.
      if (!storedId || !storedId->is_string() || storedId->get_ref<const std::string&>() != id) {
        problem = "its stored id does not match its key";
      } else {
        return record;
      }
    }
  } catch (const JsonParseError& e) {
    problem = std::string("its stored JSON is broken (") + e.what() + ")";
  }
  throw StorageFailure(kDataError, std::string("the stored ") + kindWord(table) + " \"" + id +
                                       "\" is damaged and cannot be read: " + problem);
}

// The caller holds the mutex and has opened the database. No row gives nullopt, while a damaged
// one throws.
std::optional<Json> Database::readRow(Table table, const std::string& id) {
  sqlite3_stmt* stmt = prepare(info(table).select.c_str());
  Reset reset{stmt};
  bindText(stmt, 1, id);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(rc, std::string("cannot read the ") + kindWord(table) + " \"" + id + "\"");
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  // Points into memory owned by SQLite and stays valid only until the statement is stepped or
  // reset, so the cache below stores a copy.
  std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
  // Folders and short documents are parsed at each read and never enter the cache.
  if (table != Table::Documents || view.size() < kCachedRecordMinBytes) return parseRow(table, id, view);
  // A text read for the first time is only remembered; its record is kept from the second read
  // of the same text on, so that a row read once costs no more than parsing it.
  auto cached = documentCache_.find(id);
  // The whole text is compared, so a row changed by another process or restored by a rollback is
  // noticed without the cache being told.
  if (cached != documentCache_.end() && cached->second.text == view) {
    cached->second.lastUse = ++cacheUses_;
    // The first read stores the text, the second parses again and stores the record, and from the
    // third on this copy is returned. Being a copy, it can be changed by the caller without
    // altering the cache.
    if (cached->second.record) return *cached->second.record;
    Json record = parseRow(table, id, view);
    cached->second.record = record;
    return record;
  }
  Json record = parseRow(table, id, view);
  // Room is needed only for a new id; a known id with new text replaces its own entry. The entry
  // with the smallest use number is the one read longest ago.
  if (cached == documentCache_.end() && documentCache_.size() >= kCachedRecords) {
    auto oldest = documentCache_.begin();
    for (auto it = documentCache_.begin(); it != documentCache_.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    documentCache_.erase(oldest);
  }
  // Reached only after parsing succeeded, so damaged text is never remembered.
  documentCache_[id] = CachedRecord{std::string(view), std::nullopt, ++cacheUses_};
  return record;
}

std::optional<Json> Database::get(Table table, const std::string& id) {
  Guard guard(*this);
  if (!db_) openLocked();
  return readRow(table, id);
}

// Rows come in id order. A damaged row does not stop the reading: it is added to the list if one
// is given and otherwise left out.
std::vector<Json> Database::getAll(Table table, std::vector<DamagedRow>* damaged) {
  Guard guard(*this);
  if (!db_) openLocked();
  std::vector<Json> rows;
  sqlite3_stmt* stmt = prepare(info(table).selectAll.c_str());
  Reset reset{stmt};
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string id = columnText(stmt, 0);
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    try {
      rows.push_back(parseRow(table, id, view));
    } catch (const StorageFailure& e) {
      if (damaged) damaged->push_back({table, id, e.what()});
    }
  }
  // Without this check, a read that broke off midway would pass for a complete list.
  if (rc != SQLITE_DONE) fail(rc, std::string("cannot read the ") + tableName(table));
  return rows;
}

// Follows the order of the ids given. Missing rows are skipped, so the result can be shorter than
// the list, and a repeated id gives its row again.
std::vector<Json> Database::getMany(Table table, const std::vector<std::string>& ids, std::vector<DamagedRow>* damaged) {
  Guard guard(*this);
  if (!db_) openLocked();
  std::vector<Json> rows;
  rows.reserve(ids.size());
  for (const auto& id : ids) {
    try {
      if (auto row = readRow(table, id)) rows.push_back(std::move(*row));
    } catch (const StorageFailure& e) {
      // readRow can also fail because of SQLite itself, and that must not be taken for one bad
      // row.
      if (e.name() != kDataError) throw;
      if (damaged) damaged->push_back({table, id, e.what()});
    }
  }
  return rows;
}

// Reads the columns only, so a row whose JSON is damaged still appears here.
std::vector<Json> Database::getAllSummaries(Table table) {
  Guard guard(*this);
  if (!db_) openLocked();
  const TableInfo& t = info(table);
  std::vector<Json> rows;
  sqlite3_stmt* stmt = prepare(t.selectSummaries.c_str());
  Reset reset{stmt};
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(summaryRow(stmt, t));
  if (rc != SQLITE_DONE) fail(rc, std::string("cannot read the ") + tableName(table));
  return rows;
}

std::optional<Json> Database::getSummary(Table table, const std::string& id) {
  Guard guard(*this);
  if (!db_) openLocked();
  const TableInfo& t = info(table);
  sqlite3_stmt* stmt = prepare(t.selectSummary.c_str());
  Reset reset{stmt};
  bindText(stmt, 1, id);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(rc, std::string("cannot read the ") + kindWord(table) + " \"" + id + "\"");
  return summaryRow(stmt, t);
}

// A row that does not exist also gives false, so this cannot show whether the item is there.
bool Database::isTrashed(Table table, const std::string& id) {
  Guard guard(*this);
  if (!db_) openLocked();
  sqlite3_stmt* stmt = prepare(info(table).isTrashed.c_str());
  Reset reset{stmt};
  bindText(stmt, 1, id);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) fail(rc, std::string("cannot read the ") + kindWord(table) + " \"" + id + "\"");
  return sqlite3_column_int(stmt, 0) != 0;
}

// Unlike a summary, the result has all three members even when they are null; nullopt means there
// is no such row.
std::optional<Json> Database::getPlacement(Table table, const std::string& id) {
  Guard guard(*this);
  if (!db_) openLocked();
  const TableInfo& t = info(table);
  sqlite3_stmt* stmt = prepare(t.placement.c_str());
  Reset reset{stmt};
  bindText(stmt, 1, id);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(rc, std::string("cannot read the ") + kindWord(table) + " \"" + id + "\"");
  Json placement = Json::object();
  placement[t.parentColumn] = columnValue(stmt, 0);
  placement["order_index"] = columnValue(stmt, 1);
  placement["trashed_at"] = columnValue(stmt, 2);
  return placement;
}

// Includes trashed rows. The query gives one row even for an empty table, so any other outcome is
// a failure.
std::size_t Database::count(Table table) {
  Guard guard(*this);
  if (!db_) openLocked();
  sqlite3_stmt* stmt = prepare(info(table).count.c_str());
  Reset reset{stmt};
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) fail(rc, std::string("cannot count the ") + tableName(table));
  return static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
}

// ---- writes -----------------------------------------------------------------------

void Database::touchRow(Table table, const std::string& id, bool inPlace) {
  // One transaction may both rewrite some rows in place and change the structure; the two marks
  // are kept side by side.
  TableChange& change = touched_[table];
  if (inPlace) change.rewritten.insert(id);
  else change.structural = true;
}

// Compares with the stored row, so it must run before the write. The values must be reduced
// exactly as writeRow binds them, or unchanged rows would look moved. Saving a row with
// order_index 2 again as 2 stays in place, 3 does not, and a new row matches nothing. The label is
// not compared, so a rename alone counts as in place.
bool Database::rowStaysInPlace(Table table, const std::string& id, const Json& record) {
  const TableInfo& t = info(table);
  sqlite3_stmt* stmt = prepare(t.staysInPlace.c_str());
  Reset reset{stmt};
  bindText(stmt, 1, id);
  bindMember(stmt, 2, textOrNone(member(record, t.parentColumn)));
  const Json* order = member(record, "order_index");
  bindMember(stmt, 3, order && isNumber(*order) ? order : nullptr);
  bindMember(stmt, 4, isTrashedRecord(record) ? member(record, "trashed_at") : nullptr);
  bindMember(stmt, 5, textOrNone(member(record, "created_at")));
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, std::string("cannot read the ") + kindWord(table) + " \"" + id + "\"");
  return rc == SQLITE_ROW;
}

void Database::writeRow(Table table, const Json& record, bool insertOnly) {
  const TableInfo& t = info(table);
  // Checked before anything is changed, so a record without a usable id leaves both the cache and
  // the table as they were.
  const std::string& id = recordKey(table, record);
  if (table == Table::Documents) documentCache_.erase(id);
  // Told apart only for observers that ask: a row rewritten where it stands (a save) or moved.
  auto observing = changeObservers_.find(table);
  const bool inPlace =
      !insertOnly && observing != changeObservers_.end() && observing->second > 0 && rowStaysInPlace(table, id, record);
  // One buffer shared by all writes under the mutex; clearing it keeps its capacity for the next
  // row.
  std::string& text = rowText_;
  text.clear();
  // Once the buffer has room for rows of this size, the text is written without sizing it first.
  if (text.capacity() > 0) appendJsonUnsized(text, record);
  else appendJson(text, record);
  // Storage beyond kKeptRowTextBytes is given back once the row is written (after the statement
  // that points at it is reset), so one huge row does not stay held until the next write.
  struct ReleaseLarge {
    std::string& text;
    ~ReleaseLarge() {
      if (text.capacity() > kKeptRowTextBytes) std::string().swap(text);
    }
  } releaseLarge{text};
  sqlite3_stmt* stmt = prepare(insertOnly ? t.insert.c_str() : t.upsert.c_str());
  Reset reset{stmt};
  bindText(stmt, 1, id);
  bindMember(stmt, 2, member(record, "workspace_id"));
  bindMember(stmt, 3, textOrNone(member(record, t.parentColumn)));
  bindMember(stmt, 4, member(record, "updated_at"));
  const Json* trashed = member(record, "trashed_at");
  // A value such as false or an empty string is stored as null, which the trash queries rely on;
  // the JSON keeps the original.
  bindMember(stmt, 5, isTrashedRecord(record) ? trashed : nullptr);
  bindMember(stmt, 6, textOrNone(member(record, t.labelColumn)));
  const Json* order = member(record, "order_index");
  bindMember(stmt, 7, order && isNumber(*order) ? order : nullptr);
  bindMember(stmt, 8, textOrNone(member(record, "created_at")));
  // SQLITE_STATIC spares a copy of the largest value, so the buffer must stay unchanged until
  // Reset has cleared the binding.
  sqlite3_bind_text(stmt, 9, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    // The low byte holds the basic code: a primary key clash arrives as 1555, and 1555 & 0xff is
    // 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT && insertOnly) {
      throw StorageFailure(kConstraintError,
                           std::string("a ") + kindWord(table) + " with the id \"" + id +
                               "\" already exists (key constraint)",
                           rc);
    }
    fail(rc, std::string("cannot write the ") + kindWord(table) + " \"" + id + "\"");
  }
  touchRow(table, id, inPlace);
}

void Database::put(Table table, const Json& record) {
  transaction([&] { writeRow(table, record, false); });
}

// One transaction for the whole list: a failing record undoes those before it, and observers are
// told once. An empty list takes no lock.
void Database::put(Table table, const std::vector<Json>& records) {
  if (records.empty()) return;
  transaction([&] {
    for (const auto& record : records) writeRow(table, record, false);
  });
}

// Fails with kConstraintError when the id is taken, where put would overwrite the row.
void Database::add(Table table, const Json& record) {
  transaction([&] { writeRow(table, record, true); });
}

// Reads and writes within one transaction, so no other writer can come between. Members are
// replaced whole, not merged deeper, and a null is stored as null rather than removing the member.
// Returns false when the row does not exist.
bool Database::update(Table table, const std::string& id, const Json& changes) {
  if (!changes.is_object()) throw StorageFailure(kDataError, "the changes of an update must be an object");
  bool changed = false;
  transaction([&] {
    auto row = readRow(table, id);
    if (!row) return;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      // Repeating the same id is allowed, so a caller may pass a full record as the changes.
      if (it.key() == "id") {
        if (!it.value().is_string() || it.value().get_ref<const std::string&>() != id)
          throw StorageFailure(kDataError, std::string("the id of a ") + kindWord(table) + " cannot be changed");
        continue;
      }
      (*row)[it.key()] = it.value();
    }
    writeRow(table, *row, false);
    changed = true;
  });
  return changed;
}

void Database::remove(Table table, const std::string& id) { removeKeys(table, {id}); }

void Database::removeKeys(Table table, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  transaction([&] {
    sqlite3_stmt* stmt = prepare(info(table).remove.c_str());
    for (const auto& id : ids) {
      // Declared inside the loop, because the statement must be reset before the next id can be
      // bound.
      Reset reset{stmt};
      bindText(stmt, 1, id);
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE) fail(rc, std::string("cannot delete the ") + kindWord(table) + " \"" + id + "\"");
      // An id without a row deletes nothing, so it is neither an error nor a reason to tell
      // observers.
      if (sqlite3_changes(db_) > 0) touch(table);
      if (table == Table::Documents) documentCache_.erase(id);
    }
  });
}

// Removes only documents directly in the listed folders; documents in subfolders stay unless those
// are listed too.
void Database::removeDocumentsInFolders(const std::vector<std::string>& folderIds) {
  if (folderIds.empty()) return;
  transaction([&] {
    // The ids of the deleted documents are not known here, so the whole cache goes.
    documentCache_.clear();
    sqlite3_stmt* stmt = prepare(kRemoveDocumentsInFolder);
    for (const auto& id : folderIds) {
      Reset reset{stmt};
      bindText(stmt, 1, id);
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE) fail(rc, "cannot delete the documents of the folder \"" + id + "\"");
      if (sqlite3_changes(db_) > 0) touch(Table::Documents);
    }
  });
}

// ---- shared instance, schema, persistence -------------------------------------------------

std::string databaseFilePath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / kDatabaseFileName).string();
}

// Gives one Database for each folder, so callers share its lock, cache and observers. The key is
// made absolute and normal: "data" and "./data/" both end as the same path without a trailing
// slash. Symbolic links are not resolved. The map holds its instances until the program ends.
std::shared_ptr<Database> sharedDatabase(const std::string& dataDir) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Database>> instances;
  std::string key = std::filesystem::absolute(std::filesystem::path(dataDir)).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::lock_guard<std::mutex> lock(mutex);
  // The lookup creates an empty slot for a new key, which is filled below. The file itself is not
  // opened yet.
  auto& slot = instances[key];
  if (!slot) slot = std::make_shared<Database>(databaseFilePath(dataDir));
  return slot;
}

// Describes a schema without running it. Versions 1 and 3 differ only in the final version number,
// version 2 adds its extra tables, and a version out of range gives an empty list.
std::vector<std::string> databaseSchemaStatements(int version) {
  std::vector<std::string> out;
  if (version < 1 || version > kDatabaseSchemaVersion) return out;
  for (const char* sql : kVersion1) out.emplace_back(sql);
  if (version == 2) {
    for (const char* sql : kVersion2Additions) out.emplace_back(sql);
  }
  out.push_back("PRAGMA user_version = " + std::to_string(version));
  return out;
}

std::optional<DocumentRecord> DatabaseDocumentPersistence::getDocument(const std::string& id) {
  return database_.get(Table::Documents, id);
}

// Replaces a stored document with the same id and, like any put, joins a transaction that is
// already open.
void DatabaseDocumentPersistence::putDocument(const DocumentRecord& record) { database_.put(Table::Documents, record); }

}  // namespace liro
