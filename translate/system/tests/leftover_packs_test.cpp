// The local engine's leftover packs in a temporary store: the size of "models" against du, a
// measurement that cannot read the folder giving no size, the deletion of exactly the store's
// folders and state file (a neighbouring file and a symbolic link's target left alone), refused
// while another process holds the store's lock, and no answer after cancel().
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "langpack_texts.h"
#include "leftover_packs.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QCoreApplication>("translate_leftover_packs_test", [] { test::programHome(); });

void write(const QString& path, qint64 bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(bytes, 'x'));
}

// The bytes of the regular files below `folder`, as find and du count them.
qint64 duBytes(const QString& folder) {
  QProcess process;
  process.start(
      QStringLiteral("sh"),
      {QStringLiteral("-c"), QStringLiteral("find \"$1\" -type f -print0 | du -cb --files0-from=- | tail -n 1"),
       QStringLiteral("sh"), folder});
  EXPECT_TRUE(process.waitForFinished(30000));
  return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\t')).front().toLongLong();
}

struct Store {
  QTemporaryDir dir;
  QString root() const { return dir.filePath(QStringLiteral("Translate")); }
  QString at(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
};

TEST(LeftoverLangPacks, TheModelsFolderIsMeasuredAsDuCountsIt) {
  Store store;
  write(store.at(QStringLiteral("models/en-de/a1/model.bin")), 1);
  LeftoverLangPacks packs(store.root());
  QSignalSpy measured(&packs, &LeftoverLangPacks::measured);
  packs.measure();
  ASSERT_TRUE(measured.wait(10000));
  EXPECT_EQ(measured.at(0).at(0).value<std::optional<int64_t>>(), std::optional<int64_t>(1));
  EXPECT_EQ(formatPackSize(1), QStringLiteral("1 MB"));

  // Nested files, a hidden one, and a link to a large file outside that counts nothing.
  write(store.at(QStringLiteral("models/en-de/a1/vocab.spm")), 70000);
  write(store.at(QStringLiteral("models/ja-en/b2/.meta")), 123);
  write(store.dir.filePath(QStringLiteral("outside.bin")), 500000);
  ASSERT_TRUE(
      QFile::link(store.dir.filePath(QStringLiteral("outside.bin")), store.at(QStringLiteral("models/link.bin"))));
  EXPECT_EQ(LeftoverLangPacks::measureNow(store.root()),
            std::optional<int64_t>(duBytes(store.at(QStringLiteral("models")))));
  EXPECT_EQ(LeftoverLangPacks::measureNow(store.root()), std::optional<int64_t>(1 + 70000 + 123));

  // No folder: nothing left; a "models" that is no folder: no size at all.
  Store empty;
  EXPECT_EQ(LeftoverLangPacks::measureNow(empty.root()), std::optional<int64_t>(0));
  write(empty.at(QStringLiteral("models")), 10);
  EXPECT_EQ(LeftoverLangPacks::measureNow(empty.root()), std::nullopt);
}

TEST(LeftoverLangPacks, DeletionRemovesTheStoreItemsOnlyAndWaitsForTheLock) {
  Store store;
  for (const char* file : {"models/en-de/a1/model.bin", "staging/x/part", "downloads/a.gz.part", "catalog/current.json",
                           "state.json", "notes.txt"})
    write(store.at(QString::fromLatin1(file)), 10);
  write(store.dir.filePath(QStringLiteral("elsewhere/keep.bin")), 10);
  ASSERT_TRUE(QFile::link(store.dir.filePath(QStringLiteral("elsewhere")), store.at(QStringLiteral("models/linked"))));
  QStringList logs;
  LeftoverLangPacks packs(store.root(), [&](KVLogLevel, const QString& message) { logs << message; });
  QSignalSpy removed(&packs, &LeftoverLangPacks::removed);

  // Another process holds the store's lock: nothing is deleted.
  QProcess holder;
  holder.start(QStringLiteral("flock"),
               {store.at(QStringLiteral(".lock")), QStringLiteral("-c"), QStringLiteral("echo held; read line")});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("held"));
  packs.remove(41);
  ASSERT_TRUE(removed.wait(10000));
  EXPECT_EQ(removed.at(0).at(0).value<LeftoverLangPacks::Removal>(), LeftoverLangPacks::Removal::storeBusy);
  EXPECT_TRUE(QFile::exists(store.at(QStringLiteral("models/en-de/a1/model.bin"))));
  EXPECT_TRUE(QFile::exists(store.at(QStringLiteral("state.json"))));
  // Its input closed, the holder ends and lets the lock go.
  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(10000));

  packs.remove(41);
  ASSERT_TRUE(removed.wait(10000));
  EXPECT_EQ(removed.at(1).at(0).value<LeftoverLangPacks::Removal>(), LeftoverLangPacks::Removal::removed);
  QStringList left = QDir(store.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  left.sort();
  EXPECT_EQ(left, (QStringList{QStringLiteral(".lock"), QStringLiteral("notes.txt")}));
  EXPECT_TRUE(QFile::exists(store.dir.filePath(QStringLiteral("elsewhere/keep.bin"))));
  EXPECT_EQ(logs.count(QStringLiteral("设置·翻译：删除遗留的本地语言包（41 字节）")), 2);
}

TEST(LeftoverLangPacks, NoAnswerReachesAPaneThatLeftTheScreen) {
  Store store;
  write(store.at(QStringLiteral("models/en-de/a1/model.bin")), 5);
  LeftoverLangPacks packs(store.root());
  QSignalSpy measured(&packs, &LeftoverLangPacks::measured);
  QSignalSpy removed(&packs, &LeftoverLangPacks::removed);
  packs.measure();
  packs.remove(5);
  EXPECT_TRUE(packs.busy());
  packs.cancel();
  EXPECT_FALSE(packs.busy());
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(measured.count(), 0);
  EXPECT_EQ(removed.count(), 0);
}

}  // namespace
}  // namespace kelvane
