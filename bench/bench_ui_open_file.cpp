// Opening a 50 MB `.liro` file (LIRO_BENCH_OPEN_MB sets another size) at the operating system's
// request, offscreen: from the open request to the first screen of the editor and the preview
// painted (read through the host's command, parsed, validated, committed to the database, the
// first blocks in both views), what the user waits for; from the open request to the whole body in
// both views, laid out and painted; and the part before the views alone.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>
#include <string>

#include "base/files.h"
#include "bridge/core/native_handoff.h"
#include "bridge/host_bridge.h"
#include "bridge/native_document_session.h"
#include "host/core/host_bus.h"
#include "model/document.h"
#include "model/document_file.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"

namespace {

// LIRO_BENCH_OPEN_MB sets another size.
std::size_t targetBytes() {
  const QByteArray megabytes = qgetenv("LIRO_BENCH_OPEN_MB");
  const int value = megabytes.isEmpty() ? 50 : megabytes.toInt();
  return static_cast<std::size_t>(value > 0 ? value : 50) * 1024u * 1024u;
}

// No dialog may wait for a user here: a question about local edits is answered, and counted.
class AnsweringDialogs : public liro::bridge::HostDialogs {
 public:
  int questions = 0;
  std::optional<std::string> openFile(QWidget*, const std::string&, const std::vector<liro::bridge::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> saveFile(QWidget*, const std::string&, const std::string&,
                                      const std::vector<liro::bridge::FileFilter>&) override {
    return std::nullopt;
  }
  std::string message(QWidget*, const std::string&, const std::string&, const std::vector<std::string>&) override {
    ++questions;
    return "Replace with File";
  }
};

// Paragraphs of about 2 KB with a heading every 50, until the file text reaches the target.
std::string generatedFileText(std::size_t targetBytes) {
  std::string sentence;
  while (sentence.size() < 2000) sentence += "Local-first documents keep every word on this machine. ";
  liro::Json content = liro::Json::array();
  std::size_t approximate = 0;
  for (int i = 0; approximate < targetBytes; ++i) {
    if (i % 50 == 0) {
      content.push_back({{"type", "heading"},
                         {"attrs", {{"level", 2}}},
                         {"content", liro::Json::array({{{"type", "text"}, {"text", "Section " + std::to_string(i)}}})}});
    }
    content.push_back({{"type", "paragraph"},
                       {"content", liro::Json::array({{{"type", "text"}, {"text", std::to_string(i) + " " + sentence}}})}});
    approximate += sentence.size() + 120;
  }
  liro::CreateDocumentOptions options;
  options.id = "bench-50mb";
  options.workspaceId = "local-workspace";
  options.title = "Fifty megabytes";
  options.body = liro::Json{{"type", "doc"}, {"content", std::move(content)}};
  options.now = "2026-01-01T00:00:00.000Z";
  return liro::serializeDocumentFile(liro::createDocumentRecord(options));
}

struct Fixture {
  QTemporaryDir dir;
  liro::HostBus bus;
  std::unique_ptr<liro::ui::AppContext> context;
  std::unique_ptr<liro::ui::MainWindow> window;
  std::string path;
  std::size_t fileBytes = 0;

  Fixture() {
    qputenv("LIRO_DOCUMENTS_DIR", (dir.path() + "/Documents").toUtf8());
    path = (dir.path() + "/fifty.liro").toStdString();
    const std::string text = generatedFileText(targetBytes());
    fileBytes = text.size();
    liro::writeFileAtomically(path, text);
    bus.addCommand(liro::kDrainNativeOpenPathsCommand, [](const liro::Json&) { return liro::Json::array(); });
    bus.addCommand(liro::kReadNativeLiroDocumentCommand, [](const liro::Json& args) -> liro::Json {
      std::string error;
      auto read = liro::readFileBytes(args.at("path").get<std::string>(), &error);
      if (!read) throw liro::HostCommandFailure{"failed to read .liro document: " + error};
      return std::move(*read);
    });
    context = liro::ui::AppContext::open((dir.path() + "/data").toStdString(), true);
    context->hostBus = &bus;
    context->ui.setViewMode("split");
    window = std::make_unique<liro::ui::MainWindow>(context.get());
    auto answering = std::make_unique<AnsweringDialogs>();
    dialogs = answering.get();
    window->hostBridge()->setDialogs(std::move(answering));
    window->show();
    QApplication::processEvents();
  }
  AnsweringDialogs* dialogs = nullptr;
};

std::unique_ptr<Fixture> sharedFixture;

// From the open request to both views painted; with wholeBody until the whole body is in both
// views and laid out, else only what the first paint needs (what the user waits for before the
// document shows).
void openToPaintedViews(benchmark::State& state, bool wholeBody) {
  if (!sharedFixture) sharedFixture = std::make_unique<Fixture>();
  Fixture& f = *sharedFixture;
  auto* editor = f.window->editor();
  for (auto _ : state) {
    state.PauseTiming();
    f.context->store->setCurrent(std::nullopt);
    QApplication::processEvents();
    state.ResumeTiming();

    f.window->documentCommands()->openNativeDocumentPaths({f.path});
    QApplication::processEvents();
    if (wholeBody) {
      while (editor->isLoadingBody() || f.window->preview()->isRenderingBody()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
      editor->bodyEditor()->document()->documentLayout()->documentSize();
      f.window->preview()->document()->documentLayout()->documentSize();
    }
    editor->bodyEditor()->viewport()->repaint();
    f.window->preview()->viewport()->repaint();
    if (wholeBody) QApplication::processEvents();

    state.PauseTiming();
    if (editor->loadedDocumentId() != std::optional<std::string>("bench-50mb")) state.SkipWithError("not opened");
    if (!f.window->preview()->toPlainText().contains("Local-first documents")) state.SkipWithError("no preview");
    state.counters["blocks"] = editor->bodyEditor()->document()->blockCount();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(f.fileBytes) / (1024.0 * 1024.0);
  state.counters["questions"] = f.dialogs->questions;
}

void BM_OpenFileToPaintedViews(benchmark::State& state) { openToPaintedViews(state, true); }
BENCHMARK(BM_OpenFileToPaintedViews)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenFileToFirstPaint(benchmark::State& state) { openToPaintedViews(state, false); }
BENCHMARK(BM_OpenFileToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

// The part of the open after the file was read and committed: the document becomes current and
// the first screen of the editor and of the preview is painted (the views' share of the open).
void BM_OpenedDocumentToFirstPaint(benchmark::State& state) {
  if (!sharedFixture) sharedFixture = std::make_unique<Fixture>();
  Fixture& f = *sharedFixture;
  auto* editor = f.window->editor();
  for (auto _ : state) {
    state.PauseTiming();
    f.context->store->setCurrent(std::nullopt);
    QApplication::processEvents();
    const std::string text = liro::readNativeDocumentText(f.bus, f.path);
    liro::DocumentRecord document = liro::openDocumentText(text, &f.context->store->persistence());
    state.ResumeTiming();

    f.context->store->setCurrent(std::move(document));
    QApplication::processEvents();
    editor->bodyEditor()->viewport()->repaint();
    f.window->preview()->viewport()->repaint();

    state.PauseTiming();
    if (!f.window->preview()->toPlainText().contains("Local-first documents")) state.SkipWithError("no preview");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenedDocumentToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

// The part of the open before the views: the host's read, parse and validation, and the commit
// into the database.
void BM_OpenFileReadParseCommit(benchmark::State& state) {
  if (!sharedFixture) sharedFixture = std::make_unique<Fixture>();
  Fixture& f = *sharedFixture;
  for (auto _ : state) {
    const std::string text = liro::readNativeDocumentText(f.bus, f.path);
    liro::DocumentRecord document = liro::openDocumentText(text, &f.context->store->persistence());
    benchmark::DoNotOptimize(document);
  }
  state.counters["file_MB"] = static_cast<double>(f.fileBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenFileReadParseCommit)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  sharedFixture.reset();
  benchmark::Shutdown();
  return 0;
}
