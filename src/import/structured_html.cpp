// The structured reading of HTML files: the document parsed as a browser parses it and walked
// into the content tree by the walk the pasted-HTML reader uses, with what a whole file needs on
// top: tables as grids, hidden elements and form controls left out, images as placeholders, and
// containers nested deeper than the structured readings keep flattened.
#include <string>

#include "base/html_parse.h"
#include "import/html_content.h"
#include "import/structured_import.h"

namespace liro {

namespace {

// Start tags nested deeper than this, as written, lose their tags before the parse (their text
// stays). The parser's work per tag grows with the depth of open elements, so the bound keeps a
// hostile file linear. A document needs more room than a pasted fragment: the reading keeps 32
// container levels, and generated pages wrap each level in several elements (a list item's
// paragraph and spans, a quote's divs, the page's own layout divs and table cells around it).
// 512 leaves that well within reach, so nothing the reading could keep loses its tags.
constexpr std::size_t kStructuredHtmlMaxDepth = 512;

bool isEmptyParagraphDoc(const Json& doc) {
  const Json& content = doc["content"];
  return content.size() == 1 && content[0]["type"] == "paragraph" && !content[0].contains("content");
}

}  // namespace

ImportAdapterResult readStructuredHtml(const ImportAdapterContext& context) {
  std::string storage;
  const std::string_view text = context.text(storage);

  ImportAdapterResult result;
  StructuredTables tables(context.importedAt, "html_table");
  HtmlContentOptions options;
  options.maxContainerLevels = kStructuredMaxNesting;
  options.tables = &tables;
  options.unsupported = &result.unsupported;
  options.dropHiddenAndForms = true;
  options.imagePlaceholders = true;
  {
    const BoundedHtmlParse parse(text, kStructuredHtmlMaxDepth, BoundedHtmlParse::Mode::Document,
                                 HtmlEndTags::Implied);
    result.body = htmlContentOf(parse.root(), options);
  }
  // A file without any readable content reads as the plain reading reads it.
  if (isEmptyParagraphDoc(result.body)) result.body["content"] = Json::array({buildParagraph(kImportPlaceholderText)});
  tables.finishInto(result);
  result.documentType = "html_document";
  return result;
}

}  // namespace liro
