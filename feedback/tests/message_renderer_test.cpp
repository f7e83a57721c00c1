// The message renderer: the relative-time table in two time zones, titles and bodies by kind, and
// the deep links, the refused schemes among them.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <ctime>

#include "desktop_testing.h"
#include "message_renderer.h"

namespace kelvane {
namespace {

// The temporary home comes first, so the logger opens its file there.
const bool kApplication =
    test::addApplicationEnvironment<QCoreApplication>("message_renderer_test", [] { test::programHome(); });

namespace r = message_renderer;

// Each row pairs a clock hour and an age with the expected text. Ages under a day are cut down to
// whole units, so 3599 s reads as 59 minutes and 86399 s as 23 hours, even across midnight. Older
// ages go by calendar day: 30 hours before 02:00 is two days ago, though 108000 / 86400 gives 1. A
// time 500 s ahead of now reads as just now.
TEST(MessageRelativeTime, BoundsApplyInOrderAndYesterdayFollowsTheCalendar) {
  struct Case {
    int nowHour;     // local time of "now" on 2026-12-15
    qint64 elapsed;  // seconds before now
    const char* text;
  } cases[] = {
      {10, 59, "刚刚"},          {10, 60, "1 分钟前"},         {10, 3599, "59 分钟前"}, {10, 3600, "1 小时前"},
      {10, 86399, "23 小时前"},  {10, 20 * 3600, "20 小时前"},  // the day before, still hours
      {10, 30 * 3600, "昨天"},                                  // 04:00 the day before
      {2, 30 * 3600, "2 天前"},                                 // 20:00 two days before
      {10, 50 * 3600, "2 天前"}, {10, 3 * 86400, "3 天前"},    {10, -500, "刚刚"},
  };
  for (const char* zoneName : {"UTC", "Asia/Shanghai"}) {
    const QTimeZone zone(zoneName);
    // An unknown zone name stops the test here, before its wrong local times can show up as a row
    // of misleading text mismatches.
    ASSERT_TRUE(zone.isValid()) << zoneName;
    for (const Case& c : cases) {
      const QDateTime now(QDate(2026, 12, 15), QTime(c.nowHour, 0), zone);
      const qint64 created = now.toSecsSinceEpoch() - c.elapsed;
      EXPECT_EQ(r::relativeTime(created, now, zone), QString::fromUtf8(c.text))
          << zoneName << " now " << c.nowHour << "h, " << c.elapsed << " s ago";
    }
    const QDateTime now(QDate(2026, 12, 15), QTime(10, 0), zone);
    // The epoch itself is an ordinary old time: the text still counts days, 20802 in both zones,
    // with no upper limit and no switch to a date.
    EXPECT_EQ(r::relativeTime(0, now, zone), QStringLiteral("%1 天前").arg(now.toSecsSinceEpoch() / 86400));
  }
  // One instant, 34 hours before 10:00 on the 15th in Shanghai: 00:00 on the 14th there and 08:00
  // on the 13th in Los Angeles (whose today is the 14th) are yesterday; in UTC it is the 13th
  // against the 15th.
  const QTimeZone shanghai("Asia/Shanghai");
  const QDateTime now(QDate(2026, 12, 15), QTime(10, 0), shanghai);
  EXPECT_EQ(r::relativeTime(now.toSecsSinceEpoch() - 34 * 3600, now, shanghai), QStringLiteral("昨天"));
  EXPECT_EQ(r::relativeTime(now.toSecsSinceEpoch() - 34 * 3600, now, QTimeZone("America/Los_Angeles")),
            QStringLiteral("昨天"));
  EXPECT_EQ(r::relativeTime(now.toSecsSinceEpoch() - 34 * 3600, now, QTimeZone("UTC")), QStringLiteral("2 天前"));
  // Two more hours back lands at 22:00 on the 13th in Shanghai, across midnight from the 34-hour
  // case, so the same zone moves from yesterday to two days.
  EXPECT_EQ(r::relativeTime(now.toSecsSinceEpoch() - 36 * 3600, now, shanghai), QStringLiteral("2 天前"));
}

// No zone is passed, so the default has to come from TZ. In both rows now carries UTC, which shows
// that its own zone does not decide the day.
TEST(MessageRelativeTime, YesterdayFollowsTheProcessTimeZoneByDefault) {
  const QByteArray saved = qgetenv("TZ");
  const QDateTime now(QDate(2026, 12, 15), QTime(2, 0), QTimeZone::utc());  // 10:00 in Shanghai
  const qint64 created = now.toSecsSinceEpoch() - 34 * 3600;                // the 13th in UTC, the 14th there
  struct Case {
    const char* tz;
    const char* text;
  } cases[] = {{"UTC", "2 天前"}, {"Asia/Shanghai", "昨天"}};
  for (const Case& c : cases) {
    qputenv("TZ", c.tz);
    // The C library may keep the zone it read earlier, so it is told to read TZ again after each
    // change.
    tzset();
    EXPECT_EQ(r::relativeTime(created, now), QString::fromUtf8(c.text)) << c.tz;
  }
  // A null value means TZ was not set at all, which differs from set but empty. The checks above
  // are EXPECT, so a failed one still reaches this restore and later tests keep their zone.
  if (saved.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", saved);
  tzset();
}

// Every message gets the id m1, which the log check of the deep link test relies on. An absent
// title or body is nullopt, distinct from an empty string.
KVMessage message(KVMessageType type, std::optional<QString> title, std::optional<QString> body,
                  KVMessagePayload payload = {}) {
  KVMessage m;
  m.id = QStringLiteral("m1");
  m.type = type;
  m.serverTitle = std::move(title);
  m.serverBody = std::move(body);
  m.payload = std::move(payload);
  return m;
}

// Server texts are passed even where fixed wording is expected, to show that they are ignored
// there. A login names the device; an empty name falls back to the server body, and without that
// to an empty string.
TEST(MessageText, TitlesAndBodiesByKind) {
  const QString st = QStringLiteral("服务器标题");
  const QString sb = QStringLiteral("服务器正文");
  struct Case {
    KVMessage m;
    const char* title;
    const char* body;
  } cases[] = {
      {message(KVMessageType::feedbackReply, st, sb), "你的反馈有新回复", "服务器正文"},
      {message(KVMessageType::deviceLogin, st, sb, {std::nullopt, QStringLiteral("工作电脑"), std::nullopt}),
       "新设备登录", "你的账号在“工作电脑”上登录"},
      {message(KVMessageType::deviceLogin, st, sb, {std::nullopt, QString(), std::nullopt}), "新设备登录",
       "服务器正文"},
      {message(KVMessageType::deviceLogin, st, std::nullopt), "新设备登录", ""},
      {message(KVMessageType::deviceKicked, st, sb), "设备已退出登录",
       "一台设备已退出你的账号，如非本人操作请及时处理"},
      {message(KVMessageType::announcement, st, sb), "服务器标题", "服务器正文"},
      {message(KVMessageType::unknown, std::nullopt, std::nullopt), "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r::title(c.m), QString::fromUtf8(c.title));
    EXPECT_EQ(r::body(c.m), QString::fromUtf8(c.body));
  }
}

TEST(MessageDeepLink, ByKindAndOnlyHttpsLinksOpen) {
  using Kind = r::DeepLink::Kind;
  auto announcement = [](std::optional<QString> link) {
    return message(KVMessageType::announcement, std::nullopt, std::nullopt, {std::nullopt, std::nullopt, link});
  };
  EXPECT_EQ(r::deepLink(message(KVMessageType::feedbackReply, {}, {}, {17, std::nullopt, std::nullopt})),
            (r::DeepLink{Kind::feedbackThread, 17, {}}));
  // A reply without a feedback id still leads to the thread kind, with the id left empty, so
  // callers must handle that pair.
  EXPECT_EQ(r::deepLink(message(KVMessageType::feedbackReply, {}, {})), (r::DeepLink{Kind::feedbackThread, {}, {}}));
  EXPECT_EQ(r::deepLink(message(KVMessageType::deviceLogin, {}, {})).kind, Kind::devices);
  EXPECT_EQ(r::deepLink(message(KVMessageType::deviceKicked, {}, {})).kind, Kind::devices);
  EXPECT_EQ(r::deepLink(announcement(std::nullopt)).kind, Kind::none);
  const r::DeepLink open = r::deepLink(announcement(QStringLiteral("https://kelvane.ai/news?id=3")));
  EXPECT_EQ(open.kind, Kind::openLink);
  EXPECT_EQ(open.url, QUrl(QStringLiteral("https://kelvane.ai/news?id=3")));
  // The last entry has the right scheme but no host, so checking the scheme alone would let it
  // through.
  for (const char* refused :
       {"/news/3", "news", "file:///etc/passwd", "kelvane://towebp?path=/home", "javascript:alert(1)",
        "smb://host/share", "data:text/html,<b>x</b>", "http://kelvane.ai/news", "https://"})
    EXPECT_EQ(r::deepLink(announcement(QString::fromLatin1(refused))).kind, Kind::none) << refused;
  // This must follow the loop, whose javascript entry writes the line.
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("消息链接已拒绝 id=m1 scheme=javascript")));
}

}  // namespace
}  // namespace kelvane
