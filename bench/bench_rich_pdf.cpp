// The paginated PDF export of documents of 1,000 to 16,000 blocks (paragraphs with inline marks
// and links, headings, list items, quotes, code blocks and a table every 50 blocks): time per
// document, the cost's growth with the length, and the memory one render adds at its highest.
#include <benchmark/benchmark.h>

#include <string>

#include "export/rich_pdf.h"
#include "resident_memory.h"

namespace {

using namespace liro;

// Builds synthetic rich documents in memory and times how long they take to become PDF bytes. The
// generator picks each block's kind from its index, so the mix of kinds stays the same at the
// sizes used and the fitted growth reflects length. The benchmark renders once untimed, times
// repeated renders of one unchanged document, and then measures memory in a further render of its
// own.
RichRun textRun(std::string text) {
  RichRun run;
  run.text = std::move(text);
  return run;
}

RichDocument benchDocument(int blocks) {
  RichDocument doc;
  doc.title = "Benchmark export";
  for (int i = 0; i < blocks; ++i) {
    RichBlock block;
    switch (i % 10) {
      case 0:
        block.kind = RichBlock::Kind::Heading;
        // Levels cycle from heading to heading: i = 0, 10, 20 and 30 give levels 1, 2, 3 and 1.
        block.headingLevel = 1 + i % 3;
        block.runs = {textRun("Section " + std::to_string(i))};
        break;
      case 7:
        block.kind = RichBlock::Kind::CodeBlock;
        block.code = "int x = " + std::to_string(i) + ";\nreturn x;";
        break;
      default: {
        RichRun bold = textRun("bold"), link = textRun("a link");
        bold.bold = true;
        link.href = "https://example.org/" + std::to_string(i);
        block.runs = {textRun("Block " + std::to_string(i) + " holds ordinary prose with "), bold, textRun(", "), link,
                      textRun(" and a little Korean 한국어 text, long enough to wrap onto a second line of the page.")};
        if (i % 10 == 3) {
          RichContainer item;
          item.kind = RichContainer::Kind::ListItem;
          item.markerHere = true;
          block.containers = {item};
        } else if (i % 10 == 5) {
          block.containers = {RichContainer{}};
        }
      }
    }
    doc.blocks.push_back(std::move(block));
    // The table is added after the block of this index, not in its place, so 1,000 requested
    // blocks put 1,020 entries in doc.blocks.
    if (i % 50 == 49) {
      RichBlock table;
      table.kind = RichBlock::Kind::Table;
      table.headerRows = 1;
      table.cells = {{"Name", "Value", "Notes"}};
      for (int r = 0; r < 10; ++r) table.cells.push_back({"row " + std::to_string(r), std::to_string(r * i), "a note"});
      doc.blocks.push_back(std::move(table));
    }
  }
  return doc;
}

void BM_RichPdf(benchmark::State& state) {
  const RichDocument doc = benchDocument(static_cast<int>(state.range(0)));
  RichPdfOptions options;
  options.createdAt = "2026-01-01T00:00:00Z";
  buildRichPdf(doc, options);  // loads the module and the fonts once, outside the timing
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string pdf = buildRichPdf(doc, options);
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  // The fit uses the requested block count, which leaves out the added tables.
  state.SetComplexityN(state.range(0));
  state.counters["pdf_kb"] = static_cast<double>(bytes) / 1024;
  // Sums run text, table cells and code, but not the title or link targets, as the input size
  // given to reportPeak.
  std::size_t textBytes = 0;
  for (const RichBlock& block : doc.blocks) {
    for (const RichRun& run : block.runs) textBytes += run.text.size();
    for (const auto& row : block.cells) {
      for (const std::string& cell : row) textBytes += cell.size();
    }
    textBytes += block.code.size();
  }
  // Measured after the loop, so its cost stays out of the timing and the one-time loading above is
  // not counted as growth.
  reportPeak(state, peakResidentGrowth([&] { benchmark::DoNotOptimize(buildRichPdf(doc, options).size()); }), textBytes);
}
BENCHMARK(BM_RichPdf)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
