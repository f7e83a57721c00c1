// The copied files of a clipboard: local file URIs only, in order, decoded and otherwise unchanged.
#include <gtest/gtest.h>

#include <QMimeData>

#include "file_selection.h"

namespace kelvane {
namespace {

QStringList paths(const QList<QUrl>& urls) {
  QStringList out;
  for (const QUrl& url : urls) out << url.toLocalFile();
  return out;
}

TEST(FileSelection, UriListKeepsLocalFilesInOrderDecodedAndUntrimmed) {
  const QByteArray list =
      "# copied\r\n"
      "file:///home/u/b.png\r\n"
      "file:///home/u/%E4%B8%AD%E6%96%87.JPG\r\n"
      "file://localhost/home/u/trailing%20\r\n"
      "https://example.com/a.png\r\n"
      "file://otherhost/share/c.png\r\n"
      "file:relative.png\r\n"
      "\r\n"
      "file:///home/u/a%20b.png\n"
      "file:///home/u/q%3Fx%23y.png";
  EXPECT_EQ(paths(localFilesOfUriList(list)),
            (QStringList{"/home/u/b.png", QStringLiteral("/home/u/中文.JPG"), "/home/u/trailing ", "/home/u/a b.png",
                         "/home/u/q?x#y.png"}));
  EXPECT_TRUE(localFilesOfUriList("").isEmpty());
  EXPECT_TRUE(localFilesOfUriList("just some text\n/home/u/a.png").isEmpty());
}

TEST(FileSelection, GnomeCopiedFilesNeedTheirFirstLine) {
  EXPECT_EQ(paths(localFilesOfGnomeCopiedFiles("copy\nfile:///a.png\nfile:///b%20c")), (QStringList{"/a.png", "/b c"}));
  EXPECT_EQ(paths(localFilesOfGnomeCopiedFiles("cut\nfile:///a.png")), QStringList{"/a.png"});
  EXPECT_TRUE(localFilesOfGnomeCopiedFiles("file:///a.png\nfile:///b.png").isEmpty());
}

TEST(FileSelection, MimeDataPrefersTheUriList) {
  QMimeData both;
  both.setData("x-special/gnome-copied-files", "copy\nfile:///from-gnome.png");
  both.setData("text/uri-list", "file:///from-list.png\r\n");
  EXPECT_EQ(paths(localFilesOfMimeData(both)), QStringList{"/from-list.png"});
  QMimeData gnome;
  gnome.setData("x-special/gnome-copied-files", "copy\nfile:///from-gnome.png");
  EXPECT_EQ(paths(localFilesOfMimeData(gnome)), QStringList{"/from-gnome.png"});
  QMimeData text;
  text.setText("/home/u/a.png");
  EXPECT_TRUE(localFilesOfMimeData(text).isEmpty());
}

}  // namespace
}  // namespace kelvane
