#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "color_value.h"
#include "shadow.h"
#include "tokens.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

struct Rgba {
  int r, g, b, a;
};

Rgba rgba(const QColor& c) { return {c.red(), c.green(), c.blue(), c.alpha()}; }

void expectColor(const QColor& c, Rgba want, const std::string& label) {
  const Rgba got = rgba(c);
  EXPECT_EQ(got.r, want.r) << label;
  EXPECT_EQ(got.g, want.g) << label;
  EXPECT_EQ(got.b, want.b) << label;
  EXPECT_EQ(got.a, want.a) << label;
}

TEST(HexColor, ParsesEveryFormTheViewsWrite) {
  const struct {
    const char* text;
    Rgba want;
  } cases[] = {
      {"#2767D6", {0x27, 0x67, 0xD6, 255}},
      {"2767D6", {0x27, 0x67, 0xD6, 255}},
      {"##2767D6#", {0x27, 0x67, 0xD6, 255}},  // number signs trimmed at both ends
      {"#2767d6", {0x27, 0x67, 0xD6, 255}},
      {"12345678", {0x12, 0x34, 0x56, 0x78}},  // 8 characters: RRGGBBAA
      {"#12345678", {0x12, 0x34, 0x56, 0x78}},
      {"1234567", {0x23, 0x45, 0x67, 255}},  // 7: the low 24 bits
      {"FFF", {0, 0x0F, 0xFF, 255}},         // 3: not white
      {"#FFF", {0, 0x0F, 0xFF, 255}},
      {"", {0, 0, 0, 255}},
      {"#", {0, 0, 0, 255}},
      {"zz", {0, 0, 0, 255}},                // no digits: opaque black
      {"zzzzzzzz", {0, 0, 0, 0}},            // ... or transparent black at 8 characters
      {"12G456", {0, 0, 0x12, 255}},         // leading digits only
      {"  #1B2532", {0, 0, 0, 255}},         // spaces stop the trim, then "#" stops the scan
      {" 1B2532", {0x1B, 0x25, 0x32, 255}},  // leading space skipped by the scan
      {"0x1B2532", {0, 0x1B, 0x25, 0x32}},   // a 0x prefix is read; 8 characters, so RRGGBBAA
      {"0xABCD", {0, 0xAB, 0xCD, 255}},
      {"FFFFFFFFFFFFFFFFFF", {255, 255, 255, 255}},  // too large for 64 bits: all ones
      {"#ＡＢ", {0, 0, 0, 255}},                     // full-width letters are not digits
  };
  for (const auto& c : cases) expectColor(parseHexColor(c.text), c.want, c.text);
}

TEST(HexColor, EightCharactersAreCountedAsCharactersNotBytes) {
  // "é" is one character in two bytes: 7 characters, so RRGGBB of the leading digits.
  expectColor(parseHexColor("123456é"), {0x12, 0x34, 0x56, 255}, "7 characters");
  expectColor(parseHexColor("1234567é"), {0x01, 0x23, 0x45, 0x67}, "8 characters");
}

TEST(HexColor, CacheKeepsTheTextAsWritten) {
  EXPECT_FALSE(hexCacheContains("#abcdef"));
  const QColor lower = cachedHexColor("#abcdef");
  const QColor upper = cachedHexColor("#ABCDEF");
  EXPECT_EQ(lower, upper);
  EXPECT_TRUE(hexCacheContains("#abcdef"));
  EXPECT_TRUE(hexCacheContains("#ABCDEF"));
  EXPECT_FALSE(hexCacheContains("abcdef"));
  EXPECT_EQ(cachedHexColor("#abcdef"), lower);
}

TEST(ColorValue, ResolvesEveryCase) {
  const QColor dock = KVColorValue::hexOpacity("#1B2532", 0.07).color();
  expectColor(dock, {0x1B, 0x25, 0x32, qRound(0.07 * 255)}, "hexOpacity");
  EXPECT_NEAR(dock.alphaF(), 0.07, 1e-4);
  // An 8-digit text with an opacity multiplies both alphas.
  EXPECT_NEAR(KVColorValue::hexOpacity("12345680", 0.5).color().alphaF(), 0x80 / 255.0 * 0.5, 1e-4);
  const QColor grey = KVColorValue::white(0.5, 1).color();
  EXPECT_NEAR(grey.redF(), 0.5, 1e-4);
  EXPECT_NEAR(grey.greenF(), 0.5, 1e-4);
  EXPECT_NEAR(grey.blueF(), 0.5, 1e-4);
  EXPECT_EQ(grey.alpha(), 255);
  EXPECT_NEAR(KVColorValue::white(0.94, 0.18).color().alphaF(), 0.18, 1e-4);
  expectColor(KVColorValue::named(KVNamedColorValue::white).color(), {255, 255, 255, 255}, "white");
  expectColor(KVColorValue::named(KVNamedColorValue::black).color(), {0, 0, 0, 255}, "black");
  EXPECT_EQ(KVColorValue::named(KVNamedColorValue::clear).color().alpha(), 0);
  expectColor(KVColorValue::namedOpacity(KVNamedColorValue::white, 0.5).color(), {255, 255, 255, 128}, "half white");
}

TEST(Gradient, StopsSpreadEvenlyUnlessLocationsAreUsed) {
  const KVGradientValue spread{
      false, {{KVColorValue::hex("#FF0000"), 0.2}, {KVColorValue::hex("#0000FF"), 0.9}}, QPointF(0, 0), QPointF(1, 0)};
  QLinearGradient g = tokenLinearGradient(spread);
  ASSERT_EQ(g.stops().size(), 2);
  EXPECT_EQ(g.stops()[0].first, 0.0);
  EXPECT_EQ(g.stops()[1].first, 1.0);
  EXPECT_EQ(g.coordinateMode(), QGradient::ObjectMode);

  KVGradientValue located = spread;
  located.useLocations = true;
  g = tokenLinearGradient(located);
  EXPECT_DOUBLE_EQ(g.stops()[0].first, 0.2);
  EXPECT_DOUBLE_EQ(g.stops()[1].first, 0.9);

  // Drawn: with spread stops the left edge is red, with located ones red holds until 0.2.
  auto draw = [](const QLinearGradient& gradient) {
    QImage image(100, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(image.rect(), gradient);
    return image;
  };
  const QRgb spreadAt15 = draw(tokenLinearGradient(spread)).pixel(15, 0);
  EXPECT_LT(qRed(spreadAt15), 255);
  EXPECT_GT(qBlue(spreadAt15), 0);
  EXPECT_EQ(draw(tokenLinearGradient(located)).pixel(15, 0), qRgba(255, 0, 0, 255));

  // An empty list draws nothing (Qt would otherwise draw black to white).
  const QImage empty = draw(tokenLinearGradient({false, {}, QPointF(0, 0), QPointF(1, 0)}));
  EXPECT_EQ(qAlpha(empty.pixel(50, 0)), 0);
}

TEST(ShadowTokens, DarkSchemeKeepsOnlyTheLastGeometryInBlack) {
  const KVShadowList light = shadowsForScheme(cardShadow(), ColorScheme::light);
  ASSERT_EQ(light.size(), 2u);
  EXPECT_EQ(light, cardShadow());
  const KVShadowList dark = shadowsForScheme(cardShadow(), ColorScheme::dark);
  ASSERT_EQ(dark.size(), 1u);
  EXPECT_EQ(dark[0].color.rgb(), qRgb(0, 0, 0));
  EXPECT_NEAR(dark[0].color.alphaF(), 0.35, 1e-3);
  EXPECT_EQ(dark[0].radius, 16);
  EXPECT_EQ(dark[0].x, 0);
  EXPECT_EQ(dark[0].y, 6);
  EXPECT_TRUE(shadowsForScheme({}, ColorScheme::dark).empty());
  EXPECT_TRUE(shadowsForScheme({}, ColorScheme::light).empty());

  // The tokens as written.
  EXPECT_EQ(cardShadow()[0].color.rgb(), qRgb(0x1B, 0x25, 0x32));
  EXPECT_NEAR(cardShadow()[0].color.alphaF(), 0.04, 1e-3);
  EXPECT_EQ(dockShadow()[0].y, -2);
  EXPECT_EQ(raisedShadow()[1].color.rgb(), qRgb(0x27, 0x67, 0xD6));
  EXPECT_NEAR(brandGlowShadow()[0].color.alphaF(), 0.28, 1e-3);
  EXPECT_EQ(overlayShadow()[1].radius, 12);
  EXPECT_EQ(onBrandColor(), QColor(Qt::white));
  EXPECT_EQ(brandGradientStartColor().rgb(), qRgb(0x4E, 0x9B, 0xF8));
  EXPECT_EQ(brandGradientEndColor().rgb(), qRgb(0x26, 0xC0, 0xD2));
  EXPECT_NEAR(brandGradientSoft().stops()[0].second.alphaF(), 0.1, 1e-3);
}

}  // namespace
}  // namespace kelvane::ui
