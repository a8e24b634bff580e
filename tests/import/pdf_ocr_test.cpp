/*
 * Runs the OCR reader on page images and checks the words, their boxes in points, the confidence,
 * cancelling, and the errors for unusable languages and images. The PdfOcrPages tests share an
 * English and a Korean page that are typeset once for the suite and held in a static pointer;
 * without the office suite they are skipped. Recognition may make mistakes, so the words read are
 * compared with those written as a share found in order, against a threshold. The other tests use
 * blank or computed images and need no typesetting.
 */
#include "import/pdf_ocr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "import/import_pipeline.h"
#include "scanned_pdf.h"
#include "test_support.h"
#include "words_in_order.h"

namespace liro {
namespace {

using ::testing::HasSubstr;

// The paragraphs of one page, used both to typeset it and as the expected text. The first word,
// "The", is also checked by name.
const std::vector<std::string> kEnglishParagraphs = {
    "The quarterly report shows steady growth in every region. Our team delivered the new warehouse "
    "on time and under budget, and the customers noticed the faster shipping.",
    "Next year we plan to open two offices in the north. Hiring will start in March, and training "
    "for the new staff takes about six weeks.",
    "Please send your comments to the finance group before Friday so that the final numbers can be "
    "checked and approved."};

// Four words of this text are looked up by name in the Korean test, so an edit here must keep them
// or change them there.
const std::vector<std::string> kKoreanParagraphs = {
    "비가 오는 날에는 집에서 책을 읽는 것을 좋아합니다. 우리 회사는 올해 새로운 제품을 출시했습니다.",
    "다음 달에는 서울에서 큰 회의가 열립니다. 모든 팀원은 발표 자료를 미리 준비해 주시기 바랍니다.",
    "오늘 회의에서는 예산과 일정에 대해 이야기했습니다. 자세한 내용은 내일 다시 알려 드리겠습니다."};

// Flattens the paragraphs into one list, because a page is compared as a whole and its paragraph
// breaks do not count.
std::vector<std::string> expectedWords(const std::vector<std::string>& paragraphs) {
  std::vector<std::string> words;
  for (const auto& paragraph : paragraphs) {
    for (auto& word : test::wordsOf(paragraph)) words.push_back(std::move(word));
  }
  return words;
}

// The words read, as the text they make: split again at white space, so that a word the engine
// read as two (or two as one) counts like a reading mistake.
std::vector<std::string> readWords(const OcrPage& page) {
  std::string text;
  // Neighbours without spaceAfter fuse: "ware" and "house" would count as the one word
  // "warehouse".
  for (const auto& word : page.words.words) text += word.text + (word.spaceAfter ? " " : "");
  return test::wordsOf(text);
}

// Serves the failure messages, so that a low score shows what was read.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The typeset English and Korean pages, made once for the tests that need them.
class PdfOcrPages : public ::testing::Test {
 protected:
  // Leaves pages_ null without the office suite. SetUp then skips each test before anything reads
  // through the pointer.
  static void SetUpTestSuite() {
    if (!test::officeSuiteInstalled()) return;
    pages_ = new std::vector<GrayImage>(test::typesetTextPages({kEnglishParagraphs, kKoreanParagraphs}, 300));
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also works after a skipped suite. Clearing the pointer
    // keeps a repeated run in the same process from seeing freed pages.
    delete pages_;
    pages_ = nullptr;
  }
  // A skip or a failed ASSERT here keeps the test body from running, which is why english() and
  // korean() can index the vector without checks of their own.
  void SetUp() override {
    if (!test::officeSuiteInstalled()) GTEST_SKIP() << "soffice is not installed; it typesets the pages";
    ASSERT_NE(pages_, nullptr);
    ASSERT_EQ(pages_->size(), 2u);
  }
  // The indexes follow the order in which SetUpTestSuite passes the two texts.
  static const GrayImage& english() { return (*pages_)[0]; }
  static const GrayImage& korean() { return (*pages_)[1]; }

  static std::vector<GrayImage>* pages_;
};
std::vector<GrayImage>* PdfOcrPages::pages_ = nullptr;

// Pixels become points by the factor 72 / dpi: at 300 dpi, 2480 pixels are 595.2 points. Each box
// must lie on the page, and the strict comparisons also rule out boxes without width or height.
void expectBoxesOnPage(const OcrPage& page, const GrayImage& image) {
  EXPECT_NEAR(page.words.width, image.width * 72.0 / image.dpi, 1e-9);
  EXPECT_NEAR(page.words.height, image.height * 72.0 / image.dpi, 1e-9);
  for (const auto& word : page.words.words) {
    SCOPED_TRACE(word.text);
    EXPECT_GE(word.x0, 0);
    EXPECT_LT(word.x0, word.x1);
    EXPECT_LE(word.x1, page.words.width);
    EXPECT_GE(word.y0, 0);
    EXPECT_LT(word.y0, word.y1);
    EXPECT_LE(word.y1, page.words.height);
    // 12 pt type: the size read from the line lies near it.
    EXPECT_GT(word.fontSize, 8);
    EXPECT_LT(word.fontSize, 20);
  }
}

TEST_F(PdfOcrPages, ReadsAnEnglishPage) {
  PdfOcr ocr("eng");
  const OcrPage page = ocr.read(english());
  const auto expected = expectedWords(kEnglishParagraphs);
  const auto read = readWords(page);
  const double right = test::wordsInOrderShare(expected, read);
  std::printf("English page: %.1f %% of %zu words right, mean confidence %.0f\n", right * 100, expected.size(),
              page.meanConfidence);
  // Up to one word in ten may be misread, missing or out of order.
  EXPECT_GE(right, 0.9) << joined(read);
  EXPECT_GE(page.meanConfidence, 80);
  EXPECT_LE(page.meanConfidence, 100);
  expectBoxesOnPage(page, english());

  // A4 at 300 dpi, in points; the text starts near the left margin, top to bottom in order.
  EXPECT_NEAR(page.words.width, 595.3, 1);
  EXPECT_NEAR(page.words.height, 841.9, 1);
  ASSERT_FALSE(page.words.words.empty());
  const PdfWord& first = page.words.words.front();
  EXPECT_EQ(first.text, "The");
  EXPECT_GT(first.x0, 20);
  EXPECT_LT(first.x0, 120);
  EXPECT_LT(first.y0, 200);
  EXPECT_TRUE(std::all_of(page.words.words.begin(), page.words.words.end(),
                          [](const PdfWord& word) { return word.spaceAfter; }));
  // Rejects just a word that lies wholly above the one before it. Words on the same line overlap
  // in height and those on the next line lie lower, so both pass.
  for (std::size_t i = 1; i < page.words.words.size(); ++i) {
    EXPECT_GE(page.words.words[i].y1, page.words.words[i - 1].y0) << page.words.words[i].text;
  }
}

TEST_F(PdfOcrPages, ReadsAKoreanPageWithItsSpaces) {
  PdfOcr ocr("eng+kor");
  const OcrPage page = ocr.read(korean());
  const auto expected = expectedWords(kKoreanParagraphs);
  const auto read = readWords(page);
  const double right = test::wordsInOrderShare(expected, read);
  std::printf("Korean page: %.1f %% of %zu words right, mean confidence %.0f\n", right * 100, expected.size(),
              page.meanConfidence);
  EXPECT_GE(right, 0.9) << joined(read);
  EXPECT_GE(page.meanConfidence, 70);
  expectBoxesOnPage(page, korean());
  // Korean keeps its spaces between words, and the pieces the engine splits a word into at wide
  // syllable gaps are joined again: as many words as were written, give or take a misreading.
  EXPECT_NEAR(static_cast<double>(read.size()), static_cast<double>(expected.size()), 2);
  // Words with their endings and full stops attached: they are found only if each came out whole,
  // not in pieces.
  EXPECT_THAT(read, ::testing::IsSupersetOf({"좋아합니다.", "서울에서", "회의가", "이야기했습니다."}));
}

// Sends the page into a PDF and back. It is rendered at the same 300 dpi it was embedded with, so
// the size in pixels must match exactly before the text is compared.
TEST_F(PdfOcrPages, AnImageOnlyPdfRendersBackToTheSameText) {
  test::TempDir dir;
  test::writeText(dir.path() / "scan.pdf", test::imageOnlyPdf(english(), 300));
  const GrayImage rendered = test::renderPdfPage(dir.path() / "scan.pdf", 1, 300);
  EXPECT_EQ(rendered.width, english().width);
  EXPECT_EQ(rendered.height, english().height);
  PdfOcr ocr("eng");
  const double right = test::wordsInOrderShare(expectedWords(kEnglishParagraphs), readWords(ocr.read(rendered)));
  EXPECT_GE(right, 0.9);
}

TEST_F(PdfOcrPages, StopAbandonsTheReadAndTheEngineReadsOnAfterwards) {
  PdfOcr ocr("eng");
  // Asked once before the engine starts, then by the engine as it recognises words.
  int calls = 0;
  // The callback says no at first and yes the second time. The count of 2 shows that it is not
  // asked again after a yes.
  EXPECT_THROW(ocr.read(english(), [&] { return ++calls > 1; }), ImportCancelled);
  EXPECT_EQ(calls, 2);

  calls = 0;
  // A yes to the very first question stops the read before any recognition, so the count stays at
  // 1.
  EXPECT_THROW(ocr.read(english(), [&] { return ++calls > 0; }), ImportCancelled);
  EXPECT_EQ(calls, 1);

  // An exception of the callback comes through as it was thrown.
  calls = 0;
  EXPECT_THROW(ocr.read(english(),
                        [&]() -> bool {
                          if (++calls > 3) throw std::logic_error("stop failed");
                          return false;
                        }),
               std::logic_error);

  // Uses the same PdfOcr after three broken-off reads, so nothing left over from them may disturb
  // a complete one.
  const OcrPage page = ocr.read(english(), [] { return false; });
  EXPECT_GE(test::wordsInOrderShare(expectedWords(kEnglishParagraphs), readWords(page)), 0.9);
}

TEST(PdfOcr, ABlankPageHasNoWordsAndNoConfidence) {
  PdfOcr ocr("eng+kor");
  const OcrPage page = ocr.read(test::blankPage(2480, 3508));
  EXPECT_TRUE(page.words.words.empty());
  // There are no words to average over, and the result has to be 0, not the NaN that 0 / 0 would
  // give.
  EXPECT_EQ(page.meanConfidence, 0);
  // 2480 * 72 / 300 = 595.2 and 3508 * 72 / 300 = 841.92, so blankPage without a third argument
  // makes an image of 300 dpi.
  EXPECT_NEAR(page.words.width, 595.2, 0.01);
  EXPECT_NEAR(page.words.height, 841.92, 0.01);

  // An image too small to hold a letter reads as nothing, too.
  const OcrPage tiny = ocr.read(test::blankPage(1, 1));
  EXPECT_TRUE(tiny.words.words.empty());
  EXPECT_EQ(tiny.meanConfidence, 0);
}

// The constructor itself must throw, and the message must help the user: it names the missing
// language and the package to install. "eng+xxx" shows that one installed language does not make
// up for a missing one. An empty setting and a malformed list have messages of their own.
TEST(PdfOcr, RefusesLanguagesItCannotLoad) {
  struct Case {
    std::string languages;
    std::vector<std::string> inMessage;
  };
  const std::vector<Case> cases = {
      {"xxx", {"\"xxx\" is not installed (xxx.traineddata in /", "tesseract-ocr-xxx"}},
      {"eng+xxx", {"\"xxx\" is not installed", "tesseract-ocr-xxx"}},
      {"eng+chi_sim_xx", {"\"chi_sim_xx\"", "tesseract-ocr-chi-sim-xx"}},
      {"", {"No OCR language is set."}},
      {"eng+", {"not a list of language names"}},
      {"../../etc/passwd", {"not a list of language names"}},
      {"eng+/tmp/x", {"not a list of language names"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages);
    try {
      PdfOcr ocr(c.languages);
      // Reached only when the constructor did not throw. It records a failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "the engine opened";
    } catch (const std::runtime_error& e) {
      for (const auto& part : c.inMessage) EXPECT_THAT(e.what(), HasSubstr(part));
    }
  }
}

TEST(PdfOcr, OpensInstalledLanguagesOnce) {
  PdfOcr ocr("eng+kor+eng");
  // The repeated "eng" is dropped and the order of first mention stays.
  EXPECT_EQ(ocr.languages(), "eng+kor");
  const auto installed = installedOcrLanguages();
  EXPECT_THAT(installed, ::testing::IsSupersetOf({"eng", "kor"}));
  // osd is Tesseract's data for detecting orientation and script, not a language to read text in.
  EXPECT_THAT(installed, ::testing::Not(::testing::Contains("osd")));
  EXPECT_TRUE(std::is_sorted(installed.begin(), installed.end()));
}

TEST(PdfOcr, RefusesBadImages) {
  struct Case {
    const char* name;
    GrayImage image;
    const char* inMessage;
  };
  GrayImage shortBuffer = test::blankPage(100, 100);
  // One byte a pixel makes 10000 for 100 x 100; this leaves 9999, and the other buffer gets 10001.
  // The length has to match exactly, so a surplus is refused as well.
  shortBuffer.pixels.pop_back();
  GrayImage longBuffer = test::blankPage(100, 100);
  longBuffer.pixels.push_back(0);
  GrayImage huge;  // no pixels needed: the size alone is refused
  // 20000 * 6000 is 120 million pixels, above the limit of 100 million.
  huge.width = 20000;
  huge.height = 6000;
  GrayImage overflowing;
  // 2^30 * 2^30 is 2^60, which does not fit a 32-bit int, so the size check has to multiply in a
  // wider type.
  overflowing.width = 1 << 30;
  overflowing.height = 1 << 30;
  GrayImage noDpi = test::blankPage(100, 100, 0);
  GrayImage nanDpi = test::blankPage(100, 100, std::nan(""));
  // The two oversized images have no pixels at all yet expect "too large", so the size has to be
  // checked before the length of the buffer.
  const std::vector<Case> cases = {
      {"empty", GrayImage{}, "is empty (0 x 0 pixels)"},
      {"negative", GrayImage{-5, 10, {}, 300}, "is empty"},
      {"short buffer", shortBuffer, "has 9999 bytes of pixels where 100 x 100 needs 10000"},
      {"long buffer", longBuffer, "has 10001 bytes"},
      {"too large", huge, "too large (20000 x 6000 pixels; at most 100 million"},
      {"overflowing", overflowing, "too large"},
      {"no resolution", noDpi, "no valid resolution"},
      {"nan resolution", nanDpi, "no valid resolution"},
  };
  PdfOcr ocr("eng");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ocr.read(c.image);
      ADD_FAILURE() << "the image was read";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.inMessage));
    }
  }
}

TEST(PdfOcr, LanguagesWrittenWithoutSpacesAndTheirPackages) {
  struct Case {
    const char* language;
    bool withoutSpaces;
    const char* package;
  };
  // Package names are in lower case with "_" and "/" turned into "-": "script/HanS" gives
  // "tesseract-ocr-script-hans". The vertical variants follow their language, so kor_vert has
  // spaces between words and jpn_vert has none.
  const Case cases[] = {
      {"eng", false, "tesseract-ocr-eng"},        {"kor", false, "tesseract-ocr-kor"},
      {"kor_vert", false, "tesseract-ocr-kor-vert"}, {"jpn", true, "tesseract-ocr-jpn"},
      {"jpn_vert", true, "tesseract-ocr-jpn-vert"},  {"chi_sim", true, "tesseract-ocr-chi-sim"},
      {"chi_tra", true, "tesseract-ocr-chi-tra"},    {"tha", true, "tesseract-ocr-tha"},
      {"script/HanS", true, "tesseract-ocr-script-hans"}, {"script/Hangul", false, "tesseract-ocr-script-hangul"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(ocrLanguageWritesWithoutSpaces(c.language), c.withoutSpaces);
    EXPECT_EQ(ocrLanguagePackage(c.language), c.package);
  }
}

// A page image made here (bars of gray): the PDF around it is valid for the PDF tools.
TEST(PdfOcrFixtures, ImageOnlyPdfOpensInPdfTools) {
  GrayImage image = test::blankPage(600, 300, 150);
  for (int y = 0; y < image.height; ++y) {
    // Thirty bars, each 20 pixels wide, in the grays 0, 8, 16 up to 29 * 8 = 232, which still fits
    // a byte.
    for (int x = 0; x < image.width; ++x) image.pixels[y * image.width + x] = static_cast<unsigned char>((x / 20) * 8);
  }
  test::TempDir dir;
  const auto pdf = dir.path() / "scan.pdf";
  test::writeText(pdf, test::imageOnlyPdf(image, 150));
  const std::string command = "pdfinfo '" + pdf.string() + "' >'" + dir.file("info.txt") + "' 2>'" +
                              dir.file("errors.txt") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string info = test::readText(dir.path() / "info.txt");
  EXPECT_THAT(info, HasSubstr("Pages:           1"));
  // 600 * 72 / 150 = 288 and 300 * 72 / 150 = 144.
  EXPECT_THAT(info, HasSubstr("Page size:       288 x 144 pts"));
  // pdfinfo reports damage it can work around on its error output, so an exit status of 0 alone
  // would not show that the file is well formed.
  EXPECT_EQ(test::readText(dir.path() / "errors.txt"), "");

  // The pixels come back as they went in.
  const GrayImage rendered = test::renderPdfPage(pdf, 1, 150);
  ASSERT_EQ(rendered.width, image.width);
  ASSERT_EQ(rendered.height, image.height);
  int differing = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Leaves out columns 0 to 2 and 17 to 19 of each bar, so 14 of 20 are compared.
      if (x % 20 < 3 || x % 20 > 16) continue;  // the renderer may smooth the edges of the bars
      const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
      // The tolerance of 2 lies well below the step of 8 between bars, so a bar in the wrong place
      // would still be counted.
      if (std::abs(int(rendered.pixels[i]) - int(image.pixels[i])) > 2) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
  // No text layer: pdftotext finds nothing on it.
  const std::string text = "pdftotext '" + pdf.string() + "' '" + dir.file("text.txt") + "' 2>/dev/null";
  ASSERT_EQ(std::system(text.c_str()), 0);
  // Counts words instead of expecting an empty file, because pdftotext ends even a page without
  // text with a form feed.
  EXPECT_EQ(test::wordsOf(test::readText(dir.path() / "text.txt")).size(), 0u);
}

}  // namespace
}  // namespace liro
