// The lightbox on a real desktop (scripts/x11-session), over the real page (the page root with the
// window layer above it) and the fake cloud image service with the live client and cache: a
// conversation whose first turn delivered four pictures (the reference it was made from beside
// them) and whose second turn is a transparent vectorisation. Opened through the view model as the
// image card opens it, then driven with xdotool: Right, Right, the hold button, a double click to
// actual size and a drag, Escape; then the vector result on the checkerboard. Screenshots under
// build/screenshots/ai/lightbox/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTest>

#include "../../session/tests/ai_delivered_fixture.h"
#include "ai_image_loader.h"
#include "ai_image_view.h"
#include "ai_image_window_layer.h"
#include "ai_lightbox.h"
#include "ai_turn_display.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::kNow;
using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-lightbox-x11-test", [] { test::programHome(); });

constexpr int kWait = 60000;  // only a hang ends here: every wait ends on its event

const int kWidths[] = {1536, 1024, 2048, 1024};
const int kHeights[] = {1024, 1024, 1024, 1536};

// Conversation s1: turn t1 made four pictures from one reference, turn t2 vectorised a logo.
std::string conversation(const std::string& base) {
  const QString root = QString::fromStdString(base);
  QJsonArray slotList;
  QJsonObject images;
  for (int i = 0; i < 4; ++i) {
    const QJsonObject image{{"image_id", QStringLiteral("img_%1").arg(i)},
                            {"index", i},
                            {"format", "png"},
                            {"url", root + QStringLiteral("/files/fox%1.png?sig=1").arg(i)},
                            {"url_expires_at", kNow + 600},
                            {"expires_at", kNow + 7200},
                            {"width", kWidths[i]},
                            {"height", kHeights[i]},
                            {"explicit_mark", i != 3}};
    slotList.append(QJsonObject{{"index", i}, {"state", "completed"}, {"image", image}});
    images.insert(
        QStringLiteral("img_%1").arg(i),
        QJsonObject{{"image", image}, {"prompt", QStringLiteral("a red fox in the snow, picture %1").arg(i + 1)}});
  }
  const QString svg = root + QStringLiteral("/_fake/ai/files/vector/logo.svg");
  const QJsonObject vector{
      {"image_id", "img_v"},
      {"index", 0},
      {"width", 1024},
      {"height", 768},
      {"url", svg},
      {"kind", "vector"},
      {"status", "ready"},
      {"format", "svg"},
      {"expires_at", kNow + 7200},
      {"vector", QJsonObject{{"canvas", QJsonObject{{"w", 1024}, {"h", 768}}},
                             {"shapes", 214},
                             {"rounds", 3},
                             {"quality", "deviation"},
                             {"fidelity", 71},
                             {"has_text", false},
                             {"transparent", true},
                             {"formats", QJsonObject{{"svg", QJsonObject{{"url", svg}, {"bytes", 12800}}}}}}}};
  const QJsonArray turns{
      QJsonObject{{"turn_id", "t2"},
                  {"session_id", "s1"},
                  {"mode", "template"},
                  {"state", "completed"},
                  {"created_at", kNow - 30},
                  {"user", QJsonObject{{"text", "logo"}}},
                  {"template", QJsonObject{{"id", 9}, {"name", "矢量化"}}},
                  {"slots", QJsonArray{QJsonObject{{"index", 0}, {"state", "completed"}, {"image", vector}}}}},
      QJsonObject{{"turn_id", "t1"},
                  {"session_id", "s1"},
                  {"mode", "image"},
                  {"state", "completed"},
                  {"created_at", kNow - 60},
                  {"user", QJsonObject{{"text", "a red fox"},
                                       {"refs", QJsonArray{QJsonObject{{"kind", "upload"},
                                                                       {"id", "u1"},
                                                                       {"thumb_url", root + "/files/ref.png"}}}}}},
                  {"slots", slotList}}};
  const QJsonObject records{
      {"sessions", QJsonArray{QJsonObject{{"session_id", "s1"}, {"title", "狐狸"}, {"last_active_at", kNow}}}},
      {"turns", turns},
      {"images", images}};
  return QJsonDocument(records).toJson(QJsonDocument::Compact).toStdString();
}

// A picture to tell the pages apart: a diagonal gradient of `hue` with a ring.
QByteArray picture(int width, int height, int hue) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, width, height);
  gradient.setColorAt(0, QColor::fromHsv(hue, 160, 240));
  gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 90));
  p.fillRect(image.rect(), gradient);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, width / 40.0));
  p.drawEllipse(QPointF(width / 2.0, height / 2.0), width / 5.0, width / 5.0);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

bool moveTo(QWidget* widget, QPoint at) {
  const QPoint global = widget->mapToGlobal(at);
  return test::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

void shot(QWidget* window, const QString& name) {
  QCoreApplication::processEvents();
  window->repaint();
  EXPECT_TRUE(test::saveWindowScreenshot(window, QStringLiteral("ai/lightbox"), name));
}

struct Desk : test::Delivered {
  QWidget window;
  AIImageView* view = nullptr;
  AIImageWindowLayer* layer = nullptr;

  Desk() : test::Delivered(conversation) {
    for (int i = 0; i < 4; ++i)
      serve(QStringLiteral("fox%1.png").arg(i).toLatin1().constData(), picture(kWidths[i], kHeights[i], 90 * i));
    serve("ref.png", picture(320, 240, 200));
    AIImageSource source = AIImageSource::over(liveCache);
    AIAsyncImage::setDefaultSource(source);
    AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
    config.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, std::nullopt};
    configure(config);
    window.resize(1180, 780);
    view = new AIImageView(*model, {&account}, &window);
    view->setGeometry(window.rect());
    layer = new AIImageWindowLayer(*model, nullptr, &window);
  }
  ~Desk() { AIAsyncImage::setDefaultSource({}); }

  bool shown() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowExposed(&window, kWait) && waitUntil([&] { return window.isActiveWindow(); }, kWait);
  }
  AILightbox* lightbox() const { return qobject_cast<AILightbox*>(layer->lightbox()); }
  std::optional<AILightboxState> state() const { return model->published().lightbox; }
  // The lightbox settled on `index` of `turn`: faded in, its picture loaded and its prompt there.
  bool settledOn(const char* turn, qint64 index, bool withPrompt = true) {
    return waitUntil(
        [&] {
          AILightbox* shown = lightbox();
          return shown && shown->isVisible() && layer->lightboxFade().state() != QAbstractAnimation::Running &&
                 shown->state().turnKey == QLatin1String(turn) && shown->state().index == index &&
                 shown->stage()->pictureLoaded() && (!withPrompt || shown->prompt().has_value());
        },
        kWait);
  }
  bool key(const char* name) { return test::xdotool({"key", "--clearmodifiers", QString::fromLatin1(name)}); }
};

TEST(AILightboxX11, FourPicturesPagedComparedZoomedAndClosedThenAVectorOnTheCheckerboard) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown());
  test::finish(d.model->store().openSession(QStringLiteral("s1")));
  ASSERT_TRUE(waitUntil([&] { return doneImages(*d.model, QStringLiteral("t1")).size() == 4; }, kWait));

  // Opened as the image card opens it: the view model's lightbox at the first picture.
  d.model->publish([](AIImageViewModel::Published& s) { s.lightbox = AILightboxState{QStringLiteral("t1"), 0}; });
  ASSERT_TRUE(d.settledOn("t1", 0));
  AILightbox* shown = d.lightbox();
  EXPECT_TRUE(waitUntil([&] { return shown->hasFocus(); }, kWait));
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("a red fox in the snow, picture 1"));
  EXPECT_EQ(shown->counterText(), QStringLiteral("1 / 4"));
  EXPECT_EQ(shown->actionButtons().size(), 3U);
  shot(&d.window, QStringLiteral("x11-first"));

  ASSERT_TRUE(d.key("Right"));
  ASSERT_TRUE(d.settledOn("t1", 1));
  ASSERT_TRUE(d.key("Right"));
  ASSERT_TRUE(d.settledOn("t1", 2));
  EXPECT_EQ(d.lightbox(), shown) << "paged in place";
  EXPECT_EQ(shown->counterText(), QStringLiteral("3 / 4"));
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("a red fox in the snow, picture 3"));
  shot(&d.window, QStringLiteral("x11-third"));

  // Held: the reference shows with its tag while the button is down.
  AILightboxHoldButton* hold = shown->holdButton();
  ASSERT_TRUE(hold->isVisible());
  ASSERT_TRUE(moveTo(hold, hold->rect().center()));
  ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
  ASSERT_TRUE(waitUntil([&] { return shown->showingOriginal() && shown->stage()->pictureLoaded(); }, kWait));
  EXPECT_TRUE(shown->stage()->originalTag()->isVisible());
  shot(&d.window, QStringLiteral("x11-holding-original"));
  ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !shown->showingOriginal(); }, kWait));
  EXPECT_FALSE(d.state()->showOriginal);

  // Double click: one image pixel per screen pixel; a drag then pans the picture.
  QWidget* stage = shown->stage();
  const double fitted = shown->stage()->fittedRect().width();
  const double target = aiLightboxActualSizeZoom(kWidths[2], fitted, shown->screen()->devicePixelRatio());
  ASSERT_TRUE(moveTo(stage, stage->rect().center()));
  ASSERT_TRUE(test::xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
  ASSERT_TRUE(waitUntil([&] { return shown->zoom() > 1 && !shown->zoomAnimating(); }, kWait));
  EXPECT_NEAR(shown->zoom(), target, 1e-9);
  shot(&d.window, QStringLiteral("x11-actual-size"));
  ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
  for (int step = 1; step <= 4; ++step)
    ASSERT_TRUE(moveTo(stage, stage->rect().center() + QPoint(-30 * step, -15 * step)));
  ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitUntil([&] { return shown->offsetBase() != QPointF(); }, kWait));
  EXPECT_NEAR(shown->offset().x(), -120, 1);
  EXPECT_NEAR(shown->offset().y(), -60, 1);
  shot(&d.window, QStringLiteral("x11-panned"));

  ASSERT_TRUE(d.key("Escape"));
  ASSERT_TRUE(waitUntil([&] { return !d.state() && d.layer->lightbox() == nullptr; }, kWait));
  shot(&d.window, QStringLiteral("x11-closed"));

  // The vectorisation: its template and prompt in the title, the checkerboard behind the drawing,
  // and the vector actions.
  d.model->publish([](AIImageViewModel::Published& s) { s.lightbox = AILightboxState{QStringLiteral("t2"), 0}; });
  ASSERT_TRUE(d.settledOn("t2", 0, false));
  shown = d.lightbox();
  EXPECT_TRUE(shown->showsCheckerboard());
  // Drawn from the cleaned document: the service's script is gone.
  auto* drawing = qobject_cast<AILightboxVectorPicture*>(shown->stage()->picture());
  ASSERT_NE(drawing, nullptr);
  EXPECT_TRUE(drawing->svg().contains("<rect"));
  EXPECT_FALSE(drawing->svg().contains("script"));
  EXPECT_FALSE(drawing->svg().contains("onload"));
  EXPECT_FALSE(shown->markBadge()->isVisible());
  EXPECT_EQ(shown->shownTitle(), QStringLiteral("矢量化 \u00B7 logo"));
  std::vector<QString> titles;
  for (AILightboxButton* button : shown->actionButtons()) titles.push_back(button->title().value_or(QString()));
  EXPECT_EQ(titles,
            (std::vector<QString>{l10n::localizedString(QStringLiteral("desktop.aiimage.vector.action.copySvg")),
                                  l10n::localizedString(QStringLiteral("desktop.aiimage.vector.action.download"))}));
  // The checkerboard's two colours show beside the drawing (its corners are transparent).
  const QImage grabbed = shown->stage()->grab().toImage();
  const QRectF content = shown->stage()->contentRect();
  const QPoint corner = (content.topLeft() + QPointF(16, 16)).toPoint() * grabbed.devicePixelRatio();
  const QPoint beside = corner + QPoint(10, 0) * grabbed.devicePixelRatio();
  EXPECT_NE(grabbed.pixel(corner), grabbed.pixel(beside)) << "two squares of the checkerboard";
  shot(&d.window, QStringLiteral("x11-vector-checkerboard"));
  ASSERT_TRUE(d.key("Escape"));
  ASSERT_TRUE(waitUntil([&] { return d.layer->lightbox() == nullptr; }, kWait));
}

}  // namespace
}  // namespace kelvane
