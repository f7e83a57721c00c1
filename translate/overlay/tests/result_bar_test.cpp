// The result bar and the system engine's target-language menu, driven with the pointer offscreen:
// the source/translation switch, the chip (the menu's for the system engine, the one handed in for
// the local engine), the button sizes and the shared outline colour, and the menu built from a
// language list: its sections, the check on the target, a pick of the checked language calling
// nothing and a pick of another calling once. The overlay view's copy, save and pin act on the image
// shown at the click. Screens of the bar in both schemes go to build/screenshots/translate/overlay/.
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "l10n.h"
#include "overlay_view.h"
#include "result_bar.h"

namespace kelvane {
namespace {

// Namespace-scope initialisation runs before main, so the application environment is registered
// before a test builds its first widget. The constant exists for that side effect; the tests do
// not read it.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_result_bar_test", [] { test::programHome(); });

using Phase = TranslateModel::Phase;
using ui::ColorScheme;

// A new QImage holds uninitialised pixels, so the fill covers all of it. One solid colour also
// lets a test tell which image is shown from the single pixel at 0, 0.
QImage filled(QColor colour, QSize size = QSize(8, 6)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// The same id serves as the entry's string and as its KVLanguage, so a test can set a target or
// compare a pick by the plain id.
KVTranslateMenuLang entry(const QString& id, const QString& name, bool needsDownload) {
  return KVTranslateMenuLang{id, KVLanguage(id), name, needsDownload};
}

// The callbacks from actions() capture this and write into the fields, so a Rig must stay in place
// and outlive the bar using them. The tests therefore declare the rig before the bar, and
// destruction runs the other way round.
struct Rig {
  // The capture is white and the stored translations are red, so the two cannot be confused when a
  // pixel is read.
  TranslateModel model{filled(Qt::white), QSizeF(300, 200), nullptr, KVTranslateEngineChoice::system};
  std::vector<KVLanguage> picked;
  int managed = 0;
  QStringList acted;
  TranslateResultActions actions() {
    // The initialiser is positional: copy, save, pin, pick, manage. Copy, save and pin share one
    // list, which records their order as well as their number.
    return {[this] { acted << QStringLiteral("copy"); }, [this] { acted << QStringLiteral("save"); },
            [this] { acted << QStringLiteral("pin"); }, [this](const KVLanguage& l) { picked.push_back(l); },
            [this] { ++managed; }};
  }
};

// The entries of a built menu as text: "[Section]", "*name" for a checked entry, "-" for a separator.
QStringList describe(QMenu* menu) {
  QStringList out;
  for (QAction* action : menu->actions()) {
    // A QMenu section is itself a separator that carries text, so separators are tested first and
    // then told apart by whether the text is empty. An unchecked entry gets a leading space.
    if (action->isSeparator())
      out << (action->text().isEmpty() ? QStringLiteral("-") : QLatin1Char('[') + action->text() + QLatin1Char(']'));
    else
      out << (action->isChecked() ? QLatin1Char('*') : QLatin1Char(' ')) + action->text();
  }
  return out;
}

// Separators are skipped so that a section heading with the same text is not returned. The first
// match wins, and the result is null when there is none.
QAction* actionNamed(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (!action->isSeparator() && action->text() == text) return action;
  return nullptr;
}

TEST(TranslateResultBar, TheSwitchShowsTheCaptureOrTheTranslationAndTheButtonsAreThirtyByTwentyEight) {
  Rig rig;
  rig.model.setOcrResult(KVOCRResult{});
  const KVLanguage en(QStringLiteral("en"));
  rig.model.setTarget(en, false);
  rig.model.storeTranslation(filled(Qt::red), en);
  // The clicks below switch away from the translation and back, so they prove something only if
  // the translation is showing at the start.
  ASSERT_TRUE(rig.model.showingTranslated());
  TranslateResultBar bar(&rig.model, ColorScheme::light, rig.actions());
  bar.show();
  // Pointer events need a window on screen. The 60000 ms are an upper limit, and the wait ends as
  // soon as the window is exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 60000));

  QTest::mouseClick(bar.sourceSegment(), Qt::LeftButton);
  EXPECT_FALSE(rig.model.showingTranslated());
  EXPECT_EQ(rig.model.displayedImage().pixelColor(0, 0), QColor(Qt::white));
  QTest::mouseClick(bar.translatedSegment(), Qt::LeftButton);
  EXPECT_TRUE(rig.model.showingTranslated());
  EXPECT_EQ(rig.model.displayedImage().pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(rig.model.phase(), Phase::done);  // nothing is translated again

  EXPECT_EQ(bar.sourceSegment()->height(), 24);
  for (QAbstractButton* button : {bar.copyButton(), bar.saveButton(), bar.pinButton()})
    EXPECT_EQ(button->size(), QSize(30, 28)) << button->objectName().toStdString();
  QTest::mouseClick(bar.copyButton(), Qt::LeftButton, {}, QPoint(1, 1));  // the whole frame answers
  QTest::mouseClick(bar.saveButton(), Qt::LeftButton);
  // In a 30 x 28 button x runs from 0 to 29 and y from 0 to 27, so 29, 27 is the last pixel at the
  // bottom right. The copy click at 1, 1 tests the opposite corner.
  QTest::mouseClick(bar.pinButton(), Qt::LeftButton, {}, QPoint(29, 27));
  EXPECT_EQ(rig.acted, (QStringList{QStringLiteral("copy"), QStringLiteral("save"), QStringLiteral("pin")}));
  EXPECT_EQ(bar.divider()->size(), QSize(1, 22));
  EXPECT_EQ(bar.chip()->height(), 28);
  EXPECT_EQ(bar.copyButton()->toolTip(), l10n::localizedString(QStringLiteral("desktop.screenshot.op.copy")));
}

TEST(TranslateResultBar, TheDividerAndTheOutlineShareOneColourInEachScheme) {
  Rig rig;
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    TranslateResultBar bar(&rig.model, scheme, rig.actions());
    // The bar is not shown in this test, because a palette can be read without a window.
    EXPECT_EQ(bar.divider()->palette().color(QPalette::Window), TranslateResultBar::outlineColor(scheme));
  }
  EXPECT_EQ(TranslateResultBar::outlineColor(ColorScheme::light), QColor(0xE9, 0xEE, 0xF5));
  EXPECT_NE(TranslateResultBar::outlineColor(ColorScheme::dark), TranslateResultBar::outlineColor(ColorScheme::light));
}

TEST(TranslateResultBar, TheLocalEngineBringsItsOwnChip) {
  Rig rig;
  auto* localChip = new QWidget;
  localChip->setFixedSize(90, 28);
  TranslateResultBar local(&rig.model, ColorScheme::light, rig.actions(), localChip);
  // Comparing pointers shows that the bar uses the very widget handed in, not a wrapper. findChild
  // searches the whole tree below the bar, so the null result means that no language menu is
  // hidden deeper inside.
  EXPECT_EQ(local.chip(), localChip);
  EXPECT_EQ(local.menuChip(), nullptr);
  EXPECT_EQ(local.findChild<TargetLanguageMenu*>(), nullptr);

  TranslateResultBar system(&rig.model, ColorScheme::light, rig.actions());
  ASSERT_NE(system.menuChip(), nullptr);
  EXPECT_EQ(system.chip(), system.menuChip());
}

TEST(TargetLanguageMenu, SectionsTheCheckAndWhatAPickCalls) {
  const QString downloaded = l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.menuDownloaded"));
  const QString needs =
      l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.menuNeedsSystemDownload"));
  const QString manage = l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.menuManage"));
  // Entries are grouped by needsDownload and keep their order within a group. In the first case
  // the input English, Japanese, German becomes English and German under the first heading and
  // Japanese under the second. A group without entries has no heading, while the separator and the
  // manage entry remain even for an empty list.
  const struct {
    const char* name;
    QList<KVTranslateMenuLang> languages;
    std::optional<QString> target;
    QStringList expected;
  } cases[] = {
      {"both sections, the target checked",
       {entry("en", "English", false), entry("ja", "Japanese", true), entry("de", "German", false)},
       QStringLiteral("de"),
       {QLatin1Char('[') + downloaded + QLatin1Char(']'), QStringLiteral(" English"), QStringLiteral("*German"),
        QLatin1Char('[') + needs + QLatin1Char(']'), QStringLiteral(" Japanese"), QStringLiteral("-"),
        QLatin1Char(' ') + manage}},
      {"no languages", {}, std::nullopt, {QStringLiteral("-"), QLatin1Char(' ') + manage}},
      {"only downloaded, no target",
       {entry("en", "English", false), entry("fr", "French", false)},
       std::nullopt,
       {QLatin1Char('[') + downloaded + QLatin1Char(']'), QStringLiteral(" English"), QStringLiteral(" French"),
        QStringLiteral("-"), QLatin1Char(' ') + manage}},
      {"only needing a download",
       {entry("ko", "Korean", true)},
       QStringLiteral("ko"),
       {QLatin1Char('[') + needs + QLatin1Char(']'), QStringLiteral("*Korean"), QStringLiteral("-"),
        QLatin1Char(' ') + manage}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.model.setMenuLanguages(c.languages);
    if (c.target) rig.model.setTarget(KVLanguage(*c.target), false);
    TranslateResultBar bar(&rig.model, ColorScheme::light, rig.actions());
    // The test owns the built menu. It is declared after the bar and so deleted before it, which
    // is the order that stays correct even if the menu has a parent inside the bar.
    std::unique_ptr<QMenu> menu(bar.menuChip()->buildMenu());
    EXPECT_EQ(describe(menu.get()), c.expected) << c.name;
    // Without a target the chip names nobody.
    if (!c.target) {
      EXPECT_EQ(bar.menuChip()->title(),
                l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetChip"), {QString()}))
          << c.name;
    }
  }

  Rig rig;
  rig.model.setMenuLanguages({entry("en", "English", false), entry("de", "German", false)});
  rig.model.setTarget(KVLanguage(QStringLiteral("de")), false);
  TranslateResultBar bar(&rig.model, ColorScheme::light, rig.actions());
  std::unique_ptr<QMenu> menu(bar.menuChip()->buildMenu());
  QAction* german = actionNamed(menu.get(), QStringLiteral("German"));
  ASSERT_NE(german, nullptr);
  // trigger() flips the check of a checkable action that is not held by an exclusive group, so a
  // pick of the checked entry could clear its mark. That is why the check is tested again
  // afterwards.
  german->trigger();  // the current target again: nothing, and it stays checked
  EXPECT_TRUE(rig.picked.empty());
  EXPECT_TRUE(german->isChecked());
  actionNamed(menu.get(), QStringLiteral("English"))->trigger();
  ASSERT_EQ(rig.picked.size(), 1u);
  EXPECT_EQ(rig.picked[0].identifier(), QStringLiteral("en"));
  actionNamed(menu.get(), manage)->trigger();
  EXPECT_EQ(rig.managed, 1);
  // The count is still the one from English, so the manage entry did not pass through the language
  // callback.
  EXPECT_EQ(rig.picked.size(), 1u);
}

TEST(TargetLanguageMenu, AClickOnTheChipOpensTheMenuBelowIt) {
  Rig rig;
  rig.model.setMenuLanguages({entry("en", "English", false)});
  TranslateResultBar bar(&rig.model, ColorScheme::light, rig.actions());
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, 60000));
  QTest::mouseClick(bar.menuChip(), Qt::LeftButton);
  // The menu may appear after the click returns, so the test polls. The null test comes first
  // because openMenu() can be empty until then.
  ASSERT_TRUE(test::waitUntil([&] { return bar.menuChip()->openMenu() && bar.menuChip()->openMenu()->isVisible(); }));
  QMenu* menu = bar.menuChip()->openMenu();
  // The chip's local y equal to its height is the first row under it, so the menu may start there
  // or lower but must not cover the chip.
  EXPECT_GE(menu->geometry().top(), bar.menuChip()->mapToGlobal(QPoint(0, bar.menuChip()->height())).y());
  // The four are the downloaded heading, English, the separator and the manage entry.
  EXPECT_EQ(describe(menu).size(), 4);
  menu->close();
}

TEST(TranslateOverlayView, CopySaveAndPinTakeTheImageShownAtTheClick) {
  Rig rig;
  const KVLanguage en(QStringLiteral("en"));
  rig.model.setOcrResult(KVOCRResult{});
  rig.model.setTarget(en, false);
  rig.model.storeTranslation(filled(Qt::red), en);
  std::vector<QColor> taken;
  TranslateOverlayActions actions;
  // One function serves all three actions, so the order of the colours in the list is the order of
  // the clicks.
  const auto keep = [&](const QImage& image) { taken.push_back(image.pixelColor(0, 0)); };
  actions.copy = keep;
  actions.save = keep;
  actions.pin = keep;
  TranslateOverlayView view(&rig.model, 18, actions, 6, ColorScheme::light);
  // This is the panel size for a 300 x 200 capture with the bar below: 360 + 2 x 18 = 396 wide and
  // 18 + 200 + 8 + 46 + 18 = 290 high.
  view.resize(396, 290);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 60000));
  TranslateResultBar* bar = view.resultBar();
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar->copyButton(), Qt::LeftButton);
  QTest::mouseClick(bar->sourceSegment(), Qt::LeftButton);
  QTest::mouseClick(bar->saveButton(), Qt::LeftButton);
  QTest::mouseClick(bar->pinButton(), Qt::LeftButton);
  // Copy ran while the translation was showing and gives red. The switch to the source came next,
  // so save and pin give white, although the view was built before the switch.
  EXPECT_EQ(taken, (std::vector<QColor>{Qt::red, Qt::white, Qt::white}));
}

TEST(TranslateResultBar, ScreensInBothSchemes) {
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    Rig rig;
    rig.model.setMenuLanguages({entry("en", "English", false)});
    rig.model.setTarget(KVLanguage(QStringLiteral("en")), false);
    QWidget backdrop;
    backdrop.setStyleSheet(scheme == ColorScheme::dark ? QStringLiteral("background: #2A2F38;")
                                                       : QStringLiteral("background: #DDE3EA;"));
    // The backdrop is the parent and deletes the bar. The rig is declared earlier and so outlives
    // both.
    auto* bar = new TranslateResultBar(&rig.model, scheme, rig.actions(), nullptr, &backdrop);
    bar->move(20, 14);
    // The extra 40 leaves 20 on the left and right of a bar at its size hint, with 14 above it and
    // 26 below.
    backdrop.resize(bar->sizeHint() + QSize(40, 40));
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, 60000));
    const QImage shot = backdrop.grab().toImage();
    const QString name =
        scheme == ColorScheme::dark ? QStringLiteral("result-bar-dark") : QStringLiteral("result-bar-light");
    EXPECT_TRUE(shot.save(test::screenshotPath(QStringLiteral("translate/overlay"), name)));
    // The pill's fill (nearly opaque) shows between the switch and the chip.
    const QPoint between = bar->mapTo(&backdrop, QPoint(bar->chip()->x() - 4, bar->height() / 2));
    // The grabbed image is in device pixels while the point is in logical ones. At a ratio of 2,
    // the point 100, 20 is read at 200, 40.
    const QColor seen = shot.pixelColor(between * shot.devicePixelRatio());
    const QColor fill = TranslateResultBar::fillColor(scheme);
    // The slightly translucent fill mixes with the backdrop, so an exact match cannot be expected.
    // The limit is on the sum over the three channels: 8 off in each adds up to 24 and still
    // passes.
    EXPECT_LE(
        std::abs(seen.red() - fill.red()) + std::abs(seen.green() - fill.green()) + std::abs(seen.blue() - fill.blue()),
        24)
        << int(scheme) << " " << seen.name().toStdString();
  }
}

}  // namespace
}  // namespace kelvane
