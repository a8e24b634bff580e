/*
 * Checks a document tree and an import report for structures that may render badly, and keeps a
 * log of the findings in key-value storage. runRenderDiagnostics is the core: it fills a
 * CheckContext, lets the two collectors add a record per finding and channel, drops duplicates,
 * then derives counts, messages and status. renderFailureRule supplies the fix and wording for
 * each failure code. Records describe structure by a hashed signature, and only those with the
 * exact expected fields enter the log. Standard exceptions from storage are logged and the check
 * goes on without it.
 */
#include "diagnostics/render_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <tuple>

#include "base/ids.h"
#include "base/text.h"
#include "store/key_value_store.h"
#include "store/storage_errors.h"

namespace liro {
namespace {

// The exact field set of a record. isValidRenderDiagnosticRecord compares count and names with
// this list, so a field added in CheckContext::add must be added here too, or new records would
// not reach the log. Log entries stored without that field would then be dropped on the next
// append.
constexpr const char* kRecordFields[] = {"anonymous_session_id", "channel",    "source_format",     "block_type",
                                         "structure_signature",  "failure_code", "fix_code",        "fix_result",
                                         "renderer_version",     "created_at"};

void logStorageFailure(std::string_view what, const std::exception& error) {
  writeDiagnosticLog("[Render Diagnostics] " + std::string(what) + ": " + error.what());
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// String(value) for the scalars a report holds; fallback for absent values.
std::string scalarText(const Json* value, std::string_view fallback) {
  // A missing member and an explicit null differ: the first gives the fallback, the second the
  // text null.
  if (!value) return std::string(fallback);
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return formatJsNumber(value->get<double>());
  if (value->is_boolean()) return boolText(value->get<bool>());
  if (value->is_null()) return "null";
  return stringifyJson(*value);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool isAllDigits(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits directly followed by "px" in any letter case.
bool hasPixelLength(std::string_view text) {
  // Starts at 1 because a digit must stand before the unit. "12px" matches at index 2, while "px"
  // and "12 px" do not match.
  for (std::size_t i = 1; i + 2 <= text.size(); ++i) {
    if ((text[i] == 'p' || text[i] == 'P') && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        text[i - 1] >= '0' && text[i - 1] <= '9') {
      return true;
    }
  }
  return false;
}

bool hasFixedWidth(const Json& attrs) {
  const Json* width = member(attrs, "width");
  // data-width counts only when width is absent or null. A width of "100%" gives false even if
  // data-width is 300.
  if (!width || width->is_null()) width = member(attrs, "data-width");
  if (!width) return false;
  if (width->is_number()) return std::isfinite(width->get<double>());
  if (!width->is_string()) return false;
  const std::string& text = width->get_ref<const std::string&>();
  // "640" and "width: 640px" count as fixed; "50%" and "12em" do not.
  return isAllDigits(text) || hasPixelLength(text);
}

bool hasInlineStyle(const Json& attrs) {
  const Json* style = member(attrs, "style");
  const Json* cls = member(attrs, "class");
  // A class counts as well as a style, and an empty string is enough, since only the presence of a
  // string is tested.
  return (style && style->is_string()) || (cls && cls->is_string());
}

// State shared by both collectors. runRenderDiagnostics sets the header values before either
// collector runs. The order in which records are added decides which of several duplicates is kept
// and the order of the final report.
struct CheckContext {
  std::vector<std::string> channels;
  std::string sessionId;
  std::string sourceFormat;
  std::string rendererVersion;
  std::string createdAt;
  std::vector<RenderDiagnosticRecord> records;

  // The structure argument is readable text such as image|depth:2|has_alt:false, and only its hash
  // goes into the record. The fix fields follow from the failure code alone, so callers cannot
  // make them disagree.
  void add(const std::string& channel, const std::string& blockType, const std::string& structure,
           const std::string& failureCode) {
    const RenderFailureRule rule = renderFailureRule(failureCode);
    Json record = Json::object();
    record["anonymous_session_id"] = sessionId;
    record["channel"] = channel;
    record["source_format"] = sourceFormat;
    record["block_type"] = blockType;
    record["structure_signature"] = structureSignature(structure);
    record["failure_code"] = failureCode;
    record["fix_code"] = rule.fixCode;
    record["fix_result"] = rule.fixResult;
    record["renderer_version"] = rendererVersion;
    record["created_at"] = createdAt;
    records.push_back(std::move(record));
  }
};

void collectDocumentRecords(const Json& document, CheckContext& context) {
  const Json* body = member(document, "body_json");
  // A missing or non-object body gives no records rather than an error.
  if (!body || !body->is_object()) return;
  // Pre-order walk without recursion, so any nesting depth is safe.
  std::vector<std::pair<const Json*, int>> stack{{body, 0}};
  // Declared outside the loop so that the attrs reference below has an object to refer to when a
  // node has no attributes.
  const Json emptyAttrs = Json::object();
  while (!stack.empty()) {
    // Copied by value, because pop_back destroys the stack entry on the next line.
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_object()) continue;
    const Json* typeValue = member(*node, "type");
    // A node without a usable type is still checked, and its children are still visited.
    const std::string type = typeValue && typeValue->is_string() ? typeValue->get<std::string>() : "unknown";
    const Json* attrsValue = member(*node, "attrs");
    const Json& attrs = attrsValue && attrsValue->is_object() ? *attrsValue : emptyAttrs;
    const bool inlineStyle = hasInlineStyle(attrs);
    const bool fixedWidth = hasFixedWidth(attrs);
    const std::string depthText = std::to_string(depth);
    const std::string structure = type + "|depth:" + depthText + "|inline_style:" + boolText(inlineStyle) +
                                  "|width_px:" + boolText(fixedWidth);
    std::string imageStructure;
    bool missingAlt = false;
    if (type == "image") {
      const Json* alt = member(attrs, "alt");
      // Alt text is missing when it is absent, not a string, or blank after trimming.
      missingAlt = !(alt && alt->is_string() && !jsTrim(alt->get_ref<const std::string&>()).empty());
      imageStructure = "image|depth:" + depthText + "|has_alt:false";
    }
    std::string tableStructure;
    if (type == "table") {
      int rows = 0;
      int columns = 0;
      bool firstRowSeen = false;
      if (const Json* children = member(*node, "content"); children && children->is_array()) {
        for (const Json& child : *children) {
          // Only direct tableRow children count, and the column count is the number of cells in
          // the first of them. Three rows whose first holds two cells give cols:2 and rows:3, even
          // if a later row is wider.
          if (stringMember(child, "type") != "tableRow") continue;
          ++rows;
          if (!firstRowSeen) {
            firstRowSeen = true;
            const Json* cells = member(child, "content");
            columns = cells && cells->is_array() ? static_cast<int>(cells->size()) : 0;
          }
        }
      }
      // The body has depth 0, so a table directly in it has depth 1. Any deeper table counts as
      // nested, also when its parent is not a table.
      tableStructure = "table|cols:" + std::to_string(columns) + "|rows:" + std::to_string(rows) +
                       "|inline_width:" + boolText(fixedWidth) + "|nested:" + boolText(depth > 1);
    }
    // Findings repeat for each channel: with the three default channels, an image with a style and
    // no alt text gives six records. A table gets mobile_overflow whatever its size, since its
    // structure text is never empty.
    for (const std::string& channel : context.channels) {
      if (inlineStyle) context.add(channel, type, structure, "inline_style_may_be_stripped");
      if (fixedWidth) context.add(channel, type, structure, "fixed_width_overflow_risk");
      if (missingAlt) context.add(channel, "image", imageStructure, "missing_image_alt");
      if (!tableStructure.empty()) context.add(channel, "table", tableStructure, "mobile_overflow");
    }
    if (const Json* children = member(*node, "content"); children && children->is_array()) {
      // Pushed last to first so that they are popped in document order. The stack points into the
      // document, which must not change during the walk.
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back({&*it, depth + 1});
    }
  }
}

// A member of the report's extraction summary, or of the report itself.
const Json* summaryMember(const Json& report, std::string_view name) {
  // The summary wins when both places hold the name.
  if (const Json* summary = member(report, "extraction_summary"); summary && summary->is_object()) {
    if (const Json* value = member(*summary, name)) return value;
  }
  return member(report, name);
}

void collectReportRecords(const Json& report, CheckContext& context) {
  std::vector<std::string> blocks;
  if (const Json* summary = summaryMember(report, "block_type_summary"); summary && summary->is_object()) {
    for (auto it = summary->begin(); it != summary->end(); ++it) {
      blocks.push_back(it.key() + ":" + scalarText(&it.value(), ""));
    }
  }
  // Sorting makes the text, and so the signature, independent of key order. Counts of 1 for table
  // and 4 for paragraph give paragraph:4|table:1.
  std::sort(blocks.begin(), blocks.end(), lessUtf16);
  std::string blocksText;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) blocksText += '|';
    blocksText += blocks[i];
  }
  const Json* tableCountValue = summaryMember(report, "table_count");
  const std::string tableCount = scalarText(tableCountValue, "0");

  std::vector<std::string> codes;
  if (const Json* list = member(report, "unsupported_construct_codes"); list && list->is_array()) {
    for (const Json& code : *list) {
      // Entries that are not strings are skipped without a record.
      if (code.is_string()) codes.push_back(code.get<std::string>());
    }
  }
  for (const std::string& code : codes) {
    std::string blockType = "document";
    // The first match wins, so the order of the tests matters. table_imported_as_text_summary
    // becomes a table, a code with both pdf and image stays a document, and
    // fixed_width_overflow_risk becomes a block. A code that matches nothing also stays a
    // document.
    if (contains(code, "table")) blockType = "table";
    else if (contains(code, "pdf")) blockType = "document";
    else if (contains(code, "image")) blockType = "image";
    else if (contains(code, "style") || contains(code, "width")) blockType = "block";
    const std::string structure = blockType + "|source:" + context.sourceFormat + "|code:" + code +
                                  "|blocks:" + blocksText + "|tables:" + tableCount;
    for (const std::string& channel : context.channels) context.add(channel, blockType, structure, code);
  }
  // Tables are reported from the count even when there are no codes. The flattened part gives
  // tables imported as text a different signature from those that were not.
  if (tableCountValue && tableCountValue->is_number() && tableCountValue->get<double>() > 0) {
    const bool flattened = std::find(codes.begin(), codes.end(), "table_imported_as_text_summary") != codes.end();
    const std::string structure = "table|source:" + context.sourceFormat + "|count:" + tableCount +
                                  "|flattened:" + boolText(flattened);
    for (const std::string& channel : context.channels) context.add(channel, "table", structure, "mobile_overflow");
  }
}

std::string nonEmptyString(const Json* value) {
  // Absent and non-string values become an empty string, so callers need only one test.
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The report passed in comes first, then the one kept in the document's metadata, then the
// fallback name. An empty format in one place moves the search on to the next.
std::string sourceFormatOf(const Json* document, const Json* importReport) {
  if (importReport) {
    const std::string format = nonEmptyString(member(*importReport, "source_format"));
    if (!format.empty()) return format;
  }
  if (document) {
    const Json* meta = member(*document, "meta_json");
    const Json* report = meta ? member(*meta, "import_report") : nullptr;
    const std::string format = report ? nonEmptyString(member(*report, "source_format")) : std::string();
    if (!format.empty()) return format;
  }
  return "liro_json";
}

}  // namespace

const std::vector<std::string>& defaultRenderChannels() {
  static const std::vector<std::string> channels{"generic_html", "markdown", "docx"};
  return channels;
}

std::string structureSignature(std::string_view text) { return "sig_" + fnv1aBase36(text); }

bool isValidRenderDiagnosticRecord(const Json& value) {
  // The size test rejects extra fields and the loop rejects missing or non-string ones, so
  // together they demand the exact set.
  if (!value.is_object() || value.size() != std::size(kRecordFields)) return false;
  for (const char* field : kRecordFields) {
    const Json* entry = member(value, field);
    if (!entry || !entry->is_string()) return false;
  }
  return true;
}

RenderFailureRule renderFailureRule(std::string_view code) {
  // Exact codes are tested before the keyword rules at the end. The second value steers the
  // report: failed blocks a commit, not_attempted counts as repairable, and passed adds to neither
  // count.
  if (code == "mobile_overflow") return {"wrap_table_scroll_x", "not_attempted", "Table-like structure may overflow on mobile output."};
  if (code == "table_imported_as_text_summary") {
    return {"preserve_as_text_summary", "passed", "Table was imported as a text summary and should be reviewed before export."};
  }
  if (code == "missing_image_alt") return {"add_alt_text", "not_attempted", "Image block is missing alt metadata."};
  if (code == "fixed_width_overflow_risk") {
    return {"make_width_responsive", "not_attempted", "Fixed-width block may overflow on mobile output."};
  }
  if (code == "inline_style_may_be_stripped") {
    return {"strip_inline_style", "not_attempted", "Inline style may be stripped by a target renderer."};
  }
  if (code == "pdf_text_stream_unreadable") {
    return {"manual_ocr_or_text_pdf_retry", "failed",
            "PDF text stream could not be read without later OCR/compressed stream support."};
  }
  if (code == "scanned_pdf_or_compressed_stream_later") {
    return {"manual_ocr_or_text_pdf_retry", "failed", "Scanned or compressed PDF support is later work."};
  }
  // Codes without a rule of their own are judged by their words. pdf_font_unreadable would give
  // failed with the OCR fix, while odd_list would give not_attempted with manual review.
  const std::string result = contains(code, "unreadable") || contains(code, "later") ? "failed" : "not_attempted";
  const std::string message = "Renderer check found " + std::string(code) + ".";
  if (contains(code, "pdf")) return {"manual_ocr_or_text_pdf_retry", result, message};
  return {"manual_review_required", result, message};
}

Json RenderDiagnosticsReport::toJson() const {
  Json json = Json::object();
  json["status"] = status;
  json["records"] = Json::array();
  for (const auto& record : records) json["records"].push_back(record);
  json["issue_count"] = issueCount;
  json["commit_blocking_count"] = commitBlockingCount;
  json["repairable_count"] = repairableCount;
  json["unsupported_count"] = unsupportedCount;
  Json privacy = Json::object();
  for (const char* field : {"source_text_stored", "title_stored", "full_path_stored", "raw_html_stored",
                            "raw_markdown_stored", "prompt_or_ai_response_stored", "remote_upload_used"}) {
    // These flags are constants and are not computed from the records, so a change to what a
    // record holds must be matched here by hand.
    privacy[field] = false;
  }
  json["privacy"] = std::move(privacy);
  json["user_messages"] = userMessages;
  return json;
}

// Returns the stored id when there is a non-empty one; otherwise makes a new id and tries to store
// it. When storage is absent or fails, the caller still gets an id, but the next call will make
// another.
std::string anonymousRenderSessionId(KeyValueStore* storage) {
  if (storage) {
    try {
      if (auto stored = storage->getItem(kRenderDiagnosticsSessionKey); stored && !stored->empty()) return *stored;
    } catch (const std::exception& error) {
      logStorageFailure("could not read the anonymous session id", error);
      storage = nullptr;  // unreachable storage counts as absent
    }
  }
  std::string seed;
  try {
    seed = randomUuidV4();
  } catch (const std::exception&) {
    // Used when no UUID can be made: the time and a random part together form the seed.
    seed = std::to_string(Clock::system().nowMs()) + "-" + randomBase36(8);
  }
  // The seed is hashed, so the UUID itself does not appear in the id.
  const std::string id = "anon_" + structureSignature(seed);
  if (storage) {
    try {
      storage->setItem(kRenderDiagnosticsSessionKey, id);
    } catch (const std::exception& error) {
      logStorageFailure("could not store the anonymous session id", error);
    }
  }
  return id;
}

// Turns the optional members into pointers without copying them. A null pointer means that part is
// absent and its collector is skipped.
RenderDiagnosticsReport runRenderDiagnostics(const RenderDiagnosticsInput& input) {
  return runRenderDiagnostics(input, input.document ? &*input.document : nullptr,
                              input.importReport ? &*input.importReport : nullptr);
}

RenderDiagnosticsReport runRenderDiagnostics(const RenderDiagnosticsInput& options, const Json* document,
                                             const Json* importReport) {
  CheckContext context;
  context.createdAt = options.now.value_or(Clock::system()).nowIso();
  context.channels = options.channels.value_or(defaultRenderChannels());
  // A given id means storage is not touched here. Otherwise this call may write a new id to
  // storage as a side effect.
  context.sessionId =
      options.anonymousSessionId ? *options.anonymousSessionId : anonymousRenderSessionId(options.storage);
  context.sourceFormat = sourceFormatOf(document, importReport);
  context.rendererVersion = options.rendererVersion.value_or(kRenderDiagnosticsRendererVersion);

  if (document) collectDocumentRecords(*document, context);
  if (importReport) collectReportRecords(*importReport, context);

  RenderDiagnosticsReport report;
  // Keys of the records already kept. Session id, renderer version and time are left out of the
  // key, as they are the same for the whole run. Two paragraphs at one depth with the same style
  // and width flags share a signature, so each channel keeps one record for both, and issueCount
  // counts distinct findings rather than nodes.
  std::set<std::vector<std::string>> seen;
  for (auto& record : context.records) {
    std::vector<std::string> key;
    for (const char* field : {"channel", "source_format", "block_type", "structure_signature", "failure_code",
                              "fix_code", "fix_result"}) {
      key.push_back(record.at(field).get<std::string>());
    }
    // The key is copied out before the record is moved, and the record is moved only when its key
    // is new, so the first of several duplicates survives.
    if (seen.insert(std::move(key)).second) report.records.push_back(std::move(record));
  }
  report.issueCount = static_cast<int>(report.records.size());
  for (const auto& record : report.records) {
    const std::string& result = record.at("fix_result").get_ref<const std::string&>();
    // A passed record raises only issueCount. One failed, two not_attempted and one passed give 4
    // issues, 1 blocking and 2 repairable.
    if (result == "failed") {
      ++report.commitBlockingCount;
      ++report.unsupportedCount;
    } else if (result == "not_attempted") {
      ++report.repairableCount;
    }
    // The message is not part of a record, so it is looked up again by code. At most five
    // different messages are kept, in record order.
    const std::string message = renderFailureRule(record.at("failure_code").get<std::string>()).message;
    if (report.userMessages.size() < 5 &&
        std::find(report.userMessages.begin(), report.userMessages.end(), message) == report.userMessages.end()) {
      report.userMessages.push_back(message);
    }
  }
  if (report.records.empty()) report.userMessages = {kNoRenderRisksMessage};
  // One failed record makes the whole report fail. Records that all passed still give warning,
  // because pass needs an empty list.
  report.status = report.commitBlockingCount > 0 ? "fail" : report.records.empty() ? "pass" : "warning";
  return report;
}

// Returns the entries that still have the expected fields and leaves the stored text as it is.
// Absent storage, a failed read, bad JSON and a value that is not an array each give an empty
// list.
std::vector<RenderDiagnosticRecord> RenderDiagnosticsLog::records() const {
  std::vector<RenderDiagnosticRecord> records;
  if (!storage_) return records;
  std::optional<std::string> stored;
  try {
    stored = storage_->getItem(kRenderDiagnosticsLogKey);
  } catch (const std::exception& error) {
    logStorageFailure("could not read the render diagnostics log", error);
    return records;
  }
  if (!stored) return records;
  Json parsed;
  try {
    parsed = parseJson(*stored);
  } catch (const JsonParseError&) {
    return records;  // an unreadable log reads as empty and is replaced on the next append
  }
  if (!parsed.is_array()) return records;
  for (Json& entry : parsed) {
    if (isValidRenderDiagnosticRecord(entry)) records.push_back(std::move(entry));
  }
  return records;
}

// Rewrites the whole log: the valid stored entries come first, then the new records. Nothing is
// compared with earlier runs, so repeating a check adds its records again.
void RenderDiagnosticsLog::append(const std::vector<RenderDiagnosticRecord>& newRecords) {
  if (!storage_ || newRecords.empty()) return;
  std::optional<std::string> stored;
  try {
    stored = storage_->getItem(kRenderDiagnosticsLogKey);
  } catch (const std::exception& error) {
    logStorageFailure("could not read the render diagnostics log", error);
    // Stops here rather than going on with an empty log, because the write below would then
    // replace entries that merely could not be read.
    return;
  }
  Json log = Json::array();
  if (stored) {
    try {
      Json parsed = parseJson(*stored);
      // Any other JSON value leaves the log empty and is replaced by the new records.
      if (parsed.is_array()) {
        for (Json& entry : parsed) {
          if (isValidRenderDiagnosticRecord(entry)) log.push_back(std::move(entry));
        }
      }
    } catch (const JsonParseError&) {
      // replaced by the new records below
    }
  }
  for (const auto& record : newRecords) log.push_back(record);
  try {
    // If this write throws, the new records are not kept, and the caller learns of it only through
    // the diagnostic log.
    storage_->setItem(kRenderDiagnosticsLogKey, stringifyJson(log));
  } catch (const std::exception& error) {
    logStorageFailure("could not write the render diagnostics log", error);
  }
}

void appendValidRenderDiagnostics(const RenderDiagnosticsReport& report, RenderDiagnosticsLog& log) {
  std::vector<RenderDiagnosticRecord> valid;
  for (const auto& record : report.records) {
    // Needed because append checks the stored entries but takes new records as they are.
    if (isValidRenderDiagnosticRecord(record)) valid.push_back(record);
  }
  log.append(valid);
}

RenderDiagnosticsReport recordRenderDiagnostics(RenderDiagnosticsInput input, RenderDiagnosticsLog& log) {
  // The input is a copy, so filling this in does not change the caller's object. Storage named by
  // the caller is used for the session id, while the log keeps writing to its own.
  if (!input.storage) input.storage = log.storage();
  RenderDiagnosticsReport report = runRenderDiagnostics(input);
  appendValidRenderDiagnostics(report, log);
  return report;
}

std::optional<RenderDiagnosticsReport> checkRenderDiagnostics(const Json* document, const Json* importReport,
                                                              const RenderDiagnosticsInput& options) {
  if (!document && !importReport) return std::nullopt;
  RenderDiagnosticsReport report = runRenderDiagnostics(options, document, importReport);
  // A document alone with no findings gives no report. With an import report the result is
  // returned even when empty, with status pass.
  if (report.records.empty() && !importReport) return std::nullopt;
  return report;
}

std::optional<RenderDiagnosticsReport> renderDiagnosticsFor(const std::optional<Json>& document,
                                                            const std::optional<Json>& importReport, bool record,
                                                            KeyValueStore* storage, const std::optional<Clock>& now) {
  if (!document && !importReport) return std::nullopt;
  RenderDiagnosticsInput options;
  options.now = now;
  options.storage = storage;
  // Looks up the session id in storage even when record is false, and may store a new one there.
  const RenderDiagnosticsReport report =
      runRenderDiagnostics(options, document ? &*document : nullptr, importReport ? &*importReport : nullptr);
  // Comes before the test for an empty result, which is harmless because append returns at once
  // when there are no records.
  if (record) {
    RenderDiagnosticsLog log(storage);
    appendValidRenderDiagnostics(report, log);
  }
  if (report.records.empty() && !importReport) return std::nullopt;
  return report;
}

}  // namespace liro
