// The quick search over 10,000 stored documents, offscreen, with the real dialog open on the real
// window: one keystroke in the search field until the results are painted (a query many documents
// match, the first letter after an empty query, a query nothing matches), reopening the dialog,
// and taking in one changed document while the dialog is open.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "host/desktop_host.h"
#include "model/document.h"
#include "store/database.h"
#include "ui/app_context.h"
#include "ui/main_window.h"
#include "ui/quick_search_dialog.h"

namespace {

constexpr int kDocuments = 10000;

const char* const kWords[] = {"budget",  "meeting", "design", "review",  "launch", "customer", "roadmap", "draft",
                              "summary", "figures", "travel", "contract", "survey", "release",  "notes",   "plan"};

std::string sentence(int seed, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (!out.empty()) out += ' ';
    out += kWords[(seed * 7 + i * 13) % 16];
  }
  return out;
}

// A document of a heading and three paragraphs (some 600 characters); one in ten mentions the
// quarterly report.
liro::Json documentRecord(int i) {
  liro::CreateDocumentOptions options;
  options.id = "doc-" + std::to_string(i);
  options.workspaceId = "local-workspace";
  options.title = "Document " + std::to_string(i) + " " + kWords[i % 16];
  char when[32];
  std::snprintf(when, sizeof when, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + i % 28, i / 3600 % 24, i / 60 % 60, i % 60);
  options.now = std::string(when);
  auto text = [](const std::string& t) { return liro::Json::array({{{"type", "text"}, {"text", t}}}); };
  liro::Json content = liro::Json::array();
  content.push_back({{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", text(sentence(i, 4))}});
  for (int p = 0; p < 3; ++p) {
    std::string body = sentence(i + p, 24);
    if (p == 1 && i % 10 == 0) body += " quarterly report for the board";
    content.push_back({{"type", "paragraph"}, {"content", text(body)}});
  }
  options.body = liro::Json{{"type", "doc"}, {"content", content}};
  return liro::createDocumentRecord(options);
}

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  liro::ui::QuickSearchDialog* dialog = nullptr;

  Fixture() {
    liro::host::StartupOptions options;
    options.dataDir = dir.path().toStdString();
    host = std::make_unique<liro::host::DesktopHost>(options);
    host->build();
    std::vector<liro::Json> records;
    records.reserve(kDocuments);
    for (int i = 0; i < kDocuments; ++i) records.push_back(documentRecord(i));
    host->context()->database->put(liro::Table::Documents, records);
    auto* window = host->mainWindow();
    window->show();
    dialog = window->quickSearch();
    dialog->openFresh();
    settle();
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  void setQuery(const QString& text) {
    dialog->searchField()->setText(text);
    settle();
  }

  // One key as the user types it into the search field, then the results painted.
  void keystroke(int key, const QString& text) {
    QLineEdit* field = dialog->searchField();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
    QApplication::processEvents();
    dialog->panel()->repaint();
  }
};

std::unique_ptr<Fixture> sharedFixture;

Fixture& fixture() {
  if (!sharedFixture) sharedFixture = std::make_unique<Fixture>();
  return *sharedFixture;
}

// Alternately types the last letter of `longer` and deletes it again, so every keystroke changes
// the query between `longer` without its last letter and `longer`.
void typeAndErase(benchmark::State& state, const QString& longer) {
  auto& f = fixture();
  f.setQuery(longer.chopped(1));
  const QString letter = longer.right(1);
  const int key = Qt::Key_A + (letter.at(0).toLower().unicode() - 'a');
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      f.keystroke(Qt::Key_Backspace, QString());
    } else {
      f.keystroke(key, letter);
    }
    typed = !typed;
  }
  state.counters["documents"] = kDocuments;
  state.counters["results"] = static_cast<double>(f.dialog->results().size());
}

void BM_KeystrokeManyMatches(benchmark::State& state) { typeAndErase(state, "quarterly"); }
BENCHMARK(BM_KeystrokeManyMatches)->Unit(benchmark::kMillisecond);

void BM_KeystrokeFirstLetter(benchmark::State& state) { typeAndErase(state, "q"); }
BENCHMARK(BM_KeystrokeFirstLetter)->Unit(benchmark::kMillisecond);

void BM_KeystrokeNoMatch(benchmark::State& state) { typeAndErase(state, "zeppelinx"); }
BENCHMARK(BM_KeystrokeNoMatch)->Unit(benchmark::kMillisecond);

// Closing and opening again with the shortcut's clean start: an empty query over the whole list.
void BM_ReopenAndPaint(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.dialog->closeModal();
    f.dialog->openFresh();
    QApplication::processEvents();
    f.dialog->panel()->repaint();
  }
}
BENCHMARK(BM_ReopenAndPaint)->Unit(benchmark::kMillisecond);

// One document stored while the dialog is open: the list takes it in and the results are painted.
void BM_DocumentChangedWhileOpen(benchmark::State& state) {
  auto& f = fixture();
  f.setQuery("quarterly");
  int round = 0;
  for (auto _ : state) {
    liro::Json record = documentRecord(10 * (round % 50));
    record["title"] = "Changed " + std::to_string(round++);
    record["updated_at"] = "2026-02-01T00:00:00.000Z";
    f.host->context()->database->put(liro::Table::Documents, record);
    QApplication::processEvents();
    f.dialog->panel()->repaint();
  }
  state.counters["reads"] = static_cast<double>(f.dialog->documentListReads());
}
BENCHMARK(BM_DocumentChangedWhileOpen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sharedFixture.reset();
  return 0;
}
