// The editor on a 2,000-block document, offscreen: one keystroke handled and painted (in the
// middle, and at the start, middle and end of both a generated document and the imported
// corpus file commonmark-spec.txt with its code blocks and lists), the debounced save
// (convert, validate, commit) that follows an edit, a keystroke in the title with the preview
// shown, and opening the document (as the sidebar does) to the editor and the preview painted.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextEdit>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "liro_test_paths.h"
#include "host/desktop_host.h"
#include "import/import_pipeline.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/content_converter.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"
#include "ui/title_field.h"

namespace {

liro::Json largeBody(int blocks) {
  liro::Json content = liro::Json::array();
  for (int i = 0; i < blocks; ++i) {
    if (i % 20 == 0) {
      content.push_back({{"type", "heading"},
                         {"attrs", {{"level", 2}}},
                         {"content", liro::Json::array({{{"type", "text"}, {"text", "Section " + std::to_string(i)}}})}});
    } else if (i % 7 == 0) {
      liro::Json item = {{"type", "listItem"},
                         {"content", liro::Json::array({{{"type", "paragraph"},
                                                         {"content", liro::Json::array({{{"type", "text"}, {"text", "List item text"}}})}}})}};
      content.push_back({{"type", "bulletList"}, {"content", liro::Json::array({item, item})}});
    } else {
      content.push_back(
          {{"type", "paragraph"},
           {"content", liro::Json::array({{{"type", "text"}, {"text", "Paragraph " + std::to_string(i) + " with some text "}},
                                          {{"type", "text"}, {"marks", liro::Json::array({{{"type", "bold"}}})}, {"text", "and bold"}}})}});
    }
  }
  return {{"type", "doc"}, {"content", content}};
}

// The CommonMark reference text from the corpus imported as Markdown: some 1,600 top-level
// blocks, hundreds of them code blocks, with lists and long lines.
liro::Json commonmarkBody() {
  std::ifstream in(std::string(LIRO_CORPUS_DIR) + "/markdown/commonmark-spec.txt", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  liro::ImportFile file;
  file.name = "commonmark-reference.md";
  file.bytes = bytes.str();
  const liro::ImportPreview preview = liro::importLocalDocument(file);
  return preview.document["body_json"];
}

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  liro::ui::DocumentEditorView* editor = nullptr;
  std::string generatedId;
  std::string commonmarkId;

  Fixture() {
    liro::host::StartupOptions options;
    options.dataDir = dir.path().toStdString();
    host = std::make_unique<liro::host::DesktopHost>(options);
    host->build();
    auto& context = *host->context();
    context.ui.setViewMode("editor");
    commonmarkId = createDocument(commonmarkBody());
    generatedId = createDocument(largeBody(2000));
    editor = host->mainWindow()->editor();
    open(generatedId);
  }

  std::string createDocument(const liro::Json& body) {
    auto& context = *host->context();
    context.workspace->createDocument();
    context.store->setBodyJson(body);
    context.store->saveDocument();
    return liro::stringMember(*context.store->current(), "id");
  }

  void waitForPreview() {
    auto* preview = host->mainWindow()->preview();
    while (preview->isRenderingBody()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
  }

  void ensureOpen(const std::string& id) {
    if (editor->loadedDocumentId() != id) open(id);
  }

  // Loads the body into the editor by opening the document afresh.
  void open(const std::string& id) {
    auto& context = *host->context();
    editor->flushPendingSave();
    context.store->setCurrent(std::nullopt);
    context.store->loadDocument(id);
    QApplication::processEvents();
    editor->bodyEditor()->finishLoading();  // a big body arrives in pieces: all of it, now
    waitForPreview();
    // The layout of a loaded document finishes in the background; measure the steady state a
    // user types in once it is done.
    editor->bodyEditor()->document()->documentLayout()->documentSize();
    QApplication::processEvents();
    // The body read back while the pane is idle, as it is before a user's first edit.
    while (editor->bodyTracker().isPriming()) QApplication::processEvents();
  }
};

// Made on first use and dropped before the application object goes away.
std::unique_ptr<Fixture> sharedFixture;

Fixture& fixture() {
  if (!sharedFixture) sharedFixture = std::make_unique<Fixture>();
  return *sharedFixture;
}

void BM_KeystrokeHandledAndPainted(benchmark::State& state) {
  auto& f = fixture();
  f.ensureOpen(f.generatedId);
  QTextEdit* body = f.editor->bodyEditor();
  QTextCursor cursor(body->document());
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, 1000);
  body->setTextCursor(cursor);
  body->setFocus();
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(body, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(body, &release);
    body->viewport()->repaint();
  }
  f.editor->debouncer().cancel();
}
BENCHMARK(BM_KeystrokeHandledAndPainted)->Unit(benchmark::kMillisecond);

enum class Place { Start, Middle, End };

// One typed character at the start, in the middle or at the end of a document, handled (the
// queued follow-up work included) and painted.
void keystrokeAt(benchmark::State& state, bool commonmark, Place place) {
  auto& f = fixture();
  f.open(commonmark ? f.commonmarkId : f.generatedId);
  QTextEdit* body = f.editor->bodyEditor();
  QTextCursor cursor(body->document());
  switch (place) {
    case Place::Start: cursor.movePosition(QTextCursor::Start); break;
    case Place::Middle:
      cursor.setPosition(body->document()->findBlockByNumber(body->document()->blockCount() / 2).position());
      break;
    case Place::End: cursor.movePosition(QTextCursor::End); break;
  }
  body->setTextCursor(cursor);
  body->setFocus();
  QApplication::processEvents();
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(body, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(body, &release);
    QApplication::processEvents();
    body->viewport()->repaint();
  }
  state.counters["blocks"] = body->document()->blockCount();
  f.editor->debouncer().cancel();
}

void registerKeystrokes() {
  const std::pair<const char*, Place> places[] = {{"start", Place::Start}, {"middle", Place::Middle}, {"end", Place::End}};
  for (const bool commonmark : {false, true}) {
    for (const auto& [name, place] : places) {
      const std::string title = std::string("BM_Keystroke/") + (commonmark ? "commonmark_spec/" : "generated2000/") + name;
      benchmark::RegisterBenchmark(title.c_str(), [commonmark, place = place](benchmark::State& state) {
        keystrokeAt(state, commonmark, place);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

void BM_DebouncedSave(benchmark::State& state) {
  auto& f = fixture();
  f.ensureOpen(f.generatedId);
  QTextEdit* body = f.editor->bodyEditor();
  for (auto _ : state) {
    state.PauseTiming();
    QTextCursor cursor(body->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText("x");
    state.ResumeTiming();
    f.editor->flushPendingSave();
  }
}
BENCHMARK(BM_DebouncedSave)->Unit(benchmark::kMillisecond);

// The first save after the 2,000-block document is opened (and the pane was idle a moment): the
// body was read back in slices meanwhile, so this save reads only the edited blocks again.
void BM_FirstSaveAfterOpen(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.open(f.generatedId);
    QTextCursor cursor(f.editor->bodyEditor()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText("x");
    state.ResumeTiming();
    f.editor->flushPendingSave();
  }
  state.counters["nodes_read"] = static_cast<double>(f.editor->bodyTracker().lastUpdatedNodes());
}
BENCHMARK(BM_FirstSaveAfterOpen)->Unit(benchmark::kMillisecond);

// One character typed into (or erased from) the title of the 2,000-block document while the
// preview shows it: the store, the editor and the preview's heading follow (the body is not
// rendered again), handled and painted. The event loop paints what the keystroke changed (the title field, the
// preview's heading, the sidebar's row), as it does in the app; the full variant then paints the
// whole title field and the whole preview again on top of that.
void titleKeystrokeWithPreview(benchmark::State& state, bool repaintWholeViews) {
  auto& f = fixture();
  auto& context = *f.host->context();
  context.ui.setViewMode("split");
  f.open(f.generatedId);
  auto* preview = f.host->mainWindow()->preview();
  auto* title = f.editor->titleField();
  title->setFocus();
  title->moveCursor(QTextCursor::End);
  QApplication::processEvents();
  const int rendersBefore = preview->bodyRenderCount();
  // Typing and erasing in turn keeps the title at a real title's length however many rounds run.
  bool erase = false;
  for (auto _ : state) {
    const int key = erase ? Qt::Key_Backspace : Qt::Key_A;
    const QString text = erase ? QString("\b") : QString("a");
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(title, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(title, &release);
    erase = !erase;
    QApplication::processEvents();
    if (repaintWholeViews) {
      title->viewport()->repaint();
      preview->viewport()->repaint();
    }
  }
  state.counters["body_renders"] = preview->bodyRenderCount() - rendersBefore;
  f.editor->debouncer().cancel();
  context.ui.setViewMode("editor");
  QApplication::processEvents();
}

void BM_TitleKeystrokeWithPreview(benchmark::State& state) { titleKeystrokeWithPreview(state, true); }
BENCHMARK(BM_TitleKeystrokeWithPreview)->Unit(benchmark::kMillisecond);

void BM_TitleKeystrokeWithPreviewChangedAreas(benchmark::State& state) { titleKeystrokeWithPreview(state, false); }
BENCHMARK(BM_TitleKeystrokeWithPreviewChangedAreas)->Unit(benchmark::kMillisecond);

// Opening the 2,000-block document as a click in the sidebar does (its stored row becomes the
// current document) to the first screen of the editor and of the preview painted.
void BM_OpenDocumentToPaintedViews(benchmark::State& state) {
  auto& f = fixture();
  auto& context = *f.host->context();
  context.ui.setViewMode("split");
  auto* preview = f.host->mainWindow()->preview();
  for (auto _ : state) {
    state.PauseTiming();
    f.editor->flushPendingSave();
    context.store->setCurrent(std::nullopt);
    QApplication::processEvents();
    f.waitForPreview();
    state.ResumeTiming();
    if (auto record = context.database->get(liro::Table::Documents, f.generatedId)) context.store->setCurrent(*record);
    QApplication::processEvents();
    f.editor->bodyEditor()->viewport()->repaint();
    preview->viewport()->repaint();
  }
  state.counters["blocks"] = f.editor->bodyEditor()->document()->blockCount();
  f.editor->bodyEditor()->finishLoading();
  f.waitForPreview();
  context.ui.setViewMode("editor");
  QApplication::processEvents();
}
BENCHMARK(BM_OpenDocumentToPaintedViews)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  registerKeystrokes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sharedFixture.reset();
  return 0;
}
