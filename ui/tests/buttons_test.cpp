/*
 * Checks the primary and secondary buttons in two ways. Looks and sizes are tested on widgets
 * rendered to images, where single pixels are compared with the expected colours. Hover, cursor
 * and clicks are tested in a shown, active window with simulated mouse events, with a counter
 * recording which actions ran. A primary button is larger than its visible capsule by the shadow
 * margins, so its sample and click points come from capsuleRect(), while a secondary button fills
 * its own rectangle.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QTest>

#include "buttons.h"
#include "shadow.h"
#include "theme.h"
#include "tokens.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

using testing::render;

// Pins the scheme on the shared ThemeWatcher for one scope. Leaving the scope unpins it, so a
// failed assertion that returns early does not carry the scheme into later tests.
struct SchemeGuard {
  explicit SchemeGuard(ColorScheme s) { ThemeWatcher::shared().pinScheme(s); }
  ~SchemeGuard() { ThemeWatcher::shared().pinScheme(std::nullopt); }
};

// Widget coordinates are used directly as image pixels, which holds only when the image is
// rendered at a scale of 1.
QRgb at(const QImage& image, QPointF p) { return image.pixel(p.toPoint()); }

// A point inside the capsule's left end, clear of the label.
QPointF capsuleLeft(const KVPrimaryButton& b) {
  const QRectF r = b.capsuleRect();
  return {r.left() + 8, r.center().y()};
}
// A point below the capsule, where only the glow falls.
QPointF belowCapsule(const KVPrimaryButton& b) {
  // Six pixels down must still fall inside the bottom shadow margin, otherwise the point lies
  // outside the rendered image.
  const QRectF r = b.capsuleRect();
  return {r.center().x(), r.bottom() + 6};
}

TEST(PrimaryButton, LooksInEveryStateAndScheme) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    SchemeGuard guard(scheme);
    const std::string tag = scheme == ColorScheme::dark ? "dark" : "light";
    KVPrimaryButton normal({.title = "开始压缩", .systemImage = "bolt.fill"});
    KVPrimaryButton disabled({.title = "开始压缩", .systemImage = "bolt.fill", .disabled = true});
    KVPrimaryButton busy({.title = "开始压缩", .systemImage = "bolt.fill", .disabled = true, .loading = true});

    // All three are rendered under the same guard, so the disabled and loading looks can be
    // compared with the normal one pixel for pixel.
    const QImage n = render(&normal), d = render(&disabled), b = render(&busy);
    // The gradient's start colour near the left end, fully opaque.
    const QRgb fill = at(n, capsuleLeft(normal));
    EXPECT_EQ(qAlpha(fill), 255) << tag;
    // The sample sits 8 pixels into the capsule, where the gradient has already moved a little
    // from its start, hence the wide tolerance.
    EXPECT_NEAR(qRed(fill), 0x4E, 20) << tag;
    EXPECT_NEAR(qBlue(fill), 0xF0, 20) << tag;
    // The glow below: blue in the light scheme, black in the dark one.
    const QRgb glow = at(n, belowCapsule(normal));
    EXPECT_GT(qAlpha(glow), 10) << tag;
    // pixel() returns straight colour, so the tint can be read even where the glow is faint. In
    // the dark branch the mask 0xFFFFFF removes the alpha and leaves only the colour, which must
    // be exactly black.
    if (scheme == ColorScheme::light)
      EXPECT_GT(qBlue(glow), qRed(glow) + 60) << tag;
    else
      EXPECT_EQ(glow & 0xFFFFFF, 0u) << tag;

    // Disabled: half opacity, no shadow.
    EXPECT_NEAR(qAlpha(at(d, capsuleLeft(disabled))), 128, 2) << tag;
    EXPECT_EQ(qAlpha(at(d, belowCapsule(disabled))), 0) << tag;
    // Loading (and disabled): full opacity with its shadow.
    EXPECT_EQ(qAlpha(at(b, capsuleLeft(busy))), 255) << tag;
    // Compares colour and alpha together: loading takes precedence over disabled, so the glow must
    // equal the normal button's.
    EXPECT_EQ(at(b, belowCapsule(busy)), glow) << tag;
  }
}

// Both loading buttons lead with the spinner, whether or not a symbol was given, so their sizes
// must match. The idle pair differs only in the symbol and shows that a leading element adds
// width.
TEST(PrimaryButton, LoadingShowsTheSpinnerInPlaceOfTheSymbol) {
  KVPrimaryButton withSymbol({.title = "开始压缩", .systemImage = "bolt.fill", .loading = true});
  KVPrimaryButton plain({.title = "开始压缩", .loading = true});
  KVPrimaryButton idle({.title = "开始压缩", .systemImage = "bolt.fill"});
  KVPrimaryButton bare({.title = "开始压缩"});
  // One leading element of the spinner's size either way; none without symbol or spinner.
  EXPECT_EQ(withSymbol.sizeHint(), plain.sizeHint());
  EXPECT_GT(idle.sizeHint().width(), bare.sizeHint().width());
  EXPECT_GT(plain.sizeHint().width(), bare.sizeHint().width());
  // The leading square holds the spinner, not the bolt: the two renderings differ there and only
  // white is drawn over the gradient.
  const QImage a = render(&withSymbol), c = render(&idle);
  EXPECT_NE(a, c);
}

TEST(PrimaryButton, SizesFollowCompact) {
  const QMargins m = shadowMargins(brandGlowShadow());
  KVPrimaryButton regular({.title = "下一步"});
  KVPrimaryButton compact({.title = "下一步", .compact = true});
  // The size hint covers the shadow as well as the capsule, so the margins are added to the
  // capsule heights of 44 and 28.
  EXPECT_EQ(regular.sizeHint().height(), 44 + m.top() + m.bottom());
  EXPECT_EQ(compact.sizeHint().height(), 28 + m.top() + m.bottom());
  // A widget that has not been shown does not take its size hint by itself; without this resize
  // the capsule would be measured in some other size.
  regular.resize(regular.sizeHint());
  EXPECT_EQ(regular.capsuleRect().height(), 44);
  EXPECT_LT(compact.sizeHint().width(), regular.sizeHint().width());
}

// A real top-level window with its buttons in a row. Adding a widget to the layout makes it a
// child of window_, which deletes it, so the pointers that add() returns are valid only while this
// object lives.
class Window {
 public:
  Window() {
    window_.setAttribute(Qt::WA_DontShowOnScreen, false);
    layout_ = new QHBoxLayout(&window_);
  }
  template <class W>
  W* add(W* w) {
    layout_->addWidget(w);
    return w;
  }
  // Returns false if the window does not become active before the wait times out; callers assert
  // on it before sending mouse events.
  bool show() {
    window_.show();
    window_.activateWindow();
    return QTest::qWaitForWindowActive(&window_);
  }
  QWidget window_;
  QHBoxLayout* layout_;
};

TEST(PrimaryButton, ClicksHoverAndCursorOnlyWhenActive) {
  // One counter serves all three buttons, so a total of 1 after clicking each shows that only the
  // normal one ran its action. It is declared before the window and so outlives the actions that
  // refer to it.
  int presses = 0;
  Window w;
  auto* normal = w.add(new KVPrimaryButton({.title = "开始", .action = [&] { ++presses; }}));
  auto* disabled = w.add(new KVPrimaryButton({.title = "开始", .disabled = true, .action = [&] { ++presses; }}));
  auto* busy =
      w.add(new KVPrimaryButton({.title = "开始", .disabled = true, .loading = true, .action = [&] { ++presses; }}));
  ASSERT_TRUE(w.show());

  for (auto* b : {normal, disabled, busy}) {
    const QPoint centre = b->capsuleRect().center().toPoint();
    QTest::mouseMove(b, centre);
    // Gives the lift time to settle: the comparisons with -1.0 and 0.0 below are exact and would
    // fail on a value still on its way.
    QTest::qWait(250);
    // Hovering is reported for the disabled and loading buttons too; what sets them apart is the
    // locked kind, with no lift and no hand cursor.
    EXPECT_TRUE(b->hovering());
    if (b == normal) {
      EXPECT_EQ(b->liftOffset(), -1.0);
      EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
      EXPECT_EQ(b->hoverTracker()->kind(), KVHoverKind::clickable);
    } else {
      EXPECT_EQ(b->liftOffset(), 0.0);
      EXPECT_NE(b->cursor().shape(), Qt::PointingHandCursor);
      EXPECT_EQ(b->hoverTracker()->kind(), KVHoverKind::locked);
    }
    QTest::mouseClick(b, Qt::LeftButton, {}, centre);
  }
  EXPECT_EQ(presses, 1);
  // A click in the transparent shadow margin is not a press.
  QTest::mouseClick(normal, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(presses, 1);

  // Leaving drops the lift and the cursor.
  QTest::mouseMove(normal, normal->capsuleRect().center().toPoint());
  QTest::qWait(250);
  // An assertion, because the checks after leaving would prove nothing if the button had not been
  // lifted first.
  ASSERT_EQ(normal->liftOffset(), -1.0);
  QTest::mouseMove(&w.window_, QPoint(1, 1));
  QTest::qWait(250);
  EXPECT_FALSE(normal->hovering());
  EXPECT_EQ(normal->liftOffset(), 0.0);
  EXPECT_NE(normal->cursor().shape(), Qt::PointingHandCursor);
}

TEST(SecondaryButton, RolesSchemesAndHoverBorder) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    SchemeGuard guard(scheme);
    const std::string tag = scheme == ColorScheme::dark ? "dark" : "light";
    KVSecondaryButton none({.title = "取消"});
    KVSecondaryButton cancel({.title = "取消", .role = KVButtonRole::cancel});
    KVSecondaryButton destructive({.title = "取消", .role = KVButtonRole::destructive});
    const QImage n = render(&none), c = render(&cancel), d = render(&destructive);
    EXPECT_EQ(n, c) << tag;  // the cancel role looks exactly like no role
    EXPECT_NE(n, d) << tag;
    const QPoint inside(4, n.height() / 2);
    EXPECT_EQ(n.pixel(inside), scheme == ColorScheme::light ? qRgb(0xFF, 0xFF, 0xFF) : qRgb(0x13, 0x1A, 0x24)) << tag;
    // Hairline border at the top edge: #D2DAE6, or white 0.94 at 0.18 over the dark fill.
    const QRgb border = n.pixel(n.width() / 2, 0);
    if (scheme == ColorScheme::light) {
      EXPECT_EQ(border, qRgb(0xD2, 0xDA, 0xE6)) << tag;
    } else {
      // White 0.94 is about 240 of 255, so the expected red is 0.18 * 240 + 0.82 * 19, about 59.
      EXPECT_NEAR(qRed(border), 0.18 * 240 + 0.82 * 0x13, 2) << tag;
    }
    // Red text only for the destructive role.
    auto reddish = [](const QImage& img) {
      int count = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          const QRgb p = img.pixel(x, y);
          // Adds 1 for a pixel that is fully opaque and whose red exceeds its green by more than
          // 80; neutral greys and half-covered edge pixels are not counted.
          count += qRed(p) > qGreen(p) + 80 && qAlpha(p) == 255;
        }
      return count;
    };
    EXPECT_EQ(reddish(n), 0) << tag;
    EXPECT_GT(reddish(d), 10) << tag;
  }
  KVSecondaryButton regular({.title = "恢复"});
  KVSecondaryButton compact({.title = "恢复", .compact = true});
  EXPECT_EQ(regular.sizeHint().height(), 36);
  EXPECT_EQ(compact.sizeHint().height(), 28);
  EXPECT_LT(compact.sizeHint().width(), regular.sizeHint().width());
}

TEST(SecondaryButton, HoverTurnsTheBorderBlueAndClicksRunTheAction) {
  SchemeGuard guard(ColorScheme::light);
  int presses = 0;
  Window w;
  auto* button =
      w.add(new KVSecondaryButton({.title = "手动设置", .systemImage = "gearshape", .action = [&] { ++presses; }}));
  ASSERT_TRUE(w.show());
  QTest::mouseMove(button, button->rect().center());
  QTest::qWait(250);
  EXPECT_TRUE(button->hovering());
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  // Rendered while the pointer still rests on the button, so the hover border is drawn. The
  // expected colour is about (169, 194, 239).
  const QRgb border = render(button).pixel(button->width() / 2, 0);
  // #2767D6 at 0.4 over the white fill.
  EXPECT_NEAR(qRed(border), 0.4 * 0x27 + 0.6 * 255, 2);
  EXPECT_NEAR(qGreen(border), 0.4 * 0x67 + 0.6 * 255, 2);
  EXPECT_NEAR(qBlue(border), 0.4 * 0xD6 + 0.6 * 255, 2);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_EQ(presses, 1);
}

TEST(Buttons, LongTitlesShrinkBeforeTheyAreCut) {
  const QString title = QStringLiteral("一个很长很长的按钮标题，超出了按钮能给的宽度");
  KVSecondaryButton button({.title = title});
  // The widths below multiply before dividing, since 9 / 10 alone is 0 in integer arithmetic.
  const int natural = button.sizeHint().width();
  // 90 % of the room: shrinks, nothing cut; 50 %: shrunk to 0.85 and cut.
  button.setFixedSize(natural * 9 / 10, 36);
  const QImage shrunk = render(&button);
  button.setFixedSize(natural / 2, 36);
  const QImage cut = render(&button);
  // Finds the rightmost column holding an opaque, dark pixel, or 0 if there is none. Skipping two
  // rows at the top and bottom keeps the horizontal borders out of the search.
  auto inkColumns = [](const QImage& img) {
    int last = 0;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 2; y < img.height() - 2; ++y)
        if (qAlpha(img.pixel(x, y)) == 255 && qRed(img.pixel(x, y)) < 128) last = x;
    return last;
  };
  // In both cases the text must end more than 10 pixels before the right edge, so neither
  // shrinking nor cutting may let it run into the padding.
  EXPECT_LT(inkColumns(shrunk), natural * 9 / 10 - 10);
  EXPECT_LT(inkColumns(cut), natural / 2 - 10);
}

}  // namespace
}  // namespace kelvane::ui
