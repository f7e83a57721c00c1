// The views of a recording session, drawn offscreen: the HUD's texts, buttons and dot, the frame's
// brackets and dimming, the settings card's rows, keys and colours in both schemes.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include "countdown_controller.h"
#include "desktop_testing.h"
#include "record_frame_views.h"
#include "record_settings_view.h"
#include "recording_hud.h"

namespace kelvane {
namespace {

// The initialiser runs for its side effect during static initialisation, ahead of the tests: no
// QWidget below can be constructed without a QApplication.
const bool kApplication = test::addApplicationEnvironment<QApplication>("recording_views_test");

// Seconds are cut, not rounded (59.9 stays 00:59), and minutes run on past the hour: 3665.2 s is
// 61 × 60 + 5, so 61:05.
TEST(RecordingHUD, TimeAndEstimateTexts) {
  struct Case {
    double elapsed;
    const char* text;
  };
  RecordingHUDModel model(KVRecordFormat::gif);
  for (const Case& c : {Case{0, "00:00"}, Case{59.9, "00:59"}, Case{3600, "60:00"}, Case{3665.2, "61:05"}}) {
    model.setElapsed(c.elapsed);
    EXPECT_EQ(model.timeText(), QString::fromLatin1(c.text)) << c.elapsed;
  }
  EXPECT_FALSE(model.gifEstimateText()) << "no estimate before the first frame";
  // The expected text is 1/25 of the raw size at 1024 bytes to the KB: 10,485,760 / 25 / 1024 =
  // 409.6.
  model.setGifRawBytes(10'485'760);
  EXPECT_EQ(model.gifEstimateText(), QStringLiteral("409.6 KB"));

  // The same byte count on an mp4 model must leave the estimate unset, so the format decides and
  // not just the presence of bytes.
  RecordingHUDModel mp4(KVRecordFormat::mp4);
  mp4.setGifRawBytes(10'485'760);
  EXPECT_FALSE(mp4.gifEstimateText());
}

TEST(RecordingHUD, ButtonsCallTheirActionsTheDotFollowsPauseAndTheRowGrowsWithTheEstimate) {
  RecordingHUDModel model(KVRecordFormat::gif);
  RecordingHUDView view(model, ui::ColorScheme::dark, /*reduceMotion=*/true);
  // Nothing shows or lays out the view here, so it takes its hinted size by hand before the button
  // rects are read.
  view.resize(view.sizeHint());
  int pauses = 0, stops = 0;
  view.onPause = [&] { ++pauses; };
  view.onStop = [&] { ++stops; };
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.pauseButtonRect().center().toPoint());
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.stopButtonRect().center().toPoint());
  // A click on the capsule near its top edge, off both buttons. The counts of exactly 1 below
  // prove that it triggers neither action.
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.capsuleRect().topLeft().toPoint() + QPoint(30, 4));
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(stops, 1);

  EXPECT_EQ(view.dotOpacity(), 1.0) << "reduce motion: steady";
  EXPECT_FALSE(view.tooltipAt(view.pauseButtonRect().center()).isEmpty());
  // Kept from before the pause, because the same button has to offer a different tip once the
  // model is paused.
  const QString pauseTip = view.tooltipAt(view.pauseButtonRect().center());
  model.setPaused(true);
  EXPECT_EQ(view.dotOpacity(), 0.4);
  EXPECT_NE(view.tooltipAt(view.pauseButtonRect().center()), pauseTip);

  // Measured while the model has no raw bytes and so no estimate. The first bytes must widen the
  // hint and ask for a resize exactly once.
  const int before = view.sizeHint().width();
  int resizes = 0;
  QObject::connect(&view, &RecordingHUDView::resizeRequested, [&] { ++resizes; });
  model.setGifRawBytes(5'000'000);
  EXPECT_GT(view.sizeHint().width(), before);
  EXPECT_EQ(resizes, 1);
}

TEST(RecordRegionFrame, BracketArmsLieOutsideTheRegionAndBandsSkipAnEdgeItTouches) {
  // The three values fit 28% of the shorter side, held between 12 and 26: 30 gives 8.4 and is
  // raised to 12, 300 gives 84 and is cut to 26, 50 gives 14.
  EXPECT_EQ(bracketArmLength(QRectF(0, 0, 400, 30)), 12);
  EXPECT_EQ(bracketArmLength(QRectF(0, 0, 400, 300)), 26);
  EXPECT_DOUBLE_EQ(bracketArmLength(QRectF(0, 0, 60, 50)), 14);

  RecordRegionFrameModel model(true);
  // The region sits in the window's top left corner, so there is nothing to dim above it or to its
  // left.
  RecordRegionFrameView view(model, QRectF(0, 0, 300, 200), Qt::red, QImage(), /*compositing=*/false);
  view.resize(800, 600);
  // The order is top, bottom, left, right, and an empty band keeps its place. The bottom band
  // takes the full width and the right one only the region's height, so they never overlap: with
  // the 300 × 200 region they add up to 800 × 600.
  const std::vector<QRectF> bands = view.dimmingBands();
  ASSERT_EQ(bands.size(), 4u);
  EXPECT_TRUE(bands[0].isEmpty()) << "top band";
  EXPECT_TRUE(bands[2].isEmpty()) << "left band";
  EXPECT_EQ(bands[1], QRectF(0, 200, 800, 400));
  EXPECT_EQ(bands[3], QRectF(300, 0, 500, 200));
  // The stroke (3 wide) has its inner edge on the region's border.
  EXPECT_EQ(view.bracketRect(), QRectF(-1.5, -1.5, 303, 203));
  // The point (500, 500) lies in the bottom band, so it belongs to the window's shape only while
  // dimming is on; it is tested again after setDimmed(false).
  const QRegion shape = view.shape();
  EXPECT_TRUE(shape.contains(QPoint(500, 500)));
  EXPECT_FALSE(shape.contains(QPoint(150, 100))) << "the region itself stays out of the window";

  model.setDimmed(false);
  EXPECT_TRUE(view.dimmingBands().empty());
  EXPECT_FALSE(view.shape().contains(QPoint(500, 500)));

  model.setBlinking(true);
  // In Qt a loop count of -1 repeats until the animation is stopped.
  EXPECT_EQ(view.blinkAnimation().loopCount(), -1);
  EXPECT_EQ(view.blinkAnimation().endValue().toDouble(), 0.25);
}

// Takes a point in the widget's logical coordinates. The grabbed image is in device pixels, hence
// the scaling; grab() also renders a widget that was never shown.
QColor pixel(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at * widget.devicePixelRatio()); }

TEST(RecordSettingsView, RowsFollowTheFormatAndTheCardIsDrawnInBothSchemes) {
  for (const auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    RecordSettingsModel model({{QStringLiteral("fakemic"), QStringLiteral("FakeMic")}});
    RecordSettingsView view(model, scheme);
    view.adjustSize();
    EXPECT_EQ(view.width(), RecordSettingsView::kCardWidth + 2 * RecordSettingsView::kMargin);
    EXPECT_EQ(view.visibleRows(), (QStringList{"format", "sound", "quality", "other"}));
    const auto palette = RecordSettingsPalette::of(scheme);
    // Colours are compared by name(), which gives #rrggbb and leaves the alpha out.
    const QColor background = pixel(view, QPoint(view.width() - 30, 30));
    EXPECT_EQ(background.name(), palette.background.name());
    auto* start = view.findChild<QWidget*>(QStringLiteral("startButton"));
    ASSERT_NE(start, nullptr);
    // The grab covers the whole view, so a point inside the button has to be mapped to the view's
    // coordinates first.
    const QPoint inStart = start->mapTo(&view, QPoint(12, start->height() / 2));
    EXPECT_EQ(pixel(view, inStart).name(), palette.start.name());
    test::saveWindowScreenshot(
        &view, QStringLiteral("recording"),
        scheme == ui::ColorScheme::dark ? "settings-card-dark-offscreen" : "settings-card-light-offscreen");

    auto* chips = view.findChild<RecordChipGroup*>(QStringLiteral("formatChips"));
    // Chip 1 is gif. Choosing it swaps the sound row for the compress row and leaves the other
    // rows in place.
    QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRect(1).center().toPoint());
    EXPECT_EQ(model.format(), KVRecordFormat::gif);
    EXPECT_EQ(view.visibleRows(), (QStringList{"format", "compress", "quality", "other"}));
    auto* resolution = view.findChild<QComboBox*>(QStringLiteral("resolutionPopUp"));
    ASSERT_EQ(resolution->count(), 3);
    EXPECT_EQ(resolution->currentIndex(), 1) << "720p";
    // The open list wears the card's colours, not the desktop's.
    resolution->showPopup();
    // An open pop-up list is a window of its own and would not appear in a grab of the card, so
    // its viewport is grabbed directly. The sample is taken 4 pixels in from the bottom right
    // corner.
    const QImage list = resolution->view()->viewport()->grab().toImage();
    const QColor ground = list.pixelColor(list.width() - 4, list.height() - 4);
    // Lightness runs from 0 to 255, so 128 splits dark grounds from light ones without tying the
    // test to an exact colour.
    EXPECT_EQ(ground.lightness() < 128, scheme == ui::ColorScheme::dark) << ground.name().toStdString();
    resolution->hidePopup();
  }
}

TEST(RecordSettingsView, ReturnStartsAndALabelClickTogglesItsBox) {
  RecordSettingsModel model({{QStringLiteral("fakemic"), QStringLiteral("FakeMic")}});
  RecordSettingsView view(model, ui::ColorScheme::light);
  view.adjustSize();
  int starts = 0;
  view.onStart = [&] { ++starts; };
  // The key goes to the card itself, with no button focused or clicked by the test.
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(starts, 1);

  auto* cursor = view.findChild<RecordCheckBox*>(QStringLiteral("showCursorCheck"));
  // Three pixels from the right end is the label's side, away from the box. The cursor starts out
  // shown, so one click turns it off and the next turns it on again.
  QTest::mouseClick(cursor, Qt::LeftButton, {}, QPoint(cursor->width() - 3, cursor->height() / 2));
  EXPECT_FALSE(model.showsCursor());
  QTest::mouseClick(cursor, Qt::LeftButton, {}, QPoint(20, cursor->height() / 2));  // the gap
  EXPECT_TRUE(model.showsCursor());

  auto* mic = view.findChild<QComboBox*>(QStringLiteral("micPopUp"));
  // One device was given to the model, yet there are two entries: the device comes second, at
  // index 1.
  ASSERT_EQ(mic->count(), 2);
  // A pick through the pop-up's own signal, as a user's choice sends it.
  mic->setCurrentIndex(1);
  // QComboBox sends activated only for a user's choice, so setCurrentIndex alone would not emit
  // it.
  emit mic->activated(1);
  EXPECT_EQ(model.micDeviceID(), QStringLiteral("fakemic"));
  EXPECT_FALSE(view.findChild<RecordCheckBox*>(QStringLiteral("systemAudioCheck"))->checked());

  auto* timer = view.findChild<RecordChipGroup*>(QStringLiteral("timerChips"));
  // The second click lands on the chip already chosen and must keep 3 seconds rather than clear
  // the choice; only chip 0 goes back to 0.
  for (int i = 0; i < 2; ++i) QTest::mouseClick(timer, Qt::LeftButton, {}, timer->chipRect(1).center().toPoint());
  EXPECT_EQ(model.timerSeconds(), 3);
  QTest::mouseClick(timer, Qt::LeftButton, {}, timer->chipRect(0).center().toPoint());
  EXPECT_EQ(model.timerSeconds(), 0);
}

TEST(RecordSmallViews, CountdownAndGifCardColours) {
  CountdownVM vm(3);
  RecordCountdownView countdown(vm, ui::ColorScheme::light);
  EXPECT_EQ(countdown.size(), QSize(168, 168));
  EXPECT_EQ(countdown.numberText(), "3");
  // The view is not told directly: it has to pick up the new number from the model it was built
  // on.
  vm.setRemaining(2);
  EXPECT_EQ(countdown.numberText(), "2");
  // The same dark circle in both schemes (only its shadow differs).
  RecordCountdownView dark(vm, ui::ColorScheme::dark);
  // x = 84 is the middle of the 168 wide view, and 30 down is still inside the circle.
  for (QWidget* view : {static_cast<QWidget*>(&countdown), static_cast<QWidget*>(&dark)})
    EXPECT_LT(pixel(*view, QPoint(84, 30)).lightness(), 40);

  for (const auto& [scheme, card] :
       {std::pair{ui::ColorScheme::light, "#ffffff"}, std::pair{ui::ColorScheme::dark, "#131a24"}}) {
    RecordGifProgressView view(scheme);
    // The sample is offset from cardRect, not from the widget's corner, so it falls on the card
    // wherever the card sits in the widget.
    EXPECT_EQ(pixel(view, view.cardRect().topLeft().toPoint() + QPoint(10, 10)).name(), card);
  }
}

}  // namespace
}  // namespace kelvane
