#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

#include "desktop_testing.h"
#include "fake_file_manager.h"
#include "file_manager.h"

namespace kelvane {
namespace {

using test::FakeFileManager;

TEST(RevealInFileManager, AsksTheFileManagerAndOpensTheFolderWhenNoneAnswers) {
  KELVANE_REQUIRE_TOOLS("dbus-daemon");
  test::PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  int argc = 0;
  QCoreApplication app(argc, nullptr);

  QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-file-manager"));
  FakeFileManager fake;
  fake.refuseContaining = QStringLiteral("refuse");
  ASSERT_TRUE(
      service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  std::vector<QString> opened;
  const FolderOpener opener = [&](const QString& folder) {
    opened.push_back(folder);
    return true;
  };
  auto reveal = [&](const QStringList& paths) {
    std::optional<RevealOutcome> outcome;
    revealInFileManager(
        paths, [&](RevealOutcome o) { outcome = o; }, opener);
    EXPECT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(RevealOutcome::failed);
  };

  EXPECT_EQ(reveal({QStringLiteral("/tmp/照片 1.png"), QStringLiteral("/tmp/b.webp")}),
            RevealOutcome::shownInFileManager);
  ASSERT_EQ(fake.shown.size(), 1u);
  EXPECT_EQ(fake.shown[0], (QStringList{QStringLiteral("file:///tmp/%E7%85%A7%E7%89%87%201.png"),
                                        QStringLiteral("file:///tmp/b.webp")}));
  EXPECT_TRUE(opened.empty());

  // A file manager that fails, then none at all: the first path's folder is opened instead.
  EXPECT_EQ(reveal({QStringLiteral("/srv/refuse/a.png")}), RevealOutcome::openedFolder);
  ASSERT_TRUE(service.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
  EXPECT_EQ(reveal({QStringLiteral("/srv/photos/a.png"), QStringLiteral("/other/b.png")}), RevealOutcome::openedFolder);
  EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("/srv/refuse"), QStringLiteral("/srv/photos")}));

  // Nothing could open the folder either.
  std::optional<RevealOutcome> outcome;
  revealInFileManager(
      {QStringLiteral("/srv/x.png")}, [&](RevealOutcome o) { outcome = o; }, [](const QString&) { return false; });
  ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, RevealOutcome::failed);
}

}  // namespace
}  // namespace kelvane
