// Top-level blocks told by their texts instead of built as nodes. A line reader says what each
// block holds; one receiver builds the node, another reads the body's facts (headings, plain
// text, block counts) off the texts, another writes the block's JSON text, and none of them needs
// the others' work. Every call stands for the node the named builder makes of the same texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "import/import_adapters.h"

namespace liro {

class ImportBlockEvents {
 public:
  virtual ~ImportBlockEvents() = default;
  // buildParagraph(text). The receiver may take the text's storage.
  virtual void paragraph(std::string& text) = 0;
  // buildHeading(text, level).
  virtual void heading(std::string_view text, long long level) = 0;
  // buildOrderedList(items) when ordered, else buildBulletList(items).
  virtual void list(bool ordered, std::span<const std::string_view> items) = 0;
  // buildCodeBlock(text). The receiver may take the text's storage.
  virtual void codeBlock(std::string& text) = 0;
  // buildBlockquote(text).
  virtual void blockquote(std::string_view text) = 0;
  // buildParagraph(text) of a text the receiver cannot take.
  virtual void paragraphView(std::string_view text) = 0;
};

// Builds every block and hands it to a sink.
class ImportBlockNodes : public ImportBlockEvents {
 public:
  explicit ImportBlockNodes(ImportBlockSink& sink) : sink_(sink) {}
  void paragraph(std::string& text) override { sink_.add(buildParagraph(std::move(text))); }
  void heading(std::string_view text, long long level) override { sink_.add(buildHeading(text, level)); }
  void list(bool ordered, std::span<const std::string_view> items) override {
    sink_.add(ordered ? buildOrderedList(items) : buildBulletList(items));
  }
  void codeBlock(std::string& text) override { sink_.add(buildCodeBlock(std::move(text))); }
  void blockquote(std::string_view text) override { sink_.add(buildBlockquote(text)); }
  void paragraphView(std::string_view text) override { sink_.add(buildParagraph(text)); }

 private:
  ImportBlockSink& sink_;
};

// The Markdown, HTML, PDF text and plain-text readers telling their blocks instead of building
// them. The result's body stays null, and a body without blocks gets no placeholder (the caller
// adds it). The PDF reader reads text shown with the Tj and TJ operators in uncompressed streams
// and fails with pdf_text_stream_unreadable when there is none.
ImportAdapterResult readMarkdownBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events);
ImportAdapterResult readHtmlBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events);
ImportAdapterResult readPdfTextBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events);
// The PDF readers' failure when no text is found, with its failed report.
[[noreturn]] void failNoPdfText(const ImportAdapterContext& context);
ImportAdapterResult readPlainTextBlockEvents(const ImportAdapterContext& context, ImportBlockEvents& events);

// True when the reader of the source format tells its blocks as events: all but DOCX, and PDF
// only when it is read by the string scan (the layout reader reads a file as a whole).
bool hasBlockEventReader(std::string_view format, const ImportOptions& options);
// True when the format's event reader reads the file's decoded text (ImportFile::textView), so
// that a caller may decode it once for several readings; the PDF reader reads the raw bytes and
// gives its own plain text instead of leaving it to the blocks.
inline bool readsDecodedText(std::string_view format) { return format != "pdf_text"; }
// Runs the format's event reader; a body without blocks gets the placeholder paragraph, so the
// receiver hears exactly the blocks of the body importLocalDocument builds.
ImportAdapterResult readBodyBlockEvents(std::string_view format, const ImportAdapterContext& context,
                                        ImportBlockEvents& events);

// importLocalDocument for a format with an event reader, without building any block: the
// preview's body_json is left null. Gives the format and the time of the import, which a second
// reading of the same blocks needs. With `searchable`, the searchable text goes there and the
// preview holds kSearchableTextStandIn in its place. `decodedText`, when given, is the file's
// text as ImportFile::textView gives it, decoded once for both readings.
ImportPreview importLocalDocumentFacts(const ImportFile& file, const ImportOptions& options, std::string& format,
                                       std::string& importedAt, SearchableTextParts* searchable = nullptr,
                                       const std::string_view* decodedText = nullptr);

}  // namespace liro
