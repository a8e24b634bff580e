/*
 * Checks the native menu as plain data, and the dispatcher that installs it, without a real native
 * menu. buildNativeMenuModel turns two flags, has-document and has-path, into submenus, which the
 * tests flatten and compare with literal tables and JSON text. The dispatcher tests pass lambdas
 * for the apply step, the command handlers and the log, so effects show up in a counter or a
 * vector. The dispatcher keeps its handlers and the last installed model between calls, so the
 * order of install and dispatch calls within a test matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/core/native_menu_model.h"

using namespace liro;

namespace {
// Flattens the submenus to their command rows in menu order, leaving out separators and predefined
// items. The result points into the model, so the model must outlive it and must not be a
// temporary.
std::vector<const NativeMenuItem*> commands(const std::vector<NativeSubmenu>& model) {
  std::vector<const NativeMenuItem*> found;
  for (const auto& submenu : model) {
    for (const auto& item : submenu.items) {
      if (item.kind == "command") found.push_back(&item);
    }
  }
  return found;
}
}  // namespace

TEST(NativeMenuModel, FiveSubmenusFourteenCommandsInOrder) {
  auto model = buildNativeMenuModel({true, false});
  std::vector<std::string> submenus;
  for (const auto& submenu : model) submenus.push_back(submenu.id + "|" + submenu.text);
  // Id and label are joined into one string, so a single vector comparison covers both of them and
  // the order.
  EXPECT_EQ(submenus, (std::vector<std::string>{"liro.menu.app|LIRO Desktop", "liro.menu.file|File",
                                                "liro.menu.edit|Edit", "liro.menu.view|View",
                                                "liro.menu.window|Window"}));
  std::vector<std::string> rows;
  for (const auto* item : commands(model)) {
    // A command must carry a text, since the optional is dereferenced without a check. A missing
    // accelerator is allowed and becomes "-", as in the export rows.
    rows.push_back(item->id + "|" + *item->text + "|" + item->action + "|" + item->accelerator.value_or("-"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "liro.app.quit|Quit LIRO Desktop|quitApp|CmdOrCtrl+Q",
                      "liro.file.open|Open .liro...|openLiro|CmdOrCtrl+O",
                      "liro.file.save|Save .liro|saveLiro|CmdOrCtrl+S",
                      "liro.file.saveAs|Save .liro As...|saveLiroAs|CmdOrCtrl+Shift+S",
                      "liro.file.exportWordDocument|Export Word Document|exportWordDocument|-",
                      "liro.file.exportPdfDocument|Export PDF Document|exportPdfDocument|-",
                      "liro.file.exportMarkdown|Export Markdown|exportMarkdown|-",
                      "liro.file.exportHtml|Export HTML|exportHtml|-",
                      "liro.file.exportDocx|Export DOCX|exportDocx|-",
                      "liro.file.exportPdf|Export PDF Text Print-out|exportPdf|-",
                      "liro.file.exportJson|Export JSON|exportJson|-",
                      "liro.file.closeWindow|Close Window|closeWindow|CmdOrCtrl+W",
                      "liro.view.toggleSplit|Toggle Split View|toggleSplit|CmdOrCtrl+1",
                      "liro.view.toggleTheme|Toggle Light/Dark|toggleTheme|CmdOrCtrl+Shift+L",
                  }));
  // The model's own count must agree with the rows above: 1 under LIRO Desktop, 11 under File and
  // 2 under View. Edit and Window add none, as they hold no commands.
  EXPECT_EQ(countCommandItems(model), 14);
  std::vector<std::string> edit;
  // Index 2 is the Edit submenu in the order checked above. Its predefined entries are identified
  // by their item field, not by an id or a text.
  for (const auto& item : model[2].items) edit.push_back(item.kind == "separator" ? "-" : item.item);
  EXPECT_EQ(edit, (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "SelectAll"}));
  EXPECT_EQ(model[0].items[0].item, "About");
  // A predefined item can carry a label of its own, which is why text is an optional here.
  EXPECT_EQ(model[0].items[0].text, std::optional<std::string>("About LIRO Desktop"));
  EXPECT_EQ(model[4].items[1].text, std::optional<std::string>("Zoom"));
}

TEST(NativeMenuModel, DocumentCommandsFollowHasDocumentOnly) {
  const std::vector<std::string> documentCommands{"liro.file.save",
                                                  "liro.file.saveAs",
                                                  "liro.file.exportWordDocument",
                                                  "liro.file.exportPdfDocument",
                                                  "liro.file.exportMarkdown",
                                                  "liro.file.exportHtml",
                                                  "liro.file.exportDocx",
                                                  "liro.file.exportPdf",
                                                  "liro.file.exportJson"};
  // The four flag pairs include a path without a document, which must still leave the document
  // commands disabled.
  for (bool hasDocument : {false, true}) {
    for (bool hasPath : {false, true}) {
      const auto model = buildNativeMenuModel({hasDocument, hasPath});
      for (const auto* item : commands(model)) {
        const bool documentOnly =
            std::find(documentCommands.begin(), documentCommands.end(), item->id) != documentCommands.end();
        // Commands outside the list, such as liro.file.open and liro.file.closeWindow, stay
        // enabled with no document. The id in the message tells which of the 4 x 14 checks failed.
        EXPECT_EQ(item->enabled, documentOnly ? hasDocument : true) << item->id;
      }
    }
  }
  // The path flag leaves no trace in the JSON, in line with the dispatcher test below, where a
  // change of that flag alone is reported as unchanged. The document flag flips enabled values and
  // so changes the text.
  EXPECT_EQ(stringifyJson(nativeMenuModelToJson(buildNativeMenuModel({true, false}))),
            stringifyJson(nativeMenuModelToJson(buildNativeMenuModel({true, true}))));
  EXPECT_NE(stringifyJson(nativeMenuModelToJson(buildNativeMenuModel({true, false}))),
            stringifyJson(nativeMenuModelToJson(buildNativeMenuModel({false, false}))));
}

TEST(NativeMenuModel, JsonTextNamesTheMenuAndItsItems) {
  Json json = nativeMenuModelToJson(buildNativeMenuModel({false, false}));
  EXPECT_EQ(json["id"], "liro.app.menu");
  // Index 1 is File and its second row is Save. Comparing the dumped text pins the member order as
  // well as the values, and enabled is false because no document is open.
  EXPECT_EQ(json["items"][1]["items"][1].dump(),
            R"({"kind":"command","id":"liro.file.save","text":"Save .liro","action":"saveLiro","accelerator":"CmdOrCtrl+S","enabled":false})");
  // Members without a value are left out instead of being written as null, so a separator consists
  // of its kind alone.
  EXPECT_EQ(json["items"][1]["items"][3].dump(), R"({"kind":"separator"})");
  EXPECT_EQ(json["items"][2]["items"][0].dump(), R"({"kind":"predefined","item":"Undo"})");
}

TEST(NativeMenuDispatcher, InstallsOnlyChangedModelsAndAlwaysReplacesHandlers) {
  std::vector<std::string> logged;
  // The log callback holds a reference to logged, so the vector is declared first and outlives the
  // dispatcher.
  NativeMenuDispatcher dispatcher([&](const std::string& line) { logged.push_back(line); });
  int applied = 0;
  auto apply = [&](const std::vector<NativeSubmenu>&) { ++applied; };
  std::vector<std::string> ran;

  // Outside the native runtime apply is not called, yet the command count is still reported and
  // the handlers are taken over, so the dispatch below runs "outside".
  MenuInstallResult outside = dispatcher.install(false, {true, false}, {{"saveLiro", [&] { ran.push_back("outside"); }}}, apply);
  EXPECT_FALSE(outside.installed);
  EXPECT_EQ(outside.commandCount, 14);
  EXPECT_EQ(outside.reason, std::optional<std::string>("not_native_runtime"));
  dispatcher.dispatch("saveLiro");
  EXPECT_EQ(ran, std::vector<std::string>{"outside"});

  MenuInstallResult first = dispatcher.install(true, {false, false}, {{"saveLiro", [&] { ran.push_back("first"); }}}, apply);
  EXPECT_TRUE(first.installed);
  EXPECT_FALSE(first.reason);
  // Only the path flag differs from the previous install, so the menu is the same and apply is
  // skipped. The handlers are replaced all the same: the dispatch must run "second", since a kept
  // "first" would act on stale captures.
  MenuInstallResult same = dispatcher.install(true, {false, true}, {{"saveLiro", [&] { ran.push_back("second"); }}}, apply);
  EXPECT_FALSE(same.installed);
  EXPECT_EQ(same.reason, std::optional<std::string>("unchanged"));
  dispatcher.dispatch("saveLiro");
  EXPECT_EQ(ran.back(), "second");
  // The document flag now changes the menu, which makes this the second apply among four installs.
  // The empty handler map replaces the previous one, so saveLiro no longer has a handler.
  MenuInstallResult opened = dispatcher.install(true, {true, true}, {}, apply);
  EXPECT_TRUE(opened.installed);
  EXPECT_EQ(applied, 2);

  dispatcher.dispatch("saveLiro");  // no handler any more: nothing runs, nothing is logged
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_TRUE(logged.empty());
}

TEST(NativeMenuDispatcher, AFailedInstallIsRetriedAndAFailedHandlerIsLogged) {
  std::vector<std::string> logged;
  NativeMenuDispatcher dispatcher([&](const std::string& line) { logged.push_back(line); });
  auto failing = [](const std::vector<NativeSubmenu>&) { throw std::runtime_error("menu service down"); };
  // The exception from apply passes through install, and the model must not be remembered as
  // installed. Otherwise the retry below, with the same flags, would come back as unchanged and
  // the menu would never be applied.
  EXPECT_THROW(dispatcher.install(true, {true, false}, {}, failing), std::runtime_error);
  EXPECT_FALSE(dispatcher.lastInstalledJson());
  MenuInstallResult retried = dispatcher.install(true, {true, false},
                                                 {{"openLiro", [] { throw std::runtime_error("dialog broke"); }}},
                                                 [](const std::vector<NativeSubmenu>&) {});
  EXPECT_TRUE(retried.installed);
  // An exception from a handler ends inside dispatch and becomes one log line: a fixed prefix, the
  // action name and the text of what().
  dispatcher.dispatch("openLiro");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "LIRO native menu action failed: openLiro dialog broke");
}
