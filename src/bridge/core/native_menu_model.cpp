/*
 * Builds the menu as plain data, turns it into JSON, and routes chosen commands to handlers. An
 * install swaps the handler table, builds the model from the state, and compares its JSON with
 * that of the last menu applied; the platform menu is rebuilt only when the two differ. Dispatch
 * looks an action name up in the current table, so the action texts in the model must match the
 * keys the caller hands in.
 */
#include "bridge/core/native_menu_model.h"

#include <exception>
#include <iostream>

namespace liro {

namespace {
// The action is what dispatch looks up; the id takes no part in that. Without an accelerator the
// field stays empty and is left out of the JSON.
NativeMenuItem command(std::string id, std::string text, std::string action, bool enabled,
                       std::optional<std::string> accelerator = std::nullopt) {
  NativeMenuItem item;
  item.kind = "command";
  item.id = std::move(id);
  item.text = std::move(text);
  item.action = std::move(action);
  item.enabled = enabled;
  item.accelerator = std::move(accelerator);
  return item;
}

// The name of the standard item goes into the item field; without a text the JSON carries no label
// for it.
NativeMenuItem predefined(std::string which, std::optional<std::string> text = std::nullopt) {
  NativeMenuItem item;
  item.kind = "predefined";
  item.item = std::move(which);
  item.text = std::move(text);
  return item;
}

NativeMenuItem separator() {
  NativeMenuItem item;
  item.kind = "separator";
  return item;
}
}  // namespace

// The state changes only enabled flags: without a document the two save commands and the seven
// exports are disabled, but they stay in the list, so the menu keeps its shape.
std::vector<NativeSubmenu> buildNativeMenuModel(const NativeMenuState& state) {
  const bool document = state.hasDocument;
  return {
      {"liro.menu.app",
       "LIRO Desktop",
       {predefined("About", "About LIRO Desktop"), separator(), predefined("Services"), separator(),
        predefined("Hide", "Hide LIRO Desktop"), predefined("HideOthers"), predefined("ShowAll"), separator(),
        command("liro.app.quit", "Quit LIRO Desktop", "quitApp", true, "CmdOrCtrl+Q")}},
      {"liro.menu.file",
       "File",
       {command("liro.file.open", "Open .liro...", "openLiro", true, "CmdOrCtrl+O"),
        command("liro.file.save", "Save .liro", "saveLiro", document, "CmdOrCtrl+S"),
        command("liro.file.saveAs", "Save .liro As...", "saveLiroAs", document, "CmdOrCtrl+Shift+S"), separator(),
        command("liro.file.exportWordDocument", "Export Word Document", "exportWordDocument", document),
        command("liro.file.exportPdfDocument", "Export PDF Document", "exportPdfDocument", document),
        command("liro.file.exportMarkdown", "Export Markdown", "exportMarkdown", document),
        command("liro.file.exportHtml", "Export HTML", "exportHtml", document),
        command("liro.file.exportDocx", "Export DOCX", "exportDocx", document),
        command("liro.file.exportPdf", "Export PDF Text Print-out", "exportPdf", document),
        command("liro.file.exportJson", "Export JSON", "exportJson", document), separator(),
        command("liro.file.closeWindow", "Close Window", "closeWindow", true, "CmdOrCtrl+W")}},
      {"liro.menu.edit",
       "Edit",
       {predefined("Undo"), predefined("Redo"), separator(), predefined("Cut"), predefined("Copy"),
        predefined("Paste"), predefined("SelectAll")}},
      {"liro.menu.view",
       "View",
       {command("liro.view.toggleSplit", "Toggle Split View", "toggleSplit", true, "CmdOrCtrl+1"),
        command("liro.view.toggleTheme", "Toggle Light/Dark", "toggleTheme", true, "CmdOrCtrl+Shift+L"), separator(),
        predefined("Fullscreen", "Enter Full Screen")}},
      {"liro.menu.window",
       "Window",
       {predefined("Minimize"), predefined("Maximize", "Zoom"), predefined("BringAllToFront")}},
  };
}

// install compares this JSON as text to detect a changed menu, so a property left out here could
// change without the menu being rebuilt. Since enabled is included, going from no document to one
// flips nine flags and gives a different text.
Json nativeMenuModelToJson(const std::vector<NativeSubmenu>& model) {
  Json items = Json::array();
  for (const auto& submenu : model) {
    Json entries = Json::array();
    for (const auto& item : submenu.items) {
      Json entry = Json::object();
      entry["kind"] = item.kind;
      if (item.kind == "command") {
        entry["id"] = item.id;
        entry["text"] = item.text.value_or("");
        entry["action"] = item.action;
        if (item.accelerator) entry["accelerator"] = *item.accelerator;
        entry["enabled"] = item.enabled;
      } else if (item.kind == "predefined") {
        entry["item"] = item.item;
        if (item.text) entry["text"] = *item.text;
      }
      entries.push_back(std::move(entry));
    }
    items.push_back(Json{{"id", submenu.id}, {"text", submenu.text}, {"items", std::move(entries)}});
  }
  return Json{{"id", kNativeMenuId}, {"items", std::move(items)}};
}

// Predefined items and separators do not count; the built model has 1 command in the app menu, 11
// under File and 2 under View, 14 together.
int countCommandItems(const std::vector<NativeSubmenu>& model) {
  int count = 0;
  for (const auto& submenu : model) {
    for (const auto& item : submenu.items) count += item.kind == "command" ? 1 : 0;
  }
  return count;
}

NativeMenuDispatcher::NativeMenuDispatcher(Log log) : log_(std::move(log)) {
  // dispatch calls log_ unchecked from its catch blocks, where an empty std::function would throw
  // out of it.
  if (!log_) log_ = [](const std::string& line) { std::cerr << line << '\n'; };
}

MenuInstallResult NativeMenuDispatcher::install(bool nativeRuntime, const NativeMenuState& state, Handlers handlers,
                                                const Apply& apply) {
  // Swapped before the early returns, so even an unchanged menu runs the new handlers from now on.
  handlers_ = std::move(handlers);
  const std::vector<NativeSubmenu> model = buildNativeMenuModel(state);
  MenuInstallResult result;
  result.commandCount = countCommandItems(model);
  if (!nativeRuntime) {
    result.reason = "not_native_runtime";
    return result;
  }
  std::string json = stringifyJson(nativeMenuModelToJson(model));
  if (lastInstalled_ && *lastInstalled_ == json) {
    result.reason = "unchanged";
    return result;
  }
  apply(model);
  lastInstalled_ = std::move(json);
  result.installed = true;
  return result;
}

void NativeMenuDispatcher::dispatch(const std::string& action) {
  auto found = handlers_.find(action);
  // An action without an entry, or with an empty function, is ignored; calling an empty one would
  // throw and be logged as a failure.
  if (found == handlers_.end() || !found->second) return;
  // The handler may replace the table (a reinstall); run a copy.
  Handler handler = found->second;
  try {
    handler();
  } catch (const std::exception& e) {
    log_("LIRO native menu action failed: " + action + " " + e.what());
  } catch (...) {
    log_("LIRO native menu action failed: " + action + " unknown failure");
  }
}

}  // namespace liro
