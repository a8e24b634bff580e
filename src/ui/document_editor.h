// The editor pane: a large title field above the rich-text body, kept in step with the document
// store, saving 300 ms after the last change. A typed "/" opens the slash command menu; a text
// selection shows the formatting bubble.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "ui/app_context.h"
#include "ui/save_debouncer.h"

class QTimer;

namespace liro::ui {

class BodyEditor;
class FormattingBubble;
class SlashCommandMenu;
class TitleField;

class DocumentEditorView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBubbleDelayMs = 250;
  static constexpr int kBubbleResizeDelayMs = 60;
  static constexpr int kSidePadding = 48;      // 3 rem
  static constexpr int kTopPadding = 80;       // 5 rem
  static constexpr int kColumnMaxWidth = 896;  // 56 rem

  explicit DocumentEditorView(AppContext& context, QWidget* parent = nullptr);
  ~DocumentEditorView() override;

  TitleField* titleField() const { return title_; }
  BodyEditor* bodyEditor() const { return body_; }
  SlashCommandMenu* slashMenu() const { return slashMenu_; }
  FormattingBubble* formattingBubble() const { return bubble_; }
  SaveDebouncer& debouncer() { return *debouncer_; }
  // Hands a pending edit to the store and saves it now (before the window closes).
  void flushPendingSave();
  const std::optional<std::string>& loadedDocumentId() const { return loadedId_; }
  bool isSlashMenuOpen() const { return slashFrom_ >= 0; }
  // Applies slash command `index` (as pressing its entry does).
  void chooseSlashCommand(int index);
  void closeSlashMenu();
  // Recomputes the bubble's visibility and place now (normally 250 ms after a change).
  void updateBubble();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncFromStore();
  void pickUpReplacedContent(const Json& current);
  void onTitleEdited(const QString& text);
  void onBodyChanged();
  void updateSlashMenu();
  void saveNow();
  void setEditable(bool editable);

  AppContext& context_;
  TitleField* title_ = nullptr;
  BodyEditor* body_ = nullptr;
  SlashCommandMenu* slashMenu_ = nullptr;
  FormattingBubble* bubble_ = nullptr;
  QTimer* bubbleTimer_ = nullptr;
  SaveDebouncer* debouncer_ = nullptr;
  std::optional<std::string> loadedId_;
  Json syncedBody_;  // the body last loaded into the editor or handed to the store
  int slashFrom_ = -1;  // position of the "/" that opened the menu; -1 while closed
  bool loading_ = false;
  bool handingOver_ = false;  // the pane is handing its own edit to the store
  bool bodyDirty_ = false;
  SubscriptionId storeObserver_ = 0;
};

}  // namespace liro::ui
