// Importing a DOCX whose word/document.xml is about 12.5 MB (LIRO_BENCH_IMPORT_MB sets another
// size) through the header's Import button on the real window, offscreen, while a 10 ms timer
// notes every turn of the event loop: the longest gap between two turns is how long the window
// could not repaint or answer input. It runs until the editor holds the whole body and the
// preview's whole page is laid out, and a second more. Reported beside it: the whole import until
// then, the time until the views were done, and the part of the longest gap spent in the views
// taking the new document. The longest gap is also given in the window thread's own CPU time,
// which other processes on a busy machine do not stretch.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <time.h>

#include "base/files.h"
#include "bridge/host_bridge.h"
#include "export/zip_writer.h"
#include "ui/app_context.h"
#include "ui/app_header.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/main_window.h"

namespace {

// CPU time the calling thread has used, in ns.
qint64 threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double targetMegabytes() {
  const QByteArray value = qgetenv("LIRO_BENCH_IMPORT_MB");
  const double megabytes = value.isEmpty() ? 12.5 : value.toDouble();
  return megabytes > 0 ? megabytes : 12.5;
}

// word/document.xml of about the given size: a Heading 2 every 50 paragraphs of about 400
// characters each.
std::string documentXml(std::size_t targetBytes) {
  std::string sentence;
  while (sentence.size() < 400) sentence += "Local-first documents keep every word on this machine. ";
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  for (int i = 0; xml.size() < targetBytes; ++i) {
    if (i % 50 == 0) {
      xml += R"(<w:p><w:pPr><w:pStyle w:val="Heading2"/></w:pPr><w:r><w:t>Section )" + std::to_string(i / 50) +
             "</w:t></w:r></w:p>";
    }
    xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + std::to_string(i) + " " + sentence + "</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  return xml;
}

std::string docxPackage(const std::string& document) {
  const liro::DosDateTime when = liro::dosDateTimeFromFields(2026, 1, 1, 0, 0, 0);
  liro::ZipWriter zip;
  zip.addEntry("[Content_Types].xml",
               R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
               R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
               R"(<Default Extension="xml" ContentType="application/xml"/>)"
               R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)",
               when);
  zip.addEntry("_rels/.rels",
               R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)",
               when);
  zip.addEntry("word/document.xml", document, when);
  return zip.finish();
}

// The chooser answers with the generated file.
class ChoosingDialogs : public liro::bridge::HostDialogs {
 public:
  explicit ChoosingDialogs(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> openFile(QWidget*, const std::string&, const std::vector<liro::bridge::FileFilter>&) override {
    return path_;
  }
  std::optional<std::string> saveFile(QWidget*, const std::string&, const std::string&,
                                      const std::vector<liro::bridge::FileFilter>&) override {
    return std::nullopt;
  }
  std::string message(QWidget*, const std::string&, const std::string&, const std::vector<std::string>&) override {
    return "Cancel";
  }

 private:
  std::string path_;
};

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<liro::ui::AppContext> context;
  std::unique_ptr<liro::ui::MainWindow> window;
  std::string path;
  std::size_t xmlBytes = 0;
  // Told of every store change before the window's views are (it subscribes first).
  std::function<void(const liro::DocumentStoreState&)> beforeViews;

  Fixture() {
    path = (dir.path() + "/large.docx").toStdString();
    const std::string xml = documentXml(static_cast<std::size_t>(targetMegabytes() * 1024 * 1024));
    xmlBytes = xml.size();
    liro::writeFileAtomically(path, docxPackage(xml));
    context = liro::ui::AppContext::open((dir.path() + "/data").toStdString(), false);
    context->ui.setViewMode("split");
    context->store->subscribe([this](const liro::DocumentStoreState& s) {
      if (beforeViews) beforeViews(s);
    });
    window = std::make_unique<liro::ui::MainWindow>(context.get());
    window->hostBridge()->setDialogs(std::make_unique<ChoosingDialogs>(path));
    window->resize(1440, 900);
    window->show();
    QApplication::processEvents();
  }
};

void BM_ImportLargeDocxWhilePainting(benchmark::State& state) {
  Fixture f;
  auto* importButton = f.window->header()->findChild<QToolButton*>("ImportButton");
  double longestGapMs = 0;
  double longestCpuGapMs = 0;
  double totalMs = 0;
  double settledMs = 0;
  double viewsMs = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 longest = 0;
    qint64 lastCpu = 0;
    qint64 longestCpu = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      const qint64 cpu = threadCpuNs();
      longest = std::max(longest, now - lastTurn);
      longestCpu = std::max(longestCpu, cpu - lastCpu);
      lastTurn = now;
      lastCpu = cpu;
      f.window->update();  // a paint request on every turn, as an animation would make
    });
    // The views take the preview inside the store's change notice: its length is the views' part.
    qint64 noticeStart = -1;
    qint64 noticeEnd = -1;
    f.beforeViews = [&](const liro::DocumentStoreState& s) {
      if (s.importPreview && noticeStart < 0) noticeStart = clock.nsecsElapsed();
    };
    clock.start();
    lastCpu = threadCpuNs();
    ticker.start();
    importButton->click();  // the chooser answers at once; the parse goes to the worker
    const auto last = f.context->store->subscribe([&](const liro::DocumentStoreState& s) {
      if (s.importPreview && noticeEnd < 0) noticeEnd = clock.nsecsElapsed();
    });
    QElapsedTimer limit;
    limit.start();
    auto shown = [&] {
      const auto& current = f.context->store->current();
      return current && f.window->editor()->loadedDocumentId() == std::optional(liro::stringMember(*current, "id")) &&
             f.context->store->state().importPreview.has_value();
    };
    while (!shown() && limit.elapsed() < 600000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The views go on taking the document on later turns: the editor its pieces, the preview the
    // page from its worker and then the page's layout (its last block has lines once laid out).
    auto settled = [&] {
      const QTextDocument* page = f.window->preview()->document();
      const QTextBlock last = page->lastBlock();
      return !f.window->editor()->isLoadingBody() && !f.window->preview()->isRenderingBody() && last.isValid() &&
             last.layout() && last.layout()->lineCount() > 0;
    };
    while (shown() && !settled() && limit.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 viewsSettled = clock.nsecsElapsed();
    // Then a second more, for whatever the views defer after that.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ticker.stop();
    totalMs = static_cast<double>(lastTurn) / 1e6;
    longestGapMs = static_cast<double>(longest) / 1e6;
    longestCpuGapMs = static_cast<double>(longestCpu) / 1e6;
    viewsMs = noticeStart >= 0 && noticeEnd >= noticeStart ? static_cast<double>(noticeEnd - noticeStart) / 1e6 : -1;
    f.beforeViews = nullptr;
    f.context->store->unsubscribe(last);
    settledMs = static_cast<double>(viewsSettled) / 1e6;
    if (!shown() || !settled()) state.SkipWithError("the import did not show and settle within ten minutes");
    state.SetIterationTime(totalMs / 1000.0);
  }
  state.counters["document_xml_MB"] = static_cast<double>(f.xmlBytes) / (1024.0 * 1024.0);
  state.counters["longest_gap_ms"] = longestGapMs;
  state.counters["longest_gap_cpu_ms"] = longestCpuGapMs;
  state.counters["views_take_preview_ms"] = viewsMs;
  state.counters["import_to_settled_ms"] = totalMs;
  state.counters["import_to_views_done_ms"] = settledMs;
}
BENCHMARK(BM_ImportLargeDocxWhilePainting)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
