// The paginated PDF export: the core's side of the renderer module. The module (liro-pdf-render.so)
// is loaded on the first paginated PDF a process asks for and stays loaded; the page size defaults
// to the one the user's locale uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/rich_document.h"
#include "export/rich_pdf_module.h"

namespace liro {

// The document as a paginated PDF. Throws std::runtime_error with a one-line message when the
// renderer module cannot be loaded or the renderer fails.
std::string buildRichPdf(const RichDocument& document, const RichPdfOptions& options);

// The places the programs look for the module, in order: $LIRO_PDF_RENDER_MODULE alone when set;
// otherwise beside the running program, then in the library folder of the installation the
// program belongs to (<prefix>/lib/<multiarch>/liro or <prefix>/lib/liro).
std::vector<std::string> richPdfModuleCandidates();

// Loads the module at `path` (once per path and process) and checks its ABI number; throws
// std::runtime_error naming what is wrong.
RichPdfRenderFunction loadRichPdfModule(const std::string& path);

// A4 or Letter from a locale name such as "en_US.UTF-8": Letter for the territories that use it.
PaperSize paperSizeForLocale(std::string_view locale);
// From the environment: the first of LC_ALL, LC_PAPER and LANG that is set and not empty.
PaperSize defaultPaperSize();
// "a4" or "letter", in any case.
std::optional<PaperSize> parsePaperSize(std::string_view name);
// "a4" or "letter".
std::string_view paperSizeName(PaperSize paper);

}  // namespace liro
