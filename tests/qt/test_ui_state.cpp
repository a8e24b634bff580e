// UI state and route history.
#include <QtTest>

#include "ui/ui_state.h"

// Drives the UI state store and the navigation service without a window, each test with a fresh
// object. State changes are checked through the values read back and through a count of subscriber
// calls; route changes through the ordered list of paths a subscriber was given.
class UiStateTest : public QObject {
  Q_OBJECT

 private slots:
  void defaultsAndSetters() {
    liro::ui::UiStateStore store;
    QCOMPARE(store.state().viewMode, std::string("editor"));
    QCOMPARE(store.state().sidebarWidth, 260.0);
    QCOMPARE(store.state().splitRatio, 0.55);
    int calls = 0;
    int id = store.subscribe([&](const liro::ui::UiState&) { ++calls; });
    store.setViewMode("split");
    store.setViewMode("split");  // unchanged: nobody is told
    store.toggleSidebar();
    store.setPendingFolderId(std::string("f"));
    QCOMPARE(calls, 3);
    QVERIFY(store.state().sidebarCollapsed);
    store.unsubscribe(id);
    store.setScrollSync(false);
    QCOMPARE(calls, 3);
  }

  void toggleTheme() {
    liro::ui::UiStateStore store;
    store.toggleTheme();
    QCOMPARE(store.state().theme, std::string("dark"));
    store.toggleTheme();
    QCOMPARE(store.state().theme, std::string("light"));
    // A theme that is neither light nor dark toggles to dark, just as light does.
    store.setTheme("sepia");
    store.toggleTheme();
    QCOMPARE(store.state().theme, std::string("dark"));
  }

  void navigationHistory() {
    liro::ui::NavigationService navigation;
    std::vector<std::string> seen;
    navigation.subscribe([&](const std::string& path) { seen.push_back(path); });
    QCOMPARE(navigation.currentPath(), std::string("/"));
    navigation.push("/abc");
    navigation.refresh();
    navigation.push("/def");
    navigation.back();
    navigation.forward();
    navigation.replace("/ghi");
    // The entries are now "/", "/abc", "/ghi", as replace swapped out "/def"; going back lands on
    // "/abc", and the push then drops "/ghi", so nothing is left ahead.
    navigation.back();
    navigation.push("/new");
    QVERIFY(!navigation.canGoForward());
    QCOMPARE(seen, (std::vector<std::string>{"/abc", "/abc", "/def", "/abc", "/def", "/ghi", "/abc", "/new"}));
  }
};

QTEST_MAIN(UiStateTest)
#include "test_ui_state.moc"
