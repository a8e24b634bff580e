// The page key-value storage: small texts under text keys that user choices persist in (theme,
// native session, render diagnostics). The app keeps them in `settings.sqlite3` beside the
// database; tests use the in-memory store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace liro {

inline constexpr const char* kSettingsFileName = "settings.sqlite3";

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // The text stored under the key, or none.
  virtual std::optional<std::string> getItem(const std::string& key) = 0;
  // Stores the text under the key, replacing what was there. Throws StorageFailure.
  virtual void setItem(const std::string& key, const std::string& value) = 0;
  virtual void removeItem(const std::string& key) = 0;
  // Every key, in ascending order.
  virtual std::vector<std::string> keys() = 0;
};

class InMemoryKeyValueStore : public KeyValueStore {
 public:
  std::optional<std::string> getItem(const std::string& key) override;
  void setItem(const std::string& key, const std::string& value) override;
  void removeItem(const std::string& key) override;
  std::vector<std::string> keys() override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// A table `items (key TEXT PRIMARY KEY, value TEXT)` in its own SQLite file (WAL, busy timeout),
// opened on first use. Failures are StorageFailure with the named kinds of the database.
class SqliteKeyValueStore : public KeyValueStore {
 public:
  explicit SqliteKeyValueStore(std::string filePath, int busyTimeoutMs = 5000);
  ~SqliteKeyValueStore() override;
  SqliteKeyValueStore(const SqliteKeyValueStore&) = delete;
  SqliteKeyValueStore& operator=(const SqliteKeyValueStore&) = delete;

  const std::string& path() const { return path_; }
  std::optional<std::string> getItem(const std::string& key) override;
  void setItem(const std::string& key, const std::string& value) override;
  void removeItem(const std::string& key) override;
  std::vector<std::string> keys() override;

 private:
  void openLocked();
  [[noreturn]] void fail(int code, const std::string& context);

  std::string path_;
  int busyTimeoutMs_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// `settings.sqlite3` in the data folder.
std::string settingsFilePath(const std::string& dataDir);
// The one settings store of the process for a data folder.
std::shared_ptr<KeyValueStore> sharedSettingsStore(const std::string& dataDir);

}  // namespace liro
