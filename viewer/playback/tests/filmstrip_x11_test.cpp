// The filmstrip of a viewer window on the X display of scripts/x11-session, driven with xdotool:
// its width for three and twenty entries and in a narrow window, a click on the tenth of twenty
// photos making it current and centring it, the next-arrow key following, the current cell showing
// the window's picture before its own load ends, an unsupported file showing only the backdrop
// with its name as tooltip, and a 2,000-entry folder making only the cells near the view. Pictures
// are made by the test's own document cache. Screenshots go to build/screenshots/viewer/.
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "desktop_testing.h"
#include "document_cache.h"
#include "filmstrip.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "playback_testing.h"
#include "test_requirements.h"
#include "theme.h"
#include "window_controls.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("filmstrip-x11-test", [] { test::programHome(); });

using test::waitUntil;

// A picture per entry, its shade from the digits in its name; "tall" names are narrow portraits,
// "wide" ones 760 × 220 strips.
std::optional<ViewerDocument> madeDocument(const QUrl& url) {
  const QString name = url.fileName();
  if (!name.endsWith(".jpg")) return std::nullopt;
  ViewerDocument doc;
  doc.url = url;
  const bool tall = name.startsWith("tall"), wide = name.startsWith("wide");
  doc.image = QImage(tall ? 200 : wide ? 760 : 600, tall ? 800 : wide ? 220 : 400, QImage::Format_RGB32);
  const int n = QString(name).remove(QRegularExpression("[^0-9]")).toInt();
  doc.image.fill(QColor::fromHsv((n * 37) % 360, 160, 220));
  doc.pixelWidth = doc.uprightWidth = doc.image.width();
  doc.pixelHeight = doc.uprightHeight = doc.image.height();
  return doc;
}

class FilmstripX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_.pinScheme(ui::ColorScheme::dark);
    test::xdotool({"mousemove", "--sync", "2", "2"});
  }
  void TearDown() override {
    openGate();
    controller_.reset();
    waitForFilmstripLoads();
    cache_.waitForPreloads();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    theme_.pinScheme(std::nullopt);
  }

  void openGate() {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    opened_.notify_all();
  }

  void open(const QStringList& names, int index = 0, QSize size = QSize(900, 600)) {
    QList<QUrl> entries;
    for (const QString& name : names) entries.append(QUrl::fromLocalFile("/pictures/" + name));
    ViewerServices services = ViewerServices::live();
    services.load = [](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
      std::optional<ViewerDocument> doc = madeDocument(url);
      done({doc ? std::make_shared<const ViewerDocument>(*doc) : nullptr, nullptr});
    };
    services.preload = [](const QList<QUrl>&) {};
    ViewerHostedViews hosted = ViewerHostedViews::standard();
    hosted.filmstrip = [this](ViewerState* state) { return new ViewerFilmstrip(state, 48, &cache_); };
    controller_ = std::make_unique<ImageViewerWindowController>(entries, index, KVViewerContext{}, nullptr, nullptr,
                                                                services, hosted);
    controller_->window()->resize(size);
    controller_->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window(), 60000));
    ASSERT_TRUE(waitUntil([&] { return state()->document() || state()->loadFailed(); }));
    // The pointer over the picture reveals the chrome and with it the strip.
    ImageCanvasView* canvas = controller_->rootView()->canvas();
    ASSERT_TRUE(test::pointerTo(canvas, canvas->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return strip() && strip()->isVisible(); }));
  }

  ViewerState* state() const { return controller_->state(); }
  ViewerFilmstrip* strip() const { return controller_->rootView()->findChild<ViewerFilmstrip*>(); }
  bool centred(int index) const {
    return !strip()->scrolling() &&
           std::abs(strip()->cellRect(index).center().x() - strip()->stripRect().center().x()) < 1.0;
  }
  QPoint cellCentre(int index) const { return strip()->cellRect(index).center().toPoint(); }

  static QStringList photos(int count, const QString& stem = "photo") {
    QStringList names;
    for (int i = 1; i <= count; ++i) names.append(QString("%1%2.jpg").arg(stem).arg(i, 4, 10, QChar('0')));
    return names;
  }

  std::mutex mutex_;
  std::condition_variable opened_;
  bool gateOpen_ = true;
  std::atomic<int> loads_ = 0;
  KVViewerDocumentCache cache_{[this](const QUrl& url) {
    ++loads_;
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return gateOpen_; });
    return madeDocument(url);
  }};
  ui::ThemeWatcher& theme_ = ui::ThemeWatcher::shared();
  std::unique_ptr<ImageViewerWindowController> controller_;
};

// Where the screen, as the X server holds it, shows `colour` inside `window`: the bounding box of
// the pixels within 12 levels of it per channel, in the window's coordinates.
QRect drawnArea(QWidget* window, QColor colour) {
  const QImage shot = window->screen()
                          ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  QRect found;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 12 && std::abs(c.green() - colour.green()) <= 12 &&
          std::abs(c.blue() - colour.blue()) <= 12)
        found |= QRect(x, y, 1, 1);
    }
  return found;
}

// A 760 × 220 picture turned a quarter at a time with the rotate button: at every step it is drawn
// whole inside the window, clear of the top bar and the filmstrip, and centred as it was after
// opening. Measured on the screen once the pointer has left and the chrome has gone.
TEST_F(FilmstripX11Test, ATurnedPictureFitsAndStaysCentredAtEveryStep) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open({"wide1.jpg", "wide2.jpg"}, 0, QSize(760, 640));
  QWidget* window = controller_->window();
  ImageViewerView* root = controller_->rootView();
  ASSERT_TRUE(waitUntil([&] { return window->size() == QSize(760, 640); }));
  const QColor colour = state()->document()->image.pixelColor(0, 0);
  const QRect topBar = root->topBar()->geometry();
  const QRect stripArea = QRectF(strip()->stripRect()).translated(strip()->mapTo(window, QPoint())).toAlignedRect();
  const QPointF centre = QRectF(window->rect()).center();

  const auto measure = [&](int quarters) {
    SCOPED_TRACE(quarters * 90);
    ASSERT_TRUE(test::pointerTo(window, window->mapFromGlobal(QPoint(2, 2))));
    ASSERT_TRUE(waitUntil([&] { return !root->chromeVisible() && !root->topBar()->isVisible(); }));
    QRect drawn;
    // Drawn turned: wide after an even number of quarters, tall after an odd one.
    ASSERT_TRUE(waitUntil([&] {
      drawn = drawnArea(window, colour);
      return !drawn.isEmpty() && (drawn.width() > drawn.height()) == (quarters % 2 == 0);
    }));
    EXPECT_TRUE(window->rect().contains(drawn))
        << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height();
    EXPECT_FALSE(drawn.intersects(topBar)) << drawn.y();
    EXPECT_FALSE(drawn.intersects(stripArea)) << drawn.bottom() << " strip " << stripArea.top();
    EXPECT_LE(std::abs(QRectF(drawn).center().x() + 0.5 - centre.x()), 1.0) << drawn.x() << "+" << drawn.width();
    EXPECT_LE(std::abs(QRectF(drawn).center().y() + 0.5 - centre.y()), 1.0) << drawn.y() << "+" << drawn.height();
  };
  measure(0);
  EXPECT_TRUE(test::saveWindowScreenshot(window, "viewer", "rotate-0"));
  for (int quarters = 1; quarters <= 4; ++quarters) {
    ASSERT_TRUE(test::pointerTo(root, root->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return root->toolCluster()->rotateButton()->isVisible(); }));
    ASSERT_TRUE(test::clickOn(root->toolCluster()->rotateButton()));
    ASSERT_TRUE(waitUntil([&] { return state()->rotationQuarters() == quarters % 4; }));
    QTest::qWait(200);
    EXPECT_TRUE(test::saveWindowScreenshot(window, "viewer", QString("rotate-%1-with-chrome").arg(quarters * 90)));
    measure(quarters);
    EXPECT_TRUE(test::saveWindowScreenshot(window, "viewer", QString("rotate-%1").arg(quarters * 90)));
  }
}

TEST(FilmstripSizes, ContentWidthGrowsWithTheEntriesUpToItsCap) {
  EXPECT_DOUBLE_EQ(ViewerFilmstrip::contentWidth(3, 48), 226.4);
  EXPECT_DOUBLE_EQ(ViewerFilmstrip::contentWidth(20, 48), 520);
  EXPECT_DOUBLE_EQ(ViewerFilmstrip::contentWidth(0, 48), 16);
  EXPECT_DOUBLE_EQ(ViewerFilmstrip::contentWidth(1, 48), 16 + 64.8);
}

TEST(FilmstripSizes, CellPicturesKeepTheirAspectInsideTheCell) {
  const QImage tall = filmstripCellPicture(QImage(200, 800, QImage::Format_RGB32), QSize(65, 48));
  EXPECT_EQ(tall.size(), QSize(12, 48));
  const QImage huge = filmstripCellPicture(QImage(8000, 6000, QImage::Format_RGB32), QSize(65, 48));
  EXPECT_EQ(huge.size(), QSize(64, 48));
  EXPECT_TRUE(filmstripCellPicture(QImage(), QSize(65, 48)).isNull());
}

TEST_F(FilmstripX11Test, StripWidthFollowsTheEntriesAndTheWindow) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open(photos(3));
  EXPECT_DOUBLE_EQ(strip()->stripRect().width(), 226.4);
  EXPECT_DOUBLE_EQ(strip()->stripRect().height(), 64);
  EXPECT_LE(std::abs(strip()->mapTo(controller_->window(), strip()->stripRect().center().toPoint()).x() -
                     controller_->window()->width() / 2),
            1);
  controller_.reset();

  // In a space narrower than its content the strip takes the space and scrolls.
  QList<QUrl> twenty;
  for (const QString& name : photos(20)) twenty.append(QUrl::fromLocalFile("/pictures/" + name));
  ViewerServices services;
  services.load = [](const QUrl&, std::function<void(KVViewerLoaded)> done) { done({}); };
  ViewerState narrowState(KVViewerSequence{twenty, 0, {}}, services);
  ViewerFilmstrip narrow(&narrowState, 48, &cache_);
  narrow.resize(300, 64);
  EXPECT_DOUBLE_EQ(narrow.stripRect().width(), 300);
  EXPECT_DOUBLE_EQ(narrow.maxScrollOffset(), 16 + 20 * 64.8 + 19 * 8 - 300);
}

TEST_F(FilmstripX11Test, AClickOnTheTenthOfTwentyShowsItAndCentresIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  QStringList names = photos(20);
  names[4] = "tall0005.jpg";
  open(names, 0, QSize(900, 600));
  ASSERT_TRUE(waitUntil([&] { return !strip()->cellPicture(3).isNull(); }));
  EXPECT_TRUE(centred(0) || strip()->scrollOffset() == 0);
  EXPECT_DOUBLE_EQ(strip()->stripRect().width(), 520);

  // Wheel the strip until the tenth cell shows whole, then click it.
  for (int i = 0; i < 10 && strip()->cellRect(9).right() > strip()->stripRect().right() - 8; ++i) {
    ASSERT_TRUE(test::pointerTo(strip(), strip()->stripRect().center().toPoint()));
    ASSERT_TRUE(test::xdotool({"click", "5"}));
    QTest::qWait(50);
  }
  ASSERT_LE(strip()->cellRect(9).right(), strip()->stripRect().right());
  ASSERT_TRUE(waitUntil([&] { return !strip()->cellPicture(9).isNull(); }));
  ASSERT_TRUE(test::clickOn(strip(), cellCentre(9)));
  ASSERT_TRUE(waitUntil([&] { return state()->sequence().index == 9 && centred(9); }));
  EXPECT_EQ(state()->document()->url.fileName(), "photo0010.jpg");
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "filmstrip-twenty"));

  // A click on the current cell changes nothing; the next-arrow key moves and the strip follows.
  const double offset = strip()->scrollOffset();
  ASSERT_TRUE(test::clickOn(strip(), cellCentre(9)));
  QTest::qWait(200);
  EXPECT_EQ(state()->sequence().index, 9);
  EXPECT_EQ(strip()->scrollOffset(), offset);
  ASSERT_TRUE(test::xdotool({"key", "Right"}));
  ASSERT_TRUE(waitUntil([&] { return state()->sequence().index == 10 && centred(10); }));

  // The tall picture stands whole in its cell with the backdrop at both sides.
  state()->go(4);
  ASSERT_TRUE(waitUntil([&] { return centred(4) && !strip()->cellPicture(4).isNull(); }));
  EXPECT_EQ(strip()->cellPicture(4).height(), 48);
  EXPECT_LT(strip()->cellPicture(4).width(), 20);
}

TEST_F(FilmstripX11Test, TheCurrentCellShowsTheWindowsPictureBeforeItsOwnLoad) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  gateOpen_ = false;
  QStringList names = photos(4);
  names.append("notes.txt");
  open(names, 1);
  ASSERT_TRUE(waitUntil([&] { return loads_ >= 1; }));
  // Held loads: only the current cell has a picture, the window's own.
  EXPECT_FALSE(strip()->cellPicture(1).isNull());
  for (int i : {0, 2, 3, 4}) EXPECT_TRUE(strip()->cellPicture(i).isNull()) << i;
  EXPECT_TRUE(test::saveWindowScreenshot(controller_->window(), "viewer", "filmstrip-loading"));

  openGate();
  ASSERT_TRUE(waitUntil([&] { return !strip()->cellPicture(0).isNull() && !strip()->cellPicture(3).isNull(); }));
  waitForFilmstripLoads();
  QTest::qWait(100);
  EXPECT_TRUE(strip()->cellPicture(4).isNull()) << "an unsupported file shows only the backdrop";

  // Its name shows as tooltip under the pointer.
  ASSERT_TRUE(test::pointerTo(strip(), cellCentre(4)));
  EXPECT_TRUE(waitUntil([&] { return QToolTip::isVisible() && QToolTip::text() == "notes.txt"; }));
}

TEST_F(FilmstripX11Test, ATwoThousandEntryFolderMakesOnlyTheCellsNearTheView) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  open(photos(2000), 1000);
  ASSERT_TRUE(waitUntil([&] { return centred(1000) && !strip()->cellPicture(1002).isNull(); }));
  waitForFilmstripLoads();
  const int visible = static_cast<int>(std::ceil(520 / (strip()->cellWidth() + 8))) + 1;
  EXPECT_LE(strip()->liveCellCount(), visible + 4 + 1);
  EXPECT_FALSE(strip()->hasCell(0));
  EXPECT_FALSE(strip()->hasCell(1100));
  EXPECT_LE(loads_.load(), visible + 5);

  // Scrolling on makes the cells ahead and lets those behind go.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(test::pointerTo(strip(), strip()->stripRect().center().toPoint()));
    ASSERT_TRUE(test::xdotool({"click", "5"}));
  }
  ASSERT_TRUE(waitUntil([&] { return strip()->hasCell(1020); }));
  EXPECT_FALSE(strip()->hasCell(1000));
  EXPECT_LE(strip()->liveCellCount(), visible + 4 + 1);
  EXPECT_LT(loads_.load(), 60);
}

}  // namespace
}  // namespace kelvane
