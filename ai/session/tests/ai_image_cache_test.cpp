// The disk cache over a folder of its own, the live fetcher against the fake API server on
// 127.0.0.1 and a virtual clock: names, expiry, shared files of signed URLs, the byte budget, the
// index read back with bad entries, failures of the download, the conversation files, removal that
// stays inside the folder, the owner key, and files that survive a writer killed at random moments.
#include "ai_image_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include "fake_api_qt.h"
#include "file_environment.h"
#include "locations.h"

namespace kelvane {
namespace {

// Runs the image cache over a temporary folder with a fake HTTP server and a clock that moves only
// when told, and checks both what the cache answers and what lies on disk. The Cache fixture ties
// these together: a test serves a body under a path, loads it through the cache, moves the clock
// or changes the body, and loads again to see whether the disk or the server answered. Reopening
// the cache over the same folder stands for a restart, and files planted before reopening stand
// for damage. The last test uses a separate writer process, kills it, and checks its folder
// through a new cache that cannot download.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;
// A whole second, so that the expiry test can count milliseconds from it. It shows up in the index
// as lastAccess 1800000000.
const WallTime kStart = WallTime{} + std::chrono::seconds(1'800'000'000);

// A missing or unreadable file gives empty bytes, the same as an empty file, so tests that care
// about the difference also check that the file exists.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the function returns, so a cache opened afterwards sees the full
// content. A failed assertion leaves only this helper; the test itself goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// In the map's order, which is by name, so expected lists are written sorted and not in the order
// of loading.
std::vector<std::string> keysOf(const std::map<QString, AIImageCache::Entry>& index) {
  std::vector<std::string> keys;
  for (const auto& [name, entry] : index) keys.push_back(name.toStdString());
  return keys;
}

// The bytes, or the error.
std::expected<QByteArray, AIClientError> loadNow(AIImageCache& cache, const QString& url,
                                                 std::optional<qint64> expiresAt = {},
                                                 std::optional<QString> sessionId = {}) {
  // Runs the event loop until the load has ended, which lets the tests treat it as a plain call.
  // Of a successful result only the bytes are passed on.
  auto loaded = test::finish(cache.load(url, expiresAt, std::move(sessionId)));
  if (!loaded) return std::unexpected(loaded.error());
  return loaded->data;
}

// The cache is declared last and so is destroyed first, while the folder, the server and the clock
// it was given still exist.
struct Cache {
  QTemporaryDir folder;
  test::FakeApiServer server;
  VirtualClock clock{kStart};
  std::unique_ptr<AIImageCache> cache;

  explicit Cache(qint64 byteLimit = 1 << 20, AIImageFetcher::Options options = {}) { open(byteLimit, options); }
  void open(qint64 byteLimit = 1 << 20, AIImageFetcher::Options options = {}) {
    // The old instance goes before the new one is built; assigning alone would create the new one
    // first and have two caches on one folder for a moment. The clock is not reset, so time runs
    // on across a reopening.
    cache.reset();
    // The 50 is the number of conversations the cache keeps, which the test with sixty of them
    // depends on.
    cache = std::make_unique<AIImageCache>(root(), byteLimit, 50, AIImageFetcher::live(options), clock);
  }
  // A folder inside the temporary one, so the cache's own root is not created by the fixture.
  QString root() const { return folder.path() + QStringLiteral("/AIImage"); }
  QString url(const std::string& path) const { return QString::fromStdString(server.baseUrl() + path); }
  void serve(const std::string& path, const std::string& body) { server.set(path, test::FakeResponse::bytes(body)); }
  std::expected<QByteArray, AIClientError> load(const std::string& path, std::optional<qint64> expiresAt = {},
                                                std::optional<QString> sessionId = {}) {
    return loadNow(*cache, url(path), expiresAt, std::move(sessionId));
  }
  // Compares whole paths. The server's list holds them without the query, so a load of
  // /o/a.png?sig=1 counts under /o/a.png.
  std::size_t downloads(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& seen : server.paths()) count += seen == path;
    return count;
  }
};

// Characters outside the accepted set are dropped, not replaced, and a name that ends up empty,
// "." or ".." becomes "_". So "../../etc/passwd" loses its slashes and gives "....etcpasswd", a
// plain name. No percent decoding happens here: "%2E%2E" only loses its percent signs.
TEST(AIImageCacheNames, FilterKeepsSafeCharactersPerGrapheme) {
  const struct {
    QString in;
    const char* out;
  } cases[] = {
      {QString(), "_"},
      {QStringLiteral("."), "_"},
      {QStringLiteral(".."), "_"},
      {QStringLiteral("..."), "..."},
      {QStringLiteral("%2E%2E"), "2E2E"},
      {QStringLiteral("a/b"), "ab"},
      {QStringLiteral("../../etc/passwd"), "....etcpasswd"},
      {QStringLiteral("cafe\u0301.png"), "caf.png"},  // e with a combining accent is one character
      {QStringLiteral("caf\u00e9-1_x.PNG"), "caf-1_x.PNG"},
      {QStringLiteral("\u56fe\u7247"), "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(AIImageCache::fileName(c.in).toStdString(), c.out) << c.in.toStdString();
}

// Unlike the bare filter, a URL's path is decoded first: "%2E%2E" becomes ".." and then "_", where
// the filter alone would give "2E2E". Query and fragment play no part in the name.
TEST(AIImageCacheNames, UrlNamesComeFromTheLastPathComponentOfTakenUrls) {
  const struct {
    const char* url;
    std::optional<std::string> name;
  } cases[] = {
      {"https://cdn.example/o/a.png?sig=1&exp=2", "a.png"},
      {"https://cdn.example/o/a.png#x", "a.png"},
      {"https://cdn.example/", "_"},
      {"https://cdn.example", "_"},
      {"https://cdn.example/img/%2E%2E", "_"},
      {"https://cdn.example/img/%2F..", "_"},
      {"http://127.0.0.1:8/x/b.webp", "b.webp"},
      {"http://cdn.example/a.png", std::nullopt},  // plain http away from the loopback
      {"ftp://127.0.0.1/a.png", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto name = AIImageCache::fileNameOfUrl(QString::fromUtf8(c.url));
    // No name means the URL is refused, while "_" is the name of an accepted URL whose path yields
    // nothing usable. The two must not be mixed up.
    EXPECT_EQ(name ? std::optional(name->toStdString()) : std::nullopt, c.name) << c.url;
  }
}

TEST(AIImageCache, SignedUrlsOfOneObjectShareAFileAndLaterLoadsComeFromDisk) {
  Cache c;
  c.serve("/o/a.png", "first");
  ASSERT_EQ(c.load("/o/a.png?sig=1"), QByteArray("first"));
  // The server's body changes after the first load, so a later "first" proves that the bytes came
  // from disk.
  c.serve("/o/a.png", "second");
  EXPECT_EQ(c.load("/o/a.png?sig=2&exp=9"), QByteArray("first"));
  EXPECT_EQ(c.downloads("/o/a.png"), 1u);
  // This signature was never loaded; the answer rests on the name a.png alone.
  EXPECT_TRUE(c.cache->isCached(c.url("/o/a.png?sig=3")));
  // The index checked below gives 5 bytes for "first" and the start time as the last access, since
  // the clock has not moved. An entry without an expiry or a conversation has no field for either.
  EXPECT_EQ(fileBytes(c.root() + QStringLiteral("/img/a.png")), QByteArray("first"));
  // The index on disk says the same (read by an independent tool).
  EXPECT_EQ(test::jqCanonical(fileBytes(c.root() + QStringLiteral("/index.json")).toStdString()),
            R"({"a.png":{"bytes":5,"lastAccess":1800000000}})");
  // A new instance over the same folder serves it too.
  c.open();
  EXPECT_EQ(c.load("/o/a.png"), QByteArray("first"));
  EXPECT_EQ(c.downloads("/o/a.png"), 1u);
}

// Expiry is compared in whole seconds and the last second still counts, so an entry with expiry N
// is served until the clock reaches N + 1.
TEST(AIImageCache, AnEntryIsServedThroughItsExpirySecondAndDownloadedAgainAfter) {
  Cache c;
  // Gives 1800000010, ten seconds after the start.
  const qint64 expiry = std::chrono::duration_cast<std::chrono::seconds>(kStart.time_since_epoch()).count() + 10;
  c.serve("/o/e.png", "old");
  ASSERT_EQ(c.load("/o/e.png", expiry, QStringLiteral("s1")), QByteArray("old"));
  c.serve("/o/e.png", "new");
  c.clock.advance(10s + 999ms);  // still inside the expiry second
  // At 1800000010.999 the second is still 1800000010, so the entry is served. This load names no
  // expiry, yet the entry still runs out below: a hit leaves the stored expiry as it was.
  EXPECT_EQ(c.load("/o/e.png"), QByteArray("old"));
  EXPECT_TRUE(c.cache->isCached(c.url("/o/e.png")));
  // The clock now reads 1800000011, past the expiry.
  c.clock.advance(1ms);
  EXPECT_FALSE(c.cache->isCached(c.url("/o/e.png")));
  EXPECT_FALSE(c.cache->cachedData(QStringLiteral("e.png")));
  // Checked before the next load, so it is the expired lookup that removes the file and not the
  // new download replacing it.
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/img/e.png")));
  EXPECT_EQ(c.load("/o/e.png"), QByteArray("new"));
  EXPECT_EQ(c.downloads("/o/e.png"), 2u);
  // Stored again without an expiry: it never expires by time.
  c.clock.advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(c.load("/o/e.png"), QByteArray("new"));
  EXPECT_EQ(c.downloads("/o/e.png"), 2u);
}

TEST(AIImageCache, TheByteBudgetEvictsTheLeastRecentlyReadFirst) {
  // Room for two of the three files of 40 bytes: the third brings the total to 120, and dropping
  // one brings it back to 80.
  Cache c(100);
  for (const char* name : {"a", "b", "c"}) c.serve(std::string("/o/") + name, std::string(40, *name));
  ASSERT_TRUE(c.load("/o/a"));
  // The clock moves between accesses so that no two share a time and the order of eviction is
  // certain.
  c.clock.advance(1s);
  ASSERT_TRUE(c.load("/o/b"));
  c.clock.advance(1s);
  // Reading counts as use: a now has second 2 against second 1 for b, so b is the oldest when c
  // arrives at second 3.
  ASSERT_TRUE(c.cache->cachedData(QStringLiteral("a")));  // a is now newer than b
  c.clock.advance(1s);
  ASSERT_TRUE(c.load("/o/c"));
  EXPECT_EQ(keysOf(c.cache->indexSnapshot()), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/img/b")));
}

// The budget holds even against the file just stored. The older small file goes first, which
// leaves 200 of 100 allowed, so the new one has to go too; the caller still gets its bytes.
TEST(AIImageCache, AFileLargerThanTheBudgetIsReturnedButLeavesTheIndexEmpty) {
  Cache c(100);
  c.serve("/o/small", std::string(30, 's'));
  c.serve("/o/huge", std::string(200, 'h'));
  ASSERT_TRUE(c.load("/o/small"));
  c.clock.advance(1s);
  EXPECT_EQ(c.load("/o/huge"), QByteArray(200, 'h'));
  EXPECT_TRUE(c.cache->indexSnapshot().empty());
  EXPECT_TRUE(QDir(c.root() + QStringLiteral("/img")).isEmpty());
  // The emptied index is written out as well, so a restart does not find entries for files that
  // are gone.
  EXPECT_EQ(fileBytes(c.root() + QStringLiteral("/index.json")), QByteArray("{}"));
}

// The error code follows from the status and not from the reply: the 404 carries the error "x" but
// is reported as not_found. An empty body counts as a failure even with status 200, so that no
// empty image is stored.
TEST(AIImageCache, FailedDownloadsAreApiErrorsAndCacheNothing) {
  Cache c;
  c.server.set("/o/missing", test::FakeResponse::json(R"({"error":"x"})", 404));
  c.server.set("/o/broken", test::FakeResponse::json("{}", 500));
  c.serve("/o/empty", "");
  const struct {
    const char* path;
    int status;
    const char* code;
  } cases[] = {{"/o/missing", 404, "not_found"}, {"/o/broken", 500, "generic"}, {"/o/empty", 200, "generic"}};
  for (const auto& k : cases) {
    const auto loaded = c.load(k.path);
    ASSERT_FALSE(loaded) << k.path;
    EXPECT_EQ(loaded.error().kind, AIClientError::Kind::api) << k.path;
    EXPECT_EQ(loaded.error().status, k.status) << k.path;
    EXPECT_EQ(loaded.error().body.error.toStdString(), k.code) << k.path;
  }
  // A scheme the cache does not take gives a network error, in contrast to the api errors of the
  // replies above.
  const auto bad = loadNow(*c.cache, QStringLiteral("gopher://127.0.0.1/x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), AIClientError::network(QStringLiteral("bad url")));
  EXPECT_TRUE(c.cache->indexSnapshot().empty());
  EXPECT_TRUE(QDir(c.root() + QStringLiteral("/img")).isEmpty());
}

TEST(AIImageCache, AFileThatCannotBeWrittenStillGivesItsBytes) {
  Cache c;
  c.serve("/o/blocked.png", "bytes");
  // A folder where the file would go: the rename into place fails.
  ASSERT_TRUE(QDir().mkpath(c.root() + QStringLiteral("/img/blocked.png")));
  // The download succeeded, so the caller gets the image; that it could not be stored costs only
  // another download next time.
  EXPECT_EQ(c.load("/o/blocked.png"), QByteArray("bytes"));
  // Without a file in place there must be no entry either, or the cache would claim an image it
  // cannot serve.
  EXPECT_TRUE(c.cache->indexSnapshot().empty());
  EXPECT_FALSE(c.cache->isCached(c.url("/o/blocked.png")));
  // The temporary file is cleaned up after the failed rename. Its name starts with a dot, so the
  // listing has to ask for hidden files to see it.
  EXPECT_TRUE(QDir(c.root()).entryList({QStringLiteral(".aiimage-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(AIImageCache, ABodyOverTheCapIsAbandonedAsTheGenericError) {
  AIImageFetcher::Options options;
  options.maxBodyBytes = 64 * 1024;
  // A budget of 1 GiB keeps eviction out of the picture, so only the cap on the body can refuse a
  // file.
  Cache c(1 << 30, options);
  c.serve("/o/big", std::string(1 << 20, 'b'));
  // Exactly 65536 bytes, the cap itself, which is still accepted; the large body is sixteen times
  // that.
  c.serve("/o/fits", std::string(64 * 1024, 'f'));
  const auto big = c.load("/o/big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, AIClientError::Kind::api);
  EXPECT_EQ(big.error().body.error.toStdString(), "generic");
  EXPECT_EQ(c.load("/o/fits"), QByteArray(64 * 1024, 'f'));
  EXPECT_EQ(keysOf(c.cache->indexSnapshot()), (std::vector<std::string>{"fits"}));
}

TEST(AIImageCache, TheIndexKeepsOnlySoundEntriesAndTheStartSweepsStrayFiles) {
  QTemporaryDir outside;
  Cache c;
  // Closed before the files are planted, so the running instance cannot write its own index over
  // them.
  c.cache.reset();
  const QString root = c.root();
  writeBytes(outside.path() + QStringLiteral("/x"), "outside");
  writeBytes(root + QStringLiteral("/img/ok.png"), "ok");
  writeBytes(root + QStringLiteral("/img/orphan.png"), "orphan");
  writeBytes(root + QStringLiteral("/img/.aiimage-0A1B"), "torn");
  writeBytes(root + QStringLiteral("/.aiimage-77"), "torn");
  writeBytes(root + QStringLiteral("/sessions/.aiimage-78"), "torn");
  // A key that leads from img/ to a file that does exist outside, so taking it at its word would
  // reach that file.
  const QString escape = QDir(root + QStringLiteral("/img")).relativeFilePath(outside.path() + QStringLiteral("/x"));
  // Only ok.png is sound; the others have a name that leaves the folder or a wrong field each. A
  // fractional lastAccess such as 1.5 is accepted, while a size must be a whole number, not
  // negative and not text.
  QJsonObject index{
      {QStringLiteral("ok.png"), QJsonObject{{"bytes", 2}, {"lastAccess", 1.5}, {"sessionId", "s1"}}},
      {QStringLiteral("../x"), QJsonObject{{"bytes", 1}, {"lastAccess", 1}}},
      {escape, QJsonObject{{"bytes", 1}, {"lastAccess", 1}}},
      {QStringLiteral("neg.png"), QJsonObject{{"bytes", -1}, {"lastAccess", 1}}},
      {QStringLiteral("frac.png"), QJsonObject{{"bytes", 1.5}, {"lastAccess", 1}}},
      {QStringLiteral("noaccess.png"), QJsonObject{{"bytes", 1}}},
      {QStringLiteral("text.png"), QJsonObject{{"bytes", "1"}, {"lastAccess", 1}}},
  };
  writeBytes(root + QStringLiteral("/index.json"), QJsonDocument(index).toJson());
  c.open();
  EXPECT_EQ(keysOf(c.cache->indexSnapshot()), (std::vector<std::string>{"ok.png"}));
  EXPECT_EQ(c.cache->cachedData(QStringLiteral("ok.png")), QByteArray("ok"));
  // The file without an entry is swept along with the torn temporary one, so the folder and the
  // index agree after a start.
  EXPECT_EQ(QDir(root + QStringLiteral("/img")).entryList(QDir::Files | QDir::Hidden), QStringList{"ok.png"});
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.aiimage-77")));
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/sessions/.aiimage-78")));
  EXPECT_EQ(fileBytes(outside.path() + QStringLiteral("/x")), QByteArray("outside"));

  // Text that is not JSON, JSON that is not an object, and an empty file: each starts the cache
  // with an empty index instead of failing.
  for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray()}) {
    c.cache.reset();
    writeBytes(root + QStringLiteral("/index.json"), bad);
    c.open();
    EXPECT_TRUE(c.cache->indexSnapshot().empty()) << bad.toStdString();
  }
}

TEST(AIImageCache, RemovalUnlinksOneRegularFileAndNeverLeavesTheFolder) {
  QTemporaryDir outside;
  writeBytes(outside.path() + QStringLiteral("/precious"), "keep");
  Cache c;
  c.serve("/o/a.png", "a");
  ASSERT_TRUE(c.load("/o/a.png"));
  // A URL ending in an encoded "..": its name is "_", never the folder above img/.
  c.cache->remove(c.url("/o/%2E%2E"));
  // A URL with no last component also gets the name "_", so the img folder itself is not the
  // target.
  c.cache->remove(c.url("/"));
  EXPECT_TRUE(QFileInfo(c.root() + QStringLiteral("/img")).isDir());
  EXPECT_TRUE(c.cache->isCached(c.url("/o/a.png")));
  // A link in img/ under an entry's name is neither served nor followed when removed.
  ASSERT_EQ(::unlink(QFile::encodeName(c.root() + QStringLiteral("/img/a.png")).constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + QStringLiteral("/precious")).constData(),
                      QFile::encodeName(c.root() + QStringLiteral("/img/a.png")).constData()),
            0);
  // The link leads to a readable file under a name the cache has stored, and still it counts as
  // not cached.
  EXPECT_FALSE(c.cache->isCached(c.url("/o/a.png")));
  EXPECT_FALSE(c.cache->cachedData(QStringLiteral("a.png")));
  c.cache->remove(c.url("/o/a.png"));
  EXPECT_EQ(fileBytes(outside.path() + QStringLiteral("/precious")), QByteArray("keep"));
  // clearAll removes the link itself, not what it points to.
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                      QFile::encodeName(c.root() + QStringLiteral("/sessions/linked")).constData()),
            0);
  // This link points at a whole folder. A recursive removal that followed it would delete the file
  // inside.
  c.cache->clearAll();
  EXPECT_EQ(fileBytes(outside.path() + QStringLiteral("/precious")), QByteArray("keep"));
}

AISessionInfo session(int n, qint64 lastActiveAt) {
  AISessionInfo info;
  info.sessionId = QStringLiteral("s%1").arg(n);
  info.title = QStringLiteral("t%1").arg(n);
  info.lastActiveAt = lastActiveAt;
  return info;
}

// Holds one reference of each kind. The image's id is the upload's with "img-" in front, so the
// two can be told apart when upload names are forgotten.
AITurnInfo turnWithUpload(const QString& turnId, const QString& sessionId, const QString& uploadId) {
  AITurnInfo turn;
  turn.turnId = turnId;
  turn.sessionId = sessionId;
  turn.state = QStringLiteral("completed");
  turn.user.refs = {AIRefView{QStringLiteral("upload"), uploadId, std::nullopt, false},
                    AIRefView{QStringLiteral("image"), QStringLiteral("img-") + uploadId, std::nullopt, false}};
  return turn;
}

TEST(AIImageCache, SixtySavedConversationsKeepTheFiftyNewestAndPruneTurnFiles) {
  Cache c;
  std::vector<AISessionInfo> sessions;
  for (int n = 0; n < 60; ++n) {
    // Times rise with n, from 1000 for s0 to 1059 for s59, so the fifty newest are s10 to s59.
    sessions.push_back(session(n, 1000 + n));
    // Turn files are written before any list names their conversations; it is the saving of the
    // list that prunes them.
    c.cache->saveTurns({turnWithUpload(QStringLiteral("t"), QStringLiteral("s%1").arg(n), QStringLiteral("u"))},
                       QStringLiteral("s%1").arg(n));
  }
  // Never part of the list, so its file must go for that reason and not for its age.
  c.cache->saveTurns({}, QStringLiteral("gone"));
  c.cache->saveSessions(sessions);
  const auto kept = c.cache->cachedSessions();
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front().sessionId.toStdString(), "s59");
  EXPECT_EQ(kept.back().sessionId.toStdString(), "s10");
  // Of 61 turn files, those of s0 to s9 and of "gone" are deleted, which leaves 50.
  EXPECT_EQ(QDir(c.root() + QStringLiteral("/sessions")).entryList(QDir::Files).size(), 50);
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/sessions/s9.json")));
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/sessions/gone.json")));
  EXPECT_EQ(c.cache->cachedTurns(QStringLiteral("s59")).size(), 1u);
  // Equal times keep the order given.
  c.cache->saveSessions({session(1, 5), session(2, 5), session(3, 7)});
  std::vector<std::string> order;
  for (const auto& info : c.cache->cachedSessions()) order.push_back(info.sessionId.toStdString());
  // s3 has the latest time, 7; s1 and s2 share 5 and stay in the order they were saved. An
  // unstable sort could swap them.
  EXPECT_EQ(order, (std::vector<std::string>{"s3", "s1", "s2"}));
  EXPECT_EQ(test::jqCanonical(fileBytes(c.root() + QStringLiteral("/sessions.json")).toStdString()).substr(0, 2), "[{");
}

TEST(AIImageCache, RemovingAConversationForgetsItsImagesTurnsUploadNamesAndRecord) {
  Cache c;
  c.serve("/o/mine.png", "m");
  c.serve("/o/other.png", "o");
  c.serve("/o/named.png", "n");
  ASSERT_TRUE(c.load("/o/mine.png", std::nullopt, QStringLiteral("s1")));
  ASSERT_TRUE(c.load("/o/other.png", std::nullopt, QStringLiteral("s2")));
  ASSERT_TRUE(c.load("/o/named.png"));  // stored without a conversation, named by a turn of s1
  c.cache->saveSessions({session(1, 10), session(2, 9)});
  AITurnInfo turn = turnWithUpload(QStringLiteral("t1"), QStringLiteral("s1"), QStringLiteral("u1"));
  AISlotInfo slot;
  slot.image = AIImageInfo{};
  // The signature differs from the URL that was loaded, so the image is found by its file name and
  // not by the full URL.
  slot.image->url = c.url("/o/named.png?sig=1");
  turn.imageSlots = {slot};
  c.cache->saveTurns({turn}, QStringLiteral("s1"));
  c.cache->sourceNames().record(QStringLiteral("u1"), QStringLiteral("logo.png"));
  // An upload of no removed conversation, which must keep its name.
  c.cache->sourceNames().record(QStringLiteral("u2"), QStringLiteral("other.png"));
  c.cache->removeSession(QStringLiteral("s1"));
  // mine.png goes because it was stored for s1, named.png because a turn of s1 shows it. The turns
  // must therefore be read before their file is deleted.
  EXPECT_EQ(keysOf(c.cache->indexSnapshot()), (std::vector<std::string>{"other.png"}));
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/img/mine.png")));
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/img/named.png")));
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/sessions/s1.json")));
  EXPECT_FALSE(c.cache->sourceNames().name(QStringLiteral("u1")));
  EXPECT_EQ(c.cache->sourceNames().name(QStringLiteral("u2")), QStringLiteral("other.png"));
  ASSERT_EQ(c.cache->cachedSessions().size(), 1u);
  EXPECT_EQ(c.cache->cachedSessions()[0].sessionId.toStdString(), "s2");
  // Without a turn file or a list, the list is written as an empty array.
  c.cache->clearAll();
  // Everything was just cleared, so there is neither a list nor a turn file to work from, and the
  // call must still succeed.
  c.cache->removeSession(QStringLiteral("s2"));
  EXPECT_EQ(fileBytes(c.root() + QStringLiteral("/sessions.json")), QByteArray("[]"));
}

TEST(AIImageCache, ClearAllEmptiesTheFolderAndLoadsWorkAfterwards) {
  Cache c;
  c.serve("/o/a.png", "a");
  ASSERT_TRUE(c.load("/o/a.png"));
  c.cache->saveSessions({session(1, 1)});
  c.cache->sourceNames().record(QStringLiteral("u1"), QStringLiteral("n"));
  c.cache->clearAll();
  EXPECT_TRUE(c.cache->indexSnapshot().empty());
  EXPECT_TRUE(c.cache->cachedSessions().empty());
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/vector-source-names.json")));
  EXPECT_FALSE(QFile::exists(c.root() + QStringLiteral("/index.json")));
  // The subfolder is there again after clearing, so later turn files have somewhere to go.
  EXPECT_TRUE(QFileInfo(c.root() + QStringLiteral("/sessions")).isDir());
  EXPECT_EQ(c.load("/o/a.png"), QByteArray("a"));
  // The second download shows that the bytes after clearing did not come from a leftover file.
  EXPECT_EQ(c.downloads("/o/a.png"), 2u);
  EXPECT_TRUE(c.cache->isCached(c.url("/o/a.png")));
}

// adoptOwner returns true when the owner changes and false when it is the same. Only a change may
// clear the folder, since the same account would otherwise lose its cache at each start.
TEST(AIImageCache, AnotherOwnerClearsTheFolder) {
  Cache c;
  c.serve("/o/a.png", "a");
  // The first owner counts as a change, although there is nothing to clear yet.
  EXPECT_TRUE(c.cache->adoptOwner(aiCacheOwnerKey(QStringLiteral("138****0001"))));
  ASSERT_TRUE(c.load("/o/a.png"));
  c.cache->saveSessions({session(1, 1)});
  EXPECT_FALSE(c.cache->adoptOwner(aiCacheOwnerKey(QStringLiteral("138****0001"))));
  EXPECT_TRUE(c.cache->isCached(c.url("/o/a.png")));
  c.open();  // a restart keeps the owner
  EXPECT_FALSE(c.cache->adoptOwner(aiCacheOwnerKey(QStringLiteral("138****0001"))));
  EXPECT_TRUE(c.cache->adoptOwner(aiCacheOwnerKey(QStringLiteral("139****0002"))));
  EXPECT_FALSE(c.cache->isCached(c.url("/o/a.png")));
  EXPECT_TRUE(c.cache->cachedSessions().empty());
  EXPECT_NE(aiCacheOwnerKey(QStringLiteral("a")), aiCacheOwnerKey(QStringLiteral("b")));
}

// The files as a reopened cache finds them after the writer was killed: every file reads as JSON
// (jq), the list is one round's (never a mix), no temporary file is left or served, and every
// served image is whole.
void checkAfterKill(const QString& root) {
  // jqCanonical reports a parse failure as text that starts with "jq failed". Searching backwards
  // from position 0 tests just that start, so the words further inside a valid document do no
  // harm.
  auto readsAsJson = [](const QString& path) {
    return test::jqCanonical(fileBytes(path).toStdString()).rfind("jq failed", 0) == std::string::npos;
  };
  for (const QString& path : {root + QStringLiteral("/index.json"), root + QStringLiteral("/sessions.json")}) {
    // A missing file is allowed, because the kill may come before it was first written; one that
    // exists must be complete. These checks come before the cache is opened, as opening it sweeps
    // and may rewrite files.
    EXPECT_TRUE(!QFile::exists(path) || readsAsJson(path)) << path.toStdString();
  }
  for (const QString& name : QDir(root + QStringLiteral("/sessions")).entryList(QDir::Files | QDir::Hidden)) {
    // Temporary files may still be here and may be torn. That they are gone after the reopening is
    // checked further down.
    EXPECT_TRUE(name.startsWith(QLatin1String(AIImageCache::kTemporaryPrefix)) ||
                readsAsJson(root + QStringLiteral("/sessions/") + name))
        << name.toStdString();
  }
  // Fails every download, so bytes served below can only come from the killed writer's files.
  auto never = [](QUrl) -> QCoro::Task<std::expected<AIFetchReply, AIClientError>> {
    co_return std::unexpected(AIClientError::network(QStringLiteral("offline")));
  };
  AIImageCache cache(root, qint64{1} << 30, 50, AIImageFetcher{never});
  const auto sessions = cache.cachedSessions();
  if (QFile::exists(root + QStringLiteral("/sessions.json"))) {
    ASSERT_FALSE(sessions.empty());
    // Titles that differ would mean that parts of two rounds ended up in one list.
    for (const auto& info : sessions) EXPECT_EQ(info.title, sessions.front().title);
  }
  for (const QString& folder : {root, root + QStringLiteral("/img"), root + QStringLiteral("/sessions")})
    EXPECT_TRUE(
        QDir(folder)
            .entryList({QLatin1String(AIImageCache::kTemporaryPrefix) + QLatin1Char('*')}, QDir::Files | QDir::Hidden)
            .isEmpty())
        << folder.toStdString();
  for (const auto& [name, entry] : cache.indexSnapshot()) {
    const auto bytes = cache.cachedData(name);
    // An entry may lack a servable image after a kill; only bytes that are actually handed out
    // have to be whole.
    if (!bytes) continue;
    // The body begins with 'v' and closes with ":end", so a file cut off at any point lacks the
    // closing mark.
    EXPECT_TRUE(bytes->startsWith('v') && bytes->endsWith(":end") && bytes->size() > 4096) << name.toStdString();
  }
}

TEST(AIImageCache, FilesStayWholeWhenTheWriterIsKilledAtRandomMoments) {
  QTemporaryDir folder;
  const QString root = folder.path() + QStringLiteral("/AIImage");
  std::mt19937 random(std::random_device{}());
  // The rounds share one folder, so from the second on the writer starts over what a killed one
  // left behind.
  for (int round = 0; round < 12; ++round) {
    QProcess writer;
    writer.start(QString::fromUtf8(test::location("KELVANE_AI_CACHE_WRITER")), {root});
    ASSERT_TRUE(writer.waitForStarted());
    // Killed once it has finished a random number of rounds: the kill lands somewhere in the next.
    const int finished = std::uniform_int_distribution<int>(1, 25)(random);
    int seen = 0;
    // The writer prints a line for each finished round. Several may arrive together and are read
    // in one go, so the count can run past the number drawn.
    while (seen < finished) {
      ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
      while (writer.canReadLine()) {
        writer.readLine();
        ++seen;
      }
    }
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    // The process must be gone before the folder is examined, or it could still change files
    // during the checks.
    ASSERT_TRUE(writer.waitForFinished(60000));
    // Adds the round number to any failure inside checkAfterKill, which does not know it.
    SCOPED_TRACE(round);
    checkAfterKill(root);
  }
}

}  // namespace
}  // namespace kelvane
