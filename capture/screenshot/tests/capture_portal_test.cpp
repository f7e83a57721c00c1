// Capture in a Wayland session: the Screenshot portal, played by a small fake portal on a private
// D-Bus daemon that answers with a file of its choosing and a response code.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "capture_service.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Answers Screenshot the way the portal does: the request object's path at once, then a Response
// signal on it with `code` and, when set, `uri`.
class FakeScreenshotPortal : public QDBusVirtualObject {
 public:
  // The connection has the fixed name "portal", which the destructor uses to close it. SubPath
  // sends calls on paths below the portal's here too. The object is registered before the service
  // name, so a caller that finds the name also finds the object.
  explicit FakeScreenshotPortal(const QString& address)
      : bus_(QDBusConnection::connectToBus(address, QStringLiteral("portal"))) {
    bus_.registerVirtualObject(kPortalPath, this, QDBusConnection::SubPath);
    bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  ~FakeScreenshotPortal() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // False leaves the message unhandled, and Qt then answers it with an error. The two arguments
    // are the parent window and the options.
    if (message.member() != QStringLiteral("Screenshot") || message.arguments().size() != 2) return false;
    options = qdbus_cast<QVariantMap>(message.arguments().at(1));
    // The portal's rule for request paths: a caller ":1.42" with the token "abc" gets a path
    // ending in "/request/1_42/abc". The colon is dropped and the dots replaced because a D-Bus
    // object path may contain neither. A caller can therefore work out the path and listen on it
    // before it calls.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                            options.value(QStringLiteral("handle_token")).toString();
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QVariantMap results;
    if (!uri.isEmpty()) results.insert(QStringLiteral("uri"), uri);
    // Sent to the caller alone, and after the reply on the same connection, so it arrives second.
    QDBusMessage response = QDBusMessage::createTargetedSignal(
        message.service(), request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << code << results;
    connection.send(response);
    ++calls;
    return true;
  }

  uint code = 0;
  QString uri;
  QVariantMap options;
  int calls = 0;

 private:
  QDBusConnection bus_;
};

class CapturePortalTest : public ::testing::Test {
 protected:
  static const test::PrivateSessionBus& bus() {
    // Created on first use and shared by the fixture's tests, so one daemon serves the whole run.
    static test::PrivateSessionBus daemon;
    return daemon;
  }

  void SetUp() override {
    KELVANE_REQUIRE(bus().started() ? std::string() : std::string("dbus-daemon"));
    test::programHome();
    // Pictures of the portal land in the temporary folder; the home's Pictures is the user's.
    tmp_ = test::programHome().at(QStringLiteral("tmp"));
    QDir().mkpath(tmp_);
    // On Unix QDir::tempPath() reads TMPDIR, so from here on the temporary folder is one under the
    // test's home.
    qputenv("TMPDIR", tmp_.toUtf8());
    portal_ = std::make_unique<FakeScreenshotPortal>(bus().address());
    // The backend gets a connection of its own, as a separate client of the daemon, so its calls
    // really cross the bus. The fake portal already owns its service name by then.
    KVScreenCapture::useBackend(
        makePortalScreenCaptureBackend(QDBusConnection::connectToBus(bus().address(), QStringLiteral("app"))));
    logStart_ = test::loggedText(test::programHome()).size();
  }
  void TearDown() override {
    // The backend is replaced first, while the portal and the connection it was built on are still
    // there.
    KVScreenCapture::useBackend(nullptr);
    portal_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    qunsetenv("TMPDIR");
  }

  // Reads the whole log again and looks at what came after logStart_. Cutting a line at its first
  // bracket drops what stands before the level, so results start like "[WARN] [screenshot]".
  QStringList newLines() const {
    QStringList lines;
    for (const QString& line : test::loggedText(test::programHome()).mid(logStart_).split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral("[screenshot]"))) lines << line.mid(line.indexOf(QLatin1Char('[')));
    return lines;
  }

  // A desktop picture of the screen's size with a mark at its top-left corner.
  static QString writeDesktop(const QString& path) {
    const QSize size = QGuiApplication::primaryScreen()->geometry().size();
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    // The temporary painter ends with this statement, so nothing is painting on the image when it
    // is saved.
    QPainter(&image).fillRect(0, 0, 10, 10, QColor(250, 10, 10));
    // Not fatal, since a fatal gtest assertion cannot stand in a function that returns a value.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }

  static std::vector<KVCapturedScreen> captureAll() {
    auto screens = KVScreenCapture::captureAllSCK();
    return screens.empty() ? KVScreenCapture::captureAllCG() : screens;
  }

  std::unique_ptr<FakeScreenshotPortal> portal_;
  QString tmp_;
  qsizetype logStart_ = 0;
};

TEST_F(CapturePortalTest, PictureOfTheTemporaryFolderIsSplitAndDeleted) {
  const QString file = writeDesktop(tmp_ + QStringLiteral("/screenshot.png"));
  portal_->uri = QUrl::fromLocalFile(file).toString();
  const auto screens = captureAll();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].image.size(), QGuiApplication::primaryScreen()->geometry().size());
  // (2, 2) lies in the 10 by 10 mark and (50, 50) outside it, so a flipped picture would fail.
  EXPECT_EQ(screens[0].image.pixelColor(2, 2), QColor(250, 10, 10));
  EXPECT_EQ(screens[0].image.pixelColor(50, 50), QColor(20, 120, 200));
  EXPECT_TRUE(screens[0].windows.empty());
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_EQ(portal_->calls, 1);
  EXPECT_EQ(portal_->options.value(QStringLiteral("interactive")).toBool(), false);
  EXPECT_FALSE(KVScreenCapture::backend().lastCaptureDenied());
  EXPECT_TRUE(newLines().isEmpty());
  // No window list and no raising under Wayland.
  EXPECT_TRUE(KVScreenCapture::windowsByDisplay().empty());
  KVScreenCapture::raiseWindow(1, 1);
}

TEST_F(CapturePortalTest, PictureElsewhereIsTheUsersAndStays) {
  const QString pictures = test::programHome().at(QStringLiteral("Pictures"));
  QDir().mkpath(pictures);
  // The same picture and answer as in the test before; only the folder differs, so it alone
  // decides that the file stays.
  const QString file = writeDesktop(pictures + QStringLiteral("/Screenshot.png"));
  portal_->uri = QUrl::fromLocalFile(file).toString();
  EXPECT_EQ(captureAll().size(), 1u);
  EXPECT_TRUE(QFile::exists(file));
}

TEST_F(CapturePortalTest, RefusalsAndBadAnswersGiveAnEmptyCapture) {
  QFile junk(tmp_ + QStringLiteral("/junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  QDir().mkpath(tmp_ + QStringLiteral("/folder.png"));
  struct Case {
    const char* name;
    uint code;
    QString uri;
    bool denied;
    QString line;
  };
  // Response codes 1 and 2 count as a denial; code 0 with an unusable uri gives an empty capture
  // without that mark.
  const std::vector<Case> cases = {
      {"refused", 1, QString(), true, QStringLiteral("截图门户拒绝或取消了截图 response=1")},
      {"cancelled", 2, QString(), true, QStringLiteral("截图门户拒绝或取消了截图 response=2")},
      {"missing file", 0, QUrl::fromLocalFile(tmp_ + QStringLiteral("/gone.png")).toString(), false,
       QStringLiteral("截图门户返回的文件不存在或不是普通文件")},
      {"folder", 0, QUrl::fromLocalFile(tmp_ + QStringLiteral("/folder.png")).toString(), false,
       QStringLiteral("截图门户返回的文件不存在或不是普通文件")},
      {"web address", 0, QStringLiteral("https://example.invalid/a.png"), false,
       QStringLiteral("截图门户返回的不是本地文件 uri=https://example.invalid/a.png")},
      {"no uri", 0, QString(), false, QStringLiteral("截图门户返回的不是本地文件 uri=")},
      {"not a picture", 0, QUrl::fromLocalFile(junk.fileName()).toString(), false,
       QStringLiteral("截图门户返回的文件无法解码")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_->code = c.code;
    portal_->uri = c.uri;
    // Moved up for each case, so newLines() gives just this round's lines.
    logStart_ = test::loggedText(test::programHome()).size();
    const int before = portal_->calls;
    EXPECT_TRUE(captureAll().empty());
    EXPECT_EQ(portal_->calls, before + 1);  // asked once: the fallback does not ask again
    EXPECT_EQ(KVScreenCapture::backend().lastCaptureDenied(), c.denied);
    const QStringList lines = newLines();
    // The portal's own warning comes first, then one line from the first way and one from the
    // fallback. Fatal, because the lines are read by index next.
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[WARN] [screenshot] ") + c.line)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("SCK 显示器 1 捕获失败，回退 CG 捕获路径")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("显示器 1 截屏失败（可能未授予屏幕录制权限）")));
  }
  EXPECT_FALSE(QFile::exists(junk.fileName()));  // the portal's own file goes, picture or not
}

}  // namespace
}  // namespace kelvane

// Initialised before main, so the environment is registered in time; gtest sets it up ahead of the
// first test, and the fixture's use of primaryScreen() needs the application.
const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>("kelvane-capture-portal-test");
