// Paints a resting card (cardShadow, fill, title) 1,000 times in each colour scheme and prints
// the time per card: the first paint builds and caches the blurred masks, the rest reuse them.
//   kelvane-ui-bench [count]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "color_value.h"
#include "shadow.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"

using namespace kelvane::ui;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void paintCard(QImage& target, ColorScheme scheme, const KVShadowList& shadow = cardShadow()) {
  QPainter p(&target);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(QPointF(shadowMargins(cardShadow()).left(), shadowMargins(cardShadow()).top()), QSizeF(320, 180));
  paintTokenShadow(p, card, 12, shadow, scheme);
  p.setPen(Qt::NoPen);
  p.setBrush(cachedHexColor(pick(scheme, "#FFFFFF", "#131A24")));
  p.drawRoundedRect(card, 12, 12);
  p.setPen(cachedHexColor(pick(scheme, "#1B2532", "#EAF0F7")));
  drawOneLine(p, card.adjusted(16, 16, -16, -140), QStringLiteral("照片_2024.png"), uiFont(14, QFont::DemiBold),
              Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const QMargins m = shadowMargins(cardShadow());
  QImage target(320 + m.left() + m.right(), 180 + m.top() + m.bottom(), QImage::Format_ARGB32_Premultiplied);

  // Fonts, the painter's set-up and the first blur's happen once per process; keep them out of the
  // first paint's figure by painting once beforehand (a small shadow, then the card without one).
  {
    QImage scratch(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    paintTokenShadow(p, QRectF(20, 20, 20, 20), 4, cardShadow(), ColorScheme::light);
  }
  paintCard(target, ColorScheme::light, {});
  std::printf("card 320x180, cardShadow, %d paints per scheme\n", count);
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    clearShadowCache();
    target.fill(Qt::transparent);
    auto start = Clock::now();
    paintCard(target, scheme);
    const double cold = msSince(start);
    start = Clock::now();
    for (int i = 0; i < count; ++i) {
      target.fill(Qt::transparent);
      paintCard(target, scheme);
    }
    const double warm = msSince(start) / count;
    std::printf("%-5s first paint (masks built) %.3f ms, cached %.4f ms per card, %d masks cached\n",
                scheme == ColorScheme::light ? "light" : "dark", cold, warm, shadowCacheCount());
  }
  return 0;
}
