// The slash menu, offscreen: list heights (two rows, six without an indicator, seven with it), the
// note when nothing matches, picking and hovering without taking the focus from the input, the
// highlight scrolled into view, and names drawn as plain text.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>

#include "../../kit/tests/ai_kit_testing.h"
#include "ai_slash_menu.h"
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
  ASSERT_TRUE(image.save(test::screenshotPath(QStringLiteral("ai/composer"), name)));
}

// Row i gets id 100 + i, so an index and an id cannot be mistaken for each other in the checks.
// Even rows have a summary and row 1 alone has an icon, which puts different kinds of row in one
// list.
std::vector<AITemplate> templates(int n) {
  std::vector<AITemplate> out;
  for (int i = 0; i < n; ++i) {
    AITemplate t;
    t.id = 100 + i;
    t.name = QStringLiteral("模板 %1").arg(i);
    t.slug = QStringLiteral("t%1").arg(i);
    if (i % 2 == 0) t.summary = QStringLiteral("一句说明 %1").arg(i);
    t.icon = i == 1 ? std::optional<QString>(QStringLiteral("idphoto")) : std::nullopt;
    out.push_back(t);
  }
  return out;
}

TEST(AISlashMenu, ListHeightsAndTheScrollIndicator) {
  // Up to six, a row adds 46 px: 2 * 46 = 92 and 6 * 46 = 276. Beyond that the height stays at
  // 276. The rows themselves are 44 px high, as checked below.
  EXPECT_EQ(aiSlashListHeight(2), 92);
  EXPECT_EQ(aiSlashListHeight(6), 276);
  EXPECT_EQ(aiSlashListHeight(40), 276);
  useScheme(ui::ColorScheme::light);
  const struct {
    int rows;
    int height;
    Qt::ScrollBarPolicy policy;
  } cases[] = {{2, 92, Qt::ScrollBarAlwaysOff}, {6, 276, Qt::ScrollBarAlwaysOff}, {7, 276, Qt::ScrollBarAsNeeded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    auto* menu = new AISlashMenuView({templates(c.rows), 0, {}, {}});
    Stage stage(menu);
    ASSERT_TRUE(stage.active);
    EXPECT_EQ(menu->list()->height(), c.height);
    EXPECT_EQ(menu->list()->verticalScrollBarPolicy(), c.policy);
    // Seven is the first count past the cap. The policy merely permits the bar, so its real
    // visibility is checked as well.
    EXPECT_EQ(menu->list()->verticalScrollBar()->isVisible(), c.rows > 6);
    EXPECT_EQ(menu->panelRect().width(), 320);
    EXPECT_FALSE(menu->emptyNote()->isVisible());
    for (const AISlashMenuRow* row : menu->rows()) EXPECT_EQ(row->height(), 44);
    snapshot(render(menu), QStringLiteral("slash-%1").arg(c.rows));
  }
}

TEST(AISlashMenu, NothingMatchingShowsTheNote) {
  useScheme(ui::ColorScheme::dark);
  auto* menu = new AISlashMenuView({{}, 0, {}, {}});
  Stage stage(menu);
  ASSERT_TRUE(stage.active);
  EXPECT_FALSE(menu->list()->isVisible());
  EXPECT_TRUE(menu->emptyNote()->isVisible());
  EXPECT_EQ(menu->emptyNote()->text(), l10n::localizedString("desktop.aiimage.composer.slashEmpty"));
  EXPECT_EQ(menu->accessibleName(), l10n::localizedString("desktop.aiimage.empty.features"));
  snapshot(render(menu), "slash-empty-dark");
  // The scheme outlasts the test, and the last test here sets none of its own, so dark must not be
  // left behind.
  useScheme(ui::ColorScheme::light);
}

TEST(AISlashMenu, PicksAndHoversWithoutTakingTheFocus) {
  useScheme(ui::ColorScheme::light);
  std::vector<qint64> picked;
  std::vector<qint64> hovered;
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* input = new QLineEdit(page);
  layout->addWidget(input);
  auto* menu = new AISlashMenuView(
      {templates(3), 0, [&](const AITemplate& t) { picked.push_back(t.id); }, [&](qint64 i) { hovered.push_back(i); }},
      page);
  layout->addWidget(menu);
  Stage stage(page);
  ASSERT_TRUE(stage.active);
  input->setFocus();
  // The input must hold the focus before the menu is touched; otherwise the check at the end could
  // not tell whether the menu had left it alone.
  ASSERT_TRUE(waitUntil([&] { return input->hasFocus(); }));
  hoverOnto(menu->rows()[2]);
  ASSERT_TRUE(waitUntil([&] { return !hovered.empty(); }));
  // The hover callback receives the row's index, the pick callback a template: row 2 reports 2,
  // while clicking row 1 yields id 101.
  EXPECT_EQ(hovered.back(), 2);
  // Leaving calls nothing.
  QTest::mouseMove(page, QPoint(1, 1));
  // Waiting until the leave has arrived gives the unchanged count of 1 its meaning.
  ASSERT_TRUE(waitUntil([&] { return !menu->rows()[2]->hoverTracker()->hovering(); }));
  EXPECT_EQ(hovered.size(), 1u);
  QTest::mouseClick(menu->rows()[1], Qt::LeftButton);
  EXPECT_EQ(picked, std::vector<qint64>{101});
  EXPECT_TRUE(input->hasFocus());
  EXPECT_EQ(menu->focusPolicy(), Qt::NoFocus);
  for (const AISlashMenuRow* row : menu->rows()) EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);
}

TEST(AISlashMenu, HighlightFollowsTheSelectionIntoView) {
  useScheme(ui::ColorScheme::light);
  auto* menu = new AISlashMenuView({templates(12), 0, {}, {}});
  Stage stage(menu);
  ASSERT_TRUE(stage.active);
  EXPECT_TRUE(menu->rows()[0]->highlighted());
  EXPECT_EQ(menu->list()->verticalScrollBar()->value(), 0);
  const auto visible = [&](int i) {
    const QWidget* row = menu->rows()[static_cast<std::size_t>(i)];
    // The row's rectangle is moved into viewport coordinates, which take the scrolling into
    // account; contains() then asks for the whole row, so a partly clipped one does not count as
    // visible.
    const QRect inViewport(row->mapTo(menu->list()->viewport(), QPoint(0, 0)), row->size());
    return menu->list()->viewport()->rect().contains(inViewport);
  };
  menu->setInputs({templates(12), 11, {}, {}});
  EXPECT_TRUE(menu->rows()[11]->highlighted());
  EXPECT_FALSE(menu->rows()[0]->highlighted());
  // Checked without a wait, so setInputs() must have scrolled by the time it returns. With six
  // rows in view, showing row 11 leaves row 0 outside.
  EXPECT_TRUE(visible(11));
  EXPECT_FALSE(visible(0));
  snapshot(render(menu), "slash-scrolled");
  // Least movement: the row just above the view comes in at the top, the view moves no further.
  const int before = menu->list()->verticalScrollBar()->value();
  menu->setInputs({templates(12), 5, {}, {}});
  EXPECT_TRUE(visible(5));
  // y() is measured within the scrolled content, so a scroll value equal to it puts the row's top
  // edge at the top of the view.
  EXPECT_EQ(menu->list()->verticalScrollBar()->value(), menu->rows()[5]->y());
  EXPECT_LT(menu->list()->verticalScrollBar()->value(), before);
}

TEST(AISlashMenu, NamesAreTextAndSummariesOptional) {
  AITemplate hostile;
  hostile.id = 1;
  hostile.name = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");
  // A null summary string counts as no summary.
  hostile.summary = QString();
  AISlashMenuRow row({hostile, true, {}, {}});
  EXPECT_EQ(row.text(), hostile.name);
  EXPECT_FALSE(row.showsSummary());
  EXPECT_TRUE(row.isChecked());
  row.resize(308, 44);
  snapshot(render(&row), "slash-row-markup");
}

}  // namespace
}  // namespace kelvane
