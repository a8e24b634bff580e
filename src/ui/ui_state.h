// Process-wide UI state (view mode, sidebar, split, theme, pending ids) and the route history.
// Plain observable records: views subscribe and re-read what they show.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace liro::ui {

struct UiState {
  std::string viewMode = "editor";  // "editor", "split" or "preview"
  bool sidebarCollapsed = false;
  double sidebarWidth = 260;
  bool scrollSync = true;
  double splitRatio = 0.55;  // share of the width given to the editor
  std::string theme = "light";  // "light" or "dark"
  std::optional<std::string> pendingCreatedId;
  std::optional<std::string> pendingFolderId;
};

template <typename Value>
class Observers {
 public:
  using Listener = std::function<void(const Value&)>;
  int add(Listener listener) {
    listeners_[next_] = std::move(listener);
    return next_++;
  }
  void remove(int id) { listeners_.erase(id); }
  void notify(const Value& value) {
    auto copy = listeners_;  // a listener may unsubscribe while being told
    for (auto& [id, listener] : copy) listener(value);
  }

 private:
  std::map<int, Listener> listeners_;
  int next_ = 1;
};

class UiStateStore {
 public:
  const UiState& state() const { return state_; }
  int subscribe(Observers<UiState>::Listener listener) { return observers_.add(std::move(listener)); }
  void unsubscribe(int id) { observers_.remove(id); }

  void setViewMode(const std::string& mode);
  void toggleSidebar();
  void setSidebarCollapsed(bool collapsed);
  void setSidebarWidth(double width);
  void setScrollSync(bool scrollSync);
  void setSplitRatio(double ratio);
  void setTheme(const std::string& theme);
  // Dark becomes light; anything else becomes dark.
  void toggleTheme();
  void setPendingCreatedId(std::optional<std::string> id);
  void setPendingFolderId(std::optional<std::string> id);

 private:
  template <typename Field, typename Value>
  void assign(Field UiState::*field, Value value);

  UiState state_;
  Observers<UiState> observers_;
};

// The current route and its history: "/" followed by a document id.
class NavigationService {
 public:
  NavigationService() = default;
  explicit NavigationService(std::string initialPath);

  const std::string& currentPath() const { return history_[index_]; }
  void push(const std::string& path);
  void replace(const std::string& path);
  void back();
  void forward();
  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ + 1 < history_.size(); }
  // Announces the current path again.
  void refresh();
  int subscribe(Observers<std::string>::Listener listener) { return observers_.add(std::move(listener)); }
  void unsubscribe(int id) { observers_.remove(id); }

 private:
  void announce() { observers_.notify(currentPath()); }
  static std::string normalise(const std::string& path) { return path.empty() ? "/" : path; }

  std::vector<std::string> history_{"/"};
  std::size_t index_ = 0;
  Observers<std::string> observers_;
};

}  // namespace liro::ui
