// Our update layer against a real HTTPS server on 127.0.0.1 and a temporary install: a signed
// package is downloaded, checked, unpacked, asked for its version and staged; hostile, damaged or
// foreign packages leave nothing behind; installing switches `current` and starts the new program
// (a stub that records its arguments). Signatures and digests are cross-checked with openssl and
// sha256sum.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "locations.h"
#include "update_driver.h"
#include "update_testing.h"

namespace kelvane {

// The test framework finds this by argument-dependent lookup, so it has to stand in the namespace
// of KVInstallOutcome, outside the unnamed one. Failed comparisons then print the outcome's log
// name instead of raw bytes.
void PrintTo(const KVInstallOutcome& outcome, std::ostream* os) { *os << outcome.logName().toStdString(); }

namespace {

using test::FakeResponse;
using test::PackageEntry;
using Type = PackageEntry::Type;
using OutcomeKind = KVInstallOutcome::Kind;

// Makes a shell script that stands in for the program. Asked with --self-check it prints the given
// version and exits; started in any other way it appends its own path and arguments to the record
// file. Without KELVANE_STUB_RECORD the line goes to /dev/null.
QString stubScript(const char* version) {
  return QStringLiteral(
             "#!/bin/sh\nif [ \"$1\" = --self-check ]; then echo %1; exit 0; fi\n"
             "echo \"$0 $@\" >> \"${KELVANE_STUB_RECORD:-/dev/null}\"\n")
      .arg(QString::fromLatin1(version));
}

// Creates missing parent folders and overwrites an existing file. A short write counts as failure.
// The file is closed before its permissions change, so its content is flushed by then; with no
// permissions given, the process defaults stay.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
  file.close();
  return permissions == QFile::Permissions{} || file.setPermissions(permissions);
}

// A package's bytes together with what the feed will claim about them. The fields are independent
// on purpose: tests change one and leave the others, so that a single claim is wrong. The
// signature is raw here and becomes base64 in serve().
struct Published {
  QByteArray package;
  QByteArray signature;
  QString sha256;
  qint64 declaredLength = -1;  // -1: the package's size
};

// Gives each test a temporary install with version 1.0.0 and a driver environment that points into
// it. The usual order is publish() to sign, serve() to put feed and package on the server, then
// runRound() with a driver built from environment().
class UpdateDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::sharedHttpsServer();
    ASSERT_NE(server_, nullptr);
    // The server is shared, so each test keeps its feed and package below a path named after
    // itself.
    prefix_ = std::string("/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    install_ = root_.filePath(QStringLiteral("install"));
    ASSERT_TRUE(writeFile(install_ + QStringLiteral("/versions/1.0.0/bin/kelvane"), stubScript("1.0.0").toUtf8(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The link target is relative to the folder that holds the link. QFile::symLinkTarget returns
    // it as an absolute path, which is why later checks compare with absoluteFilePath().
    ASSERT_TRUE(QFile::link(QStringLiteral("versions/1.0.0"), install_ + QStringLiteral("/current")));
    // Child processes inherit this variable, so programs the driver starts record themselves in
    // this test's own folder.
    qputenv("KELVANE_STUB_RECORD", QFile::encodeName(root_.filePath(QStringLiteral("started.txt"))));
  }

  // Builds a fresh environment on each call, so a test can change one field before it constructs a
  // driver. The pid is a fixed number that comes back in the relaunch argument.
  UpdateDriverEnvironment environment() {
    UpdateDriverEnvironment env;
    env.installRoot = install_;
    env.cacheFolder = root_.filePath(QStringLiteral("cache/Kelvane/updates"));
    env.runningProgram = install_ + QStringLiteral("/versions/1.0.0/bin/kelvane");
    env.publicKey = key_.publicKey();
    env.hostVersion = QStringLiteral("1.0.0");
    env.pid = 4242;
    const QString feed = url("/appcast");
    // The address is captured by value because the function outlives this call.
    env.feedURL = [feed](const QString&) { return QUrl(feed); };
    env.startDetached = [](const QString& program, const QStringList& arguments) {
      return QProcess::startDetached(program, arguments);
    };
    // Counts the request to quit instead of ending the test process. It holds the fixture's
    // address, so a driver must not outlive the fixture.
    env.quit = [this] { ++quits_; };
    return env;
  }

  QString url(const std::string& path) const { return QString::fromStdString(server_->baseUrl() + prefix_ + path); }

  // Offers 1.0.1 in the feed with this package.
  Published publish(const QByteArray& package, const test::SigningKey* signer = nullptr) {
    // Signature and digest are both taken from the same bytes, with key_ unless another signer is
    // given. Nothing reaches the server until serve() is called with the result.
    Published p{package, (signer ? *signer : key_).sign(package), test::sha256Hex(package)};
    return p;
  }
  // Puts both the feed and the package on the server, replacing what an earlier call in the same
  // test set there. Length, digest and signature come from the argument unchecked, so false claims
  // are passed on as they are.
  void serve(const Published& p, FakeResponse packageResponse = {}) {
    const qint64 length = p.declaredLength >= 0 ? p.declaredLength : p.package.size();
    const std::string item =
        "<item><title>Kelvane 1.0.1</title><kelvane:version>1.0.1</kelvane:version>"
        "<kelvane:shortVersion>1.0.1</kelvane:shortVersion><kelvane:platform>linux-x64</kelvane:platform>"
        "<kelvane:sha256>" +
        p.sha256.toStdString() + "</kelvane:sha256><kelvane:edSignature>" + p.signature.toBase64().toStdString() +
        "</kelvane:edSignature><enclosure url=\"" + url("/kelvane-1.0.1.tar.gz").toStdString() + "\" length=\"" +
        std::to_string(length) + "\" type=\"application/gzip\"/></item>";
    server_->set(prefix_ + "/appcast",
                 FakeResponse::bytes("<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:kelvane=\"" +
                                         std::string(kAppcastNamespace) + "\"><channel><title>K</title>" + item +
                                         "</channel></rss>",
                                     "application/rss+xml"));
    // A caller can pass a response with only its timing set and have the package filled in; a body
    // that is already there stays.
    if (packageResponse.body.empty()) packageResponse.body = p.package.toStdString();
    packageResponse.contentType = "application/gzip";
    server_->set(prefix_ + "/kelvane-1.0.1.tar.gz", packageResponse);
  }

  struct Result {
    std::optional<KVInstallOutcome> outcome;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    int verifying = 0;
  };
  // Starts a round and waits up to 30 seconds for its outcome, collecting the calls on the way.
  // The handlers refer to the local result, so a test that expects another report after the round
  // has to call beginRound itself.
  Result runRound(UpdateFrameworkDriver& driver, const QString& manifestSha = {}) {
    Result result;
    KVUpdateManifest manifest;
    manifest.version = QStringLiteral("1.0.1");
    manifest.sha256 = manifestSha;
    driver.beginRound(
        manifest, QUrl(url("/kelvane-1.0.1.tar.gz")),
        [&](std::uint64_t received, std::uint64_t total) { result.progress.emplace_back(received, total); },
        [&] { ++result.verifying; }, [&](KVInstallOutcome outcome) { result.outcome = outcome; });
    // The fatal form only compiles in functions that return void, so a timeout is recorded here
    // and shows up as an empty outcome for the caller.
    EXPECT_TRUE(test::waitUntil([&] { return result.outcome.has_value(); }, 30000));
    // An empty outcome also differs from ready, so a timeout prints the log as well. Tests that
    // expect a failure print it too.
    if (result.outcome != KVInstallOutcome::ready()) {
      // The driver's own account of why, for the failure message.
      const QString log = test::loggedText(test::programHome());
      std::cerr << log.right(600).toStdString();
    }
    return result;
  }

  // Nothing but 1.0.0 among the versions and nothing in the cache: a cancelled round has wound down.
  bool nothingStagedOrCached() const {
    // Returns a value instead of recording failures, so it can be polled while a round is still
    // cleaning up. System entries are listed so that broken links and special files count as
    // leftovers; a cache folder that does not exist counts as empty.
    return QDir(install_ + QStringLiteral("/versions"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System) ==
               QStringList{QStringLiteral("1.0.0")} &&
           QDir(root_.filePath(QStringLiteral("cache/Kelvane/updates")))
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
               .isEmpty();
  }

  // Nothing staged, nothing left in the cache, `current` still 1.0.0, nothing outside the install.
  void expectUntouched() {
    // The list must match exactly, so a finished 1.0.1 as well as a leftover 1.0.1.staging fails
    // here.
    EXPECT_EQ(
        QDir(install_ + QStringLiteral("/versions")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList{QStringLiteral("1.0.0")});
    EXPECT_EQ(QFile::symLinkTarget(install_ + QStringLiteral("/current")),
              QFileInfo(install_ + QStringLiteral("/versions/1.0.0")).absoluteFilePath());
    EXPECT_TRUE(QDir(root_.filePath(QStringLiteral("cache/Kelvane/updates")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
                    .isEmpty());
    // These are the places where hostile entries would land. Seen from a folder directly below
    // versions, "bin/../../../evil" climbs to the install folder; the link to "../../.." and the
    // absolute path lead to the temporary root.
    EXPECT_FALSE(QFileInfo::exists(install_ + QStringLiteral("/evil")));
    EXPECT_FALSE(QFileInfo::exists(root_.filePath(QStringLiteral("evil"))));
  }

  QString started() const { return test::readText(root_.filePath(QStringLiteral("started.txt"))); }

  test::FakeApiServer* server_ = nullptr;
  std::string prefix_;
  QTemporaryDir root_;
  QString install_;
  // environment() hands out the public half of this key, and publish() signs with it by default,
  // so packages are accepted unless a test changes something.
  test::SigningKey key_;
  int quits_ = 0;
};

// Follows one update from feed to relaunch: the round must end ready with 1.0.1 unpacked beside
// 1.0.0, and only applyAndRelaunch() may move the link and start the program.
TEST_F(UpdateDriver, StagesASignedPackageAndInstallsItWithARelaunch) {
  const Published p = publish(test::makeProgramPackage("1.0.1"));
  serve(p);
  UpdateFrameworkDriver driver(environment());
  // The manifest's digest is passed in upper case while the feed has it as computed; the
  // comparison must not depend on case.
  const Result result = runRound(driver, p.sha256.toUpper());
  ASSERT_EQ(result.outcome, KVInstallOutcome::ready());
  EXPECT_EQ(result.verifying, 1);
  ASSERT_FALSE(result.progress.empty());
  // The last report must have received equal to total, both at the package's full size.
  EXPECT_EQ(result.progress.back(), std::make_pair(std::uint64_t(p.package.size()), std::uint64_t(p.package.size())));
  EXPECT_TRUE(driver.readyToInstall());
  EXPECT_TRUE(QFileInfo(install_ + QStringLiteral("/versions/1.0.1/bin/kelvane")).isExecutable());
  EXPECT_EQ(test::readText(install_ + QStringLiteral("/versions/1.0.1/share/readme.txt")), QStringLiteral("Kelvane\n"));
  EXPECT_FALSE(QFileInfo::exists(install_ + QStringLiteral("/versions/1.0.1.staging")));
  const QString cache = root_.filePath(QStringLiteral("cache/Kelvane/updates"));
  // The word struct is required because a function named stat exists as well.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &info), 0);
  // The mask drops the file type bits. Only the owner may enter the folder where packages are
  // downloaded.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Once the update is staged, the downloaded package is gone from the cache.
  EXPECT_TRUE(QDir(cache).isEmpty());

  const auto requests = server_->requests();
  std::vector<std::string> paths;
  // The shared server also remembers other tests' requests. Those below this test's prefix are
  // kept and the prefix is cut off, which leaves "/appcast" for the feed.
  for (const auto& r : requests)
    if (r.path.rfind(prefix_, 0) == 0) {
      paths.push_back(r.path.substr(prefix_.size()));
      EXPECT_FALSE(r.hasHeader("Cookie"));
    }
  // One request for the feed and then one for the package, with no retry or second fetch.
  EXPECT_EQ(paths, (std::vector<std::string>{"/appcast", "/kelvane-1.0.1.tar.gz"}));

  // The signature and digest as independent tools see them.
  KELVANE_REQUIRE_TOOLS("openssl", "sha256sum");
  const QString package = root_.filePath(QStringLiteral("package.tar.gz"));
  const QString signature = root_.filePath(QStringLiteral("package.sig"));
  const QString pem = root_.filePath(QStringLiteral("public.pem"));
  ASSERT_TRUE(writeFile(package, p.package) && writeFile(signature, p.signature) && key_.writePublicPem(pem));
  // Ed25519 signs the message itself and not a digest of it, so openssl needs -rawin. It exits
  // with 0 only if the signature fits.
  EXPECT_EQ(QProcess::execute(QStringLiteral("openssl"),
                              {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                               QStringLiteral("-inkey"), pem, QStringLiteral("-rawin"), QStringLiteral("-in"), package,
                               QStringLiteral("-sigfile"), signature}),
            0);
  QProcess sum;
  sum.start(QStringLiteral("sha256sum"), {package});
  ASSERT_TRUE(sum.waitForFinished());
  // sha256sum prints the digest, blanks and the file name; the first field is the digest.
  EXPECT_EQ(QString::fromLatin1(sum.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0), p.sha256);

  driver.applyAndRelaunch();
  EXPECT_EQ(QFile::symLinkTarget(install_ + QStringLiteral("/current")),
            QFileInfo(install_ + QStringLiteral("/versions/1.0.1")).absoluteFilePath());
  EXPECT_EQ(quits_, 1);
  // The program is started detached, so its record appears some time after applyAndRelaunch() has
  // returned.
  EXPECT_TRUE(test::waitUntil([&] { return !started().isEmpty(); }));
  // The new program is started through the link, not through versions/1.0.1, and gets the old
  // process's pid as its only argument.
  EXPECT_EQ(started(), install_ + QStringLiteral("/current/bin/kelvane --relaunched-from=4242\n"));
}

// In every case the download itself succeeds, so the round reaches verification once and must end
// as verifyFailed with the install as it was.
TEST_F(UpdateDriver, RefusesBadSignaturesDigestsAndHostileEntriesLeavingNothing) {
  const QByteArray good = test::makeProgramPackage("1.0.1");
  const std::string script = "#!/bin/sh\necho 1.0.1\n";
  // Adds one bad entry to an otherwise working program, so that entry is the only reason to refuse
  // the package.
  auto hostile = [&](PackageEntry extra) {
    return test::makePackage({{"bin", Type::folder, "", 0755}, {"bin/kelvane", Type::file, script, 0755}, extra});
  };
  test::SigningKey foreign;
  struct Case {
    const char* name;
    Published published;
    QString manifestSha;
    bool noKey = false;
  };
  QByteArray flipped = good;
  // Flips the lowest bit of the middle byte. The size stays the same, so the length in the feed
  // still fits.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  Published flippedByte = publish(good);
  flippedByte.package = flipped;
  // The digest is recomputed for the changed bytes while the signature still belongs to the
  // original, so the signature check alone has to catch this.
  flippedByte.sha256 = test::sha256Hex(flipped);
  Published wrongItemDigest = publish(good);
  wrongItemDigest.sha256 = QString(64, QLatin1Char('0'));
  // The first five cases break the signature, a digest or the key. The others are signed properly
  // with matching digests, so a valid signature must not be enough to get their content unpacked.
  std::vector<Case> cases = {
      {"one flipped byte", flippedByte, {}},
      {"foreign key", publish(good, &foreign), {}},
      {"feed digest differs", wrongItemDigest, {}},
      {"manifest digest differs", publish(good), QString(64, QLatin1Char('b'))},
      {"no public key built in", publish(good), {}, true},
      {"dot-dot path", publish(hostile({"../evil", Type::file, "x"})), {}},
      {"deep dot-dot path", publish(hostile({"bin/../../../evil", Type::file, "x"})), {}},
      {"absolute path", publish(hostile({root_.filePath(QStringLiteral("evil")).toStdString(), Type::file, "x"})), {}},
      {"outward link", publish(hostile({"share", Type::symlink, "/tmp"})), {}},
      {"link then file through it",
       publish(test::makePackage({{"bin", Type::symlink, "../../.."}, {"bin/evil", Type::file, "x", 0644}})),
       {}},
      {"hard link", publish(hostile({"bin/other", Type::hardlink, "bin/kelvane"})), {}},
      {"device node", publish(hostile({"bin/null", Type::device, "", 0644})), {}},
      {"fifo", publish(hostile({"bin/pipe", Type::fifo, "", 0644})), {}},
      {"not an archive", publish(QByteArray(4000, 'z')), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.published);
    UpdateDriverEnvironment env = environment();
    // A driver without a public key must refuse the package instead of skipping the signature
    // check.
    if (c.noKey) env.publicKey.clear();
    UpdateFrameworkDriver driver(env);
    const Result result = runRound(driver, c.manifestSha);
    EXPECT_EQ(result.outcome, KVInstallOutcome::verifyFailed());
    EXPECT_EQ(result.verifying, 1);
    EXPECT_FALSE(driver.readyToInstall());
    expectUntouched();
    driver.applyAndRelaunch();  // nothing staged: ignored
    // The counter is not reset between cases, so it must stay 0 over the whole loop.
    EXPECT_EQ(quits_, 0);
  }
}

// These rounds fail before there is a complete package to check, which is why they end as
// downloadFailed and the verifying handler is not called.
TEST_F(UpdateDriver, EndsDownloadRoundsOnDamagedTransfersAndFeeds) {
  const Published p = publish(test::makeProgramPackage("1.0.1"));
  FakeResponse cut;
  cut.body = p.package.toStdString();
  // The connection ends after half the body although the feed promises the full length.
  cut.cutAfter = static_cast<std::size_t>(p.package.size() / 2);
  Published shorter = p;
  // Digest and signature still fit the full package; only the length in the feed is 10 bytes too
  // small.
  shorter.declaredLength = p.package.size() - 10;  // the server sends more than the feed declared
  struct Case {
    const char* name;
    std::function<void()> setUp;
  } cases[] = {
      {"cut body", [&] { serve(p, cut); }},
      {"longer than declared", [&] { serve(shorter); }},
      {"package missing",
       [&] {
         // serve() sets both addresses, then the package is taken away again, so the round gets a
         // good feed and fails at the second request.
         serve(p);
         server_->clear(prefix_ + "/kelvane-1.0.1.tar.gz");
       }},
      {"garbage feed", [&] { server_->set(prefix_ + "/appcast", FakeResponse::bytes("<html>oops</html>")); }},
      {"feed over 1 MiB",
       [&] { server_->set(prefix_ + "/appcast", FakeResponse::bytes(std::string((1 << 20) + 5, ' '))); }},
      {"no newer item",
       [&] {
         // The feed is well-formed but has no item, so there is nothing to download; this too
         // counts as a failed download.
         server_->set(prefix_ + "/appcast",
                      FakeResponse::bytes("<rss version=\"2.0\"><channel><title>K</title></channel></rss>"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server has to be set up before the round begins, as the feed is fetched anew in each
    // round.
    c.setUp();
    UpdateFrameworkDriver driver(environment());
    const Result result = runRound(driver);
    ASSERT_TRUE(result.outcome);
    EXPECT_EQ(result.outcome->kind, OutcomeKind::downloadFailed);
    EXPECT_EQ(result.verifying, 0);
    expectUntouched();
  }
}

// The feed offers 1.0.1, but the packaged program answers 1.0.0 to --self-check. Signature and
// digest fit, so only asking the program reveals the mismatch, and the staged version must then be
// removed.
TEST_F(UpdateDriver, RevertsWhenTheStagedProgramNamesAnotherVersion) {
  serve(publish(test::makeProgramPackage("1.0.0")));
  UpdateFrameworkDriver driver(environment());
  EXPECT_EQ(runRound(driver).outcome, KVInstallOutcome::applyReverted());
  expectUntouched();
}

// A package carries both files: the launcher `kelvane`, which the updater asks --self-check, passes
// the question to the full program beside it. The real launcher is used; the full program is a stub.
TEST_F(UpdateDriver, APackageWithoutItsFullProgramFailsTheSelfCheck) {
  QFile launcher(QString::fromUtf8(kelvane::test::location("KELVANE_LAUNCHER")));
  ASSERT_TRUE(launcher.open(QIODevice::ReadOnly));
  const std::string launcherBytes = launcher.readAll().toStdString();
  const std::string full = "#!/bin/sh\nif [ \"$1\" = --self-check ]; then echo 1.0.1; exit 0; fi\n";
  // The incomplete package has to come first: it must leave the install untouched, while the
  // complete one leaves 1.0.1 staged, and the check after the loop relies on that.
  for (const bool complete : {false, true}) {
    std::vector<PackageEntry> entries{{"bin", Type::folder, "", 0755},
                                      {"bin/kelvane", Type::file, launcherBytes, 0755}};
    if (complete) entries.push_back({"bin/kelvane-app", Type::file, full, 0755});
    serve(publish(test::makePackage(entries)));
    UpdateFrameworkDriver driver(environment());
    EXPECT_EQ(runRound(driver).outcome, complete ? KVInstallOutcome::ready() : KVInstallOutcome::applyReverted())
        << "complete=" << complete;
    if (!complete) expectUntouched();
  }
  EXPECT_TRUE(QFileInfo(install_ + QStringLiteral("/versions/1.0.1/bin/kelvane-app")).isExecutable());
}

// Where a copy runs from decides whether it can replace itself; outside the install a round ends
// at once as not installable, before any request.
TEST_F(UpdateDriver, OutsideTheInstallRoundsEndAtOnceWithoutARequest) {
  // A valid update is on offer, so a round that did send requests would find something; the
  // unchanged request count below therefore means something.
  serve(publish(test::makeProgramPackage("1.0.1")));
  // A build folder with its cache two levels above the program, and an unpacked copy.
  const QString build = root_.filePath(QStringLiteral("src/build"));
  ASSERT_TRUE(writeFile(build + QStringLiteral("/CMakeCache.txt"), "CMAKE_PROJECT_NAME:STATIC=kelvane\n"));
  ASSERT_TRUE(writeFile(build + QStringLiteral("/app/kelvane-app"), stubScript("1.0.0").toUtf8()));
  ASSERT_TRUE(
      writeFile(root_.filePath(QStringLiteral("Downloads/kelvane/bin/kelvane-app")), stubScript("1.0.0").toUtf8()));
  const struct {
    QString program;
    KVInstallOrigin origin;
  } cases[] = {
      {install_ + QStringLiteral("/versions/1.0.0/bin/kelvane"), KVInstallOrigin::userInstall},
      {install_ + QStringLiteral("/current/bin/kelvane"), KVInstallOrigin::userInstall},
      {build + QStringLiteral("/app/kelvane-app"), KVInstallOrigin::buildTree},
      {build + QStringLiteral("/app/not-built-yet"), KVInstallOrigin::buildTree},
      {QStringLiteral("/usr/bin/env"), KVInstallOrigin::packageManager},
      {QStringLiteral("/usr/local/bin/kelvane"), KVInstallOrigin::elsewhere},
      {root_.filePath(QStringLiteral("Downloads/kelvane/bin/kelvane-app")), KVInstallOrigin::elsewhere},
      // The install's folder layout alone is not the install.
      {root_.filePath(QStringLiteral("copy/versions/1.0.0/bin/kelvane")), KVInstallOrigin::elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.toStdString());
    const KVInstallPlace place = installPlaceOf(c.program, install_);
    // The names are compared instead of the values so that a failure prints readable text.
    EXPECT_EQ(installOriginName(place.origin), installOriginName(c.origin));
    // For copies inside the install a round would really begin, so the rest applies only to the
    // other origins.
    if (c.origin == KVInstallOrigin::userInstall) continue;
    EXPECT_EQ(place.folder, QFileInfo(c.program).absolutePath());
    UpdateDriverEnvironment env = environment();
    env.runningProgram = c.program;
    UpdateFrameworkDriver driver(env);
    EXPECT_FALSE(driver.canInstallUpdates());
    // The shared server has earlier requests on record, so the count is compared with its value
    // just before the round.
    const std::size_t before = server_->requests().size();
    std::optional<KVInstallOutcome> outcome;
    // The outcome is read right after this call without waiting, so the handler must run inside
    // beginRound(). The other two handlers are empty, which is allowed.
    driver.beginRound({}, QUrl(url("/x")), {}, {}, [&](KVInstallOutcome o) { outcome = o; });
    EXPECT_EQ(outcome, KVInstallOutcome::notInstallable());
    EXPECT_EQ(server_->requests().size(), before);
  }
  expectUntouched();
}

TEST_F(UpdateDriver, AFailedSwitchKeepsTheInstalledVersionAndReportsIt) {
  serve(publish(test::makeProgramPackage("1.0.1")));
  UpdateFrameworkDriver driver(environment());
  // Lives as long as the test because the completion handler is called twice: first with ready,
  // then from applyAndRelaunch() with the failed switch. runRound() would be over by then.
  std::optional<KVInstallOutcome> outcome;
  KVUpdateManifest manifest;
  manifest.version = QStringLiteral("1.0.1");
  // No package is served at /p. The round still gets ready because the package's address comes
  // from the feed, not from this argument.
  driver.beginRound(manifest, QUrl(url("/p")), {}, {}, [&](KVInstallOutcome o) { outcome = o; });
  ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 30000));
  ASSERT_EQ(outcome, KVInstallOutcome::ready());
  // Something replaced the link with a folder of its own: the switch cannot take its name.
  ASSERT_TRUE(QFile::remove(install_ + QStringLiteral("/current")));
  ASSERT_TRUE(writeFile(install_ + QStringLiteral("/current/keep.txt"), "keep"));
  driver.applyAndRelaunch();
  EXPECT_EQ(outcome, KVInstallOutcome::applyReverted());
  // The file inside the foreign folder shows that the failed switch did not clear the folder to
  // make room for the link.
  EXPECT_EQ(test::readText(install_ + QStringLiteral("/current/keep.txt")), QStringLiteral("keep"));
  // After a failed switch the running program has to stay: no quit and no new process.
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(started().isEmpty());
}

// Cancelling has two meanings: during a download it drops the round without reporting an outcome,
// and after ready it changes nothing.
TEST_F(UpdateDriver, CancellingStopsADownloadButKeepsAStagedUpdate) {
  const Published p = publish(test::makePackage({{"bin/kelvane", Type::file, std::string(300000, '#'), 0755}}));
  FakeResponse slow;
  // Slows the transfer so that the cancel can arrive while bytes are still coming in.
  slow.pause = std::chrono::milliseconds(20);
  serve(p, slow);
  UpdateFrameworkDriver driver(environment());
  bool completed = false;
  std::uint64_t received = 0;
  KVUpdateManifest manifest;
  manifest.version = QStringLiteral("1.0.1");
  driver.beginRound(
      manifest, QUrl(url("/p")), [&](std::uint64_t r, std::uint64_t) { received = r; }, {},
      [&](KVInstallOutcome) { completed = true; });
  // Waits for the first bytes, so the cancel comes after the feed has been read and the package
  // download has begun.
  ASSERT_TRUE(test::waitUntil([&] { return received > 0; }, 20000));
  driver.cancelRound();
  // The condition never holds, so this just lets 300 ms pass in which a late completion call could
  // still arrive.
  test::waitUntil([] { return false; }, 300);
  EXPECT_FALSE(completed);
  // A cancel that comes once the download has ended (a fast machine) finds the package being
  // unpacked; the round removes the staged folder and the package when that unpacking ends.
  EXPECT_TRUE(test::waitUntil([&] { return nothingStagedOrCached(); }, 20000));
  expectUntouched();

  // The same driver is used again, so a cancelled round must not keep it from starting the next
  // one.
  serve(publish(test::makeProgramPackage("1.0.1")));
  ASSERT_EQ(runRound(driver).outcome, KVInstallOutcome::ready());
  driver.cancelRound();
  EXPECT_TRUE(driver.readyToInstall());
  driver.applyAndRelaunch();
  EXPECT_EQ(quits_, 1);
}

// Ties the release script to the updater: the key format, the signature and the feed item that the
// script prints must be what parseAppcast() and the driver accept.
TEST_F(UpdateDriver, TakesAPackageThatTheReleaseScriptMadeAndSigned) {
  KELVANE_REQUIRE_TOOLS("openssl", "tar", "sha256sum", "base64");
  const QString keyFile = root_.filePath(QStringLiteral("update-key.pem"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                          QStringLiteral("ed25519"), QStringLiteral("-out"), keyFile}),
            0);
  const QString folder = root_.filePath(QStringLiteral("release/1.0.1"));
  // The launcher and the full program (stubs here).
  for (const QString& name : {QStringLiteral("kelvane"), QStringLiteral("kelvane-app")})
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/bin/") + name, stubScript("1.0.1").toUtf8(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(writeFile(folder + QStringLiteral("/share/notes.txt"), "notes"));
  const QString script =
      QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) + QStringLiteral("/scripts/make-update-package");
  QProcess publicKey;
  publicKey.start(script, {QStringLiteral("--key"), keyFile, QStringLiteral("--public-key")});
  ASSERT_TRUE(publicKey.waitForFinished(20000));
  // The script prints the key as base64 with a line end, which is trimmed off. Decoding skips
  // invalid characters, so the check for 32 bytes, the size of a raw Ed25519 public key, is what
  // catches wrong output.
  const QByteArray key = QByteArray::fromBase64(publicKey.readAllStandardOutput().trimmed());
  ASSERT_EQ(key.size(), 32);

  const QString package = root_.filePath(QStringLiteral("kelvane-1.0.1.tar.gz"));
  QProcess make;
  make.start(script, {QStringLiteral("--key"), keyFile, QStringLiteral("--url"), url("/kelvane-1.0.1.tar.gz"), folder,
                      package});
  ASSERT_TRUE(make.waitForFinished(20000));
  ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  const QByteArray item = make.readAllStandardOutput();
  // The script prints a bare item. It needs the surrounding feed, and above all the namespace
  // declaration, before its kelvane: elements can be parsed.
  const auto items = parseAppcast(QByteArray("<rss version=\"2.0\" xmlns:kelvane=\"") + kAppcastNamespace +
                                  "\"><channel>" + item + "</channel></rss>");
  ASSERT_TRUE(items && items->size() == 1) << item.toStdString();

  QFile file(package);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Signature and digest come from the parsed item, so serve() offers the script's own values and
  // not ones computed by the test.
  Published p{file.readAll(), items->front().edSignature, items->front().sha256};
  serve(p);
  UpdateDriverEnvironment env = environment();
  // The package is signed with the key made above, so the fixture's own key has to be replaced or
  // the round would end as verifyFailed.
  env.publicKey = key;
  UpdateFrameworkDriver driver(env);
  EXPECT_EQ(runRound(driver).outcome, KVInstallOutcome::ready());
  EXPECT_EQ(test::readText(install_ + QStringLiteral("/versions/1.0.1/share/notes.txt")), QStringLiteral("notes"));
  EXPECT_TRUE(QFileInfo(install_ + QStringLiteral("/versions/1.0.1/bin/kelvane-app")).isExecutable());
}

}  // namespace
}  // namespace kelvane
