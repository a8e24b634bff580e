// The local workspace store on a real database file: saving and loading a 2,000-block document
// through the document store, and searching 10,000 documents of about 2 KB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "model/document.h"
#include "store/database.h"
#include "store/document_store.h"
#include "store/search.h"

namespace {

using namespace liro;

// Times saving, loading and searching documents with generated data. The save and load benchmarks
// each create a scratch directory, open a database in it, and save one large document through a
// store before their loop starts. Inside the loop, the preparation for each round runs with the
// timer paused, so only the save or load is measured. The search benchmarks need no database: they
// work on a corpus held in memory and differ in whether a cache is passed along.
class ScratchDir {
 public:
  ScratchDir() {
    path_ = std::filesystem::temp_directory_path() / ("liro-bench-store-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // directory is then simply left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

Json paragraph(const std::string& text) {
  return Json{{"type", "paragraph"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

// Every tenth block is a heading, so 2,000 blocks give 200 headings and 1,800 paragraphs. The
// fixed id is the one the load benchmarks ask for, so the two must change together.
DocumentRecord bigDocument(int blocks) {
  Json body{{"type", "doc"}, {"content", Json::array()}};
  for (int i = 0; i < blocks; ++i) {
    if (i % 10 == 0) {
      body["content"].push_back(Json{{"type", "heading"},
                                     {"attrs", {{"level", 2}}},
                                     {"content", Json::array({Json{{"type", "text"}, {"text", "Section " + std::to_string(i)}}})}});
    } else {
      body["content"].push_back(paragraph("Paragraph " + std::to_string(i) +
                                          " of the benchmark document, with a sentence of ordinary length."));
    }
  }
  CreateDocumentOptions options;
  options.id = "bench-big";
  options.workspaceId = kLocalWorkspaceId;
  options.title = "Benchmark document";
  options.body = body;
  return createDocumentRecord(options);
}

void BM_SaveDocument2000Blocks(benchmark::State& state) {
  // Declared before the database and the store, so it is destroyed after them and the directory is
  // removed only once both locals are gone.
  ScratchDir dir;
  auto database = std::make_shared<Database>(databaseFilePath(dir.path()));
  DocumentStore store(database);
  store.saveDocument(bigDocument(2000));
  std::size_t bytes = stringifyJson(*store.current()).size();
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new title each round gives every timed save a real change to write, while the body stays
    // the same.
    store.setTitle("Benchmark document " + std::to_string(++n));
    state.ResumeTiming();
    store.saveDocument();
  }
  // Checked once after the loop, so it reports the error the store holds at the end, not one per
  // round.
  if (store.state().error) state.SkipWithError(store.state().error->c_str());
  state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveDocument2000Blocks)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadDocument2000Blocks(benchmark::State& state) {
  ScratchDir dir;
  auto database = std::make_shared<Database>(databaseFilePath(dir.path()));
  DocumentStore store(database);
  store.saveDocument(bigDocument(2000));
  for (auto _ : state) {
    state.PauseTiming();
    // Each timed load starts with no current document, while the stored row stays the same from
    // round to round.
    store.setCurrent(std::nullopt);
    state.ResumeTiming();
    store.loadDocument("bench-big");
  }
  if (!store.current()) state.SkipWithError("the document did not load");
}
BENCHMARK(BM_LoadDocument2000Blocks)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Every load finds a changed row (as after an edit), so nothing read before can be reused.
void BM_LoadDocument2000BlocksChangedEachTime(benchmark::State& state) {
  ScratchDir dir;
  auto database = std::make_shared<Database>(databaseFilePath(dir.path()));
  DocumentStore store(database);
  DocumentRecord document = bigDocument(2000);
  store.saveDocument(document);
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.setCurrent(std::nullopt);
    document["title"] = "Changed " + std::to_string(++n);
    // Writes the row straight to the database, past the store, so the store itself takes no part
    // in the change.
    database->put(Table::Documents, document);
    state.ResumeTiming();
    store.loadDocument("bench-big");
  }
  if (!store.current()) state.SkipWithError("the document did not load");
}
BENCHMARK(BM_LoadDocument2000BlocksChangedEachTime)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The corpus is built once per process, but it is returned by value, so each caller copies all
// 10,000 records; the callers do this before their timed loops.
std::vector<DocumentRecord> searchCorpus() {
  static const std::vector<DocumentRecord> documents = [] {
    // The fixed seed repeats the same random sequence in every run, which keeps timings
    // comparable.
    std::mt19937 random(42);
    const char* words[] = {"budget", "report", "quarterly", "meeting", "notes", "plan",   "design", "review",
                           "alpha",  "beta",   "release",   "customer", "invoice", "travel", "summary", "draft"};
    std::vector<DocumentRecord> out;
    for (int i = 0; i < 10000; ++i) {
      Json body{{"type", "doc"}, {"content", Json::array()}};
      for (int p = 0; p < 6; ++p) {
        std::string text;
        // Stops at the first word that reaches 300 characters. The longest word plus its space
        // adds 10, so a paragraph holds 300 to 309 characters, and six make about 1.8 KB.
        while (text.size() < 300) {
          text += words[random() % 16];
          text += ' ';
        }
        body["content"].push_back(paragraph(text));
      }
      CreateDocumentOptions options;
      options.id = "doc-" + std::to_string(i);
      options.workspaceId = kLocalWorkspaceId;
      options.title = std::string(words[random() % 16]) + " " + words[random() % 16] + " " + std::to_string(i);
      options.body = body;
      // Pads the seconds to two digits: i = 65 gives "05" and i = 75 gives "15". Only 60 distinct
      // times exist, so many documents share one.
      options.now = "2026-01-01T00:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ".000Z";
      out.push_back(createDocumentRecord(options));
    }
    return out;
  }();
  return documents;
}

// The mix covers single words, several words, a term absent from the corpus and an empty query.
// The number 42 can match only in titles, since bodies hold just words from the list. Both loops
// index with % 6, which must follow the length of this array.
const char* kQueries[] = {"budget", "quarterly report", "zzz", "", "release notes 42", "plan"};

void BM_SearchDocuments10000Cached(benchmark::State& state) {
  auto documents = searchCorpus();
  SearchCorpusCache cache;
  // An untimed first search with the same cache keeps the cost of filling it out of the measured
  // rounds.
  searchDocuments(documents, "warm", 10, &cache);
  std::size_t q = 0;
  for (auto _ : state) {
    auto results = searchDocuments(documents, kQueries[q++ % 6], 10, &cache);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_SearchDocuments10000Cached)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SearchDocuments10000Uncached(benchmark::State& state) {
  auto documents = searchCorpus();
  std::size_t q = 0;
  for (auto _ : state) {
    // No cache is passed, so the difference from the cached benchmark shows what the cache saves
    // on the same queries.
    auto results = searchDocuments(documents, kQueries[q++ % 6], 10);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_SearchDocuments10000Uncached)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
