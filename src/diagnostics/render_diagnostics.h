// The render check: a structural look at a document and at an import report for what may not
// survive the output channels (wide tables, inline styles, fixed widths, images without alt text,
// flattened tables, unreadable PDFs), and the anonymous local log of its findings. Records hold
// no text, title or path: structures are reduced to signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"

namespace liro {

class KeyValueStore;

inline constexpr const char* kRenderDiagnosticsLogKey = "liro.render_diagnostics.v1";
inline constexpr const char* kRenderDiagnosticsSessionKey = "liro.render_diagnostics.anonymous_session.v1";
inline constexpr const char* kRenderDiagnosticsRendererVersion = "liro_renderer_v0.1.0";
inline constexpr const char* kNoRenderRisksMessage = "No structural render risks found for the selected local profiles.";

// "generic_html", "markdown", "docx".
const std::vector<std::string>& defaultRenderChannels();

// "sig_" followed by fnv1aBase36 of the text.
std::string structureSignature(std::string_view text);

// The ten string fields of a record, in order: anonymous_session_id, channel, source_format,
// block_type, structure_signature, failure_code, fix_code, fix_result, renderer_version,
// created_at. Held as a JSON object so it is written as stored.
using RenderDiagnosticRecord = Json;
bool isValidRenderDiagnosticRecord(const Json& value);

struct RenderFailureRule {
  std::string fixCode;
  std::string fixResult;  // "passed", "failed" or "not_attempted"
  std::string message;
};
// The fix code, fix result and user message of a failure code (known codes and the fallbacks).
RenderFailureRule renderFailureRule(std::string_view failureCode);

struct RenderDiagnosticsReport {
  std::string status = "pass";  // "fail", "warning" or "pass"
  std::vector<RenderDiagnosticRecord> records;
  int issueCount = 0;
  int commitBlockingCount = 0;
  int repairableCount = 0;
  int unsupportedCount = 0;
  std::vector<std::string> userMessages;

  // {status, records, issue_count, commit_blocking_count, repairable_count, unsupported_count,
  //  privacy, user_messages}
  Json toJson() const;
};

struct RenderDiagnosticsInput {
  std::optional<Json> document;
  std::optional<Json> importReport;
  std::optional<std::vector<std::string>> channels;  // default: defaultRenderChannels()
  std::optional<std::string> anonymousSessionId;     // default: the stored id
  std::optional<std::string> rendererVersion;        // default: kRenderDiagnosticsRendererVersion
  std::optional<Clock> now;                          // default: the system clock
  // The key-value storage holding the session id and the log; none when it cannot be reached.
  KeyValueStore* storage = nullptr;
};

// The anonymous id of this storage: "anon_sig_…", created on first use and kept under its key.
// Without storage (or when it cannot be read) a fresh id is made each time.
std::string anonymousRenderSessionId(KeyValueStore* storage);

// Runs the check. Never throws on document or report content.
RenderDiagnosticsReport runRenderDiagnostics(const RenderDiagnosticsInput& input);
// The same over a document and a report held elsewhere (either may be null), so that a large
// document is read where it lies instead of being copied into the input; the input's own
// document and report are ignored.
RenderDiagnosticsReport runRenderDiagnostics(const RenderDiagnosticsInput& options, const Json* document,
                                             const Json* importReport);

// The log of records in the key-value storage, oldest first.
class RenderDiagnosticsLog {
 public:
  explicit RenderDiagnosticsLog(KeyValueStore* storage) : storage_(storage) {}
  // Reads the stored array, keeps its valid records, adds the new ones after them and writes the
  // whole array back. Nothing happens without records or storage. A storage that refuses the
  // read or the write is reported to the diagnostic log and otherwise ignored.
  void append(const std::vector<RenderDiagnosticRecord>& records);
  // The valid records stored now (empty when the value is missing, not JSON or not an array).
  std::vector<RenderDiagnosticRecord> records() const;
  KeyValueStore* storage() const { return storage_; }

 private:
  KeyValueStore* storage_;
};

// Runs the check and appends its valid records to the log.
RenderDiagnosticsReport recordRenderDiagnostics(RenderDiagnosticsInput input, RenderDiagnosticsLog& log);
// Appends the report's valid records to the log.
void appendValidRenderDiagnostics(const RenderDiagnosticsReport& report, RenderDiagnosticsLog& log);

// The document store's rule: nothing with neither a document nor a report; otherwise the check (into
// the log when record is set), whose report is kept when it has a record or a report was given.
std::optional<RenderDiagnosticsReport> renderDiagnosticsFor(const std::optional<Json>& document,
                                                            const std::optional<Json>& importReport, bool record,
                                                            KeyValueStore* storage,
                                                            const std::optional<Clock>& now = std::nullopt);
// The check half of that rule, touching no storage, for work off the thread that owns the log:
// give the options an anonymousSessionId (and a fixed `now`), and append the records with
// appendValidRenderDiagnostics afterwards where the check would have been recorded.
std::optional<RenderDiagnosticsReport> checkRenderDiagnostics(const Json* document, const Json* importReport,
                                                              const RenderDiagnosticsInput& options);

}  // namespace liro
