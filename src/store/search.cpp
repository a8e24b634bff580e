/*
 * Ranks documents against a text query in memory. buildSearchCorpus turns a document into
 * lower-cased texts for matching and ready-made texts for display; searchCorpora scores those
 * against the query terms, keeps the best and builds their results. SearchCorpusCache keeps
 * corpora between searches, keyed by document id and checked by updated_at, while searchDocuments
 * without a cache builds them afresh. Corpora are passed as pointers parallel to the document
 * list, null for a trashed document, so both must have the same order. Lengths and cuts are
 * counted in UTF-16 units, while the strings are UTF-8.
 */
#include "store/search.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "base/text.h"
#include "store/database.h"

namespace liro {

namespace {

// The pointer refers into the JSON value, so it is valid only while that value lives unchanged.
const std::string* textOf(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const std::string* nonEmptyTextOf(const Json* value) {
  const std::string* text = textOf(value);
  return text && !text->empty() ? text : nullptr;
}

// Gives meta_json.local_search_index, or null unless it is an object; callers then do without the
// entry.
const Json* searchEntry(const DocumentRecord& document) {
  const Json* meta = member(document, "meta_json");
  const Json* entry = meta ? member(*meta, "local_search_index") : nullptr;
  return entry && entry->is_object() ? entry : nullptr;
}

// The space keeps words of neighbouring parts from running together; an empty part adds none.
void appendPart(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(part);
}

// The text elements of a list member of the entry, joined by spaces.
std::string joinedTexts(const Json* entry, const char* name) {
  std::string out;
  const Json* list = entry ? member(*entry, name) : nullptr;
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_string()) appendPart(out, item.get_ref<const std::string&>());
  }
  return out;
}

// Compares bytes. Both sides are UTF-8, where a match of whole characters cannot begin inside
// another character.
bool containsText(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return true;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Calls visit for every node of the tree in document order, without recursion.
template <typename Visit>
void forEachNode(const Json& root, Visit visit) {
  // An explicit stack keeps a deeply nested document from exhausting the call stack.
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    if (!node->is_object()) continue;
    visit(*node);
    const Json* content = member(*node, "content");
    if (content && content->is_array()) {
      // Pushed last to first, so the first child is popped next and document order holds.
      for (auto it = content->rbegin(); it != content->rend(); ++it) pending.push_back(&*it);
    }
  }
}

std::string stringUpdatedAt(const DocumentRecord& document) {
  const std::string* text = textOf(member(document, "updated_at"));
  return text ? *text : std::string();
}

}  // namespace

// ---- text helpers -----------------------------------------------------------------------

std::string normalizeSearchText(std::string_view text) {
  // Collapses each run of white space to one space and drops it at both ends: "  a \t b " becomes
  // "a b".
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool space;
    std::size_t next = i;
    // ASCII is decided on the byte itself; only other characters need decoding, which moves next
    // past the whole sequence.
    if (c < 0x80) {
      space = c == ' ' || (c >= 0x09 && c <= 0x0d);
      next = i + 1;
    } else {
      space = isJsWhiteSpace(nextCodePoint(text, next));
    }
    if (space) {
      // The space is only noted here and written before the next visible character. Leading space
      // is never noted, and trailing space is never written.
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out.push_back(' ');
      pendingSpace = false;
      out.append(text.substr(i, next - i));
    }
    i = next;
  }
  return out;
}

// Lower-cased like the corpus, so matching ignores case. A repeated word stays in the list and
// scores again; a blank query gives no terms.
std::vector<std::string> searchQueryTerms(std::string_view query) {
  std::vector<std::string> terms;
  std::string normalized = normalizeSearchText(toLowerFull(query));
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    if (end > start) terms.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return terms;
}

std::string documentBodyText(const Json& body) {
  // The text of each node is its own text and its children's, joined by spaces and normalised,
  // which is the same as all texts of the subtree in document order, normalised once.
  std::string all;
  const Json* content = member(body, "content");
  if (!content || !content->is_array()) return all;
  for (const auto& top : *content) {
    forEachNode(top, [&](const Json& node) {
      if (const std::string* text = textOf(member(node, "text"))) appendPart(all, *text);
    });
  }
  // Normalising at the end also removes the line breaks and double spaces inside the texts.
  return normalizeSearchText(all);
}

// Prefers the file name, then the display path, and shows only the last part of either:
// "docs/in/a.pdf" gives "a.pdf".
std::string searchSourceLabel(const Json* entry) {
  const std::string* raw = entry ? nonEmptyTextOf(member(*entry, "source_file_name")) : nullptr;
  if (!raw && entry) raw = nonEmptyTextOf(member(*entry, "redacted_source_path_for_display"));
  if (!raw) return kFallbackSourceLabel;
  std::string normalized = normalizeSearchText(*raw);
  std::string last;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find_first_of("/\\", start);
    if (end == std::string::npos) end = normalized.size();
    // Empty parts are skipped, so "docs/in/" gives "in". Both kinds of slash separate.
    if (end > start) last = normalized.substr(start, end - start);
    start = end + 1;
  }
  // A text made only of slashes has no last part and is shown whole.
  std::string label = last.empty() ? normalized : last;
  return label.empty() ? std::string(kFallbackSourceLabel) : label;
}

std::string searchBlockSummary(const DocumentRecord& document) {
  std::map<std::string, double> counts;
  const Json* entry = searchEntry(document);
  const Json* fromEntry = entry ? member(*entry, "block_type_summary") : nullptr;
  // An object in the entry wins even when it is empty; the body is counted only when there is no
  // such object.
  if (fromEntry && fromEntry->is_object()) {
    for (auto it = fromEntry->begin(); it != fromEntry->end(); ++it) {
      if (isNumber(it.value())) counts[it.key()] = numberValue(it.value());
    }
  } else if (const Json* body = member(document, "body_json")) {
    forEachNode(*body, [&](const Json& node) {
      const std::string* type = nonEmptyTextOf(member(node, "type"));
      // The root and the text runs are not blocks.
      if (type && *type != "doc" && *type != "text") counts[*type] += 1;
    });
  }
  std::vector<std::pair<std::string, std::string>> kept;  // lower-cased name, "name count"
  for (auto& [name, count] : counts) {
    if (count > 0) kept.emplace_back(toLowerFull(name), name + " " + formatJsNumber(count));
  }
  if (kept.empty()) return kNoIndexedBlocks;
  // The map supplies names in byte order and the sort is stable, so names that differ only in
  // case, such as "Table" and "table", keep a fixed order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return lessUtf16(a.first, b.first); });
  std::string out;
  for (const auto& [lower, text] : kept) {
    if (!out.empty()) out.append(", ");
    out.append(text);
  }
  return out;
}

// Cuts a window of at most kSnippetLength units from the normalised text, starting a little before
// the earliest query term found. Without a match the window starts at the beginning. Dots mark an
// end that was cut off.
std::string makeSearchSnippet(std::string_view text, std::string_view query) {
  std::string normalized = normalizeSearchText(text);
  if (normalized.empty()) return kNoPreviewText;
  std::string lower = toLowerFull(normalized);
  std::size_t firstByte = std::string::npos;
  for (const auto& term : searchQueryTerms(query)) {
    std::size_t at = lower.find(term);
    // npos is the largest value, so min replaces it with the first match.
    if (at != std::string::npos) firstByte = std::min(firstByte, at);
  }
  std::size_t start = 0;
  if (firstByte != std::string::npos) {
    std::size_t position = utf16Length(std::string_view(lower).substr(0, firstByte));
    // Tested before subtracting, because the unsigned difference would wrap for a match near the
    // start.
    start = position > kSnippetContextBefore ? position - kSnippetContextBefore : 0;
  }
  std::size_t length = utf16Length(normalized);
  std::size_t end = std::min(start + kSnippetLength, length);
  std::size_t startByte = utf16ToByteOffset(normalized, start);
  std::size_t endByte = utf16ToByteOffset(normalized, end);
  std::string out;
  if (start > 0) out.append("... ");
  // Both ends are converted from UTF-16 units to byte offsets, since append counts bytes.
  out.append(normalized, startByte, endByte > startByte ? endByte - startByte : 0);
  if (end < length) out.append(" ...");
  return out;
}

SearchCorpus buildSearchCorpus(const DocumentRecord& document) {
  SearchCorpus c;
  const Json* entry = searchEntry(document);
  auto entryText = [&](const char* name) -> std::string {
    const std::string* text = entry ? textOf(member(*entry, name)) : nullptr;
    return text ? *text : std::string();
  };
  c.updatedAt = stringUpdatedAt(document);
  const std::string* title = textOf(member(document, "title"));
  std::string bodyText;
  if (const Json* body = member(document, "body_json")) bodyText = documentBodyText(*body);
  c.sourceLabel = searchSourceLabel(entry);
  std::string documentType = entryText("document_type");
  std::string aiSummary = entryText("ai_summary");
  std::string searchable = entryText("searchable_text");

  // Parts are joined by spaces and terms contain none, so a term cannot match across two parts.
  // The title, source label and document type are in here too, which is why matching corpusLower
  // alone decides whether a document is a hit.
  std::string corpus;
  if (title) appendPart(corpus, *title);
  appendPart(corpus, entryText("title"));
  appendPart(corpus, joinedTexts(entry, "headings"));
  appendPart(corpus, joinedTexts(entry, "tables_summary"));
  appendPart(corpus, c.sourceLabel);
  appendPart(corpus, documentType);
  appendPart(corpus, aiSummary);
  appendPart(corpus, searchable);
  appendPart(corpus, bodyText);
  c.corpusLower = toLowerFull(normalizeSearchText(corpus));
  // Kept apart from the corpus only to raise the score; the fallback title below is for display
  // and is not searched.
  c.titleLower = title ? toLowerFull(*title) : std::string();
  c.sourceLabelLower = toLowerFull(c.sourceLabel);
  c.entryDocumentTypeLower = toLowerFull(documentType);

  c.title = title && !title->empty() ? *title : std::string(kUntitledTitle);
  c.documentType = documentType.empty() ? std::string(kFallbackDocumentType) : documentType;
  // The first source with text wins, from the entry's searchable text down to the title. With
  // none, the snippet source stays empty and makeSearchSnippet gives kNoPreviewText.
  if (!searchable.empty()) {
    c.snippetSource = searchable;
  } else if (!aiSummary.empty()) {
    c.snippetSource = aiSummary;
  } else if (!bodyText.empty()) {
    c.snippetSource = bodyText;
  } else if (title) {
    c.snippetSource = *title;
  }

  // The import time comes first, then the last change, then the creation; ten units keep just the
  // date part of an ISO 8601 time.
  const std::string* when = entry ? nonEmptyTextOf(member(*entry, "imported_at")) : nullptr;
  if (!when) when = nonEmptyTextOf(member(document, "updated_at"));
  if (!when) when = nonEmptyTextOf(member(document, "created_at"));
  if (when) c.timeLabel = utf16Cut(*when, 10);
  c.blockSummary = searchBlockSummary(document);
  return c;
}

Json SearchResult::toJson() const {
  Json out = Json::object();
  out["document"] = document;
  out["title"] = title;
  out["snippet"] = snippet;
  out["sourceLabel"] = sourceLabel;
  out["documentType"] = documentType;
  out["timeLabel"] = timeLabel;
  out["blockSummary"] = blockSummary;
  out["score"] = jsonNumber(score);
  return out;
}

namespace {

// The hits among documents whose corpora are known position by position (null: in the trash).
// Each query term is looked for once per corpus; only the `limit` best are kept in order, and
// only they get a snippet and a copy of their document.
std::vector<SearchResult> searchCorpora(const std::vector<DocumentRecord>& documents,
                                        const std::vector<const SearchCorpus*>& corpora, std::string_view query,
                                        std::size_t limit) {
  const std::vector<std::string> terms = searchQueryTerms(query);
  struct Hit {
    std::size_t index;
    double score;
    const SearchCorpus* corpus;
  };
  std::vector<Hit> hits;
  if (limit == 0) return {};
  const std::size_t count = std::min(documents.size(), corpora.size());
  for (std::size_t i = 0; i < count; ++i) {
    const SearchCorpus* corpus = corpora[i];
    if (!corpus) continue;
    double score = 0;
    // A blank query lists all documents that are not in the trash with equal scores, so the later
    // updated_at comes first.
    if (terms.empty()) {
      score = 1;
    } else {
      bool all = true;
      for (const auto& term : terms) {
        // All terms are required, so the first one missing rules the document out.
        if (!containsText(corpus->corpusLower, term)) {
          all = false;
          break;
        }
        // A term is worth 1 for the corpus, plus 8, 4 and 3 for the title, source label and
        // document type. Terms "tax" and "report", with "tax" also in the title and "report"
        // nowhere else, give 9 + 1 = 10.
        score += 1;
        if (containsText(corpus->titleLower, term)) score += 8;
        if (containsText(corpus->sourceLabelLower, term)) score += 4;
        if (containsText(corpus->entryDocumentTypeLower, term)) score += 3;
      }
      if (!all) continue;
    }
    if (score <= 0) continue;
    hits.push_back({i, score, corpus});
  }

  // Highest score first, then the later updated_at; between equals the earlier position, which
  // is the order a stable sort of the hits gives. With the order total, keeping only the best
  // `limit` (a partial sort) gives the same first results as sorting them all.
  const auto before = [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (const int order = compareUtf16(a.corpus->updatedAt, b.corpus->updatedAt); order != 0) return order > 0;
    return a.index < b.index;
  };
  if (hits.size() > limit) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(), before);
    hits.resize(limit);
  } else {
    std::sort(hits.begin(), hits.end(), before);
  }

  std::vector<SearchResult> results;
  results.reserve(hits.size());
  for (const auto& hit : hits) {
    const SearchCorpus& c = *hit.corpus;
    SearchResult result;
    // The index still points into the caller's list, because sorting moved the hits and not the
    // documents.
    result.document = documents[hit.index];
    result.title = c.title;
    result.snippet = makeSearchSnippet(c.snippetSource, query);
    result.sourceLabel = c.sourceLabel;
    result.documentType = c.documentType;
    result.timeLabel = c.timeLabel;
    result.blockSummary = c.blockSummary;
    result.score = hit.score;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

// prepared_ points into the other two containers, so the three are emptied together. A later
// search of a non-empty list then prepares again.
void SearchCorpusCache::clear() {
  entries_.clear();
  prepared_.clear();
  unkeyed_.clear();
}

// Fills prepared_ with one pointer per document, reusing a corpus while its id and updated_at stay
// the same. A record changed without a new updated_at therefore keeps its old corpus until clear.
void SearchCorpusCache::prepare(const std::vector<DocumentRecord>& documents) {
  // Marks the entries used in this pass; those left with an older number are dropped at the end.
  const std::uint64_t generation = ++generation_;
  std::vector<std::unique_ptr<SearchCorpus>> unkeyed;
  prepared_.assign(documents.size(), nullptr);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const DocumentRecord& document = documents[i];
    if (isTrashedRecord(document)) continue;
    const std::string* id = textOf(member(document, "id"));
    if (!id) {
      // Without an id there is nothing to reuse it by, so the corpus lives only until the next
      // prepare or clear. Held by unique_ptr, it keeps its address while the vector grows.
      prepared_[i] = unkeyed.emplace_back(std::make_unique<SearchCorpus>(buildSearchCorpus(document))).get();
      continue;
    }
    const std::string* updatedAt = textOf(member(document, "updated_at"));
    // A missing updated_at counts as the empty text, just as stringUpdatedAt stores it in the
    // corpus.
    const std::string_view stamp = updatedAt ? std::string_view(*updatedAt) : std::string_view();
    auto [it, inserted] = entries_.try_emplace(*id);
    Entry& entry = it->second;
    // An entry already used in this pass must not be rebuilt, since an earlier position in
    // prepared_ points at it.
    if (inserted || (entry.generation != generation && entry.corpus.updatedAt != stamp)) {
      entry.corpus = buildSearchCorpus(document);
    }
    if (entry.generation == generation && entry.corpus.updatedAt != stamp) {
      // The same id given twice in one list with different times: the second is built apart.
      prepared_[i] = unkeyed.emplace_back(std::make_unique<SearchCorpus>(buildSearchCorpus(document))).get();
    } else {
      // Nodes of an unordered_map keep their addresses while others are added or erased.
      entry.generation = generation;
      prepared_[i] = &entry.corpus;
    }
  }
  // Frees the previous pass's separate corpora, which prepared_ no longer points at.
  unkeyed_ = std::move(unkeyed);
  // Drops the ids not used in this pass, such as documents removed or moved to the trash.
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.generation == generation ? std::next(it) : entries_.erase(it);
  }
}

std::vector<SearchResult> SearchCorpusCache::search(const std::vector<DocumentRecord>& documents,
                                                    std::string_view query, std::size_t limit) {
  // Only the length is compared, so a caller must run prepare itself after changing or reordering
  // a list of the same length.
  if (prepared_.size() != documents.size()) prepare(documents);
  return searchCorpora(documents, prepared_, query, limit);
}

std::vector<SearchResult> searchDocuments(const std::vector<DocumentRecord>& documents, std::string_view query,
                                          std::size_t limit, SearchCorpusCache* cache) {
  if (cache) {
    // Prepared on each call, so changes in a list of unchanged length are picked up too.
    cache->prepare(documents);
    return cache->search(documents, query, limit);
  }
  std::vector<SearchCorpus> built;
  // The reserve is needed: corpora holds addresses of elements of built, and growing the vector
  // would move them.
  built.reserve(documents.size());
  std::vector<const SearchCorpus*> corpora(documents.size(), nullptr);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (!isTrashedRecord(documents[i])) corpora[i] = &built.emplace_back(buildSearchCorpus(documents[i]));
  }
  return searchCorpora(documents, corpora, query, limit);
}

}  // namespace liro
