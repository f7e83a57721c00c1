// The causes of a file that cannot be read, told apart from the file system and the picture's
// header, and the sentence of each.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "desktop_testing.h"
#include "l10n.h"
#include "unreadable_file.h"

namespace kelvane {
namespace {

using Cause = KVUnreadableCause;

class UnreadableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Open to everyone, so that each file's own mode decides who reads it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  }
  QString put(const char* name, const QByteArray& bytes, mode_t mode = 0644) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(UnreadableFile, EachCauseIsToldApartAndAReadableFileHasNone) {
  const QByteArray png = test::pngClaimingSize(1, 1);
  const QString fifo = dir.filePath("fifo.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  struct Case {
    QString path;
    std::optional<Cause> files;  // what the file system tells
    Cause image;                 // what a picture that did not decode is put down to
  };
  const Case cases[] = {
      {put("fine.png", png), std::nullopt, Cause::damaged},
      {dir.filePath("gone.png"), Cause::missing, Cause::missing},
      {put("locked.png", png, 0), Cause::noPermission, Cause::noPermission},
      {put("empty.png", {}), Cause::empty, Cause::empty},
      {put("huge.png", test::pngClaimingSize(60000, 60000)), std::nullopt, Cause::tooLarge},
      // Over libheif's own limit, and within it but over ours; HEIF has no reader in Qt.
      {put("huge.avif", test::avifClaimingSize(60000, 60000)), std::nullopt, Cause::tooLarge},
      {put("large.heic", test::avifClaimingSize(20000, 20000)), std::nullopt, Cause::tooLarge},
      {put("small.avif", test::avifClaimingSize(16, 16).left(200)), std::nullopt, Cause::damaged},
      {put("torn.png", png.left(20) + QByteArray(40, '\x7F')), std::nullopt, Cause::damaged},
      {dir.path(), Cause::damaged, Cause::damaged},
      {fifo, Cause::damaged, Cause::damaged},  // never blocks waiting for a writer
  };
  const test::ActingAsOrdinaryUser ordinary;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(unreadableCause(c.path), c.files);
    EXPECT_EQ(undecodableImageCause(c.path), c.image);
  }
}

TEST(UnreadableMessage, EveryCauseHasASentenceOfItsOwn) {
  QSet<QString> seen;
  for (Cause c : {Cause::missing, Cause::noPermission, Cause::empty, Cause::tooLarge, Cause::damaged}) {
    const QString text = unreadableMessage(c);
    EXPECT_FALSE(text.startsWith(QStringLiteral("desktop."))) << text.toStdString();
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 5);
}

}  // namespace
}  // namespace kelvane
