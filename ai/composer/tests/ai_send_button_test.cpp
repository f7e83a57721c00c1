// The send area, offscreen: the five styles of the send button (snapshots in both schemes, fills
// read back), an idle button inert without the pointing hand, the lift of a hovered primary button,
// the accessible label, the note group's parts and tooltips, and the two template chips.
#include <gtest/gtest.h>

#include <QCursor>
#include <QHBoxLayout>

#include "../../kit/tests/ai_kit_testing.h"
#include "ai_send_button.h"
#include "color_value.h"
#include "l10n.h"

namespace kelvane {
namespace {

using aikit::testing::hoverOnto;
using aikit::testing::render;
using aikit::testing::Stage;
using aikit::testing::useScheme;
using test::waitUntil;

// Saves `image` as build/screenshots/ai/composer/<name>.png.
void snapshot(const QImage& image, const QString& name) {
  // ASSERT_TRUE returns from this helper alone, so after a failed save the calling test still runs
  // to its end and is reported as failed.
  ASSERT_TRUE(image.save(test::screenshotPath(QStringLiteral("ai/composer"), name)));
}
using Style = AISendButtonModel::Style;
using Action = AISendButtonModel::Action;

AISendButtonModel model(Style style, Action action, std::optional<QString> icon, QString title) {
  AISendButtonModel m;
  m.style = style;
  m.action = action;
  m.icon = std::move(icon);
  m.title = std::move(title);
  return m;
}

const QColor kGrey(0x80, 0x80, 0x80);

// The colour near the top of the capsule's left end, past the rounding and before the content,
// drawn over opaque grey.
QColor fillAt(AISendButton* button) {
  button->resize(button->sizeHint());
  QImage image(button->size(), QImage::Format_ARGB32);
  // A new QImage holds undefined pixels; the fill gives a translucent capsule a known colour to
  // blend with.
  image.fill(kGrey);
  // DrawChildren without DrawWindowBackground keeps Qt from painting the widget's own background
  // over the grey.
  button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  const QRectF capsule = button->capsuleRect();
  // At a capsule height of 36 the end rounding spans at most 18 px, hence the 18 px inset; a
  // taller capsule would need a larger one.
  return image.pixelColor(QPoint(static_cast<int>(capsule.left() + 18), static_cast<int>(capsule.top() + 4)));
}

// `over` drawn at its opacity on opaque grey.
QColor onGrey(const QColor& over) {
  // Source-over blending per channel: black at alpha 0.25 gives 0 * 0.25 + 128 * 0.75 = 96.
  const double a = over.alphaF();
  const auto mix = [&](int c, int g) { return static_cast<int>(std::lround(c * a + g * (1 - a))); };
  return QColor(mix(over.red(), kGrey.red()), mix(over.green(), kGrey.green()), mix(over.blue(), kGrey.blue()));
}

// Painting rounds to whole channel values and may land a little beside the computed colour, so a
// difference of 3 passes and one of 4 fails.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3 && std::abs(a.alpha() - b.alpha()) <= 3;
}

TEST(AISendButton, FiveStylesInBothSchemes) {
  const struct {
    Style style;
    Action action;
    std::optional<QString> icon;
    const char* title;
    const char* name;
  } styles[] = {
      {Style::primary, Action::send, "arrow.up", "desktop.aiimage.composer.send", "primary"},
      {Style::disabled, Action::idle, "lock.fill", "desktop.aiimage.composer.lockedLogin", "disabled"},
      {Style::ghost, Action::pickImage, "photo.on.rectangle", "desktop.aiimage.composer.needImage", "ghost"},
      {Style::warn, Action::idle, "sparkle", "desktop.aiimage.composer.noFunds", "warn"},
      {Style::stop, Action::stop, "stop.fill", "desktop.aiimage.composer.stop", "stop"},
  };
  for (const auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    // This comes before the button is built because the button's inputs carry no scheme;
    // sendButtonColors() is handed the same scheme so that the expected colours match.
    useScheme(scheme);
    for (const auto& s : styles) {
      SCOPED_TRACE(s.name);
      AISendButton button({model(s.style, s.action, s.icon, l10n::localizedString(s.title)), false, {}});
      // The hint includes the contents margins around the capsule; with both vertical margins
      // taken off, the capsule's own 36 px remain.
      EXPECT_EQ(button.sizeHint().height() - button.contentsMargins().top() - button.contentsMargins().bottom(), 36);
      const QImage image = render(&button);
      snapshot(image, QStringLiteral("send-%1-%2").arg(s.name, scheme == ui::ColorScheme::dark ? "dark" : "light"));
      const AISendButtonColors colors = sendButtonColors(s.style, scheme);
      // A gradient has no single colour to compare with, so the primary style is checked for its
      // hue alone: at the sampled point blue must exceed red by more than 60.
      if (s.style == Style::primary) {
        // The brand gradient starts blue at the leading end.
        const QColor c = fillAt(&button);
        EXPECT_GT(c.blue(), c.red() + 60);
      } else {
        const QColor c = fillAt(&button);
        // The fill may be translucent, so its blend with the grey is compared, not the raw value.
        // Both sides are opaque by then, which satisfies the alpha check in near().
        EXPECT_TRUE(near(c, onGrey(colors.fill)))
            << c.name().toStdString() << " " << colors.fill.name(QColor::HexArgb).toStdString();
      }
    }
  }
  // The loop ends in dark and the scheme outlasts the test, so it is put back for whichever test
  // runs next.
  useScheme(ui::ColorScheme::light);
  EXPECT_NEAR(sendButtonColors(Style::warn, ui::ColorScheme::light).border.alphaF(), 0.25, 0.01);
  EXPECT_EQ(sendButtonColors(Style::primary, ui::ColorScheme::dark).text, QColor(Qt::white));
}

TEST(AISendButton, IdleIsInertWithoutTheHandWhateverItsStyle) {
  useScheme(ui::ColorScheme::light);
  int clicks = 0;
  // With idle as the action the button must be disabled even in the warn style, and the callback
  // must stay silent.
  auto* button = new AISendButton({model(Style::warn, Action::idle, "sparkle", "no points"), false, [&] { ++clicks; }});
  Stage stage(button);
  ASSERT_TRUE(stage.active);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->hoverTracker()->kind(), ui::KVHoverKind::locked);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->capsuleRect().center().toPoint());
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);

  // The same button gets new inputs, so this also shows that setInputs() lifts the disabled state
  // and the locked hover kind.
  button->setInputs({model(Style::primary, Action::send, "arrow.up", "send"), false, [&] { ++clicks; }});
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->hoverTracker()->kind(), ui::KVHoverKind::clickable);
  QTest::mouseClick(button, Qt::LeftButton, {}, button->capsuleRect().center().toPoint());
  EXPECT_EQ(clicks, 1);
}

TEST(AISendButton, OnlyAHoveredPrimaryButtonRises) {
  useScheme(ui::ColorScheme::light);
  auto* primary = new AISendButton({model(Style::primary, Action::send, "arrow.up", "send"), false, {}});
  auto* ghost = new AISendButton({model(Style::ghost, Action::pickImage, std::nullopt, "pick"), false, {}});
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->addWidget(primary);
  layout->addWidget(ghost);
  Stage stage(row);
  ASSERT_TRUE(stage.active);
  hoverOnto(primary);
  // Waits for the end value instead of reading it at once; a negative lift points up, as y grows
  // downwards.
  ASSERT_TRUE(waitUntil([&] { return primary->lift() == -1.0; }));
  hoverOnto(ghost);
  // Both conditions matter: without ghost->hovering() the next check could pass before the pointer
  // has reached the ghost button.
  ASSERT_TRUE(waitUntil([&] { return ghost->hovering() && primary->lift() == 0.0; }));
  EXPECT_EQ(ghost->lift(), 0.0);
}

TEST(AISendButton, AccessibleLabelAndTooltip) {
  AISendButtonModel m = model(Style::primary, Action::send, "arrow.up", "发送");
  EXPECT_EQ(sendButtonAccessibleLabel(m), "发送");
  m.estimateNote = QStringLiteral("约 5 点");
  EXPECT_EQ(sendButtonAccessibleLabel(m), QStringLiteral("发送\uFF0C约 5 点"));
  // Presence decides, not content: a null string that has been assigned still counts as a note, so
  // the fullwidth comma stays with nothing behind it.
  m.estimateNote = QString();
  EXPECT_EQ(sendButtonAccessibleLabel(m), QStringLiteral("发送\uFF0C"));
  m.tooltip = QStringLiteral("10 × 1 = 10");
  AISendButton button({m, false, {}});
  EXPECT_EQ(button.toolTip(), "10 × 1 = 10");
  EXPECT_EQ(button.accessibleDescription(), "10 × 1 = 10");
  // With the second input true the tooltip disappears although the model still has one, and mouse
  // events pass through to whatever lies below.
  button.setInputs({m, true, {}});
  EXPECT_TRUE(button.toolTip().isEmpty());
  EXPECT_TRUE(button.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(AISendButton, NoteGroupPartsAndTooltips) {
  useScheme(ui::ColorScheme::light);
  AISendButtonModel m;
  m.tooltip = QStringLiteral("breakdown");
  const QString help = l10n::localizedString("desktop.aiimage.composer.chatFreeHelp");
  AINoteGroup both({QStringLiteral("对话免费"), m, AIComposerMode::chat, false, QStringLiteral("约 5 点")});
  EXPECT_FALSE(both.separatorRect().isEmpty());
  // From left to right come note, separator and estimate, with no overlap, so a point falls in one
  // part at most and toolTipAt() can choose by position.
  EXPECT_LT(both.noteRect().right(), both.separatorRect().left());
  EXPECT_LT(both.separatorRect().right(), both.estimateRect().left());
  EXPECT_EQ(both.toolTipAt(both.noteRect().center()), help);
  EXPECT_EQ(both.toolTipAt(both.estimateRect().center()), "breakdown");
  EXPECT_EQ(both.accessibleName(), QStringLiteral("对话免费\uFF0C约 5 点"));
  snapshot(render(&both), "note-group");

  AINoteGroup estimateOnly({std::nullopt, m, AIComposerMode::templateMode, false, QStringLiteral("10 点")});
  // The separator needs both neighbours; with either missing its rectangle is empty, as is that of
  // the missing part.
  EXPECT_TRUE(estimateOnly.separatorRect().isEmpty());
  EXPECT_TRUE(estimateOnly.noteRect().isEmpty());
  AINoteGroup noteOnly({QStringLiteral("note"), m, AIComposerMode::templateMode, false, std::nullopt});
  EXPECT_TRUE(noteOnly.separatorRect().isEmpty());
  EXPECT_TRUE(noteOnly.estimateRect().isEmpty());
  EXPECT_TRUE(noteOnly.toolTipAt(noteOnly.noteRect().center()).isEmpty());  // help only in chat mode
  AINoteGroup measuring({QStringLiteral("对话免费"), m, AIComposerMode::chat, true, QStringLiteral("约 5 点")});
  // With the fourth input true neither part answers with a tooltip, even in chat mode and with a
  // breakdown in the model.
  EXPECT_TRUE(measuring.toolTipAt(measuring.noteRect().center()).isEmpty());
  EXPECT_TRUE(measuring.toolTipAt(measuring.estimateRect().center()).isEmpty());
  AINoteGroup empty({std::nullopt, m, AIComposerMode::chat, false, std::nullopt});
  EXPECT_EQ(empty.sizeHint().width(), 0);
}

AITemplate tmpl(QString name, std::optional<QString> icon = {}) {
  AITemplate t;
  t.id = 7;
  t.name = std::move(name);
  t.icon = std::move(icon);
  return t;
}

TEST(AISendButton, QuickChipSelectsAndSelectedWinsOverHover) {
  useScheme(ui::ColorScheme::light);
  int clicks = 0;
  auto* chip = new AIQuickChip({tmpl("<b>x</b><img src=\"file:///etc/passwd\">"), true, [&] { ++clicks; }});
  Stage stage(chip);
  ASSERT_TRUE(stage.active);
  EXPECT_EQ(chip->height(), 28);
  EXPECT_EQ(chip->text(), "<b>x</b><img src=\"file:///etc/passwd\">");  // plain text, drawn as it stands
  const QColor selectedName = chip->nameColor();
  hoverOnto(chip);
  ASSERT_TRUE(waitUntil([&] { return chip->hovering(); }));
  EXPECT_EQ(chip->nameColor(), selectedName);
  EXPECT_EQ(chip->fillColor(), ui::cachedHexColor("#D5E8FF"));
  EXPECT_EQ(chip->cursor().shape(), Qt::PointingHandCursor);
  // The callback merely counts and no new inputs arrive, so the chip must still be checked
  // afterwards: a click reports and does not toggle.
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(chip->isChecked());  // the composer decides the selection
  // The pointer has not moved since the hover, so clearing the selection brings out the hover
  // colour.
  chip->setInputs({tmpl("Poster"), false, [&] { ++clicks; }});
  EXPECT_FALSE(chip->isChecked());
  EXPECT_EQ(chip->nameColor(), ui::cachedHexColor("#2767D6"));  // hovered, not selected
  snapshot(render(chip), "quick-chip");
}

TEST(AISendButton, TemplateChipTightKeepsSymbolAndCloseButton) {
  useScheme(ui::ColorScheme::light);
  int clears = 0;
  auto* chip = new AITemplateChip({tmpl("证件照", "idphoto"), false, false, [&] { ++clears; }});
  Stage stage(chip);
  ASSERT_TRUE(stage.active);
  EXPECT_EQ(chip->height(), 32);
  EXPECT_FALSE(chip->nameRect().isEmpty());
  EXPECT_EQ(chip->toolTip(), "证件照");
  EXPECT_EQ(chip->closeButton()->accessibleName(),
            l10n::localizedString("desktop.aiimage.composer.exitTemplate", {"证件照"}));
  const int wide = chip->sizeHint().width();
  snapshot(render(chip), "template-chip");
  QTest::mouseClick(chip->closeButton(), Qt::LeftButton);
  EXPECT_EQ(clears, 1);

  chip->setInputs({tmpl("证件照", "idphoto"), true, false, [&] { ++clears; }});
  // With the second input true the name is no longer drawn, and the tooltip still gives it in
  // full.
  EXPECT_TRUE(chip->nameRect().isEmpty());
  EXPECT_EQ(chip->toolTip(), "证件照");
  // The sum comes to 55 px, whatever the length of the name, which has no room here.
  EXPECT_EQ(chip->sizeHint().width(), 8 + 12 + 6 + 26 + 3);
  EXPECT_LT(chip->sizeHint().width(), wide);
  chip->setInputs({tmpl("证件照"), false, true, [&] { ++clears; }});
  EXPECT_TRUE(chip->toolTip().isEmpty());
  snapshot(render(chip), "template-chip-measuring");
}

}  // namespace
}  // namespace kelvane
