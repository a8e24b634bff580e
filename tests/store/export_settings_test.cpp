// The paginated PDF's paper kept in the settings store: "a4" and "letter" read back as stored,
// anything else (nothing stored, an unknown name, unreadable storage) reads as the locale's paper.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/rich_pdf.h"
#include "store/export_settings.h"
#include "store/key_value_store.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::BrokenKeyValueStore;

TEST(ExportPaperSetting, StoredNamesReadBackAndEverythingElseIsTheLocalesPaper) {
  const PaperSize localePaper = defaultPaperSize();
  EXPECT_EQ(readExportPaperSetting(nullptr), localePaper);
  InMemoryKeyValueStore empty;
  EXPECT_EQ(readExportPaperSetting(&empty), localePaper);
  BrokenKeyValueStore broken;
  EXPECT_EQ(readExportPaperSetting(&broken), localePaper);
  const struct {
    const char* stored;
    std::optional<PaperSize> read;  // the locale's paper when absent
  } cases[] = {{"a4", PaperSize::A4}, {"letter", PaperSize::Letter}, {"", std::nullopt},
               {"a5", std::nullopt},  {"legal", std::nullopt},        {"a4letter", std::nullopt},
               {"\"a4\"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    InMemoryKeyValueStore settings;
    settings.setItem(kExportPaperSizeKey, c.stored);
    EXPECT_EQ(readExportPaperSetting(&settings), c.read.value_or(localePaper));
  }
}

TEST(ExportPaperSetting, WrittenPaperReadsBackUnderItsName) {
  InMemoryKeyValueStore settings;
  writeExportPaperSetting(settings, PaperSize::Letter);
  EXPECT_EQ(settings.getItem(kExportPaperSizeKey), std::optional<std::string>("letter"));
  EXPECT_EQ(readExportPaperSetting(&settings), PaperSize::Letter);
  writeExportPaperSetting(settings, PaperSize::A4);
  EXPECT_EQ(settings.getItem(kExportPaperSizeKey), std::optional<std::string>("a4"));
  EXPECT_EQ(readExportPaperSetting(&settings), PaperSize::A4);
  BrokenKeyValueStore broken;
  EXPECT_THROW(writeExportPaperSetting(broken, PaperSize::A4), std::runtime_error);
}

}  // namespace
}  // namespace liro
