// The page root and its window layer over the page's view model with a scripted service (offscreen):
// the sheet of every modal case, the delete dialog's keys and its one request, the backdrop that
// swallows clicks, the toast column's places, the sheet's motion with and without reduced motion,
// the lightbox's fade, the gate overlay, and the page's activation and refresh as it comes and goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_controls.h"
#include "ai_delete_session_dialog.h"
#include "ai_dialog_shell.h"
#include "ai_escape_catcher.h"
#include "ai_gate_overlay.h"
#include "ai_image_view.h"
#include "ai_image_window_layer.h"
#include "ai_lightbox.h"
#include "ai_portrait_sheet.h"
#include "ai_toast_view.h"
#include "ai_vector_composer_views.h"
#include "ai_views_testing.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using test::settle;
using test::waitUntil;

// The constant exists for its initialiser, which registers the environment before main starts the
// tests.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-views-test", [] { test::programHome(); });

// The id is the same for every title. The deletion tests count requests under the name "delete
// s1", so changing it here would make their counts miss.
AISessionInfo sessionNamed(const QString& title) {
  AISessionInfo session;
  session.sessionId = QStringLiteral("s1");
  session.title = title;
  return session;
}

using test::PressSpy;

// A window with a stand-in page filling it and the layer above, as the shell lays them.
struct LayerStage {
  // The page is created before the layer, and later siblings stack above earlier ones, so the
  // layer lies over it. The window must become active because the tests read the focus widget. A
  // fatal assertion cannot be used in a constructor, so the result goes into a flag that each test
  // checks first. Declare the stage after the page and the theme it uses: the layer refers to
  // both, so it has to be destroyed before them.
  explicit LayerStage(AIImageViewModel& model, ui::ThemeWatcher* theme = nullptr) {
    window.resize(1000, 700);
    page = new QWidget(&window);
    page->setGeometry(window.rect());
    layer = new AIImageWindowLayer(model, theme, &window);
    window.show();
    window.activateWindow();
    exposed = QTest::qWaitForWindowExposed(&window, 60000) && QTest::qWaitForWindowActive(&window, 60000);
  }
  // The click goes to the native window and not to a chosen widget, so Qt's own hit testing finds
  // the receiver. Sending it to a widget directly would bypass the layer's input region, which
  // these tests are about.
  void click(QPoint at) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at); }
  QWidget window;
  QWidget* page = nullptr;
  AIImageWindowLayer* layer = nullptr;
  bool exposed = false;
};

// An empty optional closes the sheet. Callers look at the layer on the next line without running
// the event loop, so they also rely on the layer following a publish at once.
void openModal(AIImageViewModel& model, std::optional<AIModal> modal) {
  model.publish([&](AIImageViewModel::Published& state) { state.modal = std::move(modal); });
}

AIModal deleteModal(const QString& title = QStringLiteral("周末的海报")) {
  return AIModal{AIModal::DeleteSession{sessionNamed(title)}};
}

// An animation that was never started counts as settled too, so check that something began before
// waiting on this. The toasts' animations are not covered; the toast tests compare places instead.
bool settled(const AIImageWindowLayer& layer) {
  return layer.sheetAnimation().state() != QAbstractAnimation::Running &&
         layer.lightboxFade().state() != QAbstractAnimation::Running;
}

// The title's single placeholder takes the conversation's name, which the dialog passes as the one
// argument.
TEST(AIViewsStrings, EveryTextOfThePageIsInTheTable) {
  for (const char* key : {"desktop.aiimage.conv.deleteTitle", "desktop.aiimage.conv.deleteBody",
                          "desktop.common.cancel", "desktop.common.delete"})
    EXPECT_TRUE(l10n::hasKey(QString::fromLatin1(key))) << key;
  EXPECT_EQ(l10n::placeholderCount(QStringLiteral("desktop.aiimage.conv.deleteTitle")), 1);
}

// ---- sheets ----

TEST(AIWindowLayerSheets, EachModalCaseShowsItsSheetWithWhatItWasGivenAndTheFocus) {
  // One stage serves all cases, so each also checks that the sheet before it left nothing behind
  // that disturbs the next.
  test::Page page;
  LayerStage stage(*page.model);
  ASSERT_TRUE(stage.exposed);
  AIImageInfo image;
  image.imageId = QStringLiteral("img-7");
  const QUuid ref = QUuid::createUuid();
  struct Case {
    AIModal modal;
    const char* sheet;
  };
  // The names are those of the meta object, with the namespace. A sheet class without Q_OBJECT
  // would report its base's name and fail here. The order matters further down, where entries 0
  // (save) and 2 (portrait) are opened again by index.
  const std::vector<Case> cases = {
      {AIModal{AIModal::Save{image, QStringLiteral("s9")}}, "kelvane::AISaveDialog"},
      {AIModal{AIModal::Report{QStringLiteral("img-7")}}, "kelvane::AIReportSheet"},
      {AIModal{AIModal::Portrait{{ref}}}, "kelvane::AIPortraitConfirmSheet"},
      {deleteModal(), "kelvane::AIDeleteSessionDialog"},
      {AIModal{AIModal::VectorConfirm{
           {QStringLiteral("desktop.aiimage.vector.confirm.photo"), QStringLiteral("ack-1"), std::nullopt, false}}},
       "kelvane::AIVectorConfirmDialog"},
      {AIModal{AIModal::ServiceInfo{}}, "kelvane::AIServiceInfoPanel"},
      {AIModal{AIModal::WithdrawCrossBorder{}}, "kelvane::AIWithdrawCrossBorderDialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    openModal(*page.model, c.modal);
    // Read right after the publish: the sheet has to exist before its entrance animation has run.
    QWidget* sheet = stage.layer->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_STREQ(sheet->metaObject()->className(), c.sheet);
    EXPECT_TRUE(stage.layer->isVisible() && stage.layer->backdrop()->isVisible());
    // Centred in the window.
    EXPECT_LE(std::abs(sheet->mapTo(&stage.window, sheet->rect().center()).x() - stage.window.rect().center().x()), 1);
    // isAncestorOf is false for the widget itself, so a sheet that holds the focus on its own
    // needs the second comparison.
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == sheet);
    openModal(*page.model, std::nullopt);
    // The closing sheet and the backdrop stay until the spring has run out. Only then are they
    // expected to be gone, and only then does the next case start from an empty layer.
    ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer); }, 60000));
    EXPECT_FALSE(stage.layer->backdrop()->isVisible());
    EXPECT_EQ(stage.layer->sheet(), nullptr);
  }
  // What the sheets were given.
  openModal(*page.model, cases[0].modal);
  auto* save = qobject_cast<AISaveDialog*>(stage.layer->sheet());
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->image().imageId, QStringLiteral("img-7"));
  EXPECT_EQ(save->sessionId(), QStringLiteral("s9"));
  // The portrait sheet is opened while the save sheet is still up, so this also covers one modal
  // replacing another with no closed state between them.
  openModal(*page.model, cases[2].modal);
  auto* portrait = qobject_cast<AIPortraitConfirmSheet*>(stage.layer->sheet());
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(portrait->refIds(), std::vector<QUuid>{ref});
  // Nothing is left over after the window layer had a sheet and lost it.
  openModal(*page.model, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer) && !stage.layer->isVisible(); }, 60000));
}

TEST(AIDeleteSessionDialog, EscapeAndReturnCloseItWithoutDeleting) {
  // Return and the keypad's Enter are different keys in Qt, so both are tried. Each key gets a new
  // page and stage, as the first one already closes the dialog.
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    test::Page page;
    // The scripted deletion would succeed, so a request sent by mistake would show both in the
    // request count and as a toast.
    page.fake.script->deleteSession = [](QString) -> AIResult<void> { return {}; };
    LayerStage stage(*page.model);
    ASSERT_TRUE(stage.exposed);
    openModal(*page.model, deleteModal());
    auto* dialog = qobject_cast<AIDeleteSessionDialog*>(stage.layer->sheet());
    ASSERT_NE(dialog, nullptr);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused == dialog || dialog->isAncestorOf(focused));
    // The key goes to the widget that really has the focus, as a user's key press would, so the
    // test also depends on which control the dialog focuses first.
    QTest::keyClick(focused, key);
    EXPECT_FALSE(page.model->published().modal.has_value()) << key;
    // A request could also start from pending events, so the count of zero means something only
    // after those have run.
    settle();
    EXPECT_EQ(page.fake.count(QStringLiteral("delete s1")), 0u);
    EXPECT_TRUE(page.model->published().toasts.empty());
  }
}

TEST(AIDeleteSessionDialog, DeletePressedTwiceSendsOneRequestAndTheOutcomeArrivesAsAToast) {
  struct Case {
    bool succeeds;
    const char* toast;
  };
  for (const Case c :
       {Case{true, "desktop.aiimage.toast.deleted"}, Case{false, "desktop.aiimage.toast.deleteFailed"}}) {
    test::Page page;
    // The hold keeps the first request unanswered until it is released. The second click therefore
    // falls while the deletion is under way, which is the case where a second request could slip
    // out.
    auto hold = page.fake.hold(QStringLiteral("delete s1"));
    page.fake.script->deleteSession = [c](QString) -> AIResult<void> {
      if (c.succeeds) return {};
      return std::unexpected(test::offline());
    };
    LayerStage stage(*page.model);
    ASSERT_TRUE(stage.exposed);
    openModal(*page.model, deleteModal());
    // The event loop deletes the dialog later in this test. The guarded pointer turns null then,
    // where a plain one would dangle in the last check.
    QPointer<AIDeleteSessionDialog> dialog = qobject_cast<AIDeleteSessionDialog*>(stage.layer->sheet());
    ASSERT_TRUE(dialog);
    // A plain pointer is enough here because the button is used only before the first wait, while
    // its dialog still exists.
    AIDialogButton* button = dialog->deleteButton();
    QTest::mouseClick(button, Qt::LeftButton);
    // The button is loading before anything else, and the sheet is closed as the deletion starts.
    EXPECT_TRUE(button->inputs().loading);
    EXPECT_TRUE(dialog->deleting());
    EXPECT_FALSE(page.model->published().modal.has_value());
    QTest::mouseClick(button, Qt::LeftButton);  // still there until the event loop deletes it
    hold->release();
    ASSERT_TRUE(waitUntil([&] { return !page.model->published().toasts.empty(); }, 60000));
    // Counted after the toast has arrived, when the deletion has run its course: the two clicks
    // made one request.
    EXPECT_EQ(page.fake.count(QStringLiteral("delete s1")), 1u);
    EXPECT_EQ(page.model->published().toasts.back().text, test::text(c.toast));
    // The toast shows in the layer's column.
    ASSERT_EQ(stage.layer->toastViews().size(), 1u);
    EXPECT_EQ(stage.layer->toastViews()[0]->content().text, test::text(c.toast));
    // The event loop deletes the closed sheet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));
  }
}

TEST(AIDeleteSessionDialog, NamesTheConversationAsTypedAndDrawsInBothSchemes) {
  test::Page page;
  // The title holds markup and an ampersand, which a label could take for rich text or a shortcut
  // mark. It has to come out as typed.
  const QString title = QStringLiteral("<b>海报</b> & 草稿");
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    // The pin acts on the watcher shared by the whole process and has to be set before the dialog
    // is built and drawn.
    ui::ThemeWatcher::shared().pinScheme(scheme);
    AIDeleteSessionDialog dialog(*page.model, sessionNamed(title));
    EXPECT_EQ(dialog.titleView()->text(),
              l10n::localizedString(QStringLiteral("desktop.aiimage.conv.deleteTitle"), {title}));
    EXPECT_TRUE(dialog.titleView()->text().contains(title));
    EXPECT_EQ(dialog.cancelButton()->inputs().kind, AIDialogButton::Kind::secondary);
    EXPECT_EQ(dialog.deleteButton()->inputs().kind, AIDialogButton::Kind::danger);
    EXPECT_EQ(dialog.cancelButton()->inputs().height, 32);
    EXPECT_EQ(dialog.shell()->closeButton(), nullptr);
    EXPECT_EQ(dialog.shell()->titleView(), nullptr);
    // This dialog stands alone, with no layer to place it, so the test gives it its preferred size
    // before measuring the wrapped texts.
    dialog.resize(dialog.sizeHint());
    dialog.show();
    QCoreApplication::processEvents();
    // Both texts keep every wrapped line at the width they are given.
    for (AIWrappedText* text : {dialog.titleView(), dialog.bodyView()})
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->width() << " in " << dialog.width();
    const QImage image = dialog.grab().toImage();
    EXPECT_TRUE(image.save(test::screenshotPath(
        QStringLiteral("ai/views"), scheme == ui::ColorScheme::dark ? QStringLiteral("delete-dialog-dark")
                                                                    : QStringLiteral("delete-dialog-light"))));
  }
  // The loop ends on dark. Without releasing the pin, the tests that run later in this process
  // would stay in that scheme.
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

// ---- the backdrop and the toasts ----

TEST(AIWindowLayerInput, TheBackdropSwallowsClicksBesideTheSheetAndElseTheLayerLetsThemThrough) {
  test::Page page;
  LayerStage stage(*page.model);
  ASSERT_TRUE(stage.exposed);
  // The spies count presses on the widget they are given, so a click that reaches the wrong one
  // shows as a changed number and not just as a missing effect.
  PressSpy onPage(stage.page);
  const QPoint beside(60, 600);
  // Nothing shown: the click is the page's.
  stage.click(beside);
  EXPECT_EQ(onPage.presses, 1);

  page.model->publish(
      [](AIImageViewModel::Published& state) { state.lightbox = AILightboxState{QStringLiteral("t1")}; });
  ASSERT_NE(stage.layer->lightbox(), nullptr);
  // The fade has to be over first, so that the click meets the lightbox at rest.
  ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer); }, 60000));
  PressSpy onLightbox(stage.layer->lightbox());
  stage.click(beside);
  EXPECT_EQ(onLightbox.presses, 1);  // the lightbox takes the window while it is open
  EXPECT_EQ(onPage.presses, 1);

  openModal(*page.model, deleteModal());
  ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer); }, 60000));
  stage.click(beside);
  // Qt delivers a double click as an event type of its own, so a backdrop that swallowed only
  // presses could still let it through.
  QTest::mouseDClick(stage.window.windowHandle(), Qt::LeftButton, {}, beside);
  // The lightbox is still open beneath the backdrop, so both counts must stand still: neither the
  // lightbox nor the page may see the clicks.
  EXPECT_EQ(onLightbox.presses, 1);
  EXPECT_EQ(onPage.presses, 1);
  EXPECT_TRUE(page.model->published().modal.has_value());
  EXPECT_NE(stage.layer->sheet(), nullptr);
  // The sheet's own controls still take their clicks.
  auto* dialog = qobject_cast<AIDeleteSessionDialog*>(stage.layer->sheet());
  ASSERT_NE(dialog, nullptr);
  // The button's centre is mapped to window coordinates because the click enters through the
  // window, past the layer and the backdrop.
  stage.click(dialog->cancelButton()->mapTo(&stage.window, dialog->cancelButton()->rect().center()));
  EXPECT_FALSE(page.model->published().modal.has_value());
}

TEST(AIWindowLayerToasts, TheColumnHangsSixtyFourBelowTheTopEightApartNewestAtTheBottom) {
  test::Page page;
  LayerStage stage(*page.model);
  ASSERT_TRUE(stage.exposed);
  PressSpy onPage(stage.page);
  for (const char* text : {"第一条", "第二条，稍长一些的提示文字", "第三条"})
    page.model->pushToast(AIToast::Kind::info, QString::fromUtf8(text), AIImageViewModel::kToastShort);
  std::vector<AIToastView*> views = stage.layer->toastViews();
  ASSERT_EQ(views.size(), 3u);
  // The entrance moves them down from the top edge; they end in their places.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Matching place and target alone would not show that a toast has appeared, so visibility
        // is asked for as well.
        return std::ranges::all_of(views, [&](AIToastView* v) {
          return v->isVisible() && stage.layer->toastPlace(v) == stage.layer->toastTarget(v);
        });
      },
      60000));
  EXPECT_EQ(views[0]->mapTo(&stage.window, QPoint(0, 0)).y(), 64);
  const auto place = [&](AIToastView* v) { return stage.layer->toastPlace(v); };
  // QRect::bottom is the last row inside the rectangle, so one more gives the first free row and
  // eight more the spacing. A toast 40 high at 64 has its bottom at 103, and the next one starts
  // at 112.
  for (std::size_t i = 1; i < views.size(); ++i) EXPECT_EQ(place(views[i]).y(), place(views[i - 1]).bottom() + 1 + 8);
  EXPECT_EQ(views[0]->content().text, QStringLiteral("第一条"));
  EXPECT_EQ(views[2]->content().text, QStringLiteral("第三条"));
  // Centres are whole pixels, so a toast of odd width in a window of even width can be off by one.
  for (AIToastView* v : views) EXPECT_LE(std::abs(place(v).center().x() - stage.window.rect().center().x()), 1);
  // Between two toasts and beside them the page takes the click; a toast takes its own.
  stage.click(QPoint(place(views[0]).center().x(), place(views[0]).bottom() + 5));
  // The first click fell on the fifth of the eight free rows below the top toast; this one is
  // level with that toast, near the window's left edge. Both belong to the page, hence the count
  // of 2.
  stage.click(QPoint(10, place(views[0]).center().y()));
  EXPECT_EQ(onPage.presses, 2);
  stage.click(place(views[1]).center());
  EXPECT_EQ(onPage.presses, 2);

  // A fourth drops the oldest; the others move up.
  page.model->pushToast(AIToast::Kind::success, QStringLiteral("第四条"), AIImageViewModel::kToastShort);
  // The list includes toasts that are still leaving, so the size alone says when the dropped one
  // is really gone.
  ASSERT_TRUE(waitUntil([&] { return stage.layer->toastViews().size() == 3u; }, 60000));
  // The old vector still holds the dropped toast's pointer, which must not be used any more, so
  // the views are fetched again.
  views = stage.layer->toastViews();
  ASSERT_TRUE(waitUntil(
      [&] {
        return std::ranges::all_of(views, [&](AIToastView* v) {
          return v->isVisible() && stage.layer->toastPlace(v) == stage.layer->toastTarget(v);
        });
      },
      60000));
  EXPECT_EQ(views[0]->content().text, QString::fromUtf8("第二条，稍长一些的提示文字"));
  EXPECT_EQ(place(views[0]).y(), 64);
  EXPECT_EQ(views[2]->content().text, QStringLiteral("第四条"));
  // The timers take them away, and with them the layer.
  page.clock.advance(AIImageViewModel::kToastShort);
  // The toasts were all pushed with the same duration, so one step of the test's clock ends them
  // together. Their timers are handled here, and only the leaving animation needs real time.
  settle();
  ASSERT_TRUE(waitUntil([&] { return stage.layer->toastViews().empty() && !stage.layer->isVisible(); }, 60000));
}

TEST(AIWindowLayerToasts, TheActionOfAToastReachesTheViewModel) {
  test::Page page;
  QStringList revealed;
  // The reveal hook is one of the parts the model is made from, so the model is made anew. This
  // has to come before the stage, whose layer keeps a reference to the model.
  page.remake(
      [&](AIImageViewModel::Parts& parts) { parts.reveal = [&](const QStringList& paths) { revealed = paths; }; });
  LayerStage stage(*page.model);
  ASSERT_TRUE(stage.exposed);
  page.model->pushToast(AIToast::Kind::success, QStringLiteral("已保存"), AIImageViewModel::kToastShort);
  AIToast toast = page.model->published().toasts[0];
  toast.actionTitle = QStringLiteral("在文件夹中显示");
  toast.action = AIToast::Reveal{QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))};
  // The column shows toasts by id: a changed record under the same id keeps its view, so the test
  // lets the first one go and adds the one with the action.
  page.model->publish([&](AIImageViewModel::Published& state) { state.toasts.clear(); });
  toast.id = QUuid::createUuid();
  page.model->publish([&](AIImageViewModel::Published& state) { state.toasts.push_back(toast); });
  // The first toast counts until it has faded out, so a size of 1 means that only the one with the
  // action is left.
  ASSERT_TRUE(waitUntil(
      [&] { return stage.layer->toastViews().size() == 1u && stage.layer->toastViews()[0]->isVisible(); }, 60000));
  AIToastView* view = stage.layer->toastViews()[0];
  ASSERT_NE(view->actionButton(), nullptr);
  QTest::mouseClick(view->actionButton(), Qt::LeftButton);
  // The toast carries a file URL, while the hook receives a plain local path. The action also
  // takes its toast away.
  EXPECT_EQ(revealed, QStringList{QStringLiteral("/tmp/a.png")});
  EXPECT_TRUE(page.model->published().toasts.empty());
}

// ---- motion ----

TEST(AIWindowLayerMotion, SheetsScaleFromNinetySixHundredthsUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    // The variable matters only while the watcher is being constructed. It is removed right after,
    // so that it does not reach watchers made later.
    qputenv("KELVANE_REDUCE_MOTION", reduced ? "1" : "0");
    ui::ThemeWatcher theme{QDBusConnection(QString())};
    qunsetenv("KELVANE_REDUCE_MOTION");
    ASSERT_EQ(theme.reduceMotion(), reduced);
    test::Page page;
    LayerStage stage(*page.model, &theme);
    ASSERT_TRUE(stage.exposed);
    EXPECT_TRUE(stage.layer->sheetMotion().opacity);
    // With reduced motion there is no scale at all, not a scale of 1, so callers have to test the
    // optional before using it.
    EXPECT_EQ(stage.layer->sheetMotion().scaleFrom, reduced ? std::nullopt : std::optional(0.96));
    openModal(*page.model, deleteModal());
    AISheetMotionEffect* effect = stage.layer->sheetEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->scales(), !reduced);
    // Both move: the sheet fades in on the spring whatever the setting.
    EXPECT_EQ(stage.layer->sheetAnimation().state(), QAbstractAnimation::Running);
    ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer); }, 60000));
    // The spring overshoots on its way, so the exact 1.0 shows that it ends in place and not
    // merely near it.
    EXPECT_EQ(effect->progress(), 1.0);
  }
}

TEST(AIWindowLayerMotion, TheMovingSheetIsDrawnScaledAboutItsCentreOrOnlyFaded) {
  QPixmap card(200, 100);
  card.fill(Qt::red);
  for (const bool scale : {true, false}) {
    // The canvas starts transparent, so the alpha of a pixel is exactly what the painted card left
    // there.
    QImage canvas(300, 200, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the canvas is read or cleared again.
      QPainter p(&canvas);
      paintSheetMotion(p, card, QRectF(50, 50, 200, 100), 0.0, scale);
    }
    // At the start the card is invisible; half way it is half opaque and, scaled, 0.98 of its width.
    EXPECT_EQ(qAlpha(canvas.pixel(150, 100)), 0);
    canvas.fill(Qt::transparent);
    {
      QPainter p(&canvas);
      paintSheetMotion(p, card, QRectF(50, 50, 200, 100), 0.5, scale);
    }
    // Half of 255 is 127.5; the tolerance of 2 leaves room for rounding in the blending.
    EXPECT_NEAR(qAlpha(canvas.pixel(150, 100)), 128, 2);
    // The bounds start crossed, so a row with nothing drawn gives a width of -300 and fails both
    // width checks.
    int left = 300;
    int right = -1;
    for (int x = 0; x < 300; ++x)
      if (qAlpha(canvas.pixel(x, 100)) > 64) {
        // The threshold of 64 is half the card's alpha at this point, so edge pixels that
        // smoothing covers only slightly do not count towards the width.
        left = std::min(left, x);
        right = std::max(right, x);
      }
    // Scaled, the factor is 0.96 + 0.04 * 0.5 = 0.98, so 200 pixels become 196, with one pixel
    // allowed for smoothed edges. Unscaled, the card covers columns 50 to 249, which is exactly
    // 200 with the centre at 149.5.
    const int width = right - left + 1;
    if (scale)
      EXPECT_NEAR(width, 196, 1);
    else
      EXPECT_EQ(width, 200);
    EXPECT_NEAR((left + right) / 2.0, 149.5, 1.0);  // about the centre
  }
}

TEST(AIWindowLayerMotion, PagingInsideTheLightboxDoesNotFadeItAgainClosingItDoes) {
  test::Page page;
  LayerStage stage(*page.model);
  ASSERT_TRUE(stage.exposed);
  const auto showLightbox = [&](std::optional<AILightboxState> state) {
    page.model->publish([&](AIImageViewModel::Published& s) { s.lightbox = std::move(state); });
  };
  showLightbox(AILightboxState{QStringLiteral("t1"), 0});
  // The starts are counted because a state read later could not tell a fade that ran again and
  // ended from one that never started.
  EXPECT_EQ(stage.layer->lightboxFadeStarts(), 1);
  ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer); }, 60000));
  // First the index changes, then the switch to the original. Both alter the state of an open
  // lightbox, and neither may count as opening it.
  showLightbox(AILightboxState{QStringLiteral("t1"), 1});
  showLightbox(AILightboxState{QStringLiteral("t1"), 1, true});
  EXPECT_EQ(stage.layer->lightboxFadeStarts(), 1);
  EXPECT_NE(stage.layer->lightboxFade().state(), QAbstractAnimation::Running);
  // Taken from the layer only after the paging, so the checks concern the view that is shown now
  // with the latest state.
  auto* shown = qobject_cast<AILightbox*>(stage.layer->lightbox());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->state().index, 1);
  EXPECT_TRUE(shown->state().showOriginal);
  showLightbox(std::nullopt);
  EXPECT_EQ(stage.layer->lightboxFadeStarts(), 2);
  // Closing fades as well, so the view outlives the cleared state for a while; it is gone only
  // once the fade has ended.
  EXPECT_EQ(stage.layer->lightboxFade().state(), QAbstractAnimation::Running);
  ASSERT_TRUE(waitUntil([&] { return settled(*stage.layer) && !stage.layer->isVisible(); }, 60000));
  EXPECT_EQ(stage.layer->lightbox(), nullptr);
}

// ---- the vectorisation confirmation ----

TEST(AIVectorConfirmInputs, TheThumbnailIsTheComposersFirstReferenceElseTheResentTurnsFirst) {
  test::Page page;
  QImage resentThumb(8, 8, QImage::Format_ARGB32);
  resentThumb.fill(Qt::blue);
  AIHeldTurn held;
  AIUserEcho echo;
  AIEchoRef echoRef;
  echoRef.thumbnail = resentThumb;
  echoRef.thumbURL = QStringLiteral("https://cdn.example/resent.png");
  echo.refs.push_back(echoRef);
  held.echo = echo;
  // The held turn is what the confirmation falls back on. Its echo carries both a picture and an
  // address, so each can be checked separately.
  page.model->held().pendingVectorResend = held;
  const AIVectorConfirmRequest request{QStringLiteral("desktop.aiimage.vector.confirm.photo"), QStringLiteral("ack"),
                                       std::nullopt, true};

  // An empty composer: the resent turn's reference; the price unknown reads as 0.
  AIVectorConfirmDialog::Inputs inputs = vectorConfirmInputs(*page.model, request);
  EXPECT_EQ(inputs.keyPrefix, QStringLiteral("desktop.aiimage.vector.confirm.photo"));
  EXPECT_EQ(inputs.thumbnail, resentThumb);
  EXPECT_EQ(inputs.thumbURL, QStringLiteral("https://cdn.example/resent.png"));
  EXPECT_EQ(inputs.points, 0);
  // A resent reference without a picture gives no thumbnail (only its address).
  page.model->held().pendingVectorResend->echo->refs.front().thumbnail = QImage();
  // A null picture has to become an empty optional, not an optional that holds a null image.
  EXPECT_FALSE(vectorConfirmInputs(*page.model, request).thumbnail.has_value());
  // Put back so that the next part is a real choice between two pictures; with the echo's picture
  // missing, the composer's would win by default.
  page.model->held().pendingVectorResend->echo->refs.front().thumbnail = resentThumb;

  // The composer's first reference wins; the wallet's price stands in for the configuration's.
  AIComposerRef ref = test::readyRef();
  QImage composerThumb(8, 8, QImage::Format_ARGB32);
  composerThumb.fill(Qt::green);
  ref.thumbnail = composerThumb;
  page.compose([&](AIComposerDraft& draft) { draft.refs = {ref}; });
  AIPrices prices;
  prices.vectorize = 30;
  // No configuration has set a price yet, so the wallet's 30 is used. Once the configuration below
  // names 12, that takes precedence although the wallet still says 30.
  page.fillWallet(AIBalance{}, prices);
  inputs = vectorConfirmInputs(*page.model, request);
  EXPECT_EQ(inputs.thumbnail, composerThumb);
  // Picture and address fall back separately, so the picture can come from the composer while the
  // address is still the echo's.
  EXPECT_EQ(inputs.thumbURL, QStringLiteral("https://cdn.example/resent.png"));  // the composer's has none
  EXPECT_EQ(inputs.points, 30);
  AIConfig config;
  config.enabled = true;
  config.featurePoints = AIFeaturePoints{12};
  page.configure(config);
  EXPECT_EQ(vectorConfirmInputs(*page.model, request).points, 12);

  // Cancel (Escape in the dialog) closes it and drops the held resend.
  LayerStage stage(*page.model);
  ASSERT_TRUE(stage.exposed);
  openModal(*page.model, AIModal{AIModal::VectorConfirm{request}});
  auto* dialog = qobject_cast<AIVectorConfirmDialog*>(stage.layer->sheet());
  ASSERT_NE(dialog, nullptr);
  // The layer fills the dialog from the same page state, so its inputs have to match the values
  // worked out above.
  EXPECT_EQ(dialog->inputs().thumbnail, composerThumb);
  EXPECT_EQ(dialog->inputs().points, 12);
  EXPECT_NE(dialog->thumbnailView(), nullptr);
  EXPECT_TRUE(dialog->bodyView()->text().contains(QStringLiteral("12"))) << dialog->bodyView()->text().toStdString();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(page.model->published().modal.has_value());
  // Closing the modal alone would not be enough: a resend left in the held state could still be
  // found by a later confirmation.
  EXPECT_FALSE(page.model->held().pendingVectorResend.has_value());
}

// ---- the page ----

struct PageStage {
  // The stack stays on the other widget, so the page is built but not yet shown. Each test decides
  // when the first show happens, since that is what activates the model and starts the refresh.
  explicit PageStage(test::Page& page) {
    window.resize(1000, 700);
    stack = new QStackedWidget(&window);
    stack->setGeometry(window.rect());
    other = new QWidget(stack);
    stack->addWidget(other);
    view = new AIImageView(*page.model, {&page.account, [this] { ++logins; }, [this] { ++bindings; }}, stack);
    stack->addWidget(view);
    stack->setCurrentWidget(other);
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window, 60000);
  }
  QWidget window;
  QStackedWidget* stack = nullptr;
  QWidget* other = nullptr;
  AIImageView* view = nullptr;
  int logins = 0;
  int bindings = 0;
  bool exposed = false;
};

// Enabled and without a gate of its own, so what covers the page depends on the account alone.
AIConfig openService() {
  AIConfig config;
  config.enabled = true;
  return config;
}

TEST(AIImageView, ShowingThePageTwiceActivatesOnceAndRefreshesEachTime) {
  test::Page page;
  page.configure(openService());
  PageStage stage(page);
  ASSERT_TRUE(stage.exposed);
  EXPECT_FALSE(page.model->activated());
  // Building the page hidden must not load anything; otherwise the counts below would start too
  // high.
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")), 0u);
  stage.stack->setCurrentWidget(stage.view);
  EXPECT_TRUE(page.model->activated());
  settle();
  // The page's refresh and the one of the configuration found at activation (the catalog fails to
  // load, so each refresh asks for it again).
  const std::size_t first = page.fake.count(QStringLiteral("catalog -"));
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(page.fake.count(QStringLiteral("sessions")), 1u);
  stage.stack->setCurrentWidget(stage.other);
  stage.stack->setCurrentWidget(stage.view);
  settle();
  // One refresh more: no second set of subscriptions answers the configuration again.
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")), first + 1);
  EXPECT_EQ(page.fake.count(QStringLiteral("sessions")), 1u);  // once per account
  // A new configuration reaches one handler: one refresh.
  AIConfig changed = openService();
  // A changed field makes this configuration differ from the one before it.
  changed.defaultRatio = QStringLiteral("square");
  page.configure(changed);
  settle();
  EXPECT_EQ(page.fake.count(QStringLiteral("catalog -")), first + 2);
}

TEST(AIImageView, APageLeftDuringItsRefreshCancelsTheRestOfIt) {
  test::Page page;
  int walletReloads = 0;
  page.remake([&](AIImageViewModel::Parts& parts) {
    // The wallet is reloaded after the catalog in a refresh, so this counter tells whether a
    // refresh got past the catalog.
    parts.client.wallet = [&walletReloads]() -> AITask<AIWallet> {
      ++walletReloads;
      co_return AIResult<AIWallet>(AIWallet{});
    };
  });
  page.configure(openService());
  PageStage stage(page);
  ASSERT_TRUE(stage.exposed);
  // Activated before, so that only the page's own refresh runs.
  page.model->activate(page.account);
  settle();
  const int before = walletReloads;
  // The hold stops the refresh in the middle of its catalog request, which gives the test a fixed
  // point at which to leave the page.
  auto hold = page.fake.hold(QStringLiteral("catalog -"));
  stage.stack->setCurrentWidget(stage.view);
  EXPECT_TRUE(stage.view->refreshRunning());
  stage.stack->setCurrentWidget(stage.other);
  EXPECT_FALSE(stage.view->refreshRunning());
  // The held answer arrives only after the page was left. The unchanged count shows that the
  // cancelled refresh does not go on to the wallet when it comes.
  hold->release();
  settle();
  EXPECT_EQ(walletReloads, before);
  // Shown again, the refresh runs to its end.
  stage.stack->setCurrentWidget(stage.view);
  ASSERT_TRUE(waitUntil([&] { return !stage.view->refreshRunning(); }, 60000));
  EXPECT_EQ(walletReloads, before + 1);
}

TEST(AIImageView, TheLoginGateCoversBothColumnsOpensSignInAndFadesOnceSignedIn) {
  test::Page page;
  page.account.current = std::nullopt;  // signed out: the login gate
  page.configure(openService());
  PageStage stage(page);
  ASSERT_TRUE(stage.exposed);
  stage.stack->setCurrentWidget(stage.view);
  AIGateOverlay* overlay = stage.view->gateOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->kind(), AIGateKind::login);
  EXPECT_EQ(overlay->geometry(), stage.view->rect());
  EXPECT_EQ(stage.view->conversationList()->width(), 236);
  // QRect::right is the last column inside the rectangle, so a list 236 wide at 0 ends at 235 and
  // the chat column starts at 236, with no gap or overlap.
  EXPECT_EQ(stage.view->conversationList()->geometry().right() + 1, stage.view->chatColumn()->x());
  ASSERT_NE(overlay->actionButton(), nullptr);
  QTest::mouseClick(overlay->actionButton(), Qt::LeftButton);
  EXPECT_EQ(stage.logins, 1);

  // The gate fades out (on a busy machine the fade may be over before the events are settled).
  QSignalSpy fade(&stage.view->gateFade(), &QAbstractAnimation::stateChanged);
  page.account.set(test::signedInProfile());
  settle();
  EXPECT_EQ(stage.view->shownGate(), std::nullopt);
  ASSERT_GE(fade.count(), 1);
  // The signal's first argument is the new state, so the first change recorded must be the start
  // of the fade.
  EXPECT_EQ(fade.first().first().value<QAbstractAnimation::State>(), QAbstractAnimation::Running);
  // The gate counts as gone as soon as the account is signed in, but its overlay stays until the
  // fade has ended.
  ASSERT_TRUE(waitUntil([&] { return stage.view->gateOverlay() == nullptr; }, 60000));
  EXPECT_TRUE(stage.view->conversationList()->isVisible() && stage.view->chatColumn()->isVisible());

  // The phone gate's button opens the binding.
  AIConfig phone = openService();
  phone.gate = AIGate{};
  phone.gate->state = QStringLiteral("phone_required");
  page.configure(phone);
  settle();
  // The account is signed in by now, so this overlay comes from the configuration's gate alone. It
  // also shows that a gate can return after one has faded away.
  ASSERT_NE(stage.view->gateOverlay(), nullptr);
  EXPECT_EQ(stage.view->gateOverlay()->kind(), AIGateKind::phone);
  QTest::mouseClick(stage.view->gateOverlay()->actionButton(), Qt::LeftButton);
  EXPECT_EQ(stage.bindings, 1);
}

}  // namespace
}  // namespace kelvane
