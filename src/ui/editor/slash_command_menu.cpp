/*
 * Shows a static table of block commands as a scrolling list of entries and reports the chosen one
 * by its table index. Filtering hides entries instead of removing them, so an index means the same
 * command whatever is shown. Each filter change sets visibility first, then derives the highlight
 * and the height from it. Keys reach the highlight through moveHighlight and the pointer through
 * the event filter, and both end in setHighlighted. No command is applied here.
 */
#include "ui/editor/slash_command_menu.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/editor/editor_commands.h"
#include "ui/panel_card.h"

namespace liro::ui {

namespace {
constexpr int kListMaxHeight = 16 * 16;  // 16 rem
}  // namespace

// An entry's position is the index used for its widget, the highlight and the chosen signal, so
// reordering changes what a stored number means.
const std::vector<SlashCommand>& slashCommands() {
  static const std::vector<SlashCommand> commands = {
      {"Text", "Plain paragraph", [](QTextCursor& c) { setParagraph(c); }},
      {"Heading 1", "Large heading", [](QTextCursor& c) { toggleHeading(c, 1); }},
      {"Heading 2", "Medium heading", [](QTextCursor& c) { toggleHeading(c, 2); }},
      {"Heading 3", "Small heading", [](QTextCursor& c) { toggleHeading(c, 3); }},
      {"Bullet List", "Unordered list", [](QTextCursor& c) { toggleBulletList(c); }},
      {"Numbered List", "Ordered list", [](QTextCursor& c) { toggleOrderedList(c); }},
      {"Quote", "Block quote", [](QTextCursor& c) { toggleBlockquote(c); }},
      {"Code Block", "Monospace block", [](QTextCursor& c) { toggleCodeBlock(c); }},
      {"Divider", "Horizontal rule", [](QTextCursor& c) { insertHorizontalRule(c); }},
  };
  return commands;
}

// Searching the description too widens the result: "ordered" finds both lists, since the bullet
// list is described as "Unordered list".
bool slashCommandMatches(const SlashCommand& command, const QString& query) {
  return QString::fromUtf8(command.label).contains(query, Qt::CaseInsensitive) ||
         QString::fromUtf8(command.description).contains(query, Qt::CaseInsensitive);
}

SlashCommandMenu::SlashCommandMenu(QWidget* parent) : QFrame(parent) {
  setObjectName("SlashCommandMenu");
  setFocusPolicy(Qt::NoFocus);
  setFixedWidth(14 * 16);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);
  auto* heading = new QLabel("Slash Command", this);
  heading->setObjectName("SlashCommandHeading");
  layout->addWidget(heading);

  scroll_ = new QScrollArea(this);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(scroll_);
  list_->setObjectName("SlashCommandList");
  auto* listLayout = new QVBoxLayout(list_);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  int index = 0;
  for (const SlashCommand& command : slashCommands()) {
    auto* entry = new QFrame(list_);
    entry->setObjectName("SlashCommandEntry");
    // The event filter reads this property back to learn which command an entry stands for.
    entry->setProperty("index", index++);
    entry->setProperty("highlighted", false);
    entry->setFocusPolicy(Qt::NoFocus);
    entry->setCursor(Qt::PointingHandCursor);
    // Makes Qt send the hover events that eventFilter uses to move the highlight.
    entry->setAttribute(Qt::WA_Hover);
    auto* entryLayout = new QVBoxLayout(entry);
    entryLayout->setContentsMargins(8, 4, 8, 4);
    entryLayout->setSpacing(0);
    auto* label = new QLabel(command.label, entry);
    label->setObjectName("SlashCommandLabel");
    auto* description = new QLabel(command.description, entry);
    description->setObjectName("SlashCommandDescription");
    // Mouse events pass through the labels to the entry, the widget that has the filter and the
    // index.
    for (QLabel* part : {label, description}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    entryLayout->addWidget(label);
    entryLayout->addWidget(description);
    entry->installEventFilter(this);
    listLayout->addWidget(entry);
    entries_.push_back(entry);
  }
  scroll_->setWidget(list_);
  layout->addWidget(scroll_);
  // Has to come after the entries, list_ and scroll_ are set up, as it uses them all; it sets the
  // first highlight and height.
  setFilter(QString());
  hide();
}

int SlashCommandMenu::setFilter(const QString& query) {
  filter_ = query;
  int shown = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const bool match = slashCommandMatches(slashCommands()[i], query);
    entries_[i]->setVisible(match);
    if (match) ++shown;
  }
  const std::vector<int> indexes = shownIndexes();
  // The old highlight may just have been hidden, so each filter change starts again at the first
  // match.
  setHighlighted(indexes.empty() ? -1 : indexes.front());
  // The menu is as high as the entries it shows, up to the list's limit; beyond that it scrolls.
  list_->adjustSize();
  // A list 180 pixels high gets 180, while one of 400 gets 256 and scrolls.
  scroll_->setFixedHeight(std::min(kListMaxHeight, list_->sizeHint().height()));
  adjustSize();
  return shown;
}

std::vector<int> SlashCommandMenu::shownIndexes() const {
  std::vector<int> indexes;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // isHidden reads the entry's own flag. isVisible would also be false while the menu itself is
    // hidden, and filtering then would find no entries.
    if (!entries_[i]->isHidden()) indexes.push_back(static_cast<int>(i));
  }
  return indexes;
}

void SlashCommandMenu::moveHighlight(int delta) {
  const std::vector<int> indexes = shownIndexes();
  if (indexes.empty()) return;
  const auto at = std::find(indexes.begin(), indexes.end(), highlighted_);
  const int count = static_cast<int>(indexes.size());
  // Positions here count shown entries, not table rows. A highlight that isn't among them counts
  // as the first.
  const int from = at == indexes.end() ? 0 : static_cast<int>(at - indexes.begin());
  // In C++ the remainder of a negative number is negative or zero, hence the added count. With
  // three entries shown, moving by -1 from position 0 gives -1, then 2, the last one.
  setHighlighted(indexes[static_cast<std::size_t>(((from + delta) % count + count) % count)]);
}

void SlashCommandMenu::setHighlighted(int index) {
  highlighted_ = index;
  // Goes through hidden entries too, so the previous highlight is cleared wherever it was; -1
  // matches none and clears them all.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    setStyleProperty(entries_[i], "highlighted", static_cast<int>(i) == index);
  }
  if (index >= 0) scroll_->ensureWidgetVisible(entries_[static_cast<std::size_t>(index)], 0, 0);
}

// Installed on each entry by the constructor, so watched is an entry with an index property.
bool SlashCommandMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      emit chosen(watched->property("index").toInt());
      // Ends the press here, so the entry doesn't handle it as well. Other buttons and hover
      // events go on to the base class.
      return true;
    }
  } else if (event->type() == QEvent::HoverEnter) {
    // The pointer and the keys move the same highlight.
    setHighlighted(watched->property("index").toInt());
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace liro::ui
