// Text stays readable in the light and the dark theme: message boxes and file dialogs shown over
// the real window, selected text in its fields, and quotes in the preview keep a contrast of at
// least 4.5:1 (the WCAG ratio of relative luminances) against what lies behind them.
#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include "bridge/host_bridge.h"
#include "desktop_host_fixture.h"
#include "store/workspace.h"
#include "ui/app_context.h"
#include "ui/app_header.h"
#include "ui/status_message.h"
#include "ui/document_editor.h"
#include "ui/document_preview.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"
#include "ui/workspace_sidebar.h"

namespace {

constexpr double kMinimumContrast = 4.5;

double channel(int value) {
  const double c = value / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(const QColor& colour) {
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of text as drawn: within `region` of the image, the most frequent colour is the
// background, and the pixel that stands out most from it is the ink of the text.
struct Rendered {
  QColor background;
  QColor ink;
  double ratio = 1;
};
Rendered renderedContrast(const QImage& image, const QRect& region) {
  QHash<QRgb, int> counts;
  const QRect area = region.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  Rendered result;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      result.background = QColor::fromRgb(it.key());
    }
  }
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    const double ratio = contrast(QColor::fromRgb(it.key()), result.background);
    if (ratio > result.ratio) {
      result.ratio = ratio;
      result.ink = QColor::fromRgb(it.key());
    }
  }
  return result;
}

// Where a widget shows its text: all of it, but for a combo box only the field left of the arrow.
QRect textArea(QWidget* widget) {
  QRect area = widget->rect().adjusted(2, 2, -2, -2);
  if (qobject_cast<QComboBox*>(widget)) area.setRight(widget->width() * 2 / 3);
  return area;
}

// The widgets of a window that show text: labels, buttons with a caption, filled fields.
QList<QWidget*> textWidgets(QWidget* window) {
  QList<QWidget*> found;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    // Disabled controls are exempt from the contrast rule.
    if (!widget->isVisibleTo(window) || !widget->isEnabled() || widget->width() < 8 || widget->height() < 8) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    else if (auto* field = qobject_cast<QLineEdit*>(widget)) text = field->text();
    else if (auto* combo = qobject_cast<QComboBox*>(widget)) text = combo->currentText();
    if (qobject_cast<QToolButton*>(widget) && qobject_cast<QToolButton*>(widget)->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
    if (!text.trimmed().isEmpty()) found << widget;
  }
  return found;
}

// Checks every text widget of a window as the window draws it.
void checkWindowText(QWidget* window, const QString& what) {
  const QImage image = window->grab().toImage();
  const QList<QWidget*> widgets = textWidgets(window);
  QVERIFY2(!widgets.isEmpty(), qPrintable(what));
  for (QWidget* widget : widgets) {
    const QRect area = textArea(widget).translated(widget->mapTo(window, QPoint(0, 0)));
    const Rendered drawn = renderedContrast(image, area);
    const QString detail = QString("%1: %2 %3 (%4): %5 on %6 = %7")
                               .arg(what, widget->metaObject()->className(), widget->objectName(),
                                    widget->property("text").toString(), drawn.ink.name(), drawn.background.name())
                               .arg(drawn.ratio, 0, 'f', 2);
    QVERIFY2(drawn.ratio >= kMinimumContrast, qPrintable(detail));
  }
}

// Runs `open`, which shows a modal dialog and waits for it, and `check` on that dialog once it is
// up; the dialog is then dismissed.
void whileModal(const std::function<void()>& open, const std::function<void(QWidget*)>& check) {
  bool checked = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    poll.stop();
    check(dialog);
    checked = true;
    dialog->reject();
  });
  poll.start();
  open();
  QVERIFY(checked);
}

}  // namespace

class ThemeContrastTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<liro::host::DesktopHost> start(QTemporaryDir& dir, const QString& theme) {
    auto host = startHost(dir.path());
    host->context()->ui.setTheme(theme.toStdString());
    QApplication::processEvents();
    return host;
  }

 private slots:
  void initTestCase() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  void themes_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QString("light");
    QTest::newRow("dark") << QString("dark");
  }

  // The unsaved-changes question and the "Local changes" question use the same message box.
  void messageBoxTextIsReadable_data() { themes_data(); }
  void messageBoxTextIsReadable() {
    QFETCH(QString, theme);
    QTemporaryDir dir;
    auto host = start(dir, theme);
    liro::bridge::QtHostDialogs dialogs(false);
    whileModal(
        [&] {
          dialogs.message(host->mainWindow(), "plan.liro has unsaved changes. Save them first?", "Unsaved changes",
                          {"Save", "Discard", "Cancel"});
        },
        [&](QWidget* box) { checkWindowText(box, "message box"); });
  }

  void fileDialogTextIsReadable_data() { themes_data(); }
  void fileDialogTextIsReadable() {
    QFETCH(QString, theme);
    QTemporaryDir dir;
    auto host = start(dir, theme);
    QFile existing(dir.path() + "/notes.liro");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    liro::bridge::QtHostDialogs dialogs(false);
    whileModal(
        [&] {
          dialogs.saveFile(host->mainWindow(), "Save .liro", (dir.path() + "/plan.liro").toStdString(),
                           {{"LIRO document", {"liro"}}});
        },
        [&](QWidget* dialog) { checkWindowText(dialog, "file dialog"); });
  }

  // Selected text in the folder name field, the title, the body and the AI panels' fields: the
  // selection's text against the selection's fill, focused or not.
  void selectedTextIsReadable_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("field");
    for (const char* theme : {"light", "dark"}) {
      for (const char* field : {"FolderNameField", "TitleField", "BodyEditor", "AiOutputText", "AiPatchText"})
        QTest::newRow(qPrintable(QString("%1 %2").arg(theme, field))) << QString(theme) << QString(field);
    }
  }
  void selectedTextIsReadable() {
    QFETCH(QString, theme);
    QFETCH(QString, field);
    QTemporaryDir dir;
    auto host = start(dir, theme);
    QWidget* widget = nullptr;
    if (field == "FolderNameField") {
      auto folder = host->context()->workspace->createFolder();
      QVERIFY(folder);
      liro::ui::WorkspaceSidebar* sidebar = host->mainWindow()->sidebar();
      sidebar->reload();
      sidebar->beginRename(*folder, false);
      QTRY_VERIFY(sidebar->nameField());
      QLineEdit* name = sidebar->nameField();
      name->setText("Projects 2026");
      name->selectAll();
      QVERIFY(name->hasSelectedText());
      widget = name;
    } else {
      widget = host->mainWindow()->findChild<QWidget*>(field);
    }
    QVERIFY(widget);
    widget->ensurePolished();
    const QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      const QColor ink = palette.color(group, QPalette::HighlightedText);
      const QColor fill = palette.color(group, QPalette::Highlight);
      QVERIFY2(contrast(ink, fill) >= kMinimumContrast,
               qPrintable(QString("%1 %2: %3 on %4").arg(field).arg(group).arg(ink.name(), fill.name())));
    }
  }

  // The header's own texts: the status line for a message and for an error, and the white label
  // of the filled "Commit import" button.
  void headerTextIsReadable_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("part");
    for (const char* theme : {"light", "dark"}) {
      for (const char* part : {"status ok", "status error", "CommitImportButton"})
        QTest::newRow(qPrintable(QString("%1 %2").arg(theme, part))) << QString(theme) << QString(part);
    }
  }
  void headerTextIsReadable() {
    QFETCH(QString, theme);
    QFETCH(QString, part);
    QTemporaryDir dir;
    auto host = start(dir, theme);
    host->mainWindow()->show();
    liro::ui::AppHeader* header = host->mainWindow()->header();
    QImage image;
    QRect area;
    if (part.startsWith("status")) {
      const bool error = part == "status error";
      header->showStatus(liro::ui::StatusMessage{error ? "error" : "ok", "Import failed: notes.docx", {}});
      QApplication::processEvents();
      header->layout()->activate();
      QLabel* status = header->statusLine();
      QVERIFY(status->isVisible());
      image = header->grab().toImage();
      area = QRect(status->mapTo(header, QPoint(0, 0)), status->size());
    } else {
      auto* button = header->findChild<QWidget*>(part);
      QVERIFY(button);
      button->ensurePolished();
      button->adjustSize();
      image = button->grab().toImage();
      area = image.rect().adjusted(3, 3, -3, -3);
    }
    const Rendered drawn = renderedContrast(image, area);
    QVERIFY2(drawn.ratio >= kMinimumContrast, qPrintable(QString("%1 on %2 = %3")
                                                            .arg(drawn.ink.name(), drawn.background.name())
                                                            .arg(drawn.ratio, 0, 'f', 2)));
  }

  void previewQuoteIsReadable_data() { themes_data(); }
  void previewQuoteIsReadable() {
    QFETCH(QString, theme);
    QTemporaryDir dir;
    auto host = start(dir, theme);
    host->mainWindow()->show();
    host->context()->ui.setViewMode("split");
    host->context()->workspace->createDocument();
    auto* pane = host->mainWindow()->editor();
    QTRY_VERIFY(pane->loadedDocumentId().has_value());
    liro::ui::BodyEditor* body = pane->bodyEditor();
    body->setFocus();
    QTest::keyClicks(body, "> Quoted words stay readable");
    liro::ui::DocumentPreviewPane* preview = host->mainWindow()->preview();
    QTRY_VERIFY(preview->toPlainText().contains("Quoted words stay readable"));
    QTextDocument* document = preview->document();
    QTextBlock block = document->begin();
    while (block.isValid() && !block.text().contains("Quoted words")) block = block.next();
    QVERIFY(block.isValid());
    const QRectF box = document->documentLayout()->blockBoundingRect(block).translated(
        -preview->horizontalScrollBar()->value(), -preview->verticalScrollBar()->value());
    const QImage image = preview->viewport()->grab().toImage();
    const Rendered drawn = renderedContrast(image, box.toAlignedRect());
    QVERIFY2(drawn.ratio >= kMinimumContrast, qPrintable(QString("%1 on %2 = %3")
                                                            .arg(drawn.ink.name(), drawn.background.name())
                                                            .arg(drawn.ratio, 0, 'f', 2)));
  }
};

QTEST_MAIN(ThemeContrastTest)
#include "test_theme_contrast.moc"
