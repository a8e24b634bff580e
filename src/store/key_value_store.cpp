/*
 * Implements the key-value store twice, over a map and over an SQLite table, and hands out one
 * shared SQLite store per data folder. Each operation holds the store's mutex from start to end.
 * The SQLite operations first call openLocked, then prepare, bind where there are parameters, and
 * step a statement that is finalized on leaving the scope. An SQLite error ends in a
 * StorageFailure built from the result code and the connection's message.
 */
#include "store/key_value_store.h"

#include <sqlite3.h>

#include <filesystem>

#include "base/paths.h"
#include "store/storage_errors.h"

namespace liro {

std::optional<std::string> InMemoryKeyValueStore::getItem(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void InMemoryKeyValueStore::setItem(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_[key] = value;
}

void InMemoryKeyValueStore::removeItem(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.erase(key);
}

// The map iterates in byte order of the keys, which gives the ascending order the interface
// promises.
std::vector<std::string> InMemoryKeyValueStore::keys() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& [key, value] : items_) out.push_back(key);
  return out;
}

namespace {

// Finalizes on every exit, including when fail throws. It is declared after the lock guard in each
// method, so the statement is gone before the mutex is released. Finalizing a null statement does
// nothing, which covers a failed prepare.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the string need
// not outlive the call.
void bind(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

SqliteKeyValueStore::SqliteKeyValueStore(std::string filePath, int busyTimeoutMs)
    : path_(std::move(filePath)), busyTimeoutMs_(busyTimeoutMs) {}

SqliteKeyValueStore::~SqliteKeyValueStore() {
  if (db_) sqlite3_close_v2(db_);
}

// Reads the connection's message at once, before the unwinding Statement makes another SQLite call
// on it.
void SqliteKeyValueStore::fail(int code, const std::string& context) {
  std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  throw StorageFailure(storageFailureNameForSqliteCode(code), context + ": " + detail, code);
}

// The caller must hold mutex_. A failure leaves db_ null, so the next operation tries to open
// again.
void SqliteKeyValueStore::openLocked() {
  if (db_) return;
  std::filesystem::path file(path_);
  // A bare file name has no parent folder to create.
  if (file.has_parent_path()) {
    std::string error;
    if (!ensureDirectory(file.parent_path().string(), &error))
      throw StorageFailure(kUnknownError, "cannot create the data folder " + error);
  }
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  // SQLite usually returns a handle even when opening fails, so it must be closed here. The
  // message belongs to that handle and is copied before the close.
  auto closeAndFail = [&](int code, const std::string& context) {
    std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    throw StorageFailure(storageFailureNameForSqliteCode(code), context + ": " + detail, code);
  };
  if (rc != SQLITE_OK) closeAndFail(rc, "cannot open " + path_);
  sqlite3_extended_result_codes(db_, 1);
  // Set before the statements below, since switching to WAL or creating the table may have to wait
  // for another connection's lock.
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  // With WAL, synchronous NORMAL keeps the file consistent after a power loss, though the latest
  // commits may be lost. The table statement changes nothing when the file already has the table.
  for (const char* sql : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                          "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"}) {
    rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) closeAndFail(rc, "cannot prepare " + path_);
  }
}

std::optional<std::string> SqliteKeyValueStore::getItem(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  openLocked();
  Statement s;
  int rc = sqlite3_prepare_v2(db_, "SELECT value FROM items WHERE key = ?1", -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "cannot read the setting \"" + key + "\"");
  bind(s.stmt, 1, key);
  rc = sqlite3_step(s.stmt);
  // No row means the key is absent, which differs from a stored empty text.
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(rc, "cannot read the setting \"" + key + "\"");
  // The text is fetched before its byte count, as SQLite advises, so that the count belongs to the
  // UTF-8 form.
  const unsigned char* text = sqlite3_column_text(s.stmt, 0);
  return std::string(text ? reinterpret_cast<const char*>(text) : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 0)));
}

void SqliteKeyValueStore::setItem(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  openLocked();
  Statement s;
  // One statement inserts or replaces, so no other connection can slip in between a check and a
  // write.
  int rc = sqlite3_prepare_v2(
      db_, "INSERT INTO items (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", -1,
      &s.stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "cannot store the setting \"" + key + "\"");
  bind(s.stmt, 1, key);
  bind(s.stmt, 2, value);
  rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_DONE) fail(rc, "cannot store the setting \"" + key + "\"");
}

void SqliteKeyValueStore::removeItem(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  openLocked();
  Statement s;
  int rc = sqlite3_prepare_v2(db_, "DELETE FROM items WHERE key = ?1", -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "cannot remove the setting \"" + key + "\"");
  bind(s.stmt, 1, key);
  rc = sqlite3_step(s.stmt);
  // Deleting an absent key also ends in SQLITE_DONE, so it is not an error.
  if (rc != SQLITE_DONE) fail(rc, "cannot remove the setting \"" + key + "\"");
}

std::vector<std::string> SqliteKeyValueStore::keys() {
  std::lock_guard<std::mutex> lock(mutex_);
  openLocked();
  Statement s;
  int rc = sqlite3_prepare_v2(db_, "SELECT key FROM items ORDER BY key", -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "cannot list the settings");
  std::vector<std::string> out;
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(s.stmt, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 0)));
  }
  // The loop stops on any code but SQLITE_ROW; this tells the normal end from a failure midway,
  // which must not pass as a shorter list.
  if (rc != SQLITE_DONE) fail(rc, "cannot list the settings");
  return out;
}

std::string settingsFilePath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / kSettingsFileName).string();
}

std::shared_ptr<KeyValueStore> sharedSettingsStore(const std::string& dataDir) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<KeyValueStore>> instances;
  // Different spellings of a folder must give one key: "data", "./data" and "data/" all become the
  // same absolute path. The work is on the text alone, so symbolic links are not resolved.
  std::string key = std::filesystem::absolute(std::filesystem::path(dataDir)).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::lock_guard<std::mutex> lock(mutex);
  // The static map keeps a reference, so a store lives on after its callers drop theirs.
  auto& slot = instances[key];
  if (!slot) slot = std::make_shared<SqliteKeyValueStore>(settingsFilePath(dataDir));
  return slot;
}

}  // namespace liro
