// The actions of a finished capture with fake services: which image (annotated and framed,
// annotated, or the plain crop) and which desktop rectangle each action hands on, the save dialog's
// answers, missing services, the scroll size rule and its fallback, and the delayed capture with
// its cancel, its re-capture into the same selection and a display that has gone; the recogniser
// loaded as a capture opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QThreadPool>
#include <QUuid>

#include <atomic>

#include "desktop_testing.h"
#include "ocr_recognizer.h"
#include "screenshot_actions.h"

namespace kelvane {
namespace {

using Model = KVOverlayModel;

// An overlay window with a fixed frame and no real window behind it. The calls that would present,
// focus, paint or dismiss it do nothing, so the tests judge a capture by its model and by the
// controller's list of overlays.
struct FakeSurface : KVOverlaySurface {
  explicit FakeSurface(QRect frame) : frame_(frame) {}
  QRect frame() const override { return frame_; }
  void present() override {}
  void takeKeys() override {}
  void setBackground(const QImage&) override {}
  void dismiss() override {}
  QRect frame_;
};

// Counts its starts and does nothing else; the end of a scrolling capture is played by the test
// through scrollSave_.
struct FakeScroll : ScrollCaptureController {
  void start() override { ++starts; }
  void teardown() override {}
  void handleKeyDown(const OverlayKey&) override {}
  int starts = 0;
};

// A display of 100 x 50 points at scale 2 whose every pixel tells its own place.
KVCapturedScreen display(QScreen* screen) {
  KVCapturedScreen s;
  s.screen = screen;
  s.displayID = 7;
  s.image = QImage(200, 100, QImage::Format_ARGB32_Premultiplied);
  // Red is x (0 to 199) and green is 2y (0 to 198), so both fit a byte and no two pixels are
  // equal: a crop that is off by one pixel fails the comparison. Blue needs the modulo because x +
  // y reaches 298.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) s.image.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
  s.pointSize = QSizeF(100, 50);
  s.scale = 2;
  return s;
}

// Dropping to RGB32 puts both images in one format without alpha, so a premultiplied crop and a
// converted copy of it compare by colour alone.
QImage opaque(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

// The first differing pixel, for the failure message.
std::string firstDifference(const QImage& a, const QImage& b) {
  // Sizes come first: the loops below run over a's size and would read outside a smaller b.
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " and " +
           std::to_string(b.width()) + "x" + std::to_string(b.height());
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
               QString::number(a.pixel(x, y), 16).toStdString() + " vs " +
               QString::number(b.pixel(x, y), 16).toStdString();
  return "";
}

// The same pixels (formats, colour spaces and pixel ratios aside).
bool samePixels(const QImage& a, const QImage& b) { return firstDifference(opaque(a), opaque(b)).empty(); }

// Each case gets a real ScreenshotController and a real ScreenshotActions over services that
// record what they are handed. A test calls make(), opens a capture with capture() or
// annotating(), runs an action on the model and then looks at the recorded lists.
class ScreenshotActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::programHome(); }
  void TearDown() override {
    // The actions were built on a reference to the controller, so they go first.
    actions_.reset();
    controller_.reset();
    // No event loop runs after a test, so objects queued with deleteLater are deleted here, while
    // the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QR scan still on a worker increments qrScans_ through this; it must end before the
    // fixture's members are destroyed.
    QThreadPool::globalInstance()->waitForDone();
  }

  // Builds the controller and then the actions on it. With withNeighbours false the text
  // recognition, translation and scrolling services stay empty, which is how a missing feature
  // looks to the actions.
  void make(bool withNeighbours = true) {
    ScreenshotControllerServices c;
    // One display gives one overlay, which is why the helpers can take overlays().at(0).
    c.captureAll = [this] { return std::vector<KVCapturedScreen>{display(screen_)}; };
    c.makeSurface = [this](Model&) { return std::make_unique<FakeSurface>(screen_->geometry()); };
    c.scheduler = &clock_;
    c.overlayServices = [this] {
      // Starts from the live overlay services and replaces the clock, the QR detector and the
      // settings; the remaining ones stay as live() returns them.
      KVOverlayServices o = KVOverlayServices::live();
      o.scheduler = &clock_;
      o.detectQRCodes = [this](const QImage&, QSizeF) {
        ++qrScans_;
        return std::vector<KVQRCode>{};
      };
      // Points at this case's own file, so nothing is read from or written to the user's settings
      // through the overlay.
      o.preferences = [this] { return Preferences(prefs_); };
      return o;
    };
    controller_ = std::make_unique<ScreenshotController>(c);

    ScreenshotActionServices s;
    s.copy = [this](const QImage& image) {
      copied_.push_back(image);
      return true;
    };
    s.pin = [this](const QImage& image, const QRectF& global) { pinned_.emplace_back(image, global); };
    if (withNeighbours) {
      s.recognizeText = [this](const QImage& image, QScreen* screen, const QRectF& global) {
        recognized_.push_back({image, screen, global});
      };
      s.translate = [this](const QImage& image, QScreen* screen, const QRectF& global) {
        translated_.push_back({image, screen, global});
      };
      s.makeScrollCapture = [this](Model&, KVOverlaySurface* surface, auto save, auto) {
        EXPECT_NE(surface, nullptr);
        scroll_ = std::make_shared<FakeScroll>();
        // Kept so that the test can hand over a finished long image itself.
        scrollSave_ = std::move(save);
        return scroll_;
      };
    }
    s.startCountdown = [this](int seconds, QScreen*, QPointF center, std::function<void()> done,
                              std::function<void()> cancel) {
      // No timer runs. The two callbacks are stored, and a test ends the countdown by calling done
      // or cancel.
      countdown_ = {seconds, center, std::move(done), std::move(cancel)};
      return true;
    };
    s.captureDisplay = [this](std::uint32_t id) {
      recapturedIDs_.push_back(id);
      // Null until a test fills it, and a null image stands for a display that could not be
      // captured.
      return recapture_;
    };
    s.showSaveDialog = [this](const QImage& image, QScreen* screen, const QImage& backdrop, auto onSave,
                              auto onCancel) -> QWidget* {
      // Both answers of the dialog are kept, so a test picks one later; until then the dialog
      // counts as open. The bare widget merely gives the caller something to hold.
      dialogs_.push_back({image, screen, backdrop, std::move(onSave), std::move(onCancel)});
      return new QWidget();
    };
    s.save = [this](const ScreenshotSaveChoice& choice, const QImage& image) { saved_.emplace_back(choice, image); };
    s.toast = [this](const QString& text) { toasts_ << text; };
    // The program's own warm-up, counted.
    s.warmUpRecognizer = [this, live = ScreenshotActionServices::live().warmUpRecognizer] {
      ++warmUps_;
      live();
    };
    actions_ = std::make_unique<ScreenshotActions>(*controller_, s);
    actions_->attach();
  }

  // A capture with the selection (10, 5, 40, 20) confirmed: pixels (20, 10, 80, 40).
  Model& capture(std::optional<ScreenshotAction> direct = std::nullopt, int delay = 0) {
    // The second argument is false for a screenshot and true for a recording's capture. The delay
    // and the direct action are passed on as given.
    controller_->start(KVCaptureMode::region, false, delay, direct);
    Model& model = *controller_->overlays().at(0).model;
    // Sets the selection and leaves it at that. A test that goes further calls confirmSelection
    // or, for a delayed capture, confirmFraming. The returned reference is good only while the
    // overlay is open.
    model.setSelection(QRectF(10, 5, 40, 20));
    return model;
  }
  // A capture taken on to annotation with one red box in it. The box covers x 15 to 35 and y 8 to
  // 18, inside the selection's 10 to 50 and 5 to 25, so the rendered result must differ from the
  // plain crop.
  Model& annotating() {
    Model& model = capture();
    model.confirmSelection();
    KVAnnoItem box;
    box.tool = KVAnnoTool::rect;
    box.colorHex = QStringLiteral("#F1483C");
    box.lineWidth = 4;
    box.rect = QRectF(15, 8, 20, 10);
    // The undo state is pushed before the item is added, so that it holds the model without the
    // box.
    model.pushUndo();
    model.addItem(box);
    return model;
  }
  // Cut from a newly made display image and not from the overlay, so the expected pixels do not
  // depend on the code under test. At scale 2 the 40 x 20 points become 80 x 40 pixels.
  QImage crop() const { return display(screen_).image.copy(20, 10, 80, 40); }
  bool noOverlays() const { return controller_->overlays().empty(); }

  struct Handed {
    QImage image;
    QScreen* screen;
    QRectF global;
  };
  struct Dialog {
    QImage image;
    QScreen* screen;
    QImage backdrop;
    std::function<void(const ScreenshotSaveChoice&)> onSave;
    std::function<void()> onCancel;
  };
  struct Countdown {
    int seconds = 0;
    QPointF center;
    std::function<void()> done;
    std::function<void()> cancel;
  };

  // QApplication keeps references to argc and argv, so they are members declared before app_ and
  // outlive it. The order of the members below matters too: screen_ can be read only once app_
  // exists.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
  QScreen* screen_ = QGuiApplication::primaryScreen();
  // Shared by the controller and the overlays, so their timing follows this clock and not the
  // wall.
  VirtualClock clock_{WallTime{}};
  std::unique_ptr<ScreenshotController> controller_;
  std::unique_ptr<ScreenshotActions> actions_;
  std::vector<QImage> copied_;
  std::vector<std::pair<QImage, QRectF>> pinned_;
  std::vector<Handed> recognized_, translated_;
  std::vector<Dialog> dialogs_;
  std::vector<std::pair<ScreenshotSaveChoice, QImage>> saved_;
  std::shared_ptr<FakeScroll> scroll_;
  std::function<void(const QImage&, QScreen*)> scrollSave_;
  Countdown countdown_;
  QImage recapture_;
  std::vector<std::uint32_t> recapturedIDs_;
  QStringList toasts_;
  // Counted on the worker that scans.
  std::atomic<int> qrScans_ = 0;
  int warmUps_ = 0;
  // Each case its own settings, so no stored beautify frame carries over.
  QString prefs_ =
      test::programHome().path() + QStringLiteral("/actions-%1.ini").arg(QUuid::createUuid().toString(QUuid::Id128));
};

// With complete given as the direct action, confirming the selection runs it at once and the
// annotating stage is skipped. The comparison goes through samePixels because the copy may have
// another format than the crop.
TEST_F(ScreenshotActionsTest, CopyIsTheRegionItselfWithoutAnnotationsOrFrame) {
  make();
  Model& model = capture(ScreenshotAction::complete);
  model.confirmSelection();
  ASSERT_EQ(copied_.size(), 1u);
  EXPECT_TRUE(samePixels(copied_[0], crop())) << firstDifference(opaque(copied_[0]), opaque(crop()));
  EXPECT_TRUE(noOverlays());
  EXPECT_FALSE(controller_->busy());
}

// Complete hands on the framed image, pin the annotated one without its frame, and recognition and
// translation the untouched crop. An action closes the overlays, so each one needs a capture of
// its own.
TEST_F(ScreenshotActionsTest, EachActionGetsItsImageAndTheDesktopRectangle) {
  make();
  // The frame of the annotated crop and of its beautified copy, from a capture of each.
  Model& first = annotating();
  // Rendered before the action runs, since the model goes away with its overlay.
  const QImage annotated = renderFinal(first);
  KVBeautify frame;
  frame.padding = 12;
  frame.radius = 8;
  first.setBeautify(frame);
  // The 2 is the display's pixels per point, so the padding of 12 points is applied at the image's
  // own resolution.
  const QImage framed = first.beautify().apply(annotated, 2);
  // These two checks keep the test honest: if the box drew nothing or the frame added no margin,
  // the comparisons below could not tell the three images apart.
  ASSERT_FALSE(samePixels(annotated, crop()));
  ASSERT_GT(framed.width(), annotated.width());
  first.onAction(ScreenshotAction::complete);
  ASSERT_EQ(copied_.size(), 1u);
  EXPECT_EQ(copied_[0], framed);

  // The selection is in points relative to its display; adding the display's top-left corner gives
  // the desktop rectangle.
  const QRectF global = QRectF(10, 5, 40, 20).translated(screen_->geometry().topLeft());
  // The same frame is set again, so that a pinned image equal to the plain annotated one proves
  // the frame was left out.
  annotating().setBeautify(frame);
  controller_->overlays().at(0).model->onAction(ScreenshotAction::pin);
  ASSERT_EQ(pinned_.size(), 1u);
  EXPECT_EQ(pinned_[0].first, annotated);  // no frame on a pinned capture
  EXPECT_EQ(pinned_[0].second, global);

  for (const ScreenshotAction action : {ScreenshotAction::ocr, ScreenshotAction::translate}) {
    annotating().onAction(action);
    EXPECT_TRUE(noOverlays());
  }
  ASSERT_EQ(recognized_.size(), 1u);
  ASSERT_EQ(translated_.size(), 1u);
  for (const Handed& handed : {recognized_[0], translated_[0]}) {
    // The screen as it was: none of the annotations.
    EXPECT_TRUE(samePixels(handed.image, crop()));
    EXPECT_EQ(handed.screen, screen_);
    EXPECT_EQ(handed.global, global);
  }
}

TEST_F(ScreenshotActionsTest, SaveOpensTheDialogOverTheCaptureAndSavesItsChoice) {
  make();
  Model& model = annotating();
  // The overlay is closed by the save action, so the expected image is rendered first.
  const QImage annotated = renderFinal(model);
  model.onAction(ScreenshotAction::save);
  EXPECT_TRUE(noOverlays());
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_TRUE(actions_->saveDialogOpen());
  EXPECT_EQ(dialogs_[0].image, annotated);
  EXPECT_EQ(dialogs_[0].screen, screen_);
  // The backdrop is the whole display as captured, not the crop, at its full 200 x 100 pixels.
  EXPECT_EQ(dialogs_[0].backdrop, display(screen_).image);
  // No capture starts over an open save dialog.
  controller_->start(KVCaptureMode::region);
  EXPECT_TRUE(noOverlays());

  // The folder is just a value to recognise: the save service is a recorder and writes no file.
  const ScreenshotSaveChoice choice{QStringLiteral("/tmp/shots"), false, false};
  dialogs_[0].onSave(choice);
  EXPECT_FALSE(actions_->saveDialogOpen());
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].first, choice);
  EXPECT_EQ(saved_[0].second, annotated);

  // The second round is cancelled. The dialog closes as before, but the count of saved images
  // stays at the one from the first round.
  annotating().onAction(ScreenshotAction::save);
  ASSERT_EQ(dialogs_.size(), 2u);
  dialogs_[1].onCancel();
  EXPECT_FALSE(actions_->saveDialogOpen());
  EXPECT_EQ(saved_.size(), 1u);
}

TEST_F(ScreenshotActionsTest, AMissingNeighbourLogsOnceAndLeavesTheCaptureAsItIs) {
  make(false);
  Model& model = annotating();
  // Its one scan runs on a worker; it is counted before the next capture's.
  ASSERT_TRUE(test::waitUntil([&] { return qrScans_ == 1; }, 60000));
  model.onAction(ScreenshotAction::ocr);
  model.onAction(ScreenshotAction::translate);
  // The overlay stays open in annotation, so the user keeps the work done so far and can choose
  // another action.
  EXPECT_EQ(controller_->overlays().size(), 1u);
  EXPECT_EQ(model.subState(), Model::SubState::annotating);
  const QString logged = test::loggedText(test::programHome());
  EXPECT_EQ(logged.count(QStringLiteral("[WARN] [screenshot] 文字识别功能不可用")), 1) << logged.toStdString();
  EXPECT_EQ(logged.count(QStringLiteral("[WARN] [screenshot] 截图翻译功能不可用")), 1);

  // A scrolling capture asked for from the start goes on to annotation instead.
  controller_->closeAll();
  // The earlier capture has already scanned, so the next one is measured against this count and
  // not against zero.
  const int scans = qrScans_;
  Model& direct = capture(ScreenshotAction::scroll);
  direct.setSelection(QRectF(0, 0, 100, 50));
  direct.confirmSelection();
  EXPECT_EQ(direct.subState(), Model::SubState::annotating);
  // The direct action is cleared on the way, so it cannot run again at a later confirmation.
  EXPECT_FALSE(direct.directAction);
  ASSERT_TRUE(test::waitUntil([&] { return qrScans_ >= scans + 1; }, 60000));
  // The wait above ends at the first new scan. Draining the pool lets a surplus second scan finish
  // as well, so that the exact comparison would catch it.
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(qrScans_, scans + 1);
}

// The recogniser loads while the user selects, on the first capture only; a recording's capture
// never recognises text and loads nothing.
TEST_F(ScreenshotActionsTest, OpeningACaptureLoadsTheRecogniserOnce) {
  make();
  // Loads are compared with a baseline taken here, not with zero.
  const int loadsBefore = KVOCR::recognizerLoads();
  ASSERT_FALSE(KVOCR::isLoaded());
  controller_->start(KVCaptureMode::region, true);
  EXPECT_EQ(warmUps_, 0);
  controller_->closeAll();

  capture();
  EXPECT_EQ(warmUps_, 1);
  // isLoaded waits for the queued warm-up.
  EXPECT_TRUE(KVOCR::isLoaded());
  EXPECT_EQ(KVOCR::recognizerLoads(), loadsBefore + 1);
  controller_->closeAll();

  capture();
  // The service is asked again for the second capture, but the load count does not move because
  // the recogniser is already there.
  EXPECT_EQ(warmUps_, 2);
  EXPECT_TRUE(KVOCR::isLoaded());
  EXPECT_EQ(KVOCR::recognizerLoads(), loadsBefore + 1);
}

TEST_F(ScreenshotActionsTest, ScrollNeedsAHundredAndTwentyByAHundredPoints) {
  make();
  Model& model = capture(ScreenshotAction::scroll);
  // One point too narrow and far more than high enough, so the width alone causes the refusal.
  model.setSelection(QRectF(0, 0, 119, 300));
  model.confirmSelection();
  EXPECT_EQ(scroll_, nullptr);
  ASSERT_TRUE(model.transientNotice());
  // The notice has to name both limits, so that the user knows how large to make the selection.
  EXPECT_TRUE(model.transientNotice()->contains(QStringLiteral("120"))) << model.transientNotice()->toStdString();
  EXPECT_TRUE(model.transientNotice()->contains(QStringLiteral("100")));
  // Asked for from the start: the overlay goes on to annotation, with its QR scan.
  EXPECT_EQ(model.subState(), Model::SubState::annotating);
  EXPECT_FALSE(model.directAction);
  ASSERT_TRUE(test::waitUntil([&] { return qrScans_ == 1; }));
  EXPECT_EQ(controller_->overlays().size(), 1u);

  // Exactly the minimum is accepted. This time the action comes from the annotating overlay and
  // not as a direct action.
  model.setSelection(QRectF(0, 0, 120, 100));
  model.onAction(ScreenshotAction::scroll);
  ASSERT_NE(scroll_, nullptr);
  EXPECT_EQ(scroll_->starts, 1);
  // The model holds the very controller the service made, not a second one.
  EXPECT_EQ(model.scrollController, scroll_);
  // Its long image goes to the save dialog once the overlays are closed.
  scrollSave_(crop(), screen_);
  EXPECT_TRUE(noOverlays());
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].image, crop());
}

// Runs the countdown twice, first cancelled and then completed. Framing is confirmed with
// confirmFraming, which closes the overlays and starts the countdown.
TEST_F(ScreenshotActionsTest, DelayedCaptureCountsDownAndReturnsToTheSameSelection) {
  make();
  Model& model = capture(std::nullopt, 5);
  model.confirmFraming();
  EXPECT_TRUE(noOverlays());
  // Busy without overlays: the controller stays taken while the countdown runs.
  EXPECT_TRUE(controller_->busy());
  EXPECT_EQ(countdown_.seconds, 5);
  // The centre of the selection, 10 + 40 / 2 = 30 and 5 + 20 / 2 = 15, moved to desktop
  // coordinates.
  EXPECT_EQ(countdown_.center, QPointF(30, 15) + screen_->geometry().topLeft());
  // Esc: no overlay, not busy.
  countdown_.cancel();
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(noOverlays());

  Model& again = capture(std::nullopt, 5);
  again.confirmFraming();
  // The same size as the first image but one flat colour, so the check on landed shows that the
  // new picture was used and not the old one.
  recapture_ = QImage(200, 100, QImage::Format_ARGB32_Premultiplied);
  recapture_.fill(Qt::darkCyan);
  countdown_.done();
  // 7 is the id that display() gives its screen; the delayed capture must ask for the same display
  // again.
  EXPECT_EQ(recapturedIDs_, std::vector<std::uint32_t>{7});
  ASSERT_EQ(controller_->overlays().size(), 1u);
  Model& landed = *controller_->overlays()[0].model;
  EXPECT_EQ(landed.subState(), Model::SubState::annotating);
  EXPECT_EQ(landed.selection(), QRectF(10, 5, 40, 20));
  // Zero, so that the re-opened capture does not count down a second time.
  EXPECT_EQ(landed.delaySeconds, 0);
  EXPECT_EQ(landed.total(), 1);
  EXPECT_EQ(landed.captured.image, recapture_);
  EXPECT_TRUE(controller_->busy());
}

TEST_F(ScreenshotActionsTest, ADisplayGoneBeforeTheRecaptureIsLoggedAndFreesTheController) {
  make();
  capture(std::nullopt, 3).confirmFraming();
  // A null image is the answer for a display that has been unplugged during the countdown.
  recapture_ = QImage();
  countdown_.done();
  EXPECT_TRUE(noOverlays());
  // Without this release the controller would stay busy and refuse later captures.
  EXPECT_FALSE(controller_->busy());
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("延迟截图重截失败（displayID=7）")));
}

}  // namespace
}  // namespace kelvane
