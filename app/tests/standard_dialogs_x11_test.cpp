// Qt's standard dialogs in the interface's language, on the X display of scripts/x11-session: with
// Qt's Chinese translations installed as the launch installs them, the non-native file dialog's
// accept button and a message box's standard buttons read Chinese; without the translation files
// the dialogs still open, in Qt's English, and the log says why. Screenshots go to
// build/screenshots/standard-dialogs/.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "desktop_testing.h"
#include "qt_translations.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("app_standard_dialogs_x11_test", [] { test::programHome(); });

bool hasHan(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

// The text of the accept button of a non-native open dialog, read while it is on screen.
QString shownAcceptText(const QString& screenshot) {
  QFileDialog dialog(nullptr, QStringLiteral("Kelvane"), QDir::homePath());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog, 60000)) return {};
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QAbstractButton* accept = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
  EXPECT_TRUE(test::saveWindowScreenshot(&dialog, QStringLiteral("standard-dialogs"), screenshot));
  return accept != nullptr && accept->isVisible() ? accept->text() : QString();
}

TEST(StandardDialogs, QtsOwnButtonsSpeakChineseAndMissingTranslationsOnlyLeaveThemEnglish) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  KELVANE_REQUIRE(QFileInfo::exists(qtFolder + QStringLiteral("/qtbase_zh_CN.qm"))
                      ? std::string()
                      : "Qt's Chinese translations in " + qtFolder.toStdString() +
                            " (qt6-translations-l10n, scripts/setup installs it)");

  // A folder without them: nothing is installed, the dialog still opens, and the log names it.
  QTemporaryDir empty;
  EXPECT_FALSE(l10n::installQtTranslations(empty.path()));
  EXPECT_EQ(shownAcceptText(QStringLiteral("file-dialog-untranslated")), QStringLiteral("&Open"));
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [l10n]")) && log.contains(empty.path())) << log.toStdString();

  // Qt's own folder, as at launch.
  ASSERT_TRUE(l10n::installQtTranslations());
  const QString accept = shownAcceptText(QStringLiteral("file-dialog"));
  EXPECT_TRUE(hasHan(accept)) << accept.toStdString();

  QMessageBox box(QMessageBox::Question, QStringLiteral("Kelvane"), QStringLiteral("替换已有文件？"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 60000));
  for (QMessageBox::StandardButton which : {QMessageBox::Ok, QMessageBox::Cancel}) {
    const QString text = box.button(which)->text();
    EXPECT_TRUE(hasHan(text)) << text.toStdString();
  }
  EXPECT_TRUE(test::saveWindowScreenshot(&box, QStringLiteral("standard-dialogs"), QStringLiteral("message-box")));
}

}  // namespace
}  // namespace kelvane
