// One random edit of a rich-text document, for the tests that check a conversion stays right
// whatever the user does.
#pragma once

#include <QRandomGenerator>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>

namespace random_edits {

// The edit of the given kind at the cursor: a new block, typed text, a line break, a deleted
// stretch, a list made or left, italics over a stretch, a heading level, a copy pasted as the
// widget's own fragment or as its HTML; any other kind indents the list the cursor stands in.
// `size` is the document's length without its last separator.
inline void apply(QTextCursor& cursor, int size, QRandomGenerator& random, int kind) {
  switch (kind) {
    case 0: cursor.insertBlock(); break;
    case 1: cursor.insertText(QStringLiteral("xy")); break;
    case 2: cursor.insertText(QString(QChar::LineSeparator)); break;
    case 3:
      cursor.setPosition(random.bounded(size + 1), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      break;
    case 4:
      if (QTextList* list = cursor.currentList()) {
        list->remove(cursor.block());
      } else {
        cursor.createList(random.bounded(2) ? QTextListFormat::ListDisc : QTextListFormat::ListDecimal);
      }
      break;
    case 5: {
      cursor.setPosition(random.bounded(size + 1), QTextCursor::KeepAnchor);
      QTextCharFormat format;
      format.setFontItalic(true);
      cursor.mergeCharFormat(format);
      break;
    }
    case 6: {
      QTextBlockFormat format = cursor.blockFormat();
      format.setHeadingLevel(random.bounded(4));
      cursor.setBlockFormat(format);
      break;
    }
    case 7: {
      cursor.setPosition(random.bounded(size + 1), QTextCursor::KeepAnchor);
      const QTextDocumentFragment fragment = cursor.selection();
      cursor.setPosition(random.bounded(size + 1));
      if (random.bounded(2)) {
        cursor.insertFragment(fragment);
      } else {
        cursor.insertHtml(fragment.toHtml());
      }
      break;
    }
    default:
      if (QTextList* list = cursor.currentList()) {
        QTextListFormat format = list->format();
        format.setIndent(format.indent() + 1);
        cursor.createList(format);
      }
      break;
  }
}

}  // namespace random_edits
