// The image loader and the image view with a fake source of remote bytes: the memory cache, bytes
// that do not decode (nothing kept, the disk copy dropped), the addresses that are never read, the
// fade of a fresh image, vector results through the sanitiser, and the placeholder.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include "ai_image_loader.h"
#include "ai_kit_testing.h"

namespace kelvane {
namespace {

using aikit::testing::pngBytes;
using aikit::testing::render;
using aikit::testing::snapshot;
using aikit::testing::Stage;
using aikit::testing::useScheme;

// Remote bytes by URL, with a record of what was asked.
struct FakeRemote {
  std::map<QString, QByteArray> bytes;
  // Appended on every request with order and repeats kept, so a test can tell a second download
  // from a memory hit by counting.
  QStringList loads;
  QStringList removals;
};

// The parameters are taken by value because a coroutine keeps its own copies for as long as it
// lives, where references could dangle. The request is noted before the lookup, so failed ones are
// counted too. An address with no bytes gives nullopt, which stands for a download that failed.
QCoro::Task<std::optional<QByteArray>> fakeLoad(std::shared_ptr<FakeRemote> remote, QString url) {
  remote->loads << url;
  const auto found = remote->bytes.find(url);
  if (found == remote->bytes.end()) co_return std::nullopt;
  co_return found->second;
}

// Each callback holds its own share of the record, so a source that is stored elsewhere, such as
// the view's default, keeps the record alive.
AIImageSource sourceOver(const std::shared_ptr<FakeRemote>& remote) {
  return {.load = [remote](QString url) { return fakeLoad(remote, std::move(url)); },
          .remove = [remote](QString url) { remote->removals << url; }};
}

// Runs the event loop until the load has finished, which lets a test use the asynchronous loader
// as a plain call. Local files are refused unless the test asks for them.
std::optional<QImage> loadNow(const QString& url, const AIImageSource& source,
                              AILocalFiles local = AILocalFiles::refused) {
  return QCoro::waitFor(AIImageLoader::shared().load(url, source, local));
}

// The loader is a single shared instance and the view's default source is static, so both outlive
// a test. The fixture resets them around each one, while the record is new every time because
// gtest builds a fresh fixture per test.
class AIImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An image left over from an earlier test would be a memory hit and would upset the counts of
    // requests.
    AIImageLoader::shared().clearMemory();
    AIAsyncImage::setDefaultSource(sourceOver(remote));
    useScheme(ui::ColorScheme::light);
  }
  // Puts an empty source in place, so that views made after this test do not go on writing into
  // its record.
  void TearDown() override { AIAsyncImage::setDefaultSource({}); }
  std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
};

TEST_F(AIImageLoaderTest, AMemoryHitFetchesNothingAndAFailureKeepsNothingAndDropsTheDiskCopy) {
  const QString good = QStringLiteral("https://cdn.test/img/a.png?sig=1");
  const QString page = QStringLiteral("https://cdn.test/img/b.png?sig=2");
  remote->bytes[good] = pngBytes(Qt::red);
  // These bytes download without trouble but are no picture, so this takes a different path from a
  // failed download: the loader has to discard them and tell the source to remove its copy.
  remote->bytes[page] = "<!doctype html><html><body>please sign in</body></html>";
  const AIImageSource source = sourceOver(remote);

  const auto first = loadNow(good, source);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pixelColor(3, 3), QColor(Qt::red));
  EXPECT_TRUE(loadNow(good, source).has_value());
  // One entry after two loads, so the second was answered from memory.
  EXPECT_EQ(remote->loads, QStringList{good});

  EXPECT_FALSE(loadNow(page, source).has_value());
  EXPECT_EQ(remote->removals, QStringList{page});
  EXPECT_FALSE(AIImageLoader::shared().cached(page).has_value());
  // Fixed on the server: the next load asks again and keeps the picture.
  remote->bytes[page] = pngBytes(Qt::blue);
  EXPECT_TRUE(loadNow(page, source).has_value());
  // The failed try and the one after the repair both reached the source, so a failure does not
  // block later loads.
  EXPECT_EQ(remote->loads.count(page), 2);
  // A download that failed keeps nothing either and has no disk copy to drop.
  EXPECT_FALSE(loadNow(QStringLiteral("https://cdn.test/img/missing.png"), source).has_value());
  EXPECT_EQ(remote->removals.size(), 1);
}

TEST_F(AIImageLoaderTest, OnlyHttpsLoopbackHttpAndTheProgramsOwnFilesAreRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The file really exists, so when it is refused below, the reason is the rule and not a missing
  // file.
  const QString path = dir.filePath("own.png");
  {
    // The block closes the file before anything loads it, which writes out whatever is still
    // buffered.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngBytes(Qt::green));
  }
  const QString fileUrl = QUrl::fromLocalFile(path).toString();
  const AIImageSource source = sourceOver(remote);
  // Allowing local files opens up file addresses and nothing else: ftp and data stay refused with
  // it. Plain http passes for the loopback address but not for another host, and https still needs
  // a host, which the address with three slashes lacks.
  const struct {
    QString url;
    AILocalFiles local;
    bool accepted;
  } cases[] = {
      {fileUrl, AILocalFiles::refused, false},  // an address from a record
      {fileUrl, AILocalFiles::allowed, true},   // a picture the program made
      {"ftp://cdn.test/a.png", AILocalFiles::allowed, false},
      {"data:image/png;base64,iVBORw0KGgo=", AILocalFiles::allowed, false},
      {"http://cdn.test/a.png", AILocalFiles::refused, false},
      {"http://127.0.0.1:8080/a.png", AILocalFiles::refused, true},
      {"https://cdn.test/a.png", AILocalFiles::refused, true},
      {"https:///nohost.png", AILocalFiles::refused, false},
      {"not a url", AILocalFiles::refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(AIImageLoader::acceptable(c.url, c.local), c.accepted);
  }
  // The table asks only for the verdict. These calls go through a real load, to show that it
  // applies the same rule before it turns to the source.
  EXPECT_FALSE(loadNow(fileUrl, source, AILocalFiles::refused).has_value());
  EXPECT_FALSE(loadNow("ftp://cdn.test/a.png", source).has_value());
  EXPECT_FALSE(loadNow("data:image/png;base64,iVBORw0KGgo=", source).has_value());
  EXPECT_TRUE(remote->loads.isEmpty()) << "a refused address reached the source";
  const auto own = loadNow(fileUrl, source, AILocalFiles::allowed);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->pixelColor(1, 1), QColor(Qt::green));
  // An accepted address can still fail: a file that is not there gives no image.
  EXPECT_FALSE(loadNow(QUrl::fromLocalFile(dir.filePath("missing.png")).toString(), source, AILocalFiles::allowed));
}

TEST_F(AIImageLoaderTest, VectorResultsAreSanitisedAndARefusedOneIsLoggedWithoutItsQuery) {
  const QString hostile = QStringLiteral("https://cdn.test/img/v.svg?token=SECRET1");
  // The script and the external picture must go while the rest is kept. The rectangle fills the
  // whole 40 by 20, so its colour at the centre proves that the remainder was still drawn.
  remote->bytes[hostile] =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="20">)svg"
      R"svg(<script>fetch("http://127.0.0.1:9/")</script><image xlink:href="http://127.0.0.1:9/x.png" width="40" height="20"/>)svg"
      R"svg(<rect width="40" height="20" fill="#26C0D2"/></svg>)svg";
  const QString bomb = QStringLiteral("https://cdn.test/img/w.svg?token=SECRET2");
  // A document that declares its own entities is refused outright instead of being cleaned and
  // drawn.
  remote->bytes[bomb] = R"svg(<!DOCTYPE svg [<!ENTITY a "aaaa">]><svg xmlns="http://www.w3.org/2000/svg">&a;</svg>)svg";
  const AIImageSource source = sourceOver(remote);

  const auto drawn = loadNow(hostile, source);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(drawn->size(), QSize(40, 20));
  EXPECT_EQ(drawn->pixelColor(20, 10).rgb(), QColor("#26C0D2").rgb());

  EXPECT_FALSE(loadNow(bomb, source).has_value());
  EXPECT_EQ(remote->removals, QStringList{bomb});
  // Read after the refusal, which is what writes the entry. The address must be there up to its
  // path, so the log stays useful, while the token in the query must not.
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains("https://cdn.test/img/w.svg")) << log.toStdString();
  EXPECT_FALSE(log.contains("SECRET2"));
}

TEST_F(AIImageLoaderTest, ASecondViewShowsTheImageAtOnceWithoutTheFade) {
  const QString url = QStringLiteral("https://cdn.test/img/c.png");
  remote->bytes[url] = pngBytes(QColor("#4E9BF8"), {40, 30});
  auto* first = new AIAsyncImage({.url = url});
  first->setFixedSize(80, 60);
  // Attached before the view is staged, because the image may settle while the window is still
  // being shown.
  QSignalSpy settled(first, &AIAsyncImage::settled);
  Stage stage(first);
  ASSERT_TRUE(stage.active);
  // The count comes first: wait() notices only signals that arrive after it starts, so one already
  // sent would otherwise cost the full minute and then fail.
  ASSERT_TRUE(settled.count() > 0 || settled.wait(60000));
  ASSERT_TRUE(first->image().has_value());
  EXPECT_FALSE(first->failed());
  EXPECT_TRUE(first->fading()) << "a fresh image fades in";
  EXPECT_LT(first->imageOpacity(), 1.0);

  auto* second = new AIAsyncImage({.url = url});
  second->setFixedSize(80, 60);
  // No settled signal is awaited for this view. By the time it is visible it must already hold the
  // image, taken from memory.
  stage.window.layout()->addWidget(second);
  ASSERT_TRUE(test::waitUntil([&] { return second->isVisible(); }));
  ASSERT_TRUE(second->image().has_value());
  EXPECT_FALSE(second->fading());
  EXPECT_EQ(second->imageOpacity(), 1.0);
  EXPECT_FALSE(second->placeholder()->isVisible());
  EXPECT_EQ(remote->loads.size(), 1);
}

TEST_F(AIImageLoaderTest, PlaceholdersForNoAddressAFailureAndNone) {
  const struct {
    const char* name;
    std::optional<QString> url;
    bool showsPlaceholder;
    bool placeholder;  // shown after settling
  } cases[] = {
      {"no-url", std::nullopt, true, true},
      {"no-url-no-placeholder", std::nullopt, false, false},
      {"refused-record-file", QStringLiteral("file:///etc/hostname"), true, true},
      {"not-found", QStringLiteral("https://cdn.test/img/none.png"), true, true},
      {"not-found-no-placeholder", QStringLiteral("https://cdn.test/img/none.png"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* view = new AIAsyncImage({.url = c.url, .showsPlaceholder = c.showsPlaceholder});
    view->setFixedSize(120, 90);
    QSignalSpy settled(view, &AIAsyncImage::settled);
    Stage stage(view);
    ASSERT_TRUE(stage.active);
    // A view without an address has nothing to load, so waiting for it to settle would be
    // pointless.
    if (c.url) {
      ASSERT_TRUE(settled.count() > 0 || settled.wait(60000));
    }
    EXPECT_TRUE(view->failed() || !c.url);
    EXPECT_EQ(view->placeholder()->isVisible(), c.placeholder);
    if (c.placeholder) {
      // A missing address shows the same failed placeholder as a download that went wrong.
      EXPECT_TRUE(view->placeholder()->failed());
      snapshot(render(view), QStringLiteral("image-placeholder-%1").arg(c.name));
    }
  }
  // Two cases use this address and each must ask once, although the first has already failed
  // within the same test.
  EXPECT_EQ(remote->loads.count("https://cdn.test/img/none.png"), 2) << "a failure is not remembered";
  EXPECT_EQ(remote->loads.count("file:///etc/hostname"), 0);
}

TEST_F(AIImageLoaderTest, ALocalImageShowsAtOnceAndLoadsNothing) {
  QImage local(10, 10, QImage::Format_ARGB32);
  local.fill(Qt::magenta);
  // Given both, the view takes the local picture and leaves the address alone.
  auto* view = new AIAsyncImage({.url = QStringLiteral("https://cdn.test/img/ignored.png"), .local = local});
  view->setFixedSize(40, 40);
  Stage stage(view);
  ASSERT_TRUE(stage.active);
  EXPECT_FALSE(view->placeholder()->isVisible());
  EXPECT_EQ(render(view).pixelColor(20, 20), QColor(Qt::magenta));
  EXPECT_TRUE(remote->loads.isEmpty());
}

}  // namespace
}  // namespace kelvane
