#include "ui/editor/slash_command_menu.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/editor/editor_commands.h"

namespace liro::ui {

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

  auto* scroll = new QScrollArea(this);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  list->setObjectName("SlashCommandList");
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  int index = 0;
  for (const SlashCommand& command : slashCommands()) {
    auto* entry = new QFrame(list);
    entry->setObjectName("SlashCommandEntry");
    entry->setProperty("index", index++);
    entry->setFocusPolicy(Qt::NoFocus);
    entry->setCursor(Qt::PointingHandCursor);
    entry->setAttribute(Qt::WA_Hover);
    auto* entryLayout = new QVBoxLayout(entry);
    entryLayout->setContentsMargins(8, 4, 8, 4);
    entryLayout->setSpacing(0);
    auto* label = new QLabel(command.label, entry);
    label->setObjectName("SlashCommandLabel");
    auto* description = new QLabel(command.description, entry);
    description->setObjectName("SlashCommandDescription");
    for (QLabel* part : {label, description}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    entryLayout->addWidget(label);
    entryLayout->addWidget(description);
    entry->installEventFilter(this);
    listLayout->addWidget(entry);
    entries_.push_back(entry);
  }
  scroll->setWidget(list);
  scroll->setMaximumHeight(16 * 16);
  scroll->setMinimumHeight(std::min(16 * 16, list->sizeHint().height()));
  layout->addWidget(scroll);
  adjustSize();
  hide();
}

bool SlashCommandMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      emit chosen(watched->property("index").toInt());
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace liro::ui
