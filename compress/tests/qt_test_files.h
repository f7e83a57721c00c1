// Reading and writing whole files in the app tests, corpus files among them.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include "test_requirements.h"

namespace kelvane::test {

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the file whole, making its folder first; the test fails when that cannot be done.
inline void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
  ASSERT_EQ(f.write(data), data.size()) << qPrintable(path);
}

inline QString corpusPath(const QString& relative) {
  return QString::fromStdString(corpus_dir().string()) + QLatin1Char('/') + relative;
}

// A corpus file's bytes; empty when it cannot be read, and then a failure of the running test when
// skips are forbidden.
inline QByteArray corpusFile(const QString& relative) {
  const QByteArray bytes = readFile(corpusPath(relative));
  if (bytes.isEmpty() && skips_forbidden()) ADD_FAILURE() << "missing: " << qPrintable(corpusPath(relative));
  return bytes;
}

// Whether an independent decoder reads the file: heif-info for HEIF, ImageMagick for the rest.
inline bool decodesIndependently(const QString& path) {
  const bool heif = path.endsWith(".heif") || path.endsWith(".heic");
  QProcess p;
  p.start(heif ? "heif-info" : "identify", {path});
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace kelvane::test
