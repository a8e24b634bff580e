// The structured readings against the plain ones, on the same bytes in the same run: for each of
// Markdown, HTML and DOCX a generated document of the given size (headings of every level, lists
// nested three deep, marks, links, quotes, code blocks and a table every fifth section) is imported
// both ways several times. The table gives the median time of each reading, the structured
// reading's time as a multiple of the plain one's, and the peak of live heap bytes of each (every
// operator new counted, from the start of one import to its end, the preview included). The size
// is that of the text the readers parse: for DOCX, of word/document.xml inside the package.
//
// A reading that fails is reported on its line with its message; the other formats still run.
//
// With --file, real files are measured instead (each read as its name says; repeatable).
//
// Usage: bench_structured_import [--size MB] [--reps N] [--format NAME] [--file PATH]...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "import/import_pipeline.h"
#include "structured_inputs.h"

#include "counted_heap.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Reading {
  bool ok = false;
  std::string failure;
  double medianSeconds = 0;
  std::int64_t heapPeak = 0;  // bytes, the highest of the repetitions
  std::size_t blocks = 0;     // top-level blocks of the body
  std::size_t grids = 0;      // grids of the preview
};

// Imports the file `reps` times with the choice.
Reading timeReadings(const liro::ImportFile& file, bool keepStructure, int reps) {
  Reading reading;
  const liro::ImportOptions options = bench_inputs::importOptions(keepStructure);
  std::vector<double> times;
  for (int rep = 0; rep < reps; ++rep) {
    const std::int64_t before = liveBytes.load();
    peakBytes.store(before);
    const auto start = SteadyClock::now();
    try {
      liro::ImportPreview preview = liro::importLocalDocument(file, options);
      times.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count());
      reading.heapPeak = std::max(reading.heapPeak, peakBytes.load() - before);
      const liro::Json& meta = preview.document["meta_json"];
      reading.blocks = preview.document["body_json"]["content"].size();
      reading.grids = meta.contains("json_grid_preview") ? meta["json_grid_preview"]["grids"].size() : 0;
    } catch (const std::exception& e) {
      reading.failure = e.what();
      return reading;
    }
  }
  std::sort(times.begin(), times.end());
  reading.medianSeconds = times.empty() ? 0 : times[times.size() / 2];
  reading.ok = !times.empty();
  return reading;
}

double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

// One line of the failure, without its line breaks.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void printRow(const char* name, double inputMb, const Reading& plain, const Reading& structured) {
  std::printf("%-9s %9.2f | %10.2f %10.2f %7.2fx | %8.1f MB %8.1f MB %7.2fx | %10.1f %11.1f %6zu\n", name, inputMb,
              plain.medianSeconds * 1000, structured.medianSeconds * 1000,
              structured.medianSeconds / plain.medianSeconds, megabytes(static_cast<double>(plain.heapPeak)),
              megabytes(static_cast<double>(structured.heapPeak)),
              static_cast<double>(structured.heapPeak) / static_cast<double>(plain.heapPeak),
              inputMb / plain.medianSeconds, inputMb / structured.medianSeconds, structured.grids);
  std::fflush(stdout);
}

// A real file both ways; the size column is the file's.
int measureFile(const std::string& path, int reps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::printf("%s: cannot be read\n", path.c_str());
    return 1;
  }
  liro::ImportFile file;
  file.name = liro::importBaseName(path);
  file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  file.size = file.bytes.size();
  const Reading plain = timeReadings(file, false, reps);
  const Reading structured = timeReadings(file, true, reps);
  if (!plain.ok || !structured.ok) {
    std::printf("%s: %s\n", file.name.c_str(), oneLine(plain.ok ? structured.failure : plain.failure).c_str());
    return 1;
  }
  printRow(file.name.substr(0, 9).c_str(), megabytes(static_cast<double>(file.bytes.size())), plain, structured);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double sizeMb = 8;
  int reps = 5;
  std::string only;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      sizeMb = std::atof(argv[++i]);
    } else if (arg == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (arg == "--format" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--file" && i + 1 < argc) {
      files.push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--size MB] [--reps N] [--format markdown|html|docx] [--file PATH]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (!(sizeMb > 0) || reps < 1) {
    std::fprintf(stderr, "--size takes a positive number of megabytes and --reps a positive count\n");
    return 2;
  }
  const std::size_t target = static_cast<std::size_t>(sizeMb * 1024 * 1024);
  std::printf("%d repetitions each, median time; heap: peak of live bytes during one import\n", reps);
  std::printf("%-9s %9s | %10s %10s %8s | %10s %10s %8s | %8s %8s %6s\n", "format", "text MB", "plain ms",
              "struct ms", "time x", "plain heap", "struct heap", "heap x", "plain MB/s", "struct MB/s", "grids");
  int failures = 0;
  if (!files.empty()) {
    for (const std::string& path : files) failures += measureFile(path, reps);
    return failures == 0 ? 0 : 1;
  }
  for (const bench_inputs::StructuredFormat& format : bench_inputs::kStructuredFormats) {
    if (!only.empty() && only != format.name) continue;
    std::size_t textBytes = 0;
    const liro::ImportFile file = bench_inputs::importFileOf(format, format.make(target, textBytes));
    // What the readers parse: for DOCX the document part, not the compressed package.
    const double inputMb = megabytes(static_cast<double>(textBytes));
    const Reading plain = timeReadings(file, false, reps);
    const Reading structured = timeReadings(file, true, reps);
    if (!plain.ok || !structured.ok) {
      ++failures;
      if (plain.ok) {
        std::printf("%-9s %9.2f | plain %.2f ms, heap %.1f MB\n", format.name, inputMb, plain.medianSeconds * 1000,
                    megabytes(static_cast<double>(plain.heapPeak)));
      } else {
        std::printf("%-9s %9.2f | plain reading failed: %s\n", format.name, inputMb, oneLine(plain.failure).c_str());
      }
      if (!structured.ok) {
        std::printf("%-9s %9.2f | structured reading failed: %s\n", format.name, inputMb,
                    oneLine(structured.failure).c_str());
      }
      std::fflush(stdout);
      continue;
    }
    printRow(format.name, inputMb, plain, structured);
  }
  return failures == 0 ? 0 : 1;
}
