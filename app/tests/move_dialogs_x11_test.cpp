// The program's own questions on a real display: the move offer (declined, then accepted, which
// copies the program file and starts the copy), the copy-failed notice, and the question before
// file managers are restarted; each shown, photographed and answered with xdotool.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "desktop_testing.h"
#include "finder_status_card.h"
#include "l10n.h"
#include "move_to_applications.h"
#include "onboarding_testing.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Once a message box is up: photographs it and clicks the button titled `answer`. Runs from the
// modal box's own event loop. A click that lands before the window manager has the box in place is
// lost, so while the box stays up it is clicked again; after a minute it is closed and the test
// fails, rather than leaving the box's event loop waiting for ever.
void answerWhenShown(const QString& shot, const QString& answer, bool* answered, int tries = 0) {
  QTimer::singleShot(300, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (tries >= 200) {
      ADD_FAILURE() << "the box for " << shot.toStdString() << " was not answered in a minute";
      if (box) box->reject();
      return;
    }
    if (!box) return answerWhenShown(shot, answer, answered, tries + 1);
    QTest::qWait(200);
    if (!*answered) {
      EXPECT_TRUE(test::saveWindowScreenshot(box, QStringLiteral("onboarding"), shot));
    }
    for (QAbstractButton* button : box->buttons())
      if (button->text().remove(QLatin1Char('&')) == answer) *answered = test::clickCentre(button);
    // Still the same box a moment later: the click was lost; try again.
    QTimer::singleShot(1000, [=, guard = QPointer<QMessageBox>(box)] {
      if (guard && QApplication::activeModalWidget() == guard) answerWhenShown(shot, answer, answered, tries + 5);
    });
  });
}

TEST(MoveDialogsX11, TheMoveOfferIsAskedAndAnsweredByTheUser) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  QTemporaryDir media;
  const QString image = media.filePath(QStringLiteral("Kelvane.AppImage"));
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
  }
  const QString apps = test::programHome().at(QStringLiteral("Applications"));
  KVMoveToApplications::Environment env = KVMoveToApplications::Environment::live();
  env.testHost = false;
  env.skipVariable.clear();
  env.bundlePath = image;
  env.selfContained = true;
  env.translocated = true;
  env.homeApplications = apps;
  QStringList started;
  env.relaunch = [&](const QString& copy) { started << copy; };

  bool answered = false;
  answerWhenShown(QStringLiteral("move-offer"), text("desktop.move.dontMove"), &answered);
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(started.isEmpty());
  EXPECT_FALSE(QFile::exists(apps + QStringLiteral("/Kelvane.AppImage")));

  answered = false;
  answerWhenShown(QStringLiteral("move-offer-accepted"), text("desktop.move.moveBtn"), &answered);
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  EXPECT_TRUE(answered);
  EXPECT_EQ(started, QStringList{apps + QStringLiteral("/Kelvane.AppImage")});

  // The copy cannot be made: the user is told (the offer itself was seen above).
  env.bundlePath = media.filePath(QStringLiteral("Gone.AppImage"));
  env.askToMove = [] { return true; };
  answered = false;
  answerWhenShown(QStringLiteral("move-failed"), text("desktop.common.ok"), &answered);
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  EXPECT_TRUE(answered);
}

TEST(MoveDialogsX11, RestartingFileManagersAsksFirst) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  QWidget host;
  host.resize(400, 300);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
  const FinderCardServices services = FinderCardServices::live();
  bool answered = false;
  answerWhenShown(QStringLiteral("restart-question"), text("desktop.common.cancel"), &answered);
  EXPECT_FALSE(services.restartFileManagers(&host));
  EXPECT_TRUE(answered);
  answered = false;
  answerWhenShown(QStringLiteral("restart-question-2"), text("desktop.finder.restartConfirmOk"), &answered);
  EXPECT_TRUE(services.restartFileManagers(&host));
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace kelvane
