// The real desktop app with one addition for the shutdown tests: once the window shows, it
// creates a document, types the text of LIRO_TEST_TYPE into its body through key events and
// prints "typed <document id>" on stdout. The editor's save delay is made longer than any test
// first, so the typed text is still waiting to be saved when the line appears and only a flush
// (at a signal, a logout, a close) can save it, however slowly the machine runs; were no save
// waiting, the line would read "not pending".
#include <QTimer>
#include <QtTest>

#include <cstdio>

#include "host/desktop_host.h"
#include "ui/app_context.h"
#include "ui/document_editor.h"
#include "ui/editor/body_editor.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  return liro::host::runDesktopApp(argc, argv, [](liro::host::DesktopHost& host) {
    QTimer::singleShot(0, [&host] {
      auto id = host.context()->workspace->createDocument();
      if (!id) {
        std::printf("failed\n");
        std::fflush(stdout);
        return;
      }
      auto* editor = host.mainWindow()->editor();
      editor->debouncer().setDelay(24 * 60 * 60 * 1000);
      auto* body = editor->bodyEditor();
      body->setFocus();
      QTest::keyClicks(body, qEnvironmentVariable("LIRO_TEST_TYPE"));
      std::printf(editor->debouncer().isPending() ? "typed %s\n" : "not pending %s\n", id->c_str());
      std::fflush(stdout);
    });
  });
}
