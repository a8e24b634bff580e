/*
 * Reads and writes the PDF paper size as a name in the settings store. Reading turns a missing
 * store, absent key, store exception or unknown name into defaultPaperSize(), while write errors
 * reach the caller.
 */
#include "store/export_settings.h"

#include <exception>
#include <optional>
#include <string>

#include "export/rich_pdf.h"
#include "store/key_value_store.h"

namespace liro {

PaperSize readExportPaperSetting(KeyValueStore* settings) {
  if (!settings) return defaultPaperSize();
  std::optional<std::string> stored;
  try {
    stored = settings->getItem(kExportPaperSizeKey);
  } catch (const std::exception&) {
    return defaultPaperSize();  // an unreadable value reads as its default
  }
  if (!stored) return defaultPaperSize();
  // parsePaperSize gives none for an unknown name, which then falls through to the default.
  if (std::optional<PaperSize> paper = parsePaperSize(*stored)) return *paper;
  return defaultPaperSize();
}

void writeExportPaperSetting(KeyValueStore& settings, PaperSize paper) {
  settings.setItem(kExportPaperSizeKey, std::string(paperSizeName(paper)));
}

}  // namespace liro
