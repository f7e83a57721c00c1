// The action of a saved file's toast on a desktop session (scripts/x11-session gives it a D-Bus
// session bus): the view model's default reveal asks the file manager over the bus to show the file
// selected, as dbus-monitor, watching the bus from outside, sees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include "ai_conversation_list.h"
#include "ai_page_fixture.h"
#include "desktop_testing.h"
#include "fake_file_manager.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-toast-reveal-x11-test", [] { test::programHome(); });

TEST(AIToastRevealX11, TheSavedFilesToastAsksTheFileManagerOverTheSessionBus) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("dbus-monitor");
  // The file manager on a connection of its own: a call between objects of one connection never
  // leaves the process.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
  ASSERT_TRUE(bus.isConnected());
  test::FakeFileManager files;
  ASSERT_TRUE(
      bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &files, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  // The monitor says so once it has its match on the bus: the first signal it prints is its own
  // name being given to it.
  QProcess monitor;
  monitor.setProcessChannelMode(QProcess::MergedChannels);
  monitor.start(QStringLiteral("dbus-monitor"),
                {QStringLiteral("--session"), QStringLiteral("interface='org.freedesktop.FileManager1'"),
                 QStringLiteral("member='NameAcquired'")});
  QByteArray seen;
  const auto read = [&] {
    seen += monitor.readAll();
    return seen;
  };
  ASSERT_TRUE(waitUntil([&] { return read().contains("NameAcquired"); }, 60000)) << seen.toStdString();

  test::Page page;  // the program's reveal: no stand-in given
  page.model->pushToast(AIToast::Kind::success, QStringLiteral("已保存"), AIImageViewModel::kToastShort);
  AIToast toast = page.model->published().toasts[0];
  toast.action = AIToast::Reveal{QUrl::fromLocalFile(QStringLiteral("/tmp/保存的 图.png"))};
  page.model->publish([&](AIImageViewModel::Published& state) { state.toasts[0] = toast; });
  performToastAction(*page.model, toast);
  ASSERT_TRUE(waitUntil([&] { return !files.shown.empty(); }, 60000));
  EXPECT_EQ(files.shown[0], QStringList{QStringLiteral("file:///tmp/%E4%BF%9D%E5%AD%98%E7%9A%84%20%E5%9B%BE.png")});
  EXPECT_TRUE(page.model->published().toasts.empty());
  ASSERT_TRUE(waitUntil([&] { return read().contains("member=ShowItems"); }, 60000)) << seen.toStdString();
  EXPECT_TRUE(seen.contains("file:///tmp/%E4%BF%9D%E5%AD%98%E7%9A%84%20%E5%9B%BE.png")) << seen.toStdString();
  monitor.kill();
  monitor.waitForFinished();
  bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

}  // namespace
}  // namespace kelvane
