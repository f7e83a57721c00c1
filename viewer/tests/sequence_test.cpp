// Forming the sequence a viewer window browses, on real folders.
#include <QDir>
#include <QTemporaryDir>

#include "viewer_sequence.h"
#include "viewer_testing.h"

namespace kelvane {
namespace {

using viewer::testing::fileURL;
using viewer::testing::writeBytes;

// Checks how a list of opened URLs becomes the ordered entries, start index and context that a
// viewer window browses. Most cases use this fixture, which fills a fresh temporary folder before
// each test, passes URLs from it to KVViewerSequence::make and compares the result as paths
// relative to that folder. The remaining cases need no disk: one checks the extension lookup
// directly, the other replaces the file system queries with lambdas. Tests that need more files
// add them first, since make reads the folder when it is called.
class ViewerSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // One byte of "x" is enough content because pictures are recognised here by extension, not by
    // decoding. The names cover mixed case, numbers of different length, a hidden file, a
    // non-picture and a subfolder, which writeBytes creates.
    for (const char* name : {"a.png", "B.jpg", "c10.png", "c9.png", ".hidden.png", "notes.txt", "sub/inner.png"})
      ASSERT_TRUE(writeBytes(at(name), "x"));
  }
  QString at(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
  QUrl url(const QString& relative) const { return fileURL(at(relative)); }
  // relativeFilePath cleans both paths, so "sub/../c9.png" comes back as "c9.png" and expectations
  // don't depend on how a URL was spelled.
  QStringList names(const QList<QUrl>& urls) const {
    QStringList list;
    for (const QUrl& u : urls) list.push_back(QDir(dir_.path()).relativeFilePath(u.toLocalFile()));
    return list;
  }
  QTemporaryDir dir_;
};

TEST_F(ViewerSequence, OneFileOpensItsFolderSortedAsPeopleRead) {
  const auto sequence = KVViewerSequence::make({url("B.jpg")});
  ASSERT_TRUE(sequence);
  // Case is ignored, so B falls between a and c, and digits compare as numbers, so c9 precedes
  // c10. The hidden file, the text file and the subfolder's picture are left out.
  EXPECT_EQ(names(sequence->entries), QStringList({"a.png", "B.jpg", "c9.png", "c10.png"}));
  EXPECT_EQ(sequence->index, 1);
  EXPECT_EQ(sequence->context, KVViewerContext::folder);
}

TEST_F(ViewerSequence, SingleFileCases) {
  ASSERT_TRUE(writeBytes(at("other/x.PNG"), "x"));
  ASSERT_TRUE(writeBytes(at("other/y.JPG"), "x"));
  struct Case {
    const char* opened;
    QStringList entries;
    int index;
  };
  const Case cases[] = {
      // Hidden: not in its folder's listing, so it is shown alone.
      {".hidden.png", {".hidden.png"}, 0},
      // Extensions compare lower-cased.
      {"other/x.PNG", {"other/x.PNG", "other/y.JPG"}, 0},
      // A parent-folder step in the path still finds the file in the listing.
      {"sub/../c9.png", {"a.png", "B.jpg", "c9.png", "c10.png"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    const auto sequence = KVViewerSequence::make({url(c.opened)});
    ASSERT_TRUE(sequence);
    EXPECT_EQ(names(sequence->entries), c.entries);
    EXPECT_EQ(sequence->index, c.index);
    EXPECT_EQ(sequence->context, KVViewerContext::folder);
  }
}

TEST_F(ViewerSequence, SelectionsKeepTheirOrderAndDropDuplicates) {
  // Given in reverse of the folder order, so sorting a selection would fail here.
  auto two = KVViewerSequence::make({url("c10.png"), url("a.png")});
  ASSERT_TRUE(two);
  EXPECT_EQ(names(two->entries), QStringList({"c10.png", "a.png"}));
  EXPECT_EQ(two->index, 0);
  EXPECT_EQ(two->context, KVViewerContext::multiSelect);

  // The same file twice, once through "..": one entry, still a selection.
  auto same = KVViewerSequence::make({url("a.png"), url("sub/../a.png")});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->entries.size(), 1);
  // The context follows the number of URLs passed in, two, not the single entry left after
  // duplicates are dropped.
  EXPECT_EQ(same->context, KVViewerContext::multiSelect);

  // A file and a folder: the file first, then the listing without the file again. Nothing of
  // subfolders is listed.
  ASSERT_TRUE(writeBytes(at("sub/a.png"), "x"));
  auto mixed = KVViewerSequence::make({url("sub/a.png"), url("sub")});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(names(mixed->entries), QStringList({"sub/a.png", "sub/inner.png"}));
  EXPECT_EQ(mixed->context, KVViewerContext::multiSelect);
}

TEST_F(ViewerSequence, FolderNamedLikeAPictureIsListed) {
  // mkpath makes shots.png a directory; it is still listed, as its name has a picture extension.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("album/shots.png"));
  ASSERT_TRUE(writeBytes(at("album/photo.jpg"), "x"));
  const auto sequence = KVViewerSequence::make({url("album")});
  ASSERT_TRUE(sequence);
  EXPECT_EQ(names(sequence->entries), QStringList({"album/photo.jpg", "album/shots.png"}));
  EXPECT_EQ(sequence->context, KVViewerContext::folder);
}

TEST_F(ViewerSequence, NothingViewableGivesNoSequence) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("empty"));
  ASSERT_TRUE(writeBytes(at("texts/a.txt"), "x"));
  EXPECT_FALSE(KVViewerSequence::make({url("empty")}));
  EXPECT_FALSE(KVViewerSequence::make({url("texts")}));
  EXPECT_FALSE(KVViewerSequence::make({url("notes.txt")}));
  // Both names have a viewable extension, so it is their absence from the disk that rules them
  // out.
  EXPECT_FALSE(KVViewerSequence::make({url("gone.png"), url("gone2.png")}));
  EXPECT_FALSE(KVViewerSequence::make({}));
  EXPECT_FALSE(KVViewerSequence::make({url("empty"), url("texts")}));
}

TEST_F(ViewerSequence, ViewableFilterKeepsFoldersAndDuplicates) {
  ASSERT_TRUE(QDir(dir_.path()).mkpath("empty"));
  // Five URLs go in and three come out: notes.txt fails on its extension and gone.png on not
  // existing. The empty folder stays because its contents don't matter at this stage.
  const QList<QUrl> kept =
      KVViewerSequence::viewableURLs({url("empty"), url("notes.txt"), url("a.png"), url("gone.png"), url("a.png")});
  EXPECT_EQ(names(kept), QStringList({"empty", "a.png", "a.png"}));
}

TEST(ViewerSequenceKinds, ByExtensionLowerCased) {
  EXPECT_EQ(viewerMediaKind("JPG"), KVViewerMediaKind::rasterImage);
  EXPECT_EQ(viewerMediaKind("jpeg"), KVViewerMediaKind::rasterImage);
  EXPECT_EQ(viewerMediaKind("avif"), KVViewerMediaKind::rasterImage);
  EXPECT_EQ(viewerMediaKind("Svg"), KVViewerMediaKind::svg);
  EXPECT_EQ(viewerMediaKind("webm"), KVViewerMediaKind::video);
  EXPECT_EQ(viewerMediaKind("qt"), KVViewerMediaKind::video);
  EXPECT_FALSE(viewerMediaKind("txt"));
  EXPECT_FALSE(viewerMediaKind(""));
}

// A fake file manager: the sequence asks it, and only it, about the file system.
TEST(ViewerSequenceFiles, EveryQueryGoesThroughTheFileManager) {
  KVViewerFileManager files;
  // nullopt stands for a path that does not exist. "/pics/a.gif" gets that answer too, yet is
  // expected below, so being in the listing must be enough for an entry.
  files.isDirectory = [](const QString& path) -> std::optional<bool> {
    if (path == "/pics") return true;
    if (path == "/pics/b.png") return false;
    return std::nullopt;
  };
  // Deliberately unsorted: b.png comes first here but ends at index 1 once a.gif is sorted ahead
  // of it and c.txt is dropped.
  files.visibleNames = [](const QString& folder) -> std::optional<QStringList> {
    if (folder == "/pics") return QStringList{"b.png", "a.gif", "c.txt"};
    return std::nullopt;
  };
  const auto sequence = KVViewerSequence::make({QUrl::fromLocalFile("/pics/b.png")}, files);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(sequence->entries, QList<QUrl>({QUrl::fromLocalFile("/pics/a.gif"), QUrl::fromLocalFile("/pics/b.png")}));
  EXPECT_EQ(sequence->index, 1);
}

}  // namespace
}  // namespace kelvane
