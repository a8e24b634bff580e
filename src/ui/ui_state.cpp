/*
 * Holds the logic that changes the interface state and the navigation history. The state setters
 * go through assign, which stores a value and notifies the observers with the whole state. The
 * history is a list of normalised paths with an index into it, and a completed move ends in
 * announce.
 */
#include "ui/ui_state.h"

namespace liro::ui {

template <typename Field, typename Value>
void UiStateStore::assign(Field UiState::*field, Value value) {
  // An equal value returns before the notification, so setting the same value twice notifies once.
  if (state_.*field == value) return;
  state_.*field = std::move(value);
  observers_.notify(state_);
}

void UiStateStore::setViewMode(const std::string& mode) { assign(&UiState::viewMode, mode); }
void UiStateStore::toggleSidebar() { assign(&UiState::sidebarCollapsed, !state_.sidebarCollapsed); }
void UiStateStore::setSidebarCollapsed(bool collapsed) { assign(&UiState::sidebarCollapsed, collapsed); }
void UiStateStore::setSidebarWidth(double width) { assign(&UiState::sidebarWidth, width); }
void UiStateStore::setScrollSync(bool scrollSync) { assign(&UiState::scrollSync, scrollSync); }
void UiStateStore::setSplitRatio(double ratio) { assign(&UiState::splitRatio, ratio); }
void UiStateStore::setTheme(const std::string& theme) { assign(&UiState::theme, theme); }
void UiStateStore::toggleTheme() { setTheme(state_.theme == "dark" ? "light" : "dark"); }
void UiStateStore::setPendingCreatedId(std::optional<std::string> id) { assign(&UiState::pendingCreatedId, std::move(id)); }
void UiStateStore::setPendingFolderId(std::optional<std::string> id) { assign(&UiState::pendingFolderId, std::move(id)); }

NavigationService::NavigationService(std::string initialPath) : history_{normalise(initialPath)} {}

void NavigationService::push(const std::string& path) {
  // Drops the entries ahead of the current one: with three paths and index 1, two remain, the new
  // path becomes the third and the index 2.
  history_.resize(index_ + 1);
  history_.push_back(normalise(path));
  index_ = history_.size() - 1;
  announce();
}

void NavigationService::replace(const std::string& path) {
  history_[index_] = normalise(path);
  announce();
}

void NavigationService::back() {
  if (!canGoBack()) return;
  --index_;
  announce();
}

void NavigationService::forward() {
  if (!canGoForward()) return;
  ++index_;
  announce();
}

void NavigationService::refresh() { announce(); }

}  // namespace liro::ui
