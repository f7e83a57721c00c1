// The chat's empty state on a real desktop (scripts/x11-session) above the composer bar, over the
// view model with the live client against the fake cloud image service, as a new account sees it:
// the templates and examples of the service's catalog, with cover pictures served by the fake
// server through the disk cache, in light and dark; a chip clicked with xdotool fills the input;
// a PNG dragged from another window onto the column shows the drop overlay and then becomes a
// reference tile in the composer. Screenshots in build/screenshots/ai/empty-state/.
#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_composer_bar.h"
#include "ai_composer_text_view.h"
#include "ai_empty_state.h"
#include "ai_feature_card.h"
#include "ai_image_loader.h"
#include "ai_page_activation.h"
#include "ai_ref_thumb.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "file_drag_source.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

// The value is not read below: the initialiser runs for its effect, registering the application
// and its setup during static initialisation, before any test body starts.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-empty-state-test", [] { test::programHome(); });

constexpr int kWait = 60000;       // only a hang ends here: every wait ends on its event
constexpr int kLongWait = 300000;  // preparing and uploading a picture under the sanitizers

// With --sync xdotool returns once the pointer has moved, so a click sent next lands at the new
// place. The coordinates are those of the whole screen, so callers map widget points with
// mapToGlobal first.
bool moveTo(QPoint global) {
  return test::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}
// The detour over the screen's corner makes the second move a real one even when the pointer
// already rests on the widget, so the widget gets a fresh enter before the press. The && chain
// stops at the first failed step, and no click goes to a wrong place.
bool click(QWidget* widget) {
  return test::xdotool({"mousemove", "0", "0"}) && moveTo(widget->mapToGlobal(widget->rect().center())) &&
         test::xdotool({"click", "1"});
}

// A picture with some structure, so that the cover's blur and frame show.
std::string coverPng(QColor from, QColor to) {
  QImage image(320, 200, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, 320, 200);
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  p.fillRect(image.rect(), gradient);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(200, 90), 46, 46);
  // The painter has to let go of the image before it is saved.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// `base` is spliced in before each picture path, so the covers load from the fake server. The
// seven templates cover the cases of coverOf: 1 is outpaint, 2 and 6 are split, 3 ("photo") falls
// to picture, 4 ("icon") and 5 (no cover) get the placeholder. Template 4 also lacks a summary,
// and 7 is of kind "chat", which yields no card.
std::string catalogJson(const std::string& base) {
  return R"({"version": "c1", "templates": [
    {"id": 1, "name": "扩图", "summary": "把画面向四周延展", "icon": "expand", "requires_image": true,
     "cover": {"kind": "outpaint", "url": ")" +
         base + R"(/covers/1.png"}},
    {"id": 2, "name": "换背景", "summary": "保留主体，换一个场景", "icon": "photo",
     "cover": {"kind": "split", "url": ")" +
         base + R"(/covers/2.png"}},
    {"id": 3, "name": "海报", "summary": "一句话做一张活动海报",
     "cover": {"kind": "photo", "url": ")" +
         base + R"(/covers/3.png"}},
    {"id": 4, "name": "头像", "icon": "person", "cover": {"kind": "icon", "url": "person"}},
    {"id": 5, "name": "线稿上色", "summary": "给黑白线稿配上颜色", "requires_image": true},
    {"id": 6, "name": "转矢量", "summary": "把位图变成可缩放的矢量图", "kind": "vector", "requires_image": true,
     "cover": {"kind": "split", "url": ")" +
         base + R"(/covers/6.png"}},
    {"id": 7, "name": "闲聊", "kind": "chat"}],
  "examples": [{"text": "一只在窗台上晒太阳的橘猫，水彩风格"}, {"text": "赛博朋克风格的城市夜景"},
    {"text": "极简风格的咖啡店标志，蓝白配色"}, {"text": "雪山下的湖泊，清晨薄雾，电影感构图，超广角镜头"}]})";
}

// The column: the empty state in a scroll area above the composer bar, both taking drops.
struct Desktop : test::LivePage {
  // Members go in reverse order: the window with its child widgets first, then the cache, then the
  // folder the cache was given. The model the widgets refer to belongs to the base and outlives
  // them.
  QTemporaryDir folder;
  std::unique_ptr<AIImageCache> liveCache;
  QWidget window;
  // Plain pointers, since the widget tree owns the empty state and the composer: the scroll area
  // takes the one, the window is parent of the other.
  AIEmptyState* empty = nullptr;
  AIComposerBar* composer = nullptr;
  AIDropTarget* target = nullptr;
  // GoogleTest's ASSERT macros cannot be used in a constructor, so the outcome is kept here and
  // each test asserts it before doing anything else.
  bool shown = false;

  explicit Desktop(ui::ColorScheme scheme) {
    // The watcher is shared by the process, so the pin would outlast this object; the destructor
    // lifts it again.
    ui::ThemeWatcher::shared().pinScheme(scheme);
    const std::string address = server.baseUrl();
    const std::map<std::string, std::string> covers{{"/covers/1.png", coverPng("#2767D6", "#F2A65A")},
                                                    {"/covers/2.png", coverPng("#26C0D2", "#1B2532")},
                                                    {"/covers/3.png", coverPng("#E2557B", "#FFD36E")},
                                                    {"/covers/6.png", coverPng("#5B6B82", "#EAF0F7")}};
    // The handler keeps its own copy of the map because it runs long after the constructor's
    // locals are gone. A path without a picture gets a 404.
    server.route("GET", "/covers/.*", [covers](const test::FakeRequest& request) {
      const auto found = covers.find(request.path);
      if (found == covers.end()) return test::FakeResponse::json("{}", 404);
      return test::FakeResponse::bytes(found->second, "image/png");
    });
    api.force("GET", "/api/ai/catalog",
              [catalog = catalogJson(address)](const test::FakeRequest&) { return test::FakeResponse::json(catalog); });
    // The cache has to exist before remake hands its plain pointer to the model and before the
    // default image source is built over it. Clearing the shared loader's memory keeps pictures of
    // an earlier Desktop from standing in for loads through this cache.
    liveCache = std::make_unique<AIImageCache>(folder.path(), 1 << 24, 50, AIImageFetcher::live(), clock);
    remake([&](AIImageViewModel::Parts& parts) { parts.cache = liveCache.get(); });
    AIAsyncImage::setDefaultSource(AIImageSource::over(*liveCache));
    AIImageLoader::shared().clearMemory();
    AIConfig config;
    config.enabled = true;
    config.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, std::nullopt};
    configure(config);
    // Waiting here means the catalog request has ended before the empty state below is built over
    // the model.
    test::finish(loadCatalogFromService());

    window.setWindowTitle(QStringLiteral("empty state"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, scheme == ui::ColorScheme::dark ? QColor("#0E141C") : QColor("#F4F7FB"));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The viewport leaves its background unpainted, so the window's colour for the scheme shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    empty = new AIEmptyState(*model, scheme, false);
    empty->setContentsMargins(32, 0, 32, 0);
    empty->setOpenPicker([] {});
    scroll->setWidget(empty);
    layout->addWidget(scroll, 1);
    composer = new AIComposerBar(
        *model, [](bool) {}, &window);
    layout->addWidget(composer);
    target = new AIDropTarget(&window, *model);
    window.resize(860, 820);
    window.move(0, 0);
    window.show();
    window.activateWindow();
    // Being exposed is not enough: a widget has keyboard focus only in the active window, and the
    // chip test checks the input's focus.
    shown =
        QTest::qWaitForWindowExposed(&window, kWait) && test::waitUntil([&] { return window.isActiveWindow(); }, kWait);
  }
  // This body runs before the members are destroyed, so the default source stops referring to
  // liveCache while the cache still exists.
  ~Desktop() {
    AIAsyncImage::setDefaultSource({});
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
  }

  QCoro::Task<> loadCatalogFromService() { return loadCatalog(QPointer<AIImageViewModel>(model.get())); }

  // Cards with the icon cover are skipped, as they have no picture to wait for. A card that
  // finished loading without a picture counts as unsettled, so a failed cover ends in the caller's
  // timeout instead of a screenshot without it.
  bool coversSettled() const {
    for (AIFeatureCard* card : empty->cards())
      if (AIFeatureCard::coverOf(card->featureTemplate()) != AIFeatureCard::Cover::icon &&
          (card->coverLoading() || !card->coverImage()))
        return false;
    return true;
  }
  // Pending layout and update events are handled first, then repaint draws at once, so the picture
  // shows the present state.
  void shot(const QString& name) {
    QCoreApplication::processEvents();
    window.repaint();
    EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("ai/empty-state"), name));
  }
};

TEST(AIEmptyStateX11, ANewAccountSeesTemplatesAndExamplesAndAChipFillsTheInput) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const bool dark = scheme == ui::ColorScheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    Desktop d(scheme);
    ASSERT_TRUE(d.shown);
    ASSERT_EQ(d.empty->form(), AIEmptyState::Form::sections);
    // The chat template is not offered.
    ASSERT_EQ(d.empty->cards().size(), 6u);
    ASSERT_EQ(d.empty->chips().size(), 4u);
    // Five cards of 128 with gaps of 12 need 688 pixels and would fit, but would leave the sixth
    // alone in its row.
    EXPECT_EQ(d.empty->featureColumns(), 3) << "six cards in two full rows";
    ASSERT_TRUE(test::waitUntil([&] { return d.coversSettled(); }, kWait));
    EXPECT_FALSE(d.empty->cards()[0]->coverFailed());
    EXPECT_GE(aiBlurredCoverCount(), 1) << "the outpainting cover is drawn over its blurred copy";
    d.shot(dark ? QStringLiteral("x11-empty-dark") : QStringLiteral("x11-empty-light"));

    // Hovering a card lifts it 2 pixels over the animation; leaving sets it down again.
    AIFeatureCard* card = d.empty->cards()[1];
    // The grid's cell gives the resting place independently of the lift; the card's own geometry
    // moves with it.
    const int resting = d.empty->featureGrid()->cell(1).top();
    ASSERT_EQ(card->geometry().top(), resting);
    ASSERT_TRUE(test::xdotool({"mousemove", "0", "0"}));
    ASSERT_TRUE(moveTo(card->mapToGlobal(card->rect().center())));
    // The lift runs through values between 0 and 2, so equality with kLift holds only once the
    // animation has reached its end; the position is compared after that.
    ASSERT_TRUE(test::waitUntil([&] { return card->hovering() && card->lift() == AIFeatureCard::kLift; }, kWait));
    EXPECT_EQ(card->geometry().top(), resting - 2);
    d.shot(dark ? QStringLiteral("x11-card-hover-dark") : QStringLiteral("x11-card-hover-light"));
    ASSERT_TRUE(moveTo(d.empty->title()->mapToGlobal(QPoint(4, 4))));
    ASSERT_TRUE(test::waitUntil([&] { return !card->hovering() && card->lift() == 0; }, kWait));
    EXPECT_EQ(card->geometry().top(), resting);

    AIExampleChip* chip = d.empty->chips()[3];
    ASSERT_TRUE(click(chip));
    // The click comes from another process and arrives as an event, so each effect is waited for:
    // the draft in the model, then the input's text, then its focus.
    ASSERT_TRUE(test::waitUntil([&] { return d.model->published().composer.text == chip->exampleText(); }, kWait));
    ASSERT_TRUE(test::waitUntil([&] { return d.composer->input()->toPlainText() == chip->exampleText(); }, kWait));
    ASSERT_TRUE(test::waitUntil([&] { return d.composer->input()->hasFocus(); }, kWait));
    d.shot(dark ? QStringLiteral("x11-chip-dark") : QStringLiteral("x11-chip-light"));

    // A card chooses its template for the next turn.
    ASSERT_TRUE(click(d.empty->cards()[2]));
    ASSERT_TRUE(test::waitUntil([&] { return d.model->published().composer.templateId == 3; }, kWait));
  }
}

TEST(AIEmptyStateX11, APictureDraggedOntoTheColumnShowsTheOverlayThenBecomesAReference) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "identify");
  Desktop d(ui::ColorScheme::light);
  ASSERT_TRUE(d.shown);
  const QString file = d.folder.filePath(QStringLiteral("sunset.png"));
  {
    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(QColor("#F2A65A"));
    ASSERT_TRUE(picture.save(file, "PNG"));
  }
  test::FileDragSource source({file});
  source.setWindowTitle(QStringLiteral("drag source"));
  // Placed to the right of the window's frame, so that it covers no part of the column and the
  // drag has to cross over.
  source.setGeometry(d.window.frameGeometry().right() + 40, 40, 200, 120);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, kWait));
  // The drag runs its own event loop from the press: the pointer is moved onto the column from
  // inside it, the overlay is photographed, and the button released over the empty state.
  bool overlaid = false;
  bool released = false;
  source.whileDragging = [&] {
    const QPoint to = d.empty->mapToGlobal(d.empty->rect().center());
    const QPoint from = source.mapToGlobal(source.rect().center());
    // The pointer travels in ten steps, since a drag is followed through its moves. Steps 1 to 9
    // wait briefly for the overlay; step 10 lands exactly on the centre of the empty state and
    // gets the full wait. The loop ends as soon as the overlay shows.
    for (int i = 1; i <= 10 && !overlaid; ++i) {
      moveTo(from + (to - from) * i / 10);
      overlaid = test::waitUntil([&] { return d.target->overlayShown(); }, i == 10 ? kWait : 100);
    }
    // Full opacity means the overlay has finished fading in. The checks inside are EXPECTs because
    // a failed ASSERT would return from the lambda before the button is released.
    if (overlaid && test::waitUntil([&] { return d.target->overlay()->opacity() == 1.0; }, kWait)) {
      EXPECT_TRUE(d.model->published().dropTargeted);
      EXPECT_EQ(d.target->overlay()->geometry(), d.window.rect());
      d.shot(QStringLiteral("x11-drop-overlay"));
    }
    // Sent whether or not the overlay showed, so that the drag can end and the wait outside sees
    // `released`.
    released = test::xdotool({"mouseup", "1"});
  };
  ASSERT_TRUE(moveTo(source.mapToGlobal(source.rect().center())));
  ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
  // The press is handled while this wait runs the event loop, and the whole drag takes place
  // inside it. The callback refers to locals of this test, so they must stay alive until it has
  // finished.
  ASSERT_TRUE(test::waitUntil([&] { return released; }, kLongWait));
  ASSERT_TRUE(overlaid) << "the drag never showed the overlay";
  ASSERT_TRUE(test::waitUntil([&] { return d.composer->thumbnails().size() == 1; }, kLongWait));
  EXPECT_EQ(d.model->published().composer.refs[0].name, QStringLiteral("sunset.png"));
  EXPECT_FALSE(d.model->published().dropTargeted);
  ASSERT_TRUE(test::waitUntil([&] { return !d.target->overlay()->isVisible(); }, kWait));
  // The tile appears before the picture is ready, so the upload is looked at only after this. The
  // references are fetched anew on each poll because the published state changes meanwhile.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto& refs = d.model->published().composer.refs;
        return refs.size() == 1 && refs[0].status == AIComposerRef::Status::ready;
      },
      kLongWait));
  const std::vector<test::FakeAIApi::Upload> uploads = d.api.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The service got the dropped picture whole, as ImageMagick reads it.
  QProcess identify;
  identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), QStringLiteral("-")});
  identify.write(QByteArray::fromStdString(uploads[0].data));
  // identify reads the picture from standard input ("-"); closing the channel marks its end,
  // without which the process could go on waiting for more.
  identify.closeWriteChannel();
  ASSERT_TRUE(identify.waitForFinished(kWait));
  // The same 640 by 400 as the file drawn above: the picture was not scaled down on its way.
  EXPECT_EQ(identify.readAllStandardOutput().trimmed(), QByteArray("640 400"));
  d.shot(QStringLiteral("x11-dropped"));
}

}  // namespace
}  // namespace kelvane
