#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "file_handle.h"

namespace kelvane {
namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(FileHandleForWriting, WritesOverAnExistingFileFromItsStartWithoutCuttingIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("partial"));
  {
    QFile seed(path);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("0123456789");
  }
  auto handle = fileHandleForWriting(path);
  ASSERT_TRUE(handle.has_value()) << handle.error().message();
  EXPECT_EQ((*handle)->pos(), 0);
  EXPECT_EQ((*handle)->write("ab"), 2);
  ASSERT_TRUE((*handle)->seek(8));
  EXPECT_EQ((*handle)->write("XY"), 2);
  handle->reset();
  EXPECT_EQ(contents(path), QByteArray("ab234567XY"));
}

TEST(FileHandleForWriting, FailsWithTheSystemErrorAndCreatesNothing) {
  QTemporaryDir dir;
  const struct {
    QString path;
    int error;
  } cases[] = {
      {dir.filePath(QStringLiteral("missing")), ENOENT},
      {dir.path(), EISDIR},
      {dir.filePath(QStringLiteral("no/such/folder/file")), ENOENT},
  };
  for (const auto& c : cases) {
    const auto handle = fileHandleForWriting(c.path);
    ASSERT_FALSE(handle.has_value()) << c.path.toStdString();
    EXPECT_EQ(handle.error().value(), c.error) << c.path.toStdString();
    EXPECT_EQ(handle.error().category(), std::system_category());
  }
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing"))));
}

}  // namespace
}  // namespace kelvane
