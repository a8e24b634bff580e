// The DocumentStore: the one observable state holding the open document and what the views show
// about it, and the operations that load, edit in memory and save it. Writes go only through
// commitDocument over the local database; every failure becomes a StorageError in the ErrorStore
// and a message in `error`. No operation throws to its caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "model/document_file.h"
#include "store/database.h"
#include "store/storage_errors.h"

namespace liro {

struct DocumentStoreState {
  std::optional<DocumentRecord> current;  // the open document, possibly with unsaved edits
  bool isLoading = false;                 // a loadDocument is running
  bool isSaving = false;                  // a save is running
  std::optional<std::string> error;       // message of the last failure of a store operation
};

class DocumentStore {
 public:
  using Listener = std::function<void(const DocumentStoreState&)>;

  explicit DocumentStore(std::shared_ptr<Database> database, ErrorStore& errors = errorStore(),
                         Clock clock = Clock::system());
  virtual ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  const DocumentStoreState& state() const { return state_; }
  const std::optional<DocumentRecord>& current() const { return state_.current; }
  Database& database() { return *database_; }
  const std::shared_ptr<Database>& sharedDatabaseHandle() const { return database_; }
  DocumentPersistence& persistence() { return persistence_; }
  ErrorStore& errors() { return errors_; }
  const Clock& clock() const { return clock_; }

  // Listeners are called after every change of the state.
  SubscriptionId subscribe(Listener listener);
  void unsubscribe(SubscriptionId id);

  virtual void setCurrent(std::optional<DocumentRecord> document);
  // Makes the stored document current (with lastOpenedAt now, in memory); nothing when it is
  // current already. A missing row fails as "Document not found".
  virtual void loadDocument(const std::string& id);
  // In-memory edits of the current document; updated_at becomes now. Nothing is written.
  virtual void setTitle(const std::string& title);
  virtual void setBodyJson(const ContentNode& body);
  // Lays the members over meta_json of the current document and saves it.
  virtual void setMeta(const Json& members);
  // Validates and writes the document (the current one when none is given) through
  // commitDocument. Nothing happens for a document in the trash, or whose stored row is.
  virtual void saveDocument(const std::optional<DocumentRecord>& document = std::nullopt);

  // Takes the open document's place in the workspace (folder_id, order_index, trashed_at) from
  // its stored row, so that a move, a reorder, a trash or a restore made by the workspace (or by
  // another process) holds in memory too. Runs after every stored change of the documents;
  // returns whether the place changed.
  bool syncPlacementFromDatabase();

 protected:
  // Records a classified failure under the operation and returns its message.
  std::string recordFailure(std::exception_ptr error, const std::string& operation);
  // Records a refusal (a decision, not a storage fault) and returns its message.
  std::string recordRefusal(const std::string& message, const std::string& operation,
                            std::exception_ptr cause = nullptr);
  // Hook for documents that must never be saved (import previews).
  virtual bool isUnsavable(const DocumentRecord& document) const;
  DocumentStoreState& mutableState() { return state_; }
  void notify();

 private:
  std::shared_ptr<Database> database_;
  DatabaseDocumentPersistence persistence_;
  ErrorStore& errors_;
  Clock clock_;
  DocumentStoreState state_;
  std::map<SubscriptionId, Listener> listeners_;
  SubscriptionId nextId_ = 1;
  SubscriptionId documentsObserver_ = 0;
};

}  // namespace liro
