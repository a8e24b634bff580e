/*
 * Locates the PDF renderer as a shared library, loads it with dlopen and hands documents to its
 * render function. A render call settles on a module path, gets the function from a cache keyed by
 * path, then turns a false result into an exception. The path choice and the cache are
 * process-wide state, guarded by a once flag and a mutex. The remaining functions choose a paper
 * size from a locale, the environment or a typed name, and do not touch the module.
 */
#include "export/rich_pdf.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace liro {
namespace {

const char* kNeedsModule = "The PDF document export needs liro-pdf-render.so: ";

// Returns an empty path when the link cannot be read; the candidate list is then empty too, unless
// the environment names a module.
std::filesystem::path programFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// RTLD_NOW resolves the module's undefined functions here, so a missing one is reported as a load
// error and not in the middle of a render. RTLD_LOCAL keeps its symbols from resolving references
// in libraries loaded later.
RichPdfRenderFunction openModule(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    throw std::runtime_error(kNeedsModule + oneLine(reason ? reason : path + ": cannot be loaded"));
  }
  // The module stays loaded: its text engine keeps process-wide state.
  auto abi = reinterpret_cast<RichPdfAbiFunction>(dlsym(handle, kRichPdfAbiSymbol));
  auto render = reinterpret_cast<RichPdfRenderFunction>(dlsym(handle, kRichPdfRenderSymbol));
  if (!abi || !render) {
    throw std::runtime_error(kNeedsModule + path + " is not the PDF renderer (its entry points are missing)");
  }
  // The number is compared before the render function is handed out, because that function takes
  // C++ objects by pointer and both sides must agree on their layout.
  const int version = abi();
  if (version != kRichPdfModuleAbi) {
    throw std::runtime_error(kNeedsModule + path + " is from another version of the program (interface " +
                             std::to_string(version) + ", expected " + std::to_string(kRichPdfModuleAbi) + ")");
  }
  return render;
}

}  // namespace

std::vector<std::string> richPdfModuleCandidates() {
  const char* configured = std::getenv("LIRO_PDF_RENDER_MODULE");
  if (configured && *configured) return {configured};
  const std::filesystem::path folder = programFolder();
  if (folder.empty()) return {};
  std::vector<std::string> candidates;
  auto add = [&](const std::filesystem::path& path) {
    // Normalising turns "/opt/x/bin/../lib/liro" into "/opt/x/lib/liro", so a configured library
    // folder of "lib" and the fixed fallback below compare equal and are listed once.
    const std::string text = path.lexically_normal().string();
    if (std::find(candidates.begin(), candidates.end(), text) == candidates.end()) candidates.push_back(text);
  };
  add(folder / kRichPdfModuleFile);
#ifdef LIRO_INSTALL_LIBDIR
  add(folder / ".." / LIRO_INSTALL_LIBDIR / "liro" / kRichPdfModuleFile);
#endif
#ifdef LIRO_LIBRARY_ARCHITECTURE
  add(folder / ".." / "lib" / LIRO_LIBRARY_ARCHITECTURE / "liro" / kRichPdfModuleFile);
#endif
  add(folder / ".." / "lib" / "liro" / kRichPdfModuleFile);
  return candidates;
}

RichPdfRenderFunction loadRichPdfModule(const std::string& path) {
  // One load per path; a failure is remembered with its message so that every call reports it.
  static std::mutex mutex;
  static std::map<std::string, std::pair<RichPdfRenderFunction, std::string>> loaded;
  // Held during the load as well, so two threads asking for the same path cannot both open it. A
  // remembered failure is not retried, even if the file appears later.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded.find(path);
  if (it == loaded.end()) {
    std::pair<RichPdfRenderFunction, std::string> entry{nullptr, {}};
    try {
      entry.first = openModule(path);
    } catch (const std::runtime_error& e) {
      entry.second = e.what();
    }
    it = loaded.emplace(path, std::move(entry)).first;
  }
  if (!it->second.first) throw std::runtime_error(it->second.second);
  return it->second.first;
}

std::string buildRichPdf(const RichDocument& document, const RichPdfOptions& options) {
  static std::once_flag once;
  static std::string modulePath;
  // The choice is made once per process: later changes to the environment variable or to the files
  // do not alter the path.
  std::call_once(once, [] {
    const std::vector<std::string> candidates = richPdfModuleCandidates();
    // The first one that exists; when none does, the first is named in the message.
    for (const std::string& candidate : candidates) {
      std::error_code error;
      if (std::filesystem::exists(candidate, error)) {
        modulePath = candidate;
        return;
      }
    }
    if (!candidates.empty()) modulePath = candidates.front();
  });
  if (modulePath.empty()) throw std::runtime_error(std::string(kNeedsModule) + "the program's folder is unknown");
  const RichPdfRenderFunction render = loadRichPdfModule(modulePath);
  std::string pdf, error;
  if (!render(&document, &options, &pdf, &error)) {
    throw std::runtime_error(error.empty() ? std::string("the PDF could not be written") : error);
  }
  return pdf;
}

// "es_MX.UTF-8" gives "MX.UTF-8" after the underscore, cut at the dot to "MX", hence Letter. Names
// without a territory, such as "C", give A4. The comparison is case-sensitive.
PaperSize paperSizeForLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const std::size_t underscore = locale.find('_');
  if (underscore == std::string_view::npos) return PaperSize::A4;
  std::string_view territory = locale.substr(underscore + 1);
  territory = territory.substr(0, territory.find_first_of(".@"));
  static constexpr std::array<std::string_view, 15> kLetter{"US", "CA", "MX", "CL", "CO", "CR", "DO", "GT",
                                                            "NI", "PA", "PE", "PH", "PR", "SV", "VE"};
  return std::find(kLetter.begin(), kLetter.end(), territory) != kLetter.end() ? PaperSize::Letter : PaperSize::A4;
}

PaperSize defaultPaperSize() {
  for (const char* name : {"LC_ALL", "LC_PAPER", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even if it names no territory: LC_ALL=C with
    // LANG=en_US.UTF-8 gives A4.
    if (value && *value) return paperSizeForLocale(value);
  }
  return PaperSize::A4;
}

std::optional<PaperSize> parsePaperSize(std::string_view name) {
  std::string lower(name);
  // Lowers ASCII letters only, independent of the C locale. Surrounding spaces are not trimmed, so
  // " a4" yields no value.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "a4") return PaperSize::A4;
  if (lower == "letter") return PaperSize::Letter;
  return std::nullopt;
}

std::string_view paperSizeName(PaperSize paper) { return paper == PaperSize::Letter ? "letter" : "a4"; }

}  // namespace liro
