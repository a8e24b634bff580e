// Local search over the workspace's documents: a text corpus per document (title, body text and
// the import search entry in meta_json.local_search_index), term matching and scoring, and each
// hit's preview line, source label, type, date and block summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "model/document.h"

namespace liro {

inline constexpr std::size_t kDefaultSearchLimit = 10;
inline constexpr const char* kFallbackSourceLabel = "Local LIRO document";
inline constexpr const char* kFallbackDocumentType = "liro_document";
inline constexpr const char* kNoPreviewText = "No local preview text indexed yet.";
inline constexpr const char* kNoIndexedBlocks = "no indexed blocks";
inline constexpr std::size_t kSnippetContextBefore = 48;
inline constexpr std::size_t kSnippetLength = 168;

struct SearchResult {
  DocumentRecord document;
  std::string title;         // the title, or "Untitled" when empty
  std::string snippet;       // preview line around the first match
  std::string sourceLabel;   // where the document came from
  std::string documentType;  // the entry's document_type, or "liro_document"
  std::string timeLabel;     // date part of the import or update time, or empty
  std::string blockSummary;  // "heading 1, paragraph 2", or "no indexed blocks"
  double score = 0;          // at least 1

  // {document, title, snippet, sourceLabel, documentType, timeLabel, blockSummary, score}
  Json toJson() const;
};

// What the search derives from one document, kept between calls by SearchCorpusCache.
struct SearchCorpus {
  std::string updatedAt;
  std::string corpusLower;
  std::string titleLower;
  std::string sourceLabelLower;
  std::string entryDocumentTypeLower;
  std::string title;
  std::string sourceLabel;
  std::string documentType;
  std::string timeLabel;
  std::string blockSummary;
  std::string snippetSource;
};

// Optional memory of corpora keyed by document id and updated_at. A corpus is rebuilt whenever
// its document's id or updated_at is new; entries of documents no longer given are dropped. A
// caller that searches one list of documents for many queries (the quick search, one query per
// keystroke) prepares the list once and then searches only the prepared corpora. Not safe for
// use from two threads at once.
class SearchCorpusCache {
 public:
  std::size_t size() const { return entries_.size(); }
  void clear();
  // Makes the corpora of these documents ready, position by position (documents in the trash
  // have none).
  void prepare(const std::vector<DocumentRecord>& documents);
  // The hits among the documents of the last prepare() for the query, exactly as
  // searchDocuments gives them. `documents` must be that list, unchanged since; a list of
  // another length is prepared again first.
  std::vector<SearchResult> search(const std::vector<DocumentRecord>& documents, std::string_view query,
                                   std::size_t limit = kDefaultSearchLimit);

 private:
  struct Entry {
    SearchCorpus corpus;
    std::uint64_t generation = 0;  // the last prepare() that was given its document
  };
  std::unordered_map<std::string, Entry> entries_;
  // The corpus of each position of the prepared list; null for a document in the trash.
  std::vector<const SearchCorpus*> prepared_;
  // Corpora that have no entry: documents without a text id, or an id given twice with
  // different times.
  std::vector<std::unique_ptr<SearchCorpus>> unkeyed_;
  std::uint64_t generation_ = 0;
};

// The hits among the documents for the query, best first, at most `limit`. Documents in the
// trash never match; an empty query matches every other one with score 1.
std::vector<SearchResult> searchDocuments(const std::vector<DocumentRecord>& documents, std::string_view query = "",
                                          std::size_t limit = kDefaultSearchLimit, SearchCorpusCache* cache = nullptr);

// The preview line of a text for a query: 168 code units from 48 before the first match.
std::string makeSearchSnippet(std::string_view text, std::string_view query);

// Every run of white space replaced by one space, both ends trimmed.
std::string normalizeSearchText(std::string_view text);
// The query lower-cased, normalised and split at spaces.
std::vector<std::string> searchQueryTerms(std::string_view query);
// The text of a body: the texts of its nodes in document order, normalised.
std::string documentBodyText(const Json& body);
// The source label of a search entry (or of none).
std::string searchSourceLabel(const Json* entry);
// The block summary of a document: the entry's counts, or the node types of the body.
std::string searchBlockSummary(const DocumentRecord& document);
// Builds what the search derives from one document.
SearchCorpus buildSearchCorpus(const DocumentRecord& document);

}  // namespace liro
