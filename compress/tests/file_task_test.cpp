/*
 * Tests how dropped files and folders become a list of tasks: the format is read from the
 * extension, folders are walked, hidden files and earlier output are passed over, duplicates are
 * merged and the rest is put in order. Some tests use real temporary folders through
 * KVFileManager::live(), others swap its functions for lambdas to control the listing order or
 * make a size unreadable. collectFileTasks hands back raw task pointers that the caller has to
 * delete, so each intake here sits in an Owned.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "file_task.h"

namespace kelvane {
namespace {

// Makes the parent folders first, as QFile does not create them. The default content is one byte,
// which is the input size expected of collected tasks. A failed ASSERT leaves only this helper,
// not the test that called it.
void touch(const QString& path, const QByteArray& content = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// Deletes the tasks when the test ends, also when an ASSERT leaves it early. Do not copy one that
// holds tasks: both copies would delete the same pointers.
struct Owned {
  KVIntake intake;
  ~Owned() {
    for (auto* t : intake.tasks) delete t;
  }
};

// Sorted, so tests that use it do not depend on the order of intake, which has a test of its own
// below.
QStringList displayPaths(const KVIntake& intake) {
  QStringList out;
  for (auto* t : intake.tasks) out << t->displayPath;
  out.sort();
  return out;
}

TEST(FileTask, FormatsAndRejections) {
  // Case in the extension does not matter, and heif and tif fold into heic and tiff.
  EXPECT_EQ(inputFormatFromUrl(QUrl::fromLocalFile("/x/a.JPG")), KVInputFormat::jpeg);
  EXPECT_EQ(inputFormatFromUrl(QUrl::fromLocalFile("/x/a.heif")), KVInputFormat::heic);
  EXPECT_EQ(inputFormatFromUrl(QUrl::fromLocalFile("/x/a.tif")), KVInputFormat::tiff);
  EXPECT_EQ(inputFormatFromUrl(QUrl::fromLocalFile("/x/a.svg")), KVInputFormat::svg);
  EXPECT_FALSE(inputFormatFromUrl(QUrl::fromLocalFile("/x/noext")));
  // Raw values, unlike extensions, are matched with their case: "PNG" is known and "png" is not.
  EXPECT_FALSE(inputFormatFromRawValue("png"));
  EXPECT_EQ(inputFormatFromRawValue("PNG"), KVInputFormat::png);
  EXPECT_EQ(rasterExtensions().size(), 11);
  EXPECT_FALSE(rasterExtensions().contains("svg"));
  EXPECT_EQ(imageExtensions(), rasterExtensions() + QSet<QString>{"svg"});

  KVFileTask ok(QUrl::fromLocalFile("/x/a.JPG"), "a.JPG", 10);
  EXPECT_EQ(ok.status(), KVTaskStatus::queued);
  EXPECT_FALSE(ok.rejection());
  // An unsupported extension still makes a valid task object, but one rejected from the start that
  // holds the extension in upper case.
  KVFileTask psd(QUrl::fromLocalFile("/x/scan.psd"), "scan.psd", 10);
  EXPECT_EQ(psd.status(), KVTaskStatus::rejected);
  ASSERT_TRUE(psd.rejection());
  EXPECT_EQ(psd.rejection()->extension, "PSD");
  EXPECT_TRUE(psd.rejection()->localizedMessage().contains("PSD"));
  EXPECT_NE(ok.id, psd.id);
}

TEST(FileTask, ConversionNotes) {
  EXPECT_FALSE(conversionNote(KVConcreteFormat::jpeg, KVInputFormat::jpeg));
  auto bmp = conversionNote(KVConcreteFormat::png, KVInputFormat::bmp);
  ASSERT_TRUE(bmp);
  // A percent sign left in the note would mean that a placeholder was not filled in.
  EXPECT_FALSE(bmp->contains("%"));
  auto heic = conversionNote(KVConcreteFormat::webp, KVInputFormat::heic);
  ASSERT_TRUE(heic);
  // The note names the source format before the new one.
  EXPECT_LT(heic->indexOf("HEIC"), heic->indexOf("WebP"));
}

// Of seven files two become tasks. The hidden entries and the _compressed folders at either depth
// are passed over without being counted, so notes.txt alone makes up the unsupported count of 1.
TEST(FileTask, IntakeOfAFolderTree) {
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/drop";
  touch(root + "/x.png");
  touch(root + "/.hidden.png");
  touch(root + "/.hiddendir/z.png");
  touch(root + "/sub/y.webp");
  touch(root + "/_compressed/x.png");
  touch(root + "/deep/_compressed/w.png");
  touch(root + "/notes.txt");
  Owned o;
  o.intake = collectFileTasks({QUrl::fromLocalFile(root)}, KVFileManager::live());
  EXPECT_EQ(displayPaths(o.intake), QStringList({"sub/y.webp", "x.png"}));
  EXPECT_EQ(o.intake.unsupportedCount, 1);
  ASSERT_EQ(o.intake.sourceFolders.size(), 1u);
  for (auto* t : o.intake.tasks) {
    EXPECT_EQ(t->status(), KVTaskStatus::queued);
    EXPECT_EQ(t->inputSize, 1u);
  }
}

TEST(FileTask, CompressedFolderRuleLooksOnlyBelowTheDroppedFolder) {
  // A folder dropped from inside an earlier output folder still has its images collected.
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/_compressed/batch";
  touch(root + "/a.png");
  Owned o;
  o.intake = collectFileTasks({QUrl::fromLocalFile(root)}, KVFileManager::live());
  EXPECT_EQ(displayPaths(o.intake), QStringList({"a.png"}));
}

TEST(FileTask, IntakeOfFilesDuplicatesAndMissingPaths) {
  QTemporaryDir tmp;
  const QString root = tmp.path();
  touch(root + "/a.JPG");
  touch(root + "/b.psd");
  Owned o;
  // a.JPG arrives three times, twice by path and once through the folder, and still gives one
  // task.
  o.intake = collectFileTasks(
      {QUrl::fromLocalFile(root + "/a.JPG"), QUrl::fromLocalFile(root + "/b.psd"),
       QUrl::fromLocalFile(root + "/gone.png"), QUrl::fromLocalFile(root + "/a.JPG"), QUrl::fromLocalFile(root)},
      KVFileManager::live());
  ASSERT_EQ(o.intake.tasks.size(), 1u);
  EXPECT_EQ(o.intake.tasks[0]->format, KVInputFormat::jpeg);
  // The first occurrence decides the display path.
  EXPECT_EQ(o.intake.tasks[0]->displayPath, "a.JPG");
  // b.psd dropped directly and again inside the folder.
  EXPECT_EQ(o.intake.unsupportedCount, 2);
  // a.JPG, b.psd, a.JPG (parents) and the folder; the missing path adds nothing.
  EXPECT_EQ(o.intake.sourceFolders.size(), 4u);
}

// The disk lists a folder in an order of its own; intake lists it as people read the names.
TEST(FileTask, AFoldersImagesComeInNaturalNameOrder) {
  // Digits compare as numbers, so 9 comes before 10, and letter case is ignored. Files and
  // subfolders are sorted together, which puts z.png after everything in sub and sub2.
  const QStringList natural{"Shot-1.png",  "shot-2.png",   "shot-9.png", "shot-10.png", "SHOT-100.png",
                            "sub/a-2.png", "sub/a-10.png", "sub/b.png",  "sub2/a.png",  "z.png"};
  QStringList disk = natural;
  std::reverse(disk.begin(), disk.end());
  // With two entries swapped the listing is no longer a plain reversal, so turning it round would
  // not be enough to pass.
  std::swap(disk[0], disk[5]);
  KVFileManager fm;
  fm.itemAt = [](const QString& path) { return KVFileManager::Item{true, path == "/drop"}; };
  fm.enumerate = [&disk](const QString&) {
    std::vector<KVFileManager::Entry> entries;
    for (const QString& name : disk) entries.push_back({"/drop/" + name, true, true});
    return std::optional(entries);
  };
  fm.sizeOf = [](const QString&) { return std::optional<std::uint64_t>(1); };
  Owned o;
  o.intake = collectFileTasks({QUrl::fromLocalFile("/drop")}, fm);
  QStringList order;
  for (auto* t : o.intake.tasks) order << t->displayPath;
  EXPECT_EQ(order, natural);
}

// A file that exists but whose size cannot be read stays in the intake with size 0 instead of
// being dropped.
TEST(FileTask, UnreadableSizeBecomesZero) {
  KVFileManager fm;
  fm.itemAt = [](const QString&) { return KVFileManager::Item{true, false}; };
  fm.enumerate = [](const QString&) { return std::nullopt; };
  fm.sizeOf = [](const QString&) { return std::nullopt; };
  Owned o;
  o.intake = collectFileTasks({QUrl::fromLocalFile("/nowhere/p.png")}, fm);
  ASSERT_EQ(o.intake.tasks.size(), 1u);
  EXPECT_EQ(o.intake.tasks[0]->inputSize, 0u);
}

TEST(FileTask, RelativeDisplayPath) {
  EXPECT_EQ(relativeDisplayPath(QUrl::fromLocalFile("/a/b/c/d.png"), QUrl::fromLocalFile("/a/b")), "c/d.png");
  // Paths are cleaned before they are compared: /a/b/./c/../d.png becomes /a/b/d.png, and the
  // slash ending the base makes no difference.
  EXPECT_EQ(relativeDisplayPath(QUrl::fromLocalFile("/a/b/./c/../d.png"), QUrl::fromLocalFile("/a/b/")), "d.png");
  EXPECT_FALSE(relativeDisplayPath(QUrl::fromLocalFile("/a/x/d.png"), QUrl::fromLocalFile("/a/b")));
  // A path equal to the base has nothing left to show, so it gives no value.
  EXPECT_FALSE(relativeDisplayPath(QUrl::fromLocalFile("/a/b"), QUrl::fromLocalFile("/a/b")));
}

}  // namespace
}  // namespace kelvane
