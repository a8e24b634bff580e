// The real window as a user finds it, offscreen: an open document moved in the tree stays where
// it was put, the preview follows the editor's scrolling block by block, links read well in
// both themes, and the split keeps the ratio the user left it at.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include <cmath>

#include "desktop_host_fixture.h"
#include "host/desktop_host.h"
#include "store/database.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"
#include "ui/workspace_sidebar.h"

using liro::Json;

namespace {

// Reads the document's row through a database object of its own on the same file, so a test sees
// what has been saved and not what the running app holds in memory. The result is empty when there
// is no such row.
std::optional<Json> storedDocument(const QString& dataDir, const std::string& id) {
  liro::Database database(liro::databaseFilePath(dataDir.toStdString()));
  return database.get(liro::Table::Documents, id);
}

Json paragraph(const std::string& text) {
  return {{"type", "paragraph"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

// A document made current in the window with the given blocks, loaded into the editor.
std::string openDocumentWith(liro::host::DesktopHost& host, const Json& blocks) {
  auto& context = *host.context();
  auto id = context.workspace->createDocument();
  context.store->setBodyJson(Json{{"type", "doc"}, {"content", blocks}});
  context.store->saveDocument();
  // Saved first, then let go and loaded again, so that the editor gets the blocks by the normal
  // loading path. Without the save the reload would not bring them back.
  context.store->setCurrent(std::nullopt);
  context.store->loadDocument(*id);
  return *id;
}

// The index in "Paragraph N ..." of the first block whose top is inside the pane's viewport.
int topParagraph(QTextEdit* pane) {
  QTextDocument* document = pane->document();
  const int top = pane->verticalScrollBar()->value();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    const QRectF rect = document->documentLayout()->blockBoundingRect(block);
    // Block positions and the scroll value share the document's coordinates. A block that ends at
    // or above the top edge is passed over, but one cut by the edge counts: with the value at 100,
    // a block from 60 to 100 is skipped and one from 80 to 120 is taken.
    if (rect.bottom() <= top) continue;
    const QString text = block.text();
    if (!text.startsWith("Paragraph ")) continue;
    // The second word is the number: "Paragraph 40 word0" gives 40.
    return text.section(' ', 1, 1).toInt();
  }
  return -1;
}

// The counterpart of topParagraph: the document position of the paragraph with this number, cut to
// whole pixels, ready to be set as a scroll bar value. Returns -1 when no block has the number.
int paragraphTop(QTextEdit* pane, int index) {
  QTextDocument* document = pane->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (block.text().startsWith("Paragraph ") && block.text().section(' ', 1, 1).toInt() == index) {
      return static_cast<int>(document->documentLayout()->blockBoundingRect(block).top());
    }
  }
  return -1;
}

// The WCAG relative luminance, from 0 for black to 1 for white. Each channel is made linear before
// weighting, and the three weights add up to 1.
double relativeLuminance(const QColor& colour) {
  auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The order of the colours does not matter, as the lighter one is swapped to the top. White and
// black give (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
  double la = relativeLuminance(a), lb = relativeLuminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// A press on the splitter's handle, a move to the x position and a release, as a mouse does.
void dragDivider(QSplitter* split, int windowX) {
  // Handle 1 is the one between the first and the second pane; Qt keeps handle 0 hidden at the
  // splitter's edge.
  QSplitterHandle* handle = split->handle(1);
  const QPoint inside(handle->width() / 2, handle->height() / 2);
  const QPoint pressGlobal = handle->mapToGlobal(inside);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(inside), QPointF(pressGlobal), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  const QPoint targetGlobal = split->window()->mapToGlobal(QPoint(windowX, split->window()->height() / 2));
  // The splitter handle works from the global position, so both positions have to name the same
  // point. They are worked out before the move is sent, because the handle itself shifts with it.
  const QPoint local = handle->mapFromGlobal(targetGlobal);
  // A move has no button that caused it, but the left one must be listed as held: the handle
  // ignores a move without it.
  QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(targetGlobal), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(targetGlobal), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
}

// The first pane's part of the width that the two panes share, with the handle left out: sizes 440
// and 360 give 0.55.
double editorShare(QSplitter* split) {
  const QList<int> sizes = split->sizes();
  return static_cast<double>(sizes.value(0)) / (sizes.value(0) + sizes.value(1));
}

}  // namespace

// Each test starts its own host on a fresh data folder, so no state passes between them. Input
// goes in through widgets, the sidebar or the UI state, and results are read from the widgets or
// from the saved row. Where the app reacts with a delay, the QTRY macros run the event loop until
// the condition holds or time runs out.
class WindowBehaviourTest : public QObject {
  Q_OBJECT

 private slots:
  // The open editor saves with a delay, so a save after a drop could write the document back to
  // its old place. Each round therefore drops, types and waits for the save, then checks the text
  // together with the folder and the position in the same row.
  void anOpenDocumentMovedInTheTreeStaysWhereItWasPut() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto& context = *host->context();
    auto folderId = context.workspace->createFolder();
    QVERIFY(folderId);
    QCOMPARE(context.workspace->renameFolder(*folderId, "Projects"), liro::WorkspaceOutcome::Done);
    auto sibling = context.workspace->createDocument(*folderId);
    QVERIFY(sibling);
    auto id = context.workspace->createDocument();
    QVERIFY(id);
    auto* editor = window->editor();
    // Typing has to wait until the editor has loaded the new document, or the keys would not go
    // into it.
    QTRY_COMPARE(editor->loadedDocumentId(), id);
    auto* body = editor->bodyEditor();
    body->setFocus();
    QTest::keyClicks(body, "before the move");

    // Dropped into the folder, then typed into and left to the save delay.
    auto* sidebar = window->sidebar();
    sidebar->reload();
    liro::ui::DropTarget into;
    into.insideFolder = *folderId;
    into.parentId = *folderId;
    // The last argument of the payload is the folder the document comes from: none for this first
    // drop, the project folder for the second.
    sidebar->applyDrop(liro::ui::dragPayloadText(liro::TreeItemKind::Document, *id, std::nullopt), into);
    QTest::keyClicks(body, " after the move");
    // Once nothing is pending the delayed save has had its turn; a row read earlier could lack the
    // typed text.
    QTRY_VERIFY(!editor->debouncer().isPending());
    auto stored = storedDocument(dir.path(), *id);
    QVERIFY(stored);
    QCOMPARE((*stored)["folder_id"], Json(*folderId));
    // Dropped into the folder without an index, the document gets -1, which puts it ahead of the
    // sibling.
    QCOMPARE((*stored)["order_index"], Json(-1));
    QVERIFY(liro::stringifyJson((*stored)["body_json"]).find("after the move") != std::string::npos);

    // Dropped below its sibling inside the folder: the new position holds through the next save.
    liro::ui::DropTarget below;
    below.parentId = *folderId;
    // The index counts the rows as they stand before the drop, the dragged one included: document,
    // sibling, then gap 2 below both. With the document taken out of its old place the sibling
    // becomes 0 and the document 1, as checked below.
    below.insertIndex = 2;
    sidebar->applyDrop(liro::ui::dragPayloadText(liro::TreeItemKind::Document, *id, *folderId), below);
    QTest::keyClicks(body, " after the reorder");
    QTRY_VERIFY(!editor->debouncer().isPending());
    stored = storedDocument(dir.path(), *id);
    QCOMPARE((*stored)["folder_id"], Json(*folderId));
    QCOMPARE((*stored)["order_index"], Json(1));
    QCOMPARE((*storedDocument(dir.path(), *sibling))["order_index"], Json(0));
    QVERIFY(liro::stringifyJson((*stored)["body_json"]).find("after the reorder") != std::string::npos);
  }

  // Scrolls one pane to the top of a known paragraph and reads which paragraph the other pane
  // shows at its top, first from editor to preview, then the other way, and last with the link
  // switched off.
  void thePreviewFollowsTheEditorBlockByBlock() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto& context = *host->context();
    // Long paragraphs first, short ones after: the two panes wrap them differently, so their
    // heights are not in proportion and only matching blocks lands on the same one.
    Json blocks = Json::array();
    for (int i = 0; i < 300; ++i) {
      std::string text = "Paragraph " + std::to_string(i) + " ";
      // The inner loop adds thirty words to paragraphs 0 to 99 and none from 100 on, so paragraph
      // 40 wraps over several lines while 150 is just its number.
      for (int w = 0; i < 100 && w < 30; ++w) text += "word" + std::to_string(w) + " ";
      blocks.push_back(paragraph(text));
    }
    openDocumentWith(*host, blocks);
    context.ui.setViewMode("split");
    context.ui.setScrollSync(true);
    auto* body = window->editor()->bodyEditor();
    auto* preview = window->preview();
    // The preview has to hold the new text and be laid out before positions are measured.
    preview->refresh();
    QApplication::processEvents();

    // One target lies among the long paragraphs and two among the short ones. A difference of one
    // paragraph is accepted, since the top edge may cut a block.
    for (int target : {40, 150, 260}) {
      body->verticalScrollBar()->setValue(paragraphTop(body, target));
      QTRY_VERIFY2(std::abs(topParagraph(preview) - target) <= 1,
               qPrintable(QString("editor at %1, preview at %2; editor %3/%4, preview %5/%6")
                              .arg(target)
                              .arg(topParagraph(preview))
                              .arg(body->verticalScrollBar()->value())
                              .arg(body->verticalScrollBar()->maximum())
                              .arg(preview->verticalScrollBar()->value())
                              .arg(preview->verticalScrollBar()->maximum())));
    }
    for (int target : {220, 70}) {
      preview->verticalScrollBar()->setValue(paragraphTop(preview, target));
      QTRY_VERIFY2(std::abs(topParagraph(body) - target) <= 1,
               qPrintable(QString("preview at %1, editor at %2").arg(target).arg(topParagraph(body))));
    }

    // Off: each pane scrolls on its own.
    context.ui.setScrollSync(false);
    const int previewBefore = preview->verticalScrollBar()->value();
    // The editor was left near paragraph 70 by the loop above, so going to 10 is a real scroll
    // that a linked preview would follow.
    body->verticalScrollBar()->setValue(paragraphTop(body, 10));
    QCOMPARE(preview->verticalScrollBar()->value(), previewBefore);
  }

  // For each theme the link is looked up in the preview's document, its text colour is compared
  // with the drawn page, and then it is clicked.
  void previewLinksReadWellInBothThemesWithoutAFocusBox() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto& context = *host->context();
    // The preview renders the body's Markdown: link syntax in the text becomes a link there.
    openDocumentWith(*host, Json::array({paragraph("Some text before"), paragraph("[a link to follow](https://example.com/)")}));
    context.ui.setViewMode("split");
    auto* preview = window->preview();
    for (const char* theme : {"light", "dark"}) {
      context.ui.setTheme(theme);
      preview->refresh();
      QApplication::processEvents();
      QColor linkColour;
      // Stays at -1 when no fragment is a link, which fails the check below before the position is
      // used for the click.
      int anchorPosition = -1;
      for (QTextBlock block = preview->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
          if (it.fragment().charFormat().isAnchor()) {
            linkColour = it.fragment().charFormat().foreground().color();
            anchorPosition = it.fragment().position();
          }
        }
      }
      QVERIFY2(anchorPosition >= 0, qPrintable(preview->pageHtml()));
      // The background is taken from the drawn picture, at a pixel near the corner, so it is the
      // colour that really shows and not one from a palette.
      const QColor background = preview->viewport()->grab().toImage().pixelColor(3, 3);
      QVERIFY2(contrast(linkColour, background) >= 4.5,
               qPrintable(QString("%1: link %2 on %3, contrast %4")
                              .arg(theme, linkColour.name(), background.name())
                              .arg(contrast(linkColour, background))));

      // A click on the link leaves no dotted box: nothing is selected.
      QTextCursor at(preview->document());
      // Two characters into the link text, so that the click lands on the link and not on its
      // edge.
      at.setPosition(anchorPosition + 2);
      const QPoint point = preview->cursorRect(at).center();
      QTest::mouseClick(preview->viewport(), Qt::LeftButton, Qt::NoModifier, point);
      QVERIFY2(!preview->textCursor().hasSelection(), theme);
    }
  }

  void aLongCodeLineWrapsInThePreview() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto& context = *host->context();
    // One line of 24 + 40 * 30 = 1224 characters, with spaces at which it can be broken.
    std::string line = "int main() { return 0; }";
    for (int i = 0; i < 40; ++i) line += " // and a comment that goes on";
    openDocumentWith(*host, Json::array({Json{{"type", "codeBlock"},
                                              {"attrs", {{"language", "cpp"}}},
                                              {"content", Json::array({Json{{"type", "text"}, {"text", line}}})}}}));
    context.ui.setViewMode("split");
    auto* preview = host->mainWindow()->preview();
    preview->refresh();
    QApplication::processEvents();
    // Checked first because an empty page would also have nothing to scroll sideways.
    QVERIFY(preview->pageHtml().contains("and a comment"));
    QCOMPARE(preview->horizontalScrollBar()->maximum(), 0);
  }

  void theSplitKeepsTheRatioTheUserLeftIt() {
    QTemporaryDir dir;
    auto host = startHost(dir.path());
    auto* window = host->mainWindow();
    auto& context = *host->context();
    context.ui.setViewMode("split");
    QApplication::processEvents();
    auto* split = window->editorPreviewSplit();
    // Before the drag the split must show the stored ratio; otherwise the later checks would start
    // from a wrong state.
    QVERIFY(std::abs(editorShare(split) - context.ui.state().splitRatio) < 0.01);

    // The splitter's left edge in the window plus 40 percent of its width: an edge at 200 and a
    // width of 1000 give 600.
    const int x = split->mapTo(window, QPoint(0, 0)).x() + static_cast<int>(split->width() * 0.4);
    dragDivider(split, x);
    QApplication::processEvents();
    // The share really reached is the reference from here on, not 0.4. The drag may miss 0.4
    // slightly through rounding and the handle's width, while what follows has to keep the share
    // within 0.005.
    const double left = editorShare(split);
    QVERIFY2(std::abs(left - 0.4) < 0.02, qPrintable(QString::number(left)));

    context.ui.toggleTheme();
    QApplication::processEvents();
    QVERIFY2(std::abs(editorShare(split) - left) < 0.005, qPrintable(QString::number(editorShare(split))));
    context.ui.setViewMode("editor");
    // Lets the editor-only layout take effect before the split returns, so that the ratio has to
    // survive the preview being away.
    QApplication::processEvents();
    context.ui.setViewMode("split");
    QApplication::processEvents();
    QVERIFY2(std::abs(editorShare(split) - left) < 0.005, qPrintable(QString::number(editorShare(split))));
    // A new window size changes the panes' pixel widths, so only a kept ratio passes, not kept
    // widths.
    window->resize(1300, 900);
    QApplication::processEvents();
    QVERIFY2(std::abs(editorShare(split) - left) < 0.005, qPrintable(QString::number(editorShare(split))));
  }
};

QTEST_MAIN(WindowBehaviourTest)
#include "test_window_behaviour.moc"
