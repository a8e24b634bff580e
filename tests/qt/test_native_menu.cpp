// The native application menu on the real main window inside a stand-in host: its items, their
// shortcuts and enabled states, re-installs only on change, the commands it runs; and the small
// menu without the host.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

#include "native_session_fixture.h"

using liro::test::NativeSessionFixture;

namespace {

// Searches by object name through everything below the menu bar, because findChild is recursive.
// It gives null when nothing has that name, which the small-menu test uses to show that an item is
// absent.
QAction* action(liro::ui::MainWindow& window, const char* id) { return window.menuBar()->findChild<QAction*>(id); }

// Turns a menu into a list of texts with "-" for each separator, so that one comparison checks
// wording, order and grouping together.
QStringList menuEntries(liro::ui::MainWindow& window, const char* menuId) {
  QStringList entries;
  auto* menu = window.menuBar()->findChild<QMenu*>(menuId);
  // An unknown menu gives the single entry "missing", so the comparison fails with a readable
  // difference instead of a crash on a null pointer.
  if (!menu) return {"missing"};
  for (QAction* item : menu->actions()) entries << (item->isSeparator() ? "-" : item->text());
  return entries;
}
}  // namespace

// Each private slot is a separate test with a fixture of its own, so no window, script or settings
// pass from one test to the next.
class NativeMenuTest : public QObject {
  Q_OBJECT

 private slots:
  // The table checks each command by its object name, and the lists after it check what each menu
  // shows and in which order. Both are needed: a command in the wrong menu would pass the table
  // alone.
  void theMenuHasItsFiveSubmenusAndFourteenCommands() {
    NativeSessionFixture f;
    QStringList titles;
    for (QAction* menu : f.window->menuBar()->actions()) titles << menu->text();
    QCOMPARE(titles, (QStringList{"LIRO Desktop", "File", "Edit", "View", "Window"}));
    QCOMPARE(f.window->menuBar()->objectName(), QString("liro.app.menu"));

    // An empty key sequence is a check too: the seven export commands must have no shortcut at
    // all.
    struct Row {
      const char* id;
      const char* label;
      QKeySequence keys;
    } rows[] = {
        {"liro.app.quit", "Quit LIRO Desktop", QKeySequence("Ctrl+Q")},
        {"liro.file.open", "Open .liro...", QKeySequence("Ctrl+O")},
        {"liro.file.save", "Save .liro", QKeySequence("Ctrl+S")},
        {"liro.file.saveAs", "Save .liro As...", QKeySequence("Ctrl+Shift+S")},
        {"liro.file.exportWordDocument", "Export Word Document", QKeySequence()},
        {"liro.file.exportPdfDocument", "Export PDF Document", QKeySequence()},
        {"liro.file.exportMarkdown", "Export Markdown", QKeySequence()},
        {"liro.file.exportHtml", "Export HTML", QKeySequence()},
        {"liro.file.exportDocx", "Export DOCX", QKeySequence()},
        {"liro.file.exportPdf", "Export PDF Text Print-out", QKeySequence()},
        {"liro.file.exportJson", "Export JSON", QKeySequence()},
        {"liro.file.closeWindow", "Close Window", QKeySequence("Ctrl+W")},
        {"liro.view.toggleSplit", "Toggle Split View", QKeySequence("Ctrl+1")},
        {"liro.view.toggleTheme", "Toggle Light/Dark", QKeySequence("Ctrl+Shift+L")},
    };
    for (const auto& row : rows) {
      QAction* item = action(*f.window, row.id);
      // The id becomes the failure message, and a failed check leaves the test here, before the
      // null item is used below.
      QVERIFY2(item, row.id);
      QCOMPARE(item->text(), QString(row.label));
      QCOMPARE(item->shortcut(), row.keys);
    }
    // The install's own count has to match the fourteen rows above. Entries such as "Print…" or
    // "Undo" appear in the menus but are not part of this count.
    QCOMPARE(f.window->lastMenuInstall().commandCount, 14);

    QCOMPARE(menuEntries(*f.window, "liro.menu.file"),
             (QStringList{"Open .liro...", "Save .liro", "Save .liro As...", "-", "Export Word Document",
                          "Export PDF Document", "Export Markdown", "Export HTML", "Export DOCX",
                          "Export PDF Text Print-out", "Export JSON", "-", "Keep structure on import",
                          "PDF import settings…", "PDF Paper Size", "-", "Print…", "-", "Close Window"}));
    QCOMPARE(menuEntries(*f.window, "liro.menu.edit"),
             (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    QCOMPARE(menuEntries(*f.window, "liro.menu.view"),
             (QStringList{"Toggle Split View", "Toggle Light/Dark", "-", "Enter Full Screen"}));
#ifndef Q_OS_MACOS
    // Services, hiding and Bring All to Front belong to macOS only.
    QCOMPARE(menuEntries(*f.window, "liro.menu.app"), (QStringList{"About LIRO Desktop", "-", "Quit LIRO Desktop"}));
    QCOMPARE(menuEntries(*f.window, "liro.menu.window"), (QStringList{"Minimize", "Zoom"}));
#endif
  }

  // Walks the menu through three states: document open, no document, document open again. A
  // re-install is expected only where an enabled state changes; a theme change in between must
  // leave the menu alone.
  void documentCommandsFollowTheOpenDocumentAndOnlyChangesReinstall() {
    NativeSessionFixture f;
    for (const char* id : {"liro.file.save", "liro.file.exportPdf", "liro.file.exportWordDocument",
                           "liro.file.exportPdfDocument"}) {
      QVERIFY2(action(*f.window, id)->isEnabled(), id);
    }

    // The test never asks for a refresh here, so the change in the store alone has to bring about
    // the new install.
    f.context->store->setCurrent(std::nullopt);
    QVERIFY(f.window->lastMenuInstall().installed);
    for (const char* id : {"liro.file.save", "liro.file.saveAs", "liro.file.exportWordDocument",
                           "liro.file.exportPdfDocument", "liro.file.exportMarkdown", "liro.file.exportHtml",
                           "liro.file.exportDocx", "liro.file.exportPdf", "liro.file.exportJson"}) {
      QVERIFY2(!action(*f.window, id)->isEnabled(), id);
    }
    // These commands make sense without a document, so they must stay enabled when the others go
    // grey.
    for (const char* id : {"liro.file.open", "liro.file.closeWindow", "liro.app.quit", "liro.view.toggleSplit"}) {
      QVERIFY2(action(*f.window, id)->isEnabled(), id);
    }

    // The pointer is kept to show that the very same menu bar object survives the theme change,
    // not just an equal one.
    QMenuBar* before = f.window->menuBar();
    // The theme is toggled twice, first directly and then through the menu, so the second toggle
    // has to lead back to this value.
    const std::string theme = f.context->ui.state().theme;
    f.context->ui.toggleTheme();
    QVERIFY(!f.window->lastMenuInstall().installed);
    QCOMPARE(f.window->lastMenuInstall().reason, std::optional<std::string>("unchanged"));
    QCOMPARE(f.window->menuBar(), before);

    // The handlers of the latest install still answer the old menu's items.
    action(*f.window, "liro.view.toggleTheme")->trigger();
    // QTRY_COMPARE keeps the event loop running until the value matches or time runs out, so the
    // command need not be finished when trigger() returns.
    QTRY_COMPARE(q(f.context->ui.state().theme), q(theme));

    // Opening a document enables the document commands again, so the menu differs from the last
    // one installed and must be put in anew.
    f.window->handleRoute("/default");
    QVERIFY(f.window->lastMenuInstall().installed);
    QVERIFY(action(*f.window, "liro.file.save")->isEnabled());
  }

  void commandsRunTheirActions() {
    NativeSessionFixture f;
    // Fixes the starting point, so the two toggles must give split, editor, split whatever mode
    // the fixture starts in.
    f.context->ui.setViewMode("split");
    action(*f.window, "liro.view.toggleSplit")->trigger();
    QTRY_COMPARE(q(f.context->ui.state().viewMode), QString("editor"));
    action(*f.window, "liro.view.toggleSplit")->trigger();
    QTRY_COMPARE(q(f.context->ui.state().viewMode), QString("split"));

    const std::string chosen = (f.documentsDir() + "/LIRO/menu.liro").toStdString();
    f.script.saveAnswers = {chosen};
    action(*f.window, "liro.file.saveAs")->trigger();
    QTRY_COMPARE(q(f.status()), QString("로컬 저장됨: menu.liro"));

    // An empty answer stands for a cancelled dialog. Nothing is opened then, so the call counter
    // is what shows that the command ran.
    f.script.openAnswers = {std::nullopt};
    action(*f.window, "liro.file.open")->trigger();
    QTRY_COMPARE(f.script.openCalls, 1);

    action(*f.window, "liro.file.exportMarkdown")->trigger();
    // Counts the files without looking at their names: one export must leave exactly one file.
    QTRY_VERIFY(QDir(QString::fromStdString(f.context->downloadsDir)).entryList(QDir::Files).size() == 1);
  }

  // Quit and Close Window both have to pass the unsaved-changes prompt. Cancel leaves the edit
  // unsaved, which is why the second command asks again and can be answered with Discard.
  void quitWithUnsavedChangesAsksFirst() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.commands().openNativeDocumentPaths({path});
    f.context->store->setTitle("Edited");
    f.script.messageAnswers = {"Cancel"};
    action(*f.window, "liro.app.quit")->trigger();
    QTRY_COMPARE(f.script.messageCalls, 1);
    QVERIFY(f.window->isVisible());
    QCOMPARE(q(f.status()), QString("닫기 취소됨: 저장되지 않은 변경을 유지합니다."));

    f.script.messageAnswers = {"Discard"};
    action(*f.window, "liro.file.closeWindow")->trigger();
    QTRY_VERIFY(!f.window->isVisible());
  }

  // Passing false builds the fixture without the host, where the menu bar keeps one File menu and
  // the native commands have no items.
  void withoutTheHostTheSmallMenuStays() {
    NativeSessionFixture f(false);
    QStringList titles;
    for (QAction* menu : f.window->menuBar()->actions()) titles << menu->text();
    QCOMPARE(titles, QStringList{"&File"});
    QStringList entries;
    for (QAction* item : f.window->menuBar()->actions().first()->menu()->actions()) {
      entries << (item->isSeparator() ? "-" : item->text());
    }
    QCOMPARE(entries,
             (QStringList{"Keep structure on import", "PDF import settings…", "PDF Paper Size", "-", "Print…", "-",
                          "Close Window", "Quit LIRO Desktop"}));
    QVERIFY(!action(*f.window, "liro.file.save"));
    // A refresh still counts the fourteen commands it would have installed, but installs none and
    // gives the reason. The last check makes sure that the bar was not touched.
    f.window->refreshNativeMenu();
    QVERIFY(!f.window->lastMenuInstall().installed);
    QCOMPARE(f.window->lastMenuInstall().commandCount, 14);
    QCOMPARE(f.window->lastMenuInstall().reason, std::optional<std::string>("not_native_runtime"));
    QCOMPARE(f.window->menuBar()->actions().size(), 1);
  }
};

// QTEST_MAIN supplies a main() with a QApplication. The .moc include after it is needed because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(NativeMenuTest)
#include "test_native_menu.moc"
