// Global hot keys through the GlobalShortcuts desktop portal (Wayland sessions). Every bind
// closes the previous session and opens a new one that binds the whole set, each combination
// given as its preferred trigger; what the portal does not bind counts as refused. Only signals
// from the portal's own bus name are listened to.
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>

#include "global_hotkeys.h"
#include "key_table.h"

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace kelvane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// How long the portal may take to answer one request (it may ask the user first).
constexpr int kResponseTimeoutMs = 60000;

// The trigger in the form the desktop portal expects ("CTRL+ALT+a"); empty when the key has none.
QString preferredTrigger(const KeyChord& chord) {
  const QString key = keysymName(keysymForKeyCode(chord.keyCode));
  if (key.isEmpty()) return {};
  QStringList parts;
  if (chord.modifiers & kModifierCommand) parts << QStringLiteral("CTRL");
  if (chord.modifiers & kModifierOption) parts << QStringLiteral("ALT");
  if (chord.modifiers & kModifierShift) parts << QStringLiteral("SHIFT");
  if (chord.modifiers & kModifierControl) parts << QStringLiteral("LOGO");
  parts << key;
  return parts.join(QLatin1Char('+'));
}

// Waits for the Response signal of one portal request object.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  using Answer = std::function<void(bool ok, const QVariantMap& results)>;

  PortalRequest(QDBusConnection bus, const QString& path, Answer answer, QObject* parent)
      : QObject(parent), bus_(std::move(bus)), answer_(std::move(answer)) {
    listen(path);
    QTimer::singleShot(kResponseTimeoutMs, this, [this] { finish(false, {}); });
  }

  // The portal may answer under another path than the one foretold.
  void listen(const QString& path) {
    if (path == path_) return;
    if (!path_.isEmpty())
      bus_.disconnect(kService, path_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                      this, SLOT(response(uint, QVariantMap)));
    path_ = path;
    bus_.connect(kService, path_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                 SLOT(response(uint, QVariantMap)));
  }

  void finish(bool ok, const QVariantMap& results) {
    if (!answer_) return;
    const Answer answer = std::exchange(answer_, nullptr);
    bus_.disconnect(kService, path_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
    deleteLater();
    answer(ok, results);
  }

 private slots:
  void response(uint code, const QVariantMap& results) { finish(code == 0, results); }

 private:
  QDBusConnection bus_;
  QString path_;
  Answer answer_;
};

class PortalHotKeyBackend final : public GlobalHotKeyBackend {
  Q_OBJECT
 public:
  explicit PortalHotKeyBackend(QDBusConnection bus) : bus_(std::move(bus)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The slot's argument types must be known by name before D-Bus can connect to it.
    qRegisterMetaType<QDBusObjectPath>();
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                 SLOT(shortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  }

  // No Close here: this goes with the program, and the portal ends the sessions of a client that
  // leaves the bus. A message handed to the bus this late may never be written out, and the message
  // is then lost in memory, not sent.
  ~PortalHotKeyBackend() override = default;

  QString kind() const override { return QStringLiteral("portal"); }

  void bind(std::vector<HotKeyRequest> requests, Done done) override {
    const std::uint64_t generation = ++generation_;
    closeSession();
    if (requests.empty()) {
      done({});
      return;
    }
    if (!bus_.isConnected()) {
      done(refuseAll(requests, HotKeyRefusal::unsupported, kStatusUnsupported));
      return;
    }
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), newToken());
    call(QStringLiteral("CreateSession"), {}, options,
         [this, generation, requests, done](bool ok, bool reachable, const QVariantMap& results) {
           if (generation != generation_) return;
           if (!ok) {
             done(reachable ? refuseAll(requests, HotKeyRefusal::notBound, kStatusNotBound)
                            : refuseAll(requests, HotKeyRefusal::unsupported, kStatusUnsupported));
             return;
           }
           const QVariant handle = results.value(QStringLiteral("session_handle"));
           session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
           bindShortcuts(generation, requests, done);
         });
  }

 private slots:
  void shortcutActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    if (session_.isEmpty() || session.path() != session_) return;
    if (const auto it = bound_.find(id); it != bound_.end()) emit activated(it->second);
  }

 private:
  using Answer = std::function<void(bool ok, bool reachable, const QVariantMap& results)>;

  void bindShortcuts(std::uint64_t generation, const std::vector<HotKeyRequest>& requests, const Done& done) {
    QList<PortalShortcut> shortcuts;
    std::vector<HotKeyOutcome> outcomes;
    std::map<QString, std::uint64_t> asked;
    for (const HotKeyRequest& request : requests) {
      HotKeyOutcome outcome{.token = request.token, .refusal = HotKeyRefusal::notBound, .status = kStatusNotBound};
      const QString trigger = preferredTrigger(request.chord);
      if (trigger.isEmpty()) {
        outcome.refusal = HotKeyRefusal::noSuchKey;
        outcome.status = kStatusNoSuchKey;
      } else if (asked.contains(request.name)) {
        outcome.refusal = HotKeyRefusal::duplicate;
        outcome.status = kStatusDuplicate;
      } else {
        asked[request.name] = request.token;
        shortcuts.append(
            {request.name,
             {{QStringLiteral("description"), request.description}, {QStringLiteral("preferred_trigger"), trigger}}});
      }
      outcomes.push_back(outcome);
    }
    call(QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {},
         [this, generation, outcomes, asked, done](bool ok, bool, const QVariantMap& results) mutable {
           if (generation != generation_) return;
           QList<PortalShortcut> granted;
           if (ok) {
             const QVariant value = results.value(QStringLiteral("shortcuts"));
             if (value.canConvert<QDBusArgument>()) granted = qdbus_cast<QList<PortalShortcut>>(value);
           }
           for (const PortalShortcut& shortcut : granted)
             if (const auto it = asked.find(shortcut.id); it != asked.end()) bound_[shortcut.id] = it->second;
           for (HotKeyOutcome& outcome : outcomes)
             for (const auto& [id, token] : bound_)
               if (token == outcome.token) outcome.granted = true;
           done(std::move(outcomes));
         });
  }

  // Calls a portal method whose last argument is its options, then waits for its Response.
  void call(const QString& method, QVariantList arguments, QVariantMap options, Answer answer) {
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto* request = new PortalRequest(
        bus_, kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token,
        [answer](bool ok, const QVariantMap& results) { answer(ok, true, results); }, this);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    QPointer<PortalRequest> guard(request);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [guard, answer](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      const QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (guard.isNull()) return;
      if (reply.isError()) {
        guard->deleteLater();
        answer(false, false, {});
        return;
      }
      guard->listen(reply.value().path());
    });
  }

  void closeSession() {
    bound_.clear();
    if (session_.isEmpty()) return;
    // Nothing waits for the answer: sent without asking for one.
    bus_.send(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Close")));
    session_.clear();
  }

  QString newToken() { return QStringLiteral("kelvane%1").arg(++tokens_); }

  static std::vector<HotKeyOutcome> refuseAll(const std::vector<HotKeyRequest>& requests, HotKeyRefusal refusal,
                                              int status) {
    std::vector<HotKeyOutcome> outcomes;
    for (const HotKeyRequest& request : requests)
      outcomes.push_back({.token = request.token, .granted = false, .refusal = refusal, .status = status});
    return outcomes;
  }

  QDBusConnection bus_;
  QString session_;
  std::map<QString, std::uint64_t> bound_;
  std::uint64_t generation_ = 0;
  std::uint64_t tokens_ = 0;
};

}  // namespace

std::unique_ptr<GlobalHotKeyBackend> makePortalHotKeyBackend(const QDBusConnection& bus) {
  return std::make_unique<PortalHotKeyBackend>(bus);
}

std::unique_ptr<GlobalHotKeyBackend> makeGlobalHotKeyBackend() {
  if (qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland"))
    if (auto x11 = makeX11HotKeyBackend()) return x11;
  return makePortalHotKeyBackend(QDBusConnection::sessionBus());
}

}  // namespace kelvane

#include "portal_hotkeys.moc"
