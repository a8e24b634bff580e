// The real main window inside a stand-in host: every command that reads or replaces the open
// document first takes what the editor has not yet handed to the store, and a change that keeps
// the body (an export recorded, a patch of the meta, a title set elsewhere) leaves the editor's
// caret, scroll position and undo history alone.
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <string>

#include "export/export.h"
#include "native_session_fixture.h"
#include "ui/ai_output_panel.h"
#include "ui/ai_patch_panel.h"
#include "ui/app_header.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/title_field.h"

using liro::Json;
using liro::test::NativeSessionFixture;

namespace {

QString patchText(const std::string& documentId) {
  return q(liro::stringifyJson(
      Json{{"kind", "liro.ai_patch"},
           {"schema_version", 1},
           {"proposal_id", "proposal-9"},
           {"document_id", documentId},
           {"created_at", "2026-01-01T00:00:00.000Z"},
           {"source", Json{{"channel", "manual_import"}, {"provider", "other"}}},
           {"operations", Json::array({Json{{"op_id", "op-1"},
                                            {"type", "set_document_meta"},
                                            {"target", Json{{"document_id", documentId}}},
                                            {"value", Json{{"review_note", "checked"}}}}})}},
      true));
}

// Text put into the body the way typing puts it there; it waits for the save delay afterwards.
void typeInto(liro::ui::DocumentEditorView* editor, const QString& text) {
  QTextCursor cursor(editor->bodyEditor()->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

bool contains(const std::optional<Json>& record, const char* text) {
  return record && liro::stringifyJson((*record)["body_json"]).find(text) != std::string::npos;
}

}  // namespace

class PendingEditsTest : public QObject {
  Q_OBJECT

  // A stored document of its own, open in the editor with nothing waiting.
  static std::string openFreshDocument(NativeSessionFixture& f) {
    const std::optional<std::string> id = f.context->workspace->createDocument();
    if (!id) return {};
    f.context->navigation.push(liro::documentRoute(*id));
    f.context->store->setTitle("Draft");
    f.context->store->saveDocument();
    return *id;
  }

  static std::optional<Json> stored(NativeSessionFixture& f, const std::string& id) {
    return f.context->database->get(liro::Table::Documents, id);
  }

 private slots:
  // Each command runs at once after the typing, while the save delay still waits.
  void commandsTakeTheWaitingTypingFirst_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("AI Patch Preview") << "patchPreview";
    QTest::newRow("AI Output preview") << "outputPreview";
    QTest::newRow("Export") << "export";
    QTest::newRow("Save .liro") << "save";
    QTest::newRow("Open .liro") << "open";
    QTest::newRow("Open Recent") << "recent";
    QTest::newRow("open request from the system") << "osOpen";
  }
  void commandsTakeTheWaitingTypingFirst() {
    QFETCH(QString, command);
    NativeSessionFixture f;
    const std::string other = f.writeDocumentFile(f.elsewhere(), "other.liro", "doc-other", "Other");
    const std::string id = openFreshDocument(f);
    auto* editor = f.window->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>(id));

    typeInto(editor, "typed at once");
    QVERIFY(editor->debouncer().isPending());
    if (command == "patchPreview") {
      liro::ui::AiPatchPanel* panel = f.window->aiPatchPanel();
      panel->setText(patchText(id));
      panel->preview();
      QVERIFY(panel->keptPreview().has_value());
      // The proposal is previewed on the document as the editor shows it.
      QVERIFY(contains(panel->keptPreview()->preview.baseDocument, "typed at once"));
      QVERIFY(contains(panel->keptPreview()->preview.previewDocument, "typed at once"));
    } else if (command == "outputPreview") {
      liro::ui::AiOutputPanel* panel = f.window->aiOutputPanel();
      panel->setText("# Notes\n\n- one\n");
      panel->preview();
      QTRY_VERIFY(f.context->store->state().importPreview.has_value());
    } else if (command == "export") {
      f.window->header()->exportOpenDocument(liro::ExportFormat::Markdown);
      QTRY_COMPARE(q(f.status()), QString("Exported: Draft.md"));
      const std::string file = f.context->downloadsDir + "/Draft.md";
      QVERIFY(NativeSessionFixture::readText(file).find("typed at once") != std::string::npos);
    } else if (command == "save") {
      const std::string chosen = (f.documentsDir() + "/LIRO/draft.liro").toStdString();
      f.script.saveAnswers = {chosen};
      QVERIFY(f.commands().saveCurrentDocument());
      QVERIFY(contains(NativeSessionFixture::fileDocument(chosen), "typed at once"));
    } else if (command == "open") {
      f.script.openAnswers = {other};
      f.commands().openDocumentCommand();
      QCOMPARE(q(idOf(f.current())), QString("doc-other"));
    } else if (command == "recent") {
      liro::RecentDocumentEntry entry;
      entry.path = other;
      entry.fileName = "other.liro";
      entry.documentId = "doc-other";
      entry.title = "Other";
      entry.openedAt = "2026-01-01T00:00:00.000Z";
      f.commands().openRecentDocument(entry);
      QCOMPARE(q(idOf(f.current())), QString("doc-other"));
    } else if (command == "osOpen") {
      f.commands().openNativeDocumentPaths({other});
      QCOMPARE(q(idOf(f.current())), QString("doc-other"));
    }
    // Nothing waits any more, and the typing is in the stored document.
    QVERIFY(!editor->debouncer().isPending());
    QVERIFY2(contains(stored(f, id), "typed at once"), qPrintable(q(f.status())));
  }

  void applyRefusesAPreviewThatTheWaitingTypingMadeStale() {
    NativeSessionFixture f;
    const std::string id = openFreshDocument(f);
    auto* editor = f.window->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>(id));
    liro::ui::AiPatchPanel* panel = f.window->aiPatchPanel();
    panel->setText(patchText(id));
    panel->preview();
    QVERIFY(panel->keptPreview().has_value());
    const std::string previewedAt = liro::stringMember(panel->keptPreview()->preview.baseDocument, "updated_at");
    // The clock has moved on from the previewed document's time, as it has for any typing.
    QTRY_VERIFY(f.context->store->clock().nowIso() != previewedAt);

    typeInto(editor, "typed after the preview");
    QVERIFY(editor->debouncer().isPending());
    panel->apply();
    QCOMPARE(panel->statusText(), QString("AI 패치 적용이 거부되었습니다: preview 이후 문서가 변경되었습니다."));
    QVERIFY(panel->statusIsError());
    // Nothing is lost: the typing is stored and still shown; the patch was not applied.
    QVERIFY(contains(stored(f, id), "typed after the preview"));
    QVERIFY(editor->bodyEditor()->toPlainText().contains("typed after the preview"));
    QVERIFY(!(*stored(f, id))["meta_json"].contains("review_note"));

    // Previewed again, the proposal applies over the typing and keeps it.
    panel->preview();
    panel->apply();
    QCOMPARE(panel->statusText(), QString("Applied AI patch: Draft"));
    QCOMPARE((*stored(f, id))["meta_json"]["review_note"], Json("checked"));
    QVERIFY(contains(stored(f, id), "typed after the preview"));
  }

  void anOpenRequestAsksAboutTypingNotYetSaved() {
    NativeSessionFixture f;
    const std::string a = f.writeDocumentFile(f.elsewhere(), "a.liro", "doc-a", "A");
    const std::string b = f.writeDocumentFile(f.elsewhere(), "b.liro", "doc-b", "B");
    f.commands().openNativeDocumentPaths({a});
    auto* editor = f.window->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>("doc-a"));
    QVERIFY(!f.commands().hasUnsavedChanges());

    typeInto(editor, "typed into a");
    QVERIFY(editor->debouncer().isPending());
    f.script.messageAnswers = {"Cancel"};
    f.commands().openNativeDocumentPaths({b});
    // The question came, about the file of the open document; it stays open with the typing.
    QCOMPARE(f.script.messageCalls, 1);
    QCOMPARE(q(f.script.lastMessage), QString("Save changes to a.liro before closing?"));
    QCOMPARE(q(idOf(f.current())), QString("doc-a"));
    QCOMPARE(q(f.status()), QString("문서 열기 취소됨: 저장되지 않은 변경을 유지합니다."));
    QVERIFY(editor->bodyEditor()->toPlainText().contains("typed into a"));
  }

  // A change that keeps the body reaches the editor without loading the body again.
  void changesThatKeepTheBodyKeepTheEditorAsItIs_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("export recorded") << "export";
    QTest::newRow("meta-only patch applied") << "patch";
    QTest::newRow("title saved from elsewhere") << "title";
  }
  void changesThatKeepTheBodyKeepTheEditorAsItIs() {
    QFETCH(QString, change);
    NativeSessionFixture f;
    f.window->resize(1200, 700);
    const std::string id = openFreshDocument(f);
    auto* editor = f.window->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), std::optional<std::string>(id));
    liro::ui::BodyEditor* body = editor->bodyEditor();
    body->setFocus();
    // Typed lines, enough to scroll; the last one waits for the save delay.
    for (int line = 0; line < 80; ++line) {
      QTest::keyClicks(body, QString("line %1").arg(line));
      QTest::keyClick(body, Qt::Key_Return);
    }
    QTest::keyClicks(body, "last");
    QVERIFY(body->document()->isUndoAvailable());
    QTextCursor caret = body->textCursor();
    caret.setPosition(12);
    body->setTextCursor(caret);
    QScrollBar* scroll = body->verticalScrollBar();
    QVERIFY(scroll->maximum() > 100);
    scroll->setValue(scroll->maximum() / 2);
    const int scrolled = scroll->value();
    const std::uint64_t bodyRevision = f.context->store->state().bodyRevision;

    if (change == "export") {
      f.window->header()->exportOpenDocument(liro::ExportFormat::Markdown);
      QTRY_COMPARE(q(f.status()), QString("Exported: Draft.md"));
      QVERIFY((*f.current())["meta_json"].contains("last_export"));
    } else if (change == "patch") {
      liro::ui::AiPatchPanel* panel = f.window->aiPatchPanel();
      panel->setText(patchText(id));
      panel->preview();
      panel->apply();
      QCOMPARE(panel->statusText(), QString("Applied AI patch: Draft"));
    } else if (change == "title") {
      f.window->flushPendingEdits();
      liro::DocumentRecord renamed = *f.current();
      renamed["title"] = "Renamed elsewhere";
      f.context->store->saveDocument(renamed);
      QCOMPARE(editor->titleField()->text(), QString("Renamed elsewhere"));
    }
    // The body handed over by the flush is the one body revision more; nothing reloaded it.
    QVERIFY(f.context->store->state().bodyRevision <= bodyRevision + 1);
    QCOMPARE(body->textCursor().position(), 12);
    QCOMPARE(scroll->value(), scrolled);
    QVERIFY(body->document()->isUndoAvailable());
    QVERIFY(body->toPlainText().endsWith("last"));
    QVERIFY(contains(stored(f, id), "last"));
    // Undo still takes back the typing.
    body->undo();
    QVERIFY(!body->toPlainText().endsWith("last"));
  }
};

QTEST_MAIN(PendingEditsTest)
#include "test_pending_edits.moc"
