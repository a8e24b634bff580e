// The entry points of the PDF renderer module (liro-pdf-render.so). The module lays out and draws
// a RichDocument with its own text engine and font libraries; the programs load it only when a
// paginated PDF is asked for, so no other command pays for loading those libraries.
//
// The module is built with the programs from the same sources and compiler, so the C++ types of
// rich_document.h cross the boundary as they are; the ABI number guards against a stale module.
#pragma once

#include <string>

#include "export/rich_document.h"

namespace liro {

inline constexpr int kRichPdfModuleAbi = 1;
inline constexpr const char* kRichPdfModuleFile = "liro-pdf-render.so";
inline constexpr const char* kRichPdfAbiSymbol = "liro_rich_pdf_abi";
inline constexpr const char* kRichPdfRenderSymbol = "liro_render_rich_pdf";

// int liro_rich_pdf_abi(void): the kRichPdfModuleAbi the module was built with.
using RichPdfAbiFunction = int (*)();
// Writes the PDF's bytes to `pdf` and returns true, or writes a one-line reason to `error` and
// returns false. Never throws.
using RichPdfRenderFunction = bool (*)(const RichDocument* document, const RichPdfOptions* options, std::string* pdf,
                                       std::string* error);

}  // namespace liro
