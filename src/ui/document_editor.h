// The editor pane: a large title field above the rich-text body, kept in step with the document
// store, saving 300 ms after the last change.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "ui/app_context.h"
#include "ui/save_debouncer.h"

class QLineEdit;
class QTextEdit;

namespace liro::ui {

class DocumentEditorView : public QWidget {
  Q_OBJECT
 public:
  explicit DocumentEditorView(AppContext& context, QWidget* parent = nullptr);
  ~DocumentEditorView() override;

  QLineEdit* titleField() const { return title_; }
  QTextEdit* bodyEditor() const { return body_; }
  SaveDebouncer& debouncer() { return *debouncer_; }
  // Hands a pending edit to the store and saves it now (before the window closes).
  void flushPendingSave();
  const std::optional<std::string>& loadedDocumentId() const { return loadedId_; }

 private:
  void syncFromStore();
  void onTitleEdited(const QString& text);
  void onBodyChanged();
  void saveNow();

  AppContext& context_;
  QLineEdit* title_ = nullptr;
  QTextEdit* body_ = nullptr;
  SaveDebouncer* debouncer_ = nullptr;
  std::optional<std::string> loadedId_;
  bool loading_ = false;
  bool bodyDirty_ = false;
  SubscriptionId storeObserver_ = 0;
};

}  // namespace liro::ui
