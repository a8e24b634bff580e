// The editor pane of the real window with long lines and long bodies: the body wraps at its
// column and never scrolls sideways, paragraphs keep their own text direction, and the slash
// command menu stays inside the pane wherever the caret stands.
#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <string>

#include "base/json.h"
#include "content_tree_builders.h"
#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/editor/slash_command_menu.h"
#include "ui/main_window.h"

Q_DECLARE_METATYPE(std::string)

namespace {

using liro::Json;
using liro::ui::BodyEditor;
using liro::ui::DocumentEditorView;
using namespace content_tree;

// The real window, shown offscreen, with a new document holding `body` in its editor pane.
struct Pane {
  QTemporaryDir dir;
  std::unique_ptr<liro::host::DesktopHost> host;
  DocumentEditorView* pane = nullptr;
  BodyEditor* body = nullptr;

  explicit Pane(const Json& content) {
    host = startHost(dir.path());
    host->context()->ui.setViewMode("editor");
    host->mainWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(host->mainWindow()));
    host->context()->workspace->createDocument();
    pane = host->mainWindow()->editor();
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    auto& store = *host->context()->store;
    store.setBodyJson(content);
    store.saveDocument();
    body = pane->bodyEditor();
    body->activateWindow();
    body->setFocus();
    body->document()->documentLayout()->documentSize();  // the whole body laid out
    QApplication::processEvents();
  }
};

// Every line of every block lies between the left and the right edge of the viewport.
void verifyLinesInsideViewport(BodyEditor& body) {
  const int width = body.viewport()->width();
  const qreal scrollX = body.horizontalScrollBar()->value();
  for (QTextBlock block = body.document()->begin(); block.isValid(); block = block.next()) {
    const QRectF blockRect = body.document()->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const qreal left = blockRect.left() + line.x() - scrollX;
      const qreal right = left + line.naturalTextWidth();
      QVERIFY2(left >= 0 && right <= width + 0.5,
               qPrintable(QString("block %1 line %2 spans %3..%4 in a viewport %5 wide")
                              .arg(block.blockNumber()).arg(i).arg(left).arg(right).arg(width)));
    }
  }
}

std::string longWord(int length) { return std::string(static_cast<std::size_t>(length), 'w'); }

std::string longCodeLine() {
  std::string line = "const char* message = \"";
  for (int i = 0; i < 40; ++i) line += "segment" + std::to_string(i) + "_";
  return line + "\";";
}

}  // namespace

class EditorBigDocumentTest : public QObject {
  Q_OBJECT

 private slots:
  void theBodyWrapsAtItsColumn_data() {
    QTest::addColumn<std::string>("blocks");
    QTest::newRow("long code line") << p(t("before")) + "," + code(longCodeLine() + "\nshort line", "\"cpp\"") + "," + p(t("after"));
    QTest::newRow("long unbroken word") << p(t("start " + longWord(600) + " end"));
    QTest::newRow("long word in a nested list") << ul(li(p(t("item")) + "," + ul(li(p(t(longWord(500)))))));
    QTest::newRow("long code line in a quote") << quote(code(longCodeLine()));
  }

  void theBodyWrapsAtItsColumn() {
    QFETCH(std::string, blocks);
    Pane pane(doc(blocks));
    if (QTest::currentTestFailed()) return;
    BodyEditor& body = *pane.body;
    QCOMPARE(body.horizontalScrollBar()->maximum(), 0);
    verifyLinesInsideViewport(body);
    // The caret at the end of the longest line shows without any sideways scrolling.
    QTextBlock longest = body.document()->begin();
    for (QTextBlock block = longest; block.isValid(); block = block.next()) {
      if (block.length() > longest.length()) longest = block;
    }
    QVERIFY(longest.layout()->lineCount() > 1);
    QTextCursor cursor(longest);
    cursor.movePosition(QTextCursor::EndOfBlock);
    body.setTextCursor(cursor);
    body.ensureCursorVisible();
    QCOMPARE(body.horizontalScrollBar()->value(), 0);
    const QRect caret = body.cursorRect();
    QVERIFY(caret.left() >= 0 && caret.right() <= body.viewport()->width());
    // Typing there keeps it so.
    QTest::keyClicks(&body, "tail");
    QCOMPARE(body.horizontalScrollBar()->maximum(), 0);
    QCOMPARE(body.horizontalScrollBar()->value(), 0);
    verifyLinesInsideViewport(body);
  }

  void paragraphsKeepTheirOwnDirection() {
    const QString hebrew = QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");  // "shalom"
    Pane pane(doc(p(t("English first")) + "," + p(t("second"))));
    if (QTest::currentTestFailed()) return;
    BodyEditor& body = *pane.body;
    auto directionOf = [&](int blockNumber) {
      return body.document()->findBlockByNumber(blockNumber).layout()->textOption().textDirection();
    };
    QCOMPARE(directionOf(0), Qt::LeftToRight);
    QCOMPARE(directionOf(1), Qt::LeftToRight);
    // A right-to-left paragraph typed into a left-to-right body runs right to left; the others
    // stay as they were.
    QTextCursor cursor(body.document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    body.setTextCursor(cursor);
    QTest::keyClick(&body, Qt::Key_Return);
    for (const QChar letter : hebrew) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(letter));
      QApplication::sendEvent(&body, &press);
    }
    body.document()->documentLayout()->documentSize();
    QCOMPARE(body.document()->findBlockByNumber(2).text(), hebrew);
    QCOMPARE(directionOf(2), Qt::RightToLeft);
    QCOMPARE(directionOf(0), Qt::LeftToRight);
    QCOMPARE(directionOf(1), Qt::LeftToRight);
    // A loaded body finds its right-to-left paragraphs too, a pasted one as well.
    body.loadBody(doc(p(t("left")) + "," + p(t(hebrew.toStdString() + " and more"))));
    body.document()->documentLayout()->documentSize();
    QCOMPARE(directionOf(0), Qt::LeftToRight);
    QCOMPARE(directionOf(1), Qt::RightToLeft);
    body.loadBody(doc(p(t("left only"))));
    auto* data = new QMimeData;
    data->setText(QStringLiteral("plain\n") + hebrew);
    body.moveCursor(QTextCursor::End);
    body.insertMimeData(data);
    delete data;
    body.document()->documentLayout()->documentSize();
    QCOMPARE(body.document()->findBlockByNumber(1).text(), hebrew);
    QCOMPARE(directionOf(0), Qt::LeftToRight);
    QCOMPARE(directionOf(1), Qt::RightToLeft);
  }

  void slashMenuStaysInsideThePane_data() {
    QTest::addColumn<bool>("nearBottom");
    QTest::newRow("caret near the top") << false;
    QTest::newRow("caret near the bottom") << true;
  }

  void slashMenuStaysInsideThePane() {
    QFETCH(bool, nearBottom);
    std::string blocks;
    for (int i = 0; i < 80; ++i) blocks += (i ? "," : "") + p(t("Paragraph " + std::to_string(i)));
    Pane pane(doc(blocks));
    if (QTest::currentTestFailed()) return;
    BodyEditor& body = *pane.body;
    QVERIFY(body.verticalScrollBar()->maximum() > 0);  // the body is taller than the pane
    body.moveCursor(nearBottom ? QTextCursor::End : QTextCursor::Start);
    body.ensureCursorVisible();
    QTest::keyClicks(&body, "/");
    QVERIFY(pane.pane->isSlashMenuOpen());
    auto* menu = pane.pane->slashMenu();
    QVERIFY(menu->isVisible());
    const QRect caret(body.viewport()->mapTo(pane.pane, body.cursorRect().topLeft()), body.cursorRect().size());
    if (nearBottom) {
      // There is no room under the caret: the menu opens above it.
      QVERIFY(caret.bottom() + menu->height() > pane.pane->height());
      QVERIFY2(menu->geometry().bottom() < caret.top(),
               qPrintable(QString("menu ends at %1, caret starts at %2").arg(menu->geometry().bottom()).arg(caret.top())));
    } else {
      QVERIFY(menu->geometry().top() > caret.bottom());
    }
    QVERIFY(pane.pane->rect().contains(menu->geometry()));
    auto* window = pane.host->mainWindow();
    const QRect inWindow(menu->mapTo(window, QPoint(0, 0)), menu->size());
    QVERIFY(window->rect().contains(inWindow));
    // The menu still works from there.
    QTest::mousePress(menu->entries()[1], Qt::LeftButton);
    QVERIFY(!pane.pane->isSlashMenuOpen());
    QCOMPARE(body.textCursor().block().blockFormat().headingLevel(), 1);
  }
};

QTEST_MAIN(EditorBigDocumentTest)
#include "test_editor_big_document.moc"
