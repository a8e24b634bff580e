// The HTML sanitizer of exports and previews: an allow-list over a real HTML5 parse. It keeps
// plain HTML content and removes scripts, styles, frames, embedded objects, form controls, SVG
// and MathML, event-handler and style attributes, and script addresses in links and sources.
#pragma once

#include <string>
#include <string_view>

namespace liro {

// The fragment with everything outside the allow-list removed. Disallowed elements whose content
// is code or a foreign document (script, style, svg...) go with their content; other unknown
// elements are replaced by their content. Comments and document types are dropped.
std::string sanitizeExportHtml(std::string_view html);

// The same through the full HTML5 parse in every case. sanitizeExportHtml takes a one-pass route
// for plain, well-nested markup (what the Markdown writer produces); both give the same text.
std::string sanitizeExportHtmlFully(std::string_view html);

}  // namespace liro
