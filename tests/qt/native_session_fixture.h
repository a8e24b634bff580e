// A main window on a data folder and a Documents folder of the test's own, inside a stand-in host
// (its own command bus with the drain and read commands over a pending-open queue) or without
// one, with dialogs that give scripted answers.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_text.h"
#include "base/files.h"
#include "bridge/core/native_handoff.h"
#include "bridge/host_bridge.h"
#include "bridge/native_document_session.h"
#include "host/core/host_bus.h"
#include "host/core/open_paths.h"
#include "model/document.h"
#include "model/document_file.h"
#include "ui/app_context.h"
#include "ui/main_window.h"

namespace liro::test {

// Answers for the dialogs, taken in order; an empty queue cancels. A hook runs inside the dialog
// (as the user would, while it is open) before it answers.
struct DialogScript {
  // An entry may itself be nullopt, which scripts a cancel ahead of later answers: {nullopt,
  // "a.liro"} cancels the first call and answers the second.
  std::deque<std::optional<std::string>> openAnswers;
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::string> messageAnswers;
  std::function<void()> duringSave;
  std::function<void()> duringMessage;
  // Counted on entry, so a hook running inside a dialog already sees that call included.
  int openCalls = 0;
  int saveCalls = 0;
  int messageCalls = 0;
  std::string lastSaveDefault;
  // Shared by the open and save dialogs: whichever was called last overwrites it.
  std::vector<bridge::FileFilter> lastFilters;
  std::string lastMessage;
  std::vector<std::string> lastButtons;
};

class ScriptedDialogs : public bridge::HostDialogs {
 public:
  // Keeps a reference, not a copy, so a test can go on queueing answers after the window has taken
  // ownership of the dialogs. The script must outlive this object.
  explicit ScriptedDialogs(DialogScript& script) : script_(script) {}
  std::optional<std::string> openFile(QWidget*, const std::string&, const std::vector<bridge::FileFilter>& filters) override {
    ++script_.openCalls;
    script_.lastFilters = filters;
    return take(script_.openAnswers);
  }
  std::optional<std::string> saveFile(QWidget*, const std::string&, const std::string& defaultPath,
                                      const std::vector<bridge::FileFilter>& filters) override {
    ++script_.saveCalls;
    script_.lastSaveDefault = defaultPath;
    script_.lastFilters = filters;
    // The hook runs before the answer is taken, so it can still queue the answer this very call
    // returns.
    if (script_.duringSave) script_.duringSave();
    return take(script_.saveAnswers);
  }
  std::string message(QWidget*, const std::string& text, const std::string&, const std::vector<std::string>& buttons) override {
    ++script_.messageCalls;
    script_.lastMessage = text;
    script_.lastButtons = buttons;
    if (script_.duringMessage) script_.duringMessage();
    // There is no optional here: an empty queue gives an empty string in place of a button.
    if (script_.messageAnswers.empty()) return {};
    std::string answer = script_.messageAnswers.front();
    script_.messageAnswers.pop_front();
    return answer;
  }

 private:
  // Removes the front answer, so each one serves a single call. A queued nullopt and an empty
  // queue look the same to the caller.
  static std::optional<std::string> take(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  DialogScript& script_;
};

class NativeSessionFixture {
 public:
  // native: inside the stand-in host; queued: paths waiting in its queue before the window starts.
  explicit NativeSessionFixture(bool native = true, std::vector<std::string> queued = {},
                                const std::function<void(NativeSessionFixture&)>& beforeWindow = {})
      : queue(queued) {
    // Set before the context and window exist, so that both start with it in place. The variable
    // belongs to the whole process and the destructor leaves it set; the next fixture overwrites
    // it.
    qputenv("LIRO_DOCUMENTS_DIR", documentsDir().toUtf8());
    std::filesystem::create_directories(elsewhere().toStdString());
    bus.addCommand(kDrainNativeOpenPathsCommand, [this](const Json&) { return Json(queue.takeAll()); });
    bus.addCommand(kReadNativeLiroDocumentCommand, [](const Json& args) -> Json {
      const std::string path = args.at("path").get<std::string>();
      // The extension is checked before the disk is touched, so a wrong name gives this message
      // even when the file does not exist.
      if (!isLiroDocumentPath(path)) throw HostCommandFailure{"file does not have a .liro extension"};
      std::string error;
      auto text = readFileBytes(path, &error);
      if (!text) throw HostCommandFailure{"failed to read .liro document: " + error};
      // The file's text goes back as one JSON string, not as a parsed document.
      return *text;
    });
    context = ui::AppContext::open(data.path().toStdString(), native);
    context->downloadsDir = (root.path() + "/Downloads").toStdString();
    // Must come before the window is built from this context. With `native` false the commands are
    // still registered on the bus, but the context is not pointed at it.
    if (native) context->hostBus = &bus;
    // The context, bus and queue are ready here but `window` is still null, so the hook must not
    // call commands(), status() or statusKind().
    if (beforeWindow) beforeWindow(*this);
    window = std::make_unique<ui::MainWindow>(context.get());
    // Installed before the window is shown and events run, so a dialog opened by either gets a
    // scripted answer.
    window->hostBridge()->setDialogs(std::make_unique<ScriptedDialogs>(script));
    window->show();
    QCoreApplication::processEvents();
  }
  ~NativeSessionFixture() {
    // The window was given a raw pointer to the context, so it has to go first.
    window.reset();
    context.reset();
  }

  QString documentsDir() const { return root.path() + "/Documents"; }
  QString elsewhere() const { return root.path() + "/elsewhere"; }
  bridge::NativeDocumentCommands& commands() { return *window->documentCommands(); }
  // Reads the store afresh on each call, so a test sees the present document without holding on to
  // an old one.
  const std::optional<DocumentRecord>& current() { return context->store->current(); }
  // Gives an empty string when no status has been set, so tests can compare without a null check.
  std::string status() const { return window->lastStatus() ? window->lastStatus()->text : std::string(); }
  std::string statusKind() const { return window->lastStatus() ? window->lastStatus()->kind : std::string(); }

  // A valid `.liro` file with a document of its own id; returns its path.
  std::string writeDocumentFile(const QString& folder, const std::string& fileName, const std::string& id,
                                const std::string& title) {
    return writeFile(folder, fileName, id, title);
  }
  // A folder that already exists is fine, and missing parents are made as well.
  static void ensureFolder(const QString& folder) { std::filesystem::create_directories(folder.toStdString()); }
  // Static, so a file can be written before any fixture is built. The fixed `now` keeps the
  // creation time given to the record the same on every run.
  static std::string writeFile(const QString& folder, const std::string& fileName, const std::string& id,
                               const std::string& title) {
    CreateDocumentOptions options;
    options.id = id;
    options.workspaceId = "local-workspace";
    options.title = title;
    options.now = "2026-01-01T00:00:00.000Z";
    ensureFolder(folder);
    const std::string path = (folder + "/" + QString::fromStdString(fileName)).toStdString();
    FileResult written = writeFileAtomically(path, serializeDocumentFile(createDocumentRecord(options)));
    // Throws at once, so a failed setup is not mistaken for a failure of the behaviour under test.
    if (!written.ok) throw std::runtime_error(written.error);
    return path;
  }

  // The host's announcement of an open request (the bus's emit, which Qt's keyword hides).
#pragma push_macro("emit")
#undef emit
  void announce(const Json& payload) { bus.emit(kNativeOpenDocumentEvent, payload); }
#pragma pop_macro("emit")

  // An unreadable or missing file reads as "", the same as an empty one.
  static std::string readText(const std::string& path) { return readFileBytes(path).value_or(""); }
  // Parses what is on disk, so a test can check what was really saved apart from what the store
  // holds.
  static Json fileDocument(const std::string& path) { return parseDocumentFile(readText(path))["document"]; }

  // Members are destroyed in reverse order, so the two folders declared first are removed last,
  // after the window, context, script and bus are gone.
  QTemporaryDir root;
  QTemporaryDir data;
  HostBus bus;
  PendingNativeOpenPaths queue;
  DialogScript script;
  std::unique_ptr<ui::AppContext> context;
  std::unique_ptr<ui::MainWindow> window;
};

}  // namespace liro::test
