#include "import/import_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "import/block_events.h"
#include "import/import_adapters.h"
#include "import/import_text.h"
#include "import/structured_import.h"

namespace liro {

using import_text::trimView;

namespace {

const std::vector<std::string>& fileBlockTypes() {
  static const std::vector<std::string> types{"heading", "paragraph", "bulletList", "orderedList", "codeBlock"};
  return types;
}

Json stringList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

// Nodes are built member by member into storage of the right size: an import builds millions.
Json objectOf(std::size_t members) {
  Json node(Json::value_t::object);
  node.get_ref<Json::object_t&>().reserve(members);
  return node;
}

void put(Json& object, const char* key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

Json arrayOf(Json element) {
  Json array(Json::value_t::array);
  auto& items = array.get_ref<Json::array_t&>();
  items.reserve(1);
  items.push_back(std::move(element));
  return array;
}

Json textNode(std::string text) {
  Json node = objectOf(2);
  put(node, "type", "text");
  put(node, "text", std::move(text));
  return node;
}

template <typename Items>
ContentNode buildList(const char* type, const Items& items) {
  Json content(Json::value_t::array);
  auto& children = content.get_ref<Json::array_t&>();
  children.reserve(items.size());
  for (const auto& item : items) {
    Json listItem = objectOf(2);
    put(listItem, "type", "listItem");
    put(listItem, "content", arrayOf(buildParagraph(std::string_view(item))));
    children.push_back(std::move(listItem));
  }
  ContentNode list = objectOf(2);
  put(list, "type", type);
  put(list, "content", std::move(content));
  return list;
}

// Drops the JavaScript white space at the end of out, down to position start.
void trimEndFrom(std::string& out, std::size_t start) {
  std::size_t end = out.size();
  while (end > start) {
    const std::size_t len = import_text::whiteSpaceLengthBefore(out, end);
    if (len == 0 || end - len < start) break;
    end -= len;
  }
  out.resize(end);
}

// Calls visit(node, type) for every object of the tree below root (root included) that has a
// text "type", in document order.
template <class Visit>
void forEachTypedNode(const Json& root, Visit&& visit) {
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (!node->is_object()) continue;
    const Json* type = member(*node, "type");
    if (type && type->is_string()) visit(*node, type->get_ref<const std::string&>());
    const Json* content = member(*node, "content");
    if (content && content->is_array()) {
      // Children are visited in document order.
      for (auto child = content->rbegin(); child != content->rend(); ++child) pending.push_back(&*child);
    }
  }
}

// Adds the counts of the listed node types in the tree below node (node included), in order of
// first appearance, to counts.
void addBlockTypeCounts(const Json& root, Json& counts, const std::vector<std::string>* onlyTypes) {
  forEachTypedNode(root, [&](const Json&, const std::string& name) {
    if (onlyTypes && std::find(onlyTypes->begin(), onlyTypes->end(), name) == onlyTypes->end()) return;
    auto it = counts.find(name);
    if (it == counts.end()) counts[name] = 1;
    else *it = it->get<long long>() + 1;
  });
}

// Appends the heading texts of the tree below node to headings, in document order.
void addHeadingTexts(const Json& root, std::vector<std::string>& headings) {
  forEachTypedNode(root, [&](const Json& node, const std::string& name) {
    if (name != "heading") return;
    std::string text = nodeText(node);
    if (!text.empty()) headings.push_back(std::move(text));
  });
}

std::string fallbackDocumentId(const char* prefix) {
  static std::atomic<std::uint64_t> counter{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::uint64_t mixed = (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(ms);
  return std::string(prefix) + std::to_string(ms) + "-" + toBase36(mixed).substr(0, 8);
}

}  // namespace

std::string newImportDocumentId(const std::function<std::string()>& idFactory, const char* fallbackPrefix) {
  if (idFactory) return idFactory();
  try {
    return randomUuidV4();
  } catch (const std::exception&) {
    // No random source on this machine: time and a counter keep ids distinct within the run.
    return fallbackDocumentId(fallbackPrefix);
  }
}

std::string ImportFile::text() const { return import_text::decodeUtf8(bytes); }

std::string_view ImportFile::textView(std::string& storage) const {
  return import_text::decodedUtf8View(bytes, storage);
}

const LocalSearchIndexEntry& ImportPreview::localSearchIndex() const {
  static const Json kNone;
  const Json* meta = member(document, "meta_json");
  const Json* entry = meta ? member(*meta, "local_search_index") : nullptr;
  return entry ? *entry : kNone;
}

Json ImportPreview::toJson() const& {
  ImportPreview copy = *this;
  return std::move(copy).toJson();
}

Json ImportPreview::toJson() && {
  Json entry = localSearchIndex();
  Json out = objectOf(structure ? 4 : 3);
  put(out, "document", std::move(document));
  put(out, "report", std::move(report));
  put(out, "local_search_index", std::move(entry));
  if (structure) put(out, "structure", std::move(*structure));
  return out;
}

LocalDocumentImportError::LocalDocumentImportError(std::string message, ImportReport report)
    : LiroError("LocalDocumentImportError", std::move(message),
                [&] {
                  const Json* codes = member(report, "unsupported_construct_codes");
                  return codes && codes->is_array() && !codes->empty() && codes->front().is_string()
                             ? codes->front().get<std::string>()
                             : std::string();
                }()),
      report_(std::move(report)) {}

// ---- names -----------------------------------------------------------------------------------

std::string importBaseName(std::string_view fileName) {
  std::size_t cut = fileName.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
}

std::string importFileExtension(std::string_view fileName) {
  std::string base = importBaseName(fileName);
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos) return {};
  return toLowerFull(std::string_view(base).substr(dot));
}

std::string importFileTitle(std::string_view fileName) {
  std::string base = importBaseName(fileName);
  std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot + 1 < base.size()) base.erase(dot);
  std::string title(trimView(base));
  return title.empty() ? std::string("Imported document") : title;
}

namespace {

// The media type without its parameters and surrounding spaces, lower-cased: "text/html" for
// "Text/HTML; charset=utf-8".
std::string mediaTypeEssence(std::string_view mediaType) {
  return toLowerFull(trimView(mediaType.substr(0, mediaType.find(';'))));
}

}  // namespace

std::optional<std::string> detectImportSourceFormat(std::string_view fileName, std::string_view mediaType) {
  const std::string ext = importFileExtension(fileName);
  for (const ImportFileExtension& known : kImportFileExtensions) {
    if (ext == known.extension) return std::string(known.format);
  }
  if (import_text::startsWithIgnoreCase(mediaType, "text/plain")) return "txt";
  const std::string essence = mediaTypeEssence(mediaType);
  if (essence == "text/html" || essence == "application/xhtml+xml") return "html";
  return std::nullopt;
}

std::string listImportableExtensions() {
  std::string list;
  for (const ImportFileExtension& known : kImportFileExtensions) {
    if (!list.empty()) list += ", ";
    list += known.extension;
  }
  return list;
}

// ---- block builders --------------------------------------------------------------------------

ContentNode buildParagraph(std::string_view text) {
  std::string_view trimmed = trimView(text);
  ContentNode node = objectOf(trimmed.empty() ? 1 : 2);
  put(node, "type", "paragraph");
  if (!trimmed.empty()) put(node, "content", arrayOf(textNode(std::string(trimmed))));
  return node;
}

ContentNode buildParagraph(std::string&& text) {
  const std::string_view trimmed = trimView(text);
  if (trimmed.size() != text.size()) {
    // Trimmed in place: the text keeps its storage.
    const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
    const std::size_t length = trimmed.size();
    text.resize(start + length);
    text.erase(0, start);
  }
  ContentNode node = objectOf(text.empty() ? 1 : 2);
  put(node, "type", "paragraph");
  if (!text.empty()) put(node, "content", arrayOf(textNode(std::move(text))));
  return node;
}

ContentNode buildHeading(std::string_view text, long long level) {
  ContentNode node = objectOf(3);
  put(node, "type", "heading");
  Json attrs = objectOf(1);
  put(attrs, "level", level < 1 ? 1 : (level > 3 ? 3 : level));
  put(node, "attrs", std::move(attrs));
  std::string_view trimmed = trimView(text);
  // An empty text node is not a valid node of the editor; an empty heading has no content.
  if (!trimmed.empty()) put(node, "content", arrayOf(textNode(std::string(trimmed))));
  return node;
}

ContentNode buildBulletList(const std::vector<std::string>& items) { return buildList("bulletList", items); }
ContentNode buildOrderedList(const std::vector<std::string>& items) { return buildList("orderedList", items); }
ContentNode buildBulletList(std::span<const std::string_view> items) { return buildList("bulletList", items); }
ContentNode buildOrderedList(std::span<const std::string_view> items) { return buildList("orderedList", items); }

ContentNode buildCodeBlock(std::string text) {
  ContentNode node = objectOf(2);
  put(node, "type", "codeBlock");
  if (!text.empty()) put(node, "content", arrayOf(textNode(std::move(text))));
  return node;
}

ContentNode buildBlockquote(std::string_view text) {
  ContentNode node = objectOf(2);
  put(node, "type", "blockquote");
  put(node, "content", arrayOf(buildParagraph(text)));
  return node;
}

ContentNode buildDocument(std::vector<ContentNode> blocks) {
  if (blocks.empty()) blocks.push_back(buildParagraph(kImportPlaceholderText));
  ContentNode doc = objectOf(2);
  put(doc, "type", "doc");
  Json content(Json::value_t::array);
  content.get_ref<Json::array_t&>() = std::move(blocks);
  put(doc, "content", std::move(content));
  return doc;
}

// ---- text of nodes ---------------------------------------------------------------------------

void appendNodeText(const ContentNode& node, std::string& out) {
  // trim(text + " " + child1 + " " + child2 ...), written straight into out: the leading white
  // space is never written, separators are written only once text follows them, and the white
  // space left at the end is cut off. Every child's text is trimmed, so it begins and ends with
  // something other than white space.
  const std::size_t start = out.size();
  const Json* text = nullptr;
  const Json* content = nullptr;
  if (node.is_object()) {
    for (const auto& kv : node.get_ref<const Json::object_t&>()) {
      if (!text && kv.first == "text") text = &kv.second;
      else if (!content && kv.first == "content") content = &kv.second;
    }
  }
  if (text && text->is_string()) {
    const std::string& own = text->get_ref<const std::string&>();
    std::size_t from = 0;
    while (from < own.size()) {
      const std::size_t len = import_text::whiteSpaceLengthAt(own, from);
      if (len == 0) break;
      from += len;
    }
    out.append(own, from);
  }
  if (content && content->is_array()) {
    std::size_t separators = 0;  // spaces owed before the next text
    for (const auto& child : *content) {
      ++separators;
      const std::size_t before = out.size();
      if (before > start) out.append(separators, ' ');
      const std::size_t childStart = out.size();
      appendNodeText(child, out);
      if (out.size() == childStart) {
        out.resize(before);  // an empty child: its separator stays owed
      } else {
        separators = 0;
      }
    }
  }
  trimEndFrom(out, start);
}

std::string nodeText(const ContentNode& node) {
  std::string out;
  appendNodeText(node, out);
  return out;
}

std::string topLevelText(const ContentNode& body) {
  std::string out;
  appendTopLevelText(body, out);
  return out;
}

void appendTopLevelText(const ContentNode& body, std::string& out) {
  const std::size_t start = out.size();
  const Json* content = member(body, "content");
  if (!content || !content->is_array()) return;
  for (const auto& block : *content) {
    const std::size_t before = out.size();
    if (before > start) out.push_back('\n');
    const std::size_t blockStart = out.size();
    appendNodeText(block, out);
    if (out.size() == blockStart) out.resize(before);
  }
}

Json countBlockTypes(const ContentNode& body, const std::vector<std::string>* onlyTypes) {
  Json counts = Json::object();
  addBlockTypeCounts(body, counts, onlyTypes);
  return counts;
}

std::vector<std::string> headingTexts(const ContentNode& body) {
  std::vector<std::string> headings;
  addHeadingTexts(body, headings);
  return headings;
}

std::string shortenForSummary(std::string_view text) {
  // Only the beginning matters: collapse chunk by chunk until more than 180 units are known.
  std::string out;
  bool pendingSpace = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + 4096);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    import_text::appendCollapsedWhiteSpace(out, text.substr(pos, end - pos), pendingSpace);
    pos = end;
    if (utf16Length(out) > 180) return utf16Cut(out, 177) + "...";
  }
  return out;
}

// ---- reports ---------------------------------------------------------------------------------

Json importPrivacyRecord() {
  Json privacy = Json::object();
  privacy["source_bytes_uploaded"] = false;
  privacy["source_text_uploaded"] = false;
  privacy["full_source_path_stored"] = false;
  privacy["cloud_ai_used"] = false;
  return privacy;
}

Json importPreviewPolicyRecord() {
  Json policy = Json::object();
  policy["original_preview"] = "best_effort_faithful";
  policy["edit_and_export"] = "clean_regenerated_from_liro_structure";
  return policy;
}

namespace {

ImportReport buildReport(std::string_view status, std::string_view sourceFormat, std::string_view fileName,
                         std::string_view extension, std::string_view importedAt, Json extractionSummary,
                         Json codes, Json warnings) {
  ImportReport report = Json::object();
  report["status"] = status;
  report["source_format"] = sourceFormat;
  report["source_file_name"] = fileName;
  report["source_file_extension"] = extension;
  report["importer_version"] = kImporterVersion;
  report["imported_at"] = importedAt;
  report["extraction_summary"] = std::move(extractionSummary);
  report["unsupported_construct_codes"] = std::move(codes);
  report["warnings"] = std::move(warnings);
  report["privacy"] = importPrivacyRecord();
  report["preview_policy"] = importPreviewPolicyRecord();
  return report;
}

Json extractionSummary(std::string_view title, std::size_t plainTextLength, std::size_t headingCount,
                       std::size_t tableCount, Json blockTypeSummary) {
  Json summary = Json::object();
  summary["title"] = title;
  summary["plain_text_length"] = plainTextLength;
  summary["heading_count"] = headingCount;
  summary["table_count"] = tableCount;
  summary["block_type_summary"] = std::move(blockTypeSummary);
  return summary;
}

}  // namespace

ImportReport buildFailedImportReport(std::string_view sourceFormat, std::string_view fileName,
                                     std::string_view extension, std::string_view title,
                                     std::string_view importedAt, const std::vector<std::string>& codes,
                                     std::string_view warning) {
  return buildReport("failed", sourceFormat, fileName, extension, importedAt,
                     extractionSummary(title, 0, 0, 0, Json::object()), stringList(codes),
                     Json::array({std::string(warning)}));
}

ImportReport buildPreviewImportReport(std::string_view sourceFormat, std::string_view fileName,
                                      std::string_view extension, std::string_view importedAt, std::string_view title,
                                      std::size_t plainTextLength, std::size_t headingCount, std::size_t tableCount,
                                      Json blockTypeSummary, const std::vector<std::string>& codes,
                                      const std::vector<std::string>& warnings) {
  return buildReport("preview", sourceFormat, fileName, extension, importedAt,
                     extractionSummary(title, plainTextLength, headingCount, tableCount, std::move(blockTypeSummary)),
                     stringList(codes), stringList(warnings));
}

Json importPreviewMarker(std::string_view sourceFormat, std::string_view fileName, std::string_view importedAt) {
  Json marker = Json::object();
  marker["status"] = "preview";
  marker["source_format"] = sourceFormat;
  marker["source_file_name"] = fileName;
  marker["imported_at"] = importedAt;
  return marker;
}

std::string formatImportReportLabel(const ImportReport& report) {
  const Json* summary = member(report, "extraction_summary");
  auto count = [&](const char* name) {
    const Json* value = summary ? member(*summary, name) : nullptr;
    return value && value->is_number() ? formatJsNumber(value->get<double>()) : std::string("0");
  };
  std::string label = stringMember(report, "source_format") + ": " + count("plain_text_length") + " chars, " +
                      count("heading_count") + " headings";
  const Json* codes = member(report, "unsupported_construct_codes");
  if (codes && codes->is_array() && !codes->empty()) label += ", unsupported " + std::to_string(codes->size());
  return label;
}

// ---- the pipeline ----------------------------------------------------------------------------

namespace {

std::string joinSpaces(const std::vector<std::string>& parts) { return import_text::join(parts, " "); }

}  // namespace

namespace {

// The names and the time of one import, fixed at its start.
struct ImportNames {
  std::string importedAt, baseName, extension, fileTitle;
};

ImportNames importNames(const ImportFile& file, const ImportOptions& options) {
  return {options.now.nowIso(), importBaseName(file.name), importFileExtension(file.name), importFileTitle(file.name)};
}

std::string detectFormatOrFail(const ImportFile& file, const ImportNames& names) {
  const std::optional<std::string> format = detectImportSourceFormat(file.name, file.mediaType);
  if (!format) {
    throw LocalDocumentImportError(
        "지원하지 않는 파일 형식입니다: " + file.name,
        buildFailedImportReport("txt", names.baseName, names.extension, names.fileTitle, names.importedAt,
                                {"unsupported_file_extension"}, "Unsupported file extension."));
  }
  return *format;
}

// Runs a reader; a failure other than the reader's own becomes the pipeline's adapter error.
template <typename Read>
ImportAdapterResult runReader(const std::string& format, const ImportNames& names, Read&& read) {
  try {
    return read();
  } catch (const LocalDocumentImportError&) {
    throw;
  } catch (const ImportCancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw LocalDocumentImportError(
        std::string("문서 import 중 오류가 발생했습니다: ") + e.what(),
        buildFailedImportReport(format, names.baseName, names.extension, names.fileTitle, names.importedAt,
                                {"import_adapter_error"}, e.what()));
  }
}

// What the pipeline's defaults read off a body: its headings, its top-level text and the counts
// of its block types. A body taken as a whole gives the same as its blocks taken one by one.
struct BodyFacts {
  std::vector<std::string> headings;
  std::string plainText;
  Json blockTypes = Json::object();

  // Room for a plain text of about `bytes`, taken before the text is written.
  void reservePlainText(std::size_t bytes) {
    plainText.reserve(bytes);
    adviseLargePages(plainText.data(), plainText.capacity());
  }
};

// The preview of a reader's result; its body may still be null when the caller writes the
// blocks elsewhere.
ImportPreview completeLocalImport(const ImportFile& file, const ImportOptions& options, const ImportNames& names,
                                  const std::string& format, ImportAdapterResult&& result, BodyFacts&& facts,
                                  SearchableTextParts* searchable = nullptr) {
  const std::string& importedAt = names.importedAt;
  const std::string& baseName = names.baseName;
  std::vector<std::string> headings = result.headings ? std::move(*result.headings) : std::move(facts.headings);
  std::string title =
      result.title ? std::move(*result.title) : (!headings.empty() ? headings.front() : names.fileTitle);
  // The searchable text is the title, the headings and the plain text: the plain text is written
  // after room for the other two, so that it becomes the searchable text in its own storage.
  std::string searchablePrefix = title;
  searchablePrefix.push_back('\n');
  searchablePrefix.append(joinSpaces(headings));
  searchablePrefix.push_back('\n');
  std::string plainText = result.plainText ? std::move(*result.plainText) : std::move(facts.plainText);
  Json blockTypes = std::move(facts.blockTypes);

  ImportReport report =
      buildPreviewImportReport(format, baseName, names.extension, importedAt, title, utf16Length(plainText),
                               headings.size(), result.tablesSummary.size(), blockTypes, result.unsupported,
                               result.warnings);

  CreateDocumentOptions create;
  create.id = newImportDocumentId(options.idFactory, "import-");
  create.workspaceId = options.workspaceId;
  create.title = title;
  create.body = Json::object();  // the body is moved in below rather than copied
  create.now = importedAt;
  Json meta = Json::object();
  meta["import_preview"] = importPreviewMarker(format, baseName, importedAt);
  meta["import_report"] = report;
  create.meta = std::move(meta);
  DocumentRecord document = createDocumentRecord(create);
  document["body_json"] = std::move(result.body);

  LocalSearchIndexEntry entry = Json::object();
  entry["document_id"] = document["id"];
  entry["title"] = title;
  entry["headings"] = stringList(headings);
  entry["tables_summary"] = stringList(result.tablesSummary);
  Json metadata = Json::object();
  metadata["file_size"] = file.size ? Json(*file.size) : Json(nullptr);
  metadata["source_format"] = format;
  metadata["importer_version"] = kImporterVersion;
  metadata["full_source_path_stored"] = false;
  entry["metadata_summary"] = std::move(metadata);
  entry["source_file_name"] = baseName;
  entry["local_source_handle"] =
      "local-import:" + fnv1aBase36(baseName + ":" + std::to_string(file.size.value_or(0)) + ":" +
                                    std::to_string(file.lastModifiedMs.value_or(0)));
  entry["redacted_source_path_for_display"] = baseName;
  const bool hasModified = file.lastModifiedMs && *file.lastModifiedMs != 0;
  const Json modified = hasModified ? Json(formatIsoTimestamp(*file.lastModifiedMs)) : Json(nullptr);
  entry["created_time"] = modified;
  entry["modified_time"] = modified;
  entry["imported_at"] = importedAt;
  entry["document_type"] = result.documentType;
  entry["block_type_summary"] = std::move(blockTypes);
  entry["ai_summary"] = shortenForSummary(plainText);
  if (searchable) {
    searchable->prefix = std::move(searchablePrefix);
    searchable->plainText = std::move(plainText);
    entry["searchable_text"] = kSearchableTextStandIn;
  } else {
    // The plain text is not needed any more: the searchable text is built in its storage, or,
    // where that has no room left, in storage of its exact size.
    if (plainText.capacity() - plainText.size() >= searchablePrefix.size()) {
      plainText.insert(0, searchablePrefix);
    } else {
      std::string joined;
      joined.reserve(searchablePrefix.size() + plainText.size());
      joined.append(searchablePrefix).append(plainText);
      plainText = std::string();
      plainText.swap(joined);
    }
    entry["searchable_text"] = std::move(plainText);
  }

  document["meta_json"]["local_search_index"] = std::move(entry);

  ImportPreview preview;
  preview.document = std::move(document);
  preview.report = std::move(report);
  return preview;
}

// The body facts read off the blocks' texts: what the walks over the nodes built of them give.
class BodyFactsEvents : public ImportBlockEvents {
 public:
  // The facts of a file of `fileBytes` in the format. A reader that gives its own plain text (PDF)
  // leaves the blocks' texts out of it; for the others, room for a text about as long as the file
  // is taken at once.
  BodyFactsEvents(BodyFacts& facts, std::string_view format, std::size_t fileBytes)
      : facts_(facts), collectPlainText_(readsDecodedText(format)) {
    if (collectPlainText_) facts_.reservePlainText(fileBytes + 64);
  }
  void paragraph(std::string& text) override {
    count(kParagraph);
    addBlockText(trimView(text));
  }
  void heading(std::string_view text, long long) override {
    count(kHeading);
    const std::string_view trimmed = trimView(text);
    if (!trimmed.empty()) facts_.headings.emplace_back(trimmed);
    addBlockText(trimmed);
  }
  void list(bool ordered, std::span<const std::string_view> items) override {
    count(ordered ? kOrderedList : kBulletList);
    if (!collectPlainText_) {
      for (std::size_t i = 0; i < items.size(); ++i) count(kParagraph);
      return;
    }
    std::string& out = facts_.plainText;
    const std::size_t before = out.size();
    if (before > 0) out.push_back('\n');
    const std::size_t start = out.size();
    // The items' texts joined by spaces, an empty item's space kept for the next text.
    std::size_t separators = 0;
    for (std::string_view item : items) {
      count(kParagraph);
      ++separators;
      const std::string_view text = trimView(item);
      if (text.empty()) continue;
      if (out.size() > start) out.append(separators, ' ');
      out.append(text);
      separators = 0;
    }
    if (out.size() == start) out.resize(before);
  }
  void codeBlock(std::string& text) override {
    count(kCodeBlock);
    addBlockText(trimView(text));
  }
  void blockquote(std::string_view text) override {
    // The quote itself is not counted; the paragraph it holds is, and gives its text.
    count(kParagraph);
    addBlockText(trimView(text));
  }
  void paragraphView(std::string_view text) override {
    count(kParagraph);
    addBlockText(trimView(text));
  }

  // The counts in order of first appearance, as countBlockTypes gives them.
  Json blockTypes() const {
    Json counts = Json::object();
    for (std::size_t i = 0; i < seen_; ++i) {
      const Kind kind = order_[i];
      counts[kNames[kind]] = static_cast<Json::number_integer_t>(counts_[kind]);
    }
    return counts;
  }

 private:
  enum Kind : std::size_t { kHeading, kParagraph, kBulletList, kOrderedList, kCodeBlock, kKinds };
  static constexpr const char* kNames[kKinds] = {"heading", "paragraph", "bulletList", "orderedList", "codeBlock"};

  void count(Kind kind) {
    if (counts_[kind]++ == 0) order_[seen_++] = kind;
  }
  // The block's text on a line of its own, when it has any.
  void addBlockText(std::string_view text) {
    if (text.empty() || !collectPlainText_) return;
    std::string& out = facts_.plainText;
    if (!out.empty()) out.push_back('\n');
    out.append(text);
  }

  BodyFacts& facts_;
  bool collectPlainText_;
  std::size_t counts_[kKinds] = {};
  Kind order_[kKinds] = {};
  std::size_t seen_ = 0;
};

// Tells every block to two receivers, the first before the second, which may take its text.
class BlockEventsTee : public ImportBlockEvents {
 public:
  BlockEventsTee(ImportBlockEvents& first, ImportBlockEvents& second) : first_(first), second_(second) {}
  void paragraph(std::string& text) override {
    first_.paragraph(text);
    second_.paragraph(text);
  }
  void heading(std::string_view text, long long level) override {
    first_.heading(text, level);
    second_.heading(text, level);
  }
  void list(bool ordered, std::span<const std::string_view> items) override {
    first_.list(ordered, items);
    second_.list(ordered, items);
  }
  void codeBlock(std::string& text) override {
    first_.codeBlock(text);
    second_.codeBlock(text);
  }
  void blockquote(std::string_view text) override {
    first_.blockquote(text);
    second_.blockquote(text);
  }
  void paragraphView(std::string_view text) override {
    first_.paragraphView(text);
    second_.paragraphView(text);
  }

 private:
  ImportBlockEvents& first_;
  ImportBlockEvents& second_;
};

}  // namespace

bool hasBlockEventReader(std::string_view format, const ImportOptions& options) {
  if (options.keepStructure && hasStructuredReader(format)) return false;
  if (format == "pdf_text") return options.pdf.reader == PdfImportSettings::Reader::StringScan;
  return format == "markdown" || format == "html" || format == "txt";
}

ImportAdapterResult readBodyBlockEvents(std::string_view format, const ImportAdapterContext& context,
                                        ImportBlockEvents& events) {
  // Counts what passes through, for the placeholder of an empty body.
  class Counting : public ImportBlockEvents {
   public:
    explicit Counting(ImportBlockEvents& next) : next_(next) {}
    void paragraph(std::string& text) override {
      ++count;
      next_.paragraph(text);
    }
    void heading(std::string_view text, long long level) override {
      ++count;
      next_.heading(text, level);
    }
    void list(bool ordered, std::span<const std::string_view> items) override {
      ++count;
      next_.list(ordered, items);
    }
    void codeBlock(std::string& text) override {
      ++count;
      next_.codeBlock(text);
    }
    void blockquote(std::string_view text) override {
      ++count;
      next_.blockquote(text);
    }
    void paragraphView(std::string_view text) override {
      ++count;
      next_.paragraphView(text);
    }
    std::size_t count = 0;

   private:
    ImportBlockEvents& next_;
  } counting(events);
  ImportAdapterResult result;
  if (format == "markdown") result = readMarkdownBlockEvents(context, counting);
  else if (format == "html") result = readHtmlBlockEvents(context, counting);
  else if (format == "pdf_text") result = readPdfTextBlockEvents(context, counting);
  else if (format == "txt") result = readPlainTextBlockEvents(context, counting);
  else throw std::logic_error("no block event reader for " + std::string(format));
  if (counting.count == 0) {
    std::string placeholder = kImportPlaceholderText;
    events.paragraph(placeholder);
  }
  return result;
}

ImportPreview importLocalDocumentFacts(const ImportFile& file, const ImportOptions& options, std::string& format,
                                       std::string& importedAt, SearchableTextParts* searchable,
                                       const std::string_view* decodedText) {
  const ImportNames names = importNames(file, options);
  format = detectFormatOrFail(file, names);
  importedAt = names.importedAt;
  BodyFacts facts;
  BodyFactsEvents events(facts, format, file.bytes.size());
  ImportAdapterResult result = runReader(
      format, names,
      [&] { return readBodyBlockEvents(format, ImportAdapterContext{file, names.importedAt, decodedText}, events); });
  facts.blockTypes = events.blockTypes();
  return completeLocalImport(file, options, names, format, std::move(result), std::move(facts), searchable);
}

ImportPreview importLocalDocument(const ImportFile& file, const ImportOptions& options) {
  const ImportNames names = importNames(file, options);
  const std::string format = detectFormatOrFail(file, names);
  if (hasBlockEventReader(format, options)) {
    // The facts are read off the blocks' texts as the blocks are built: no walk over the tree.
    BodyFacts facts;
    BodyFactsEvents factsEvents(facts, format, file.bytes.size());
    const std::size_t lines =
        1 + static_cast<std::size_t>(std::count(file.bytes.begin(), file.bytes.end(), '\n'));
    ImportBlockList blocks(lines / 2 + 1);
    ImportBlockNodes nodes(blocks);
    BlockEventsTee tee(factsEvents, nodes);
    ImportAdapterResult result = runReader(
        format, names, [&] { return readBodyBlockEvents(format, ImportAdapterContext{file, names.importedAt}, tee); });
    result.body = buildDocument(std::move(blocks.blocks()));
    facts.blockTypes = factsEvents.blockTypes();
    return completeLocalImport(file, options, names, format, std::move(result), std::move(facts));
  }
  // DOCX, PDF through the layout reader, and the structured readings are read as a whole.
  const bool pdf = format == "pdf_text";
  const bool structured = options.keepStructure && hasStructuredReader(format);
  ImportAdapterResult result = runReader(format, names, [&] {
    const ImportAdapterContext context{file, names.importedAt, nullptr, &options};
    if (structured) return readStructured(format, context);
    return pdf ? importPdfFile(context) : importDocxFile(context);
  });
  // The structured readers write the editor's normal form themselves (their tests and fuzz
  // targets hold them to it), so the preview is what the editor will hold without a second walk.
  std::vector<Json> grids = std::move(result.grids);

  // The pipeline's defaults for what the reader left out.
  BodyFacts facts;
  if (!result.headings) facts.headings = headingTexts(result.body);
  if (!result.plainText) {
    // About as long as the file's text, with room for the title and headings that go before it
    // in the searchable text; a longer one grows as usual.
    std::size_t prefix = names.fileTitle.size() + (result.title ? result.title->size() : 0) + 2;
    for (const auto& heading : result.headings ? *result.headings : facts.headings) prefix += heading.size() * 2 + 1;
    // A PDF's text is no guide to its size (images and fonts make most of it).
    facts.reservePlainText(prefix + (pdf ? 0 : file.bytes.size()) + 64);
    appendTopLevelText(result.body, facts.plainText);
  }
  facts.blockTypes = countBlockTypes(result.body, structured ? &structuredBlockTypes() : &fileBlockTypes());
  ImportPreview preview = completeLocalImport(file, options, names, format, std::move(result), std::move(facts));
  if (!grids.empty()) {
    Json list = Json::array();
    for (auto& grid : grids) list.push_back(std::move(grid));
    Json gridPreview = Json::object();
    gridPreview["grids"] = std::move(list);
    preview.document["meta_json"]["json_grid_preview"] = std::move(gridPreview);
  }
  return preview;
}

}  // namespace liro

namespace liro {

void failImportAdapter(const ImportAdapterContext& context, std::string_view sourceFormat, std::string message,
                       const std::vector<std::string>& codes, std::string_view warning) {
  const std::string& name = context.file.name;
  throw LocalDocumentImportError(std::move(message),
                                 buildFailedImportReport(sourceFormat, importBaseName(name), importFileExtension(name),
                                                         importFileTitle(name), context.importedAt, codes, warning));
}

}  // namespace liro
