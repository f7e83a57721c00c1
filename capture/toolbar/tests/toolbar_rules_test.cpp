// The toolbar's pure rules: typed sizes, the custom colour panel's drags and hex field, and the
// hover tip's timing in virtual time.
#include <gtest/gtest.h>

#include <QStringList>

#include <clocale>
#include <limits>
#include <vector>

#include "color_panel_state.h"
#include "hover_tip_timer.h"
#include "size_rules.h"

namespace kelvane {
namespace {

// Checks the toolbar's rules as plain values, without widgets. Size text is parsed, rounded and
// clamped; CustomColorState is changed by drags or by committed hex text and then compared with
// its displayed and current colour; HoverTipTimer runs against a virtual clock. A hex string typed
// into the colour state stays pending until commitHexText(), whereas a drag takes effect at once.
// Tables of cases use SCOPED_TRACE so that a failure names its input.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SizeRules, ParsesTheWholeTrimmedTextOnly) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // Spaces and tabs around the number are dropped, but a newline is not. Text too large for a
  // double, such as 1e400, becomes an infinity that can still be clamped, while nan is rejected
  // because it has no place in a range.
  const std::vector<Case> cases = {
      {"12.5", 12.5},
      {"  7\t", 7},
      {"+7", 7},
      {"-2.5", -2.5},
      {"1e1", 10},
      {".5", 0.5},
      {"5.", 5},
      {"inf", kInf},
      {"-inf", -kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"nan", std::nullopt},
      {"-nan", std::nullopt},
      {"1 2", std::nullopt},
      {"1.2.3", std::nullopt},
      {"7px", std::nullopt},
      {"\n7", std::nullopt},
      {"7\n", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"+-7", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSizeText(QString::fromUtf8(c.text)), c.expected);
  }
  // Non-ASCII digits and blanks are not numbers here.
  EXPECT_EQ(parseSizeText(QStringLiteral("\u0667")), std::nullopt);
  // The escape takes exactly four hex digits, so this is U+3000, the ideographic space, followed
  // by an ordinary 7.
  EXPECT_EQ(parseSizeText(QStringLiteral("\u30007")), std::nullopt);
}

TEST(SizeRules, IgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale() call may overwrite the string that the returned pointer
  // refers to.
  const std::string saved = previous ? previous : "C";
  // A comma-decimal locale when one is installed; the C locale reads the same way anyway.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C");
  // In a locale with a decimal comma, a parser that follows the C locale settings would stop at
  // the dot and accept "12,5" instead.
  EXPECT_EQ(parseSizeText(QStringLiteral("12.5")), 12.5);
  EXPECT_EQ(parseSizeText(QStringLiteral("12,5")), std::nullopt);
  EXPECT_EQ(parseSizeText(QStringLiteral("1.5e999")), kInf);
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which do not return early and skip this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SizeRules, CommitRoundsHalfAwayAndClamps) {
  struct Case {
    const char* text;
    SizeRange range;
    std::optional<double> written;
  };
  const SizeRange stroke{1, 40};
  // Rounding comes first: 39.5 becomes 40 and 1.4 becomes 1, both inside the range. Infinities end
  // at the nearest limit, and text that is not a number gives no value, which means nothing is to
  // be written.
  const std::vector<Case> cases = {
      {"12.5", stroke, 13},   {"2.5", stroke, 3}, {"-2.5", {-10, 40}, -3},       {"500", stroke, 40},
      {"0", stroke, 1},       {"1.4", stroke, 1}, {"39.5", stroke, 40},          {"inf", stroke, 40},
      {"-inf", stroke, 1},    {"7", stroke, 7},   {"abc", stroke, std::nullopt}, {"", stroke, std::nullopt},
      {"-0.4", {-10, 40}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(committedSize(QString::fromUtf8(c.text), c.range), c.written);
  }
}

TEST(SizeRules, FieldTextAndStepper) {
  EXPECT_EQ(sizeFieldText(12.5), QStringLiteral("13"));
  EXPECT_EQ(sizeFieldText(-2.5), QStringLiteral("-3"));
  // Rounding -0.2 can yield negative zero, which must not show up as "-0".
  EXPECT_EQ(sizeFieldText(-0.2), QStringLiteral("0"));
  EXPECT_EQ(sizeFieldText(7.8), QStringLiteral("8"));
  const SizeRange range{1, 40};
  // The argument is the value after the step, here 40 + 1; the function only brings it back into
  // the range, which is why 12 comes back unchanged.
  EXPECT_EQ(steppedSize(41, range), 40);
  EXPECT_EQ(steppedSize(0, range), 1);
  EXPECT_EQ(steppedSize(12, range), 12);
  // A preset outside the range steps back inside it.
  EXPECT_EQ(steppedSize(48 + 1, SizeRange{8, 40}), 40);
}

CustomColorState panel(const QString& hex) { return CustomColorState::fromHostColor(hex); }

TEST(CustomColorPanel, StartsFromTheHostColour) {
  const CustomColorState blue = panel(QStringLiteral("#2767d6"));
  EXPECT_EQ(blue.hexText(), QStringLiteral("#2767D6"));
  EXPECT_EQ(blue.currentHex(), QStringLiteral("#2767D6"));
  // A host colour that cannot be read falls back to pure red instead of leaving the panel without
  // a colour.
  const CustomColorState none = panel(QStringLiteral("not a colour"));
  EXPECT_EQ(none.hexText(), QStringLiteral("#FF0000"));
  EXPECT_EQ(none.currentHex(), QStringLiteral("#FF0000"));
  EXPECT_DOUBLE_EQ(none.areaWidth(), 176);
  EXPECT_DOUBLE_EQ(none.areaHeight(), 112);
}

TEST(CustomColorPanel, AreaDragClampsOnAllFourSides) {
  struct Case {
    QPointF point;
    double sat;
    double bri;
  };
  // Saturation is x / 176 and brightness is 1 - y / 112, each held to 0..1. So (44, 28) gives 0.25
  // and 0.75, and x = -30 gives saturation 0.
  const std::vector<Case> cases = {
      {{-30, 56}, 0, 0.5}, {{88, -20}, 0.5, 1}, {{88, 500}, 0.5, 0},    {{400, 56}, 1, 0.5},
      {{0, 0}, 0, 1},      {{176, 112}, 1, 0},  {{44, 28}, 0.25, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.point.x()).arg(c.point.y()).toStdString());
    CustomColorState state = panel(QStringLiteral("#FF0000"));
    const QString fired = state.dragArea(c.point);
    EXPECT_DOUBLE_EQ(state.sat(), c.sat);
    EXPECT_DOUBLE_EQ(state.bri(), c.bri);
    // The colour returned to the caller, the current colour and the field's text must agree after
    // a drag.
    EXPECT_EQ(fired, state.currentHex());
    EXPECT_EQ(state.hexText(), state.currentHex());
  }
  // The bottom-right corner of a red panel is black, the top-right pure red.
  CustomColorState state = panel(QStringLiteral("#FF0000"));
  EXPECT_EQ(state.dragArea({176, 112}), QStringLiteral("#000000"));
  EXPECT_EQ(state.dragArea({176, 0}), QStringLiteral("#FF0000"));
  EXPECT_EQ(state.dragArea({0, 0}), QStringLiteral("#FFFFFF"));
}

TEST(CustomColorPanel, HueStopsShortOfTheWrap) {
  CustomColorState state = panel(QStringLiteral("#FF0000"));
  // Hue is x / 176 but stops at 0.999, since 1 would be the same red as 0. At 0.999 the blue
  // channel is 0.006 * 255, about 1.5, which rounds to 02.
  EXPECT_EQ(state.dragHue(1000), QStringLiteral("#FF0002"));
  EXPECT_DOUBLE_EQ(state.hue(), 0.999);
  state.dragHue(-5);
  EXPECT_DOUBLE_EQ(state.hue(), 0);
  // A third of the width is hue 1/3, pure green.
  EXPECT_EQ(state.dragHue(176.0 / 3), QStringLiteral("#00FF00"));
}

TEST(CustomColorPanel, HexEntry) {
  struct Case {
    const char* typed;
    std::optional<QString> fired;
  };
  // Outer blanks and # signs on either side are dropped, and exactly six hex digits must remain.
  // The three-digit short form and a blank between digits are both refused.
  const std::vector<Case> cases = {
      {"  3a7bd5 ", QStringLiteral("#3A7BD5")},
      {"##3a7bd5#", QStringLiteral("#3A7BD5")},
      {"#3A7BD5", QStringLiteral("#3A7BD5")},
      {"3a7", std::nullopt},
      {"3a7bd5f", std::nullopt},
      {"3a7bg5", std::nullopt},
      {"", std::nullopt},
      {"3a 7bd5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CustomColorState state = panel(QStringLiteral("#44B4DC"));
    state.setHexText(QString::fromUtf8(c.typed));
    // Typing alone leaves the colour.
    EXPECT_EQ(state.currentHex(), QStringLiteral("#44B4DC"));
    EXPECT_EQ(state.commitHexText(), c.fired);
    // After a refused entry the field goes back to the colour that was in force, so text and
    // colour never stay apart.
    const QString expected = c.fired.value_or(QStringLiteral("#44B4DC"));
    EXPECT_EQ(state.hexText(), expected);
    EXPECT_EQ(state.currentHex(), expected);
  }
}

TEST(CustomColorPanel, BlackAndGreysHaveHueZero) {
  for (const char* grey : {"000000", "808080", "ffffff"}) {
    SCOPED_TRACE(grey);
    // Starts from a blue with non-zero hue and saturation, so the zeros below can only come from
    // the committed grey.
    CustomColorState state = panel(QStringLiteral("#2767D6"));
    state.setHexText(QString::fromLatin1(grey));
    ASSERT_TRUE(state.commitHexText());
    EXPECT_EQ(state.hue(), 0);
    EXPECT_EQ(state.sat(), 0);
  }
  CustomColorState black = panel(QStringLiteral("#2767D6"));
  black.setHexText(QStringLiteral("000000"));
  black.commitHexText();
  EXPECT_EQ(black.bri(), 0);
}

TEST(HoverTipTimer, ShowsAfterRestAndRestartsOnReentry) {
  VirtualClock clock(WallTime{});
  std::vector<bool> changes;
  HoverTipTimer tip(clock, [&](bool shown) { changes.push_back(shown); });
  tip.entered();
  clock.advance(std::chrono::milliseconds(400));
  EXPECT_FALSE(tip.shown());
  tip.left();
  tip.entered();
  // One millisecond short of the delay, counted from the second entry; the next advance lands
  // exactly on 500.
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(tip.shown());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(tip.shown());
  tip.left();
  EXPECT_FALSE(tip.shown());
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(tip.shown());
  // The callback reports changes only: the first left() came before the tip was shown and so adds
  // no false.
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // Matches the two entered() and two left() calls; the wait running out does not add to it.
  EXPECT_EQ(tip.token(), 4u);
}

TEST(HoverTipTimer, AStaleWaitDoesNothingAndDestructionCancels) {
  VirtualClock clock(WallTime{});
  {
    HoverTipTimer tip(clock);
    tip.entered();
    clock.advance(std::chrono::milliseconds(300));
    // Entering again without leaving starts a new wait. The first would end at 500 ms and is
    // passed at 600 without effect; the second ends at 800.
    tip.entered();
    clock.advance(std::chrono::milliseconds(300));
    EXPECT_FALSE(tip.shown());
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(tip.shown());
    tip.left();
    // Leaves a wait running when the block ends, so the destructor has something to cancel.
    tip.entered();
  }
  EXPECT_EQ(clock.pendingCount(), 0u);
  // Had a wait survived, its callback would run now on a destroyed timer.
  clock.advance(std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

TEST(CustomColorPanel, HueSpectrumRunsRedToRed) {
  const std::vector<QColor> colors = hueSpectrumColors(0, 1, 1.0 / 6);
  // An ASSERT, because the loop below uses this size to index expected, which has seven entries.
  // Steps of 1/6 from 0 to 1 give seven colours with both ends included, and hue 1 is red again.
  ASSERT_EQ(colors.size(), 7u);
  const QStringList expected = {"#ff0000", "#ffff00", "#00ff00", "#00ffff", "#0000ff", "#ff00ff", "#ff0000"};
  for (std::size_t i = 0; i < colors.size(); ++i) EXPECT_EQ(colors[i].name(), expected[static_cast<qsizetype>(i)]);
  // A step of zero would never reach the end, so it gives an empty list.
  EXPECT_TRUE(hueSpectrumColors(0, 1, 0).empty());
}

}  // namespace
}  // namespace kelvane
