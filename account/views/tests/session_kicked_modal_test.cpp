// The notice of a session taken by another device, driven with the pointer in both schemes.
#include <gtest/gtest.h>

#include <QAccessible>

#include "l10n.h"
#include "session_kicked_modal.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::pinnedTheme;
using test::Stage;

const char* schemeName(ui::ColorScheme scheme) { return scheme == ui::ColorScheme::dark ? "dark" : "light"; }

TEST(SessionKickedModal, EachButtonCallsItsOwnClosureOnce) {
  struct Case {
    const char* name;
    bool relogin;
  };
  for (const Case& c : {Case{"got it", false}, Case{"sign in again", true}}) {
    SCOPED_TRACE(c.name);
    auto theme = pinnedTheme(ui::ColorScheme::light);
    // Both counters are checked for each button, so swapped closures, or a click that runs both,
    // fail the test.
    int dismissed = 0, relogged = 0;
    auto* modal = new SessionKickedModal([&] { ++dismissed; }, [&] { ++relogged; }, theme.get());
    Stage stage(modal);
    ASSERT_TRUE(stage.shown);
    QAbstractButton* button = c.relogin ? modal->reloginButton() : modal->gotItButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, test::centreOf(button));
    EXPECT_EQ(dismissed, c.relogin ? 0 : 1);
    EXPECT_EQ(relogged, c.relogin ? 1 : 0);
  }
}

TEST(SessionKickedModal, HoveringSignInAgainDarkensItsTextAndFillsItsCapsuleInBothSchemes) {
  struct Case {
    ui::ColorScheme scheme;
    QColor restText, hoverText, hoverFill;
  };
  for (const Case& c : {Case{ui::ColorScheme::light, QColor("#5B6B82"), QColor("#1B2532"), QColor("#EFF3F9")},
                        Case{ui::ColorScheme::dark, QColor("#A6B2C4"), QColor("#EAF0F7"), QColor("#212C3A")}}) {
    SCOPED_TRACE(schemeName(c.scheme));
    auto theme = pinnedTheme(c.scheme);
    auto* modal = new SessionKickedModal([] {}, [] {}, theme.get());
    Stage stage(modal);
    ASSERT_TRUE(stage.shown);
    QWidget* relogin = modal->reloginButton();
    // A point of the capsule left of the label, and the darkest pixel of the label.
    const QPoint fillProbe(relogin->height(), relogin->height() / 2);
    // Antialiasing blends glyph edges with the fill, so the pixel of most extreme lightness comes
    // closest to the true text colour. Only the middle third of the width is searched, which keeps
    // the capsule's ends out. Each call takes a new grab and so sees the current hover state.
    const auto labelInk = [&](bool darkest) {
      const QImage image = relogin->grab().toImage();
      QColor best = image.pixelColor(image.width() / 2, image.height() / 2);
      for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 3; x < 2 * image.width() / 3; ++x) {
          const QColor pixel = image.pixelColor(x, y);
          if (darkest ? pixel.lightness() < best.lightness() : pixel.lightness() > best.lightness()) best = pixel;
        }
      return best;
    };
    // In the dark scheme the text is lighter than its fill and gets lighter still on hover, so
    // there the lightest pixel is the ink.
    const bool darkInk = c.scheme == ui::ColorScheme::light;
    // Kept from before the pointer arrives, since the table has no rest fill; the check after the
    // pointer leaves compares against it.
    const QColor restFill = test::pixelAt(relogin, fillProbe);
    // A tolerance of 24 cannot confuse the two states: rest and hover text differ by at least 51
    // in every channel, in either scheme.
    EXPECT_TRUE(test::near(labelInk(darkInk), c.restText, 24)) << labelInk(darkInk).name().toStdString();
    ASSERT_TRUE(test::hoverAndWait(stage, relogin, [&] { return modal->reloginHovering(); }));
    EXPECT_TRUE(test::near(test::pixelAt(relogin, fillProbe), c.hoverFill));
    EXPECT_TRUE(test::near(labelInk(darkInk), c.hoverText, 24)) << labelInk(darkInk).name().toStdString();
    EXPECT_EQ(relogin->cursor().shape(), Qt::PointingHandCursor);
    test::saveGrab(&stage.window, QStringLiteral("kicked-notice-hover-%1").arg(QLatin1String(schemeName(c.scheme))));
    ASSERT_TRUE(test::hoverAndWait(stage, nullptr, [&] { return !modal->reloginHovering(); }));
    EXPECT_TRUE(test::near(test::pixelAt(relogin, fillProbe), restFill));
    EXPECT_TRUE(test::near(labelInk(darkInk), c.restText, 24));
    test::saveGrab(&stage.window, QStringLiteral("kicked-notice-%1").arg(QLatin1String(schemeName(c.scheme))));
  }
}

TEST(SessionKickedModal, ALongMessageWrapsInsideTheCardWhichGrows) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  auto* modal = new SessionKickedModal([] {}, [] {}, theme.get());
  Stage stage(modal);
  ASSERT_TRUE(stage.shown);
  const QRectF before = modal->cardRect();
  EXPECT_EQ(before.width(), SessionKickedModal::kCardWidth);
  // The card is measured straight after this call with no event processing between, so the new
  // height must not depend on a later layout pass.
  modal->setMessage(modal->message().repeated(6));
  const QRectF after = modal->cardRect();
  EXPECT_EQ(after.width(), SessionKickedModal::kCardWidth);
  EXPECT_GT(after.height(), before.height() + 60);
  // The buttons follow the whole message and stay on the card.
  EXPECT_TRUE(after.contains(modal->reloginButton()->geometry()));
  EXPECT_TRUE(after.contains(modal->gotItButton()->geometry()));
  // Ink of the message reaches the line just above the buttons, inside the card's sides.
  const QImage image = modal->grab().toImage();
  // This row lies 30 above the buttons' top, at 270 for a top of 300. Ink there shows that the end
  // of the message is drawn.
  const int lastLine = modal->gotItButton()->geometry().top() - 22 - 8;
  // The reference colour is taken 8 inside the card's left side, outside the span searched for
  // ink, which starts at 26.
  const QColor card = image.pixelColor(qRound(after.left()) + 8, lastLine);
  bool inked = false;
  for (int x = qRound(after.left()) + 26; x < qRound(after.right()) - 26; ++x)
    inked = inked || !test::near(image.pixelColor(x, lastLine), card, 40);
  EXPECT_TRUE(inked);
  test::saveGrab(&stage.window, QStringLiteral("kicked-notice-long-message"));
}

TEST(SessionKickedModal, IsOneDialogNamedByItsTitle) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  // There is no Stage here: the accessible interface can be queried from a modal that is never
  // shown.
  SessionKickedModal modal([] {}, [] {}, theme.get());
  // QAccessible manages the interface it returns, so the test does not delete it.
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&modal);
  ASSERT_TRUE(element);
  EXPECT_EQ(element->role(), QAccessible::Dialog);
  EXPECT_EQ(element->text(QAccessible::Name), l10n::localizedString(QStringLiteral("desktop.device.kickedTitle")));
  EXPECT_EQ(element->text(QAccessible::Description),
            l10n::localizedString(QStringLiteral("desktop.device.kickedBody")));
}

}  // namespace
}  // namespace kelvane
