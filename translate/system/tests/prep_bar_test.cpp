// The preparation bar offscreen: its content for every stage and notice (the link only after a
// failed download), which action each button runs, a model without a target, and the hint kept to
// one line by shrinking it to 90 % and then cutting it, measured on the drawn pixels.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "l10n.h"
#include "prep_bar.h"
#include "shrink_label.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_prep_bar_test", [] { test::programHome(); });

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

struct Rig {
  QTemporaryDir dir;
  Preferences preferences{dir.filePath(QStringLiteral("prefs.conf"))};
  TranslateModel model{QImage(40, 30, QImage::Format_ARGB32), QSizeF(40, 30), nullptr, KVTranslateEngineChoice::system,
                       preferences};
  QStringList ran;
  TranslatePrepBarActions actions{
      [this] { ran << QStringLiteral("download"); }, [this] { ran << QStringLiteral("cancel"); },
      [this] { ran << QStringLiteral("cancelConfirm"); }, [this] { ran << QStringLiteral("settings"); }};
};

void click(QWidget* widget) {
  ASSERT_TRUE(widget);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

TEST(TranslatePrepBar, EveryStageShowsItsControlsAndRunsItsActions) {
  struct Row {
    TranslatePrepStage stage;
    QStringList parts;
    const char* label;  // null: the preparation sentence
    bool link;
  };
  const QStringList prompt{"glyph", "barText", "divider", "cancel", "download"};
  const Row rows[] = {
      {TranslatePrepStage::prompt(TranslatePrepNotice::intro), prompt, nullptr, false},
      {TranslatePrepStage::prompt(TranslatePrepNotice::cancelled), prompt, nullptr, false},
      {TranslatePrepStage::prompt(TranslatePrepNotice::notFinished), prompt, nullptr, false},
      {TranslatePrepStage::prompt(TranslatePrepNotice::failed), prompt, nullptr, true},
      {TranslatePrepStage::confirming(),
       {"spinner", "barText", "divider", "cancel"},
       "desktop.screenshot.translate.prep.confirming",
       false},
      {TranslatePrepStage::downloading(),
       {"spinner", "barText"},
       "desktop.screenshot.translate.prep.downloading",
       false},
  };
  const QStringList all{"glyph", "barText", "divider", "cancel", "download", "spinner"};
  for (const Row& row : rows) {
    Rig rig;
    rig.model.beginPreparation(KVLanguage(QStringLiteral("zh-Hans")), KVLanguage(QStringLiteral("de")));
    rig.model.setPrepStage(row.stage);
    TranslatePrepBarArea area(&rig.model, ui::ColorScheme::light, false, rig.actions);
    area.show();
    const std::string name = row.stage.hintKey().toStdString();
    for (const QString& part : all)
      EXPECT_EQ(area.part(part) != nullptr, row.parts.contains(part)) << name << " " << part.toStdString();
    auto* label = qobject_cast<QLabel*>(area.part(QStringLiteral("barText")));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), row.label ? text(row.label) : rig.model.prepNeedText()) << name;
    ASSERT_TRUE(area.hint());
    EXPECT_EQ(area.hint()->text(), row.stage.hintText()) << name;
    EXPECT_EQ(area.hint()->link() != nullptr, row.link) << name;
    if (row.link) {
      click(area.hint()->link());
      EXPECT_EQ(rig.ran, QStringList{QStringLiteral("settings")});
      EXPECT_EQ(area.hint()->findChildren<QLabel*>().back()->text(),
                text("desktop.screenshot.translate.prep.manageLink"));
      rig.ran.clear();
    }
    if (row.parts.contains(QStringLiteral("download"))) {
      EXPECT_EQ(area.part(QStringLiteral("download"))->toolTip(),
                text("desktop.screenshot.translate.prep.downloadHelp"));
      click(area.part(QStringLiteral("download")));
    }
    if (row.parts.contains(QStringLiteral("cancel"))) click(area.part(QStringLiteral("cancel")));
    const QStringList expected = row.stage.kind == TranslatePrepStage::Kind::prompt
                                     ? QStringList{QStringLiteral("download"), QStringLiteral("cancel")}
                                 : row.stage.kind == TranslatePrepStage::Kind::confirming
                                     ? QStringList{QStringLiteral("cancelConfirm")}
                                     : QStringList{};
    EXPECT_EQ(rig.ran, expected) << name;
    EXPECT_GE(area.bar()->height(), 44);
  }
}

TEST(TranslatePrepBar, TheBarFollowsTheStageAndKeepsItsControlsWithoutATarget) {
  Rig rig;
  rig.model.setPrepStage(TranslatePrepStage::prompt(TranslatePrepNotice::intro));
  rig.model.setPhase(TranslateModel::Phase::preparingLanguage);
  TranslatePrepBarArea area(&rig.model, ui::ColorScheme::dark, true, rig.actions);
  area.show();
  EXPECT_TRUE(rig.model.prepNeedText().isEmpty());
  EXPECT_EQ(qobject_cast<QLabel*>(area.part(QStringLiteral("barText")))->text(), QString());
  for (const char* part : {"glyph", "divider", "cancel", "download"})
    EXPECT_TRUE(area.part(QString::fromLatin1(part))) << part;
  // Above the bar when asked: the hint comes first.
  EXPECT_LT(area.hint()->geometry().top(), area.bar()->geometry().top());

  rig.model.setPrepStage(TranslatePrepStage::downloading());
  QCoreApplication::processEvents();
  EXPECT_EQ(area.shownStage(), TranslatePrepStage::downloading());
  EXPECT_FALSE(area.part(QStringLiteral("cancel")));
  EXPECT_LT(area.contentOpacity(), 1.0);  // fading in
  EXPECT_TRUE(test::waitUntil([&] { return area.contentOpacity() == 1.0; }));
}

// The inked box of a widget's drawing, grabbed as the screen shows it, on a white ground.
QRect inkOf(QWidget* widget) {
  QImage image(widget->size() * widget->devicePixelRatioF(), QImage::Format_ARGB32);
  image.setDevicePixelRatio(widget->devicePixelRatioF());
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(0, 0, widget->grab().toImage());
  painter.end();
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 200) box = box.united(QRect(x, y, 1, 1));
  return box;
}

TEST(TranslatePrepBar, ALongHintShrinksToNinetyPercentThenIsCut) {
  Rig rig;
  rig.model.beginPreparation(KVLanguage(QStringLiteral("zh-Hans")), KVLanguage(QStringLiteral("de")));
  TranslatePrepBarArea area(&rig.model, ui::ColorScheme::light, false, rig.actions);
  // The bar's hint on its own, as wide as a layout may offer it.
  TranslateLocalHint* hint = area.hint();
  hint->setParent(nullptr);
  std::unique_ptr<TranslateLocalHint> owned(hint);
  hint->show();
  auto* label = hint->findChild<ui::KVShrinkLabel*>(QStringLiteral("hintText"));
  ASSERT_TRUE(label);
  // Without descenders, so that the inked height is the glyphs' size. A sentence between 200 and 222 wide at full size:
  // it fits 200 once shrunk by no more than 10 %.
  const QString words = QStringLiteral("Download the needed translation models then translate the lines at hand");
  int length = 1;
  while (length < words.size()) {
    label->setText(words.left(length));
    if (label->sizeHint().width() > 205) break;
    ++length;
  }
  const int natural = label->sizeHint().width();
  ASSERT_GT(natural, 200);
  ASSERT_LT(natural * 0.9, 200);
  std::map<int, QRect> ink;
  for (int width : {360, 200, 80}) {
    // The hint as wide as the layout offers: its 12-point margins and the sentence's width.
    hint->resize(width + 24, hint->sizeHint().height());
    QCoreApplication::processEvents();
    ASSERT_EQ(label->width(), width);
    ink[width] = inkOf(label);
    ASSERT_FALSE(ink[width].isEmpty()) << width;
    EXPECT_LE(ink[width].right(), width) << width;
  }
  // 360: room to spare, the sentence at full size; 200: the whole sentence scaled by 200 / natural.
  const double scale = 200.0 / natural;
  EXPECT_NEAR(double(ink[200].width()) / ink[360].width(), scale, 0.04);
  EXPECT_NEAR(double(ink[200].height()) / ink[360].height(), scale, 0.1);
  // 80: not below 90 % of the size, so the sentence is cut: narrower than it would be scaled whole.
  EXPECT_NEAR(double(ink[80].height()) / ink[360].height(), 0.9, 0.12);
  EXPECT_LE(ink[80].width(), 80);
  EXPECT_LT(ink[80].width(), ink[360].width() * 0.9 - 10);
}

}  // namespace
}  // namespace kelvane
