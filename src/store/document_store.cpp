#include "store/document_store.h"

#include <filesystem>
#include <stdexcept>

#include "model/import_marker.h"

namespace liro {

namespace {

// Lays a stored placement (Database::getPlacement) over a document record: folder_id,
// order_index and trashed_at as the row's columns hold them. Members the columns read as unset
// (a folder_id that is no text, an order_index that is no number, an untrashed trashed_at) are
// left as they are when they already mean the same. Returns whether the record changed.
bool applyPlacement(Json& record, const Json& placement) {
  bool changed = false;
  auto set = [&](const char* name, Json value) {
    Json& slot = record[name];
    if (slot != value) {
      slot = std::move(value);
      changed = true;
    }
  };
  const Json& folder = placement.at("folder_id");
  if (folder.is_string()) {
    set("folder_id", folder);
  } else if (const Json* held = member(record, "folder_id"); held && held->is_string()) {
    set("folder_id", nullptr);
  }
  const Json& order = placement.at("order_index");
  if (order.is_number()) {
    const Json* held = member(record, "order_index");
    if (!held || !isNumber(*held) || numberValue(*held) != order.get<double>()) set("order_index", order);
  } else if (const Json* held = member(record, "order_index"); held && isNumber(*held)) {
    record.erase("order_index");
    changed = true;
  }
  const Json& trashed = placement.at("trashed_at");
  if (!trashed.is_null()) {
    set("trashed_at", trashed);
  } else if (isTrashedRecord(record)) {
    set("trashed_at", nullptr);
  }
  return changed;
}

std::string documentId(const DocumentRecord& document) {
  const Json* id = member(document, "id");
  return id && isNonEmptyString(*id) ? id->get<std::string>() : std::string();
}

}  // namespace

bool sameDocumentBody(const DocumentRecord& a, const DocumentRecord& b) {
  const std::string id = documentId(a);
  if (id.empty() || id != documentId(b)) return false;
  const Json* bodyA = member(a, "body_json");
  const Json* bodyB = member(b, "body_json");
  return bodyA && bodyB && (bodyA == bodyB || *bodyA == *bodyB);
}

DocumentStore::DocumentStore(std::shared_ptr<Database> database, ErrorStore& errors, Clock clock,
                             std::shared_ptr<KeyValueStore> settings)
    : database_(std::move(database)),
      persistence_(*database_),
      errors_(errors),
      clock_(std::move(clock)),
      settings_(std::move(settings)),
      settingsResolved_(settings_ != nullptr) {
  documentsObserver_ = database_->observe(Table::Documents, [this](Table) { syncPlacementFromDatabase(); });
}

DocumentStore::~DocumentStore() { database_->unobserve(documentsObserver_); }

bool DocumentStore::syncPlacementFromDatabase() {
  if (!state_.current) return false;
  const std::string id = documentId(*state_.current);
  if (id.empty()) return false;
  std::optional<Json> placement;
  try {
    placement = database_->getPlacement(Table::Documents, id);
  } catch (const std::exception&) {
    // Nothing is lost: every save reads the placement again before it writes.
    return false;
  }
  if (!placement || !applyPlacement(*state_.current, *placement)) return false;
  notify();
  return true;
}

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

bool DocumentStore::layStoredPlacement(DocumentRecord& record) {
  const std::string id = documentId(record);
  if (id.empty()) return false;
  auto placement = database_->getPlacement(Table::Documents, id);
  return placement && applyPlacement(record, *placement);
}

bool DocumentStore::isUnsavable(const DocumentRecord& document) const { return isImportPreviewDocument(document); }

KeyValueStore* DocumentStore::renderDiagnosticsStorage() {
  if (!settingsResolved_) {
    settingsResolved_ = true;
    // The settings store lives beside the database, in the same data folder.
    std::filesystem::path folder = std::filesystem::path(database_->path()).parent_path();
    if (!folder.empty()) {
      try {
        settings_ = sharedSettingsStore(folder.string());
      } catch (const std::exception&) {
        settings_.reset();  // no storage: the check runs, nothing is logged
      }
    }
  }
  return settings_.get();
}

std::optional<RenderDiagnosticsReport> DocumentStore::renderCheck(const std::optional<Json>& document,
                                                                  const std::optional<Json>& importReport,
                                                                  bool record) {
  try {
    return renderDiagnosticsFor(document, importReport, record, renderDiagnosticsStorage(), clock_);
  } catch (const std::exception&) {
    // The check is advice about the document; failing to make it must not fail the operation.
    return std::nullopt;
  }
}

void DocumentStore::setCurrent(std::optional<DocumentRecord> document) {
  // The same document again with the same body (a route handled once more, say) leaves the body
  // revision alone, so the views keep what they show, edits in progress included.
  const bool sameBody = state_.current && document && sameDocumentBody(*state_.current, *document);
  state_.current = std::move(document);
  state_.noteDocumentChanged(!sameBody);
  if (!state_.current || !isImportPreviewDocument(*state_.current)) {
    state_.importPreview.reset();
    state_.importReport.reset();
  }
  state_.renderDiagnostics = renderCheck(state_.current, state_.importReport, false);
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
    state_.noteDocumentChanged(true);
    state_.isLoading = false;
    state_.importPreview.reset();
    state_.importReport.reset();
    state_.renderDiagnostics = renderCheck(state_.current, std::nullopt, false);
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
  state_.noteDocumentChanged(false);
  state_.renderDiagnostics.reset();
  notify();
}

void DocumentStore::setBodyJson(const ContentNode& body) {
  if (!state_.current) return;
  ContentNode copy = body;
  setBodyJson(std::move(copy));
}

void DocumentStore::setBodyJson(ContentNode&& body) {
  if (!state_.current) return;
  (*state_.current)["body_json"] = std::move(body);
  (*state_.current)["updated_at"] = clock_.nowIso();
  state_.noteDocumentChanged(true);
  state_.renderDiagnostics.reset();
  notify();
}

bool DocumentStore::editBodyJson(const std::function<bool(ContentNode&)>& edit) {
  if (!state_.current || !state_.current->is_object()) return false;
  const auto body = state_.current->find("body_json");
  if (body == state_.current->end() || !edit(*body)) return false;
  (*state_.current)["updated_at"] = clock_.nowIso();
  state_.noteDocumentChanged(true);
  state_.renderDiagnostics.reset();
  notify();
  return true;
}

void DocumentStore::noteBodyEditPending() {
  if (!state_.current || !state_.renderDiagnostics) return;
  state_.renderDiagnostics.reset();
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
  state_.noteDocumentChanged(false);
  notify();
  saveDocument();
}

void DocumentStore::saveDocument(const std::optional<DocumentRecord>& document) {
  const DocumentRecord* given = document ? &*document : (state_.current ? &*state_.current : nullptr);
  if (!given) return;
  if (isTrashedRecord(*given) || isUnsavable(*given)) return;
  const std::string id = documentId(*given);
  try {
    if (!id.empty() && database_->isTrashed(Table::Documents, id)) {
      // Trashed elsewhere (another process): the open copy says so too, and nothing is written.
      syncPlacementFromDatabase();
      return;
    }
  } catch (...) {
    state_.error = recordFailure(std::current_exception(), "saveDocument");
    state_.isSaving = false;
    notify();
    return;
  }

  // The copy with updated_at now becomes current; when saving the current document itself, it
  // is stamped in place instead of copied. The one clock reading stamps it here and in the
  // commit, so the record in memory is the stored one byte for byte.
  if (document) {
    // A copy that keeps the body (its export history recorded, its meta changed) leaves the body
    // revision alone, so the editor keeps its caret, scroll position and undo history.
    const bool bodyChanged = !state_.current || !sameDocumentBody(*state_.current, *document);
    state_.current = *document;
    state_.noteDocumentChanged(bodyChanged);
  }
  const std::string now = clock_.nowIso();
  (*state_.current)["updated_at"] = now;
  state_.isSaving = true;
  state_.error.reset();
  notify();

  try {
    bool committed = false;
    database_->transaction([&] {
      // The document's place in the workspace belongs to the workspace operations: a move, a
      // reorder, a trash or a restore stored since this copy was taken (by this window or by
      // another process) is kept rather than written back over. The read and the write share
      // one write transaction, so no other writer comes between them.
      if (!id.empty()) {
        if (auto placement = database_->getPlacement(Table::Documents, id)) {
          applyPlacement(*state_.current, *placement);
          if (isTrashedRecord(*state_.current)) return;  // trashed meanwhile: nothing to write
        }
      }
      // Committed where it stands: the open document becomes the stored record without a copy,
      // and a refused one stays as it was.
      commitDocumentInPlace(persistence_, *state_.current, now);
      committed = true;
    });
    if (committed) state_.noteDocumentChanged(false);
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
