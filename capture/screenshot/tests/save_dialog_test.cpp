// The save dialog's rules: the folder offered first, the preview's size, and what its keys, buttons
// and backdrop do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "desktop_testing.h"
#include "save_dialog.h"
#include "segmented.h"

namespace kelvane {
namespace {

// The choice falls through three candidates: the stored folder if it is an existing directory,
// then Downloads if it exists, then the home directory. The temporary home is applied first, so
// all three resolve inside it.
TEST(SaveDialog, DefaultFolder) {
  test::TemporaryHome home;
  home.apply();
  const Preferences prefs(home.at(QStringLiteral("prefs.ini")));
  const QString downloads = home.at(QStringLiteral("Downloads"));
  EXPECT_EQ(ScreenshotSaveDialog::defaultDirectory(prefs), QDir::homePath());  // no Downloads folder yet
  ASSERT_TRUE(QDir().mkpath(downloads));
  EXPECT_EQ(ScreenshotSaveDialog::defaultDirectory(prefs), downloads);

  const QString stored = home.at(QStringLiteral("图片/截图"));
  ASSERT_TRUE(QDir().mkpath(stored));
  // `prefs` is const, so a temporary copy does the writing; the next lookup through `prefs` sees
  // the new value because both work on the same ini file.
  Preferences(prefs).setString(kScreenshotSaveDirKey, stored);
  EXPECT_EQ(ScreenshotSaveDialog::defaultDirectory(prefs), stored);

  // A stored path that is gone, or is now a file, is passed over.
  const QString file = home.at(QStringLiteral("a-file"));
  // Opening for writing creates the file, and the temporary QFile closes it at once: the path now
  // exists but is no directory.
  QFile(file).open(QIODevice::WriteOnly);
  Preferences(prefs).setString(kScreenshotSaveDirKey, file);
  EXPECT_EQ(ScreenshotSaveDialog::defaultDirectory(prefs), downloads);
  Preferences(prefs).setString(kScreenshotSaveDirKey, home.at(QStringLiteral("gone")));
  EXPECT_EQ(ScreenshotSaveDialog::defaultDirectory(prefs), downloads);
}

// The picture is shrunk to fit 320x160 with its proportions kept, never enlarged, and then each
// side is raised to at least 40x30. So 4000x100 scales by 0.08 to 320x8 and ends as 320x30, while
// an empty image gets the bare minimum.
TEST(SaveDialog, PreviewSizes) {
  const struct {
    QSize pixels;
    QSizeF points;
  } cases[] = {
      {{20, 10}, {40, 30}},     {{2000, 1000}, {320, 160}}, {{4000, 100}, {320, 30}}, {{100, 4000}, {40, 160}},
      {{320, 160}, {320, 160}}, {{100, 50}, {100, 50}},     {{0, 0}, {40, 30}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenshotSaveDialog::previewSize(c.pixels), c.points) << c.pixels.width();
}

class SaveDialogInput : public ::testing::Test {
 protected:
  // The callbacks only record, so the dialog stays open after a save or cancel and one test can go
  // on using it. The size leaves backdrop visible around the card.
  void SetUp() override {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    dialog_ = std::make_unique<ScreenshotSaveDialog>(image, QStringLiteral("/srv/shots"), true, true);
    dialog_->onSave = [this](const ScreenshotSaveChoice& c) { saved_.push_back(c); };
    dialog_->onCancel = [this] { ++cancelled_; };
    dialog_->resize(1000, 800);
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get(), 60000));
  }
  // The event goes straight to the dialog, whatever child lies at that point, so this suits only
  // the parts the dialog handles itself.
  void click(QPointF at) { QTest::mouseClick(dialog_.get(), Qt::LeftButton, {}, at.toPoint()); }

  std::unique_ptr<ScreenshotSaveDialog> dialog_;
  std::vector<ScreenshotSaveChoice> saved_;
  int cancelled_ = 0;
};

TEST_F(SaveDialogInput, ReturnSavesTheCurrentChoiceAndEscCancels) {
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0], (ScreenshotSaveChoice{QStringLiteral("/srv/shots"), true, true}));

  // Both options start true; the switch turns off one and the second segment the other. The
  // segments are child widgets, so they are clicked directly.
  click(dialog_->switchRect().center());
  const auto segments = dialog_->findChildren<ui::KVSegmentButton*>();
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  EXPECT_FALSE(dialog_->isPNG());
  // Enter on the keypad is a different key code from Return and must save too.
  QTest::keyClick(dialog_.get(), Qt::Key_Enter);
  ASSERT_EQ(saved_.size(), 2u);
  EXPECT_EQ(saved_[1], (ScreenshotSaveChoice{QStringLiteral("/srv/shots"), false, false}));

  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_EQ(cancelled_, 1);
  EXPECT_EQ(saved_.size(), 2u);
}

TEST_F(SaveDialogInput, ButtonsAndTheBackdrop) {
  click(QPointF(5, 5));                                   // the backdrop
  click(dialog_->cardRect().topLeft() + QPointF(30, 4));  // the card's own margin
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(cancelled_, 0);
  click(dialog_->cancelButtonRect().center());
  EXPECT_EQ(cancelled_, 1);
  click(dialog_->saveButtonRect().center());
  EXPECT_EQ(saved_.size(), 1u);
}

TEST_F(SaveDialogInput, TheFolderChooserChangesOnlyTheFolder) {
  std::vector<QString> startedAt;
  // The stub reads this by reference, so changing it between clicks changes the next answer; no
  // value stands for a cancelled chooser.
  std::optional<QString> answer = QStringLiteral("/home/me/Pictures");
  dialog_->chooseFolder = [&](QWidget* parent, const QString& start) {
    EXPECT_EQ(parent, dialog_.get());  // the chooser stacks above the dialog
    startedAt.push_back(start);
    return answer;
  };
  click(dialog_->folderButtonRect().center());
  EXPECT_EQ(dialog_->directory(), QStringLiteral("/home/me/Pictures"));
  answer.reset();  // cancelled
  click(dialog_->folderButtonRect().center());
  EXPECT_EQ(dialog_->directory(), QStringLiteral("/home/me/Pictures"));
  // The second chooser opens at the folder picked by the first, not at the dialog's original one.
  EXPECT_EQ(startedAt, (std::vector<QString>{QStringLiteral("/srv/shots"), QStringLiteral("/home/me/Pictures")}));
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(cancelled_, 0);
}

}  // namespace
}  // namespace kelvane

// Initialised before main, which registers the environment in time for QApplication to exist when
// the first widget is built.
const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-save-dialog-test");
