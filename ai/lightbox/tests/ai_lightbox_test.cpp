// The lightbox: its rules (fitting, pinch, actual size, chevrons, title and notice), and the view in
// the page's window layer over the view model (offscreen): the counter and chevrons, paging by keys
// and buttons with the focus given and given back, pinch, double click and drag, the prompt fetched
// per image with an earlier page's answer never applied, a failing prompt, an index out of range,
// the actions by result kind, and the hold button and the keys that show the original.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_image_loader.h"
#include "ai_image_window_layer.h"
#include "ai_lightbox.h"
#include "ai_lightbox_rules.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using test::waitUntil;

// The initialiser runs during static initialisation, before main starts the tests, so the
// application environment is registered in time for the widgets, which need a QApplication.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-lightbox-test", [] { test::programHome(); });

constexpr int kWait = 60000;  // only a hang ends here

// Expected texts come from the same string table as the shown ones, so the tests check which key
// was chosen and not its wording.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// ---- rules ----

TEST(AILightboxRules, FittedSizeScalesToTheStageAndFillsItForAnUnknownSide) {
  struct Case {
    QSizeF image, stage, fitted;
  };
  // For 4096x4096 on 400x600 the width ratio 400/4096 is the smaller one, so the result is 400x400
  // and part of the height stays free. In the last three cases one side is 0 and the stage comes
  // back unchanged, even when the zero side is the stage's own.
  for (const Case& c : std::vector<Case>{{{4096, 4096}, {400, 600}, {400, 400}},
                                         {{1024, 512}, {800, 800}, {800, 400}},
                                         {{100, 50}, {400, 400}, {400, 200}},  // small ones grow too
                                         {{0, 768}, {500, 300}, {500, 300}},
                                         {{1024, 0}, {500, 300}, {500, 300}},
                                         {{1024, 768}, {0, 300}, {0, 300}}}) {
    const QSizeF fitted = aiLightboxFittedSize(c.image, c.stage);
    EXPECT_NEAR(fitted.width(), c.fitted.width(), 1e-9) << c.image.width() << "x" << c.image.height();
    EXPECT_NEAR(fitted.height(), c.fitted.height(), 1e-9) << c.image.width() << "x" << c.image.height();
  }
}

TEST(AILightboxRules, PinchStaysBetweenOneAndEightAndAnEndJustAboveOneResets) {
  // The product is 0.5 here and 20 in the next line; both are pulled to the nearer bound.
  EXPECT_DOUBLE_EQ(aiLightboxPinchZoom(1, 0.5), 1);
  EXPECT_DOUBLE_EQ(aiLightboxPinchZoom(1, 20), 8);
  EXPECT_DOUBLE_EQ(aiLightboxPinchZoom(2, 1.5), 3);
  EXPECT_DOUBLE_EQ(aiLightboxPinchZoom(4, 0.5), 2) << "from the zoom the pinch started at";
  EXPECT_TRUE(aiLightboxPinchEndResets(1.005));
  // The threshold itself still resets, because the comparison is <= and not <.
  EXPECT_TRUE(aiLightboxPinchEndResets(1.01));
  EXPECT_FALSE(aiLightboxPinchEndResets(1.02));
}

TEST(AILightboxRules, ActualSizeIsOneImagePixelPerScreenPixelAndNeverBelowTheFit) {
  struct Case {
    double width, fitted;
    std::optional<double> ratio;
    double zoom;
  };
  // The first case is 4096 / 2 = 2048 points, over a fit of 400, so 5.12; with ratio 1 the same
  // picture needs 10.24, above the pinch's maximum of 8. In the last case 300 / 2 = 150 stands,
  // where dividing by 0.5 would have given 300.
  for (const Case& c : std::vector<Case>{{4096, 400, 2.0, 5.12},
                                         {1024, 800, 2.0, 1.0},  // 0.64 raised to 1
                                         {4096, 400, 1.0, 10.24},
                                         {4096, 400, std::nullopt, 5.12},  // no screen: half the width
                                         {300, 0.5, 2.0, 150}})            // a fit below 1 divides nothing
    EXPECT_NEAR(aiLightboxActualSizeZoom(c.width, c.fitted, c.ratio), c.zoom, 1e-9) << c.width << " in " << c.fitted;
}

TEST(AILightboxRules, ChevronsPageWithinTheTurn) {
  struct Case {
    qint64 index, count;
    bool back, forward;
  };
  // In the last case index 7 lies past a turn of 2: back looks at the index alone and stays
  // possible, while 7 < 1 fails and blocks forward.
  for (const Case& c : std::vector<Case>{
           {0, 1, false, false}, {0, 4, false, true}, {1, 4, true, true}, {3, 4, true, false}, {7, 2, true, false}}) {
    EXPECT_EQ(aiLightboxCanGoBack(c.index), c.back) << c.index << "/" << c.count;
    EXPECT_EQ(aiLightboxCanGoForward(c.index, c.count), c.forward) << c.index << "/" << c.count;
  }
}

TEST(AILightboxRules, TitleIsThePromptAndForVectorsTheTemplateBeforeIt) {
  struct Case {
    const char* name;
    AILightboxTitleInputs inputs;
    QString title;
  };
  const QString dot = QStringLiteral(" \u00B7 ");
  // The inputs stand in the order of the struct's fields: vector, fetched prompt, echo text, the
  // echo's template name, the catalog's. The first case also passes a catalog name that a bitmap
  // has to ignore. An empty echo template blocks the fallback to "Vector" and is then dropped as
  // an empty part, so no separator is left before "logo".
  const std::vector<Case> cases{
      {"bitmap, fetched prompt first", {false, "a fox at dusk", "a fox", std::nullopt, "Vector"}, "a fox at dusk"},
      {"bitmap, the echo's text without one", {false, std::nullopt, "a fox", std::nullopt, std::nullopt}, "a fox"},
      {"bitmap, nothing", {false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
      {"vector, the echo's template", {true, "logo", "x", "Trace", "Vector"}, "Trace" + dot + "logo"},
      {"vector, an empty echo template stands", {true, std::nullopt, "logo", "", "Vector"}, "logo"},
      {"vector, the catalog's template", {true, std::nullopt, std::nullopt, std::nullopt, "Vector"}, "Vector"},
      {"vector, nothing at all", {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(aiLightboxTitle(c.inputs), c.title) << c.name;
}

TEST(AILightboxRules, NoticeEndsOnTheMarkOfTheImageElseOfTheConfiguration) {
  AIImageInfo marked;
  marked.explicitMark = true;
  const AIImageInfo unmarked;  // a record without the field reads false
  AIConfig config;
  AIConfig configUnmarked;
  configUnmarked.explicitMark = false;
  const QString notice = QStringLiteral("desktop.aiimage.lightbox.notice");
  const QString meta = QStringLiteral("desktop.aiimage.lightbox.noticeMeta");
  // The image and the configuration disagree here and in the next line, once each way, which shows
  // that the image's own mark wins.
  EXPECT_EQ(aiLightboxNoticeTailKey(marked, configUnmarked), notice);
  EXPECT_EQ(aiLightboxNoticeTailKey(unmarked, config), meta);
  EXPECT_EQ(aiLightboxNoticeTailKey(std::nullopt, std::nullopt), notice);
  EXPECT_EQ(aiLightboxNoticeTailKey(std::nullopt, config), notice) << "no value counts as marked";
  EXPECT_EQ(aiLightboxNoticeTailKey(std::nullopt, configUnmarked), meta);

  EXPECT_EQ(aiLightboxNotice(unmarked, config),
            (std::vector<AILightboxNoticeRun>{{text("desktop.aiimage.lightbox.noticeLead"), true},
                                              {text("desktop.aiimage.lightbox.noticeMeta"), false}}));
  // A vector image takes the other branch, where neither its mark nor the configuration is read.
  // The line break belongs to the preview run alone.
  AIImageInfo vector;
  vector.kind = QStringLiteral("vector");
  EXPECT_EQ(aiLightboxNotice(vector, config),
            (std::vector<AILightboxNoticeRun>{{text("desktop.aiimage.vector.lightbox.preview") + "\n", false},
                                              {text("desktop.aiimage.vector.lightbox.noticeLead"), true},
                                              {text("desktop.aiimage.vector.lightbox.noticeMeta"), false}}));
}

// Keys are plain strings that the compiler cannot check against the table, so a misspelt or
// dropped one has to be caught at run time.
TEST(AILightboxStrings, EveryTextIsInTheTable) {
  for (const char* key : {"desktop.aiimage.lightbox.a11y",
                          "desktop.aiimage.lightbox.close",
                          "desktop.aiimage.lightbox.prev",
                          "desktop.aiimage.lightbox.next",
                          "desktop.aiimage.lightbox.counter",
                          "desktop.aiimage.lightbox.original",
                          "desktop.aiimage.lightbox.hold",
                          "desktop.aiimage.lightbox.noticeLead",
                          "desktop.aiimage.lightbox.notice",
                          "desktop.aiimage.lightbox.noticeMeta",
                          "desktop.aiimage.mark.badge",
                          "desktop.aiimage.action.copy",
                          "desktop.aiimage.turn.edit",
                          "desktop.aiimage.action.editHelp",
                          "desktop.aiimage.action.save",
                          "desktop.aiimage.vector.action.copySvg",
                          "desktop.aiimage.vector.action.download",
                          "desktop.aiimage.a11y.image",
                          "desktop.aiimage.vector.lightbox.preview",
                          "desktop.aiimage.vector.lightbox.noticeLead",
                          "desktop.aiimage.vector.lightbox.noticeMeta"})
    EXPECT_TRUE(l10n::hasKey(QString::fromLatin1(key))) << key;
  // The counter needs two arguments, the page and the total, as in "1 / 4"; a translation with
  // another number of placeholders would not match them.
  EXPECT_EQ(l10n::placeholderCount(QStringLiteral("desktop.aiimage.lightbox.counter")), 2);
  EXPECT_EQ(l10n::placeholderCount(QStringLiteral("desktop.aiimage.a11y.image")), 1);
}

// ---- the view ----

// The image endpoint: each answer as the test set it (a network failure without one), held while
// the test holds it; every call noted, and every answer given.
struct ImageService {
  std::map<QString, AIResult<AIImageDetail>> answers;
  std::map<QString, std::shared_ptr<test::Hold>> holds;
  // Ids in the order of the calls, noted even while the answer is still held.
  std::vector<QString> asked;
  // Raised after the reply has resumed, for failures too, so a test can wait for a held answer to
  // have come back.
  int answered = 0;
};

// Both parameters are taken by value: the coroutine can stay suspended long after its caller
// returned, and a reference would then dangle.
AITask<AIImageDetail> answerImage(std::shared_ptr<ImageService> s, QString id) {
  s->asked.push_back(id);
  // Failure is the default, so a test that sets no answer for an id gets the offline error. The
  // answer is copied before the wait, so later changes to the map do not reach a call already in
  // progress.
  AIResult<AIImageDetail> answer = std::unexpected(test::offline());
  if (auto it = s->answers.find(id); it != s->answers.end()) answer = it->second;
  std::shared_ptr<test::Hold> hold;
  // The hold is moved out of the map and therefore delays one call for this id. A null pointer
  // stays behind, so a test that wants to release the hold itself must keep its own shared_ptr.
  if (auto it = s->holds.find(id); it != s->holds.end()) hold = std::exchange(it->second, nullptr);
  QCoro::Task<AIResult<AIImageDetail>> reply = test::heldReply<AIImageDetail>(std::move(hold), std::move(answer));
  AIResult<AIImageDetail> result = co_await std::move(reply);
  ++s->answered;
  co_return result;
}

AIImageDetail detailWithPrompt(const QString& prompt) {
  AIImageDetail detail;
  detail.prompt = prompt;
  return detail;
}

// The ids run i0, i1 and so on, matching the keys the tests use in the service's maps; the picture
// is twice as wide as high.
AIImageInfo bitmap(int index) {
  AIImageInfo image;
  image.imageId = QStringLiteral("i%1").arg(index);
  image.index = index;
  image.width = 4096;
  image.height = 2048;
  return image;
}

// The page's layer in a window with a text field that holds the focus before the lightbox opens;
// turn t1 delivered `images`, its echo the text "a red fox" with one reference when `reference`.
struct Box {
  // Members are destroyed in reverse order, so the window goes before the page whose model the
  // layer was given. The window owns the field as its child; the raw pointer is just for access.
  test::Page page;
  std::shared_ptr<ImageService> service = std::make_shared<ImageService>();
  QWidget window;
  QLineEdit* field = nullptr;
  AIImageWindowLayer* layer = nullptr;

  explicit Box(std::vector<AIImageInfo> images, bool reference = true) {
    // The client is replaced before anything is delivered, since the steps below write to
    // page.model. The lambda shares ownership of the service, so a call still running keeps it
    // alive.
    page.remake([s = service](AIImageViewModel::Parts& parts) {
      parts.client.image = [s](QString id) { return answerImage(s, std::move(id)); };
    });
    deliver(std::move(images));
    AIUserEcho echo;
    echo.text = QStringLiteral("a red fox");
    // Without a reference there is no original to show, which the hold button and the Space and
    // Return keys depend on.
    if (reference) {
      AIEchoRef ref;
      ref.thumbnail = QImage(40, 30, QImage::Format_RGB32);
      ref.thumbnail.fill(Qt::darkGreen);
      echo.refs.push_back(ref);
    }
    page.model->publish([&](AIImageViewModel::Published& state) { state.echoes[QStringLiteral("t1")] = echo; });

    window.resize(1000, 700);
    field = new QLineEdit(&window);
    field->setGeometry(20, 20, 200, 30);
    layer = new AIImageWindowLayer(*page.model, nullptr, &window);
    window.show();
    window.activateWindow();
  }
  ~Box() {
    // Nothing stays suspended on a held reply.
    for (auto& [id, hold] : service->holds)
      if (hold) hold->release();
    // This runs in the destructor's body, while the page, window and service still exist, so
    // replies that resume now do not meet destroyed members.
    test::settle();
  }
  // Stores the images as a finished turn under t1, the id that the echo and open() use too. Each
  // slot's index is the image's position in the vector, which is what the lightbox's index counts.
  void deliver(std::vector<AIImageInfo> images) {
    AITurnUIState state;
    state.phase = AITurnPhase::done;
    for (std::size_t i = 0; i < images.size(); ++i) {
      AISlotUI slot = AISlotUI::forIndex(static_cast<qint64>(i));
      slot.card = AISlotUI::Card::done;
      slot.image = images[i];
      state.imageSlots.push_back(slot);
    }
    page.model->store().promotePlaceholder(QStringLiteral("t1"), state);
  }
  // Waits for the window to be exposed, then active, and only then sets the focus, since a widget
  // in an inactive window does not receive it. The && chain stops at the first timeout and gives
  // false; the comma expression fits the setFocus call in before the last wait.
  bool ready() {
    return QTest::qWaitForWindowExposed(&window, kWait) && QTest::qWaitForWindowActive(&window, kWait) &&
           (field->setFocus(), waitUntil([&] { return field->hasFocus(); }, kWait));
  }
  // Opens the lightbox the way the page does, by publishing state, and returns once the view is
  // visible and its fade has stopped. On a timeout it returns null, so callers assert on the
  // result before using it.
  AILightbox* open(qint64 index = 0) {
    page.model->publish([&](AIImageViewModel::Published& s) {
      s.lightbox = AILightboxState{QStringLiteral("t1"), index};
    });
    if (!waitUntil(
            [&] {
              auto* shown = lightbox();
              return shown && shown->isVisible() && layer->lightboxFade().state() != QAbstractAnimation::Running;
            },
            kWait))
      return nullptr;
    return lightbox();
  }
  // Null when the layer holds no lightbox, because qobject_cast passes a null pointer through.
  AILightbox* lightbox() const { return qobject_cast<AILightbox*>(layer->lightbox()); }
  std::optional<AILightboxState> state() const { return page.model->published().lightbox; }
  // Sends the key to the widget with the focus, as a keyboard would, so the tests also cover where
  // the focus is. The window stands in when nothing has it.
  void key(Qt::Key k) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, k); }
};

TEST(AILightboxView, OneImageShowsNoCounterDisablesBothChevronsAndTheArrowsDoNothing) {
  Box box({bitmap(0)});
  ASSERT_TRUE(box.ready());
  AILightbox* shown = box.open();
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->counter()->isVisible());
  EXPECT_FALSE(shown->previousButton()->isEnabled());
  EXPECT_FALSE(shown->nextButton()->isEnabled());
  box.key(Qt::Key_Right);
  box.key(Qt::Key_Left);
  // Comparing the whole state checks the turn, the index and the original flag together.
  EXPECT_EQ(box.state(), (AILightboxState{QStringLiteral("t1"), 0, false}));
}

TEST(AILightboxView, PagesByKeysAndChevronsInPlaceWithTheFocusTakenAndGivenBack) {
  Box box({bitmap(0), bitmap(1), bitmap(2), bitmap(3)});
  ASSERT_TRUE(box.ready());
  AILightbox* shown = box.open();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(waitUntil([&] { return shown->hasFocus(); }, kWait)) << "the lightbox takes the focus when it opens";
  EXPECT_TRUE(shown->counter()->isVisible());
  EXPECT_EQ(shown->counterText(), QStringLiteral("1 / 4"));
  EXPECT_FALSE(shown->previousButton()->isEnabled());
  EXPECT_TRUE(shown->nextButton()->isEnabled());

  // Two steps take index 0 to 2, and the counter shows the index plus one.
  box.key(Qt::Key_Right);
  box.key(Qt::Key_Right);
  EXPECT_EQ(box.state(), (AILightboxState{QStringLiteral("t1"), 2, false}));
  // The same pointer means that the existing view was updated and not replaced by a new one.
  EXPECT_EQ(box.lightbox(), shown) << "paging keeps the view";
  EXPECT_EQ(shown->counterText(), QStringLiteral("3 / 4"));

  // The original shown and the picture zoomed: the next page opens fitted and on the result.
  box.key(Qt::Key_Space);
  ASSERT_TRUE(box.state()->showOriginal);
  shown->setZoom(3, false);
  // These two calls set up a pan directly, without mouse events, so that the page change has an
  // offset to clear.
  shown->dragChanged({40, 20});
  shown->dragEnded();
  QTest::mouseClick(shown->nextButton(), Qt::LeftButton);
  EXPECT_EQ(box.state(), (AILightboxState{QStringLiteral("t1"), 3, false}));
  EXPECT_EQ(shown->zoom(), 1);
  EXPECT_EQ(shown->offset(), QPointF());
  // The base has to be cleared along with the offset, or the next drag would continue from the old
  // picture's pan.
  EXPECT_EQ(shown->offsetBase(), QPointF());
  EXPECT_FALSE(shown->nextButton()->isEnabled());
  box.key(Qt::Key_Right);
  EXPECT_EQ(box.state()->index, 3) << "nothing after the last";
  QTest::mouseClick(shown->previousButton(), Qt::LeftButton);
  EXPECT_EQ(box.state()->index, 2);

  // The state is gone as soon as the key is handled, while the focus and the removal of the view
  // follow later and are waited for.
  box.key(Qt::Key_Escape);
  EXPECT_FALSE(box.state().has_value());
  EXPECT_TRUE(waitUntil([&] { return box.field->hasFocus(); }, kWait)) << "the focus goes back where it was";
  EXPECT_TRUE(waitUntil([&] { return box.layer->lightbox() == nullptr; }, kWait));
}

// Sends a trackpad gesture at the stage's centre. sendEvent delivers it before returning, so
// callers can check the result at once. In Qt's argument order the 2 is the number of fingers and
// the last 1 the sequence id.
void gesture(QWidget* stage, Qt::NativeGestureType type, double value = 0) {
  const QPointF at = QRectF(stage->rect()).center();
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, stage->mapToGlobal(at), value,
                            QPointF(), 1);
  QApplication::sendEvent(stage, &event);
}

// A pinch from the zoom it starts at to `magnification`, in one step.
void pinch(QWidget* stage, double magnification) {
  gesture(stage, Qt::BeginNativeGesture);
  // The event carries the change of scale and not the scale itself: a magnification of 20 is sent
  // as 19, and 0.5 as -0.5.
  gesture(stage, Qt::ZoomNativeGesture, magnification - 1);
  gesture(stage, Qt::EndNativeGesture);
}

// Follows Qt's convention for mouse events: a move has no button of its own, while the buttons
// argument tells which are down. That is why a release passes NoButton there.
void mouse(QWidget* on, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, on->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(on, &event);
}

// Moves in two steps, half way and then the full distance. A drag by (-10, 10) is about 7.1 points
// from the press at the first move and 14.1 at the second, so it passes the 10 points of
// kAILightboxDragStart before the release.
void drag(QWidget* stage, QPointF by) {
  const QPointF from = QRectF(stage->rect()).center();
  mouse(stage, QEvent::MouseButtonPress, from, Qt::LeftButton);
  mouse(stage, QEvent::MouseMove, from + by / 2, Qt::LeftButton);
  mouse(stage, QEvent::MouseMove, from + by, Qt::LeftButton);
  mouse(stage, QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

TEST(AILightboxView, PinchAndDoubleClickZoomAndOnlyAZoomedPictureDrags) {
  AIImageInfo wide = bitmap(0);
  // Wide enough for actual size to exceed the pinch's maximum even on a screen of ratio 2: 16384 /
  // 2 = 8192 points over a fit of at most the window's 1000 gives more than 8.19. The usual 4096
  // pixels could stay below 8.
  wide.width = 16384;
  wide.height = 8192;
  Box box({wide});
  ASSERT_TRUE(box.ready());
  AILightbox* shown = box.open();
  ASSERT_NE(shown, nullptr);
  QWidget* stage = shown->stage();

  drag(stage, {60, 30});
  EXPECT_EQ(shown->offset(), QPointF()) << "a drag at zoom 1 does not move the picture";
  // An angle delta of 240 is two notches of an ordinary wheel, since Qt counts 120 for one.
  QWheelEvent wheel(QRectF(stage->rect()).center(), stage->mapToGlobal(QRectF(stage->rect()).center()), {}, {0, 240},
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(stage, &wheel);
  EXPECT_EQ(shown->zoom(), 1) << "the wheel does not zoom";

  pinch(stage, 0.5);
  EXPECT_EQ(shown->zoom(), 1);
  pinch(stage, 20);
  EXPECT_EQ(shown->zoom(), 8);
  // The base follows once the pinch has ended, because the next magnification is multiplied by it.
  EXPECT_EQ(shown->zoomBase(), 8);
  drag(stage, {60, 30});
  EXPECT_EQ(shown->offset(), QPointF(60, 30));
  // The new drag adds to the stored pan: 60 - 10 = 50 and 30 + 10 = 40.
  drag(stage, {-10, 10});
  EXPECT_EQ(shown->offset(), QPointF(50, 40)) << "from where the last drag ended";
  // A pinch that ends a hair above 1 goes back to the fitted view, the pan with it.
  pinch(stage, 1.005 / 8);
  // From a base of 8 the pinch ends at 8 * 1.005 / 8 = 1.005, which is inside the reset threshold
  // of 1.01, so zoom() is exactly 1 and not 1.005.
  EXPECT_EQ(shown->zoom(), 1);
  EXPECT_EQ(shown->offset(), QPointF());
  // zoom() already holds the target while the picture is still moving; shownZoom() is compared
  // after the animation has stopped.
  EXPECT_TRUE(waitUntil([&] { return !shown->zoomAnimating(); }, kWait));
  EXPECT_EQ(shown->shownZoom(), 1);

  // Double click: one image pixel per screen pixel, then back.
  const double fitted = shown->stage()->fittedRect().width();
  const double ratio = shown->screen()->devicePixelRatio();
  mouse(stage, QEvent::MouseButtonDblClick, QRectF(stage->rect()).center(), Qt::LeftButton);
  // The same calculation as aiLightboxActualSizeZoom, with the real fitted width and the ratio of
  // the screen the test runs on, so no fixed number is assumed.
  EXPECT_NEAR(shown->zoom(), 16384 / ratio / fitted, 1e-9);
  EXPECT_GT(shown->zoom(), 8) << "not bounded by the pinch";
  EXPECT_TRUE(waitUntil([&] { return !shown->zoomAnimating(); }, kWait));
  // The fitted width times the zoom cancels the fit, leaving the image's pixels divided by the
  // ratio.
  EXPECT_NEAR(shown->stage()->contentRect().width(), 16384 / ratio, 1e-6);
  mouse(stage, QEvent::MouseButtonDblClick, QRectF(stage->rect()).center(), Qt::LeftButton);
  EXPECT_EQ(shown->zoom(), 1);
}

TEST(AILightboxView, APromptAnsweredAfterPagingAwayIsNeverApplied) {
  Box box({bitmap(0), bitmap(1)});
  box.service->holds[QStringLiteral("i0")] = std::make_shared<test::Hold>();
  // A second owner is needed, since answerImage empties the map entry when the call comes in.
  const std::shared_ptr<test::Hold> first = box.service->holds[QStringLiteral("i0")];
  box.service->answers.emplace(QStringLiteral("i0"), detailWithPrompt(QStringLiteral("the first prompt")));
  // The markup checks that a prompt reaches the title as plain characters, with no tag removed or
  // interpreted.
  box.service->answers.emplace(QStringLiteral("i1"), detailWithPrompt(QStringLiteral("<b>second</b> <img src=x>")));
  ASSERT_TRUE(box.ready());
  AILightbox* shown = box.open();
  ASSERT_NE(shown, nullptr);
  // Opening asks for the current image alone; i1 is not fetched ahead.
  EXPECT_EQ(box.service->asked, std::vector<QString>{QStringLiteral("i0")});
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("a red fox")) << "the echo's text while the prompt is out";

  box.key(Qt::Key_Right);
  ASSERT_TRUE(waitUntil([&] { return shown->prompt().has_value(); }, kWait));
  EXPECT_EQ(box.service->asked, (std::vector<QString>{QStringLiteral("i0"), QStringLiteral("i1")}));
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("<b>second</b> <img src=x>")) << "shown as it stands";

  first->release();
  // Two answers means that the held one has resumed as well. Without this wait the checks below
  // could pass simply because the late answer had not arrived yet.
  ASSERT_TRUE(waitUntil([&] { return box.service->answered == 2; }, kWait)) << "the first answer came back";
  test::settle();
  EXPECT_EQ(shown->prompt(), QStringLiteral("<b>second</b> <img src=x>"));
  // The late answer did not set off another request either.
  EXPECT_EQ(shown->promptRequests(), 2);
}

TEST(AILightboxView, AFailedPromptLeavesTheEchoTextWithoutAToast) {
  Box box({bitmap(0), bitmap(1)});
  ASSERT_TRUE(box.ready());
  AILightbox* shown = box.open();
  ASSERT_NE(shown, nullptr);
  // The keys go right, left, right, so the pages shown are 0, 1, 0, 1; with the request made on
  // opening that makes four.
  for (int page = 0; page < 3; ++page) box.key(page % 2 ? Qt::Key_Left : Qt::Key_Right);
  ASSERT_TRUE(waitUntil([&] { return box.service->answered == 4; }, kWait));
  test::settle();
  // Two images but four calls: a failed prompt is asked for again when its page comes back.
  EXPECT_EQ(box.service->asked.size(), 4U);
  EXPECT_FALSE(shown->prompt().has_value());
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("a red fox"));
  EXPECT_TRUE(box.page.model->published().toasts.empty());
}

TEST(AILightboxView, AnIndexOutOfRangeShowsTheBadgeNoPictureAndNoActions) {
  Box box({bitmap(0), bitmap(1)});
  AIConfig config;
  // Unmarked on purpose: the badge must show without an image even then, while the notice does
  // follow this value.
  config.explicitMark = false;
  box.page.configure(config);
  ASSERT_TRUE(box.ready());
  // The two images have the indices 0 and 1, so 2 is the first one out of range.
  AILightbox* shown = box.open(2);
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->currentImage().has_value());
  EXPECT_TRUE(shown->markBadge()->isVisible());
  EXPECT_TRUE(shown->actionButtons().empty());
  EXPECT_EQ(shown->stage()->picture(), nullptr);
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("a red fox"));
  EXPECT_EQ(shown->noticeRuns().back().text, text("desktop.aiimage.lightbox.noticeMeta")) << "the configuration's mark";
  EXPECT_TRUE(box.service->asked.empty()) << "no prompt without an image";
  // Paging still works from the model's index.
  box.key(Qt::Key_Right);
  // Forward needs 2 < 2 - 1 and fails, so the index stays; back needs 2 >= 1 and leads to the last
  // real image.
  EXPECT_EQ(box.state()->index, 2);
  box.key(Qt::Key_Left);
  EXPECT_EQ(box.state()->index, 1);
  EXPECT_FALSE(shown->markBadge()->isHidden());
  EXPECT_EQ(shown->actionButtons().size(), 3U);
}

TEST(AILightboxView, TheActionsFollowTheKindOfResult) {
  AIImageInfo ready = bitmap(0);
  ready.kind = QStringLiteral("vector");
  ready.url = QStringLiteral("https://files.invalid/logo.svg");
  ready.vector = AIVectorInfo{};
  ready.vector->transparent = true;
  // A copy of the ready vector that differs in its id and status, so the missing actions and
  // checkerboard come from the status and not from a missing address or transparency.
  AIImageInfo pending = ready;
  pending.imageId = QStringLiteral("i9");
  pending.status = QStringLiteral("expired");
  struct Case {
    const char* name;
    AIImageInfo image;
    std::vector<QString> titles;
    bool checkerboard;
  };
  const std::vector<Case> cases{
      {"bitmap",
       bitmap(0),
       {text("desktop.aiimage.action.copy"), text("desktop.aiimage.turn.edit"), text("desktop.aiimage.action.save")},
       false},
      {"ready vector",
       ready,
       {text("desktop.aiimage.vector.action.copySvg"), text("desktop.aiimage.vector.action.download")},
       true},
      {"vector no longer ready", pending, {}, false},
  };
  // A new Box for each case keeps the state, the modal and the preselected format of one case out
  // of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box box({c.image});
    ASSERT_TRUE(box.ready());
    AILightbox* shown = box.open();
    ASSERT_NE(shown, nullptr);
    std::vector<QString> titles;
    for (AILightboxButton* button : shown->actionButtons()) titles.push_back(button->title().value_or(QString()));
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(shown->showsCheckerboard(), c.checkerboard);
    EXPECT_EQ(shown->markBadge()->isVisible(), c.image.kind != QLatin1String("vector"));
    // The Box has a reference by default, so Space can switch to the original. The second press
    // switches back before the buttons are used.
    if (c.checkerboard) {
      box.key(Qt::Key_Space);
      EXPECT_FALSE(shown->showsCheckerboard()) << "not behind the original";
      box.key(Qt::Key_Space);
    }
    // Without buttons there is nothing to save, and back() on an empty vector would be undefined.
    if (c.titles.empty()) continue;
    // The last button saves: the lightbox closes for the save sheet of the image.
    box.page.model->vectorController().setPreselect(c.image.imageId, AIVectorFormat::pdf);
    QTest::mouseClick(shown->actionButtons().back(), Qt::LeftButton);
    EXPECT_FALSE(box.state().has_value());
    ASSERT_TRUE(box.page.model->published().modal.has_value());
    EXPECT_EQ(box.page.model->published().modal->id(), "save:" + c.image.imageId);
    // In this table checkerboard is true just for the ready vector, so it serves as the vector
    // flag here: the bitmap's save keeps the preselected format and the vector's removes it.
    EXPECT_EQ(box.page.model->vectorController().preselect().contains(c.image.imageId), !c.checkerboard)
        << "the vector download drops the preselected format";
  }
}

TEST(AILightboxView, TheOriginalShowsWhileHeldAndTheKeysToggleItOnlyWithAReference) {
  Box box({bitmap(0)});
  ASSERT_TRUE(box.ready());
  AILightbox* shown = box.open();
  ASSERT_NE(shown, nullptr);
  AILightboxHoldButton* hold = shown->holdButton();
  ASSERT_TRUE(hold->isVisible());
  const QPointF centre = QRectF(hold->rect()).center();
  // The hold lives in the view: showingOriginal() turns true while the published showOriginal
  // stays false, unlike with the keys below, which change the published state.
  mouse(hold, QEvent::MouseButtonPress, centre, Qt::LeftButton);
  EXPECT_TRUE(shown->showingOriginal());
  EXPECT_TRUE(shown->stage()->originalTag()->isVisible());
  mouse(hold, QEvent::MouseButtonRelease, centre, Qt::NoButton);
  EXPECT_FALSE(shown->showingOriginal());
  // Straying beyond 40 points ends the hold.
  mouse(hold, QEvent::MouseButtonPress, centre, Qt::LeftButton);
  // 41 points to the side is just past the limit of 40, and the original disappears before the
  // button is released.
  mouse(hold, QEvent::MouseMove, centre + QPointF(41, 0), Qt::LeftButton);
  EXPECT_FALSE(shown->showingOriginal());
  mouse(hold, QEvent::MouseButtonRelease, centre + QPointF(41, 0), Qt::NoButton);
  EXPECT_FALSE(box.state()->showOriginal) << "holding writes nothing";

  box.key(Qt::Key_Return);
  EXPECT_TRUE(box.state()->showOriginal);
  EXPECT_TRUE(shown->showingOriginal());
  box.key(Qt::Key_Space);
  EXPECT_FALSE(box.state()->showOriginal);

  // The second argument leaves the echo without a reference, so there is no original to hold or
  // toggle.
  Box bare({bitmap(0)}, false);
  ASSERT_TRUE(bare.ready());
  AILightbox* plain = bare.open();
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->holdButton()->isVisible());
  bare.key(Qt::Key_Space);
  bare.key(Qt::Key_Return);
  EXPECT_FALSE(bare.state()->showOriginal);
}

}  // namespace
}  // namespace kelvane
