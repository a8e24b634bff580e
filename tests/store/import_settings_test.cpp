// The "Keep structure" choice kept in the settings store: off unless "true" is stored, written as
// "true" / "false", unreadable storage read as off, and every import of the store taking the
// choice stored at that moment.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "import/import_pipeline.h"
#include "store/document_store.h"
#include "store/import_settings.h"
#include "store/key_value_store.h"
#include "store_test_helpers.h"

namespace liro {
namespace {

using test::BrokenKeyValueStore;

TEST(ImportKeepStructureSetting, OnlyAStoredTrueTurnsItOn) {
  EXPECT_FALSE(readKeepStructureSetting(nullptr));
  InMemoryKeyValueStore empty;
  EXPECT_FALSE(readKeepStructureSetting(&empty));
  BrokenKeyValueStore broken;
  EXPECT_FALSE(readKeepStructureSetting(&broken));
  const struct {
    const char* stored;
    bool read;
  } cases[] = {{"true", true}, {"false", false}, {"", false}, {"TRUE", false}, {"1", false}, {" true", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    InMemoryKeyValueStore settings;
    settings.setItem(kImportKeepStructureKey, c.stored);
    EXPECT_EQ(readKeepStructureSetting(&settings), c.read);
  }
}

TEST(ImportKeepStructureSetting, WrittenChoiceReadsBack) {
  InMemoryKeyValueStore settings;
  writeKeepStructureSetting(settings, true);
  EXPECT_EQ(settings.getItem(kImportKeepStructureKey), "true");
  EXPECT_TRUE(readKeepStructureSetting(&settings));
  writeKeepStructureSetting(settings, false);
  EXPECT_EQ(settings.getItem(kImportKeepStructureKey), "false");
  EXPECT_FALSE(readKeepStructureSetting(&settings));
  BrokenKeyValueStore broken;
  EXPECT_THROW(writeKeepStructureSetting(broken, true), std::runtime_error);
}

TEST(ImportKeepStructureSetting, EveryImportTakesTheChoiceStoredThen) {
  test::TestDatabase t;
  auto settings = std::make_shared<InMemoryKeyValueStore>();
  ErrorStore errors;
  DocumentStore store(t.db, errors, Clock::system(), settings);
  EXPECT_FALSE(store.importOptions().keepStructure);
  writeKeepStructureSetting(*settings, true);
  EXPECT_TRUE(store.importOptions().keepStructure);
  writeKeepStructureSetting(*settings, false);
  EXPECT_FALSE(store.importOptions().keepStructure);
}

// The store's own import of a file reads it as the import with the stored choice does: the held
// report (of the preview, or of the failure) is the one that import gives.
TEST(ImportKeepStructureSetting, TheStoresFileImportFollowsTheStoredChoice) {
  constexpr const char* kNow = "2026-03-04T05:06:07.080Z";
  ImportFile file;
  file.name = "notes.md";
  file.bytes = "# Plan\n\n#### Deep\n\n- one\n  - nested\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  file.size = file.bytes.size();
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "plain");
    test::TestDatabase t;
    auto settings = std::make_shared<InMemoryKeyValueStore>();
    writeKeepStructureSetting(*settings, keep);
    ErrorStore errors;
    DocumentStore store(t.db, errors, Clock::fixedIso(kNow), settings);
    ImportOptions direct;
    direct.now = Clock::fixedIso(kNow);
    direct.keepStructure = keep;
    ImportReport expected;
    std::optional<Json> expectedBody;
    try {
      ImportPreview preview = importLocalDocument(file, direct);
      expected = preview.report;
      expectedBody = preview.document["body_json"];
    } catch (const LocalDocumentImportError& e) {
      expected = e.report();
    }
    const std::optional<ImportPreview> held = store.previewLocalDocumentImport(file);
    EXPECT_EQ(held.has_value(), expectedBody.has_value());
    ASSERT_TRUE(store.state().importReport.has_value());
    EXPECT_EQ(*store.state().importReport, expected);
    if (held && expectedBody) EXPECT_EQ(held->document["body_json"], *expectedBody);
  }
}

}  // namespace
}  // namespace liro
