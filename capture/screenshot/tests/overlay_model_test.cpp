// The overlay model's rules: confirming, the exclusion chains, history, merged watermark edits,
// QR results and mosaic grids from worker threads, notices in virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

#include "desktop_testing.h"
#include "overlay_model.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Model = KVOverlayModel;

// Tests one overlay model without showing a window, over a made-up screen of 200 x 120 pixels that
// measures 100 x 60 points. The fixture swaps QR detection and the scheduler for its own, and
// records the actions and edit flushes the model asks for. Tests of the annotate phase begin with
// a confirmed selection, which also starts a QR scan. Scans and mosaic grids finish on the global
// thread pool, so a test polls for their effect, or drains the pool and then processes events,
// before it checks the outcome. Watermark and beautify settings go through the preferences, which
// are cleared before each test.
KVCapturedScreen screen(QColor fill = Qt::white) {
  KVCapturedScreen s;
  s.displayID = 7;
  s.image = QImage(200, 120, QImage::Format_ARGB32_Premultiplied);
  s.image.fill(fill);
  s.pointSize = QSizeF(100, 60);
  s.scale = 2;
  s.windows = {{11, QStringLiteral("editor"), QRectF(10, 10, 50, 40)}, {12, std::nullopt, QRectF(0, 0, 100, 60)}};
  return s;
}

// At 10 x 10 the rectangle is large enough for addItem to keep; the history test shrinks it to 3 x
// 3 to get one that is dropped.
KVAnnoItem rectItem() {
  KVAnnoItem item;
  item.tool = KVAnnoTool::rect;
  item.rect = QRectF(0, 0, 10, 10);
  return item;
}

// The services and callbacks given to a model point back into this fixture, so a model must be
// destroyed before the fixture is.
class OverlayModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    Preferences prefs = Preferences::standard();
    // The model writes its watermark and beautify edits to these keys and reads them back, so
    // values left by an earlier test would change the starting state of the next one.
    prefs.remove(kWatermarkPreferenceKey);
    prefs.remove(kBeautifyPreferenceKey);
  }
  // Detections still running reach into this fixture.
  void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

  // Starts from the live services and replaces just the two parts that need control: time and QR
  // detection. The detector runs on a pool thread and reads codes_ without a lock, so codes_ must
  // not be changed while a scan is running.
  KVOverlayServices services() {
    KVOverlayServices s = KVOverlayServices::live();
    s.scheduler = &clock_;
    s.detectQRCodes = [this](const QImage&, QSizeF) {
      // Counted before the codes are returned: a test that sees the count rise can't yet rely on
      // qrCodes() being filled.
      ++detections_;
      return codes_;
    };
    return s;
  }

  // The recorders belong to the fixture, not the model, so a test that makes several models sees
  // their actions and flushes added up. The callbacks are set after construction and can't report
  // anything the constructor does.
  std::unique_ptr<Model> make(KVCaptureMode mode = KVCaptureMode::region,
                              Model::Purpose purpose = Model::Purpose::screenshot) {
    auto model = std::make_unique<Model>(screen(), 0, 1, mode, purpose, services());
    model->onAction = [this](ScreenshotAction a) { actions_.push_back(a); };
    model->flushPendingEdits = [this] { ++flushes_; };
    return model;
  }

  std::unique_ptr<Model> annotating() {
    auto model = make();
    // This area spans x 10 to 60 and y 10 to 40, so it contains the fixture's QR code at (20, 20,
    // 10, 10). The QR panel test depends on that.
    model->confirmSelection(QRectF(10, 10, 50, 30));
    EXPECT_EQ(model->subState(), Model::SubState::annotating);
    return model;
  }

  VirtualClock clock_{WallTime{}};
  std::vector<KVQRCode> codes_ = {{QStringLiteral("https://example.org"), QRectF(20, 20, 10, 10)}};
  // Atomic because pool threads increment it while the test thread polls it.
  std::atomic<int> detections_ = 0;
  std::vector<ScreenshotAction> actions_;
  int flushes_ = 0;
};

TEST_F(OverlayModelTest, ConfirmingTheArea) {
  auto model = make();
  int entered = 0;
  model->onEnterAnnotate = [&] { ++entered; };
  // Both sides have to reach one point: 0.5 x 20 is refused although its height is ample, while 1
  // x 1 just passes.
  model->confirmSelection(QRectF(0, 0, 0.5, 20));
  EXPECT_EQ(model->subState(), Model::SubState::framing);
  model->confirmSelection(QRectF(0, 0, 1, 1));
  EXPECT_EQ(model->subState(), Model::SubState::annotating);
  EXPECT_EQ(entered, 1);
  // Confirming starts the scan by itself, on a worker thread, hence the wait.
  EXPECT_TRUE(test::waitUntil([&] { return detections_ == 1; }));
  // setMode only works while framing.
  int modeChanges = 0;
  model->onModeChange = [&](KVCaptureMode) { ++modeChanges; };
  model->setMode(KVCaptureMode::full);
  EXPECT_EQ(model->mode(), KVCaptureMode::region);
  EXPECT_EQ(modeChanges, 0);

  // A direct action runs at once and the phase stays.
  model = make();
  model->directAction = ScreenshotAction::translate;
  model->confirmSelection(QRectF(0, 0, 40, 40));
  EXPECT_EQ(actions_, std::vector<ScreenshotAction>{ScreenshotAction::translate});
  EXPECT_EQ(model->subState(), Model::SubState::framing);

  // A delayed capture reports an area of at least 6 x 6 points.
  model = make();
  model->delaySeconds = 3;
  std::vector<QRectF> delayed;
  model->onDelayedConfirm = [&](const QRectF& r) { delayed.push_back(r); };
  model->setSelection(QRectF(0, 0, 5, 5));
  model->confirmFraming();
  EXPECT_TRUE(delayed.empty());
  model->setSelection(QRectF(0, 0, 6, 6));
  model->confirmFraming();
  EXPECT_EQ(delayed, std::vector<QRectF>{QRectF(0, 0, 6, 6)});
  EXPECT_EQ(model->subState(), Model::SubState::framing);
}

TEST_F(OverlayModelTest, RecordTargetsAndWindows) {
  auto model = make(KVCaptureMode::window, Model::Purpose::record);
  std::vector<KVRecordTarget::Kind> targets;
  model->onRecordConfirm = [&](const KVRecordTarget::Kind& k) { targets.push_back(k); };
  // In window mode the target is the hovered window, so with none hovered nothing is reported.
  model->confirmRecordTarget();
  EXPECT_TRUE(targets.empty());
  // Window 12 has no owner name, and is still a valid target.
  model->setHoveredWindowID(12);
  model->confirmRecordTarget();
  ASSERT_EQ(targets.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<KVRecordTarget::Window>(targets[0]));
  EXPECT_EQ(std::get<KVRecordTarget::Window>(targets[0]).id, 12u);
  EXPECT_EQ(model->snapWindowCandidate(), std::nullopt);  // not region mode

  Model::Purpose changed = Model::Purpose::record;
  model->onPurposeChange = [&](Model::Purpose p) { changed = p; };
  model->setPurpose(Model::Purpose::screenshot);
  EXPECT_EQ(changed, Model::Purpose::screenshot);
  model->setMode(KVCaptureMode::region);
  // The hovered window outlives the switch of mode, so region mode can offer it for snapping at
  // once.
  EXPECT_EQ(model->snapWindowCandidate()->id, 12u);
  // Half a point is enough to count as a selection and stop snapping, yet too little to record.
  model->setSelection(QRectF(0, 0, 0.5, 0.5));
  EXPECT_EQ(model->snapWindowCandidate(), std::nullopt);  // a selection exists
  model->confirmRecordTarget();
  EXPECT_EQ(targets.size(), 1u);  // too small a region
  model->setSelection(QRectF(1, 2, 3, 4));
  // The purpose is screenshot by now, so confirmRecordTarget goes by the mode alone. A region of 3
  // x 4 is accepted here, although a delayed capture would refuse it.
  model->confirmRecordTarget();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(std::get<KVRecordTarget::Region>(targets[1]).rect, QRectF(1, 2, 3, 4));
}

TEST_F(OverlayModelTest, HistoryIsBoundedAndRedoable) {
  auto model = annotating();
  // Each addItem stores the state before it, so 61 calls store states of 0 to 60 items. The limit
  // of 60 drops the empty one, which leaves the state with one item at the front.
  for (int i = 0; i < 61; ++i) {
    KVAnnoItem item = rectItem();
    item.number = i;
    model->addItem(item);
  }
  ASSERT_EQ(model->undoStack().size(), 60u);
  EXPECT_EQ(model->undoStack().front().items.size(), 1u);  // the oldest (empty) state is gone
  const std::vector<KVAnnoItem> all = model->items();
  model->undo();
  EXPECT_EQ(model->items().size(), 60u);
  EXPECT_EQ(model->redoStack().size(), 1u);
  model->redo();
  EXPECT_EQ(model->items(), all);
  model->undo();
  // A new snapshot after an undo starts another branch, so the undone state can't be redone any
  // more.
  model->pushUndo();
  EXPECT_TRUE(model->redoStack().empty());

  auto fresh = annotating();
  // With no history, undo must not put the current state on the redo stack either.
  fresh->undo();
  EXPECT_TRUE(fresh->items().empty());
  EXPECT_TRUE(fresh->redoStack().empty());
  // Items that are not worth keeping add nothing.
  KVAnnoItem tiny = rectItem();
  tiny.rect = QRectF(0, 0, 3, 3);
  // The item is refused before a snapshot is taken; otherwise the user would get an undo step that
  // changes nothing.
  fresh->addItem(tiny);
  EXPECT_TRUE(fresh->items().empty());
  EXPECT_TRUE(fresh->undoStack().empty());
}

TEST_F(OverlayModelTest, MergedWatermarkEdits) {
  auto model = annotating();
  // Opening the bar without a watermark creates one, and that takes the single snapshot which the
  // following edits share.
  model->toggleWatermarkPanel();
  ASSERT_TRUE(model->watermark());
  EXPECT_TRUE(model->watermarkPanelOpen());
  EXPECT_EQ(model->undoStack().size(), 1u);
  EXPECT_EQ(flushes_, 1);
  model->setWatermarkText(QStringLiteral("Kelvane"));
  model->setWatermarkColor(QStringLiteral("#FFFFFF"));
  model->setWatermarkOpacity(0.4);
  model->setWatermarkSizeIndex(2);
  EXPECT_EQ(model->undoStack().size(), 1u);
  EXPECT_EQ(*model->watermark(), (KVWatermark{QStringLiteral("Kelvane"), QStringLiteral("#FFFFFF"), 0.4, 2}));
  EXPECT_EQ(KVWatermark::load(), *model->watermark());  // stored after every edit
  // One undo removes the fresh watermark and closes the bar.
  model->undo();
  EXPECT_FALSE(model->watermark());
  EXPECT_FALSE(model->watermarkPanelOpen());
  model->redo();
  ASSERT_TRUE(model->watermark());

  // A new run after reopening pushes once; an equal value pushes and stores nothing.
  model->toggleWatermarkPanel();
  EXPECT_TRUE(model->watermarkPanelOpen());
  const std::size_t before = model->undoStack().size();
  model->setWatermarkSizeIndex(2);
  EXPECT_EQ(model->undoStack().size(), before);
  // The first real change of the run takes a snapshot and the second joins it, so the count rises
  // by one for both.
  model->setWatermarkOpacity(0.3);
  model->setWatermarkOpacity(0.5);
  EXPECT_EQ(model->undoStack().size(), before + 1);
  // Closing and reopening ends the run. Reopening takes no snapshot itself because the watermark
  // exists; the edit to 0.2 takes the next one.
  model->toggleWatermarkPanel();
  model->toggleWatermarkPanel();
  model->setWatermarkOpacity(0.2);
  EXPECT_EQ(model->undoStack().size(), before + 2);

  // Thirty characters are grapheme clusters: a flag and a combined letter count once each.
  const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3"), e = QStringLiteral("e\u0301");
  QString long40 = flag + e;
  for (int i = 0; i < 38; ++i) long40 += QLatin1Char('a' + i % 26);
  model->setWatermarkText(long40);
  EXPECT_EQ(model->watermark()->text, flag + e + long40.mid(flag.size() + e.size(), 28));

  model->removeWatermark();
  EXPECT_FALSE(model->watermark());
  EXPECT_FALSE(model->watermarkPanelOpen());
  const std::size_t after = model->undoStack().size();
  // Without a watermark a setter neither creates one nor touches the history.
  model->setWatermarkText(QStringLiteral("nothing to edit"));
  EXPECT_EQ(model->undoStack().size(), after);
}

TEST_F(OverlayModelTest, OneThingActiveAtATime) {
  auto model = annotating();
  // The QR panel opens only when a known code lies in the selection, so the scan has to deliver
  // first.
  ASSERT_TRUE(test::waitUntil([&] { return !model->qrCodes().empty(); }));
  model->toggleColorPicking();
  EXPECT_TRUE(model->colorPicking());
  model->setTool(KVAnnoTool::pen);  // a tool ends colour picking
  EXPECT_FALSE(model->colorPicking());
  model->toggleColorPicking();  // colour picking deselects the tool
  EXPECT_EQ(model->tool(), std::nullopt);
  model->toggleWatermarkPanel();  // the watermark bar ends colour picking
  EXPECT_FALSE(model->colorPicking());
  model->toggleBeautifyPanel();  // the beautify bar closes the watermark bar
  EXPECT_FALSE(model->watermarkPanelOpen());
  EXPECT_TRUE(model->beautifyPanelOpen());
  model->toggleQRPanel();  // the QR panel closes the beautify bar
  EXPECT_TRUE(model->qrPanelOpen());
  EXPECT_FALSE(model->beautifyPanelOpen());
  model->setTool(KVAnnoTool::mosaic);  // a tool closes every panel
  EXPECT_FALSE(model->qrPanelOpen());
  EXPECT_EQ(model->activeStyleKind(), KVStyleKind::mosaic);

  // Moving the selection away from every code closes the QR panel.
  model->toggleQRPanel();
  EXPECT_TRUE(model->qrPanelOpen());
  // The code ends at (30, 30) and this selection begins at (60, 40), so they don't meet.
  model->setSelection(QRectF(60, 40, 10, 10));
  EXPECT_FALSE(model->qrPanelOpen());
  model->toggleQRPanel();  // nothing inside: nothing opens
  EXPECT_FALSE(model->qrPanelOpen());

  // Leaving annotating closes everything.
  model->toggleBeautifyPanel();
  model->setSubState(Model::SubState::framing);
  EXPECT_FALSE(model->beautifyPanelOpen());
  model->toggleWatermarkPanel();  // toggles do nothing while framing
  EXPECT_FALSE(model->watermarkPanelOpen());
}

TEST_F(OverlayModelTest, CustomColourPanelAndStyleKinds) {
  auto model = annotating();
  model->setTool(KVAnnoTool::rect);
  model->setCustomColorPickerOpen(true);
  // Choosing the same tool again leaves the colour panel open; only a change of tool, or to none,
  // closes it.
  model->setTool(KVAnnoTool::rect);
  EXPECT_TRUE(model->customColorPickerOpen());
  model->setTool(KVAnnoTool::arrow);
  EXPECT_FALSE(model->customColorPickerOpen());
  model->setCustomColorPickerOpen(true);
  model->setTool(std::nullopt);
  EXPECT_FALSE(model->customColorPickerOpen());

  const std::pair<std::optional<KVAnnoTool>, std::optional<KVStyleKind>> kinds[] = {
      {KVAnnoTool::ellipse, KVStyleKind::shape},       {KVAnnoTool::pen, KVStyleKind::shape},
      {KVAnnoTool::highlight, KVStyleKind::highlight}, {KVAnnoTool::text, KVStyleKind::text},
      {KVAnnoTool::number, KVStyleKind::number},       {std::nullopt, std::nullopt}};
  for (const auto& [tool, kind] : kinds) {
    model->setTool(tool);
    EXPECT_EQ(model->activeStyleKind(), kind);
  }
  // No tool is chosen after the loop, so the text style comes from the editing alone.
  model->setTextEditing(true);
  EXPECT_EQ(model->activeStyleKind(), KVStyleKind::text);
  model->toggleBeautifyPanel();
  EXPECT_EQ(model->activeStyleKind(), std::nullopt);
}

TEST_F(OverlayModelTest, ScrollRequests) {
  auto model = annotating();
  model->addItem(rectItem());
  // With an item on the canvas, the first request only raises the guard and a second one lowers it
  // again. The action runs only through confirmScroll.
  model->requestScroll();
  EXPECT_TRUE(model->scrollGuardVisible());
  model->requestScroll();
  EXPECT_FALSE(model->scrollGuardVisible());
  EXPECT_TRUE(actions_.empty());
  model->requestScroll();
  model->confirmScroll();
  EXPECT_FALSE(model->scrollGuardVisible());
  EXPECT_EQ(actions_, std::vector<ScreenshotAction>{ScreenshotAction::scroll});
  model->resetAnnotations();
  EXPECT_TRUE(model->items().empty());
  EXPECT_TRUE(model->undoStack().empty());
  const int flushed = flushes_;
  // After the reset there are no annotations to lose, so the request skips the guard and runs at
  // once, flushing pending edits one time.
  model->requestScroll();
  EXPECT_EQ(actions_.size(), 2u);
  EXPECT_EQ(flushes_, flushed + 1);
}

TEST_F(OverlayModelTest, BeautifyDefaultsAndStorage) {
  auto model = annotating();
  // With nothing stored, opening the bar applies the defaults and saves them.
  model->toggleBeautifyPanel();
  EXPECT_EQ(model->beautify(), (KVBeautify{10, 20, 0}));
  EXPECT_EQ(KVBeautify::load(), (KVBeautify{10, 20, 0}));
  model->toggleBeautifyPanel();
  model->setBeautify(KVBeautify{4, 0, 0});
  // Reopening keeps the values chosen while the bar was closed, even with a zero among them,
  // rather than applying the defaults again.
  model->toggleBeautifyPanel();
  EXPECT_EQ(model->beautify(), (KVBeautify{4, 0, 0}));
  model->setBeautify(KVBeautify{4, 0, 12});
  EXPECT_EQ(KVBeautify::load(), (KVBeautify{4, 0, 0}));  // padding is not restored
  EXPECT_EQ(make()->beautify(), (KVBeautify{4, 0, 0}));
}

TEST_F(OverlayModelTest, MosaicBlockSizes) {
  // The results fit blocks of 10 points below a brush of 24, 12 points from 24 and 16 points from
  // 39, times the scale and at least 2 pixels. So 30 at 1.25 gives 12 x 1.25 = 15, and 10 at 0.1
  // gives 1, raised to 2.
  const std::tuple<double, double, int> cases[] = {{23.9, 2, 20}, {24, 2, 24},    {38.9, 2, 24}, {39, 2, 32},
                                                   {10, 0.1, 2},  {30, 1.25, 15}, {50, 1.5, 24}};
  for (const auto& [brush, scale, px] : cases) EXPECT_EQ(Model::mosaicBlockPixelsForBrush(brush, scale), px) << brush;
  EXPECT_EQ(Model::mosaicBlockPixelsForBrush(std::numeric_limits<double>::quiet_NaN(), 2), std::nullopt);
  EXPECT_EQ(Model::mosaicBlockPixelsForBrush(30, std::numeric_limits<double>::infinity()), std::nullopt);

  // Choosing the mosaic tool builds the grid for the brush in the background and caches it.
  auto model = annotating();
  model->setTool(KVAnnoTool::mosaic);
  EXPECT_TRUE(test::waitUntil([&] { return model->hasMosaicGrid(24); }));
  // A brush of 40 means 16 points, which is 32 pixels at this screen's scale of 2.
  model->setMosaicBrush(40);
  EXPECT_TRUE(test::waitUntil([&] { return model->hasMosaicGrid(32); }));
  KVMosaicGrid* grid = model->mosaicGrid(32);
  ASSERT_TRUE(grid);
  // 200 pixels divided by 32 is 6.25, and the partial column at the edge counts, which makes 7.
  EXPECT_EQ(grid->cols(), 7);
  EXPECT_EQ(model->mosaicGrid(32), grid);
  // Built on the spot when asked.
  EXPECT_FALSE(model->hasMosaicGrid(5));
  EXPECT_TRUE(model->mosaicGrid(5));
  EXPECT_EQ(model->mosaicGrid(0), nullptr);
  const MosaicGridLookup lookup = model->mosaicGridLookup();
  EXPECT_EQ(lookup(32), grid);
  model.reset();
  EXPECT_EQ(lookup(32), nullptr);  // the lookup holds the model weakly
}

TEST_F(OverlayModelTest, CalloutEdits) {
  auto model = annotating();
  EXPECT_EQ(model->nextCalloutNumber(), 1);
  for (int n : {1, 2, 5}) {
    KVAnnoItem c;
    c.tool = KVAnnoTool::number;
    c.number = n;
    model->addItem(c);
  }
  // The next number is the highest in use plus one, so the gap between 2 and 5 isn't filled.
  EXPECT_EQ(model->nextCalloutNumber(), 6);
  const QUuid first = model->items()[0].id;
  const std::size_t pushes = model->undoStack().size();
  model->setCalloutNumber(first, 1);  // unchanged: no snapshot
  EXPECT_EQ(model->undoStack().size(), pushes);
  // The callouts left were 2 and 5; the first of them becomes 1. Removal and renumbering share one
  // snapshot, so a single undo reverts both.
  model->removeCallout(first);
  EXPECT_EQ(model->items().size(), 2u);
  EXPECT_EQ(model->items()[0].number, 1);
  EXPECT_EQ(model->undoStack().size(), pushes + 1);
  const QUuid id = model->items()[0].id;
  model->updateCalloutNote(id, QStringLiteral("note"), QPointF(23, -30), QStringLiteral("#2767D6"));
  EXPECT_EQ(model->undoStack().size(), pushes + 2);
  model->updateCalloutNote(id, QStringLiteral("note"), QPointF(23, -30), QStringLiteral("#2767D6"));
  EXPECT_EQ(model->undoStack().size(), pushes + 2);
  // Moving takes no snapshot of its own, and an empty offset clears the one set with the note. The
  // undo below therefore goes back to before the note was added.
  model->moveCallout(id, QPointF(40, 40), std::nullopt);
  EXPECT_EQ(model->items()[0].position, QPointF(40, 40));
  EXPECT_EQ(model->items()[0].noteOffset, std::nullopt);
  EXPECT_EQ(model->undoStack().size(), pushes + 2);
  model->moveItem(QUuid::createUuid(), QPointF(1, 1));  // unknown ids do nothing
  model->undo();
  EXPECT_EQ(model->items()[0].note, QString());
}

TEST_F(OverlayModelTest, StaleQRResultIsDropped) {
  std::mutex lock;
  std::condition_variable released;
  bool open = false;
  KVOverlayServices s = services();
  // Holds the worker until the test opens the gate, so the image can be replaced in the middle of
  // a scan. The lambda refers to locals of this test, so the pool must be drained before they go
  // out of scope.
  s.detectQRCodes = [&](const QImage&, QSizeF) {
    std::unique_lock guard(lock);
    released.wait(guard, [&] { return open; });
    return codes_;
  };
  auto model = std::make_unique<Model>(screen(), 0, 1, KVCaptureMode::region, Model::Purpose::screenshot, s);
  model->confirmSelection(QRectF(0, 0, 50, 50));
  const auto firstScan = model->qrScannedImageID();
  // The controller replaces the image while the detector still runs.
  model->captured.image = screen(Qt::black).image;
  {
    std::lock_guard guard(lock);
    // The flag is set under the lock and checked by the wait, so a detector that starts after the
    // notification passes straight through. It stays open for the later scan as well.
    open = true;
  }
  released.notify_all();
  QThreadPool::globalInstance()->waitForDone();
  // The finished result still has to be handled on this thread. Without draining the pool first
  // and then running the events, the empty list below would prove nothing.
  QCoreApplication::processEvents();
  EXPECT_TRUE(model->qrCodes().empty());
  // A later scan looks at the new image, once.
  model->scanQRCodesOnce();
  EXPECT_NE(model->qrScannedImageID(), firstScan);
  EXPECT_TRUE(test::waitUntil([&] { return !model->qrCodes().empty(); }));
  model->scanQRCodesOnce();
  QThreadPool::globalInstance()->waitForDone();

  // A result that arrives after the model is gone finds nothing.
  auto gone = std::make_unique<Model>(screen(), 0, 1, KVCaptureMode::region, Model::Purpose::screenshot, services());
  gone->scanQRCodesOnce();
  gone.reset();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
}

TEST_F(OverlayModelTest, NoticesKeepTheirFullTime) {
  auto model = annotating();
  QSignalSpy spy(model.get(), &Model::transientNoticeChanged);
  model->showNotice(QStringLiteral("first"));
  // A notice lasts three seconds. The second one appears at 2 s, is still shown at 3.5 s and 4.999
  // s, and goes at exactly 5 s.
  clock_.advance(2s);
  model->showNotice(QStringLiteral("second"));
  clock_.advance(1500ms);  // the first notice's time is up, but it is no longer the latest
  EXPECT_EQ(model->transientNotice(), QStringLiteral("second"));
  clock_.advance(1499ms);
  EXPECT_EQ(model->transientNotice(), QStringLiteral("second"));
  clock_.advance(1ms);
  EXPECT_EQ(model->transientNotice(), std::nullopt);
  // Three changes: the first text, the second text and the clearing. The expired timer of the
  // first notice must not emit one.
  EXPECT_EQ(spy.count(), 3);
  model->showNotice(QStringLiteral("late"));
  model.reset();
  clock_.advance(5s);  // the timer finds no model
}

}  // namespace
}  // namespace kelvane

// Initialised before main runs, so the application environment is registered by the time the tests
// start. It stands outside the namespaces, hence the qualified name.
const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>("kelvane-overlay-model-test");
