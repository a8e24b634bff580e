// The `.liro` file commands of the real main window inside a stand-in host: Save, Save As, Open,
// Open Recent, opening at the operating system's request, the unsaved-changes prompt, the close
// guard, the file scope of writes and the Save/Open keys; and Save without the host.
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QtTest>

#include <filesystem>
#include <vector>

#include "bridge/core/native_session.h"
#include "host/desktop_host.h"
#include "native_session_fixture.h"
#include "store/key_value_store.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"

using liro::Json;
using liro::test::NativeSessionFixture;

namespace {
// Lets every queued call run and waits, however long the machine takes, until each editor has its
// body in and its save delay has run out (the save done).
void settle() {
  // One turn first, so that queued calls which start a load or create an editor have run before
  // the editors are collected.
  QCoreApplication::processEvents();
  // An editor may be deleted while the loop below waits. QPointer then turns null, which counts as
  // settled, where a plain pointer would dangle.
  std::vector<QPointer<liro::ui::DocumentEditorView>> editors;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* editor = qobject_cast<liro::ui::DocumentEditorView*>(widget)) editors.emplace_back(editor);
  }
  for (const auto& editor : editors) {
    // The limit of 60000 ms is one minute for each editor, and the wait ends as soon as the
    // condition holds. On a timeout the macro returns from settle() only: the test is marked as
    // failed, but its remaining lines still run.
    QTRY_VERIFY_WITH_TIMEOUT(!editor || (!editor->isLoadingBody() && !editor->debouncer().isPending()), 60000);
  }
  // A last turn delivers whatever the finished loads and saves have queued in the meantime.
  QCoreApplication::processEvents();
}
}  // namespace

// Dialogs are played from f.script: a test sets the answers before the command that asks, because
// the command uses them before it returns. The call counters add up over a whole test, so later
// checks compare with a running total. Status texts are compared literally, so a change of wording
// has to be made here too.
class NativeSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void saveWithoutAnOpenDocumentWritesNothing() {
    NativeSessionFixture f;
    f.context->store->setCurrent(std::nullopt);
    QVERIFY(!f.commands().saveCurrentDocument());
    QCOMPARE(q(f.status()), QString("열린 문서가 없습니다."));
    QCOMPARE(q(f.statusKind()), QString("error"));
    QCOMPARE(f.script.saveCalls, 0);
    // A save that gets as far as the dialog creates this folder, as the next test shows. Its
    // absence means that the refused save stopped earlier.
    QVERIFY(!std::filesystem::exists((f.documentsDir() + "/LIRO").toStdString()));
  }

  // Follows one document through its first two saves: the first asks and records the chosen path
  // in the session, the second finds that path and writes without asking.
  void firstSaveAsksInTheDefaultFolderThenSaveReusesTheFile() {
    NativeSessionFixture f;
    QVERIFY(f.current());
    f.context->store->setTitle("Q3: plan/budget");
    // The suggested name is the title with ":" and "/" each replaced by "_", so "Q3: plan/budget"
    // becomes "Q3_ plan_budget.liro". The space after the colon stays.
    const std::string chosen = (f.documentsDir() + "/LIRO/Q3_ plan_budget.liro").toStdString();
    f.script.saveAnswers = {chosen};
    QVERIFY(f.commands().saveCurrentDocument());
    QCOMPARE(f.script.saveCalls, 1);
    QCOMPARE(q(f.script.lastSaveDefault), f.documentsDir() + "/LIRO/Q3_ plan_budget.liro");
    QVERIFY(std::filesystem::is_directory((f.documentsDir() + "/LIRO").toStdString()));
    QCOMPARE(f.script.lastFilters.size(), std::size_t(2));
    QCOMPARE(q(f.script.lastFilters[0].name), QString("LIRO Document"));
    QCOMPARE(q(f.status()), QString("로컬 저장됨: Q3_ plan_budget.liro"));
    // Only the file name is adapted; the title inside the file keeps its colon and slash.
    QCOMPARE(q(NativeSessionFixture::fileDocument(chosen)["title"]), QString("Q3: plan/budget"));
    QCOMPARE(f.commands().session().currentPath, std::optional<std::string>(chosen));

    // Save again: the same file, no dialog.
    f.context->store->setTitle("Second title");
    // No new answer is scripted. The count staying at 1 shows that the file was found through the
    // session and not through a second dialog.
    QVERIFY(f.commands().saveCurrentDocument());
    QCOMPARE(f.script.saveCalls, 1);
    QCOMPARE(q(NativeSessionFixture::fileDocument(chosen)["title"]), QString("Second title"));

    // The session outlives the window: stored in the settings.
    auto stored = f.context->settings->getItem(liro::kNativeSessionKey);
    QVERIFY(stored);
    QCOMPARE(q(liro::parseJson(*stored)["currentPath"].get<std::string>()), q(chosen));
  }

  // The opened file has given the session a path, so a plain Save would write there at once. The
  // argument true makes the command ask all the same.
  void saveAsAlwaysAsksAndCancellingSaysNothing() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    // Clears the message left by the open; without this, a cancelled save that says nothing could
    // not be told from one that leaves the old text.
    f.window->showStatus(std::nullopt);
    // No save answer is scripted, which counts as a cancelled dialog.
    QVERIFY(!f.commands().saveCurrentDocument(true));
    QCOMPARE(f.script.saveCalls, 1);
    QVERIFY(!f.window->lastStatus());
  }

  void openThenSaveWritesTheSamePathWithoutADialog() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    QCOMPARE(q(f.status()), QString("열림: plan.liro"));
    QCOMPARE(q(idOf(f.current())), QString("doc-plan"));
    QCOMPARE(f.commands().session().currentFileName, std::optional<std::string>("plan.liro"));
    // Opening a file also puts a copy in the local store, so the document exists in two places.
    // Several tests below depend on the two drifting apart.
    QVERIFY(f.context->store->persistence().getDocument("doc-plan"));
    // Loading the body and the delayed save may still touch the document after the open. Waiting
    // for both makes sure that neither is taken for an edit by the user.
    settle();
    QVERIFY2(!f.commands().hasUnsavedChanges(), "a freshly opened file has no unsaved changes");

    f.context->store->setTitle("Plan, edited");
    // The change counts at once, before it has been saved to the local store.
    QVERIFY(f.commands().hasUnsavedChanges());
    QVERIFY(f.commands().saveCurrentDocument());
    QCOMPARE(f.script.saveCalls, 0);
    QCOMPARE(q(f.status()), QString("로컬 저장됨: plan.liro"));
    QCOMPARE(q(NativeSessionFixture::fileDocument(path)["title"]), QString("Plan, edited"));
    QVERIFY(!f.commands().hasUnsavedChanges());
    // Checks once more after the editor's delayed save, which must not make the file just written
    // look out of date.
    settle();
    QVERIFY(!f.commands().hasUnsavedChanges());
  }

  // Tries three bad picks: a wrong ending, broken content and a file that does not exist. The
  // first two are reported as refused and the third as failed, and neither refusal may change the
  // open document or the session.
  void openRefusesWrongNamesAndInvalidFiles() {
    NativeSessionFixture f;
    const std::string json = (f.documentsDir() + "/notes.json").toStdString();
    std::filesystem::create_directories(f.documentsDir().toStdString());
    liro::writeFileAtomically(json, "{}");
    const std::string broken = (f.documentsDir() + "/broken.liro").toStdString();
    // The closing brace is left out, so the text is not valid JSON although the kind it names
    // looks right.
    liro::writeFileAtomically(broken, "{\"kind\":\"liro.document\"");
    const std::string before = idOf(f.current());

    f.script.openAnswers = {json};
    f.commands().openDocumentCommand();
    // The name alone is enough for the refusal: the single issue points at $.name and not at
    // anything in the content.
    QCOMPARE(q(f.status()), QString("열기 거부(스키마 위반): $.name: notes.json"));
    QCOMPARE(f.window->lastStatus()->issues.size(), std::size_t(1));

    f.script.openAnswers = {broken};
    f.commands().openDocumentCommand();
    // rfind with position 0 tests for a beginning. Only the fixed part is compared, since the
    // details after it depend on the error found.
    QVERIFY2(f.status().rfind("열기 거부(스키마 위반): ", 0) == 0, f.status().c_str());
    QCOMPARE(q(idOf(f.current())), q(before));
    QVERIFY(!f.commands().session().currentPath);

    f.script.openAnswers = {(f.documentsDir() + "/missing.liro").toStdString()};
    f.commands().openDocumentCommand();
    QVERIFY2(f.status().rfind("열기 실패: failed to read .liro document:", 0) == 0, f.status().c_str());
  }

  void closePromptCancelKeepsTheWindowAndDiscardCloses() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    f.context->store->setTitle("Edited");

    f.script.messageAnswers = {"Cancel"};
    // QWidget::close() returns false when the window ignores the close event, so this shows that
    // the prompt's answer reached the event.
    QVERIFY(!f.window->close());
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.script.messageCalls, 1);
    QCOMPARE(q(f.script.lastMessage), QString("Save changes to plan.liro before closing?"));
    QCOMPARE(f.script.lastButtons, (std::vector<std::string>{"Save", "Discard", "Cancel"}));
    QCOMPARE(q(f.status()), QString("닫기 취소됨: 저장되지 않은 변경을 유지합니다."));

    f.script.messageAnswers = {"Discard"};
    QVERIFY(f.window->close());
    QVERIFY(!f.window->isVisible());
    // Discard leaves the file as it was before the edit, so it still has the old title.
    QCOMPARE(q(NativeSessionFixture::fileDocument(path)["title"]), QString("Plan"));
  }

  void closePromptSaveWritesTheFileThenCloses() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    f.context->store->setTitle("Saved on close");
    // Save in the prompt needs no dialog answer here, because the session already has a path
    // inside Documents.
    f.script.messageAnswers = {"Save"};
    QVERIFY(f.window->close());
    QCOMPARE(q(NativeSessionFixture::fileDocument(path)["title"]), QString("Saved on close"));
  }

  void noPromptWithoutUnsavedChanges() {
    NativeSessionFixture f;
    // The fixture's own document has never been written to a file, but untouched it does not count
    // as unsaved.
    QVERIFY(f.window->close());
    QCOMPARE(f.script.messageCalls, 0);
  }

  // Save may write inside the Documents folder or to a file picked in a dialog during this run.
  // Opening a file in another way lets it be read but not written, so the first Save fails and
  // only Save As opens the way for later ones.
  void writesOutsideDocumentsNeedADialogPick() {
    NativeSessionFixture f;
    const std::string outside = f.writeDocumentFile(f.elsewhere(), "outside.liro", "doc-out", "Outside");
    // The whole text is kept, so that any write at all would show, not just a changed title.
    const std::string original = NativeSessionFixture::readText(outside);
    // Opened at the operating system's request: readable, but never picked in a dialog.
    f.commands().openNativeDocumentPaths({outside});
    QCOMPARE(q(f.status()), QString("OS 문서 열림: outside.liro"));
    f.context->store->setTitle("Changed");
    QVERIFY(!f.commands().saveCurrentDocument());
    QVERIFY2(f.status().rfind("저장 실패: path not allowed: ", 0) == 0, f.status().c_str());
    QVERIFY2(f.status().find("outside the Documents folder") != std::string::npos, f.status().c_str());
    QCOMPARE(q(NativeSessionFixture::readText(outside)), q(original));

    // "../" out of Documents is the same place, and refused the same way.
    const std::string sneaky = (f.documentsDir() + "/../elsewhere/outside.liro").toStdString();
    // The path begins with the Documents folder, so a plain comparison of beginnings would admit
    // it; the ".." has to be resolved first. The check must come before the pick below, which
    // brings this same file into the scope.
    QVERIFY(!f.window->hostBridge()->fileScope().admits(sneaky));

    f.script.saveAnswers = {outside};
    QVERIFY(f.commands().saveCurrentDocument(true));
    QCOMPARE(q(f.status()), QString("로컬 저장됨: outside.liro"));
    QCOMPARE(q(NativeSessionFixture::fileDocument(outside)["title"]), QString("Changed"));
    // Picked this run: Save may write it again.
    f.context->store->setTitle("Changed twice");
    QVERIFY(f.commands().saveCurrentDocument());
    QCOMPARE(q(NativeSessionFixture::fileDocument(outside)["title"]), QString("Changed twice"));
  }

  // The ending is added to the chosen name, and everything afterwards uses the completed path: the
  // file on disk, the status text and the session.
  void chosenNamesWithoutTheExtensionGetIt() {
    NativeSessionFixture f;
    const std::string typed = (f.documentsDir() + "/LIRO/plain").toStdString();
    f.script.saveAnswers = {typed};
    QVERIFY(f.commands().saveCurrentDocument(true));
    QCOMPARE(q(f.status()), QString("로컬 저장됨: plain.liro"));
    QVERIFY(std::filesystem::exists(typed + ".liro"));
    QVERIFY(!std::filesystem::exists(typed));
    QCOMPARE(f.commands().session().currentPath, std::optional<std::string>(typed + ".liro"));
  }

  // Choosing x.json leads to x.json.liro being written, a name the user never saw in the dialog.
  // The command therefore has to ask by itself before it replaces a file of that name.
  void aNameGivenAnotherEndingAsksBeforeReplacingTheFileWritten() {
    NativeSessionFixture f;
    f.context->store->setTitle("Replacement");
    const QString folder = f.documentsDir() + "/LIRO";
    const std::string existing = NativeSessionFixture::writeFile(folder, "x.json.liro", "doc-old", "Old");
    const std::string before = NativeSessionFixture::readText(existing);
    const std::string typed = (folder + "/x.json").toStdString();

    struct Case {
      const char* answer;  // to the question about replacing x.json.liro
      bool written;
    };
    // Replace must come last: it overwrites the file whose old text the other cases compare with,
    // and it sets the session path that they expect to be empty.
    const Case cases[] = {{"Cancel", false}, {"", false}, {"Replace", true}};
    for (const Case& c : cases) {
      // The counter runs on through the loop, so each round compares with its own starting value.
      const int asked = f.script.messageCalls;
      // Removes the message of an earlier round, so that a declined save can be shown to say
      // nothing.
      f.window->showStatus(std::nullopt);
      f.script.saveAnswers = {typed};
      f.script.messageAnswers = {c.answer};
      QCOMPARE(f.commands().saveCurrentDocument(true), c.written);
      QCOMPARE(f.script.messageCalls, asked + 1);
      QCOMPARE(q(f.script.lastMessage), QString("x.json.liro already exists. Do you want to replace it?"));
      QCOMPARE(f.script.lastButtons, (std::vector<std::string>{"Replace", "Cancel"}));
      QVERIFY(!std::filesystem::exists(typed));
      if (c.written) {
        QCOMPARE(q(NativeSessionFixture::fileDocument(existing)["title"]), QString("Replacement"));
        QCOMPARE(q(f.status()), QString("로컬 저장됨: x.json.liro"));
        QCOMPARE(f.commands().session().currentPath, std::optional<std::string>(existing));
      } else {
        // Declining is a cancelled save: nothing written, nothing said, the session as it was.
        QCOMPARE(q(NativeSessionFixture::readText(existing)), q(before));
        QCOMPARE(q(f.status()), QString());
        QVERIFY(!f.commands().session().currentPath);
      }
    }

    // A name that gets ".liro" but names no file yet is written without a question.
    const int asked = f.script.messageCalls;
    // Here fresh.json becomes fresh.json.liro, which does not exist yet, so there is nothing to
    // ask about.
    f.script.saveAnswers = {(folder + "/fresh.json").toStdString()};
    QVERIFY(f.commands().saveCurrentDocument(true));
    QCOMPARE(f.script.messageCalls, asked);
    QVERIFY(std::filesystem::exists((folder + "/fresh.json.liro").toStdString()));
  }

  // The session still points to plan.liro while another document is open. Save must notice that
  // the path belongs to a different document, or it would overwrite plan.liro with the wrong
  // content.
  void saveOfAnotherDocumentGoesThroughTheDialog() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    const std::string original = NativeSessionFixture::readText(path);
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    // The user picks another document in the sidebar.
    f.window->handleRoute("/default");
    settle();
    QCOMPARE(q(idOf(f.current())), QString("default"));
    QVERIFY2(!f.commands().hasUnsavedChanges(), "another document has no unsaved changes to this file");
    QVERIFY(f.window->close());  // and the close guard does not ask
    QCOMPARE(f.script.messageCalls, 0);
    // The check before has closed the window; it is shown again for the rest of the test.
    f.window->show();

    // The cancelled dialog makes Save return false, and the unchanged text of plan.liro shows that
    // the old path was not used after all.
    f.script.saveAnswers = {std::nullopt};
    QVERIFY(!f.commands().saveCurrentDocument());
    QCOMPARE(f.script.saveCalls, 1);
    QCOMPARE(q(NativeSessionFixture::readText(path)), q(original));
  }

  // The document can change while the dialog is open. The file gets the version from before the
  // dialog, and that version must also be the one recorded as saved; recording the current one
  // would hide the later edit.
  void saveRecordsTheDocumentItWrote() {
    NativeSessionFixture f;
    const std::string chosen = (f.documentsDir() + "/LIRO/first.liro").toStdString();
    f.script.saveAnswers = {chosen};
    // An edit lands while the save dialog is open.
    f.script.duringSave = [&] { f.context->store->setTitle("Typed while the dialog was open"); };
    // Taken before the save, because the hook above replaces the title during it.
    const std::string titleBefore = liro::stringMember(*f.current(), "title");
    QVERIFY(f.commands().saveCurrentDocument());
    QCOMPARE(q(NativeSessionFixture::fileDocument(chosen)["title"]), q(titleBefore));
    QVERIFY2(f.commands().hasUnsavedChanges(), "the edit made during the dialog is not in the file");
  }

  // The prompt keeps events running, so another close request can arrive before it is answered.
  // That one must be refused without opening a second prompt.
  void aCloseRequestDuringThePromptIsRefused() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    f.context->store->setTitle("Edited");
    // A second close request (as the window system sends one) while the prompt is open.
    std::optional<bool> nestedClosed;
    // sendEvent delivers the event directly, so the result can be read on the next line. A new
    // QCloseEvent starts out accepted, which means that false can only come from the window
    // ignoring it.
    f.script.duringMessage = [&] {
      QCloseEvent request;
      QApplication::sendEvent(f.window.get(), &request);
      nestedClosed = request.isAccepted();
    };
    f.script.messageAnswers = {"Cancel"};
    QVERIFY(!f.window->close());
    QCOMPARE(nestedClosed, std::optional<bool>(false));
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.script.messageCalls, 1);

    // Refusing the nested request must leave no lasting block: the next close asks again and goes
    // through.
    f.script.messageAnswers = {"Discard"};
    QVERIFY(f.window->close());
    QCOMPARE(nestedClosed, std::optional<bool>(false));
    QVERIFY(!f.window->isVisible());
  }

  // Text just typed sits in the editor until its save delay runs out. Closing has to flush it
  // before looking for unsaved changes, or the window would close without a question and lose the
  // text.
  void closeFlushesTheEditorFirst() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    settle();
    auto* body = f.window->editor()->bodyEditor();
    // The save delay is held past the test: only the flush on close makes this an unsaved change.
    f.window->editor()->debouncer().setDelay(24 * 60 * 60 * 1000);
    body->setFocus();
    QTest::keyClicks(body, "typed");
    QVERIFY(f.window->editor()->debouncer().isPending());
    {
      // Shows that the typed text has not reached the store yet, so its presence after the close
      // can only come from the flush.
      auto before = f.context->store->persistence().getDocument("doc-plan");
      QVERIFY(before);
      QVERIFY(liro::stringifyJson((*before)["body_json"]).find("typed") == std::string::npos);
    }
    f.script.messageAnswers = {"Cancel"};
    QVERIFY(!f.window->close());
    QCOMPARE(f.script.messageCalls, 1);
    // Cancel stops the close but does not take back the flush: the text is now in the local store.
    auto stored = f.context->store->persistence().getDocument("doc-plan");
    QVERIFY(stored);
    QVERIFY(liro::stringifyJson((*stored)["body_json"]).find("typed") != std::string::npos);
  }

  // The local copy of a document can hold edits that its file lacks. Opening the file again would
  // replace that copy, so the command asks first, even when another document is showing.
  void openAsksBeforeReplacingLocalEdits() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    f.context->store->setTitle("Local edit");
    // Puts the edit into the local store without writing the file, which makes the two copies
    // differ.
    f.context->store->saveDocument();
    // Moving to another document makes the question concern the stored copy and not the document
    // on screen.
    f.window->handleRoute("/default");
    settle();

    f.script.openAnswers = {path};
    f.script.messageAnswers = {"Cancel"};
    f.commands().openDocumentCommand();
    QCOMPARE(f.script.messageCalls, 1);
    QCOMPARE(f.script.lastButtons, (std::vector<std::string>{"Keep Local Copy", "Replace with File", "Cancel"}));
    QCOMPARE(q(f.status()), QString("문서 열기 취소됨: 저장되지 않은 변경을 유지합니다."));
    QCOMPARE(q(idOf(f.current())), QString("default"));
    QCOMPARE(q(liro::stringMember(*f.context->store->persistence().getDocument("doc-plan"), "title")), QString("Local edit"));
  }

  // Takes the same conflict through Open Recent. The answers run in this order because Keep leaves
  // the two copies different, so the second call has to ask again, while Replace makes them equal
  // and the third has nothing to ask.
  void openRecentAlsoAsksAndKeepOrReplaceDoWhatTheySay() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    f.context->store->setTitle("Local edit");
    f.context->store->saveDocument();
    // The entry is copied, since opening a document can change the list it comes from.
    const liro::RecentDocumentEntry entry = f.commands().session().recent.front();

    f.script.messageAnswers = {"Keep Local Copy"};
    f.commands().openRecentDocument(entry);
    QCOMPARE(f.script.messageCalls, 1);
    QCOMPARE(q(f.status()), QString("최근 문서 열림: plan.liro"));
    QCOMPARE(q(liro::stringMember(*f.current(), "title")), QString("Local edit"));
    // The document counts as opened, yet it still differs from the file, so it has to show unsaved
    // changes.
    QVERIFY(f.commands().hasUnsavedChanges());

    f.script.messageAnswers = {"Replace with File"};
    f.commands().openRecentDocument(entry);
    QCOMPARE(f.script.messageCalls, 2);
    QCOMPARE(q(liro::stringMember(*f.current(), "title")), QString("Plan"));
    // The file's version must replace the stored copy as well as the open one, or the old edit
    // would come back later.
    QCOMPARE(q(liro::stringMember(*f.context->store->persistence().getDocument("doc-plan"), "title")), QString("Plan"));
    QVERIFY(!f.commands().hasUnsavedChanges());

    // Unchanged local copy: no question.
    f.commands().openRecentDocument(entry);
    QCOMPARE(f.script.messageCalls, 2);
  }

  // Only the first path is opened; the others are just counted. Three paths give "+2 more",
  // although c.liro does not exist, and b.liro does not enter the local store.
  void osOpenOpensTheFirstPathAndReportsTheRest() {
    NativeSessionFixture f;
    const std::string a = f.writeDocumentFile(f.elsewhere(), "a.liro", "doc-a", "A");
    const std::string b = f.writeDocumentFile(f.elsewhere(), "b.liro", "doc-b", "B");
    f.commands().openNativeDocumentPaths({a, b, (f.elsewhere() + "/c.liro").toStdString()});
    QCOMPARE(q(f.status()), QString("OS 문서 열림: a.liro (+2 more)"));
    QCOMPARE(q(idOf(f.current())), QString("doc-a"));
    QVERIFY(!f.context->store->persistence().getDocument("doc-b"));

    const std::string broken = (f.elsewhere() + "/bad.liro").toStdString();
    // This is valid JSON, but an array is not a document, so it is refused and not reported as
    // unreadable.
    liro::writeFileAtomically(broken, "[]");
    f.commands().openNativeDocumentPaths({broken});
    QVERIFY2(f.status().rfind("OS 문서 열기 거부(bad.liro): ", 0) == 0, f.status().c_str());
    f.commands().openNativeDocumentPaths({(f.elsewhere() + "/gone.liro").toStdString()});
    QVERIFY2(f.status().rfind("OS 문서 열기 실패(gone.liro): failed to read .liro document:", 0) == 0, f.status().c_str());
    QCOMPARE(q(idOf(f.current())), QString("doc-a"));
  }

  // Opening at the system's request follows the same rule as closing: Cancel keeps the current
  // document, while Save writes it to its own file and then goes on to the new one.
  void osOpenAsksAboutUnsavedChangesFirst() {
    NativeSessionFixture f;
    const std::string a = f.writeDocumentFile(f.documentsDir(), "a.liro", "doc-a", "A");
    const std::string b = f.writeDocumentFile(f.elsewhere(), "b.liro", "doc-b", "B");
    f.commands().openNativeDocumentPaths({a});
    f.context->store->setTitle("A edited");
    f.script.messageAnswers = {"Cancel"};
    f.commands().openNativeDocumentPaths({b});
    QCOMPARE(q(f.status()), QString("문서 열기 취소됨: 저장되지 않은 변경을 유지합니다."));
    QCOMPARE(q(idOf(f.current())), QString("doc-a"));

    f.script.messageAnswers = {"Save"};
    f.commands().openNativeDocumentPaths({b});
    QCOMPARE(q(NativeSessionFixture::fileDocument(a)["title"]), QString("A edited"));
    QCOMPARE(q(idOf(f.current())), QString("doc-b"));

    // Reopening b after discarding its edits: one question, not two.
    f.context->store->setTitle("B edited");
    // After this the stored copy differs from b.liro, which by itself would raise the question
    // about local edits. Discard has already answered that, so a single prompt must do for both.
    f.context->store->saveDocument();
    f.script.messageAnswers = {"Discard"};
    const int asked = f.script.messageCalls;
    f.commands().openNativeDocumentPaths({b});
    QCOMPARE(f.script.messageCalls, asked + 1);
    QCOMPARE(q(liro::stringMember(*f.current(), "title")), QString("B"));
  }

  // A path can reach the window in two ways: from the queue, which is drained at the start, or
  // from an event while it runs. The first part uses the queue alone, the second uses both.
  void queuedPathsOpenAtStartAndAnnouncedOnesOnce() {
    // Asked for before the window starts: only the queue has it.
    NativeSessionFixture f(true, {}, [](NativeSessionFixture& fixture) {
      fixture.queue.push({fixture.writeDocumentFile(fixture.elsewhere(), "start.liro", "doc-start", "Start")});
    });
    QTRY_COMPARE(q(idOf(f.current())), QString("doc-start"));
    QCOMPARE(q(f.status()), QString("OS 문서 열림: start.liro"));
    // The drain at the start empties the queue, so the same file is not opened again later.
    QCOMPARE(f.queue.size(), std::size_t(0));

    const std::string b = f.writeDocumentFile(f.elsewhere(), "later.liro", "doc-later", "Later");
    f.queue.push({b});
    // The path is in the queue and in the event, as with a request made to a running window.
    f.announce(Json{{"paths", {b}}});
    QTRY_COMPARE(q(idOf(f.current())), QString("doc-later"));
    // The event took nothing out: the path waits for the drain of the next start.
    QCOMPARE(f.queue.size(), std::size_t(1));
    QCOMPARE(liro::drainNativeOpenPaths(&f.bus), std::vector<std::string>{b});
  }

  // The command line's path waits in the queue while a later request is announced as an event. The
  // event must not make the window skip the queue, or the first file would never open.
  void aRequestArrivingFirstLeavesTheCommandLinePathToTheDrain() {
    QTemporaryDir dir;
    // Set before the host is built, so that it works with the temporary folder and not with the
    // user's real Documents folder.
    qputenv("LIRO_DOCUMENTS_DIR", (dir.path() + "/Documents").toUtf8());
    const std::string cli =
        NativeSessionFixture::writeFile(dir.path() + "/elsewhere", "cli.liro", "doc-cli", "From the command line");
    const std::string later =
        NativeSessionFixture::writeFile(dir.path() + "/elsewhere", "later.liro", "doc-later", "Asked for later");
    liro::host::StartupOptions options;
    options.dataDir = (dir.path() + "/data").toStdString();
    options.documentPaths = {cli};
    liro::host::DesktopHost host(options);
    host.build();
    // An open request reaches the host before the window has run a single turn.
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(later)).toString().toStdString();
    // The file URL comes back as a plain path, and only the new request is announced, not the one
    // from the command line.
    QCOMPARE(host.openUrls({url}).announced, std::vector<std::string>{later});
    // Both are opened, the command line's first and the later request last.
    QTRY_COMPARE(q(idOf(host.context()->store->current())), QString("doc-later"));
    // The newest document stands first in the list, so the order of the two entries shows the
    // order of opening.
    const auto& recent = host.mainWindow()->documentCommands()->session().recent;
    QCOMPARE(recent.size(), std::size_t(2));
    QCOMPARE(recent[0].path, later);
    QCOMPARE(recent[1].path, cli);
  }

  // Uses the host itself instead of the fixture, to check the whole way from the start options to
  // the opened document and its session path.
  void theRealHostHandsOverItsCommandLinePaths() {
    QTemporaryDir dir;
    qputenv("LIRO_DOCUMENTS_DIR", (dir.path() + "/Documents").toUtf8());
    const std::string path =
        NativeSessionFixture::writeFile(dir.path() + "/elsewhere", "cli.liro", "doc-cli", "From the command line");
    liro::host::StartupOptions options;
    options.dataDir = (dir.path() + "/data").toStdString();
    options.documentPaths = {path};
    liro::host::DesktopHost host(options);
    host.build();
    QTRY_COMPARE(q(idOf(host.context()->store->current())), QString("doc-cli"));
    QCOMPARE(q(host.mainWindow()->lastStatus()->text), QString("OS 문서 열림: cli.liro"));
    QCOMPARE(host.mainWindow()->documentCommands()->session().currentPath, std::optional<std::string>(path));
  }

  void aFailingDrainIsShownOnTheStatusLine() {
    NativeSessionFixture f(true, {}, [](NativeSessionFixture& fixture) {
      // The setup function runs before the window starts, so the first drain already meets this
      // failing handler.
      fixture.bus.addCommand(liro::kDrainNativeOpenPathsCommand,
                             [](const Json&) -> Json { throw liro::HostCommandFailure{"forbidden"}; });
    });
    QTRY_COMPARE(q(f.status()), QString("Native document handoff failed: forbidden"));
    QCOMPARE(q(f.statusKind()), QString("error"));
  }

  // The keys are sent to the body editor, which has the focus, but the window has to act on them
  // first. Otherwise Ctrl+Shift+S would strike out the selected text instead of saving.
  void saveAndOpenKeysReachTheWindowBeforeTheEditor() {
    NativeSessionFixture f;
    const std::string path = f.writeDocumentFile(f.documentsDir(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    auto* body = f.window->editor()->bodyEditor();
    body->setFocus();
    QTest::keyClick(body, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(q(idOf(f.current())), QString("doc-plan"));
    // The body of the opened file has to be in place before typing, or loading it could overwrite
    // the typed text.
    settle();

    body->setFocus();
    QTest::keyClicks(body, "strike me");
    body->selectAll();
    f.script.saveAnswers = {std::nullopt};
    QTest::keyClick(body, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(f.script.saveCalls, 1);
    QTextCursor cursor(body->document());
    // charFormat() describes the character before the cursor, so position 2 looks inside the
    // selected text.
    cursor.setPosition(2);
    QVERIFY2(!cursor.charFormat().fontStrikeOut(), "Ctrl+Shift+S saved; it did not strike the selection");

    QTest::keyClick(body, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(q(f.status()), QString("로컬 저장됨: plan.liro"));
    // Still 1 from the Save As before: Ctrl+S wrote to the opened file without a dialog. The typed
    // text must be in it, although the test did not wait for the editor with settle().
    QCOMPARE(f.script.saveCalls, 1);
    QVERIFY(NativeSessionFixture::readText(path).find("strike me") != std::string::npos);
  }

  // Without the host, Save becomes a download and no path is kept, so each save makes a new file
  // and the close guard has nothing to compare with. Both the session and the settings must stay
  // empty throughout.
  void withoutTheHostSaveDownloadsAndNothingIsRemembered() {
    NativeSessionFixture f(false);
    QVERIFY(!f.window->hostBridge()->isNativeRuntime());
    f.context->store->setTitle("Browser doc");
    QVERIFY(f.commands().saveCurrentDocument());
    QCOMPARE(q(f.status()), QString("저장됨: Browser doc.liro"));
    const std::string download = f.context->downloadsDir + "/Browser doc.liro";
    QCOMPARE(q(NativeSessionFixture::fileDocument(download)["title"]), QString("Browser doc"));
    QCOMPARE(f.script.saveCalls, 0);
    QVERIFY(!f.context->settings->getItem(liro::kNativeSessionKey));

    // A second save does not replace the first download.
    QVERIFY(f.commands().saveCurrentDocument());
    // The name is taken, so a number goes before the ending: "Browser doc.liro" is followed by
    // "Browser doc (1).liro".
    QCOMPARE(q(f.status()), QString("저장됨: Browser doc (1).liro"));

    // Ctrl+S is the editor's business here.
    auto* body = f.window->editor()->bodyEditor();
    body->setFocus();
    QTest::keyClick(body, Qt::Key_S, Qt::ControlModifier);
    // Waiting first gives a wrongly started save time to show itself; then the unchanged status
    // and the absence of a "(2)" file prove that the key saved nothing.
    settle();
    QCOMPARE(q(f.status()), QString("저장됨: Browser doc (1).liro"));
    QVERIFY(!std::filesystem::exists(f.context->downloadsDir + "/Browser doc (2).liro"));

    // Opening reads the chosen file itself; no session is kept.
    const std::string path = f.writeDocumentFile(f.elsewhere(), "plan.liro", "doc-plan", "Plan");
    f.script.openAnswers = {path};
    f.commands().openDocumentCommand();
    QCOMPARE(q(f.status()), QString("열림: plan.liro"));
    QCOMPARE(q(idOf(f.current())), QString("doc-plan"));
    QVERIFY(!f.commands().session().currentPath);
    QVERIFY(!f.context->settings->getItem(liro::kNativeSessionKey));
    // And closing never asks.
    f.context->store->setTitle("Edited");
    // The edited title would raise the prompt under the host; here the window closes at once.
    QVERIFY(f.window->close());
    QCOMPARE(f.script.messageCalls, 0);
  }
};

QTEST_MAIN(NativeSessionTest)
#include "test_native_session.moc"
