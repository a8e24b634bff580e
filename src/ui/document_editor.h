// The editor pane: a large title field above the rich-text body, kept in step with the document
// store, saving 300 ms after the last change. A typed "/" opens the slash command menu; a text
// selection shows the formatting bubble.
#pragma once

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/app_context.h"
#include "ui/save_debouncer.h"

class QProgressBar;
class QTimer;

namespace liro::ui {

class BodyEditor;
class ContentTreeTracker;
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
  // Bodies with more top-level blocks than this load in pieces (the first screen at once).
  static constexpr std::size_t kPiecewiseLoadBlocks = 600;
  // A slice of reading a loaded body back, once per turn of the event loop while idle.
  static constexpr int kPrimingSliceMs = 4;

  explicit DocumentEditorView(AppContext& context, QWidget* parent = nullptr);
  ~DocumentEditorView() override;

  TitleField* titleField() const { return title_; }
  BodyEditor* bodyEditor() const { return body_; }
  SlashCommandMenu* slashMenu() const { return slashMenu_; }
  // The tracker of what the editor handed over (for the tests and benchmarks).
  const ContentTreeTracker& bodyTracker() const { return *bodyTree_; }
  FormattingBubble* formattingBubble() const { return bubble_; }
  SaveDebouncer& debouncer() { return *debouncer_; }
  // Hands a pending edit to the store and saves it now (before the window closes).
  void flushPendingSave();
  const std::optional<std::string>& loadedDocumentId() const { return loadedId_; }
  // True while a big body is still arriving in the editor (it is editable meanwhile).
  bool isLoadingBody() const;
  // The thin line that shows how much of a big body has arrived; hidden otherwise.
  QProgressBar* loadingLine() const { return loadingLine_; }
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
  // Shows the store's current body (the empty body without one), in pieces when it is big.
  void loadStoreBody();
  void placeLoadingLine();
  void onBodyLoaded(bool complete);
  void onTitleEdited(const QString& text);
  void onBodyChanged();
  void updateSlashMenu();
  void filterSlashMenu();
  void saveNow();
  // Hands the body's content over to the store.
  void handOverBody();
  // After a body is loaded, while the pane is idle: reads the loaded body back from the editor a
  // slice at a time, so that the first save reads only the edited blocks again.
  void startPriming();
  void continuePriming();
  void setEditable(bool editable);

  AppContext& context_;
  TitleField* title_ = nullptr;
  BodyEditor* body_ = nullptr;
  SlashCommandMenu* slashMenu_ = nullptr;
  FormattingBubble* bubble_ = nullptr;
  QTimer* bubbleTimer_ = nullptr;
  SaveDebouncer* debouncer_ = nullptr;
  std::optional<std::string> loadedId_;
  // The store's body revision the editor shows: the one last loaded or handed over.
  std::uint64_t syncedBodyRevision_ = 0;
  QProgressBar* loadingLine_ = nullptr;
  bool saveAfterLoad_ = false;  // a save came due while the body was still arriving
  int slashFrom_ = -1;  // position of the "/" that opened the menu; -1 while closed
  bool loading_ = false;
  bool handingOver_ = false;  // the pane is handing its own edit to the store
  bool bodyDirty_ = false;
  // What the last hand-over converted, and the store's body revision that holds its tree.
  std::unique_ptr<ContentTreeTracker> bodyTree_;
  std::optional<std::uint64_t> bodyTreeRevision_;
  QTimer* primeTimer_ = nullptr;
  std::uint64_t primingRevision_ = 0;  // the store's body revision the editor was loaded from
  SubscriptionId storeObserver_ = 0;
};

}  // namespace liro::ui
