#include "store/document_store.h"

#include <stdexcept>

namespace liro {

DocumentStore::DocumentStore(std::shared_ptr<Database> database, ErrorStore& errors, Clock clock)
    : database_(std::move(database)), persistence_(*database_), errors_(errors), clock_(std::move(clock)) {}

SubscriptionId DocumentStore::subscribe(Listener listener) {
  SubscriptionId id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void DocumentStore::unsubscribe(SubscriptionId id) { listeners_.erase(id); }

void DocumentStore::notify() {
  auto listeners = listeners_;
  for (auto& [id, listener] : listeners) {
    if (listeners_.count(id)) listener(state_);
  }
}

std::string DocumentStore::recordFailure(std::exception_ptr error, const std::string& operation) {
  StorageError record = classifyStorageError(error, operation, clock_);
  errors_.setError(record);
  return record.message;
}

std::string DocumentStore::recordRefusal(const std::string& message, const std::string& operation,
                                         std::exception_ptr cause) {
  errors_.setError(makeRefusalRecord(message, operation, cause, clock_));
  return message;
}

bool DocumentStore::isUnsavable(const DocumentRecord&) const { return false; }

void DocumentStore::setCurrent(std::optional<DocumentRecord> document) {
  state_.current = std::move(document);
  notify();
}

void DocumentStore::loadDocument(const std::string& id) {
  if (state_.current) {
    const Json* currentId = member(*state_.current, "id");
    if (currentId && currentId->is_string() && currentId->get_ref<const std::string&>() == id) return;
  }
  state_.isLoading = true;
  state_.error.reset();
  notify();
  try {
    auto row = database_->get(Table::Documents, id);
    if (!row) throw std::runtime_error("Document not found");
    DocumentRecord document = normalizeBodySchemaVersion(std::move(*row));
    Json& meta = document["meta_json"];
    if (meta.is_null()) meta = Json::object();
    if (meta.is_object()) meta["lastOpenedAt"] = clock_.nowIso();
    state_.current = std::move(document);
    state_.isLoading = false;
  } catch (...) {
    state_.error = recordFailure(std::current_exception(), "loadDocument");
    state_.isLoading = false;
  }
  notify();
}

void DocumentStore::setTitle(const std::string& title) {
  if (!state_.current) return;
  (*state_.current)["title"] = title;
  (*state_.current)["updated_at"] = clock_.nowIso();
  notify();
}

void DocumentStore::setBodyJson(const ContentNode& body) {
  if (!state_.current) return;
  (*state_.current)["body_json"] = body;
  (*state_.current)["updated_at"] = clock_.nowIso();
  notify();
}

void DocumentStore::setMeta(const Json& members) {
  if (!state_.current) return;
  DocumentRecord copy = *state_.current;
  Json meta = copy["meta_json"].is_object() ? copy["meta_json"] : Json::object();
  if (members.is_object()) {
    for (auto it = members.begin(); it != members.end(); ++it) meta[it.key()] = it.value();
  }
  copy["meta_json"] = std::move(meta);
  copy["updated_at"] = clock_.nowIso();
  state_.current = std::move(copy);
  notify();
  saveDocument();
}

void DocumentStore::saveDocument(const std::optional<DocumentRecord>& document) {
  const DocumentRecord* given = document ? &*document : (state_.current ? &*state_.current : nullptr);
  if (!given) return;
  if (isTrashedRecord(*given) || isUnsavable(*given)) return;
  try {
    const Json* id = member(*given, "id");
    if (id && isNonEmptyString(*id) && database_->isTrashed(Table::Documents, id->get_ref<const std::string&>()))
      return;
  } catch (...) {
    state_.error = recordFailure(std::current_exception(), "saveDocument");
    state_.isSaving = false;
    notify();
    return;
  }

  // The copy with updated_at now becomes current; when saving the current document itself, it
  // is stamped in place instead of copied.
  if (document) state_.current = *document;
  (*state_.current)["updated_at"] = clock_.nowIso();
  state_.isSaving = true;
  state_.error.reset();
  notify();

  try {
    DocumentRecord committed = commitDocument(persistence_, *state_.current, clock_);
    state_.current = std::move(committed);
    state_.isSaving = false;
  } catch (const LiroDocumentValidationError& e) {
    recordRefusal("저장이 거부되었습니다(스키마 위반): " + formatIssues(e.issues()), "saveDocument",
                  std::current_exception());
    state_.isSaving = false;
    state_.error = e.what();
  } catch (...) {
    state_.error = recordFailure(std::current_exception(), "saveDocument");
    state_.isSaving = false;
  }
  notify();
}

}  // namespace liro
