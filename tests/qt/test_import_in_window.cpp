// The real main window with an import or a render check over its document area: "Dismiss" gives
// the route's document back, editable, and the Render check shown on its own closes with its
// button or Escape.
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <string>

#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "model/document.h"
#include "model/document_file.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/import_controls.h"
#include "ui/import_panel.h"
#include "ui/main_window.h"
#include "ui/render_check_panel.h"
#include "ui/title_field.h"
#include "ui/workspace_sidebar.h"

using liro::Json;

namespace {

// A stored document whose body holds one table, so its render check has something to say.
std::string storeTableDocument(liro::ui::AppContext& context, const std::string& id) {
  liro::CreateDocumentOptions options;
  options.id = id;
  options.workspaceId = liro::kLocalWorkspaceId;
  options.title = "Figures";
  options.body = Json::parse(R"({"type":"doc","content":[
    {"type":"paragraph","content":[{"type":"text","text":"Figures"}]},
    {"type":"table","content":[{"type":"tableRow","content":[
      {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]}]}]})");
  liro::commitDocument(context.store->persistence(), liro::createDocumentRecord(options), context.store->clock());
  return id;
}

}  // namespace

class ImportInWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void dismissGivesTheRoutesDocumentBackEditable() {
    QTemporaryDir dir;
    auto host = startHost(dir.path() + "/data");
    liro::ui::MainWindow* window = host->mainWindow();
    liro::ui::AppContext& context = *host->context();
    const std::optional<std::string> id = context.workspace->createDocument();
    QVERIFY(id);
    context.navigation.push(liro::documentRoute(*id));
    context.store->setTitle("Notes");
    context.store->saveDocument();
    auto* editor = window->editor();
    QTRY_COMPARE(editor->loadedDocumentId(), id);

    const QString file = dir.path() + "/imported.md";
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("# Imported\n\nFrom a file.\n");
    out.close();
    window->importControls()->previewFile(file, true);
    QTRY_VERIFY(context.store->state().importPreview.has_value());
    QVERIFY(idOf(context.store->current()) != *id);

    auto* dismiss = window->findChild<QToolButton*>("DismissImportButton");
    QVERIFY(dismiss);
    QTRY_VERIFY(dismiss->isVisible());
    dismiss->click();

    // The route's document is open again, in the editor and in the store, and takes typing.
    QVERIFY(!context.store->state().importPreview.has_value());
    QCOMPARE(q(idOf(context.store->current())), q(*id));
    QCOMPARE(editor->loadedDocumentId(), id);
    QCOMPARE(editor->titleField()->text(), QString("Notes"));
    QVERIFY(!editor->titleField()->isReadOnly());
    QVERIFY(!editor->bodyEditor()->isReadOnly());
    QTest::keyClicks(editor->bodyEditor(), "typed after dismissing");
    QVERIFY(editor->bodyEditor()->toPlainText().contains("typed after dismissing"));
    window->flushPendingEdits();
    QVERIFY(liro::stringifyJson((*context.store->current())["body_json"]).find("typed after dismissing") !=
            std::string::npos);
    // The sidebar marks that same document.
    liro::ui::WorkspaceSidebar* sidebar = window->sidebar();
    QTRY_VERIFY(sidebar->tree()->currentItem() &&
                sidebar->tree()->currentItem() == sidebar->itemFor(liro::TreeItemKind::Document, *id));
  }

  void theRenderCheckAloneClosesWithItsButtonAndEscape() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    liro::ui::MainWindow* window = host->mainWindow();
    liro::ui::AppContext& context = *host->context();
    const std::string id = storeTableDocument(context, "figures");
    context.navigation.push(liro::documentRoute(id));
    liro::ui::ImportPanel* panel = window->importPanel();
    QTRY_VERIFY(panel->isVisible());
    QVERIFY(panel->isCheckShownAlone());
    QAbstractButton* close = panel->renderCheck()->closeButton();
    QVERIFY(close->isVisible());
    QCOMPARE(close->accessibleName(), QString("Close Render check"));

    close->click();
    QVERIFY(!panel->isVisible());
    QVERIFY(!panel->hasContent());
    // The document itself is untouched and stays open.
    QCOMPARE(q(idOf(context.store->current())), q(id));

    // Opened again, the document shows its check again; Escape in the editor closes it.
    context.navigation.push(liro::kDefaultRoute);
    QTRY_VERIFY(!panel->isVisible());
    context.navigation.push(liro::documentRoute(id));
    QTRY_VERIFY(panel->isVisible());
    liro::ui::BodyEditor* body = window->editor()->bodyEditor();
    body->setFocus();
    QTest::keyClick(body, Qt::Key_Escape);
    QVERIFY(!panel->isVisible());

    // The check describes the body as stored: the first keystroke, still waiting for the save
    // delay, takes it away.
    context.navigation.push(liro::kDefaultRoute);
    context.navigation.push(liro::documentRoute(id));
    QTRY_VERIFY(panel->isVisible());
    body->setFocus();
    QTest::keyClicks(body, "x");
    QVERIFY(window->editor()->debouncer().isPending());
    QVERIFY(!context.store->state().renderDiagnostics.has_value());
    QVERIFY(!panel->isVisible());
  }
};

QTEST_MAIN(ImportInWindowTest)
#include "test_import_in_window.moc"
