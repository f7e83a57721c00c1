// The size control driven by keyboard and mouse: committing typed text on Return and on focus
// loss, chips, the stepper and changes made by the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "size_control.h"

namespace kelvane::toolbar {
namespace {

// Drives a real SizeControl in a shown window with synthesized keys and clicks. make() builds a
// new window holding the control and a second field that can take the focus; the control's binding
// reads value_, and each write through it is counted in writes_. type() replaces the field's text
// and, by default, presses Return. The tests then compare value_ with the field's text and the
// selected chip, so the stored and the displayed value are both checked. make() has to run before
// type() or any use of control_.
class SizeControlTest : public ::testing::Test {
 protected:
  void make(SizeRange range, double start, std::vector<double> presets = {3, 5, 8}) {
    // The previous host's field commits when it loses focus on the way out.
    host_.reset();
    // Set only once the old window is gone: its last commit goes through the same members and
    // would overwrite the start value.
    value_ = start;
    writes_ = 0;
    host_ = std::make_unique<QWidget>();
    host_->resize(200, 40);
    other_ = new QLineEdit(host_.get());
    other_->move(150, 0);
    control_ = new SizeControl(std::move(presets), false, range,
                               ui::KVBinding<double>{[this] { return value_; },
                                                     [this](const double& v) {
                                                       value_ = v;
                                                       ++writes_;
                                                     }},
                               ui::ColorScheme::light, host_.get());
    host_->show();
    QApplication::setActiveWindow(host_.get());
    (void)QTest::qWaitForWindowActive(host_.get());
  }
  void type(const QString& text, bool returnKey = true) {
    control_->field()->setFocus();
    control_->field()->selectAll();
    // Deletes the selection even when no text follows, so typing "" really commits an empty field.
    QTest::keyClick(control_->field(), Qt::Key_Backspace);
    QTest::keyClicks(control_->field(), text);
    if (returnKey) QTest::keyClick(control_->field(), Qt::Key_Return);
  }

  double value_ = 0;
  int writes_ = 0;
  // Owns the window; other_ and control_ are its children and die with it. Declared after value_
  // and writes_, so a commit during teardown still has live members to write to.
  std::unique_ptr<QWidget> host_;
  QLineEdit* other_ = nullptr;
  SizeControl* control_ = nullptr;
};

TEST_F(SizeControlTest, TypedValuesAreRoundedAndClamped) {
  struct Case {
    const char* typed;
    SizeRange range;
    double written;
  };
  // Halves round away from zero before clamping: 12.5 gives 13 and -2.5 gives -3, while 500 stops
  // at 40.
  const std::vector<Case> cases = {
      {"12.5", {1, 40}, 13}, {"2.5", {1, 40}, 3}, {"-2.5", {-10, 40}, -3}, {"500", {1, 40}, 40}, {"0", {1, 40}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    make(c.range, 5);
    type(QString::fromUtf8(c.typed));
    EXPECT_EQ(value_, c.written);
    EXPECT_EQ(control_->field()->text(), QString::number(c.written));
  }
}

TEST_F(SizeControlTest, RejectedTextShowsTheValueAgain) {
  for (const char* typed : {"abc", ""}) {
    SCOPED_TRACE(typed);
    make({1, 40}, 5);
    type(QString::fromUtf8(typed));
    EXPECT_EQ(value_, 5);
    // Comparing value_ alone would miss a control that writes the old 5 back.
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(control_->field()->text(), QStringLiteral("5"));
  }
}

TEST_F(SizeControlTest, LosingFocusCommitsLikeReturn) {
  make({1, 40}, 5);
  type(QStringLiteral("7"), false);
  EXPECT_EQ(value_, 5);
  other_->setFocus();
  EXPECT_EQ(value_, 7);
  EXPECT_EQ(control_->selectedChip(), -1);
}

TEST_F(SizeControlTest, ChipsWritePresetsUnclamped) {
  make({8, 40}, 30, {3, 5, 48});
  QTest::mouseClick(control_->chip(2), Qt::LeftButton);
  EXPECT_EQ(value_, 48);
  EXPECT_EQ(control_->selectedChip(), 2);
  EXPECT_EQ(control_->field()->text(), QStringLiteral("48"));
  // The stepper brings an unclamped preset back inside the range and never leaves it.
  QTest::mouseClick(control_->stepUpButton(), Qt::LeftButton);
  // 48 + 1 is 49, which clamps to 40; the next step down is then a plain 40 - 1.
  EXPECT_EQ(value_, 40);
  QTest::mouseClick(control_->stepDownButton(), Qt::LeftButton);
  EXPECT_EQ(value_, 39);
  EXPECT_EQ(control_->field()->text(), QStringLiteral("39"));
  QTest::mouseClick(control_->chip(0), Qt::LeftButton);
  QTest::mouseClick(control_->stepDownButton(), Qt::LeftButton);
  // Chip 0 wrote 3, below the range, so 3 - 1 clamps up to 8.
  EXPECT_EQ(value_, 8);
}

TEST_F(SizeControlTest, OutsideChangesShowOnRefresh) {
  make({1, 40}, 5);
  EXPECT_EQ(control_->selectedChip(), 1);
  value_ = 7.6;
  control_->refresh();
  EXPECT_EQ(control_->field()->text(), QStringLiteral("8"));
  // The field rounds 7.6 to 8, yet the chip for 8 stays unselected because chips compare the
  // unrounded value.
  EXPECT_EQ(control_->selectedChip(), -1);
}

}  // namespace
}  // namespace kelvane::toolbar
