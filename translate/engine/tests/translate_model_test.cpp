// The translate model (target, cache, preparation texts, language names) and the preparation's
// shared pieces: hint keys, the two sentences and the placement of the preparation window, checked
// against the worked cases in y-up screen coordinates and once through the flip to Qt's frame.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "engine_selector.h"
#include "l10n.h"
#include "translate_model.h"
#include "translate_prep.h"

namespace kelvane {
namespace {

// Takes a TranslateModel through its phases by calling its setters directly, then checks what it
// shows, remembers and announces. ModelRig supplies the model together with preferences in a
// temporary directory, so a saved target can be read back and disappears with the test. The order
// of calls matters: setTarget moves on to translating once a recognition result is set, and
// storeTranslation finishes the work only for the current target. The preparation tests need no
// such state and call the stage, text and placement functions with fixed inputs.
const bool kApplication =
    test::addApplicationEnvironment<QGuiApplication>("translate_model_test", [] { test::programHome(); });

using Phase = TranslateModel::Phase;

// A new QImage has uninitialized pixels, so it is filled before use. QImage compares by content,
// which lets a test rebuild the same colour and expect equality.
QImage filled(QColor colour) {
  QImage image(8, 6, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Member order matters: the directory must exist before the preferences take a path in it, and the
// preferences before the model is given them. Destruction runs the other way, so the directory is
// removed last.
struct ModelRig {
  ModelRig() : preferences(dir.filePath(QStringLiteral("prefs.conf"))) {}
  QTemporaryDir dir;
  Preferences preferences;
  TranslateModel model{filled(Qt::white), QSizeF(80, 60), nullptr, KVTranslateEngineChoice::system, preferences};
  std::optional<QString> remembered() const { return savedScreenshotTargetLanguage(preferences); }
};

TEST(TranslateModel, SetTargetShowsACachedImageOrGoesBackToWork) {
  ModelRig rig;
  TranslateModel& model = rig.model;
  const KVLanguage de(QStringLiteral("de")), ja(QStringLiteral("ja"));
  EXPECT_EQ(model.phase(), Phase::ocr);
  EXPECT_EQ(model.barAreaHeight(), 46);

  model.setTarget(de, false);  // no recognition yet, nothing cached
  EXPECT_EQ(model.phase(), Phase::ocr);
  EXPECT_FALSE(rig.remembered());
  model.setOcrResult(KVOCRResult{});
  // Starts a preparation and leaves it mid-download, so that the next call has something to
  // abandon. Choosing a target then clears the preparation target, puts the stage back to the
  // intro prompt and moves to translating.
  model.beginPreparation(ja, de);
  model.setPrepStage(TranslatePrepStage::downloading());
  model.setTarget(de, true);
  EXPECT_EQ(model.phase(), Phase::translating);
  EXPECT_EQ(model.prepStage(), TranslatePrepStage::prompt(TranslatePrepNotice::intro));
  EXPECT_FALSE(model.prepTarget());
  EXPECT_EQ(rig.remembered(), QStringLiteral("de"));
  EXPECT_FALSE(model.showingTranslated());

  const QImage german = filled(Qt::red);
  // The image belongs to the current target, so storing it both ends the work and switches the
  // display to the translation.
  model.storeTranslation(german, de);
  EXPECT_EQ(model.phase(), Phase::done);
  EXPECT_TRUE(model.showingTranslated());
  EXPECT_EQ(model.lastTranslatedTarget(), de);
  EXPECT_EQ(model.displayedImage(), german);
  model.setShowingTranslated(false);
  EXPECT_EQ(model.displayedImage(), model.original());  // cached, but the capture is shown

  model.setTarget(ja, true);  // not cached: back to translating, the switch kept
  EXPECT_EQ(model.phase(), Phase::translating);
  EXPECT_EQ(rig.remembered(), QStringLiteral("ja"));
  // Replaces the red image for de while ja is the target. The cache query below is about the
  // current target, so it stays false although de has an image.
  model.storeTranslation(filled(Qt::blue), de);  // a target the user left: cached only
  EXPECT_EQ(model.phase(), Phase::translating);
  EXPECT_FALSE(model.showingTranslated());
  EXPECT_FALSE(model.hasCachedTranslation());

  // Showing a cached target turns the translated view on again even though it was switched off
  // earlier. Blue shows that the later store won over red.
  model.setTarget(de, false);  // back to a cached target: shown at once, the newer image
  EXPECT_EQ(model.phase(), Phase::done);
  EXPECT_TRUE(model.showingTranslated());
  EXPECT_EQ(model.displayedImage(), filled(Qt::blue));
  EXPECT_EQ(model.lastTranslatedTarget(), de);
  EXPECT_EQ(rig.remembered(), QStringLiteral("ja"));  // not persisted
}

TEST(TranslateModel, PublishedChangesAreAnnounced) {
  ModelRig rig;
  QSignalSpy spy(&rig.model, &TranslateModel::changed);
  rig.model.beginPreparation(std::nullopt, KVLanguage(QStringLiteral("en")));
  EXPECT_EQ(rig.model.phase(), Phase::preparingLanguage);
  // One call changes several published values, so at least two signals are expected; the exact
  // number is left open.
  EXPECT_GE(spy.count(), 2);
  const int before = spy.count();
  rig.model.setPrepReady(true);  // not published
  EXPECT_EQ(spy.count(), before);
}

// The second argument lists the languages a name must be told apart from. pt-BR gets its region
// only when another Portuguese is among them; beside itself and English it is plain. Chinese gets
// its script even with an empty list, and bare zh counts as simplified. An unknown code such as xx
// is returned as it is.
TEST(TranslateModel, LanguagesAreNamedInChineseWithScriptOrRegionWhereNeeded) {
  const QString zh = QStringLiteral("zh");
  const QList<KVLanguage> portuguese = {KVLanguage(QStringLiteral("pt-BR")), KVLanguage(QStringLiteral("pt-PT"))};
  const struct {
    const char* identifier;
    QList<KVLanguage> among;
    const char* name;
  } cases[] = {
      {"zh", {}, "中文（简体）"},
      {"zh-Hant", {}, "中文（繁体）"},
      {"zh-Hans-CN", {KVLanguage(QStringLiteral("zh-Hant"))}, "中文（简体）"},
      {"en", {}, "英语"},
      {"pt-BR", portuguese, "葡萄牙语（巴西）"},
      {"pt-PT", portuguese, "葡萄牙语（葡萄牙）"},
      {"pt-BR", {KVLanguage(QStringLiteral("pt-BR")), KVLanguage(QStringLiteral("en"))}, "葡萄牙语"},
      {"xx", {}, "xx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translateDisplayName(KVLanguage(QString::fromLatin1(c.identifier)), c.among, zh),
              QString::fromUtf8(c.name))
        << c.identifier;
}

TEST(TranslateModel, PreparationTextsNameThePairOrTheTargetAlone) {
  ModelRig rig;
  EXPECT_EQ(rig.model.prepNeedText(), QString());
  EXPECT_EQ(rig.model.prepLanguagesText(), QString());
  EXPECT_EQ(rig.model.targetDisplayName(), QString());
  const QString key = QStringLiteral("desktop.screenshot.translate.prep.needTwo");
  // The expected sentences below come from the same string table, so a missing key might not show
  // up in the comparisons.
  ASSERT_TRUE(l10n::hasKey(key));
  rig.model.beginPreparation(KVLanguage(QStringLiteral("ja")), KVLanguage(QStringLiteral("zh")));
  EXPECT_EQ(rig.model.prepNeedText(),
            l10n::localizedString(key, {QStringLiteral("日语"), QStringLiteral("中文（简体）")}));
  EXPECT_EQ(rig.model.prepLanguagesText(),
            l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.listTwo"),
                                  {QStringLiteral("日语"), QStringLiteral("中文（简体）")}));
  // zh-Hans and zh are different identifiers with the same display name, so naming both would
  // repeat it. The texts therefore fall back to the form with the target alone.
  rig.model.beginPreparation(KVLanguage(QStringLiteral("zh-Hans")), KVLanguage(QStringLiteral("zh")));
  EXPECT_EQ(rig.model.prepNeedText(), l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.needOne"),
                                                            {QStringLiteral("中文（简体）")}));
  EXPECT_EQ(rig.model.prepLanguagesText(), QStringLiteral("中文（简体）"));

  // Three sources that must give the single-language form: none, an empty name, and a name equal
  // to the target's.
  for (const std::optional<QString>& source :
       {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("英语"))}) {
    EXPECT_EQ(
        prepNeedText(source, QStringLiteral("英语")),
        l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.needOne"), {QStringLiteral("英语")}));
    EXPECT_EQ(prepLanguagesText(source, QStringLiteral("英语")), QStringLiteral("英语"));
  }
  // The supported languages are what the target's name is told apart from, so pt-PT gets its
  // region here.
  rig.model.setSupportedLanguages({KVLanguage(QStringLiteral("pt-BR")), KVLanguage(QStringLiteral("pt-PT"))});
  rig.model.setTarget(KVLanguage(QStringLiteral("pt-PT")), false);
  EXPECT_EQ(rig.model.targetDisplayName(), QStringLiteral("葡萄牙语（葡萄牙）"));
}

TEST(TranslatePrep, EveryStageHasItsOwnHintInTheStringTable) {
  const TranslatePrepStage stages[] = {
      TranslatePrepStage::prompt(TranslatePrepNotice::intro),
      TranslatePrepStage::prompt(TranslatePrepNotice::cancelled),
      TranslatePrepStage::prompt(TranslatePrepNotice::notFinished),
      TranslatePrepStage::prompt(TranslatePrepNotice::failed),
      TranslatePrepStage::confirming(),
      TranslatePrepStage::downloading(),
  };
  QSet<QString> keys;
  for (const TranslatePrepStage& stage : stages) {
    EXPECT_TRUE(l10n::hasKey(stage.hintKey())) << stage.hintKey().toStdString();
    // Text that differs from its key shows that a real string was found.
    EXPECT_NE(stage.hintText(), stage.hintKey());
    keys.insert(stage.hintKey());
  }
  // Six stages give six keys only if no two of them share one.
  EXPECT_EQ(keys.size(), 6);
  // The two-language texts take the source and target names, so a table entry with fewer
  // placeholders would lose one.
  for (const char* key : {"desktop.screenshot.translate.prep.needTwo", "desktop.screenshot.translate.prep.listTwo"})
    EXPECT_EQ(l10n::placeholderCount(QString::fromLatin1(key)), 2) << key;
  EXPECT_EQ(l10n::placeholderCount(QStringLiteral("desktop.screenshot.translate.prep.needOne")), 1);
}

TEST(TranslatePrep, PlacementTriesRightLeftBelowAboveThenOverlaps) {
  using TranslatePrepPlacement::Side;
  const QSizeF size(300, 120);
  const QRectF visible(0, 0, 1440, 900);  // y up: y 0 is the bottom edge
  // The gap is 12 and y is the lower edge. Right: x = 100 + 600 + 12 = 712, and the tops line up,
  // so y = 700 - 120 = 580. Left: x = 740 - 12 - 300 = 428. Below: centred, x = 720 - 150 = 570, y
  // = 400 - 12 - 120 = 268. Above: below would need y = 50 - 132, under the screen, so y = 350 +
  // 12 = 362.
  const struct {
    QRectF anchor;
    QRectF frame;
    Side side;
  } cases[] = {
      {QRectF(100, 300, 600, 400), QRectF(712, 580, 300, 120), Side::right},
      // 100 points to the right edge: 12 + 300 does not fit, the left side does.
      {QRectF(740, 300, 600, 400), QRectF(428, 580, 300, 120), Side::left},
      // The anchor's top above the screen's: the window's top is pulled down to it.
      {QRectF(100, 500, 400, 600), QRectF(512, 780, 300, 120), Side::right},
      {QRectF(20, 400, 1400, 300), QRectF(570, 268, 300, 120), Side::below},
      {QRectF(20, 50, 1400, 300), QRectF(570, 362, 300, 120), Side::above},
      // Exactly touching the right edge still fits.
      {QRectF(100, 300, 1028, 400), QRectF(1140, 580, 300, 120), Side::right},
      {visible, QRectF(1128, 768, 300, 120), Side::overlap},
  };
  for (const auto& c : cases) {
    // When the anchor fills the screen no side fits, and the window goes inside the top right
    // corner, 12 from both edges: x = 1440 - 12 - 300 = 1128 and y = 900 - 12 - 120 = 768. In the
    // touching case 1140 + 300 is exactly 1440, so the limit is inclusive.
    const auto placed = TranslatePrepPlacement::place(size, c.anchor, visible);
    EXPECT_EQ(placed.frame, c.frame) << c.anchor.x() << "," << c.anchor.y();
    EXPECT_EQ(placed.side, c.side) << c.anchor.x() << "," << c.anchor.y();
  }
  // In Qt's frame (y down) on a 900-point-high screen the left case's window starts 200 from the top.
  EXPECT_EQ(TranslatePrepPlacement::flipY(QRectF(428, 580, 300, 120), 900), QRectF(428, 200, 300, 120));
  // The flip is its own inverse, so one function serves both directions: y 2 with height 4 becomes
  // 900 - 6 = 894, and 900 - 898 gives 2 again.
  EXPECT_EQ(TranslatePrepPlacement::flipY(TranslatePrepPlacement::flipY(QRectF(1, 2, 3, 4), 900), 900),
            QRectF(1, 2, 3, 4));
}

}  // namespace
}  // namespace kelvane
