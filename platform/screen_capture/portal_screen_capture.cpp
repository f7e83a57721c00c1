// Screen pictures in a Wayland session: the Screenshot desktop portal, asked without its dialog.
// The portal answers on a request object with a response code and the URI of a file it wrote. That
// answer comes from another process and is checked: only a file:// URI of a regular file counts,
// the file is decoded with the capped decoder, and it is deleted only when it lies in a temporary
// folder (where portals put the pictures they take for a program); a file elsewhere belongs to the
// user. The one picture of the whole desktop is split per screen along Qt's screen geometry.
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cmath>

#include "capped_image.h"
#include "log.h"
#include "screen_capture.h"

namespace kelvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// How long the portal may take to answer (a desktop may ask the user first).
constexpr int kResponseTimeoutMs = 60000;

void warn(const QString& message) { appLog(KVLogLevel::warn, message, QStringLiteral("screenshot")); }

// Text from the portal as one short log field: control characters become spaces.
QString logField(QString text) {
  text.truncate(200);
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  return text;
}

// Receives the Response signal of one request object.
class ResponseCatcher : public QObject {
  Q_OBJECT
 public:
  std::optional<uint> code;
  QVariantMap results;
  QEventLoop loop;

 public slots:
  void response(uint responseCode, const QVariantMap& answer) {
    code = responseCode;
    results = answer;
    loop.quit();
  }
};

bool isUnder(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  return !canonical.isEmpty() && path.startsWith(canonical + QLatin1Char('/'));
}

class PortalScreenCapture final : public ScreenCaptureBackend {
 public:
  explicit PortalScreenCapture(QDBusConnection bus) : bus_(std::move(bus)) {}

  QString kind() const override { return QStringLiteral("portal"); }
  bool preflight() override { return bus_.isConnected(); }
  bool sharedMemoryAvailable() const override { return true; }

  std::vector<CaptureDisplay> displays() override {
    std::vector<CaptureDisplay> result;
    std::uint32_t id = 1;
    for (QScreen* screen : QGuiApplication::screens()) {
      const QRect g = screen->geometry();
      const double r = screen->devicePixelRatio();
      result.push_back(
          {screen, id++,
           QRect(static_cast<int>(std::lround(g.x() * r)), static_cast<int>(std::lround(g.y() * r)),
                 static_cast<int>(std::lround(g.width() * r)), static_cast<int>(std::lround(g.height() * r)))});
    }
    return result;
  }

  QImage capture(const CaptureDisplay& display, CapturePath path) override {
    if (path == CapturePath::plain) return {};
    return split(desktopPicture(), {display}).front();
  }

  std::vector<QImage> captureAll(const std::vector<CaptureDisplay>& list, CapturePath path) override {
    if (path == CapturePath::plain) return std::vector<QImage>(list.size());
    return split(desktopPicture(), list);
  }

  std::vector<CaptureWindowRecord> windows() override { return {}; }
  std::optional<std::int32_t> ownerPid(std::uint32_t) override { return std::nullopt; }
  void raise(std::uint32_t) override {}

 private:
  // Each display's share of the desktop picture, scaled to the display's pixel size.
  static std::vector<QImage> split(const QImage& desktop, const std::vector<CaptureDisplay>& list) {
    std::vector<QImage> images(list.size());
    if (desktop.isNull()) return images;
    QRect logical;
    for (QScreen* screen : QGuiApplication::screens()) logical |= screen->geometry();
    if (logical.isEmpty()) return images;
    const double f = static_cast<double>(desktop.width()) / logical.width();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].screen == nullptr || !QGuiApplication::screens().contains(list[i].screen)) continue;
      const QRect g = list[i].screen->geometry().translated(-logical.topLeft());
      const QRect part(static_cast<int>(std::lround(g.x() * f)), static_cast<int>(std::lround(g.y() * f)),
                       static_cast<int>(std::lround(g.width() * f)), static_cast<int>(std::lround(g.height() * f)));
      QImage piece = desktop.copy(part.intersected(desktop.rect())).convertToFormat(QImage::Format_RGB32);
      if (piece.size() != list[i].pixelRect.size() && !list[i].pixelRect.isEmpty())
        piece = piece.scaled(list[i].pixelRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      images[i] = std::move(piece);
    }
    return images;
  }

  QImage desktopPicture() {
    if (!bus_.isConnected()) {
      warn(QStringLiteral("截图门户不可用：没有会话总线"));
      return {};
    }
    const QString token = QStringLiteral("kelvane%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString requestPath = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

    ResponseCatcher catcher;
    const auto listen = [&](const QString& path, bool on) {
      if (on)
        bus_.connect(kService, path, kRequestInterface, QStringLiteral("Response"), &catcher,
                     SLOT(response(uint, QVariantMap)));
      else
        bus_.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), &catcher,
                        SLOT(response(uint, QVariantMap)));
    };
    listen(requestPath, true);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), false);
    options.insert(QStringLiteral("modal"), false);
    call << QString() << options;
    // Waits in a local event loop, so that the answer (and anything else of this thread) is
    // delivered meanwhile. Each wait runs until its own condition holds: the watcher's finished
    // signal comes queued, and when the reply was in before the first wait it only arrives during
    // the second, which it must not end before the response.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &catcher.loop, &QEventLoop::quit);
    deadline.start(kResponseTimeoutMs);
    QDBusPendingCallWatcher pending(bus_.asyncCall(call, kResponseTimeoutMs));
    QObject::connect(&pending, &QDBusPendingCallWatcher::finished, &catcher.loop, &QEventLoop::quit);
    while (!pending.isFinished() && deadline.isActive()) catcher.loop.exec();
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      listen(requestPath, false);
      warn(QStringLiteral("截图门户调用失败 error=%1").arg(reply.errorName()));
      return {};
    }
    // An older portal may name another request object than the one foretold.
    const QString answered = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (!answered.isEmpty() && answered != requestPath) {
      listen(requestPath, false);
      requestPath = answered;
      listen(requestPath, true);
    }
    while (!catcher.code && deadline.isActive()) catcher.loop.exec();
    listen(requestPath, false);

    denied_ = false;
    if (!catcher.code) {
      warn(QStringLiteral("截图门户没有应答"));
      return {};
    }
    if (*catcher.code != 0) {
      // 1: the user said no; 2: the request was ended some other way.
      denied_ = true;
      warn(QStringLiteral("截图门户拒绝或取消了截图 response=%1").arg(*catcher.code));
      return {};
    }
    return readAnswer(catcher.results.value(QStringLiteral("uri")).toString());
  }

  QImage readAnswer(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("file") || !url.host().isEmpty() || !url.isLocalFile()) {
      warn(QStringLiteral("截图门户返回的不是本地文件 uri=%1").arg(logField(uri)));
      return {};
    }
    const QFileInfo info(url.toLocalFile());
    if (info.isSymLink() || !info.isFile()) {
      warn(QStringLiteral("截图门户返回的文件不存在或不是普通文件 path=%1").arg(logField(info.filePath())));
      return {};
    }
    const QImage image = decodeImageFileCapped(info.filePath());
    if (image.isNull()) warn(QStringLiteral("截图门户返回的文件无法解码 path=%1").arg(logField(info.filePath())));
    const QString path = info.canonicalFilePath();
    if ((isUnder(path, QDir::tempPath()) || isUnder(path, qEnvironmentVariable("XDG_RUNTIME_DIR"))) &&
        info.ownerId() == ::getuid())
      QFile::remove(path);
    return image;
  }

 public:
  bool lastCaptureDenied() const override { return denied_; }

 private:
  QDBusConnection bus_;
  bool denied_ = false;
};

}  // namespace

std::unique_ptr<ScreenCaptureBackend> makePortalScreenCaptureBackend(const QDBusConnection& bus) {
  return std::make_unique<PortalScreenCapture>(bus);
}

}  // namespace kelvane

#include "portal_screen_capture.moc"
