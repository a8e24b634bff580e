// The PDF layout reader through the import pipeline: real files from other programs, files the
// office suite writes here in Korean, Japanese and Arabic, files written object by object, and
// hostile ones (bombs, cycles, deep nesting, passwords).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "import/import_adapters.h"
#include "import/import_pipeline.h"
#include "import/pdf_document.h"
#include "import/import_file_writer.h"
#include "import_test_helpers.h"
#include "model/document.h"
#include "model/document_file.h"
#include "pdf_fixtures.h"
#include "scanned_pdf.h"
#include "test_support.h"
#include "words_in_order.h"

namespace liro {
namespace {

using ::testing::HasSubstr;

// Starts from the shared fixed options and lets a test change just the PDF settings. An empty
// std::function converts to false, so the default argument leaves the settings as they are.
ImportOptions pdfOptions(const std::function<void(PdfImportSettings&)>& configure = {}) {
  ImportOptions options = test::fixedImportOptions();
  if (configure) configure(options.pdf);
  return options;
}

// Goes through the public import entry point with bytes held in memory. The file name matters: a
// document without a heading takes its title from it, which is why a test below expects the title
// "file".
ImportPreview importPdf(const std::string& bytes, const ImportOptions& options = pdfOptions()) {
  return importLocalDocument(test::memoryFile("file.pdf", bytes), options);
}

// Turns the expected exception into a value, so that a test can look at its code, message and
// report one by one. Exceptions of unrelated types pass through and fail the test by themselves.
LocalDocumentImportError importPdfFailure(const std::string& bytes, const ImportOptions& options = pdfOptions()) {
  try {
    importPdf(bytes, options);
  } catch (const LocalDocumentImportError& e) {
    return e;
  }
  // ADD_FAILURE records the failure without leaving the function, so something must still be
  // returned. The empty error then fails the caller's own expectations on the code as well.
  ADD_FAILURE() << "the import did not fail";
  return LocalDocumentImportError("", Json::object());
}

// Used where a test is about words and their order, and the kind of each block does not matter.
std::string plainTextOf(const ImportPreview& preview) { return topLevelText(preview.document["body_json"]); }

TEST(PdfReader, CompressedPagesReadInOrderAsParagraphs) {
  const std::string pdf = test::pdfOfPages(
      {test::textLines({"The first page tells a story that runs", "over two lines of the page."}),
       test::textLines({"The second page follows it."})},
      true);
  const ImportPreview preview = importPdf(pdf);
  // Two rules show here: the two lines of the first page join with a space into one paragraph, and
  // the next page begins a new one.
  EXPECT_EQ(test::describeBody(preview.document["body_json"]),
            "p The first page tells a story that runs over two lines of the page.\n"
            "p The second page follows it.");
  EXPECT_EQ(preview.report["source_format"], "pdf_text");
  EXPECT_EQ(preview.report["status"], "preview");
  EXPECT_EQ(preview.report["unsupported_construct_codes"], Json::array());
  EXPECT_EQ(preview.localSearchIndex()["document_type"], "text_pdf_document");
  EXPECT_EQ(preview.document["title"], "file");
  EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
  // The document file written for the CLI is that of the preview.
  EXPECT_EQ(ImportedDocumentFile(test::memoryFile("file.pdf", pdf), pdfOptions()).text(),
            serializeDocumentFile(preview.document));
}

TEST(PdfReader, LargerTextBecomesAHeading) {
  // The first line is drawn at size 24 and the body at 11, and no tag or bookmark marks it, so
  // size is the sign that makes it a heading.
  const std::string content = "BT /F1 24 Tf 72 720 Td (Quarterly report) Tj ET\n" +
                              test::textLines({"Sales grew in every region this quarter.", "Costs stayed flat."}, 11, 680);
  const ImportPreview preview = importPdf(test::pdfOfPages({content}));
  // Only the start is fixed. Whether the two body lines end as one paragraph or two is left open.
  EXPECT_THAT(test::describeBody(preview.document["body_json"]), ::testing::StartsWith("h1 Quarterly report\np Sales"));
  EXPECT_EQ(preview.report["extraction_summary"]["heading_count"], 1);
}

TEST(PdfReader, TwoColumnsReadColumnByColumn) {
  // The file draws the page row by row, a line of the left column and then one of the right.
  const std::vector<std::string> left = {"The left column opens", "the page and runs down", "to its own end."};
  const std::vector<std::string> right = {"The right column follows", "once the left one is", "read to the end."};
  std::string content = "BT /F1 11 Tf\n";
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The baselines come out as 720, 706 and 692. The cast keeps the subtraction in signed
    // integers, since i is unsigned.
    const std::string y = std::to_string(720 - 14 * static_cast<int>(i));
    // Tm sets an absolute position, unlike Td, which moves from the current line. That lets the
    // text jump between x = 72 and x = 320 on one baseline.
    content += "1 0 0 1 72 " + y + " Tm (" + left[i] + ") Tj\n1 0 0 1 320 " + y + " Tm (" + right[i] + ") Tj\n";
  }
  content += "ET\n";
  const ImportPreview preview = importPdf(test::pdfOfPages({content}, true));
  // Reading in drawing order would mix the columns, as in "The left column opens The right column
  // follows". The reader has to find the gap between them and finish the left side first.
  EXPECT_EQ(plainTextOf(preview),
            "The left column opens the page and runs down to its own end.\n"
            "The right column follows once the left one is read to the end.");
}

TEST(PdfReader, HyphenatedWordsAndRunningLinesAcrossPages) {
  // Three pages with the same running header and a page number at the foot of each.
  std::vector<std::string> pages;
  for (int page = 1; page <= 3; ++page) {
    // The header is the same on each page, but the number at y = 40 changes from 1 to 3, so
    // comparing text for equality would catch just the header. The body breaks "exam-" and "ple"
    // over two lines.
    pages.push_back("BT /F1 9 Tf 72 760 Td (Annual Report 2026) Tj ET\n" +
                    test::textLines({"Page " + std::to_string(page) + " speaks of an exam-", "ple that ends here."}, 11, 700) +
                    "BT /F1 9 Tf 300 40 Td (" + std::to_string(page) + ") Tj ET\n");
  }
  const ImportPreview preview = importPdf(test::pdfOfPages(pages, true));
  // Header and page numbers are gone, "exam-" and "ple" are one word without the hyphen, and each
  // page keeps its own paragraph.
  EXPECT_EQ(plainTextOf(preview),
            "Page 1 speaks of an example that ends here.\n"
            "Page 2 speaks of an example that ends here.\n"
            "Page 3 speaks of an example that ends here.");
}

TEST(PdfReader, StringScanStaysAvailable) {
  // The plain scan of literal strings, chosen by the setting, reads as it always did.
  const std::string pdf = test::pdfOfPages({test::textLines({"One. Two"})});
  const ImportPreview preview =
      importPdf(pdf, pdfOptions([](PdfImportSettings& s) { s.reader = PdfImportSettings::Reader::StringScan; }));
  // The scan cuts this one literal string after its full stop, so a single Tj gives two
  // paragraphs.
  EXPECT_EQ(test::describeBody(preview.document["body_json"]), "p One.\np Two");
  // A compressed file is beyond it.
  const LocalDocumentImportError error = importPdfFailure(
      test::pdfOfPages({test::textLines({"Hidden"})}, true),
      pdfOptions([](PdfImportSettings& s) { s.reader = PdfImportSettings::Reader::StringScan; }));
  // With this reader chosen there is no move to the layout reader: the compressed page fails the
  // import, although the layout reader could read it.
  EXPECT_EQ(error.code(), "pdf_text_stream_unreadable");
}

TEST(PdfReader, WhatTheLibraryCannotOpenIsScannedForStrings) {
  // Not a PDF the library opens: the literal strings it shows are still found.
  EXPECT_EQ(test::describeBody(importPdf("(Hello.) Tj (Again) Tj").document["body_json"]), "p Hello.\np Again");
}

TEST(PdfReader, NoTextAndNoOcrFailsAsBefore) {
  // The page holds one stroked line and no text operator. With OCR off, no other source of text is
  // left.
  const std::string blank = test::pdfOfPages({"0 0 m 100 100 l S\n"}, true);
  const LocalDocumentImportError error = importPdfFailure(blank, pdfOptions([](PdfImportSettings& s) { s.ocr = false; }));
  EXPECT_STREQ(error.what(), "이 PDF에서 직접 읽을 수 있는 텍스트 스트림을 찾지 못했습니다.");
  EXPECT_EQ(error.report()["status"], "failed");
  EXPECT_EQ(error.report()["source_format"], "pdf_text");
  // The arrays compare element by element, so the order of the codes counts too. The first one is
  // also what code() gives in the other tests.
  EXPECT_EQ(error.report()["unsupported_construct_codes"],
            Json::array({"pdf_text_stream_unreadable", "scanned_pdf_or_compressed_stream_later"}));
  EXPECT_EQ(error.report()["warnings"], Json::array({"PDF text extraction failed; OCR/compressed stream support is later."}));
}

TEST(PdfReader, PagesWithoutTextAreNamedWhenOcrIsOff) {
  const std::string pdf = test::pdfOfPages({test::textLines({"Words."}), "0 0 m 9 9 l S\n", "0 0 m 9 9 l S\n"});
  const ImportPreview preview = importPdf(pdf, pdfOptions([](PdfImportSettings& s) { s.ocr = false; }));
  // Pages count from 1 and neighbours fold into a range, so pages 2 and 3 read "2-3". The words on
  // page 1 are enough for the import to succeed with a warning.
  EXPECT_EQ(preview.report["warnings"], Json::array({"pdf_pages_without_text:2-3 ocr:off"}));
}

TEST(PdfReader, ProgressCountsPagesAndCancelStops) {
  std::vector<std::string> pages;
  for (int page = 1; page <= 5; ++page) pages.push_back(test::textLines({"Page " + std::to_string(page) + " of five."}));
  const std::string pdf = test::pdfOfPages(pages, true);
  ImportOptions options = pdfOptions();
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  // Records each call, so the comparison below covers the number of calls, their order and the
  // total, which is 5 from the first call on.
  options.progress = [&](const ImportProgress& p) { seen.emplace_back(p.done, p.total); };
  importPdf(pdf, options);
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

  // Cancelled on the second page: no preview, no failed report.
  options.cancel = std::make_shared<std::atomic<bool>>(false);
  // The first run left five entries here, which would spoil the count after the cancelled run.
  seen.clear();
  options.progress = [&](const ImportProgress& p) {
    seen.emplace_back(p.done, p.total);
    // The flag is raised from inside the callback, as a user pressing cancel during page 2 would
    // do. The import holds the same shared flag, so it sees the change while running.
    if (p.done == 2) options.cancel->store(true);
  };
  EXPECT_THROW(importPdf(pdf, options), ImportCancelled);
  // The import has to look at the flag between two pages: a third entry would mean that it went on
  // after the cancel.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(PdfReader, LimitsRefuseWithTheirOwnMessages) {
  const std::string twoPages = test::pdfOfPages({test::textLines({"a"}), test::textLines({"b"})});
  // A stream of 8 MB of zeros, compressed to a few kilobytes.
  const std::string bomb = test::pdfOfPages({test::textLines({"x"}) + "%" + std::string(8 << 20, '0') + "\n"}, true);
  // Each case lowers one limit and leaves the others at their defaults, so the error names the
  // limit under test.
  struct Case {
    const char* name;
    std::string pdf;
    std::function<void(PdfImportSettings&)> configure;
    const char* code;
    const char* message;
  } cases[] = {
      {"pages", twoPages, [](PdfImportSettings& s) { s.maxPages = 1; }, "pdf_page_limit_exceeded",
       "PDF의 쪽수(2쪽)가 가져오기 한도(1쪽)를 넘습니다."},
      {"decoded bytes", bomb, [](PdfImportSettings& s) { s.maxDecodedBytes = 1 << 20; }, "pdf_decoded_size_limit_exceeded",
       "PDF의 압축된 데이터가 가져오기 한도를 넘습니다: the PDF's streams decode to more than 1 MB"},
      {"time", twoPages, [](PdfImportSettings& s) { s.maxSeconds = 0; }, "pdf_time_limit_exceeded",
       "PDF를 읽는 데 걸린 시간이 한도(0.0초)를 넘었습니다."},
  };
  // Two pages stand against a limit of one, 8 MB against 1 << 20 = 1,048,576 bytes, and a limit of
  // zero seconds is passed by whatever time the reading takes.
  for (const Case& c : cases) {
    const LocalDocumentImportError error = importPdfFailure(c.pdf, pdfOptions(c.configure));
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_STREQ(error.what(), c.message) << c.name;
    EXPECT_EQ(error.report()["status"], "failed") << c.name;
  }
  // Within its limits the same bomb imports.
  EXPECT_EQ(test::describeBody(importPdf(bomb).document["body_json"]), "p x");
}

TEST(PdfReader, HostileStructuresEndWithAnAnswer) {
  // A page tree whose kid is its own parent, arrays nested far deeper than any real file, and a
  // file of a million tiny objects: each is read or refused, never a crash or a hang.
  const std::string cycle = test::pdfOfObjects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", test::streamObject("BT ET")});
  // The brackets follow a complete file, so they are trailing data that a parser may meet when it
  // looks for the end of the file.
  const std::string deep = test::pdfOfPages({test::textLines({"deep"})}) + std::string(200000, '[');
  std::vector<std::string> many = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
  // These become objects 3 to 1,000,002. The page tree does not refer to them, so their cost lies
  // in the object table and not in pages.
  for (int i = 0; i < 1000000; ++i) many.push_back("0");
  const std::string manyObjects = test::pdfOfObjects(many);
  // The list holds pointers, because an initializer list of strings would copy these large files.
  for (const std::string* pdf : {&cycle, &deep, &manyObjects}) {
    try {
      // OCR is off so that a page without text ends in an answer at once and does not start
      // recognition.
      const ImportPreview preview = importPdf(*pdf, pdfOptions([](PdfImportSettings& s) { s.ocr = false; }));
      EXPECT_TRUE(validateDocumentRecord(preview.document).ok);
    } catch (const LocalDocumentImportError& e) {
      // A refusal is as good as a preview here, provided that it is the importer's own error with
      // a complete report. An exception of another type fails the test.
      EXPECT_EQ(e.report()["status"], "failed");
      EXPECT_EQ(e.report()["source_format"], "pdf_text");
    }
  }
}

TEST(PdfReader, DecodedBytesAreCountedPerStreamAndImage) {
  const std::string image =
      test::pdfOfObjects({"<< /Type /Catalog >>", test::streamObject("", " /Subtype /Image /Width 4000 /Height 3000")});
  // The image stream is empty, so the count comes from the declared size: 4000 * 3000 =
  // 12,000,000. A tiny file can thus be refused before its pixels are made.
  EXPECT_EQ(boundPdfDecodedBytes(image, 1ull << 30), 12000000u);
  EXPECT_THROW(boundPdfDecodedBytes(image, 1000000), PdfLimitExceeded);
  const std::string flate = test::pdfOfPages({std::string(100000, 'a')}, true);
  // The count is of the 100,000 bytes after decompression, not of the far fewer bytes stored in
  // the file.
  EXPECT_EQ(boundPdfDecodedBytes(flate, 1ull << 30), 100000u);
}

// ---- files written by an office suite ------------------------------------------------------------

class OfficePdf : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests below can use both programs
    // without asking again.
    if (!test::haveProgram("soffice") || !test::haveProgram("pdftotext")) {
      GTEST_SKIP() << "soffice or pdftotext is not installed (./test installs both)";
    }
  }
  // GoogleTest builds a new fixture object for each test, so files written by one test do not turn
  // up in another.
  test::TempDir dir;
};

TEST_F(OfficePdf, ScriptsReadBackInTheirCharactersAndOrder) {
  // Plain text files, one paragraph per line pair: the suite sets each script in a font of its own
  // (CID fonts with their own encodings) and writes the Arabic right to left.
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"korean.txt", {"가져온 문서는 로컬에만 저장됩니다.", "표와 수식도 그대로 읽습니다."}},
      {"japanese.txt", {"これは日本語の文章です。", "表も読み込みます。"}},
      {"arabic.txt", {"هذا نص عربي قصير", "السطر الثاني من النص"}},
  };
  for (const Case& c : cases) {
    std::string source;
    for (const std::string& paragraph : c.paragraphs) source += paragraph + "\n\n";
    const std::string pdf = test::officePdf(dir, c.name, source);
    ASSERT_FALSE(pdf.empty()) << c.name;
    std::string expected;
    // The line break goes before each paragraph but the first, which matches plain text without a
    // trailing break.
    for (const std::string& paragraph : c.paragraphs) expected += (expected.empty() ? "" : "\n") + paragraph;
    EXPECT_EQ(plainTextOf(importPdf(pdf)), expected) << c.name;
  }
}

TEST_F(OfficePdf, LongDocumentMatchesTheSystemTextToolByWords) {
  std::string html = "<html><head><meta charset=\"utf-8\"></head><body>";
  // Six chapters of eight long paragraphs each give 48 paragraphs, enough to run over several
  // pages and to wrap every paragraph.
  for (int i = 1; i <= 6; ++i) {
    html += "<h1>Chapter " + std::to_string(i) + "</h1>";
    for (int p = 0; p < 8; ++p) {
      html += "<p>Paragraph " + std::to_string(p) + " of chapter " + std::to_string(i) +
              " explains how a document moves from the office suite into the workbench, and why its words must "
              "arrive in the order a reader sees them on the printed page, line after line.</p>";
    }
  }
  html += "</body></html>";
  const std::string pdf = test::officePdf(dir, "long.html", html);
  ASSERT_FALSE(pdf.empty());
  const ImportPreview preview = importPdf(pdf);
  // The system tool reads the file that the conversion left in the directory, while the import
  // read the returned bytes. Both see the same PDF.
  const double share = test::wordsInOrderShare(test::wordsOf(test::pdftotextOf(dir.path() / "long.pdf")),
                                               test::wordsOf(plainTextOf(preview)));
  std::printf("words in order shared with pdftotext: %.3f\n", share);
  // The two tools need not split or order every word alike, so a small difference is allowed. A
  // mixed-up reading order would fall well below this share.
  EXPECT_GE(share, 0.95);
  EXPECT_EQ(preview.report["extraction_summary"]["heading_count"], 6);
}

TEST_F(OfficePdf, PasswordProtectedFileHasItsOwnMessage) {
  // Checked here and not in the fixture, since the other tests do not need qpdf.
  if (!test::haveProgram("qpdf")) GTEST_SKIP() << "qpdf is not installed (./test installs it)";
  // The returned bytes are not used: qpdf works on plain.pdf, which the conversion leaves in the
  // directory.
  test::officePdf(dir, "plain.txt", "Secret words.\n");
  const std::string in = dir.file("plain.pdf");
  const std::string locked = dir.file("locked.pdf");
  const std::string open = dir.file("open.pdf");
  // The user password is the one needed to open the file, the owner password governs permissions.
  // ASSERT stops the test if qpdf fails, as the steps below read its output.
  ASSERT_EQ(std::system(("qpdf --encrypt user owner 256 -- '" + in + "' '" + locked + "'").c_str()), 0);
  ASSERT_EQ(std::system(("qpdf --encrypt '' owner 256 -- '" + in + "' '" + open + "'").c_str()), 0);
  const LocalDocumentImportError error = importPdfFailure(test::readText(locked));
  EXPECT_EQ(error.code(), "pdf_encrypted_password_required");
  EXPECT_STREQ(error.what(), "암호로 보호된 PDF입니다. 암호를 해제해 저장한 뒤 다시 가져오세요.");
  EXPECT_EQ(error.report()["warnings"], Json::array({"PDF is encrypted and needs a password."}));
  // Encrypted without a password to open it: read as any other file.
  EXPECT_EQ(plainTextOf(importPdf(test::readText(open))), "Secret words.");
}

// ---- scanned pages ---------------------------------------------------------------------------------

TEST_F(OfficePdf, ScannedPagesAreReadByOcr) {
  // Pages typeset by the office suite, rendered to images and wrapped as PDF pages without text.
  const std::vector<std::vector<std::string>> paragraphs = {
      {"The committee met on Monday to review the budget for the coming year. Everyone agreed that the new "
       "library should open before the summer holidays.",
       "The architects will present two designs in April, and the council will choose one of them by the end "
       "of May.",
       "Questions from the public can be sent to the town hall until the first of March."},
      {"오늘 회의에서는 내년 예산을 검토했습니다. 새 도서관은 여름 방학 전에 문을 열기로 했습니다.",
       "건축가들은 사월에 두 가지 설계안을 발표하고, 의회는 오월 말까지 그중 하나를 고를 예정입니다.",
       "주민 여러분의 질문은 삼월 일일까지 시청으로 보내 주시기 바랍니다."}};
  const std::vector<GrayImage> images = test::typesetTextPages(paragraphs, 300);
  // Images and paragraphs are paired by index in the loop, so the counts must agree before it
  // starts.
  ASSERT_EQ(images.size(), paragraphs.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string pdf = test::imageOnlyPdf(images[i], 300);
    const ImportPreview preview = importPdf(pdf);
    std::string expected;
    for (const std::string& paragraph : paragraphs[i]) expected += paragraph + " ";
    const double share = test::wordsInOrderShare(test::wordsOf(expected), test::wordsOf(plainTextOf(preview)));
    std::printf("scanned page %zu: %.3f of the words right\n", i + 1, share);
    // The bar is lower than for real text, as recognition may misread a word. The recognised text
    // and the warnings are printed on failure to show what went wrong.
    EXPECT_GE(share, 0.9) << plainTextOf(preview) << "\n" << preview.report["warnings"].dump();
    // ASSERT guards the index on the next line. The confidence varies with the recogniser, so just
    // the fixed start of the warning is compared.
    ASSERT_EQ(preview.report["warnings"].size(), 1u);
    EXPECT_THAT(preview.report["warnings"][0].get<std::string>(), ::testing::StartsWith("pdf_ocr_pages:1 mean_confidence:"));
    // With OCR off the page has no text to give.
    const LocalDocumentImportError error = importPdfFailure(pdf, pdfOptions([](PdfImportSettings& s) { s.ocr = false; }));
    EXPECT_EQ(error.code(), "pdf_text_stream_unreadable");
  }
  // A page that OCR finds nothing on fails as a file without text does.
  const std::string blank = test::imageOnlyPdf(test::blankPage(850, 1100, 100), 100);
  EXPECT_EQ(importPdfFailure(blank).code(), "pdf_text_stream_unreadable");
}

// ---- the shared corpus ---------------------------------------------------------------------------

TEST(PdfReaderCorpus, EveryPdfImportsAndMatchesTheSystemTextTool) {
  LIRO_SKIP_WITHOUT_CORPUS();
  // The system tool is the yardstick of this test, so without it there is nothing to compare with.
  if (!test::haveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is not installed (./test installs it)";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::corpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    ++files;
    const ImportPreview preview = importPdf(test::readText(entry.path()));
    const double share = test::wordsInOrderShare(test::wordsOf(test::pdftotextOf(entry.path())),
                                                 test::wordsOf(plainTextOf(preview)));
    std::printf("%s: %.3f of pdftotext's words in order\n", entry.path().filename().c_str(), share);
    // The path is added because one failing file does not stop the loop, and the output must tell
    // the files apart.
    EXPECT_GE(share, 0.95) << entry.path();
  }
  // An empty directory would otherwise pass without having tested a single file.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace liro
