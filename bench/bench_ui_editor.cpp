// The editor on a 2,000-block document, offscreen: one keystroke handled and painted, and the
// debounced save (convert, validate, commit) that follows an edit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>

#include "host/desktop_host.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"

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

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  liro::ui::DocumentEditorView* editor = nullptr;

  Fixture() {
    liro::host::StartupOptions options;
    options.dataDir = dir.path().toStdString();
    host = std::make_unique<liro::host::DesktopHost>(options);
    host->build();
    auto& context = *host->context();
    context.ui.setViewMode("editor");
    context.workspace->createDocument();
    context.store->setBodyJson(largeBody(2000));
    context.store->saveDocument();
    // Load the big body into the editor by opening the document again.
    auto id = liro::stringMember(*context.store->current(), "id");
    context.store->setCurrent(std::nullopt);
    context.store->loadDocument(id);
    editor = host->mainWindow()->editor();
    QApplication::processEvents();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_KeystrokeHandledAndPainted(benchmark::State& state) {
  auto& f = fixture();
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

void BM_DebouncedSave(benchmark::State& state) {
  auto& f = fixture();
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
