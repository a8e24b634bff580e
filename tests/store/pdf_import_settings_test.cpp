// The PDF import settings kept in the settings store: read back as written, each malformed or
// out-of-range value read as its default, the OCR language list checked against the installed
// data, and a store's import options taking what is stored at every import; a cancelled import
// leaves the store as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "import/import_pipeline.h"
#include "store/document_store.h"
#include "store/key_value_store.h"
#include "import/pdf_ocr.h"
#include "store/pdf_import_settings.h"
#include "store_test_helpers.h"
#include "test_support.h"

namespace liro {
namespace {

// A null store and an empty one must give the same settings, so callers can read before any store
// exists.
TEST(PdfImportSettingsStore, WithoutAStoreOrStoredValuesTheDefaults) {
  const PdfImportSettings defaults;
  InMemoryKeyValueStore empty;
  // The casts give both list elements one pointer type; a bare nullptr beside an
  // InMemoryKeyValueStore pointer would leave the loop's list type undeducible.
  for (KeyValueStore* settings : {static_cast<KeyValueStore*>(nullptr), static_cast<KeyValueStore*>(&empty)}) {
    const PdfImportSettings read = readPdfImportSettings(settings);
    EXPECT_EQ(read.reader, defaults.reader);
    EXPECT_EQ(read.ocr, true);
    EXPECT_EQ(read.ocrLanguages, "eng+kor");
    EXPECT_EQ(read.ocrMinConfidence, 60);
    EXPECT_EQ(read.ocrDpi, 300);
    EXPECT_EQ(read.maxPages, 2000u);
    EXPECT_EQ(read.maxDecodedBytes, 1ull << 30);
    EXPECT_EQ(read.maxSeconds, 300);
  }
}

TEST(PdfImportSettingsStore, WrittenSettingsReadBack) {
  InMemoryKeyValueStore settings;
  PdfImportSettings pdf;
  pdf.ocr = false;
  pdf.ocrLanguages = "kor";
  pdf.ocrMinConfidence = 75;
  pdf.maxPages = 12;
  // A whole number of megabytes, because the limit is stored in that unit: it is written as "5"
  // and comes back as exactly the same byte count.
  pdf.maxDecodedBytes = 5 * kBytesPerMb;
  pdf.maxSeconds = 30;
  writePdfImportSettings(settings, pdf);
  EXPECT_EQ(settings.getItem(kPdfOcrKey), "false");
  EXPECT_EQ(settings.getItem(kPdfMaxDecodedMbKey), "5");
  const PdfImportSettings read = readPdfImportSettings(&settings);
  EXPECT_FALSE(read.ocr);
  EXPECT_EQ(read.ocrLanguages, "kor");
  EXPECT_EQ(read.ocrMinConfidence, 75);
  EXPECT_EQ(read.maxPages, 12u);
  EXPECT_EQ(read.maxDecodedBytes, 5 * kBytesPerMb);
  EXPECT_EQ(read.maxSeconds, 30);
}

TEST(PdfImportSettingsStore, EachBadStoredValueReadsAsItsDefault) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Malformed text and numbers outside the range are refused alike, with no clamping or partial
  // parsing: "12x" does not read as 12, "101" does not become 100, and the twenty-digit page count
  // exceeds even 64 bits.
  const Case cases[] = {
      {kPdfOcrKey, "yes"},           {kPdfOcrKey, ""},                 {kPdfOcrKey, "TRUE "},
      {kPdfOcrLanguagesKey, ""},     {kPdfOcrLanguagesKey, "eng+"},    {kPdfOcrLanguagesKey, "../etc/passwd"},
      {kPdfOcrLanguagesKey, "eng kor"},
      {kPdfOcrMinConfidenceKey, "-1"}, {kPdfOcrMinConfidenceKey, "101"}, {kPdfOcrMinConfidenceKey, "60.5"},
      {kPdfMaxPagesKey, "0"},        {kPdfMaxPagesKey, "abc"},         {kPdfMaxPagesKey, "12x"},
      {kPdfMaxPagesKey, "99999999999999999999"}, {kPdfMaxPagesKey, " 5"},
      {kPdfMaxDecodedMbKey, "0"},    {kPdfMaxDecodedMbKey, "65537"},
      {kPdfMaxSecondsKey, "0"},      {kPdfMaxSecondsKey, "86401"},     {kPdfMaxSecondsKey, ""},
  };
  const PdfImportSettings defaults;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
    InMemoryKeyValueStore settings;
    // A good value elsewhere is still read.
    settings.setItem(c.key == std::string(kPdfMaxPagesKey) ? kPdfMaxSecondsKey : kPdfMaxPagesKey, "7");
    // Stored under a different key from the good 7 above, so neither overwrites the other. A bad
    // page count is paired with a good time limit, and every other case with a good page count.
    settings.setItem(c.key, c.value);
    const PdfImportSettings read = readPdfImportSettings(&settings);
    EXPECT_EQ(read.ocr, defaults.ocr);
    EXPECT_EQ(read.ocrLanguages, defaults.ocrLanguages);
    EXPECT_EQ(read.ocrMinConfidence, defaults.ocrMinConfidence);
    EXPECT_EQ(read.maxDecodedBytes, defaults.maxDecodedBytes);
    // c.key is a plain character pointer; going through std::string compares the text of the keys
    // rather than their addresses.
    if (c.key == std::string(kPdfMaxPagesKey)) {
      EXPECT_EQ(read.maxPages, defaults.maxPages);
      EXPECT_EQ(read.maxSeconds, 7);
    } else {
      EXPECT_EQ(read.maxPages, 7u);
      EXPECT_EQ(read.maxSeconds, defaults.maxSeconds);
    }
  }
}

TEST(PdfImportSettingsStore, TheDecodedLimitIsKeptInWholeMegabytes) {
  PdfImportSettings pdf;
  // The default of 2^30 bytes is exactly 1024 MB, so no rounding takes place here.
  EXPECT_EQ(decodedLimitMb(pdf), 1024);
  pdf.maxDecodedBytes = kBytesPerMb + 1;
  EXPECT_EQ(decodedLimitMb(pdf), 2) << "rounded up: never a lower limit than was set";
  EXPECT_EQ(decodedLimitBytes(3), 3 * kBytesPerMb);
}

TEST(OcrLanguages, TheListIsNamesJoinedByPlus) {
  EXPECT_EQ(splitOcrLanguages("eng+kor"), (std::vector<std::string>{"eng", "kor"}));
  EXPECT_EQ(splitOcrLanguages("chi_sim"), (std::vector<std::string>{"chi_sim"}));
  // An empty name is refused at either end or in the middle, and so are spaces, commas, slashes,
  // dots and non-ASCII letters, while the underscore of "chi_sim" above passes.
  for (const char* bad : {"", "+", "eng+", "+eng", "eng++kor", "eng kor", "eng,kor", "../eng", "eng/kor", "한국어"}) {
    EXPECT_FALSE(splitOcrLanguages(bad).has_value()) << bad;
  }
}

TEST(OcrLanguages, ProblemsNameWhatIsWrong) {
  const std::vector<std::string> installed{"eng", "kor"};
  struct Case {
    const char* languages;
    const char* problem;  // empty: none
  };
  // Blank input gets the same message as empty input, not the one about joining. In the last row
  // eng is installed and so left out, and fra, given twice, is named once at its first position.
  const Case cases[] = {
      {"eng+kor", ""},
      {"kor", ""},
      {"", "Enter at least one OCR language, for example eng+kor."},
      {"  ", "Enter at least one OCR language, for example eng+kor."},
      {"eng;kor", "OCR languages are language names joined by \"+\", for example eng+kor."},
      {"eng+fra+deu+fra", "OCR language data not installed: fra, deu. Installed: eng, kor."},
  };
  for (const Case& c : cases) {
    const auto problem = ocrLanguagesProblem(c.languages, installed);
    // No problem is an absent optional, which value_or turns into the empty string used by the
    // table.
    EXPECT_EQ(problem.value_or(""), c.problem) << c.languages;
  }
  // With nothing installed, a separate sentence replaces the "Installed:" list, which would
  // otherwise be empty.
  EXPECT_EQ(ocrLanguagesProblem("eng", {}).value_or(""),
            "OCR language data not installed: eng. No OCR language data is installed.");
}

TEST(OcrLanguages, InstalledDataIsTheTrainedDataFilesOfTheFolder) {
  test::TempDir dir;
  test::writeText(dir.path() / "eng.traineddata", "x");
  test::writeText(dir.path() / "kor.traineddata", "x");
  test::writeText(dir.path() / "notes.txt", "x");
  // A space cannot occur in a language list, so offering this file as a language would give a name
  // that splitOcrLanguages refuses.
  test::writeText(dir.path() / "bad name.traineddata", "x");
  std::filesystem::create_directory(dir.path() / "fra.traineddata");  // a folder, not data
  const char* previous = std::getenv("TESSDATA_PREFIX");
  // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
  // returned.
  const std::string saved = previous ? previous : "";
  ::setenv("TESSDATA_PREFIX", dir.path().c_str(), 1);
  EXPECT_EQ(ocrLanguageDataDir(), dir.path().string());
  // Directory iteration has no guaranteed order, yet the result is expected sorted by name. The
  // files hold only "x", so the listing goes by name and file type, not content.
  EXPECT_EQ(installedOcrLanguages(), (std::vector<std::string>{"eng", "kor"}));
  // The environment belongs to the whole process, so later tests would see the temporary folder.
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this restore; a variable
  // that was unset is removed, not left empty.
  if (previous) ::setenv("TESSDATA_PREFIX", saved.c_str(), 1);
  else ::unsetenv("TESSDATA_PREFIX");
}

TEST(PdfImportSettingsStore, EveryImportTakesTheSettingsStoredThen) {
  test::TestDatabase t;
  auto settings = std::make_shared<InMemoryKeyValueStore>();
  ErrorStore errors;
  // The store shares ownership of the settings object, so values written to it later are visible
  // without rebuilding the store.
  DocumentStore store(t.db, errors, Clock::system(), settings);
  EXPECT_TRUE(store.importOptions().pdf.ocr);
  settings->setItem(kPdfOcrKey, "false");
  settings->setItem(kPdfMaxPagesKey, "3");
  // Fetched again after the writes: the options are a snapshot, and a new call is what picks up
  // changed settings.
  const ImportOptions options = store.importOptions();
  EXPECT_FALSE(options.pdf.ocr);
  EXPECT_EQ(options.pdf.maxPages, 3u);
}

TEST(PdfImportSettingsStore, ACancelledImportLeavesTheStoreAsItWas) {
  test::TestDatabase t;
  auto settings = std::make_shared<InMemoryKeyValueStore>();
  ErrorStore errors;
  DocumentStore store(t.db, errors, Clock::system(), settings);
  t.db->put(Table::Documents, test::documentRow("open", "Open before"));
  store.loadDocument("open");
  ImportFile file;
  file.name = "a.md";
  file.bytes = "# A\n";
  // A document is open and an earlier preview is held before the cancelled import, so wrongly
  // clearing either one would show up in the comparisons below.
  ASSERT_TRUE(store.previewLocalDocumentImport(file).has_value()) << store.state().error.value_or("");
  // A copy, not a reference, because the store's own state goes on changing during the import.
  const DocumentStoreState before = store.state();
  auto snapshot = [&] {
    std::vector<std::pair<std::string, std::string>> items;
    for (const std::string& key : settings->keys()) items.emplace_back(key, settings->getItem(key).value_or(""));
    return items;
  };
  const auto settingsBefore = snapshot();

  std::vector<bool> busy;
  // Subscribed only after the setup, so the list records just the cancelled import: true from
  // beginImportPreview, then false from applyLocalDocumentImport.
  store.subscribe([&](const DocumentStoreState& state) { busy.push_back(state.isSaving); });
  store.beginImportPreview();
  DocumentStore::ImportOutcome outcome;
  // Cancellation travels as an exception pointer inside the outcome, in place of a preview;
  // preparing it sets the cancelled flag and yields no failure report.
  outcome.error = std::make_exception_ptr(ImportCancelled());
  DocumentStore::PreparedImport prepared = DocumentStore::prepareImportPreview(std::move(outcome), store.importCheckSettings());
  EXPECT_TRUE(prepared.cancelled);
  EXPECT_FALSE(prepared.failedReport.has_value());
  // Applying is still required after a cancellation, since it ends the busy state; false says that
  // no new preview was taken.
  EXPECT_FALSE(store.applyLocalDocumentImport(prepared));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  const DocumentStoreState& after = store.state();
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.importReport, before.importReport);
  ASSERT_TRUE(after.importPreview.has_value());
  EXPECT_EQ(after.importPreview->document, before.importPreview->document);
  EXPECT_FALSE(after.error.has_value());
  EXPECT_EQ(snapshot(), settingsBefore) << "nothing is logged for a cancelled import";
}

}  // namespace
}  // namespace liro
