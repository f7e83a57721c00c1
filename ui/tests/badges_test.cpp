/*
 * Renders the saving and status badges to images and checks their text, height and fill. The
 * scheme is set on the one shared ThemeWatcher, so each colour check holds a SchemeGuard while it
 * renders. Opaque fills are compared exactly, translucent ones within a tolerance that leaves room
 * for alpha rounding.
 */
#include <gtest/gtest.h>

#include "badges.h"
#include "theme.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

using testing::render;

const QString kMinus = QString(QChar(0x2212));

// The destructor clears the pin instead of restoring an earlier one, so a nested guard would end
// the outer guard's effect too.
struct SchemeGuard {
  explicit SchemeGuard(ColorScheme s) { ThemeWatcher::shared().pinScheme(s); }
  ~SchemeGuard() { ThemeWatcher::shared().pinScheme(std::nullopt); }
};

// The fill at the badge's left end, clear of its text, as straight (not premultiplied) RGBA.
QColor fillOf(QWidget* badge) {
  const QImage image = render(badge);
  // fromRgba keeps the alpha; the QColor constructor that takes a QRgb ignores it and would report
  // translucent fills as opaque.
  return QColor::fromRgba(image.pixel(6, image.height() / 2));
}

// The threshold applies before rounding: 1000 to 951 saves 4.9 %, which would round to 5 yet
// counts as optimal, while 950 saves exactly 5 % and gets a percentage. An input of 0 has no ratio
// and counts as optimal.
TEST(SavingBadge, FivePercentIsTheThreshold) {
  const struct {
    std::uint64_t input, output;
    bool optimal;
    QString text;
  } cases[] = {
      {0, 0, true, "已是最优"},
      {0, 100, true, "已是最优"},
      {1000, 951, true, "已是最优"},  // 4.9 %
      {1000, 950, false, kMinus + "5%"},
      {1000, 745, false, kMinus + "26%"},
      {1000, 1000, true, "已是最优"},
      {1000, 2000, true, "已是最优"},  // growth is never shown as a percentage here
      {1'048'576, 0, false, kMinus + "100%"},
  };
  for (const auto& c : cases) {
    KVSavingBadge badge(c.input, c.output);
    EXPECT_EQ(badge.alreadyOptimal(), c.optimal) << c.input << " -> " << c.output;
    EXPECT_EQ(badge.text(), c.text) << c.input << " -> " << c.output;
    EXPECT_EQ(badge.sizeHint().height(), 24);
  }
}

TEST(SavingBadge, ColoursInBothSchemes) {
  KVSavingBadge optimal(1000, 951);
  KVSavingBadge saving(1000, 500);
  {
    SchemeGuard guard(ColorScheme::light);
    EXPECT_EQ(fillOf(&optimal), QColor(0xEF, 0xF3, 0xF9));
    EXPECT_EQ(fillOf(&saving), QColor(0xD5, 0xE8, 0xFF));
  }
  {
    SchemeGuard guard(ColorScheme::dark);
    const QSize before = saving.sizeHint();
    EXPECT_EQ(fillOf(&optimal), QColor(0x21, 0x2C, 0x3A));
    const QColor translucent = fillOf(&saving);  // #44B4DC at 0.20
    // 0.20 * 255 = 51. At that alpha one premultiplied step is 255 / 51 = 5 straight steps, so
    // rounding alone can move a channel by about 2.5.
    EXPECT_NEAR(translucent.alpha(), 51, 1);
    EXPECT_NEAR(translucent.red(), 0x44, 3);
    EXPECT_NEAR(translucent.blue(), 0xDC, 3);
    EXPECT_EQ(saving.sizeHint(), before);  // only colours change with the scheme
  }
}

TEST(StatusBadge, EachKindHasItsColours) {
  const struct {
    KVStatusBadge::Kind kind;
    QColor lightFill;
    QColor darkFill;  // straight colour and alpha
  } cases[] = {
      {KVStatusBadge::Kind::neutral, QColor(0xEF, 0xF3, 0xF9), QColor(0x21, 0x2C, 0x3A)},
      {KVStatusBadge::Kind::success, QColor(0xE5, 0xF7, 0xEF), QColor(0x34, 0xD6, 0xA0, 36)},
      {KVStatusBadge::Kind::danger, QColor(0xFE, 0xE4, 0xE2), QColor(0xF9, 0x70, 0x66, 36)},
      {KVStatusBadge::Kind::warning, QColor(0xFE, 0xF3, 0xE5), QColor(0xFD, 0xB0, 0x22, 36)},
      {KVStatusBadge::Kind::brand, QColor(0xD5, 0xE8, 0xFF), QColor(0x44, 0xB4, 0xDC, 51)},
  };
  for (const auto& c : cases) {
    KVStatusBadge badge(QStringLiteral("已完成"), c.kind);
    EXPECT_EQ(badge.sizeHint().height(), 22);
    {
      SchemeGuard guard(ColorScheme::light);
      EXPECT_EQ(fillOf(&badge), c.lightFill) << static_cast<int>(c.kind);
    }
    SchemeGuard guard(ColorScheme::dark);
    const QColor dark = fillOf(&badge);
    // At alpha 36 a premultiplied step is about 7 straight steps, hence the tolerance of 8 on the
    // colour channels.
    EXPECT_NEAR(dark.alpha(), c.darkFill.alpha(), 1) << static_cast<int>(c.kind);
    EXPECT_NEAR(dark.red(), c.darkFill.red(), 8) << static_cast<int>(c.kind);
    EXPECT_NEAR(dark.green(), c.darkFill.green(), 8) << static_cast<int>(c.kind);
    EXPECT_NEAR(dark.blue(), c.darkFill.blue(), 8) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace kelvane::ui
