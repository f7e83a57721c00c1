#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "desktop_testing.h"
#include "handoff.h"

namespace kelvane::finder {
namespace {

using Paths = std::vector<std::string>;

// Gives each test a fresh directory holding image files, non-images and two folders, one of them
// named like an image. The directory is deleted with the fixture.
class SelectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    for (const char* file : {"A.JPG", "b.png", "notes.txt", "logo.svg", ".png"}) touch(file);
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("album")));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("x.png")));
  }
  // Only joins the strings, so a test can also name an entry that SetUp never created, such as
  // gone.webp.
  std::string at(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  void touch(const char* name) {
    QFile file(QString::fromStdString(at(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QTemporaryDir dir_;
};

TEST_F(SelectionFixture, SplitsAndFiltersPerAction) {
  // A.JPG and b.png are images whatever their case; a folder is a folder even when named x.png;
  // an image that has vanished still counts by its name; text, SVG and a bare ".png" never do.
  const Paths selection{at("A.JPG"), at("album"),     at("x.png"),    at("gone.webp"),
                        at("b.png"), at("notes.txt"), at("logo.svg"), at(".png")};
  // Both lists keep the selection's order: gone.webp stays between A.JPG and b.png although it is
  // not on disk.
  EXPECT_EQ(splitSelection(selection),
            (Selection{{at("A.JPG"), at("gone.webp"), at("b.png")}, {at("album"), at("x.png")}}));

  struct Case {
    Action action;
    Paths expected;
  };
  const Case cases[] = {
      // The image actions filter by extension alone: the folder named x.png goes along.
      {Action::compress, {at("A.JPG"), at("x.png"), at("gone.webp"), at("b.png")}},
      {Action::towebp, {at("A.JPG"), at("x.png"), at("gone.webp"), at("b.png")}},
      // The batch action keeps existing folders only.
      {Action::batch, {at("album"), at("x.png")}},
  };
  for (const Case& c : cases) EXPECT_EQ(itemsForAction(c.action, selection), c.expected) << actionWord(c.action);

  EXPECT_EQ(splitSelection({at("notes.txt"), at("logo.svg")}), Selection{});
  EXPECT_TRUE(itemsForAction(Action::compress, {at("notes.txt"), at("logo.svg")}).empty());
}

TEST(HandOffUrl, CarriesEveryPathAsBytesInOrder) {
  const Paths paths{"/tmp/a b.png",      "/tmp/x&path=/etc/passwd#.png",
                    "/tmp/100%+50%.jpg", "/tmp/line\nbreak.png",
                    "/tmp/\xff\xfe.png", "/tmp/中文.webp"};
  const std::string url = handOffUrl(Action::towebp, paths);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(url.rfind("kelvane://towebp?path=", 0), 0u) << url;
  // Only the query's own separators stand bare.
  EXPECT_EQ(std::count(url.begin(), url.end(), '&'), 5);
  EXPECT_EQ(url.find_first_of(" #\n+"), std::string::npos) << url;

  // Read back independently: by Qt's URL parser for the UTF-8 names, by hand for the bytes.
  const QUrl parsed(QString::fromStdString(url));
  EXPECT_EQ(parsed.scheme(), QStringLiteral("kelvane"));
  EXPECT_EQ(parsed.host(), QStringLiteral("towebp"));
  const QStringList values = QUrlQuery(parsed).allQueryItemValues(QStringLiteral("path"), QUrl::FullyDecoded);
  ASSERT_EQ(values.size(), 6);
  EXPECT_EQ(values[1], QStringLiteral("/tmp/x&path=/etc/passwd#.png"));
  EXPECT_EQ(values[5], QStringLiteral("/tmp/中文.webp"));
  // Each item starts with "path=", five characters, which mid(5) below drops. The \xff\xfe name is
  // not valid UTF-8, so only this byte-level decoding can compare it exactly.
  const QList<QByteArray> items = QByteArray::fromStdString(url).split('?').at(1).split('&');
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(QByteArray::fromPercentEncoding(items[qsizetype(i)].mid(5)).toStdString(), paths[i]) << i;
  EXPECT_EQ(handOffUrl(Action::batch, {"/"}), "kelvane://batch?path=/");
}

TEST(UriList, TakesLocalFilesOnly) {
  struct Case {
    std::string uris;
    Paths expected;
  };
  // Entries are split before escapes are decoded: %0A stays inside a name, while a literal \n or
  // \r\n ends the entry. %FF becomes one raw byte, with no UTF-8 check.
  const Case cases[] = {
      {"file:///tmp/a%20b.png\nfile:///tmp/line%0Abreak.png\n", {"/tmp/a b.png", "/tmp/line\nbreak.png"}},
      {"file://localhost/tmp/%FF.png\r\n", {"/tmp/\xff.png"}},
      // Remote and virtual locations, malformed escapes and NUL bytes are not local paths.
      {"sftp://host/tmp/a.png\nfile://other/tmp/b.png\ntrash:///c.png\nfile:///tmp/%G1.png\nfile:///tmp/%00.png\n"
       "file:///tmp/%2",
       {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pathsFromUriList(c.uris), c.expected) << c.uris;
}

TEST(HelperRequest, IsTheProgramsWireFormat) {
  const std::string bytes = encodeHelperRequest("/home/u", "kelvane://batch?path=/a");
  // Lengths are 4 bytes, big-endian. 0x2b is the 43 bytes that follow it: 1 + 4 + 7 + 4 + 4 + 23,
  // where 7 is the length of "/home/u" and 0x17 that of the URL. The explicit 28 is needed because
  // the literal holds NUL bytes, at which a plain C string would end.
  const std::string expected =
      std::string("KVI1\0\0\0\x2b\x01\0\0\0\x07/home/u\0\0\0\x01\0\0\0\x17", 28) + "kelvane://batch?path=/a";
  EXPECT_EQ(bytes, expected);
}

struct LogLine {
  LogLevel level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

TEST_F(SelectionFixture, RunLogsTheSplitAndTheHandOff) {
  std::vector<LogLine> lines;
  HelperEnvironment environment;
  environment.workingDirectory = dir_.path().toStdString();
  environment.socketPath = at("no-such.sock");
  environment.program = at("no-such-program");
  environment.log = [&lines](LogLevel level, const std::string& text) { lines.push_back({level, text}); };

  // Nothing runs and the program cannot be started: the hand-off fails and says so.
  EXPECT_EQ(runHelper({"compress", "--", "A.JPG", at("album"), "b.png"}, std::nullopt, environment), 1);
  EXPECT_EQ(lines, (std::vector<LogLine>{{LogLevel::info, "构建右键菜单：选中 3 项（图片 2 / 文件夹 1）"},
                                         {LogLevel::info, "openMainApp action=compress 路径数=2 唤起失败"}}));

  // Nothing usable: no hand-off and no hand-off line.
  lines.clear();
  // batch takes folders and none is selected, so the run ends with 0 before any hand-off is tried.
  EXPECT_EQ(runHelper({"batch", at("notes.txt"), at("b.png")}, std::nullopt, environment), 0);
  EXPECT_EQ(lines, (std::vector<LogLine>{{LogLevel::info, "构建右键菜单：选中 2 项（图片 1 / 文件夹 0）"}}));

  lines.clear();
  // With --nautilus the selection comes from the URI list argument. A list with only remote
  // entries and an absent list both count as an empty selection: exit code 0 and one log line per
  // run.
  EXPECT_EQ(runHelper({"--nautilus", "towebp"}, std::string("sftp://h/x.png\n"), environment), 0);
  EXPECT_EQ(runHelper({"--nautilus", "towebp"}, std::nullopt, environment), 0);
  EXPECT_EQ(lines.size(), 2u);

  lines.clear();
  // A missing or unknown action word gives exit code 2, before anything is logged.
  EXPECT_EQ(runHelper({}, std::nullopt, environment), 2);
  EXPECT_EQ(runHelper({"shrink", at("b.png")}, std::nullopt, environment), 2);
  EXPECT_EQ(runHelper({"--nautilus"}, std::nullopt, environment), 2);
  EXPECT_TRUE(lines.empty());
}

TEST(Journal, SendsOneEntryInTheNativeProtocol) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/journal.sock";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Zero-initialised, so the copied path is followed by the NUL that ends it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads one datagram without blocking: if nothing was sent, the result is empty and the
  // comparison fails instead of the test hanging.
  const auto receive = [fd] {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  };
  journalLogTo(path, LogLevel::error, "openMainApp 构造 URL 失败 action=batch");
  EXPECT_EQ(receive(),
            "MESSAGE=openMainApp 构造 URL 失败 action=batch\nPRIORITY=3\nSYSLOG_IDENTIFIER=ai.kelvane.desktop.finder\n"
            "KELVANE_CATEGORY=ext\n");
  // A line break cannot forge a field of its own.
  journalLogTo(path, LogLevel::info, "a\nPRIORITY=0");
  // The message ends at its line break, and the next field is the real priority, 6 for info.
  EXPECT_EQ(receive().rfind("MESSAGE=a\nPRIORITY=6\n", 0), 0u);
  ::close(fd);
}

}  // namespace
}  // namespace kelvane::finder
