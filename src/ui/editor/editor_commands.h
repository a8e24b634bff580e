// Editing commands of the body editor: marks, block types, lists, quotes, rules and breaks.
//
// Every command works on the blocks the cursor (or its selection) touches, keeps the document a
// valid image of a content tree (see content_converter.h) and is one undo step.
#pragma once

#include <QString>

#include <optional>

class QTextBlock;
class QTextCharFormat;
class QTextCursor;
class QTextDocument;

namespace liro::ui {

enum class MarkKind { Bold, Italic, Strike, Underline, Code };

bool hasMark(const QTextCharFormat& format, MarkKind mark);
// With a selection: every selected character carries the mark. Without: the format typing uses.
bool isMarkActive(const QTextCursor& cursor, MarkKind mark);
// Adds the mark to the selection, or removes it when the whole selection has it. Without a
// selection only the cursor's format for what is typed next changes. Inline code excludes every
// other mark: adding it removes them, and the other marks are not added to code.
void toggleMark(QTextCursor& cursor, MarkKind mark);

// The heading level of the cursor's block, 0 when it is not a heading.
int headingLevelAt(const QTextCursor& cursor);
bool isInCodeBlock(const QTextCursor& cursor);
bool isInList(const QTextCursor& cursor, bool ordered);
bool isInBlockquote(const QTextCursor& cursor);

void setParagraph(QTextCursor& cursor);
// Toggles turn the blocks back into paragraphs when they already have that type.
void toggleHeading(QTextCursor& cursor, int level);
void setHeading(QTextCursor& cursor, int level);
void toggleCodeBlock(QTextCursor& cursor);
void setCodeBlock(QTextCursor& cursor, const std::optional<QString>& language);
void toggleBulletList(QTextCursor& cursor);
void toggleOrderedList(QTextCursor& cursor);
// Puts the cursor's block into a numbered list starting at `start`; it joins a directly
// preceding numbered list whose numbering it continues.
void makeOrderedList(QTextCursor& cursor, long long start);
// Puts the cursor's block into a bullet list, joining a directly preceding one.
void makeBulletList(QTextCursor& cursor);
void toggleBlockquote(QTextCursor& cursor);
// Wraps the blocks in a new quote (inside any quote they are already in).
void wrapInBlockquote(QTextCursor& cursor);
// Inserts a rule at the cursor (an empty block becomes the rule); the caret moves into the
// paragraph after it, which is created when needed.
void insertHorizontalRule(QTextCursor& cursor);
void insertHardBreak(QTextCursor& cursor);
// Nests the cursor's list item one level deeper (it needs an item before it) or lifts it one
// level up (out of the list at the top level). False when the cursor is in no list item.
bool sinkListItem(QTextCursor& cursor);
bool liftListItem(QTextCursor& cursor);
// Takes the cursor's block out of its innermost container (quote or list item).
void liftEmptyBlock(QTextCursor& cursor);

// Links the selected text to href with the default link attributes (no change on inline code).
void setLink(QTextCursor& cursor, const QString& href);
// The href of the link at the cursor, if any.
std::optional<QString> linkHrefAt(const QTextDocument& document, int position);

// True when the last block is anything but a top-level paragraph.
bool needsTrailingParagraph(const QTextDocument& document);
// Appends an empty top-level paragraph when the last block is anything else; true when it did.
bool ensureTrailingParagraph(QTextDocument& document);

}  // namespace liro::ui
