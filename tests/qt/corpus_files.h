// The shared corpus of real documents for the QtTest programs: where it is, reading a file of it,
// and skipping a test function (with the same message the GoogleTest programs give) when the folder
// is not there. With the folder there, a file missing from it is a failure, not a skip.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>

#include <optional>

#include "../support/corpus_location.h"
#include "liro_test_paths.h"

namespace liro::qtest {

inline QString corpusDir() { return QString::fromStdString(liro::test::corpusLocation(LIRO_CORPUS_DIR).string()); }

inline bool corpusPresent() { return liro::test::corpusFolderPresent(liro::test::corpusLocation(LIRO_CORPUS_DIR)); }

inline QByteArray corpusMissingMessage() {
  return QByteArray::fromStdString(liro::test::corpusMissingMessage(liro::test::corpusLocation(LIRO_CORPUS_DIR)));
}

inline QString corpusPath(const QString& relative) { return QDir(corpusDir()).filePath(relative); }

// The bytes of a corpus file, or nothing when it cannot be read.
inline std::optional<QByteArray> readCorpusFile(const QString& relative) {
  QFile file(corpusPath(relative));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

}  // namespace liro::qtest

// Skips the running test function (or, in a data-driven one, the current row) when the corpus
// folder is not there. Use it before anything reads the corpus.
#define LIRO_QSKIP_WITHOUT_CORPUS()                                                \
  do {                                                                             \
    if (!::liro::qtest::corpusPresent()) QSKIP(::liro::qtest::corpusMissingMessage().constData()); \
  } while (false)
