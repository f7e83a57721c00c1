// The resumable downloader against the fake pack storage over HTTPS on 127.0.0.1: what it asks
// for (Range, If-Range, Accept-Encoding), what it keeps of a partial file for each answer, each
// failure with its text, cancellation, a dropped connection resumed to a whole file (checked with
// sha256sum), a full disk, and a body longer than the catalog promised.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

#include "desktop_testing.h"
#include "fake_api_qt.h"
#include "fake_langpack_storage.h"
#include "file_environment.h"
#include "langpack_downloader.h"
#include "langpack_testing.h"

namespace kelvane {
namespace {

using Kind = LangPackDownloadError::Kind;
using test::FakeLangPackStorage;
using test::readAll;
using test::writeAll;

// Runs the downloader against a real HTTPS exchange: a Pack publishes bytes on the fake storage
// and holds a request into its own temporary folder, a test may stage a partial file or set a
// fault for that path, and download() then runs. The verdict comes from the returned error, the
// files left on disk and the requests the server recorded. Server and storage are shared between
// the tests, so each pack has a path of its own; reusing one would mix up request counts and
// faults.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

// The static initializer runs once, on the first call, so the server is looked up when a test
// needs it and not at program start.
FakeLangPackStorage& storage() {
  static std::unique_ptr<FakeLangPackStorage> made = [] {
    test::FakeApiServer* server = test::sharedHttpsServer();
    return server ? std::make_unique<FakeLangPackStorage>(*server) : nullptr;
  }();
  if (!made) ADD_FAILURE() << "no HTTPS test server (openssl missing?)";
  return *made;
}

// 131 and 251 share no factor, so the pattern repeats only after 251 bytes: with the default seed
// it starts 112, 243, 123. A piece written at the wrong offset therefore shows up in a comparison
// unless it is off by a multiple of 251. Another seed gives another content and so tells packs
// apart.
QByteArray packBytes(qsizetype size, char seed = 'p') {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// Turns "a default fault with this one field changed" into an expression, so that it fits inside
// the case tables and setFault calls.
FakeLangPackStorage::Fault fault(const std::function<void(FakeLangPackStorage::Fault&)>& set) {
  FakeLangPackStorage::Fault made;
  set(made);
  return made;
}

// Names are compared without regard to case, as HTTP header names are. A header that was not sent
// reads as "(none)", which lets a test check for absence with the same EXPECT_EQ as for a value.
std::string header(const test::FakeRequest& request, const char* name) {
  for (const auto& [key, value] : request.headers)
    if (strcasecmp(key.c_str(), name) == 0) return value;
  return "(none)";
}

// The requests for one pack path, in order.
std::vector<test::FakeRequest> requestsFor(const std::string& path) {
  std::vector<test::FakeRequest> out;
  // Only an exact path counts, so requests from other tests on the shared server do not disturb a
  // check for one request or none.
  for (const auto& request : test::sharedHttpsServer()->requests())
    if (request.path == "/langpacks/v1/" + path) out.push_back(request);
  return out;
}

// One published pack and the request that fetches it. The temporary folder goes away with the
// object, so partial files and sidecars never carry over from one case to the next.
class Pack {
 public:
  Pack(const std::string& path, QByteArray bytes) : path_(path), bytes_(std::move(bytes)) {
    storage().setFile(path_, bytes_.toStdString());
    request_.url = QUrl(QString::fromStdString(storage().baseUrl() + path_));
    request_.partPath = folder_.filePath(QStringLiteral("pack.gz.part"));
    request_.metaPath = folder_.filePath(QStringLiteral("pack.gz.part.json"));
    // The true size unless a test overwrites it: 0 makes the size unknown, and a smaller number
    // makes the body overrun the promise.
    request_.expectedSize = bytes_.size();
  }
  LangPackDownloadRequest& request() { return request_; }
  const QByteArray& bytes() const { return bytes_; }
  const std::string& path() const { return path_; }
  // Computed from the same bytes the storage was given, so it can be compared with what the
  // downloader sends and stores.
  std::string etag() const { return FakeLangPackStorage::etagOf(bytes_.toStdString()); }
  QByteArray part() const { return readAll(request_.partPath); }
  // Stages what an interrupted attempt leaves behind: the first bytes and, if an etag is given,
  // the sidecar tying them to this URL and that response. Without an etag no sidecar is written.
  // The function returns void because the ASSERT macros need that.
  void leavePartial(const QByteArray& bytes, std::optional<std::string> etag) {
    ASSERT_TRUE(writeAll(request_.partPath, bytes));
    if (etag) {
      ASSERT_TRUE(writeAll(request_.metaPath, QByteArray(R"({"url":")") + request_.url.toEncoded() + R"(","etag":)" +
                                                  QByteArray::fromStdString(jsonQuoted(*etag)) + "}"));
    }
  }
  // Every call uses a fresh downloader, so a second attempt knows about the first only through the
  // files in the folder. Tests that cancel or change settings make their own downloader instead.
  std::expected<void, LangPackDownloadError> download(std::function<void(int64_t)> progress = {}) {
    LangPackDownloader downloader;
    return downloader.download(request_, std::move(progress));
  }

 private:
  // The quotes are part of an ETag's value and must be escaped inside the JSON: "stale" with its
  // quotes becomes "\"stale\"".
  static std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  QTemporaryDir folder_;
  std::string path_;
  QByteArray bytes_;
  LangPackDownloadRequest request_;
};

// The first 1000 of 5000 bytes are already there and genuine, so the file can equal the pack only
// if the remaining 4000 are appended behind them.
TEST(LangPackDownloader, ResumesAPartialFileWithRangeAndIfRange) {
  Pack pack("packs/resume.gz", packBytes(5000));
  pack.leavePartial(pack.bytes().left(1000), pack.etag());
  std::vector<int64_t> progress;
  auto result = pack.download([&](int64_t bytes) { progress.push_back(bytes); });
  ASSERT_TRUE(result) << result.error().description().toStdString();
  EXPECT_EQ(pack.part(), pack.bytes());
  const auto requests = requestsFor(pack.path());
  // Exactly one request: the resumption goes out directly, with no probe before it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header(requests[0], "Range"), "bytes=1000-");
  EXPECT_EQ(header(requests[0], "If-Range"), pack.etag());
  // Range offsets count bytes of the representation sent. With a compressed transfer, 1000 bytes
  // on disk would no longer match offset 1000 on the server.
  EXPECT_EQ(header(requests[0], "Accept-Encoding"), "identity");
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.front(), 1000);  // the resumed part counts
  EXPECT_EQ(progress.back(), 5000);
  // The sidecar names the response that filled the file.
  EXPECT_TRUE(readAll(pack.request().metaPath).contains(QByteArray::fromStdString(pack.etag()).replace("\"", "\\\"")));
}

TEST(LangPackDownloader, KeepsAppendsOrRestartsThePartialFileByTheAnswer) {
  struct Case {
    const char* what;
    // Filled with 'x', unlike the pack's own pattern, so any old byte that survives a restart
    // breaks the comparison.
    QByteArray partial;
    std::optional<std::string> etag;  // of the sidecar; none: no sidecar
    FakeLangPackStorage::Fault fault;
    // A function, since the pack's bytes are only made in the loop. Where only Content-Range is
    // altered, the body is still the tail from byte 1000; written from 0 it leaves p.mid(1000),
    // 4000 bytes. The download is expected to succeed even so, although 5000 were promised.
    std::function<QByteArray(const QByteArray& pack)> expected;
    const char* range;
    const char* ifRange;
  } cases[] = {
      {"changed on the server: 200 from byte 0",
       QByteArray(1000, 'x'),
       std::string("\"stale\""),
       {},
       [](const QByteArray& p) { return p; },
       "bytes=1000-",
       "\"stale\""},
      {"206 starting elsewhere: written from 0", QByteArray(1000, 'x'), std::nullopt,
       fault([](auto& f) { f.contentRange = "bytes 0-3999/5000"; }), [](const QByteArray& p) { return p.mid(1000); },
       "bytes=1000-", "(none)"},
      {"206 without Content-Range: written from 0", QByteArray(1000, 'x'), std::nullopt,
       fault([](auto& f) { f.contentRange = ""; }), [](const QByteArray& p) { return p.mid(1000); }, "bytes=1000-",
       "(none)"},
      {"range ignored: 200 truncates", QByteArray(1000, 'x'), std::nullopt,
       fault([](auto& f) { f.ignoreRange = true; }), [](const QByteArray& p) { return p; }, "bytes=1000-", "(none)"},
      {"no partial, stale sidecar: plain request",
       QByteArray(),
       std::string("\"old\""),
       {},
       [](const QByteArray& p) { return p; },
       "(none)",
       "(none)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    Pack pack("packs/answers-" + std::to_string(n) + ".gz", packBytes(5000, static_cast<char>('a' + n)));
    if (!c.partial.isEmpty()) pack.leavePartial(c.partial, c.etag);
    // leavePartial() would also create an empty partial file, and this case needs a sidecar with
    // no partial file beside it.
    if (c.partial.isEmpty() && c.etag) {
      ASSERT_TRUE(writeAll(pack.request().metaPath, R"({"url":"x","etag":"\"old\""})"));
    }
    storage().setFault(pack.path(), c.fault);
    auto result = pack.download();
    ASSERT_TRUE(result) << c.what << ": " << result.error().description().toStdString();
    EXPECT_EQ(pack.part(), c.expected(pack.bytes())) << c.what;
    const auto requests = requestsFor(pack.path());
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(header(requests[0], "Range"), c.range) << c.what;
    EXPECT_EQ(header(requests[0], "If-Range"), c.ifRange) << c.what;
  }

  // A sidecar that is no JSON, or has no url, counts as missing: Range goes out without If-Range.
  for (const QByteArray& sidecar : {QByteArray("not json"), QByteArray(R"({"etag":"\"e\""})")}) {
    // The count goes on from the loop above, giving sidecar-5 and sidecar-6.
    Pack pack("packs/sidecar-" + std::to_string(n++) + ".gz", packBytes(3000));
    // These 100 bytes are genuine, so a whole file at the end shows that an unusable sidecar does
    // not spoil the append.
    ASSERT_TRUE(writeAll(pack.request().partPath, pack.bytes().left(100)));
    ASSERT_TRUE(writeAll(pack.request().metaPath, sidecar));
    ASSERT_TRUE(pack.download());
    const auto requests = requestsFor(pack.path());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header(requests[0], "Range"), "bytes=100-");
    EXPECT_EQ(header(requests[0], "If-Range"), "(none)");
    EXPECT_EQ(pack.part(), pack.bytes());
  }
}

TEST(LangPackDownloader, AWholePartialFileNeedsNoTransfer) {
  Pack whole("packs/whole.gz", packBytes(4000));
  whole.leavePartial(whole.bytes(), whole.etag());
  std::vector<int64_t> progress;
  ASSERT_TRUE(whole.download([&](int64_t bytes) { progress.push_back(bytes); }));
  // Progress is reported once, with the full size, even though nothing is transferred.
  EXPECT_EQ(progress, std::vector<int64_t>{4000});
  EXPECT_TRUE(requestsFor(whole.path()).empty());

  // Without a known size the server is asked, and its 416 means the file is complete.
  Pack unknown("packs/unknown-size.gz", packBytes(4000));
  unknown.leavePartial(unknown.bytes(), unknown.etag());
  // With size 0 the downloader cannot tell from the partial file alone that nothing is left to
  // fetch.
  unknown.request().expectedSize = 0;
  ASSERT_TRUE(unknown.download());
  ASSERT_EQ(requestsFor(unknown.path()).size(), 1u);
  // Bytes count from 0, so the last one is 3999 and this range starts just past the end.
  EXPECT_EQ(header(requestsFor(unknown.path())[0], "Range"), "bytes=4000-");
  EXPECT_EQ(unknown.part(), unknown.bytes());
}

// 403 and 404 share one kind, 503 is a server error, and other refused statuses fall under http.
// 204 is among them: a success status without a body is no pack.
TEST(LangPackDownloader, ReportsRefusedStatusesWithTheirTexts) {
  struct Case {
    int status;
    LangPackDownloadError expected;
    const char* text;
  } cases[] = {
      {404, LangPackDownloadError::withStatus(Kind::notFound, 404), "文件不存在 404"},
      {403, LangPackDownloadError::withStatus(Kind::notFound, 403), "文件不存在 403"},
      {503, LangPackDownloadError::withStatus(Kind::server, 503), "服务器错误 503"},
      {204, LangPackDownloadError::withStatus(Kind::http, 204), "HTTP 204"},
      {302, LangPackDownloadError::withStatus(Kind::http, 302), "HTTP 302"},  // no Location: nowhere to go
  };
  for (const Case& c : cases) {
    Pack pack("packs/status-" + std::to_string(c.status) + ".gz", packBytes(2000));
    // 700 genuine bytes let the check below notice if an error answer was written over or behind
    // them.
    pack.leavePartial(pack.bytes().left(700), pack.etag());
    storage().setFault(pack.path(), fault([&](auto& f) { f.status = c.status; }));
    const auto result = pack.download();
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.expected) << c.status;
    EXPECT_EQ(result.error().description(), QString::fromUtf8(c.text));
    EXPECT_EQ(pack.part(), pack.bytes().left(700)) << c.status;  // kept for a later attempt
  }
  Pack missing("packs/never-set.gz", packBytes(10));
  // The constructor published the pack, so it is withdrawn here to get the storage's own 404 and
  // not one set by a fault.
  storage().removeFile(missing.path());
  EXPECT_EQ(missing.download().error(), LangPackDownloadError::withStatus(Kind::notFound, 404));
}

TEST(LangPackDownloader, CancelKeepsThePartialFile) {
  Pack pack("packs/cancel.gz", packBytes(400 * 1024));
  // In 4 KiB pieces the pack takes 100 steps, about half a second, which leaves time for the
  // cancellation to land before the end.
  storage().setFault(pack.path(), fault([](auto& f) { f.pause = std::chrono::milliseconds(5); }));
  LangPackDownloader downloader;
  const auto result = downloader.download(pack.request(), [&](int64_t bytes) {
    // Called from inside the progress callback, while download() is still running.
    if (bytes >= 16 * 1024) downloader.cancel();
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LangPackDownloadError::of(Kind::cancelled));
  EXPECT_EQ(result.error().description(), QStringLiteral("已取消"));
  const QByteArray part = pack.part();
  // At least 16 KiB had been reported when the cancellation came, and reported bytes must be in
  // the file.
  EXPECT_GE(part.size(), 16 * 1024);
  EXPECT_LT(part.size(), pack.bytes().size());
  EXPECT_EQ(part, pack.bytes().left(part.size()));
  // The sidecar has to stay as well, or the next attempt could not send If-Range.
  EXPECT_TRUE(QFileInfo::exists(pack.request().metaPath));

  // A cancellation before the start ends the download at once, with nothing asked.
  LangPackDownloader early;
  early.cancel();
  Pack untouched("packs/cancel-early.gz", packBytes(1000));
  EXPECT_EQ(early.download(untouched.request()).error(), LangPackDownloadError::of(Kind::cancelled));
  EXPECT_TRUE(requestsFor(untouched.path()).empty());
}

TEST(LangPackDownloader, ADroppedConnectionIsResumedToTheWholeFile) {
  Pack pack("packs/dropped.gz", packBytes(300 * 1024));
  storage().setFault(pack.path(), fault([](auto& f) { f.dropAfter = 100 * 1024; }));
  const auto first = pack.download();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, Kind::network);
  EXPECT_TRUE(first.error().description().startsWith(QStringLiteral("网络错误：")));
  // Bytes still in flight at the drop may be lost, so the file can hold less than 100 KiB. The
  // length is read here and the second request is checked against it.
  const qsizetype kept = pack.part().size();
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, 100 * 1024);

  // The fault belongs to the path, not to one request, so it is lifted before the second attempt.
  storage().clearFault(pack.path());
  ASSERT_TRUE(pack.download());
  const auto requests = requestsFor(pack.path());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header(requests[1], "Range"), "bytes=" + std::to_string(kept) + "-");
  // No sidecar was staged in this test: the ETag can only come from the one the first, broken
  // attempt wrote.
  EXPECT_EQ(header(requests[1], "If-Range"), pack.etag());
  QTemporaryDir folder;
  const QString whole = folder.filePath(QStringLiteral("whole"));
  ASSERT_TRUE(writeAll(whole, pack.bytes()));
  EXPECT_EQ(test::sha256sum(pack.request().partPath), test::sha256sum(whole));
}

TEST(LangPackDownloader, GivesUpOnASilentServerAndOnATransferOverItsTime) {
  LangPackDownloader::Settings silentLimit;
  // The server waits five seconds before answering, ten times this limit.
  silentLimit.idleTimeout = std::chrono::milliseconds(500);
  Pack silent("packs/silent.gz", packBytes(2000));
  storage().setFault(silent.path(), fault([](auto& f) { f.delay = std::chrono::seconds(5); }));
  LangPackDownloader waiting(silentLimit);
  const auto idle = waiting.download(silent.request());
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind, Kind::network);

  // 400 KiB in 4 KiB pieces 50 ms apart take five seconds at the least; one second is allowed.
  LangPackDownloader::Settings totalLimit;
  totalLimit.total = std::chrono::seconds(1);
  Pack slow("packs/slow.gz", packBytes(400 * 1024));
  storage().setFault(slow.path(), fault([](auto& f) { f.pause = std::chrono::milliseconds(50); }));
  LangPackDownloader bounded(totalLimit);
  const auto overTime = bounded.download(slow.request());
  ASSERT_FALSE(overTime);
  EXPECT_EQ(overTime.error(), LangPackDownloadError::network(QStringLiteral("timeout")));
  const QByteArray part = slow.part();
  EXPECT_LT(part.size(), slow.bytes().size());
  EXPECT_EQ(part, slow.bytes().left(part.size()));  // kept for resuming
}

TEST(LangPackDownloader, AFullDiskIsAnIoFailure) {
  Pack pack("packs/full-disk.gz", packBytes(256 * 1024));
  // Writing past 64 KiB fails as on a full disk (EFBIG instead of the signal).
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process. Only the soft value is lowered; the hard one stays, so
  // the old value can be set again without privileges.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = pack.download();
  // Restored before the result is checked, since a failing ASSERT leaves the test at once and
  // later tests would run under the small limit.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::io);
  EXPECT_TRUE(result.error().description().startsWith(QStringLiteral("写盘失败：")))
      << result.error().description().toStdString();
  // A write that crosses the limit is cut to what still fits, and the next one fails. The file
  // therefore ends at exactly 65536 bytes, all of them a genuine start of the pack.
  EXPECT_EQ(pack.part(), pack.bytes().left(64 * 1024));
}

TEST(LangPackDownloader, StopsABodyLongerThanTheCatalogSays) {
  Pack pack("packs/oversized.gz", packBytes(512 * 1024));
  pack.request().expectedSize = 8 * 1024;
  const auto result = pack.download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::sizeMismatch);
  // The surplus must not reach the disk, not even the part of a piece that crosses the promised
  // size.
  EXPECT_LE(pack.part().size(), 8 * 1024);
}

// Three runs over one pack: background is refused, background with allowExpensive passes, and a
// foreground download passes without it.
TEST(LangPackDownloader, KeepsBackgroundDownloadsOffMeteredNetworks) {
  LangPackDownloader::Settings settings;
  settings.networkIsMetered = [] { return true; };
  Pack pack("packs/metered.gz", packBytes(3000));
  pack.request().background = true;
  LangPackDownloader refused(settings);
  const auto result = refused.download(pack.request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::network);
  // The refusal comes before any contact with the server.
  EXPECT_TRUE(requestsFor(pack.path()).empty());

  pack.request().allowExpensive = true;
  LangPackDownloader allowed(settings);
  ASSERT_TRUE(allowed.download(pack.request()));
  pack.request().background = false;
  pack.request().allowExpensive = false;
  // The run before left a complete file, and with a matching size the next one would succeed
  // without a transfer and prove nothing.
  ASSERT_TRUE(QFile::remove(pack.request().partPath));
  LangPackDownloader asked(settings);
  ASSERT_TRUE(asked.download(pack.request()));  // the user asked: the network's cost is theirs to judge
  EXPECT_EQ(pack.part(), pack.bytes());
}

}  // namespace
}  // namespace kelvane
