// The kit on a real desktop (scripts/x11-session): the gallery in light and dark, the error
// reference copied with a real click and read back with xclip, image cards fed by the fake API
// server through the disk cache (a good picture, an HTML page under an image's name, the page fixed
// on the server) and a hostile vector result whose external picture is never requested.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "ai_controls.h"
#include "ai_error_card.h"
#include "ai_image_cache.h"
#include "ai_image_loader.h"
#include "ai_kit_gallery.h"
#include "ai_kit_testing.h"
#include "fake_api_server.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using aikit::testing::pngBytes;
using aikit::testing::useScheme;
using test::waitUntil;

// A real click at the centre of `widget`. The pointer starts in the corner, so that the synchronous
// move always has somewhere to go.
bool clickOn(QWidget* widget) {
  // The pointer tool works in screen coordinates, so the widget's own centre has to be translated
  // first.
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  // The click belongs to the same command as the synchronous move, so the button goes down only
  // after the pointer has arrived. If the first move fails, the second is not tried.
  return test::xdotool({"mousemove", "0", "0"}) &&
         test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Exposure and activation are separate steps on a real desktop: the window can be on screen before
// it has the focus. Both are awaited, so that clicks and screenshots find it ready.
bool showGallery(AIKitGallery& gallery) {
  gallery.show();
  gallery.activateWindow();
  return QTest::qWaitForWindowExposed(&gallery, 60000) && waitUntil([&] { return gallery.isActiveWindow(); }, 60000);
}

// Waits until every image of the gallery has settled.
bool settle(AIKitGallery& gallery) {
  return waitUntil(
      [&] {
        // An image counts as settled when it is not loading and has either a picture or a failure.
        // The second half matters before a load has begun, when it is not loading but has no
        // result yet. A gallery without images is settled at once.
        for (AIAsyncImage* image : gallery.images())
          if (image->loading() || (!image->image() && !image->failed())) return false;
        return true;
      },
      60000);
}

TEST(AIKitGalleryX11, EveryWidgetInLightAndDark) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString name = scheme == ui::ColorScheme::dark ? "gallery-dark" : "gallery-light";
    SCOPED_TRACE(name.toStdString());
    useScheme(scheme);
    // Built inside the loop after the scheme is set, so each scheme gets a window of its own.
    AIKitGallery gallery;
    ASSERT_TRUE(showGallery(gallery));
    // The switch flips under a real click.
    AISwitch* toggle = gallery.toggle();
    // The starting value is read, not assumed, so the test holds whichever way the gallery sets
    // the switch.
    const bool before = toggle->isOn();
    ASSERT_TRUE(clickOn(toggle));
    // Also waits for the knob to stop, or the screenshot could catch it halfway.
    ASSERT_TRUE(waitUntil([&] { return toggle->isOn() != before && !toggle->animating(); }, 60000));
    EXPECT_TRUE(test::saveWindowScreenshot(&gallery, "ai", name));
  }
  // The loop ends in dark, so light is put back.
  useScheme(ui::ColorScheme::light);
}

TEST(AIKitGalleryX11, TheErrorReferenceIsCopiedTrimmedAndTheMarkGoes) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip", "xdotool");
  useScheme(ui::ColorScheme::light);
  AIKitGallery gallery;
  ASSERT_TRUE(showGallery(gallery));
  AIErrorRefRow* row = gallery.errorCard()->refRow();
  ASSERT_NE(row, nullptr);
  // Listens before the click starts the timer. The screenshot and the clipboard reading take time,
  // and the timer may fire during either, which is why the count is checked before waiting further
  // down.
  QSignalSpy reset(row->resetTimer(), &QTimer::timeout);
  ASSERT_TRUE(clickOn(row->copyButton()));
  ASSERT_TRUE(waitUntil([&] { return row->copied(); }, 60000));
  EXPECT_TRUE(test::saveWindowScreenshot(&gallery, "ai", "error-ref-copied"));
  // xclip asks this process for the text, so the event loop runs while it waits.
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  // Polls the state while events are processed; a blocking wait would keep this process from
  // serving the clipboard. A tool that failed to start also counts as not running, and then the
  // empty output fails the comparison.
  ASSERT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 60000));
  // The whole output is compared, so a stray space or line break around the reference would fail.
  EXPECT_EQ(xclip.readAllStandardOutput(), "req_7f3a9c");
  ASSERT_TRUE(reset.count() > 0 || reset.wait(60000));
  EXPECT_FALSE(row->copied());
  EXPECT_TRUE(test::saveWindowScreenshot(&gallery, "ai", "error-ref-after"));
}

// Joins the real pieces: a view asks the default source, which goes through the disk cache, which
// fetches from the fake server. The cache is declared last and so is destroyed first, while its
// folder and the server still exist.
class AIKitImagesX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(folder.isValid());
    cache = std::make_unique<AIImageCache>(folder.path(), AIImageCache::kSharedByteLimit, 50, AIImageFetcher::live());
    AIAsyncImage::setDefaultSource(AIImageSource::over(*cache));
    useScheme(ui::ColorScheme::light);
  }
  // The default source is built over this fixture's cache, so it is withdrawn while the cache is
  // still alive.
  void TearDown() override { AIAsyncImage::setDefaultSource({}); }
  QString url(const char* path) const { return QString::fromStdString(server.baseUrl()) + path; }

  test::FakeApiServer server;
  QTemporaryDir folder;
  std::unique_ptr<AIImageCache> cache;
};

TEST_F(AIKitImagesX11, APictureAPageUnderAnImageNameAndThePageFixed) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  server.set("/img/cat.png",
             test::FakeResponse::bytes(pngBytes(QColor("#26C0D2"), {160, 120}).toStdString(), "image/png"));
  server.set("/img/page.png",
             test::FakeResponse::bytes("<!doctype html><html><body>sign in</body></html>", "text/html"));
  {
    // Lives in its own block, so its window and views are gone before the second gallery opens
    // with new views for the same addresses.
    AIKitGallery gallery({url("/img/cat.png"), url("/img/page.png")});
    ASSERT_TRUE(showGallery(gallery));
    ASSERT_TRUE(settle(gallery));
    EXPECT_TRUE(gallery.images()[0]->image().has_value());
    EXPECT_TRUE(gallery.images()[1]->failed());
    EXPECT_TRUE(gallery.images()[1]->placeholder()->isVisible());
    EXPECT_TRUE(cache->isCached(url("/img/cat.png")));
    // Were the page kept on disk, the second gallery would be given it again and never see the
    // picture that replaces it on the server.
    EXPECT_FALSE(cache->isCached(url("/img/page.png"))) << "the page stayed in the disk cache";
    ASSERT_TRUE(waitUntil([&] { return !gallery.images()[0]->fading(); }, 60000));
    EXPECT_TRUE(test::saveWindowScreenshot(&gallery, "ai", "image-card-page"));
  }
  server.set("/img/page.png",
             test::FakeResponse::bytes(pngBytes(QColor("#FDB022"), {160, 120}).toStdString(), "image/png"));
  AIKitGallery gallery({url("/img/cat.png"), url("/img/page.png")});
  ASSERT_TRUE(showGallery(gallery));
  ASSERT_TRUE(settle(gallery));
  ASSERT_TRUE(gallery.images()[1]->image().has_value());
  // Reads the decoded picture and not the painted view, so a fade still under way cannot tint the
  // colour. PNG is lossless, so the match is exact.
  EXPECT_EQ(gallery.images()[1]->image()->pixelColor(10, 10), QColor("#FDB022"));
  // The first picture came from memory: no second request for it.
  const std::vector<std::string> paths = server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/img/cat.png"), 1);
  // The page is fetched once per gallery, since its first answer was thrown away.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/img/page.png"), 2);
  ASSERT_TRUE(waitUntil([&] { return !gallery.images()[1]->fading(); }, 60000));
  EXPECT_TRUE(test::saveWindowScreenshot(&gallery, "ai", "image-card-fixed"));
}

TEST_F(AIKitImagesX11, AHostileVectorResultDrawsWithoutReachingOut) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  // The external picture lives on the same fake server, so any request for it would appear in the
  // list of paths.
  const std::string external = server.baseUrl() + "/external.png";
  // Served as a valid picture, so its absence from the requests cannot be put down to a broken
  // address.
  server.set("/external.png", test::FakeResponse::bytes(pngBytes(Qt::red, {160, 120}).toStdString(), "image/png"));
  server.set(
      "/img/v.svg",
      test::FakeResponse::bytes(
          R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="160" height="120">)"
          R"(<script>fetch(")" +
              external +
              R"(")</script>)"
              R"(<image xlink:href=")" +
              external +
              R"(" width="160" height="120"/>)"
              R"(<rect width="160" height="120" fill="#4E9BF8"/><circle cx="80" cy="60" r="40" fill="#FFFFFF"/></svg>)",
          "image/svg+xml"));
  AIKitGallery gallery({url("/img/v.svg")});
  ASSERT_TRUE(showGallery(gallery));
  ASSERT_TRUE(settle(gallery));
  ASSERT_TRUE(gallery.images()[0]->image().has_value());
  const QImage drawn = *gallery.images()[0]->image();
  // The circle's centre is white, while (5, 5) lies well outside its radius of 40 and shows the
  // rectangle. Both shapes cover the place of the external picture, so the pixels prove only that
  // the rest was drawn; the request counts below settle whether anything was fetched.
  EXPECT_EQ(drawn.pixelColor(80, 60).rgb(), qRgb(255, 255, 255));
  EXPECT_EQ(drawn.pixelColor(5, 5).rgb(), QColor("#4E9BF8").rgb());
  ASSERT_TRUE(waitUntil([&] { return !gallery.images()[0]->fading(); }, 60000));
  EXPECT_TRUE(test::saveWindowScreenshot(&gallery, "ai", "vector-hostile"));
  // Read last, after the image has settled and faded in, so that requests made along the way are
  // included.
  const std::vector<std::string> paths = server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/external.png"), 0) << "a request left for the external picture";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/img/v.svg"), 1);
}

}  // namespace
}  // namespace kelvane
