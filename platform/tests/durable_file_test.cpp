#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "durable_file.h"

namespace kelvane::durable_file {
namespace {

const QString kPrefix = QStringLiteral(".test-tmp-");

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& data, mode_t mode = 0644) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(data), data.size());
  f.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct stat statOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st;
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class DurableFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
  QTemporaryDir dir;
};

// The new bytes arrive by rename: a reader holding the old file keeps reading the old bytes, never
// a half-written mix, and the name keeps the old file's mode.
TEST_F(DurableFile, ReplacesByRenameKeepingTheMode) {
  put(at("doc.txt"), "old contents", 0640);
  const int oldFd = ::open(QFile::encodeName(at("doc.txt")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(oldFd, 0);

  Steps steps = Steps::live();
  const auto liveWrite = steps.writeAll;
  QString temporary;
  mode_t temporaryMode = 0;
  steps.writeAll = [&](int fd, const char* data, std::size_t size) {
    struct stat st {};
    ::fstat(fd, &st);
    temporaryMode = st.st_mode & 07777;
    const QStringList names = QDir(dir.path()).entryList({kPrefix + "*"}, QDir::Files | QDir::Hidden);
    if (names.size() == 1) temporary = names.first();
    return liveWrite(fd, data, size);
  };
  const auto attributes = attributesOf(at("doc.txt"), true);
  ASSERT_TRUE(attributes);
  auto written = write(steps, "new contents", at("doc.txt"), Placement::replace, *attributes, kPrefix);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, at("doc.txt"));
  EXPECT_EQ(readAll(at("doc.txt")), "new contents");
  EXPECT_EQ(statOf(at("doc.txt")).st_mode & 07777, 0640u);

  char buffer[32] = {};
  EXPECT_EQ(::pread(oldFd, buffer, sizeof buffer, 0), 12);
  EXPECT_EQ(QByteArray(buffer), "old contents");
  ::close(oldFd);

  // Written privately beside the target under the prefix and an upper-case UUID, then gone.
  EXPECT_EQ(temporaryMode, 0600u);
  static const QRegularExpression uuidName("^" + QRegularExpression::escape(kPrefix) +
                                           "[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$");
  EXPECT_TRUE(uuidName.match(temporary).hasMatch()) << temporary.toStdString();
  EXPECT_EQ(entries(dir.path()), QStringList{"doc.txt"});
}

// A new name never replaces a file: the first free numbered sibling is taken, also when the name
// was taken after the caller looked.
TEST_F(DurableFile, ANewNameNeverOverwritesAnExistingFile) {
  struct Case {
    QStringList taken;
    const char* written;
  };
  const Case cases[] = {
      {{}, "shot.png"},
      {{"shot.png"}, "shot-1.png"},
      {{"shot.png", "shot-1.png"}, "shot-2.png"},
  };
  for (const Case& c : cases) {
    QTemporaryDir folder;
    for (const QString& name : c.taken) put(folder.path() + "/" + name, name.toUtf8());
    auto written = write(Steps::live(), "output", folder.path() + "/shot.png", Placement::claimFreeName,
                         freshAttributes(), kPrefix);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, folder.path() + "/" + c.written);
    EXPECT_EQ(readAll(*written), "output");
    for (const QString& name : c.taken) EXPECT_EQ(readAll(folder.path() + "/" + name), name.toUtf8());
  }

  Steps racing = Steps::live();
  const auto livePublish = racing.publish;
  racing.publish = [&](const QString& from, const QString& to) {
    if (to == at("late.png") && !QFile::exists(to)) put(to, "the other writer");
    return livePublish(from, to);
  };
  auto written = write(racing, "output", at("late.png"), Placement::claimFreeName, freshAttributes(), kPrefix);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, at("late-1.png"));
  EXPECT_EQ(readAll(at("late.png")), "the other writer");
}

TEST(DurableFileNames, NumberedSiblings) {
  EXPECT_EQ(numberedFileName("photo.png", 2), "photo-2.png");
  EXPECT_EQ(numberedFileName("archive.tar.gz", 1), "archive.tar-1.gz");
  EXPECT_EQ(numberedFileName("README", 3), "README-3");
  EXPECT_EQ(numberedFileName(".hidden", 1), ".hidden-1");
}

// Whatever step fails, the original is as it was and nothing else is left in the folder.
TEST_F(DurableFile, AFailedStepLeavesTheOriginalIntact) {
  struct Case {
    const char* name;
    std::function<void(Steps&)> breakStep;
    Placement placement;
    Failure expected;
  };
  using Stage = Failure::Stage;
  const Case cases[] = {
      {"disk full",
       [](Steps& s) { s.writeAll = [](int, const char*, std::size_t) { return ENOSPC; }; },
       Placement::replace,
       {Stage::temporaryFile, ENOSPC}},
      {"file sync fails",
       [](Steps& s) { s.syncFile = [](int) { return EIO; }; },
       Placement::replace,
       {Stage::temporaryFile, EIO}},
      {"rename refused",
       [](Steps& s) { s.replace = [](const QString&, const QString&) { return EACCES; }; },
       Placement::replace,
       {Stage::rename, EACCES}},
      {"new name refused",
       [](Steps& s) { s.publish = [](const QString&, const QString&) { return EACCES; }; },
       Placement::claimFreeName,
       {Stage::rename, EACCES}},
      {"folder sync fails after a new name",
       [](Steps& s) { s.syncFolder = [](const QString&) { return EIO; }; },
       Placement::claimFreeName,
       {Stage::folderSync, EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    const QString original = folder.path() + "/data.bin";
    put(original, "the original", 0604);
    Steps steps = Steps::live();
    c.breakStep(steps);

    auto written = write(steps, "replacement", original, c.placement, freshAttributes(), kPrefix);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.expected);
    EXPECT_EQ(readAll(original), "the original");
    EXPECT_EQ(statOf(original).st_mode & 07777, 0604u);
    EXPECT_EQ(entries(folder.path()), QStringList{"data.bin"});
  }

  // A folder that does not exist fails at the temporary file, with the system's reason.
  auto written = write(Steps::live(), "x", at("missing/data.bin"), Placement::replace, freshAttributes(), kPrefix);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (Failure{Failure::Stage::temporaryFile, ENOENT}));
  EXPECT_FALSE(errorText(ENOENT).isEmpty());
}

// Attributes come from regular files only; a fresh file follows the umask.
// A caller-chosen temporary name is the one used, so a caller who noted it can find it; a name
// that is not one plain file name is refused before anything is written.
TEST_F(DurableFile, AChosenTemporaryNameIsTheOneWritten) {
  put(at("photo.png"), "old");
  Steps steps = Steps::live();
  QStringList seen;
  steps.replace = [&](const QString& from, const QString& to) {
    seen << entries(dir.path());
    return Steps::live().replace(from, to);
  };
  const Attributes attributes = freshAttributes();
  auto written = writeThrough(steps, "new", at("photo.png"), Placement::replace, attributes, ".kelvane-tmp-NOTED");
  ASSERT_TRUE(written);
  EXPECT_EQ(seen, QStringList({".kelvane-tmp-NOTED", "photo.png"}));
  EXPECT_EQ(readAll(at("photo.png")), "new");
  for (const QString& bad : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(".")}) {
    auto refused = writeThrough(steps, "x", at("photo.png"), Placement::replace, attributes, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (Failure{Failure::Stage::temporaryFile, EINVAL}));
  }
  EXPECT_EQ(entries(dir.path()), QStringList({"photo.png"}));
  EXPECT_EQ(readAll(at("photo.png")), "new");
}

TEST_F(DurableFile, AttributesOfRegularFilesAndFreshFiles) {
  put(at("file"), "x", 0751);
  ASSERT_EQ(::symlink("file", QFile::encodeName(at("link")).constData()), 0);
  QDir().mkdir(at("folder"));

  const auto file = attributesOf(at("file"), false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->mode, 0751u);
  ASSERT_TRUE(file->owner);
  EXPECT_EQ(file->owner->first, ::geteuid());
  EXPECT_EQ(attributesOf(at("link"), true), file);
  EXPECT_FALSE(attributesOf(at("link"), false));
  EXPECT_FALSE(attributesOf(at("folder"), true));
  EXPECT_FALSE(attributesOf(at("absent"), true));

  const mode_t previous = ::umask(027);
  const Attributes fresh = freshAttributes();
  auto written = write(Steps::live(), "x", at("new"), Placement::claimFreeName, fresh, kPrefix);
  ::umask(previous);
  EXPECT_EQ(fresh, (Attributes{0640, std::nullopt}));
  ASSERT_TRUE(written);
  EXPECT_EQ(statOf(*written).st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace kelvane::durable_file
