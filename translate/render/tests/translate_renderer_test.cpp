// The translated image, checked pixel by pixel on real renders (Noto fonts): what lies outside the
// erased areas and the drawn ink is the capture byte for byte, erased pixels are the background or
// its patch, the ink stays in its planned box in the measured colour, a tilted line is drawn
// turned, and empty, oversized and unchanged captures give their statuses.
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "desktop_testing.h"
#include "ink_sampling.h"
#include "layout_fixture.h"
#include "translate_renderer.h"

namespace kelvane::render {
namespace {

using Status = RenderResult::Status;

struct Screen {
  explicit Screen(QImage base) : image(std::move(base)) {}
  QImage image;
  std::vector<KVOCRLine> lines;
  QtTextEngine engine;

  const KVOCRLine& add(const test::TextSpec& spec) {
    lines.push_back(test::drawText(image, engine, spec).line);
    return lines.back();
  }
  std::vector<KVOCRParagraph> paragraphs() const {
    KVOCRParagraph p;
    p.lines = lines;
    return {p};
  }
};

test::TextSpec spec(const char* text, QPointF origin, double size, QColor fg, double angle = 0,
                    QFont::Weight weight = QFont::Normal) {
  return test::textSpec(QString::fromUtf8(text), origin, size, fg, angle, weight);
}

// A settings-like panel: a light pane with a graded band, a dark bar with light text and a line
// turned by 8 degrees, with icons that must stay.
Screen panelScreen() {
  test::ensureApplication();
  Screen s(test::background({720, 420}, QColor(246, 247, 249)));
  {
    QPainter p(&s.image);
    QLinearGradient band(0, 0, 720, 0);
    band.setColorAt(0, QColor(220, 232, 250));
    band.setColorAt(1, QColor(250, 236, 220));
    p.fillRect(QRect(0, 150, 720, 60), band);
    p.fillRect(QRect(0, 330, 720, 90), QColor(32, 36, 44));
    p.fillRect(QRect(20, 30, 22, 22), QColor(40, 120, 220));   // an icon left of the first line
    p.fillRect(QRect(0, 120, 720, 1), QColor(200, 200, 205));  // a separator
  }
  s.add(spec("Open recent files", {60, 48}, 20, QColor(25, 25, 30)));
  s.add(spec("Show hidden items", {60, 96}, 16, QColor(60, 60, 70)));
  s.add(spec("显示预览图", {60, 190}, 24, QColor(20, 40, 90), 0, QFont::Bold));
  s.add(spec("Rotated label", {380, 260}, 22, QColor(30, 30, 30), 8));
  s.add(spec("terminal output", {40, 380}, 18, QColor(220, 225, 230)));
  return s;
}

LineTranslations translationsFor(const Screen& s) {
  const char* texts[] = {"Dateien der letzten Zeit öffnen", "隐藏项目", "Show previews", "Gedrehte Beschriftung",
                         "Ausgabe des Terminals"};
  LineTranslations t;
  for (std::size_t i = 0; i < s.lines.size(); ++i) t[s.lines[i].id] = QString::fromUtf8(texts[i]);
  return t;
}

RenderResult renderOf(const QImage& image, const std::vector<KVOCRParagraph>& paragraphs,
                      const LineTranslations& translations, const QString& target = QStringLiteral("de")) {
  QFuture<RenderResult> future = render(image, paragraphs, translations, target, {});
  future.waitForFinished();
  return future.result();
}

// White where a plan may have changed a pixel: its erase area and its ink box (2 px out), turned
// with a tilted line.
QImage touchedMask(QSize size, const std::vector<LinePlan>& plans) {
  QImage mask(size, QImage::Format_Grayscale8);
  mask.fill(0);
  QPainter p(&mask);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(Qt::white);
  for (const LinePlan& plan : plans) {
    p.setTransform(lineTurn(plan));
    p.drawRect(plan.bgPatch && !plan.tilted ? QRectF(plan.bgPatch->rect) : plan.eraseRect);
    if (plan.typeset) p.drawRect(plan.placement.inkRect.adjusted(-2, -2, 2, 2));
  }
  return mask;
}

int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QRgb rgbOf(const RGB& c) {
  return qRgb(int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)));
}

// The expected erased colour at (x, y): the last untilted plan whose erase area covers the pixel
// whole, nothing when none does or a tilted one's turned area comes near it.
std::optional<QRgb> erasedColor(const std::vector<LinePlan>& plans, int x, int y) {
  std::optional<QRgb> colour;
  for (const LinePlan& plan : plans) {
    if (plan.tilted) {
      if (lineTurn(plan).mapRect(plan.eraseRect).adjusted(-2, -2, 2, 2).contains(x, y)) colour.reset();
      continue;
    }
    if (plan.bgPatch) {
      const QRect r = plan.bgPatch->rect;
      if (r.contains(x, y)) colour = plan.bgPatch->image.pixel(x - r.left(), y - r.top());
      continue;
    }
    const QRectF e = plan.eraseRect;
    if (x >= std::ceil(e.left()) && x + 1 <= std::floor(e.right()) && y >= std::ceil(e.top()) &&
        y + 1 <= std::floor(e.bottom()))
      colour = rgbOf(plan.bgColor);
  }
  return colour;
}

void saveBeforeAfter(const QString& name, const QImage& before, const QImage& after) {
  QImage sheet(before.width(), before.height() * 2 + 4, QImage::Format_RGB32);
  sheet.fill(QColor(128, 128, 128));
  QPainter p(&sheet);
  p.drawImage(0, 0, before);
  p.drawImage(0, before.height() + 4, after);
  p.end();
  EXPECT_TRUE(sheet.save(kelvane::test::screenshotPath(QStringLiteral("translate-layout"), name)));
}

TEST(LayoutRender, PixelInvariantsOfARender) {
  Screen s = panelScreen();
  const RenderResult result = renderOf(s.image, s.paragraphs(), translationsFor(s));
  ASSERT_EQ(result.status, Status::ok) << result.error.toStdString();
  ASSERT_EQ(result.plans.size(), s.lines.size());
  const QImage& out = result.image;
  ASSERT_EQ(out.size(), s.image.size());
  saveBeforeAfter(QStringLiteral("render-panel"), s.image, out);
  const QImage base = s.image.convertToFormat(QImage::Format_RGB32);
  const QImage after = out.convertToFormat(QImage::Format_RGB32);
  const QImage mask = touchedMask(out.size(), result.plans);

  int untouchedChanged = 0, erasedOff = 0, strayInk = 0, erasedChecked = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb b = base.pixel(x, y), a = after.pixel(x, y);
      if (qGray(mask.pixel(x, y)) == 0) {
        untouchedChanged += a != b;
        continue;
      }
      const auto expected = erasedColor(result.plans, x, y);
      if (!expected) continue;
      bool inInk = false;
      for (const LinePlan& plan : result.plans)
        if (plan.typeset &&
            lineTurn(plan).mapRect(plan.placement.inkRect.adjusted(-1.5, -1.5, 1.5, 1.5)).contains(x, y))
          inInk = true;
      if (!inInk) {
        ++erasedChecked;
        erasedOff += channelDistance(a, *expected) > 1;
      } else if (channelDistance(a, *expected) > 40) {
        continue;  // drawn ink inside its box
      }
      // Ink outside every box: a pixel far from the erased colour where no text was planned.
      if (!inInk) strayInk += channelDistance(a, *expected) > 40;
    }
  EXPECT_EQ(untouchedChanged, 0);
  EXPECT_GT(erasedChecked, 5000);
  EXPECT_EQ(erasedOff, 0);
  EXPECT_EQ(strayInk, 0);
  // The icon and the separator outside the erase areas are kept.
  EXPECT_EQ(after.pixel(25, 35), base.pixel(25, 35));
  EXPECT_EQ(after.pixel(700, 120), base.pixel(700, 120));

  for (const LinePlan& plan : result.plans) {
    ASSERT_TRUE(plan.typeset);
    if (plan.tilted) continue;
    // The darkest (for light text the lightest) pixel of the drawn ink is the measured colour.
    const QRgb fg = rgbOf(plan.typeset->color);
    const bool lightText = qGray(fg) > qGray(rgbOf(plan.bgColor));
    int best = -1;
    QRgb extreme = 0;
    const QRect box = plan.placement.inkRect.toAlignedRect() & out.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        const int g = qGray(after.pixel(x, y));
        const int score = lightText ? g : 255 - g;
        if (score > best) {
          best = score;
          extreme = after.pixel(x, y);
        }
      }
    EXPECT_LE(channelDistance(extreme, fg), 3) << plan.placement.text.toStdString();
  }
}

// Text shrunk far below its source size has strokes thinner than a pixel; drawn in the measured
// colour as it is, its strongest pixel would fade towards the background. It is drawn so that
// the strongest pixel still shows the measured colour, dark text on light and light on dark.
TEST(LayoutRender, TextSetFarBelowItsSourceSizeKeepsItsContrast) {
  test::ensureApplication();
  struct Case {
    const char* name;
    QColor fg, bg;
  } cases[] = {{"grey on light", QColor(96, 98, 104), QColor(246, 247, 249)},
               {"light on dark", QColor(200, 204, 210), QColor(32, 36, 44)}};
  for (const Case& c : cases) {
    Screen s(test::background({240, 60}, c.bg));
    s.add(spec("Show hidden items", {20, 38}, 18, c.fg));
    const RenderResult result =
        renderOf(s.image, s.paragraphs(),
                 {{s.lines[0].id,
                   QStringLiteral("Show the items that are hidden in this folder and in all of its subfolders")}});
    ASSERT_EQ(result.status, Status::ok) << c.name;
    ASSERT_EQ(result.plans.size(), 1u);
    const LinePlan& plan = result.plans[0];
    ASSERT_TRUE(plan.typeset);
    ASSERT_LT(plan.typeset->size, 0.5 * plan.placement.sourceSize) << c.name;
    saveBeforeAfter(QStringLiteral("render-shrunk-") + QString::fromUtf8(c.name).replace(u' ', u'-'), s.image,
                    result.image);
    const QRgb fg = rgbOf(plan.typeset->color), bg = rgbOf(plan.bgColor);
    int best = -1;
    QRgb strongest = bg;
    const QRect box = plan.placement.inkRect.toAlignedRect().adjusted(-1, -1, 1, 1) & result.image.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x)
        if (const int d = channelDistance(result.image.pixel(x, y), bg); d > best) {
          best = d;
          strongest = result.image.pixel(x, y);
        }
    EXPECT_LE(channelDistance(strongest, fg), 3) << c.name;
    const auto rgb = [](QRgb p) { return RGB{qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0, 1}; };
    EXPECT_GE(contrastRatio(rgb(strongest), rgb(bg)), 0.95 * contrastRatio(rgb(fg), rgb(bg))) << c.name;
  }
}

TEST(LayoutRender, APositiveTiltIsDrawnDescendingToTheRight) {
  test::ensureApplication();
  Screen s(test::background({400, 200}, QColor(255, 255, 255)));
  s.add(spec("A turned label here", {60, 80}, 24, QColor(0, 0, 0), 8));
  s.add(spec("Level", {60, 170}, 20, QColor(0, 0, 0)));
  const RenderResult result =
      renderOf(s.image, s.paragraphs(), {{s.lines[0].id, QStringLiteral("Eine gedrehte Beschriftung")}});
  ASSERT_EQ(result.status, Status::ok);
  ASSERT_EQ(result.plans.size(), 1u);
  const LinePlan& plan = result.plans[0];
  ASSERT_TRUE(plan.tilted);
  saveBeforeAfter(QStringLiteral("render-tilted"), s.image, result.image);
  // Ink centroids of the two halves of the line's box.
  const QRectF r = lineTurn(plan).mapRect(plan.eraseRect) & QRectF(s.image.rect());
  double sum[2] = {0, 0}, weight[2] = {0, 0};
  for (int y = int(r.top()); y < int(r.bottom()); ++y)
    for (int x = int(r.left()); x < int(r.right()); ++x) {
      const double ink = 1 - qGray(result.image.pixel(x, y)) / 255.0;
      const int half = x < r.center().x() ? 0 : 1;
      sum[half] += ink * y;
      weight[half] += ink;
    }
  ASSERT_GT(weight[0], 50);
  ASSERT_GT(weight[1], 50);
  EXPECT_LT(sum[0] / weight[0] + 4, sum[1] / weight[1]);
}

TEST(LayoutRender, StatusesOfEmptyUnchangedAndOversizedCaptures) {
  Screen s = panelScreen();
  LineTranslations same;
  for (const KVOCRLine& l : s.lines) same[l.id] = QStringLiteral("  ") + l.text + QStringLiteral("\n");
  struct Case {
    const char* name;
    QImage image;
    LineTranslations translations;
    Status status;
  } cases[] = {
      {"zero-size capture", QImage(), translationsFor(s), Status::nothingToDraw},
      {"translations equal to the texts", s.image, same, Status::nothingToDraw},
      {"no translations", s.image, {}, Status::nothingToDraw},
      // 16385 x 16385 needs more than the reader's 1 GiB (one bit a pixel here: 32 MiB).
      {"over the reader's cap", QImage(16385, 16385, QImage::Format_Mono), translationsFor(s), Status::failed},
  };
  for (const auto& c : cases) {
    const RenderResult result = renderOf(c.image, s.paragraphs(), c.translations);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_TRUE(result.image.isNull()) << c.name;
    EXPECT_EQ(result.error.isEmpty(), c.status != Status::failed) << c.name;
  }
}

TEST(LayoutRender, RendersRunOneAtATimeInOrder) {
  Screen s = panelScreen();
  // The queue is held by a job of the test's own until the three renders are asked for: the calls
  // return while nothing of them has run, so the caller's thread is never held.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  renderQueue().async([opened] { opened.wait(); });
  std::vector<QFuture<RenderResult>> futures;
  for (int i = 0; i < 3; ++i)
    futures.push_back(render(s.image, s.paragraphs(), translationsFor(s), QStringLiteral("de"), {}));
  for (const auto& f : futures) EXPECT_FALSE(f.isFinished());
  gate.set_value();
  // One worker, first in first out: when the last render is done, the earlier ones are too.
  futures.back().waitForFinished();
  for (const auto& f : futures) EXPECT_TRUE(f.isFinished());
  const QImage first = futures.front().result().image;
  for (const auto& f : futures) {
    ASSERT_EQ(f.result().status, Status::ok);
    EXPECT_EQ(f.result().image, first);  // a render keeps nothing between calls
  }
}

TEST(LayoutRender, RightToLeftTargets) {
  for (const char* tag : {"ar", "he", "fa", "ar-EG"}) EXPECT_TRUE(isRightToLeftLanguage(QString::fromUtf8(tag))) << tag;
  for (const char* tag : {"en", "zh-Hans", "de", "ja", "", "not a tag"})
    EXPECT_FALSE(isRightToLeftLanguage(QString::fromUtf8(tag))) << tag;
  // Right-to-left text is laid out from x = 0 in its own Noto family, as left-to-right text is.
  test::ensureApplication();
  QtTextEngine engine;
  for (const char* text : {"الإعدادات العامة", "הגדרות כלליות"}) {
    const TextMetrics m = engine.measure(QString::fromUtf8(text), 20, QFont::Normal);
    EXPECT_GT(m.width, 40) << text;
    EXPECT_GE(m.ink.minX, -1) << text;
    EXPECT_LE(m.ink.minX + m.ink.width, m.width + 1) << text;
  }
  for (const char* family : {"Noto Sans Arabic", "Noto Sans Hebrew"})
    EXPECT_EQ(test::fcMatch(QString::fromUtf8(family)), QString::fromUtf8(family));
}

}  // namespace
}  // namespace kelvane::render
