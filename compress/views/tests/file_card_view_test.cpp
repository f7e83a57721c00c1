// The file card over a task's status, quality mode, verdict and score: its stripe, facts, status
// area, buttons and the highlight that follows a locate request.
#include <QDBusConnection>

#include "color_value.h"
#include "file_card_view.h"
#include "formatters.h"
#include "l10n.h"
#include "thumbnail_cache.h"
#include "workspace_views_testing.h"

namespace kelvane {
namespace {

using l10n::localizedString;
using test::makeTask;
using test::TaskState;
using Badge = FileCardView::Badge;

// Expected texts are looked up by key instead of being spelled out, so rewording an entry in the
// table does not break a test.
QString zh(const char* key) { return localizedString(QString::fromLatin1(key)); }

// Written in lower-case #rrggbb because they are compared as strings with QColor::name(), which
// returns that form.
const QString kBrand = "#2767d6", kWarning = "#b54708", kDanger = "#d92d20", kGrey = "#d2dae6";

// Holds what a card borrows: a theme watcher, a thumbnail cache and the counters its actions
// raise. Tests keep their cards in local variables, so the cards are gone before these members are
// destroyed.
class FileCard : public ::testing::Test {
 protected:
  // The stripes are compared with fixed colours, so the scheme must not depend on the desktop the
  // tests run on.
  void SetUp() override { theme.pinScheme(ui::ColorScheme::light); }
  // The actions are passed by position: remove, retry, compare. The card is laid out at a fixed
  // width but not shown, which is enough to read its texts and click its buttons; a test that
  // needs the thumbnail shows it itself.
  std::unique_ptr<FileCardView> card(KVFileTask* task, bool flashing = false, ui::ThemeWatcher* t = nullptr) {
    auto c = std::make_unique<FileCardView>(
        task, FileCardView::Actions{[this] { ++removed; }, [this] { ++retried; }, [this] { ++compared; }}, flashing,
        t ? t : &theme, &thumbnails);
    c->resize(900, c->sizeHint().height());
    return c;
  }
  // No connection of this name has been opened, so the watcher gets a disconnected bus and hears
  // nothing from the desktop's settings.
  ui::ThemeWatcher theme{QDBusConnection(QStringLiteral("none"))};
  KVThumbnailCache thumbnails{1};
  int removed = 0, retried = 0, compared = 0;
};

TEST_F(FileCard, FinishedCardsOverModeVerdictAndScore) {
  using K = KVQualityMode;
  struct Case {
    const char* what;
    QString file;
    TaskState state;
    QString stripe;
    QStringList facts;  // after the input size
    Badge badge;
    bool noScoreTag;
    bool cue;
  };
  // The quality fact appears for custom and target size modes. The smart case also carries quality
  // 70 but lists no such fact.
  const QString q70 = localizedString("desktop.quality.metaQ", {"70"});
  // The cue has two triggers here. A custom score counts after rounding: 87.4 becomes 87 and gets
  // the cue, 87.5 becomes 88 and does not. A target size counts when missed: 400 bytes against 300
  // gets the cue, 500 against 500 does not. A kept HEIC has no score either, yet shows no tag for
  // it.
  const std::vector<Case> cases = {
      {"smart", "a.png", {.mode = K::smart(), .quality = 70}, kBrand, {}, Badge::none, false, false},
      {"lossless", "a.png", {.mode = K::lossless()}, kBrand, {}, Badge::none, false, false},
      {"custom 87",
       "a.png",
       {.mode = K::custom(70), .score = 87.4, .quality = 70},
       kBrand,
       {q70},
       Badge::grade,
       false,
       true},
      {"custom 88 (87.5 rounds up)",
       "a.png",
       {.mode = K::custom(70), .score = 87.5, .quality = 70},
       kBrand,
       {q70},
       Badge::grade,
       false,
       false},
      {"custom without score",
       "a.png",
       {.mode = K::custom(70), .quality = 70},
       kBrand,
       {q70},
       Badge::none,
       true,
       false},
      {"custom HEIC kept",
       "a.heic",
       {.mode = K::custom(70), .heicPassthrough = true},
       kBrand,
       {},
       Badge::none,
       false,
       false},
      {"target hit",
       "a.png",
       {.mode = K::targetSize(500), .output = 500, .quality = 70},
       kBrand,
       {q70},
       Badge::verdict,
       false,
       false},
      {"target miss",
       "a.png",
       {.mode = K::targetSize(300), .output = 400, .quality = 70},
       kWarning,
       {q70,
        localizedString("desktop.quality.missDetail", {ui::formatByteCount(400), ui::formatCompactByteCount(300)})},
       Badge::verdict,
       false,
       true},
      {"target GIF",
       "a.gif",
       {.mode = K::targetSize(300), .outputFormat = KVConcreteFormat::gif},
       kGrey,
       {zh("desktop.quality.naGif")},
       Badge::verdict,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = makeTask(c.file, c.state);
    auto view = card(task.get());
    EXPECT_EQ(view->stripeColor().name(), c.stripe);
    QStringList facts = view->factTexts();
    ASSERT_FALSE(facts.isEmpty());
    // The task's input size comes first in each case; it is taken off so that the remaining facts
    // can be compared as a whole list, in order.
    EXPECT_EQ(facts.takeFirst(), ui::formatByteCount(1000));
    EXPECT_EQ(facts, c.facts);
    EXPECT_EQ(view->badge(), c.badge);
    EXPECT_EQ(view->showsNoScoreTag(), c.noScoreTag);
    ASSERT_NE(view->compareButton(), nullptr);
    EXPECT_EQ(view->compareButton()->cue(), c.cue);
    EXPECT_EQ(view->compareButton()->toolTip(), zh(c.cue ? "desktop.quality.compareCueTip" : "desktop.card.compare"));
    // The cue changes the tooltip only; a screen reader hears the same name either way.
    EXPECT_EQ(view->compareButton()->accessibleName(), zh("desktop.card.compare"));
    EXPECT_EQ(view->revealButton(), nullptr);  // nothing saved yet
  }
}

TEST_F(FileCard, OtherStatusesShowTheirTextsAndButtons) {
  const KVQualityMode size = KVQualityMode::targetSize(1000);
  struct Case {
    const char* what;
    QString file;
    TaskState state;
    QString stripe;
    QString status;
    bool retry;
    bool remove;
  };
  // The two TIFF cases carry the same unsupported error and differ in the mode: only the one
  // aiming at a size gets the special text, the other shows the error's own message. Retry is
  // offered after a failure or a guard stop, and a card that is compressing has neither button.
  const std::vector<Case> cases = {
      {"queued", "a.png", {.status = KVTaskStatus::queued}, kGrey, zh("desktop.card.queued"), false, true},
      {"compressing",
       "a.png",
       {.status = KVTaskStatus::compressing},
       kBrand,
       zh("desktop.card.compressing"),
       false,
       false},
      {"TIFF towards a size",
       "a.tiff",
       {.status = KVTaskStatus::failed, .mode = size, .error = KVEngineError::of(KVEngineError::Case::unsupported)},
       kDanger,
       zh("desktop.quality.tiffTargetSize"),
       true,
       true},
      {"TIFF at a quality",
       "a.tiff",
       {.status = KVTaskStatus::failed, .error = KVEngineError::of(KVEngineError::Case::unsupported)},
       kDanger,
       KVEngineError::of(KVEngineError::Case::unsupported).localizedMessage(),
       true,
       true},
      {"failed without error",
       "a.png",
       {.status = KVTaskStatus::failed},
       kDanger,
       zh("desktop.card.compressFailed"),
       true,
       true},
      {"guard without reason",
       "a.png",
       {.status = KVTaskStatus::guardBlocked},
       kWarning,
       zh("desktop.card.guardSkipped"),
       true,
       true},
      {"guard with reason",
       "a.png",
       {.status = KVTaskStatus::guardBlocked, .guardReason = QString("更大了")},
       kWarning,
       "更大了",
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = makeTask(c.file, c.state);
    auto view = card(task.get());
    EXPECT_EQ(view->stripeColor().name(), c.stripe);
    EXPECT_EQ(view->statusText(), c.status);
    EXPECT_EQ(view->retryButton() != nullptr, c.retry);
    EXPECT_EQ(view->removeButton() != nullptr, c.remove);
    EXPECT_EQ(view->compareButton(), nullptr);
  }
}

TEST_F(FileCard, ActionsFollowTheTaskAndTheUnknownFormatShowsADash) {
  auto task = makeTask("scan.tiff", {.status = KVTaskStatus::failed});
  auto view = card(task.get());
  // The task failed and has no result, so the format is taken from the file's name.
  EXPECT_EQ(view->formatText(), "TIFF");
  view->retryButton()->click();
  EXPECT_EQ(retried, 1);

  // The task moves on: the card follows at once, with the result and its actions.
  test::apply(*task, {.outputFormat = KVConcreteFormat::png, .written = QUrl::fromLocalFile("/saved/scan.png")});
  // The buttons are asked for again after the change, because the card replaces them with the
  // status; a pointer fetched before it must not be used.
  EXPECT_EQ(view->retryButton(), nullptr);
  ASSERT_NE(view->revealButton(), nullptr);
  EXPECT_EQ(view->revealButton()->toolTip(), zh("desktop.card.revealInFinder"));
  view->compareButton()->click();
  view->removeButton()->click();
  EXPECT_EQ(compared, 1);
  EXPECT_EQ(removed, 1);

  auto unknown = std::make_unique<KVFileTask>(QUrl::fromLocalFile("/pictures/noext"), "noext", 10);
  // With neither a result nor a file extension there is nothing to name the format by.
  EXPECT_EQ(card(unknown.get())->formatText(), "—");
}

TEST_F(FileCard, TheHighlightPulsesThreeTimesThenFades) {
  auto task = makeTask("a.png", {});
  auto view = card(task.get());
  EXPECT_EQ(view->flashLevel(), 0.0);
  view->setFlashing(true);
  ASSERT_EQ(view->flashAnimation().state(), QAbstractAnimation::Running);
  // Sampled along the animation: on at 0.3, off at 0.6, on from 0.9 to 1.5, gone after 1.72 s.
  auto at = [&](int ms) {
    // The accessor hands out a const reference, so the cast is needed to move the animation's
    // clock. Setting the time updates the level within the call, and the test need not wait for
    // the real 1.72 s.
    const_cast<QVariantAnimation&>(view->flashAnimation()).setCurrentTime(ms);
    return view->flashLevel();
  };
  EXPECT_NEAR(at(300), 1.0, 0.01);
  EXPECT_NEAR(at(600), 0.0, 0.01);
  EXPECT_NEAR(at(900), 1.0, 0.01);
  EXPECT_NEAR(at(1400), 1.0, 0.01);
  // The fade runs from 1.5 to 1.72 s, so 150 of its 220 ms have passed here, about two thirds.
  // Asking for less than half leaves the exact curve open.
  EXPECT_LT(at(1650), 0.5);
  EXPECT_NEAR(at(1720), 0.0, 0.01);
  view->setFlashing(false);
  EXPECT_EQ(view->flashLevel(), 0.0);

  // With reduced motion the border stays on, without animation, until the flash ends.
  qputenv("KELVANE_REDUCE_MOTION", "1");
  // The variable is set only while this watcher is built, so the fixture's watcher and later tests
  // are not affected. It is declared before the card that uses it and so outlives it.
  ui::ThemeWatcher still{QDBusConnection(QStringLiteral("none"))};
  qunsetenv("KELVANE_REDUCE_MOTION");
  auto steady = card(task.get(), true, &still);
  EXPECT_EQ(steady->flashLevel(), 1.0);
  EXPECT_NE(steady->flashAnimation().state(), QAbstractAnimation::Running);
  // Gives a wrongly started animation or timer the chance to change the level before it is read
  // again.
  QTest::qWait(50);
  EXPECT_EQ(steady->flashLevel(), 1.0);
  steady->setFlashing(false);
  EXPECT_EQ(steady->flashLevel(), 0.0);
}

TEST_F(FileCard, TheThumbnailArrivesWhenTheCardIsShown) {
  QTemporaryDir dir;
  const QString path = dir.filePath("photo.png");
  QImage image(160, 120, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(path));
  KVFileTask task(QUrl::fromLocalFile(path), "photo.png", 100);
  auto view = card(&task);
  // Building the card does not load the picture; showing it does, and the result arrives later
  // through the event loop, hence the wait below.
  EXPECT_FALSE(view->hasThumbnail());
  view->show();
  ASSERT_TRUE(test::waitUntil([&] { return view->hasThumbnail(); }));
  // A second card of the same file takes the stored one at once.
  auto again = card(&task);
  again->show();
  // Checked straight after show() with no wait, so it holds only if the picture comes from the
  // cache both cards share.
  EXPECT_TRUE(again->hasThumbnail());
}

}  // namespace
}  // namespace kelvane
