// Stored rows of folders and documents, for tests that seed a workspace's database directly.
#pragma once

#include <string>

#include "base/json.h"

namespace workspace_rows {

// Both timestamps of a built row take this fixed value, so expected records stay the same from run
// to run.
inline constexpr const char* kSeededAt = "2026-01-01T00:00:00.000Z";

// The nullptr defaults become JSON null: folderRow("f", "Work") is a folder at the root and
// outside the trash, while a string as parent or trashedAt nests or trashes it.
inline liro::Json folderRow(const std::string& id, const std::string& name, const liro::Json& parent = nullptr,
                            int order = 0, const liro::Json& trashedAt = nullptr) {
  return liro::Json{{"id", id},          {"workspace_id", "local-workspace"}, {"parent_id", parent},
                    {"name", name},      {"order_index", order},              {"trashed_at", trashedAt},
                    {"created_at", kSeededAt}, {"updated_at", kSeededAt}};
}

// A document whose body is one paragraph reading "Body of " and its id.
inline liro::Json documentRow(const std::string& id, const std::string& title, const liro::Json& folder = nullptr,
                              int order = 0, const liro::Json& trashedAt = nullptr) {
  // The id goes into the text so that documents can be told apart by their bodies: id "a" gives
  // "Body of a".
  liro::Json text{{"type", "text"}, {"text", "Body of " + id}};
  // Json::array keeps content a list even though it has a single child.
  liro::Json paragraph{{"type", "paragraph"}, {"content", liro::Json::array({text})}};
  return liro::Json{{"id", id},
                    {"workspace_id", "local-workspace"},
                    {"folder_id", folder},
                    {"title", title},
                    {"body_json", liro::Json{{"type", "doc"}, {"content", liro::Json::array({paragraph})}}},
                    {"body_schema_version", 1},
                    {"meta_json", liro::Json{{"viewMode", "split"}, {"scrollSync", true}}},
                    {"order_index", order},
                    {"trashed_at", trashedAt},
                    {"created_at", kSeededAt},
                    {"updated_at", kSeededAt}};
}

}  // namespace workspace_rows
