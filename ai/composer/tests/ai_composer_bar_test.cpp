// The composer bar offscreen: the flow layout's wrapping (pure and as a QLayout), the choice of the
// bottom bar's variant and the input height rule, the tool row's buttons for each template and
// density, the parameter popover's choices, the reference tiles, the parts of the input card the
// draft decides, one popover at a time, a popover kept on a small screen, and snapshots of the bar
// at four widths in both schemes (build/screenshots/ai/composer/).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>

#include "../../kit/tests/ai_kit_testing.h"
#include "../../session/tests/ai_page_fixture.h"
#include "ai_composer_bar.h"
#include "ai_composer_state.h"
#include "ai_composer_text_view.h"
#include "ai_controls.h"
#include "ai_flow_layout.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_param_popover.h"
#include "ai_ref_thumb.h"
#include "ai_send_button.h"
#include "ai_vector_composer_views.h"
#include "flow.h"
#include "l10n.h"

namespace kelvane {
namespace {

using aikit::testing::useScheme;
using test::Page;
using test::readyRef;
using test::templateOf;
using test::waitUntil;

QString tr(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

std::vector<QSizeF> tiles(int n, double side = 56) {
  return std::vector<QSizeF>(static_cast<std::size_t>(n), {side, side});
}

TEST(AIFlowLayout, WrapsWithoutTrailingSpacingAndMeasuresWhatItPlaces) {
  // 200 wide: three on the first row (the fourth would end at 248), two on the second.
  EXPECT_EQ(ui::flowMeasure(tiles(5), 200, 8, 8), QSizeF(200, 120));
  const std::vector<QPointF> at = ui::flowPlace(tiles(5), QRectF(0, 0, 200, 120), 8, 8);
  const std::vector<QPointF> expected{{0, 0}, {64, 0}, {128, 0}, {0, 64}, {64, 64}};
  EXPECT_EQ(at, expected);
  // Without a width: one row whose width is the last tile's right edge.
  EXPECT_EQ(ui::flowMeasure(tiles(5), std::nullopt, 8, 8), QSizeF(5 * 56 + 4 * 8, 56));
  // A tile wider than the room sits alone at x 0; the width is the proposal's.
  EXPECT_EQ(ui::flowMeasure({{300, 20}}, 200, 8, 8), QSizeF(200, 20));
  EXPECT_EQ(ui::flowPlace({{300, 20}, {10, 10}}, QRectF(0, 0, 200, 100), 8, 8),
            (std::vector<QPointF>{{0, 0}, {0, 28}}));
  // Rows take their tallest item; items sit at the top of their row; the line gap differs.
  EXPECT_EQ(ui::flowMeasure({{100, 30}, {100, 10}, {50, 20}}, 210, 8, 4), QSizeF(210, 54));
  EXPECT_EQ(ui::flowMeasure({}, 120, 8, 8), QSizeF(120, 0));
  EXPECT_EQ(ui::flowMeasure({}, std::nullopt, 8, 8), QSizeF(0, 0));
}

TEST(AIFlowLayout, LaysOutWidgetsByTheSameRule) {
  QWidget host;
  auto* flow = new AIFlowLayout(&host, 8, 8);
  std::vector<QWidget*> items;
  for (int i = 0; i < 5; ++i) {
    auto* w = new QWidget(&host);
    w->setFixedSize(56, 56);
    flow->addWidget(w);
    items.push_back(w);
  }
  EXPECT_EQ(flow->heightForWidth(200), 120);
  EXPECT_EQ(flow->sizeHint(), QSize(312, 56));
  flow->setGeometry(QRect(0, 0, 200, 120));
  EXPECT_EQ(items[2]->geometry(), QRect(128, 0, 56, 56));
  EXPECT_EQ(items[3]->geometry(), QRect(0, 64, 56, 56));
  // A hidden item takes no room.
  items[0]->hide();
  flow->invalidate();
  EXPECT_EQ(flow->heightForWidth(200), 120);
  items[1]->hide();
  flow->invalidate();
  EXPECT_EQ(flow->heightForWidth(200), 56);
  // Moving an item changes the order of placement.
  flow->moveWidget(items[4], 0);
  flow->setGeometry(QRect(0, 0, 200, 56));
  EXPECT_EQ(items[4]->pos(), QPoint(0, 0));
  EXPECT_EQ(items[2]->pos(), QPoint(64, 0));
}

TEST(AIComposerBar, VariantChoiceAndInputHeight) {
  const std::map<int, double> ideal{{0, 500}, {1, 450}, {2, 400}, {3, 350}, {4, 300}};
  struct Case {
    double available;
    std::map<int, double> ideal;
    std::optional<int> variant;
  };
  const Case cases[] = {
      {499.5, ideal, 0},  // 0.5 narrower still fits
      {499, ideal, 1},    // one narrower moves on
      {420, ideal, 2},
      {300, ideal, 4},
      {299, ideal, std::nullopt},                                              // none fits: stacked
      {0, ideal, 0},                                                           // not measured yet
      {100, {{0, 500}, {1, 450}}, 0},                                          // not five widths yet
      {320, {{0, 500}, {1, 450}, {2, 400}, {3, 350}, {5, 10}}, std::nullopt},  // variant 4 unknown: infinite
  };
  for (const Case& c : cases) EXPECT_EQ(aiChooseRowVariant({c.available, c.ideal}), c.variant) << c.available;

  // Combining: the larger width, the next value's widths winning.
  const AIBarMetrics merged = AIBarMetrics{300, {{0, 10}, {1, 20}}}.combined({200, {{1, 25}, {2, 30}}});
  EXPECT_EQ(merged, (AIBarMetrics{300, {{0, 10}, {1, 25}, {2, 30}}}));

  EXPECT_EQ(aiInputHeightFor(100, 30), 48);
  EXPECT_EQ(aiInputHeightFor(48, 400), 168);
  EXPECT_EQ(aiInputHeightFor(60, 60.4), std::nullopt);
  EXPECT_EQ(aiInputHeightFor(60, 61), 61);
  EXPECT_EQ(aiInputHeightFor(48, 30), std::nullopt);

  // The bar applies it to the input.
  Page page;
  AIComposerBar bar(*page.model, [](bool) {});
  EXPECT_EQ(bar.inputHeight(), 48);
  bar.reportInputHeight(400);
  EXPECT_EQ(bar.inputHeight(), 168);
  EXPECT_EQ(bar.input()->height(), 168);
  bar.reportInputHeight(168.3);
  bar.reportInputHeight(30);
  EXPECT_EQ(bar.inputHeight(), 48);
  EXPECT_EQ(bar.input()->height(), 48);
}

AITemplate vectorTemplate(bool withBackground) {
  AITemplate t = templateOf(9, QStringLiteral("vector"));
  t.name = QStringLiteral("<b>转矢量</b>");
  t.maxRefs = 1;
  if (withBackground) {
    AITemplateVariable background;
    background.key = QStringLiteral("background");
    background.type = QStringLiteral("enum");
    background.label = QStringLiteral("背景");
    background.options = std::vector<AIVariableOption>{{QStringLiteral("keep"), QStringLiteral("保留")},
                                                       {QStringLiteral("remove"), QStringLiteral("去除")}};
    background.defaultValue = QStringLiteral("keep");
    t.variables.push_back(background);
  }
  return t;
}

void useCatalog(Page& page, std::vector<AITemplate> templates) {
  page.model->publish([&](AIImageViewModel::Published& state) {
    state.catalog = AICatalog{QStringLiteral("c1"), std::move(templates), {}};
  });
}

void choose(Page& page, std::optional<qint64> templateId) {
  page.compose([&](AIComposerDraft& d) { d.templateId = templateId; });
}

std::vector<std::optional<AIParamKind>> kinds(const AIToolRowLook& row) {
  std::vector<std::optional<AIParamKind>> out;
  for (const AIToolButtonLook& b : row.buttons) out.push_back(b.kind);
  return out;
}

TEST(AIToolRow, ButtonsByTemplateAndDensity) {
  Page page;
  useCatalog(page, {templateOf(1, QStringLiteral("image")), vectorTemplate(false)});
  page.compose([](AIComposerDraft& d) {
    d.count = 2;
    d.ratio = AIRatio::portrait;
  });
  const std::optional<AIParamKind> none;

  // No template: references, ratio, count; no chip; full labels at density 0.
  AIToolRowLook row = aiToolRowLook(*page.model, 0, true, none);
  EXPECT_EQ(kinds(row), (std::vector<std::optional<AIParamKind>>{none, AIParamKind::ratio, AIParamKind::count}));
  EXPECT_FALSE(row.chip);
  EXPECT_EQ(row.buttons[0].title, tr("desktop.aiimage.composer.refs"));
  EXPECT_EQ(row.buttons[0].count, QStringLiteral("0/4"));
  EXPECT_EQ(row.buttons[1].icon, QStringLiteral("rectangle.portrait"));
  EXPECT_EQ(row.buttons[1].value, tr("desktop.aiimage.ratio.portrait"));
  EXPECT_TRUE(row.buttons[1].chevron);
  EXPECT_EQ(row.buttons[1].help, tr("desktop.aiimage.param.ratioTitle"));
  EXPECT_EQ(row.buttons[2].value, l10n::localizedString(QStringLiteral("desktop.aiimage.param.countValue"), {"2"}));

  // Density 1: the references lose their title, keep the count; the values stay.
  row = aiToolRowLook(*page.model, 1, true, none);
  EXPECT_TRUE(row.buttons[0].title.isEmpty());
  EXPECT_EQ(row.buttons[0].count, QStringLiteral("0/4"));
  EXPECT_TRUE(row.buttons[2].chevron);

  // Tight: ratio shows only its icon, count the bare number; the tooltips carry the values.
  row = aiToolRowLook(*page.model, 2, true, AIParamKind::count);
  EXPECT_TRUE(row.buttons[1].value.isEmpty());
  EXPECT_FALSE(row.buttons[1].chevron);
  EXPECT_EQ(row.buttons[1].help,
            tr("desktop.aiimage.param.ratioTitle") + QStringLiteral(" \u00B7 ") + tr("desktop.aiimage.ratio.portrait"));
  EXPECT_EQ(row.buttons[2].value, QStringLiteral("2"));
  EXPECT_TRUE(row.buttons[2].expanded);
  EXPECT_FALSE(row.buttons[1].expanded);
  EXPECT_LT(aiToolRowWidth(row), aiToolRowWidth(aiToolRowLook(*page.model, 0, true, none)));

  // Locked: the parameters are disabled, the references follow canAddReference alone.
  row = aiToolRowLook(*page.model, 0, false, none);
  EXPECT_TRUE(row.buttons[1].disabled);
  EXPECT_TRUE(row.buttons[2].disabled);
  EXPECT_EQ(row.buttons[0].disabled, !canAddReference(*page.model));

  // References at the limit: the references button is disabled, the parameters are not.
  page.compose([](AIComposerDraft& d) { d.refs = {readyRef(), readyRef(), readyRef(), readyRef()}; });
  row = aiToolRowLook(*page.model, 0, true, none);
  EXPECT_TRUE(row.buttons[0].disabled);
  EXPECT_FALSE(row.buttons[1].disabled);
  EXPECT_EQ(row.buttons[0].count, QStringLiteral("4/4"));
  page.compose([](AIComposerDraft& d) { d.refs.clear(); });

  // A vector template without a background variable: references and the chip only.
  choose(page, 9);
  row = aiToolRowLook(*page.model, 0, true, none);
  EXPECT_EQ(kinds(row), (std::vector<std::optional<AIParamKind>>{none}));
  ASSERT_TRUE(row.chip);
  EXPECT_EQ(row.chip->id, 9);
}

TEST(AIToolRow, BackgroundButtonFollowsTheSelection) {
  Page page;
  useCatalog(page, {vectorTemplate(true)});
  choose(page, 9);
  struct Case {
    std::optional<QString> chosen;
    QString icon;
    QString label;
  };
  const Case cases[] = {{std::nullopt, QStringLiteral("photo"), QStringLiteral("保留")},
                        {QStringLiteral("remove"), QStringLiteral("checkerboard.rectangle"), QStringLiteral("去除")},
                        {QStringLiteral("sepia"), QStringLiteral("photo"), QStringLiteral("sepia")}};
  for (const Case& c : cases) {
    page.model->vectorController().setComposerVars(
        c.chosen ? std::map<QString, QString>{{QStringLiteral("background"), *c.chosen}}
                 : std::map<QString, QString>{});
    const AIToolRowLook row = aiToolRowLook(*page.model, 0, true, std::nullopt);
    ASSERT_EQ(row.buttons.size(), 2U);
    const AIToolButtonLook& b = row.buttons[1];
    EXPECT_EQ(b.kind, AIParamKind::background);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_EQ(b.value, c.label);
    EXPECT_EQ(b.help, QStringLiteral("背景 \u00B7 ") + c.label);
    EXPECT_EQ(aiToolRowLook(*page.model, 2, true, std::nullopt).buttons[1].help, b.help);
    EXPECT_TRUE(aiToolRowLook(*page.model, 2, true, std::nullopt).buttons[1].value.isEmpty());
  }
}

TEST(AIToolRow, PillsDimAndMeasureAsTheyPaint) {
  Page page;
  AIToolRow row({});
  row.setLook(aiToolRowLook(*page.model, 0, false, std::nullopt));
  ASSERT_EQ(row.buttons().size(), 3U);
  AIToolButton* ratio = row.button(AIParamKind::ratio);
  EXPECT_FALSE(ratio->isEnabled());
  EXPECT_EQ(ratio->pillOpacity(), 0.45);
  EXPECT_EQ(ratio->hoverTracker()->kind(), ui::KVHoverKind::locked);
  EXPECT_EQ(ratio->toolTip(), tr("desktop.aiimage.param.ratioTitle"));
  EXPECT_EQ(ratio->accessibleName(),
            tr("desktop.aiimage.param.ratioTitle") + QLatin1Char(' ') + tr("desktop.aiimage.ratio.auto"));
  for (AIToolButton* b : row.buttons()) EXPECT_EQ(b->sizeHint().width(), aiToolButtonWidth(b->look()));
  EXPECT_EQ(row.sizeHint().width(), static_cast<int>(std::ceil(aiToolRowWidth(row.look()))));
  row.setLook(aiToolRowLook(*page.model, 0, true, AIParamKind::ratio));
  EXPECT_TRUE(ratio->isEnabled());  // the same button, now open
  EXPECT_TRUE(ratio->active());
  EXPECT_EQ(aikit::accessibleValue(ratio), tr("desktop.aiimage.a11y.expanded"));
  // A measuring pill neither acts nor shows tooltips, at the same size.
  AIToolButton measuring(ratio->look(), true);
  EXPECT_TRUE(measuring.toolTip().isEmpty());
  EXPECT_EQ(measuring.sizeHint(), ratio->sizeHint());
}

TEST(AIParamPopover, CountCellsFollowTheLimit) {
  Page page;
  int closed = 0;
  const auto cells = [&] {
    AIParamPopover popover(AIParamKind::count, *page.model, [&] { ++closed; });
    std::vector<qint64> out;
    for (AICountCell* c : popover.cells()) out.push_back(c->n());
    return out;
  };
  EXPECT_EQ(cells(), (std::vector<qint64>{1, 2, 3, 4}));  // no configuration
  AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
  config.limits = AILimits{};
  config.limits->maxCount = 6;
  page.configure(config);
  EXPECT_EQ(cells(), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
  config.limits->maxCount = 0;
  page.configure(config);
  EXPECT_EQ(cells(), (std::vector<qint64>{1}));

  config.limits->maxCount = 3;
  page.configure(config);
  page.compose([](AIComposerDraft& d) { d.count = 5; });
  AIParamPopover popover(AIParamKind::count, *page.model, [&] { ++closed; });
  for (AICountCell* c : popover.cells()) EXPECT_FALSE(c->selected()) << c->n();
  EXPECT_EQ(popover.header()->text(), tr("desktop.aiimage.param.countHeader"));
  EXPECT_EQ(popover.cells()[1]->accessibleName(),
            l10n::localizedString(QStringLiteral("desktop.aiimage.param.countValue"), {"2"}));
  popover.cells()[1]->click();
  EXPECT_EQ(page.model->published().composer.count, 2);
  EXPECT_TRUE(page.model->published().composer.paramsTouched);
  EXPECT_EQ(closed, 1);
  // Built again from the draft: cell 2 is now the chosen one.
  EXPECT_TRUE(popover.cells()[1]->selected());
}

TEST(AIParamPopover, RatioListAndTemplateReset) {
  Page page;
  page.compose([](AIComposerDraft& d) { d.ratio = AIRatio::square; });
  int closed = 0;
  AIParamPopover popover(AIParamKind::ratio, *page.model, [&] { ++closed; });
  ASSERT_EQ(popover.options().size(), 4U);
  const QString icons[] = {"aspectratio", "square", "rectangle.portrait", "rectangle"};
  const QString subtitles[] = {tr("desktop.aiimage.ratio.autoDesc"), "1:1", "2:3", "3:2"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(popover.options()[i]->inputs().icon, icons[i]);
    EXPECT_EQ(popover.options()[i]->inputs().subtitle, subtitles[i]);
    EXPECT_EQ(popover.options()[i]->inputs().selected, i == 1);
  }
  EXPECT_EQ(popover.note()->text(), tr("desktop.aiimage.param.ratioNote"));
  // Choosing the ratio already chosen still marks the parameters touched and closes.
  popover.options()[1]->click();
  EXPECT_TRUE(page.model->published().composer.paramsTouched);
  EXPECT_EQ(closed, 1);
  popover.options()[3]->click();
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::landscape);
  EXPECT_TRUE(popover.options()[3]->inputs().selected);
  EXPECT_FALSE(popover.options()[1]->inputs().selected);

  // A template without a default ratio puts the draft back to auto; one with a default takes it.
  AITemplate plain = templateOf(1, QStringLiteral("image"));
  AITemplate square = templateOf(2, QStringLiteral("image"));
  square.defaultRatio = QStringLiteral("square");
  useCatalog(page, {plain, square});
  selectTemplate(*page.model, plain, false, [] {});
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::autoRatio);
  EXPECT_TRUE(popover.options()[0]->inputs().selected);
  selectTemplate(*page.model, square, false, [] {});
  EXPECT_EQ(page.model->published().composer.ratio, AIRatio::square);
}

TEST(AIParamPopover, BackgroundChoiceIsStoredUnderTheVariable) {
  Page page;
  useCatalog(page, {vectorTemplate(true), templateOf(1, QStringLiteral("image"))});
  choose(page, 9);
  int closed = 0;
  AIParamPopover popover(AIParamKind::background, *page.model, [&] { ++closed; });
  ASSERT_TRUE(popover.backgroundList());
  ASSERT_EQ(popover.backgroundList()->rows().size(), 2U);
  EXPECT_TRUE(popover.backgroundList()->rows()[0]->selected());
  EXPECT_EQ(popover.backgroundList()->accessibleName(), QStringLiteral("背景"));
  popover.backgroundList()->rows()[1]->click();
  EXPECT_EQ(page.model->vectorController().composerVars().at(QStringLiteral("background")), QStringLiteral("remove"));
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(popover.backgroundList());
  EXPECT_TRUE(popover.backgroundList()->rows()[1]->selected());
  // Another template: nothing to choose.
  choose(page, 1);
  EXPECT_TRUE(popover.empty());
}

TEST(AIRefThumb, OverlayTagsAndTooltips) {
  AIComposerRef ref = readyRef();
  ref.input.reset();  // ready but not yet sent anywhere: keeps the spinner
  AIRefThumb thumb({ref, std::nullopt, std::nullopt, {}});
  EXPECT_TRUE(thumb.showsUpload());
  EXPECT_EQ(thumb.toolTip(), tr("desktop.aiimage.a11y.refImage"));
  ref = readyRef();
  ref.name = QStringLiteral("<i>cat</i>.png");
  thumb.setInputs({ref, QStringLiteral("GIF"), std::nullopt, {}});
  EXPECT_FALSE(thumb.showsUpload());
  EXPECT_EQ(thumb.toolTip(), QStringLiteral("<i>cat</i>.png"));
  ASSERT_TRUE(thumb.cornerTag());
  EXPECT_EQ(*thumb.cornerTag(), (AIRefCornerTag{"GIF", "", "GIF"}));
  thumb.setInputs({ref, QStringLiteral("GIF"), QStringLiteral("first frame"), {}});
  EXPECT_EQ(*thumb.cornerTag(), (AIRefCornerTag{"GIF", "first frame", "first frame"}));
  // A result's tag wins over the composer's and has no tooltip of its own.
  ref.source = AIComposerRef::Source::result;
  thumb.setInputs({ref, QStringLiteral("GIF"), QStringLiteral("first frame"), {}});
  const QString result = tr("desktop.aiimage.composer.resultTag");
  EXPECT_EQ(*thumb.cornerTag(), (AIRefCornerTag{result, "", result}));
  // The local picture shows at once; no address is loaded for it.
  ref.thumbnail = QImage(8, 8, QImage::Format_ARGB32);
  ref.thumbnail.fill(Qt::red);
  ref.thumbURL = QStringLiteral("https://example.invalid/t.png");
  thumb.setInputs({ref, std::nullopt, std::nullopt, {}});
  EXPECT_FALSE(thumb.image()->loading());
  ASSERT_TRUE(thumb.image()->inputs().local);
  EXPECT_EQ(thumb.image()->inputs().local->pixelColor(0, 0), QColor(Qt::red));
}

TEST(AIRefThumb, AddTileAsksAndPulses) {
  QWidget host;
  AIAddRefTile tile(
      true, [] {}, &host);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_EQ(tile.label(), tr("desktop.aiimage.composer.uploadImage"));
  EXPECT_FALSE(tile.dashedBorder());
  EXPECT_EQ(tile.foreground(), aikit::linkBlue(ui::currentScheme()));
  EXPECT_EQ(tile.pulsing(), !ui::ThemeWatcher::shared().reduceMotion());
  tile.setNeed(false);
  EXPECT_FALSE(tile.pulsing());
  EXPECT_EQ(tile.ringWidth(), 0);
  EXPECT_EQ(tile.ringOpacity(), 0.35);
  EXPECT_EQ(tile.label(), tr("desktop.aiimage.composer.addRef"));
  EXPECT_TRUE(tile.dashedBorder());
  EXPECT_EQ(tile.accessibleName(), tr("desktop.aiimage.composer.addRefA11y"));
}

struct BarFixture {
  Page page;
  std::unique_ptr<AIComposerBar> bar;
  int pickerOpened = 0;
  BarFixture() {
    page.open({});
    bar = std::make_unique<AIComposerBar>(*page.model, [this](bool) { ++pickerOpened; });
  }
};

TEST(AIComposerBar, ReferenceAreaFollowsTheDraft) {
  BarFixture f;
  AIComposerBar& bar = *f.bar;
  EXPECT_TRUE(bar.referenceArea()->isHidden());

  // A template that needs an image: the add tile asks, the tip names it, no sample link.
  AITemplate needs = templateOf(1, QStringLiteral("image"));
  needs.name = QStringLiteral("<b>证件照</b>");
  needs.requiresImage = true;
  AITemplate withSample = needs;
  withSample.id = 2;
  withSample.cover = AITemplateCover{QStringLiteral("image"), QStringLiteral("https://example.invalid/s.png")};
  useCatalog(f.page, {needs, withSample, vectorTemplate(false)});
  choose(f.page, 1);
  EXPECT_FALSE(bar.referenceArea()->isHidden());
  EXPECT_FALSE(bar.addTile()->isHidden());
  EXPECT_TRUE(bar.addTile()->need());
  EXPECT_EQ(bar.needTipText()->text(),
            l10n::localizedString(QStringLiteral("desktop.aiimage.composer.needImageTip"), {needs.name}));
  EXPECT_EQ(bar.needTipText()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(bar.sampleLink()->isHidden());
  choose(f.page, 2);
  EXPECT_FALSE(bar.sampleLink()->isHidden());

  // References: one thumbnail each, in order; the add tile goes at the limit.
  choose(f.page, std::nullopt);
  f.page.compose([](AIComposerDraft& d) { d.refs = {readyRef(), readyRef(), readyRef()}; });
  ASSERT_EQ(bar.thumbnails().size(), 3U);
  EXPECT_FALSE(bar.addTile()->isHidden());
  EXPECT_FALSE(bar.addTile()->need());
  EXPECT_TRUE(bar.needTip()->isHidden());
  f.page.compose([](AIComposerDraft& d) { d.refs.push_back(readyRef()); });
  EXPECT_TRUE(bar.addTile()->isHidden());
  const QUuid second = f.page.model->published().composer.refs[1].id;
  AIRefThumb* kept = bar.thumbnails()[2];
  bar.thumbnails()[1]->removeButton()->click();
  ASSERT_EQ(bar.thumbnails().size(), 3U);
  for (AIRefThumb* t : bar.thumbnails()) EXPECT_NE(t->refId(), second);
  EXPECT_EQ(bar.thumbnails()[1], kept);  // the others keep their tiles
  EXPECT_FALSE(bar.addTile()->isHidden());
  bar.addTile()->click();
  EXPECT_EQ(f.pickerOpened, 1);

  // A vector template: the badge follows the only source; more sources than it takes show the
  // banner and no add tile; the footer tells the duration.
  choose(f.page, 9);
  EXPECT_FALSE(bar.banner()->parentWidget()->isHidden());
  EXPECT_TRUE(bar.addTile()->isHidden());
  EXPECT_FALSE(bar.fitBadge());
  EXPECT_EQ(bar.footer()->text(), tr("desktop.aiimage.vector.composer.durationHint"));
  f.page.compose([](AIComposerDraft& d) { d.refs.resize(1); });
  EXPECT_TRUE(bar.banner()->parentWidget()->isHidden());
  ASSERT_TRUE(bar.fitBadge());
  const std::vector<AIRefThumb*> one = bar.thumbnails();
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(bar.referenceFlow()->indexOf(bar.fitBadge()), bar.referenceFlow()->indexOf(one[0]) + 1);
  // Its first frame only: the GIF tag with its help.
  f.page.model->vectorController().setFirstFrameOnly(true, one[0]->refId());
  ASSERT_TRUE(one[0]->cornerTag());
  EXPECT_EQ(one[0]->cornerTag()->text, QStringLiteral("GIF"));
  EXPECT_EQ(one[0]->cornerTag()->tooltip, tr("desktop.aiimage.vector.input.gifFirstFrame"));
  choose(f.page, std::nullopt);
  EXPECT_FALSE(one[0]->cornerTag());
  EXPECT_FALSE(bar.fitBadge());
  EXPECT_EQ(bar.footer()->text(), tr("desktop.aiimage.composer.foot"));
}

TEST(AIComposerBar, TheAddTilesRingPulsesOutsideTheTile) {
  if (ui::ThemeWatcher::shared().reduceMotion()) GTEST_SKIP() << "reduce motion holds the ring at rest";
  BarFixture f;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->addStretch(1);
  column->addWidget(f.bar.release());
  window.resize(720, 420);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  AIComposerBar& bar = *window.findChild<AIComposerBar*>();
  AITemplate needs = templateOf(1, QStringLiteral("image"));
  needs.requiresImage = true;
  useCatalog(f.page, {needs});
  choose(f.page, 1);
  AIAddRefTile* tile = bar.addTile();
  ASSERT_TRUE(waitUntil([&] { return tile->isVisible() && tile->pulsing(); }, 10000));
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QRect at = tile->geometry();
  ASSERT_TRUE(QRect(QPoint(), bar.referenceArea()->size()).contains(at.adjusted(-8, 0, 0, 0)));
  // Two points left of the tile, level with its middle, the ring shows while it is wide; eight
  // points left nothing is ever drawn.
  QImage area;
  EXPECT_TRUE(waitUntil(
      [&] {
        if (tile->ringWidth() < 1.5) return false;
        area = aikit::testing::render(bar.referenceArea());
        return area.pixelColor(at.left() - 2, at.center().y()).alpha() > 0;
      },
      10000));
  EXPECT_EQ(area.pixelColor(at.left() - 8, at.center().y()).alpha(), 0);
  // No image needed: the ring goes.
  choose(f.page, std::nullopt);
  f.page.compose([](AIComposerDraft& d) { d.refs = {readyRef()}; });
  EXPECT_FALSE(tile->pulsing());
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QImage rest = aikit::testing::render(bar.referenceArea());
  EXPECT_EQ(rest.pixelColor(tile->geometry().left() - 2, tile->geometry().center().y()).alpha(), 0);
}

TEST(AIComposerBar, OnePopoverAtATimeAndKeptOnScreen) {
  BarFixture f;
  // The stage's window owns the bar from here.
  aikit::testing::Stage stage(f.bar.release(), 720);
  ASSERT_TRUE(stage.active);
  AIComposerBar& bar = *static_cast<AIComposerBar*>(stage.view);
  bar.toggleParam(AIParamKind::ratio);
  ASSERT_TRUE(bar.popup());
  EXPECT_TRUE(bar.popup()->isVisible());
  EXPECT_EQ(bar.popup()->kind(), AIParamKind::ratio);
  EXPECT_TRUE(bar.bottomBar()->toolRow()->button(AIParamKind::ratio)->look().expanded);
  bar.toggleParam(AIParamKind::count);
  ASSERT_TRUE(bar.popup());
  EXPECT_EQ(bar.popup()->kind(), AIParamKind::count);
  EXPECT_FALSE(bar.bottomBar()->toolRow()->button(AIParamKind::ratio)->look().expanded);
  // A choice closes it.
  bar.popup()->content()->cells()[2]->click();
  EXPECT_EQ(bar.openParam(), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return !bar.popup(); }, 10000));
  EXPECT_EQ(f.page.model->published().composer.count, 3);
  // Escape closes it too.
  bar.toggleParam(AIParamKind::ratio);
  ASSERT_TRUE(bar.popup());
  QTest::keyClick(bar.popup(), Qt::Key_Escape);
  EXPECT_EQ(bar.openParam(), std::nullopt);

  // Near the corners of a 640 by 480 screen the panel stays inside it.
  AIParamPopup popup(AIParamKind::ratio, *f.page.model, [] {}, {}, {});
  const QRect screen(0, 0, 640, 480);
  for (const QRect& anchor :
       {QRect(600, 450, 40, 30), QRect(0, 0, 30, 30), QRect(620, 0, 20, 20), QRect(0, 440, 40, 40)}) {
    popup.anchorTo(anchor, screen);
    const QRect panel = popup.content()->geometry().translated(popup.pos());
    EXPECT_TRUE(screen.contains(panel)) << anchor.x() << "," << anchor.y();
    EXPECT_EQ(popup.arrowUp(), anchor.y() < 240) << anchor.y();
  }
}

TEST(AIComposerBar, TheNotesSitBesideTheSendButtonFromTheFirstShowing) {
  // An empty chat draft: the free-chat note shows; the bar is laid out before its window shows.
  BarFixture f;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addStretch(1);
  layout->addWidget(f.bar.get());
  window.resize(900, 360);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  AIComposerBottomBar* bottom = f.bar->bottomBar();
  ASSERT_TRUE(bottom->variant());
  ASSERT_TRUE(bottom->noteGroup()->isVisible());
  const QRect notes = bottom->noteGroup()->geometry();
  EXPECT_GT(notes.left(), bottom->toolRow()->geometry().right()) << "the notes over the tools";
  EXPECT_LT(notes.right(), bottom->sendCapsule().left());
  layout->removeWidget(f.bar.get());
  f.bar->setParent(nullptr);
}

TEST(AIComposerBar, VariantsByWidthAndSnapshots) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    useScheme(scheme);
    BarFixture f;
    useCatalog(f.page, {templateOf(1, QStringLiteral("image")), templateOf(2, QStringLiteral("image"))});
    f.page.compose([](AIComposerDraft& d) {
      d.text = QStringLiteral("一只戴着围巾的小狐狸");
      d.refs = {readyRef(), readyRef()};
      d.templateId = 1;
    });
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, scheme == ui::ColorScheme::dark ? QColor("#0F151E") : QColor("#F4F7FB"));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 40, 0, 0);
    // The transcript's room above the bar.
    layout->addStretch(1);
    layout->addWidget(f.bar.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int previous = -1;
    for (int width : {900, 640, 480, 360}) {
      window.resize(width, 360);
      QCoreApplication::processEvents();
      // A change of variant asks for another layout pass (the stacked bar is taller).
      for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      AIComposerBottomBar* bottom = f.bar->bottomBar();
      const std::optional<int> variant = bottom->variant();
      const int rank = variant.value_or(5);
      EXPECT_GE(rank, previous) << width;
      previous = rank;
      // The variant drawn is the first that fits the width the bar has.
      const std::map<int, double> ideal = bottom->idealWidths();
      for (int v = 0; v < rank; ++v) EXPECT_GT(ideal.at(v), bottom->width() + 0.5) << width << " " << v;
      if (variant) {
        EXPECT_LE(ideal.at(*variant), bottom->width() + 0.5) << width;
      }
      // Nothing of the bottom bar lies outside it.
      EXPECT_TRUE(bottom->rect().contains(bottom->toolRow()->geometry())) << width;
      AISendButton* send = bottom->sendButton();
      const QRect capsule(bottom->mapFromGlobal(send->mapToGlobal(send->contentsRect().topLeft())),
                          send->contentsRect().size());
      EXPECT_TRUE(bottom->rect().contains(capsule)) << width;
      EXPECT_EQ(capsule, bottom->sendCapsule()) << width;
      if (!variant) {
        // Stacked: the send button under the tools, at the right edge.
        EXPECT_GE(capsule.top(), bottom->toolRow()->geometry().bottom()) << width;
        EXPECT_EQ(capsule.right(), bottom->rect().right()) << width;
      }
      const QString name =
          QStringLiteral("bar-%1-%2").arg(width).arg(scheme == ui::ColorScheme::dark ? "dark" : "light");
      ASSERT_TRUE(window.grab().save(test::screenshotPath(QStringLiteral("ai/composer"), name)));
    }
    EXPECT_GT(previous, 0);  // the narrowest width gave up at least one label
    layout->removeWidget(f.bar.get());
    f.bar->setParent(nullptr);
  }
  useScheme(ui::ColorScheme::light);
}

}  // namespace
}  // namespace kelvane
