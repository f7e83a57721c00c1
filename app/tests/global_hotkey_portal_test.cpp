// The global hot keys in a Wayland session: the GlobalShortcuts portal, played by a small fake
// portal on a private D-Bus daemon.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include "desktop_testing.h"
#include "global_hotkey.h"
#include "preferences.h"

namespace {

// One entry of the portal's shortcut list, an id with a property map. On the bus it is a structure
// (sa{sv}), which QtDBus can carry once the two operators below exist and the type is registered.
struct Shortcut {
  QString id;
  QVariantMap properties;
};

// The order of the fields is the wire format, and the reading operator must use the same order.
QDBusArgument& operator<<(QDBusArgument& a, const Shortcut& s) {
  a.beginStructure();
  a << s.id << s.properties;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Shortcut& s) {
  a.beginStructure();
  a >> s.id >> s.properties;
  a.endStructure();
  return a;
}

}  // namespace

// The macro specializes a Qt template and must stand at global scope, so Shortcut lives in an
// unnamed namespace outside kelvane.
Q_DECLARE_METATYPE(Shortcut)

namespace kelvane {
namespace {

using A = KVHotKeyAction;

// Request and session objects are paths below this one.
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Answers CreateSession and BindShortcuts as the portal does, binding every shortcut asked for or
// none, and records what it was asked.
class FakeGlobalShortcutsPortal : public QDBusVirtualObject {
 public:
  // Uses a connection of its own under a separate name, so the fake and the code under test are
  // two clients of the daemon, as in a real session.
  FakeGlobalShortcutsPortal(const QString& address, bool bindsShortcuts)
      : bus_(QDBusConnection::connectToBus(address, QStringLiteral("portal"))), bindsShortcuts_(bindsShortcuts) {
    // Both the structure and its list must be known to QtDBus before a message with them is read
    // or written.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    // SubPath also brings in calls to paths below this one; Close needs it, since it is sent to a
    // session path.
    bus_.registerVirtualObject(kPortalPath, this, QDBusConnection::SubPath);
    // The name is claimed after the object is in place, so whoever sees the name also finds the
    // object.
    bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  ~FakeGlobalShortcutsPortal() override {
    // Gives the name up, so a later test can claim it again or run with no portal on the bus.
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
  }

  QString introspect(const QString&) const override { return {}; }

  // Answers as the portal does, in two steps: the call returns a request path at once, and the
  // result follows as a Response signal on that path. Returning false leaves the call to QtDBus,
  // which replies with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Turns the caller's unique name into a path element: ":1.42" becomes "1_42".
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // Handled before the argument check below, because Close carries no arguments.
    if (message.member() == QStringLiteral("Close")) {
      closed << message.path();
      connection.send(message.createReply());
      return true;
    }
    if (message.arguments().isEmpty()) return false;
    // Both calls put their options map last, whatever comes before it.
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
    // The path follows from the caller's name and its token, so a caller can subscribe to the
    // Response before it makes the call. With token "t" the example above gives request/1_42/t
    // under the portal path.
    const QString request = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                            options.value(QStringLiteral("handle_token")).toString();
    QVariantMap results;
    if (message.member() == QStringLiteral("CreateSession")) {
      session = kPortalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                options.value(QStringLiteral("session_handle_token")).toString();
      results.insert(QStringLiteral("session_handle"), session);
    } else if (message.member() == QStringLiteral("BindShortcuts")) {
      asked = qdbus_cast<QList<Shortcut>>(message.arguments().at(1));
      boundSession = qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path();
      // Refusing is an empty list in a successful response, not an error.
      results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bindsShortcuts_ ? asked : QList<Shortcut>{}));
    } else {
      return false;
    }
    // Sent before the Response, so the caller knows its request path by the time the signal comes.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response = QDBusMessage::createTargetedSignal(
        message.service(), request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    // The leading 0 is the success code. It must be an unsigned 32-bit value to match the signal's
    // signature.
    response << 0u << results;
    connection.send(response);
    return true;
  }

  // Sends Activated for `id` in `sessionPath` from `from` (the portal itself unless told).
  void activate(const QString& sessionPath, const QString& id, std::optional<QDBusConnection> from = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(
        kPortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
    // Session, shortcut id, timestamp and options. The timestamp must be a 64-bit unsigned value,
    // hence the explicit type.
    signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(1) << QVariantMap{};
    // A QDBusConnection is a handle, and the copy sends over the same connection.
    QDBusConnection sender = from.value_or(bus_);
    sender.send(signal);
    // A connection writes its messages in order: once the bus has answered a ping sent after the
    // signal, the signal is on its way and no longer waits in this process.
    sender.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                               QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
  }

  // The path of the latest session. The next CreateSession overwrites it, so a test that needs the
  // old one copies it first.
  QString session;
  QString boundSession;
  QList<Shortcut> asked;
  QStringList closed;

 private:
  QDBusConnection bus_;
  bool bindsShortcuts_;
};

class GlobalHotKeyPortalTest : public ::testing::Test {
 protected:
  // One daemon for the program, stopped when it exits (a daemon left running would keep the test
  // runner waiting on its output).
  static const test::PrivateSessionBus& bus() {
    // The daemon is constructed before the flag below, whose initializer needs its address. Both
    // run once, however many tests call bus().
    static test::PrivateSessionBus daemon;
    static const bool wayland = [] {
      // A Wayland session whose session bus is ours, before anything opens the session bus.
      qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().toUtf8());
      qputenv("XDG_SESSION_TYPE", "wayland");
      return true;
    }();
    (void)wayland;
    return daemon;
  }

  void SetUp() override {
    // Also the first call to bus() in a program run, so the variables are set before a registry is
    // made. An empty string means nothing is missing.
    KELVANE_REQUIRE(bus().started() ? std::string() : std::string("dbus-daemon"));
    // Removes stored combinations, so each test begins with the default ones.
    for (A action : hotkeys::allCases()) Preferences::standard().remove(KVHotKeyPref::storageKey(action));
    logStart_ = test::loggedText(test::programHome()).size();
  }

  // Builds a registry over the backend chosen for this session, with services that record one word
  // per call. They capture the fixture, so the registry must not outlive it.
  std::unique_ptr<KVGlobalHotKey> makeRegistry() {
    auto registry = std::make_unique<KVGlobalHotKey>(
        makeGlobalHotKeyBackend(),
        KVHotKeyServices{
            .startScreenshot = [this](KVCaptureMode, bool, int, std::optional<ScreenshotAction>) { calls << "region"; },
            .startColorPick = [this] { calls << "pick"; },
            .translateCapability = [] { return KVTranslateCapability{}; },
        });
    // Without the portal backend the checks that follow would be about something else.
    EXPECT_EQ(registry->backend().kind(), QStringLiteral("portal"));
    return registry;
  }
  // Registers and waits for the portal's answer.
  static bool registerAndWait(KVGlobalHotKey& registry) {
    bool finished = false;
    // Disconnected before `finished` goes: the registry registers again later in a case.
    const QMetaObject::Connection connection =
        QObject::connect(&registry, &KVGlobalHotKey::registrationFinished, &registry, [&] { finished = true; });
    // Called after connecting, so an answer given during the call is not missed.
    registry.registerAll();
    const bool answered = test::waitUntil([&] { return finished; }, 10000);
    QObject::disconnect(connection);
    return answered;
  }
  // Used before asserting that nothing happened, where there is no condition to wait for: late
  // messages get a chance to arrive first.
  static void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QString newLog() { return test::loggedText(test::programHome()).mid(logStart_); }

  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  // QCoreApplication keeps references to argc and argv, so those members are declared above it.
  QCoreApplication app_{argc_, argv_};
  QStringList calls;
  qsizetype logStart_ = 0;
};

TEST_F(GlobalHotKeyPortalTest, ThePortalBindsTheActionsAndItsActivationsRunThem) {
  FakeGlobalShortcutsPortal portal(bus().address(), true);
  auto registry = makeRegistry();
  ASSERT_TRUE(registerAndWait(*registry));
  EXPECT_EQ(registry->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, true}, {A::finderCompress, true}, {A::colorPick, true}}));
  QStringList asked;
  // Joins id, trigger and description into one line per shortcut, so a single comparison covers
  // content and order.
  for (const Shortcut& s : portal.asked)
    asked << s.id + QLatin1Char(' ') + s.properties.value(QStringLiteral("preferred_trigger")).toString() +
                 QLatin1Char(' ') + s.properties.value(QStringLiteral("description")).toString();
  EXPECT_EQ(asked, (QStringList{QStringLiteral("regionCapture ALT+SHIFT+a 区域截图"),
                                QStringLiteral("finderCompress ALT+SHIFT+c 压缩选中的文件"),
                                QStringLiteral("colorPick ALT+SHIFT+p 屏幕取色")}));
  EXPECT_EQ(portal.boundSession, portal.session);
  EXPECT_TRUE(newLog().contains(
      QStringLiteral("全局热键已重载（成功 3 个）：regionCapture=⌥⇧A finderCompress=⌥⇧C colorPick=⌥⇧P\n")));

  portal.activate(portal.session, QStringLiteral("colorPick"));
  ASSERT_TRUE(test::waitUntil([&] { return !calls.isEmpty(); }, 5000));
  // Waits past the first call, so a second, unwanted one would show up in the exact comparison.
  settle();
  EXPECT_EQ(calls, QStringList{QStringLiteral("pick")});

  // The same signal from a client that is not the portal is ignored.
  calls.clear();
  // A second connection has its own unique name. Path, interface, session and id are all genuine,
  // and the sender is the sole difference.
  QDBusConnection impostor = QDBusConnection::connectToBus(bus().address(), QStringLiteral("impostor"));
  portal.activate(portal.session, QStringLiteral("regionCapture"), impostor);
  settle();
  EXPECT_TRUE(calls.isEmpty());
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));

  // A rebuild closes the old session; its activations no longer count.
  const QString first = portal.session;
  ASSERT_TRUE(registerAndWait(*registry));
  EXPECT_TRUE(test::waitUntil([&] { return portal.closed.contains(first); }, 5000));
  // This one comes from the real portal, so the outdated session path alone must stop it.
  portal.activate(first, QStringLiteral("regionCapture"));
  settle();
  EXPECT_TRUE(calls.isEmpty());
  // Shows that activations still arrive, so the silence before was not a dead connection.
  portal.activate(portal.session, QStringLiteral("regionCapture"));
  ASSERT_TRUE(test::waitUntil([&] { return !calls.isEmpty(); }, 5000));
  EXPECT_EQ(calls, QStringList{QStringLiteral("region")});
}

TEST_F(GlobalHotKeyPortalTest, APortalThatBindsNothingLeavesEveryActionRefused) {
  // Here the portal succeeds with an empty list, and each requested action must end as notBound
  // and not stay undecided.
  FakeGlobalShortcutsPortal portal(bus().address(), false);
  auto registry = makeRegistry();
  ASSERT_TRUE(registerAndWait(*registry));
  EXPECT_EQ(registry->registrationOK(),
            (std::map<A, bool>{{A::regionCapture, false}, {A::finderCompress, false}, {A::colorPick, false}}));
  EXPECT_EQ(registry->refusal(A::colorPick)->refusal, HotKeyRefusal::notBound);
  const QString log = newLog();
  EXPECT_TRUE(log.contains(
      QStringLiteral("[WARN] [screenshot] 全局热键注册失败 regionCapture status=-2（桌面门户未绑定这个快捷键）\n")));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "全局热键已重载（成功 0 个）：regionCapture=⌥⇧A✗被占用 finderCompress=⌥⇧C✗被占用 colorPick=⌥⇧P✗被占用\n")));
  // An activation for a shortcut that was not bound must start nothing, even with the right
  // session.
  portal.activate(portal.session, QStringLiteral("regionCapture"));
  settle();
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(GlobalHotKeyPortalTest, WithoutAPortalEveryActionIsRefusedAsUnsupported) {
  // No fake is made, so nobody owns the portal's name on the private bus.
  auto registry = makeRegistry();
  ASSERT_TRUE(registerAndWait(*registry));
  // Checked first, because the loop below would pass on an empty map.
  EXPECT_EQ(registry->registrationOK().size(), 3u);
  for (const auto& [action, ok] : registry->registrationOK()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(registry->refusal(action)->refusal, HotKeyRefusal::unsupported);
  }
  EXPECT_TRUE(newLog().contains(QStringLiteral("全局热键注册失败 colorPick status=-4（当前桌面不支持全局热键）\n")));
}

}  // namespace
}  // namespace kelvane
