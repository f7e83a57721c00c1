// The quality field, the preset chips and the custom size field, driven with keys as a user types.
#include <QHBoxLayout>
#include <QWindow>

#include "quality_value_field.h"
#include "target_size_input.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * 1024;

class QualityInputs : public test::ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    makeModel();
    auto* row = new QHBoxLayout(&window());
    quality = new QualityValueField(*model);
    custom = new TargetCustomGroup(*model);
    for (std::uint64_t bytes : kTargetPresets) {
      chips.push_back(new TargetPresetChip(*model, bytes));
      row->addWidget(chips.back());
    }
    row->addWidget(quality);
    row->addWidget(custom);
    window().show();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }
  // The window goes first: closing it commits what a focused field holds, into the model.
  void TearDown() override {
    window_.reset();
    ViewsTest::TearDown();
  }
  QWidget& window() { return *window_; }

  // Focuses the field, replaces its text by typing, then presses `key`.
  void enter(QLineEdit* field, const QString& text, Qt::Key key = Qt::Key_Return) {
    field->setFocus();
    ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); }));
    field->selectAll();
    QTest::keyClick(window().windowHandle(), Qt::Key_Backspace);
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
    if (ascii) {
      for (const QChar c : text) QTest::keyClick(window().windowHandle(), c.toLatin1());
    } else {
      field->insert(text);  // other scripts arrive through an input method, not as key presses
    }
    QTest::keyClick(window().windowHandle(), key);
  }
  void key(Qt::Key k) { QTest::keyClick(window().windowHandle(), k); }
  std::optional<std::size_t> selectedChip() const {
    for (std::size_t i = 0; i < chips.size(); ++i)
      if (chips[i]->selected()) return i;
    return std::nullopt;
  }

  std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
  QualityValueField* quality = nullptr;
  TargetCustomGroup* custom = nullptr;
  std::vector<TargetPresetChip*> chips;
};

TEST_F(QualityInputs, TheQualityFieldCommitsClampsAndRestores) {
  EXPECT_EQ(quality->text(), "80");
  struct Case {
    QString typed;
    int stored;
    QString shown;
  };
  const Case cases[] = {
      {"150", 100, "100"}, {"0", 1, "1"},  {"7a5", 75, "75"},
      {"abc", 75, "75"},   {"", 75, "75"}, {QStringLiteral("一二三"), 75, "75"},
      {"-40", 40, "40"},
  };
  for (const Case& c : cases) {
    enter(quality, c.typed);
    EXPECT_EQ(model->customQuality(), c.stored) << c.typed.toStdString();
    EXPECT_EQ(quality->text(), c.shown) << c.typed.toStdString();
  }

  // Escape discards the edit and writes nothing.
  enter(quality, "55", Qt::Key_Escape);
  EXPECT_EQ(model->customQuality(), 40);
  EXPECT_EQ(quality->text(), "40");

  // Leaving the field commits it.
  enter(quality, "66", Qt::Key_Tab);
  EXPECT_EQ(model->customQuality(), 66);
}

TEST_F(QualityInputs, ArrowsStepTheQualityAndStopAtTheEnds) {
  enter(quality, "99");
  key(Qt::Key_Up);
  key(Qt::Key_Up);
  EXPECT_EQ(model->customQuality(), 100);
  EXPECT_EQ(quality->text(), "100");
  enter(quality, "2");
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(model->customQuality(), 1);
  // Without focus the arrows are not the field's.
  custom->field()->setFocus();
  ASSERT_TRUE(waitUntil([this] { return custom->field()->hasFocus(); }));
  const int before = model->customQuality();
  key(Qt::Key_Up);
  EXPECT_EQ(model->customQuality(), before);
}

TEST_F(QualityInputs, TheFieldFollowsTheModelUnlessTheUserIsTyping) {
  model->setCustomQuality(33);
  EXPECT_EQ(quality->text(), "33");
  quality->setFocus();
  ASSERT_TRUE(waitUntil([this] { return quality->hasFocus(); }));
  QTest::keyClick(window().windowHandle(), '4');
  model->setCustomQuality(50);
  EXPECT_EQ(quality->text(), "334");
}

TEST_F(QualityInputs, TheCustomSizeFieldCommitsInItsUnit) {
  // The model starts at 200 KiB: its chip is selected and the field shows its placeholder.
  EXPECT_EQ(selectedChip(), 1u);
  EXPECT_EQ(custom->field()->text(), "");
  EXPECT_FALSE(custom->customActive());

  struct Case {
    QString typed;
    KVTargetUnit unit;  // set before typing
    std::uint64_t stored;
    QString shown;
    KVTargetUnit shownUnit;
  };
  const Case cases[] = {
      {"2048", KVTargetUnit::kb, 2 * MiB, "2", KVTargetUnit::mb},
      {"1024", KVTargetUnit::kb, MiB, "", KVTargetUnit::kb},  // a preset: placeholder, chip selected
      {"5", KVTargetUnit::kb, 10 * KiB, "10", KVTargetUnit::kb},
      {"200", KVTargetUnit::mb, 100 * MiB, "100", KVTargetUnit::mb},
      {"1.5", KVTargetUnit::mb, 15 * MiB, "15", KVTargetUnit::mb},
      {"0", KVTargetUnit::mb, 15 * MiB, "15", KVTargetUnit::mb},  // nothing written
      {QStringLiteral("一二三"), KVTargetUnit::mb, 15 * MiB, "15", KVTargetUnit::mb},
  };
  for (const Case& c : cases) {
    // The unit switch as the user clicks it (an active custom size is re-read in the new unit).
    custom->unitSwitch()->segment(c.unit == KVTargetUnit::mb ? 1 : 0)->click();
    enter(custom->field(), c.typed);
    EXPECT_EQ(model->customTargetBytes(), c.stored) << c.typed.toStdString();
    EXPECT_EQ(custom->field()->text(), c.shown) << c.typed.toStdString();
    EXPECT_EQ(custom->unit(), c.shownUnit) << c.typed.toStdString();
    if (c.stored == MiB) {
      EXPECT_EQ(selectedChip(), 3u);
      EXPECT_FALSE(custom->customActive());
    }
  }
  EXPECT_EQ(selectedChip(), std::nullopt);
  EXPECT_TRUE(custom->customActive());
}

TEST_F(QualityInputs, ArrowsFromAPresetMakeACustomSize) {
  chips[0]->click();
  EXPECT_EQ(model->customTargetBytes(), 100 * KiB);
  custom->field()->setFocus();
  ASSERT_TRUE(waitUntil([this] { return custom->field()->hasFocus(); }));
  key(Qt::Key_Up);
  EXPECT_EQ(model->customTargetBytes(), 101 * KiB);
  EXPECT_EQ(custom->field()->text(), "101");
  EXPECT_EQ(selectedChip(), std::nullopt);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(model->customTargetBytes(), 99 * KiB);
  // Escape shows the stored size again.
  QTest::keyClick(window().windowHandle(), '7');
  key(Qt::Key_Escape);
  EXPECT_EQ(custom->field()->text(), "99");
}

TEST_F(QualityInputs, SwitchingTheUnitRereadsAnActiveCustomSize) {
  model->setCustomTargetBytes(150'000);
  EXPECT_EQ(custom->field()->text(), "146");
  EXPECT_EQ(custom->unit(), KVTargetUnit::kb);

  model->setCustomTargetBytes(300 * KiB);
  EXPECT_EQ(custom->field()->text(), "300");
  custom->unitSwitch()->segment(1)->click();
  EXPECT_EQ(model->customTargetBytes(), 100 * MiB);  // 300 MiB, clamped by the model
  EXPECT_EQ(custom->field()->text(), "100");
  EXPECT_EQ(custom->unit(), KVTargetUnit::mb);

  // With a preset selected the switch only moves.
  chips[2]->click();
  custom->unitSwitch()->segment(0)->click();
  EXPECT_EQ(model->customTargetBytes(), 500 * KiB);
  EXPECT_EQ(custom->unit(), KVTargetUnit::kb);
  EXPECT_EQ(selectedChip(), 2u);
}

TEST_F(QualityInputs, ChipsShowTheirSizeAndFollowTheModel) {
  QStringList texts;
  for (auto* chip : chips) texts << chip->text();
  EXPECT_EQ(texts, (QStringList{"≤100 KB", "≤200 KB", "≤500 KB", "≤1 MB"}));
  chips[3]->click();
  EXPECT_EQ(model->customTargetBytes(), MiB);
  EXPECT_TRUE(chips[3]->isChecked());  // what assistive tools read as selected
  EXPECT_FALSE(chips[1]->isChecked());
  model->setCustomTargetBytes(200 * KiB);
  EXPECT_TRUE(chips[1]->isChecked());
  EXPECT_FALSE(chips[3]->isChecked());
}

}  // namespace
}  // namespace kelvane
