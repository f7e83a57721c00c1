#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <thread>

#include "desktop_testing.h"
#include "notification_hub.h"

namespace kelvane {
namespace {

TEST(NotificationHub, ObserversHearTheirNameOnTheirOwnThreadUntilTheirContextGoes) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  NotificationHub& hub = NotificationHub::shared();
  std::vector<QVariant> heard;
  std::vector<bool> onMainThread;
  auto context = std::make_unique<QObject>();
  hub.observe(QString::fromLatin1(kSessionRevoked), context.get(), [&](const QVariant& payload) {
    heard.push_back(payload);
    onMainThread.push_back(QThread::currentThread() == app.thread());
  });

  hub.post(QString::fromLatin1(kUnreadCountFetched), 3);  // another name
  hub.post(QString::fromLatin1(kSessionRevoked), QStringLiteral("here"));
  std::thread([&] { hub.post(QString::fromLatin1(kSessionRevoked), QStringLiteral("from a worker")); }).join();
  ASSERT_TRUE(testing::waitUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard[0].toString(), QStringLiteral("here"));
  EXPECT_EQ(heard[1].toString(), QStringLiteral("from a worker"));
  EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));

  context.reset();
  hub.post(QString::fromLatin1(kSessionRevoked));
  QCoreApplication::processEvents();
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace kelvane
