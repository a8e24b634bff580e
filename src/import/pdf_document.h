// A PDF file opened through the PDF library: its pages' words with boxes and font sizes, and its
// pages rendered as gray images for OCR. Before the library sees a file, a pass over its bytes
// bounds what its compressed streams and images would decode to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "import/pdf_pages.h"

namespace liro {

// A file that would cost more than a limit allows.
class PdfLimitExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the streams of a file decode to, summed over the file: the inflated bytes of every stream
// whose first filter is FlateDecode, and the pixels of every image. Stops with PdfLimitExceeded
// as soon as the sum passes `maxDecodedBytes`; `poll` is called between streams (it may throw to
// stop the pass). Streams it cannot inflate (encrypted, damaged) count what came out of them.
std::uint64_t boundPdfDecodedBytes(std::string_view bytes, std::uint64_t maxDecodedBytes,
                                   const std::function<void()>& poll = {});

class PdfDocument {
 public:
  enum class OpenStatus { Opened, NotAPdf, NeedsPassword };

  // Opens the bytes, which must outlive the document. Gives null with the reason when it cannot.
  static std::unique_ptr<PdfDocument> open(std::string_view bytes, OpenStatus& status);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int pageCount() const;
  // The page's words in the library's reading order, with the page's size.
  PdfPageWords words(int page) const;
  // The page drawn in gray at `dpi`, or at the lower resolution that keeps it within `maxPixels`.
  GrayImage render(int page, double dpi, std::uint64_t maxPixels) const;

 private:
  struct Impl;
  explicit PdfDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace liro
