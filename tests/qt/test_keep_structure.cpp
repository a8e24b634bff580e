// "Keep structure" in the window: the import panel's check box and the File menu's entry show the
// remembered choice and remember a new one; the Import button and a dropped file import with it;
// and switching it while a file's import is held imports that file again at once with the new
// choice, so the panel shows what the other reading gives before anything is committed.
#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <string>

#include "base/json.h"
#include "import/import_pipeline.h"
#include "native_session_fixture.h"
#include "store/import_settings.h"
#include "ui/app_header.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/import_controls.h"
#include "ui/import_panel.h"
#include "ui/main_window.h"

using liro::Json;
using liro::test::NativeSessionFixture;

namespace {

// Headings deeper than three levels, a nested list, a quote and a table: a file whose two readings
// may differ.
const char* kMarkdown =
    "# Plan\n\n#### Deep heading\n\n- one\n  - nested\n- two\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
// Plain text reads the same either way.
const char* kText = "Title line\n\nA paragraph.\n";

QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes) {
  const QString path = folder + "/" + name;
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) qFatal("cannot write the fixture");
  return path;
}

// The report the import of the file with the choice gives, at the moment the held report was made:
// the preview's, or the failure's.
Json expectedReport(const QString& path, bool keep, const Json& held) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) qFatal("cannot read the fixture");
  liro::ImportFile file;
  file.name = QFileInfo(path).fileName().toStdString();
  file.bytes = in.readAll().toStdString();
  file.size = file.bytes.size();
  liro::ImportOptions options;
  options.now = liro::Clock::fixedIso(liro::stringMember(held, "imported_at"));
  options.keepStructure = keep;
  try {
    return liro::importLocalDocument(file, options).report;
  } catch (const liro::LocalDocumentImportError& e) {
    return e.report();
  }
}

QAction* keepStructureAction(NativeSessionFixture& f) {
  return f.window->menuBar()->findChild<QAction*>("liro.file.keepStructure");
}

std::optional<std::string> storedChoice(NativeSessionFixture& f) {
  return f.context->settings->getItem(liro::kImportKeepStructureKey);
}

const Json& heldReport(NativeSessionFixture& f) { return *f.context->store->state().importReport; }

}  // namespace

class KeepStructureTest : public QObject {
  Q_OBJECT

 private slots:
  void theChoiceComesFromTheSettingsAndIsRemembered() {
    NativeSessionFixture f(false, {}, [](NativeSessionFixture& fixture) {
      liro::writeKeepStructureSetting(*fixture.context->settings, true);
    });
    liro::ui::ImportControls* imports = f.window->importControls();
    liro::ui::ImportPanel* panel = f.window->importPanel();
    QAction* action = keepStructureAction(f);
    QVERIFY(action);
    QCOMPARE(action->text(), QString("Keep structure on import"));
    QVERIFY(action->isCheckable());
    QVERIFY(imports->keepStructure());
    QVERIFY(action->isChecked());
    QVERIFY(panel->keepStructure());

    // Turned off from the menu, before any import: remembered, and the panel shows it.
    action->trigger();
    QVERIFY(storedChoice(f) == "false");
    QVERIFY(!imports->keepStructure());
    QVERIFY(!panel->keepStructure());
    QVERIFY(!f.context->store->importOptions().keepStructure);

    // The panel of a file's import offers it; its click is remembered and the menu follows.
    const QString path = writeFile(f.root.path(), "plain.txt", kText);
    imports->previewFile(path, true);
    QTRY_COMPARE(imports->pendingImports(), 0);
    QTRY_VERIFY(panel->isVisible());
    QCheckBox* box = panel->keepStructureBox();
    QVERIFY(box->isVisible());
    QCOMPARE(box->text(), QString("Keep structure"));
    QVERIFY(!box->isChecked());
    box->click();
    QVERIFY(storedChoice(f) == "true");
    QVERIFY(imports->keepStructure());
    QVERIFY(action->isChecked());
    QVERIFY(f.context->store->importOptions().keepStructure);
    QTRY_COMPARE(imports->pendingImports(), 0);
  }

  void theImportButtonAndADroppedFileTakeTheChoice() {
    NativeSessionFixture f(false);
    liro::ui::ImportControls* imports = f.window->importControls();
    const QString path = writeFile(f.root.path(), "notes.md", kMarkdown);
    auto* importButton = f.window->header()->findChild<QToolButton*>("ImportButton");
    QVERIFY(importButton);
    for (bool keep : {false, true}) {
      const char* name = keep ? "kept" : "plain";
      imports->setKeepStructure(keep);
      QCOMPARE(imports->keepStructure(), keep);
      QCOMPARE(liro::readKeepStructureSetting(f.context->settings.get()), keep);

      f.script.openAnswers = {path.toStdString()};
      importButton->click();
      QTRY_COMPARE(imports->pendingImports(), 0);
      QVERIFY2(f.context->store->state().importReport.has_value(), name);
      const Json expected = expectedReport(path, keep, heldReport(f));
      QCOMPARE(liro::stringifyJson(heldReport(f)), liro::stringifyJson(expected));
      const bool failed = liro::stringMember(expected, "status") == "failed";
      QCOMPARE(f.status(), std::string(failed ? "Import failed: " : "Import preview: ") +
                               liro::formatImportReportLabel(expected));
      imports->dismiss();

      // Dropped on the document area: the same reading.
      std::unique_ptr<QMimeData> files(new QMimeData);
      files->setUrls({QUrl::fromLocalFile(path)});
      QWidget* editorArea = f.window->editor()->bodyEditor()->viewport();
      QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, files.get(), Qt::LeftButton, {});
      QApplication::sendEvent(editorArea, &enter);
      QVERIFY(imports->dropOverlay()->isVisible());
      QDropEvent drop(QPointF(20, 20), Qt::CopyAction, files.get(), Qt::LeftButton, {});
      QApplication::sendEvent(imports->dropOverlay(), &drop);
      QVERIFY(drop.isAccepted());
      QTRY_COMPARE(imports->pendingImports(), 0);
      QVERIFY2(f.context->store->state().importReport.has_value(), name);
      QCOMPARE(liro::stringifyJson(heldReport(f)),
               liro::stringifyJson(expectedReport(path, keep, heldReport(f))));
      imports->dismiss();
    }
  }

  void switchingItReadsTheHeldFileAgain() {
    NativeSessionFixture f(false);
    liro::ui::ImportControls* imports = f.window->importControls();
    liro::ui::ImportPanel* panel = f.window->importPanel();
    QSignalSpy started(imports, &liro::ui::ImportControls::importStarted);
    for (const auto& [name, bytes] : {std::pair<QString, const char*>{"plain.txt", kText}, {"notes.md", kMarkdown}}) {
      const QString path = writeFile(f.root.path(), name, bytes);
      imports->dismiss();
      imports->setKeepStructure(false);
      started.clear();
      imports->previewFile(path, true);
      QTRY_COMPARE(imports->pendingImports(), 0);
      QCOMPARE(started.count(), 1);
      QCOMPARE(liro::stringifyJson(heldReport(f)),
               liro::stringifyJson(expectedReport(path, false, heldReport(f))));

      for (bool keep : {true, false}) {
        QTRY_VERIFY(panel->isVisible() && panel->keepStructureBox()->isVisible());
        QCOMPARE(panel->keepStructureBox()->isChecked(), !keep);
        panel->keepStructureBox()->click();
        // Started at once, on the worker, with the panel showing it under way.
        QCOMPARE(started.count(), keep ? 2 : 3);
        QCOMPARE(started.last().at(0).toString(), name);
        QVERIFY(panel->isImportRunning());
        QTRY_COMPARE(imports->pendingImports(), 0);
        QTRY_VERIFY(!panel->isImportRunning());
        const Json expected = expectedReport(path, keep, heldReport(f));
        QCOMPARE(liro::stringifyJson(heldReport(f)), liro::stringifyJson(expected));
        QCOMPARE(panel->rowValue("Blocks"), liro::ui::importReportViewOf(expected).blocks);
        QCOMPARE(panel->rowValue("Source"), name);
      }
      if (name == "plain.txt") {
        // Plain text reads the same either way.
        QCOMPARE(liro::stringifyJson(expectedReport(path, true, heldReport(f))),
                 liro::stringifyJson(expectedReport(path, false, heldReport(f))));
      }
    }

    // Nothing held, or pasted AI output held: the choice changes, nothing is imported.
    imports->dismiss();
    started.clear();
    imports->setKeepStructure(true);
    QCOMPARE(started.count(), 0);
    QVERIFY(!f.context->store->state().importReport.has_value());
    f.context->store->previewAiOutputImport("Summary\n\n- one\n- two\n");
    QVERIFY(f.context->store->state().importReport.has_value());
    QCOMPARE(liro::stringMember(heldReport(f), "source_format"), std::string(liro::kSourceFormatAiText));
    QTRY_VERIFY(panel->isVisible());
    QVERIFY(!panel->keepStructureBox()->isVisible());
    const Json aiReport = heldReport(f);
    keepStructureAction(f)->trigger();
    QCOMPARE(started.count(), 0);
    QCOMPARE(imports->pendingImports(), 0);
    QCOMPARE(liro::stringifyJson(heldReport(f)), liro::stringifyJson(aiReport));
    QVERIFY(storedChoice(f) == "false");
  }

  // A file still being read when the choice changes is read again with it; the reading under way
  // ends without a "cancelled" status.
  void switchingItDuringAnImportReadsThatFileAgain() {
    NativeSessionFixture f(false);
    liro::ui::ImportControls* imports = f.window->importControls();
    QSignalSpy started(imports, &liro::ui::ImportControls::importStarted);
    const QString path = writeFile(f.root.path(), "notes.md", kMarkdown);
    imports->previewFile(path, true);
    QCOMPARE(imports->pendingImports(), 1);
    imports->setKeepStructure(true);
    QCOMPARE(started.count(), 2);
    QTRY_COMPARE(imports->pendingImports(), 0);
    const Json expected = expectedReport(path, true, heldReport(f));
    QCOMPARE(liro::stringifyJson(heldReport(f)), liro::stringifyJson(expected));
    QVERIFY(f.status() != liro::ui::kImportCancelledText);
  }
};

QTEST_MAIN(KeepStructureTest)
#include "test_keep_structure.moc"
