#include "desktop_testing.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "log.h"
#include "screen_capture.h"
#include "screenshot_folder.h"

namespace kelvane::test {

TemporaryHome::TemporaryHome() {
  for (const auto& [name, value] : variables()) QDir().mkpath(value);
  QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::map<QString, QString> TemporaryHome::variables() const {
  return {
      {QStringLiteral("HOME"), path()},
      {QStringLiteral("XDG_CONFIG_HOME"), at(QStringLiteral("config"))},
      {QStringLiteral("XDG_DATA_HOME"), at(QStringLiteral("data"))},
      {QStringLiteral("XDG_STATE_HOME"), at(QStringLiteral("state"))},
      {QStringLiteral("XDG_CACHE_HOME"), at(QStringLiteral("cache"))},
      {QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder()},
  };
}

void TemporaryHome::apply() {
  for (const auto& [name, value] : variables()) {
    const QByteArray key = name.toUtf8();
    if (!saved_.contains(key))
      saved_[key] = qEnvironmentVariableIsSet(key.constData()) ? std::optional(qgetenv(key.constData())) : std::nullopt;
    qputenv(key.constData(), QFile::encodeName(value));
  }
}

TemporaryHome::~TemporaryHome() {
  for (const auto& [key, value] : saved_) {
    if (value) {
      qputenv(key.constData(), *value);
    } else {
      qunsetenv(key.constData());
    }
  }
}

QProcessEnvironment TemporaryHome::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : variables()) env.insert(name, value);
  return env;
}

TemporaryHome& programHome() {
  static TemporaryHome home;
  static const bool applied = (home.apply(), true);
  (void)applied;
  return home;
}

PrivateSessionBus::PrivateSessionBus() {
  // Session-bus rules without the system's service files, so nothing is started behind the test.
  const QString config = dir_.path() + QStringLiteral("/bus.conf");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                 .arg(dir_.path())
                 .toUtf8());
  file.close();
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  daemon_.setArguments(
      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"), QStringLiteral("--config-file=") + config});
  daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The bus ends with its test program, also when that one aborts: a daemon left running would hold
  // the program's error output open, and the test runner waits for that to close.
  daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  daemon_.start();
  if (!daemon_.waitForStarted(5000)) return;
  QDeadlineTimer deadline(10000);
  QByteArray line;
  while (!line.contains('\n') && !deadline.hasExpired() &&
         daemon_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
    line += daemon_.readAllStandardOutput();
  address_ = QString::fromUtf8(line).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
  }
}

KeyGrabber::KeyGrabber(const QString& program, const QString& letter, const QString& modifiers) {
  process_.start(program, {letter, modifiers});
  process_.waitForStarted(5000);
  while (!answer_.contains('\n') && process_.waitForReadyRead(5000)) answer_ += process_.readAllStandardOutput();
}

KeyGrabber::~KeyGrabber() {
  process_.closeWriteChannel();
  if (!process_.waitForFinished(5000)) process_.kill();
}

std::string missingDesktopSession() {
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) return "an X display (DISPLAY is not set: run the x11 tests under scripts/x11-session)";
  xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (!reachable) return "an X server on DISPLAY=" + display.toStdString();
  return {};
}

bool xdotool(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool windowManagerKeysReady(int timeoutMs) {
  if (!xdotool({QStringLiteral("key"), QStringLiteral("shift")})) return false;
  // xdotool synced with the server before it ended: the keymap change is queued for the window
  // manager ahead of the request below, and the window manager handles its events in order.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                                &xcb_disconnect);
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c) != 0) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto atom = [c](const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
  if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE) return false;
  // The request: the frame a window would get, asked for a window of our own that is never shown;
  // the answer is the property the window manager sets on it.
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = probe;
  message.type = request;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  const bool answered = waitUntil(
      [&] {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_ANY, 0, 4), nullptr), &std::free);
        return reply && reply->type != XCB_ATOM_NONE;
      },
      timeoutMs);
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return answered;
}

QRect windowGeometry(const QString& window) {
  QProcess process;
  process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return {};
  const QString info = QString::fromUtf8(process.readAllStandardOutput());
  const auto field = [&](const QString& name) {
    return QRegularExpression(name + QStringLiteral(":\\s+(-?\\d+)")).match(info).captured(1).toInt();
  };
  return QRect(field(QStringLiteral("Absolute upper-left X")), field(QStringLiteral("Absolute upper-left Y")),
               field(QStringLiteral("Width")), field(QStringLiteral("Height")));
}

QString screenshotPath(const QString& topic, const QString& name) {
  const QString folder = QString::fromUtf8(screenshotFolder()) + QLatin1Char('/') + topic;
  QDir().mkpath(folder);
  return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

bool showsTextWhole(QWidget* within, const QString& text) {
  for (QLabel* label : within->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text() != text) continue;
    const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000), flags, text);
    const QRect at(label->mapTo(within, QPoint(0, 0)), label->size());
    if (needed.width() <= label->width() && needed.height() <= label->height() && within->rect().contains(at))
      return true;
  }
  return false;
}

bool saveWindowScreenshot(QWidget* window, const QString& topic, const QString& name) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return false;
  // Grabbed from the screen, so that what the window manager drew around it shows as well.
  const QRect frame =
      window->isWindow() ? window->frameGeometry() : QRect(window->mapToGlobal(QPoint()), window->size());
  const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  return !shot.isNull() && shot.save(screenshotPath(topic, name), "PNG");
}

QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString readLogFiles(const QString& folder) {
  QString text;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("kelvane-*.log")}, QDir::Files, QDir::Name))
    text += readText(folder + QLatin1Char('/') + name);
  return text;
}

QString loggedText(const TemporaryHome& home) {
  sharedLogger().waitForQueuedLines();
  return readLogFiles(home.logFolder());
}

std::string numberedPicture(int number, int side, int fontPixels, int hueShift, bool faded) {
  QImage image(side, side, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient fill(0, 0, side, side);
  const int hue = (number * 83 + hueShift) % 360;
  fill.setColorAt(0, QColor::fromHsv(hue, faded ? 60 : 160, 240));
  fill.setColorAt(1, QColor::fromHsv((hue + 60) % 360, faded ? 60 : 200, 140));
  p.fillRect(image.rect(), fill);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setPixelSize(fontPixels);
  p.setFont(font);
  p.drawText(image.rect(), Qt::AlignCenter, QString::number(number + 1));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

QByteArray pngClaimingSize(quint32 width, quint32 height) {
  const auto big = [](quint32 v) {
    const char bytes[] = {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    return QByteArray(bytes, 4);
  };
  const auto crc = [](const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes) {
      c ^= static_cast<quint8>(b);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
    return big(static_cast<quint32>(data.size())) + type + data + big(crc(type + data));
  };
  // 8-bit greyscale; one zero row, deflated (stored block).
  const QByteArray header = big(width) + big(height) + QByteArray("\x08\x00\x00\x00\x00", 5);
  const QByteArray row("\x78\x01\x01\x02\x00\xFD\xFF\x00\x00\x00\x02\x00\x01", 13);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", row) + chunk("IEND", {});
}

QByteArray avifClaimingSize(quint32 width, quint32 height) {
  // 16 x 16 red, as avifenc writes it.
  QByteArray avif = QByteArray::fromBase64(
      "AAAAIGZ0eXBhdmlmAAAAAGF2aWZtaWYxbWlhZk1BMUEAAADybWV0YQAAAAAAAAAoaGRscgAAAAAAAAAAcGljdAAAAAAAAAAAAAAAAGxpYmF2"
      "aWYAAAAADnBpdG0AAAAAAAEAAAAeaWxvYwAAAABEAAABAAEAAAABAAABGgAAACEAAAAoaWluZgAAAAAAAQAAABppbmZlAgAAAAABAABhdjAx"
      "Q29sb3IAAAAAamlwcnAAAABLaXBjbwAAABRpc3BlAAAAAAAAABAAAAAQAAAAEHBpeGkAAAAAAwgICAAAAAxhdjFDgSAAAAAAABNjb2xybmNs"
      "eAABAA0ABoAAAAAXaXBtYQAAAAAAAAABAAEEAQKDBAAAACltZGF0EgAKCDgM/9hAQ0GkMhMWQAYYYYQAAHidiKk74RVbIxmA");
  // The ispe box: its type, four bytes of version and flags, then width and height.
  const qsizetype at = avif.indexOf("ispe") + 8;
  for (int i = 0; i < 4; ++i) {
    avif[at + i] = char((width >> (24 - 8 * i)) & 0xFF);
    avif[at + 4 + i] = char((height >> (24 - 8 * i)) & 0xFF);
  }
  return avif;
}

ActingAsOrdinaryUser::ActingAsOrdinaryUser() {
  if (::geteuid() == 0) switched_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
}

ActingAsOrdinaryUser::~ActingAsOrdinaryUser() {
  if (switched_ && ::seteuid(0) == 0) (void)::setegid(0);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

QRect serverGeometry(const QWidget* window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const auto id = static_cast<xcb_window_t>(window->internalWinId());
  if (c == nullptr || id == 0) return {};
  const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> size(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
  if (!size) return {};
  const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, size->root, 0, 0), nullptr), &std::free);
  if (!origin) return {};
  return {origin->dst_x, origin->dst_y, size->width, size->height};
}

bool waitForWindowPlaced(const QWidget* window, QSize size, int timeoutMs) {
  return waitUntil([&] { return window->size() == size && window->geometry() == serverGeometry(window); }, timeoutMs);
}

Compositor::Compositor() {
  process_.start(QStringLiteral("xcompmgr"), {});
  process_.waitForStarted();
}

Compositor::~Compositor() {
  process_.terminate();
  if (!process_.waitForFinished(3000)) process_.kill();
  process_.waitForFinished(3000);
  waitUntil([] { return !desktopCompositing(); });
}

bool Compositor::running() {
  return waitUntil([] { return desktopCompositing(); });
}

}  // namespace kelvane::test
