#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include "app_delegate.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.apply(); }
  QString log() const { return testing::loggedText(home_); }

  testing::TemporaryHome home_;
  int argc_ = 0;
  QApplication app_{argc_, nullptr};
  AppDelegate delegate_;
};

TEST_F(AppDelegateTest, EveryWindowCarriesTheShowMainWindowCommand) {
  QAction* command = delegate_.showMainWindowAction();
  EXPECT_EQ(command->text(), QStringLiteral("显示主窗口"));
  EXPECT_EQ(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));

  // Windows made after the delegate, of different kinds, get it when shown; pop-up menus do not.
  QWidget window;
  QDialog dialog;
  QMenu menu;
  window.show();
  dialog.show();
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  EXPECT_TRUE(window.actions().contains(command));
  EXPECT_TRUE(dialog.actions().contains(command));
  EXPECT_FALSE(menu.actions().contains(command));
  // Showing again does not add it twice.
  window.hide();
  window.show();
  EXPECT_EQ(window.actions().count(command), 1);

  command->trigger();
  EXPECT_TRUE(log().contains(QStringLiteral("[INFO] [boot] 请求显示主窗口")));
}

TEST_F(AppDelegateTest, LogsTheRequestsOfLaterStarts) {
  delegate_.handleInstanceMessage(InstanceMessage{InstanceMessage::Kind::fileManagerRequest,
                                                  QByteArray("/home/u"),
                                                  {QByteArray("/tmp/a b.png"), QByteArray("/tmp/\xff.png")}});
  delegate_.handleInstanceMessage(InstanceMessage{InstanceMessage::Kind::arguments, QByteArray("/"), {}});
  const QString text = log();
  EXPECT_TRUE(text.contains(
      QStringLiteral("收到再次启动的请求 kind=fileManager cwd=/home/u count=2 arg=/tmp/a b.png arg=/tmp/\uFFFD.png")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("收到再次启动的请求 kind=arguments cwd=/ count=0")));
}

}  // namespace
}  // namespace kelvane
