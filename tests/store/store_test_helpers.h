// Fixtures shared by the store tests: a database in a temporary folder, a settable clock, record
// builders and raw SQLite access for damaging or inspecting files.
#pragma once

#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "model/document.h"
#include "store/database.h"
#include "store/key_value_store.h"
#include "test_support.h"

namespace liro::test {

// A clock the test moves by hand; every reading gives the current setting.
class ManualClock {
 public:
  explicit ManualClock(std::int64_t startMs = 1767225600000)  // 2026-01-01T00:00:00.000Z
      : now_(std::make_shared<std::int64_t>(startMs)) {}
  Clock clock() const {
    auto now = now_;
    return Clock([now] { return *now; });
  }
  void advance(std::int64_t ms) { *now_ += ms; }
  std::string iso() const { return formatIsoTimestamp(*now_); }

 private:
  std::shared_ptr<std::int64_t> now_;
};

// A fresh folder in memory-backed storage when the system has it (flushes cost nothing there),
// removed when the object goes away.
class FastTempDir {
 public:
  FastTempDir() {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::random_device device;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = base / ("liro-store-test-" + std::to_string(device()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
  }
  ~FastTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FastTempDir(const FastTempDir&) = delete;
  FastTempDir& operator=(const FastTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct TestDatabase {
  FastTempDir dir;
  std::shared_ptr<Database> db;
  explicit TestDatabase(DatabaseOptions options = {})
      : db(std::make_shared<Database>(databaseFilePath(dir.path().string()), options)) {}
  std::string path() const { return db->path(); }
};

inline Json documentRow(const std::string& id, const std::string& title = "Doc",
                        const Json& folderId = nullptr, double orderIndex = 0,
                        const std::string& createdAt = "2026-01-01T00:00:00.000Z") {
  Json body = Json::parse(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Body of )" +
                          id + R"("}]}]})");
  return Json{{"id", id},
              {"workspace_id", "local-workspace"},
              {"folder_id", folderId},
              {"title", title},
              {"body_json", body},
              {"body_schema_version", 1},
              {"meta_json", Json{{"viewMode", "split"}, {"scrollSync", true}}},
              {"order_index", jsonNumber(orderIndex)},
              {"trashed_at", nullptr},
              {"created_at", createdAt},
              {"updated_at", createdAt}};
}

inline Json folderRow(const std::string& id, const std::string& name = "Folder", const Json& parentId = nullptr,
                      double orderIndex = 0, const std::string& createdAt = "2026-01-01T00:00:00.000Z") {
  return Json{{"id", id},
              {"workspace_id", "local-workspace"},
              {"parent_id", parentId},
              {"name", name},
              {"order_index", jsonNumber(orderIndex)},
              {"trashed_at", nullptr},
              {"created_at", createdAt},
              {"updated_at", createdAt}};
}

// A raw connection to a database file, for what the program itself never does.
class RawSqlite {
 public:
  explicit RawSqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    sqlite3_busy_timeout(db_, 5000);
    // Fixture writes need no durability; skipping the flushes keeps the tests quick.
    sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  }
  ~RawSqlite() { sqlite3_close_v2(db_); }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + message);
    }
  }
  // The first column of every row of the query, as text.
  std::vector<std::string> column(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string scalar(const std::string& sql) {
    auto values = column(sql);
    return values.empty() ? std::string() : values.front();
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A settings store whose every read and write fails, as a settings file that cannot be opened does.
class BrokenKeyValueStore : public KeyValueStore {
 public:
  std::optional<std::string> getItem(const std::string&) override { throw std::runtime_error("unreadable"); }
  void setItem(const std::string&, const std::string&) override { throw std::runtime_error("unwritable"); }
  void removeItem(const std::string&) override {}
  std::vector<std::string> keys() override { return {}; }
};

}  // namespace liro::test
