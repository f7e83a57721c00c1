// Version ordering, the host-version mapping, and reading the update feed (checked against
// xmllint as an independent XML parser).

#include <QProcess>
#include <QTemporaryDir>

#include "appcast.h"
#include "update_testing.h"
#include "version_comparator.h"

namespace kelvane {
namespace {

// Each pair is compared in both directions, so the sign must flip and equality must hold both
// ways. Parts compare by value (1.10 is above 1.9, 01.2 equals 1.2), an extra number ranks higher
// (1.0.0 above 1.0), and letters rank lower (1.0b1 below 1.0). The part of twenty nines is larger
// than a 64-bit integer can hold and must still rank above 2.
TEST(VersionComparator, OrdersVersionTexts) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.10", "1.9", 1},
      {"1.0.1", "1.0", 1},
      {"1.0", "1.0.0", -1},
      {"1.0b1", "1.0", -1},
      {"1.0b2", "1.0b1", 1},
      {"2.0", "10.0", -1},
      {"1.0", "1.0", 0},
      {"01.2", "1.2", 0},
      {"1.0.0", "1.0a", 1},
      {"1.2.3.4", "1.2.3", 1},
      {"99999999999999999999.1", "2.1", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersionTexts(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersionTexts(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order)
        << c.b << " vs " << c.a;
  }
}

TEST(VersionComparator, MapsTheHostBuildNumberToItsMarketingVersion) {
  struct Case {
    const char* bundle;
    const char* marketing;
    const char* version;
    const char* mapped;
  } cases[] = {
      {"142", "1.4.2", "142", "142"},  // one part: compared as it is
      {"1.4.2.142", "1.4.2", "1.4.2.142", "1.4.2"},
      {"1.4.2.142", "1.4 beta", "1.4.2.142", "1.4.2.142"},
      {"1.4.2.142", "1.4.2", "1.4.2.143", "1.4.2.143"},  // not the host's
  };
  for (const Case& c : cases) {
    const UpdateVersionComparator comparator(QString::fromLatin1(c.bundle), QString::fromLatin1(c.marketing));
    EXPECT_EQ(comparator.mapHostVersion(QString::fromLatin1(c.version)), QString::fromLatin1(c.mapped)) << c.version;
  }
  const UpdateVersionComparator comparator(QStringLiteral("1.4.2.142"), QStringLiteral("1.4.2"));
  // Without the mapping the extra part 142 would rank the host above 1.4.2. With it the two are
  // the same version.
  EXPECT_EQ(comparator.compare(QStringLiteral("1.4.2.142"), QStringLiteral("1.4.2")), 0);
}

// `extra` is placed after the regular enclosure, so a caller can add a second one that overrides
// the first.
QByteArray item(const char* version, const char* platform = "linux-x64", const char* extra = "") {
  const QByteArray signature = QByteArray(64, 's').toBase64();
  return QByteArray("<item><title>Kelvane</title><kelvane:version>") + version +
         "</kelvane:version><kelvane:shortVersion>" + version + "</kelvane:shortVersion><kelvane:platform>" + platform +
         "</kelvane:platform><kelvane:sha256>" + QByteArray(64, 'a') + "</kelvane:sha256><kelvane:edSignature>" +
         signature + "</kelvane:edSignature><enclosure url=\"https://dl.example/k-" + version +
         ".tar.gz\" length=\"100\" type=\"application/gzip\"/>" + extra + "</item>";
}

// The root must bind the kelvane prefix to its namespace, or the prefixed elements in the items
// would be undefined names.
QByteArray feedOf(const QByteArray& items) {
  return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" xmlns:kelvane=\"") +
         kAppcastNamespace + "\"><channel><title>Kelvane</title>" + items + "</channel></rss>";
}

TEST(Appcast, PicksTheNewestItemOfThisPlatformAboveTheHost) {
  const QByteArray document = feedOf(item("1.9") + item("1.10") + item("1.11", "linux-arm64") + item("1.0.5") +
                                     item("../1.12") + item("1.13", "linux-x64", "<enclosure length=\"0\"/>"));
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("feed.xml")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(document);
  file.close();
  KELVANE_REQUIRE_TOOLS("xmllint");
  // The document is well-formed, so items missing from the result were dropped by the feed's rules
  // and not by broken XML.
  EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file.fileName()}), 0);

  const auto items = parseAppcast(document);
  ASSERT_TRUE(items) << items.error().toStdString();
  // "../1.12" is no folder name and the last enclosure's length 0 replaces a good one.
  ASSERT_EQ(items->size(), 4);
  // Index 1 is 1.10 because the feed's order is kept. The linux-arm64 item is among the four, as
  // the platform is looked at only when choosing.
  EXPECT_EQ(items->at(1).enclosureUrl, QUrl(QStringLiteral("https://dl.example/k-1.10.tar.gz")));
  EXPECT_EQ(items->at(1).edSignature, QByteArray(64, 's'));
  const UpdateVersionComparator comparator(QStringLiteral("1.0.0"), QStringLiteral("1.0.0"));
  const auto chosen = chooseAppcastItem(*items, QStringLiteral("linux-x64"), QStringLiteral("1.0.0"), comparator);
  ASSERT_TRUE(chosen);
  // 1.11 is for another platform, and 1.10 ranks above 1.9 and 1.0.5.
  EXPECT_EQ(chosen->version, QStringLiteral("1.10"));
  // An item equal to the host is not above it, so a host at 1.10 is offered nothing.
  EXPECT_FALSE(chooseAppcastItem(*items, QStringLiteral("linux-x64"), QStringLiteral("1.10"), comparator));
}

TEST(Appcast, RefusesDocumentsThatAreNoPlainRss) {
  const QByteArray cases[] = {
      "not xml at all",
      "<rss version=\"2.0\"><channel>",  // cut short
      "<feed><entry/></feed>",
      "<rss version=\"0.91\"><channel/></rss>",
      "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaa\">]><rss version=\"2.0\"><channel>&a;</channel></rss>",
      QByteArray(kMaxAppcastBytes + 1, ' '),
  };
  // Only the first 60 characters go into the failure message, because one of the documents is
  // larger than the feed limit.
  for (const QByteArray& document : cases) EXPECT_FALSE(parseAppcast(document)) << document.left(60).toStdString();
  // A channel without items is a valid answer with an empty list, which is different from a
  // document that cannot be read.
  const auto empty = parseAppcast(feedOf(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
}

}  // namespace
}  // namespace kelvane
