// The launched program on the X display of scripts/x11-session, as a desktop with a tray host sees
// it: the tray item registered with a status-notifier watcher on a private bus, its menu read and
// clicked over D-Bus as a tray host does (undo last restoring the newest run byte for byte), the
// compress-selection hot key over files copied to the clipboard with xclip, and kelvane: links: one
// from outside (xdg-open through the desktop entry) asks first, one from our helper runs at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "app_delegate.h"
#include "capsule_view_model.h"
#include "capsule_window_controller.h"
#include "desktop_testing.h"
#include "file_manager_integration.h"
#include "finder_task_runner.h"
#include "global_hotkey.h"
#include "l10n.h"
#include "locations.h"
#include "preferences.h"
#include "task_archive.h"

namespace kelvane {
namespace {

using test::waitUntil;

// Plays the desktop's tray host: the watcher that status-notifier items register with.
class FakeStatusNotifierWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  // Answers yes although no host registers here, because a status-notifier item may ask this to
  // decide whether there is a tray to show itself in.
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  // Called on the test's thread while the slot below appends on the watcher's thread, so the list
  // is copied under the lock and the caller gets a snapshot.
  QStringList items() const {
    QMutexLocker lock(&mutex_);
    return items_;
  }

 public slots:
  // Qt fills a trailing QDBusMessage parameter with the call being handled and leaves it out of
  // the D-Bus signature, so callers still pass one string.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    QMutexLocker lock(&mutex_);
    // An item may give its object path only; its bus name is then the sender's.
    items_ << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
  }
  // Present so that a host's registration call gets a normal reply; the argument is ignored
  // because hostRegistered() is fixed.
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  // Mutable so that the const property reader can lock it.
  mutable QMutex mutex_;
  QStringList items_;
};

// One node of a com.canonical.dbusmenu layout, with its submenu entries nested in children. A
// property absent from the map reads as an empty string, so an entry without a type is no
// separator and a separator has an empty label.
struct MenuEntry {
  int id = 0;
  QVariantMap properties;
  std::vector<MenuEntry> children;
  QString label() const { return properties.value(QStringLiteral("label")).toString(); }
  bool separator() const { return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"); }
};

// Reads a node in the order it is marshalled: id, property map, array of children. QDBusArgument
// is a forward-reading cursor, so a step skipped or swapped here would misread everything after
// it. A leaf has an empty array and ends the recursion.
MenuEntry readLayout(const QDBusArgument& argument) {
  MenuEntry entry;
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // Each child comes wrapped in a variant. Qt has no registered type for the structure inside,
    // so it hands over another QDBusArgument, which this same function can read.
    entry.children.push_back(readLayout(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return entry;
}

// A call made without blocking: the item answering it lives on this thread.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& call) {
  // waitUntil keeps this thread's events moving while the reply is pending; a blocking call would
  // hold up the very item that has to answer. If the wait fails, reply() gives a message of
  // invalid type, which the callers' checks on type or argument count reject.
  QDBusPendingCall pending = bus.asyncCall(call, 10000);
  EXPECT_TRUE(waitUntil([&] { return pending.isFinished(); }));
  return pending.reply();
}

// Writes the same bytes for every path, so the tests can take one file's content as the size and
// content baseline for another made here.
QString makePng(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  // At 120 by 80 the red and green values peak at 119 * 2 = 238 and 79 * 3 = 237, within a byte.
  // Blue wraps: at x = 20, y = 20 it is 400 % 256 = 144, which keeps the picture from being flat.
  QImage image(120, 80, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) % 256));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // For PNG, Qt takes quality 100 as the least compression. The file is therefore large for its
  // content and leaves room for the program to make it smaller.
  EXPECT_TRUE(image.save(&file, "PNG", 100));
  return path;
}

// Gives an empty array when the file cannot be opened, so comparing a vanished file with its
// earlier content fails instead of stopping the test.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Saves the next alert that shows (taken from inside its own event loop) and presses its button.
void answerNextAlert(const QString& name, QStringList* texts) {
  // On the heap because it must outlive this function: the alert appears later, and the timer
  // keeps polling until it has answered one. The list behind texts must live that long too.
  auto* timer = new QTimer();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, name, texts] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      // Being visible is not enough for a picture: until the window is exposed there may be
      // nothing on the screen to save.
      if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) continue;
      // Stopped before the rest, so that a tick arriving while events run below cannot answer the
      // same alert twice.
      timer->stop();
      test::saveWindowScreenshot(box, QStringLiteral("launch"), name);
      *texts << box->text() << box->informativeText();
      // The texts are read before this click, since closing the box may let its owner destroy it.
      box->buttons().front()->click();
      // Deleted later, not here: the running lambda belongs to this timer's connection and would
      // be destroyed under its own feet.
      timer->deleteLater();
      return;
    }
  });
  timer->start(50);
}

// The program's delegate and the tray host's calls share this thread and meet over a private bus.
// Each step therefore waits with events running, and the steps build on each other: registration,
// menu, undo, then the hot key.
TEST(KelvaneLaunch, TrayMenuOverDBusAndTheCompressSelectionHotKey) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip");
  test::TemporaryHome home;
  home.apply();
  test::PrivateSessionBus bus;
  ASSERT_TRUE(bus.started());
  // The program's own session bus is the private one, where our watcher plays the tray host.
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  // Both settings are stored before the delegate is built, so they are in place when it launches.
  Preferences::standard().setBoolean(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
  Preferences::standard().setBoolean(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);

  {
    // QApplication keeps a reference to argc, so the variable has to live as long as the
    // application.
    int argc = 0;
    QApplication app(argc, nullptr);
    // The watcher answers on a thread of its own: the item it is asked about lives on this one.
    QThread watcherThread;
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    auto* watcher = new FakeStatusNotifierWatcher();
    watcher->moveToThread(&watcherThread);
    // The watcher belongs to the other thread, so it is deleted there: Qt still handles deferred
    // deletions as a finishing thread winds down.
    QObject::connect(&watcherThread, &QThread::finished, watcher, &QObject::deleteLater);
    watcherThread.start();
    // A named connection of its own, apart from the program's session connection, so the test's
    // calls go through the bus like those of a separate client.
    QDBusConnection host = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tray-host"));
    ASSERT_TRUE(host.isConnected());
    bool registered = false;
    // Blocks until the lambda has run on the watcher's thread, so registered is set before it is
    // read and the captured references stay valid. The object is exported before the service name
    // is claimed, so whoever sees the name finds the object behind it.
    QMetaObject::invokeMethod(
        watcher,
        [&] {
          registered = host.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                               QDBusConnection::ExportAllSignals) &&
                       host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        },
        Qt::BlockingQueuedConnection);
    ASSERT_TRUE(registered);
    // Alerts and capsules open and close during the test; without this, closing the last window
    // would ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    CapsuleWindowController capsules;
    // Keeps each presented view model in order, so back() is the newest capsule and the size tells
    // whether a key press produced another.
    std::vector<std::shared_ptr<KVCapsuleViewModel>> shown;
    KVGlobalHotKey hotKeys(makeGlobalHotKeyBackend(), KVHotKeyServices::live());
    // The callbacks refer to locals of this block. hotKeys, capsules and shown must outlive the
    // delegate, which is why it is held by pointer and released by hand at the end.
    AppDelegate::Inputs inputs;
    inputs.hotKeys = &hotKeys;
    inputs.registerHotKeys = [&] { hotKeys.registerAll(); };
    inputs.presentCapsule = [&](const std::shared_ptr<KVCapsuleViewModel>& capsule) {
      shown.push_back(capsule);
      capsules.present(capsule);
    };
    auto delegate = std::make_unique<AppDelegate>(std::move(inputs));
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();

    // The item registers with the watcher and names its menu.
    ASSERT_TRUE(waitUntil([&] { return !watcher->items().isEmpty(); }));
    const QString item = watcher->items().front();
    // The menu's object path is a property of the item, so it is asked for through the standard
    // Properties interface instead of being assumed.
    QDBusMessage get =
        QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menuPath = callAndWait(host, get);
    ASSERT_EQ(menuPath.type(), QDBusMessage::ReplyMessage) << menuPath.errorMessage().toStdString();
    // Two layers come off here: Get returns a variant, and that variant holds the object path.
    const QString path =
        qvariant_cast<QDBusObjectPath>(menuPath.arguments().front().value<QDBusVariant>().variant()).path();
    ASSERT_FALSE(path.isEmpty());

    // Opened as a tray host opens it: about to show, then the layout.
    const auto menuCall = [&](const QString& method) {
      return QDBusMessage::createMethodCall(item, path, QStringLiteral("com.canonical.dbusmenu"), method);
    };
    QDBusMessage aboutToShow = menuCall(QStringLiteral("AboutToShow"));
    // Id 0 is the root of a dbusmenu tree.
    aboutToShow << 0;
    callAndWait(host, aboutToShow);
    QDBusMessage getLayout = menuCall(QStringLiteral("GetLayout"));
    // Parent 0, depth -1 and an empty name list ask for the whole tree with all its properties.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layoutReply = callAndWait(host, getLayout);
    // The reply is a revision number followed by the layout, hence index 1 below.
    ASSERT_EQ(layoutReply.arguments().size(), 2);
    const MenuEntry root = readLayout(layoutReply.arguments()[1].value<QDBusArgument>());
    QStringList labels;
    std::map<QString, int> ids;
    for (const MenuEntry& entry : root.children) {
      labels << (entry.separator() ? QStringLiteral("-") : entry.label());
      // Separators share the empty label and overwrite each other under that key, which does no
      // harm because clicks look up labelled entries.
      ids[entry.label()] = entry.id;
    }
    const auto text = [](const char* key) { return l10n::localizedString(QString::fromLatin1(key)); };
    // Both sides go through the same localized strings, so the check fixes the order and grouping
    // of the menu and does not depend on the language.
    EXPECT_EQ(labels, (QStringList{text("desktop.menu.showMainWindow"), "-", text("desktop.menu.undoLast"),
                                   text("desktop.menu.openRecycleBin"), "-", text("desktop.menu.captureRegion"),
                                   text("desktop.menu.captureFullscreen"), text("desktop.menu.captureWindow"),
                                   text("desktop.menu.captureScroll"), text("desktop.menu.captureDelayed"),
                                   text("desktop.menu.recordScreen"), text("desktop.menu.colorPick"), "-",
                                   text("desktop.menu.quit")}));

    const auto click = [&](const char* key) {
      QDBusMessage event = menuCall(QStringLiteral("Event"));
      // The arguments are id, event name, data and timestamp. The protocol wants an unsigned
      // timestamp, so 0u matters: a plain 0 would be marshalled as a signed integer and change the
      // signature.
      event << ids[text(key)] << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
      callAndWait(host, event);
    };
    // Nothing to undo yet.
    QStringList alertTexts;
    // Armed before the click, because the alert can open its own event loop while the click's
    // reply is still awaited, and code after the click might not run until the alert closes.
    answerNextAlert(QStringLiteral("undo-nothing"), &alertTexts);
    click("desktop.menu.undoLast");
    ASSERT_TRUE(waitUntil([&] { return alertTexts.size() == 2; }));
    EXPECT_EQ(alertTexts.front(), text("desktop.undo.nothingTitle"));

    // Two runs in the history; undo last restores the newer one, byte for byte.
    const KVTaskArchive archive = KVTaskArchive::live(KVHistorySource::finder);
    // Fakes a finished run: the original is backed up first, then the file is overwritten and the
    // task recorded with both sizes. The 7 is the length of "smaller". age sets how many seconds
    // ago the run was created, and the returned pair holds the path and the original bytes.
    const auto recordRun = [&](const QString& id, int age) {
      const QString file = makePng(home.at(QStringLiteral("Pictures/%1.png").arg(id)));
      const QByteArray original = bytesOf(file);
      const auto backup = archive.backupOriginal(QUrl::fromLocalFile(file), id, QFileInfo(file).fileName());
      EXPECT_TRUE(backup);
      QFile replaced(file);
      EXPECT_TRUE(replaced.open(QIODevice::WriteOnly | QIODevice::Truncate));
      replaced.write("smaller");
      replaced.close();
      KVArchivedTask task;
      task.id = id;
      task.createdAt = std::chrono::system_clock::now() - std::chrono::seconds(age);
      task.files = {
          {file, *backup, static_cast<std::uint64_t>(original.size()), 7, KVArchivedFileStatus::done, {}, {}, {}}};
      EXPECT_TRUE(archive.record(task));
      return std::make_pair(file, original);
    };
    // Created 60 seconds before the next one, so there is a clear newest run to undo.
    const auto older = recordRun(QStringLiteral("20261215-090000-AAAA"), 60);
    const auto newer = recordRun(QStringLiteral("20261215-090100-BBBB"), 0);
    alertTexts.clear();
    answerNextAlert(QStringLiteral("undo-done"), &alertTexts);
    click("desktop.menu.undoLast");
    ASSERT_TRUE(waitUntil([&] { return alertTexts.size() == 2; }));
    EXPECT_EQ(alertTexts, (QStringList{text("desktop.undo.doneTitle"),
                                       l10n::localizedString(QStringLiteral("desktop.undo.doneAll"), {"1"})}));
    EXPECT_EQ(bytesOf(newer.first), newer.second);
    // The older file keeps its replaced content, which shows that one click undoes one run and not
    // the whole history.
    EXPECT_EQ(bytesOf(older.first), "smaller");

    // Two images and a folder copied in the file manager; the hot key compresses the two images.
    const QString one = makePng(home.at(QStringLiteral("Copied/one.PNG")));
    // The space before the extension must survive the trip as %20 in the URI list, just as the
    // upper-case extension above must still count as an image.
    const QString two = makePng(home.at(QStringLiteral("Copied/two .png")));
    const QString inFolder = makePng(home.at(QStringLiteral("Copied/folder/three.png")));
    // Serves as the baseline for all three pictures, since makePng writes the same content each
    // time.
    const QByteArray original = bytesOf(one);
    // The text/uri-list form: fully encoded URLs, each ended by CR LF. The folder stands between
    // the images, so an entry that is passed over must not stop the reading of the next.
    const QString list = QUrl::fromLocalFile(one).toString(QUrl::FullyEncoded) + QStringLiteral("\r\n") +
                         QUrl::fromLocalFile(home.at(QStringLiteral("Copied/folder"))).toString(QUrl::FullyEncoded) +
                         QStringLiteral("\r\n") + QUrl::fromLocalFile(two).toString(QUrl::FullyEncoded) +
                         QStringLiteral("\r\n");
    // Lives outside the lambda because an X selection is served by its owner: the content can be
    // pasted only while this xclip runs.
    QProcess clipboard;
    const auto copy = [&](const QString& type, const QByteArray& data) {
      if (clipboard.state() != QProcess::NotRunning) {
        clipboard.kill();
        clipboard.waitForFinished(5000);
      }
      // With -quiet xclip stays in the foreground, so this QProcess remains the selection's owner
      // and can be killed later. Otherwise it would fork into the background.
      clipboard.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", type, "-i"});
      ASSERT_TRUE(clipboard.waitForStarted(5000));
      clipboard.write(data);
      // xclip reads to the end of its input, so it needs the channel closed before it can offer
      // the data.
      clipboard.closeWriteChannel();
      // xclip owns the selection once it has read its input.
      QProcess check;
      // Asks the clipboard which types it offers until the new one is listed; pressing the hot key
      // sooner could meet the previous content or none. A failed ASSERT in here leaves the lambda,
      // not the test.
      ASSERT_TRUE(waitUntil([&] {
        check.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "TARGETS"});
        check.waitForFinished(5000);
        return check.readAllStandardOutput().contains(type.toUtf8());
      }));
    };
    copy(QStringLiteral("text/uri-list"), list.toUtf8());
    // Waits for an entry to exist before reading it, because at() throws on a missing key. The
    // next line then checks that the key was really granted.
    ASSERT_TRUE(waitUntil([&] { return hotKeys.registrationOK().count(KVHotKeyAction::finderCompress) == 1; }));
    ASSERT_TRUE(hotKeys.registrationOK().at(KVHotKeyAction::finderCompress));
    // A real key press through the X server, so the grab itself is tested and not just the
    // callback behind it.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "alt+shift+c"}));
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return shown.back()->phase() == KVCapsuleViewModel::Phase::finished; }, 60000));
    // The count is 2 although three entries were copied: the folder is left out, and the picture
    // inside it is checked for unchanged bytes below.
    EXPECT_EQ(shown.back()->displayName(), l10n::localizedString(QStringLiteral("desktop.finderTask.images"), {"2"}));
    ASSERT_FALSE(capsules.panels().empty());
    EXPECT_TRUE(test::saveWindowScreenshot(capsules.panels().back(), QStringLiteral("launch"),
                                           QStringLiteral("hotkey-two-images")));
    EXPECT_LT(bytesOf(one).size(), original.size());
    EXPECT_LT(bytesOf(two).size(), original.size());
    EXPECT_EQ(bytesOf(inFolder), original);

    // Text on the clipboard: the empty capsule.
    copy(QStringLiteral("UTF8_STRING"), "just words");
    // Taken before the key press, so the wait ends on a capsule made by this press and not on the
    // finished one from before.
    const std::size_t before = shown.size();
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "alt+shift+c"}));
    ASSERT_TRUE(waitUntil([&] { return shown.size() == before + 1; }));
    EXPECT_TRUE(shown.back()->emptyNotice());
    EXPECT_EQ(shown.back()->displayName(), text("desktop.hotkey.compress.noSelection"));
    // Lets the new capsule handle its pending show and paint events before it is photographed.
    QApplication::processEvents();
    EXPECT_TRUE(test::saveWindowScreenshot(capsules.panels().back(), QStringLiteral("launch"),
                                           QStringLiteral("hotkey-empty-clipboard")));
    clipboard.kill();
    clipboard.waitForFinished(5000);

    // The teardown order matters: running tasks finish first, then the delegate goes while the
    // objects its callbacks refer to still exist.
    ASSERT_TRUE(waitUntil([&] { return delegate->taskRunner().runningTaskCount() == 0; }));
    delegate.reset();
    // A static member would outlast this test, so the callback is cleared to keep it from reaching
    // objects that are gone.
    KVGlobalHotKey::onFinderCompress = nullptr;
    shown.clear();
    // A QThread must not be destroyed while it runs; quit() ends its event loop and wait() lets
    // the watcher's deletion complete.
    watcherThread.quit();
    watcherThread.wait();
  }
  // Qt keeps a named connection until it is dropped by name, and closes it when the last copy is
  // gone. Here host has already left scope with the block above.
  QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
}

QString linkFor(const QString& action, const QString& path) {
  return QStringLiteral("kelvane://") + action + QStringLiteral("?path=") +
         QString::fromLatin1(QUrl::toPercentEncoding(path));
}

// The visible confirmation of a link, once it is on screen.
QMessageBox* shownConfirmation() {
  // Gives null when no such box is on screen, so the tests use it to wait both for the question to
  // appear and for it to go away.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("urlRequestConfirmation") && widget->isVisible() &&
        widget->windowHandle() && widget->windowHandle()->isExposed())
      return qobject_cast<QMessageBox*>(widget);
  return nullptr;
}

TEST(KelvaneLaunch, ALinkFromOutsideRunsOnlyWhenTheUserConfirms) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::TemporaryHome home;
  home.apply();
  int argc = 0;
  QApplication app(argc, nullptr);
  QApplication::setQuitOnLastWindowClosed(false);
  CapsuleWindowController capsules;
  AppDelegate::Inputs inputs;
  inputs.presentCapsule = [&](const std::shared_ptr<KVCapsuleViewModel>& capsule) { capsules.present(capsule); };
  auto delegate = std::make_unique<AppDelegate>(std::move(inputs));
  // The name has non-ASCII letters and a space, so the link must be decoded correctly for the box
  // to show this exact path.
  const QString image = makePng(home.at(QStringLiteral("Pictures/链接 1.png")));
  const QByteArray original = bytesOf(image);
  const auto send = [&] {
    delegate->handleInstanceMessage({InstanceMessage::Kind::arguments, "/", {linkFor("compress", image).toUtf8()}});
    EXPECT_TRUE(waitUntil([] { return shownConfirmation() != nullptr; }));
    return shownConfirmation();
  };

  // Esc cancels: nothing is touched.
  QMessageBox* box = send();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->informativeText().contains(image));
  EXPECT_TRUE(test::saveWindowScreenshot(box, QStringLiteral("launch"), QStringLiteral("url-confirmation")));
  // Keys go to the active window, so the box is activated first and --sync waits until that has
  // happened.
  ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", QString::number(box->winId())}));
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Escape"}));
  ASSERT_TRUE(waitUntil([] { return shownConfirmation() == nullptr; }));
  // Runs whatever the closing box left queued, so a task started by mistake would show up in the
  // checks below.
  QApplication::processEvents();
  EXPECT_EQ(bytesOf(image), original);
  EXPECT_EQ(delegate->taskRunner().runningTaskCount(), 0);

  // The run button, clicked: compressed in place under a capsule, with a history row.
  box = send();
  ASSERT_NE(box, nullptr);
  auto* run = box->findChild<QPushButton*>(QStringLiteral("run"));
  ASSERT_NE(run, nullptr);
  // xdotool moves the pointer in screen coordinates, so the button's centre is mapped from the
  // widget's own.
  const QPoint centre = run->mapToGlobal(run->rect().center());
  ASSERT_TRUE(test::xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
  ASSERT_TRUE(test::xdotool({"click", "1"}));
  // Waits for the capsule first: before the run has started the count of running tasks is zero as
  // well, and the next wait would end too early.
  ASSERT_TRUE(waitUntil([&] { return !capsules.panels().empty(); }));
  ASSERT_TRUE(waitUntil([&] { return delegate->taskRunner().runningTaskCount() == 0; }, 60000));
  EXPECT_LT(bytesOf(image).size(), original.size());
  const auto tasks = KVTaskArchive::live(KVHistorySource::finder).db()->allTasks();
  // One row in all: the confirmed run left its record and the cancelled request left none.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks.front().files.front().sourcePath, image);
  EXPECT_EQ(tasks.front().source, KVHistorySource::finder);
  delegate.reset();
}

TEST(KelvaneLaunch, XdgOpenOfALinkAsksTheRunningProgramAndTheHelpersRequestRunsAtOnce) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xprop", "xdg-open", "xdg-mime", "gio");
  test::TemporaryHome home;
  home.apply();
  {
    // The program runs as another process here and reads its settings from disk. The block ends
    // the QSettings object, which writes the values out before the program starts.
    QSettings preferences(home.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
    preferences.setValue(QStringLiteral("ai.kelvane.offlineMode.v1"), true);
    preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
  }
  int argc = 0;
  QApplication app(argc, nullptr);
  // The desktop entry that hands kelvane: links to the program, chosen as their handler.
  ASSERT_TRUE(
      writeDesktopEntry(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), XdgFolders::fromEnvironment()));
  QProcess mime;
  mime.setProcessEnvironment(home.environment());
  mime.start(QStringLiteral("xdg-mime"), {"default", "kelvane.desktop", "x-scheme-handler/kelvane"});
  ASSERT_TRUE(mime.waitForFinished(10000));
  ASSERT_EQ(mime.exitCode(), 0);

  // Held by pointer because a QProcess cannot be moved. Its destructor kills a process still
  // running, so a failed ASSERT leaves no program behind. The output is forwarded to show up in
  // the test's own.
  const auto run = [&](const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(home.environment());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  };
  const auto log = [&] { return test::readLogFiles(home.logFolder()); };
  // The variable shares the namespace's name, but a name before :: is looked up among namespaces
  // and types, so kelvane::test still resolves here and below.
  auto kelvane = run(QString::fromUtf8(kelvane::test::location("KELVANE_PROGRAM")), {});
  // The link must meet a program that is already up, so the log line about the main window is
  // awaited before anything is opened.
  ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("主窗口已显示")); }, 20000));

  const QString first = makePng(home.at(QStringLiteral("Pictures/outside.png")));
  const QString second = makePng(home.at(QStringLiteral("Pictures/helper.png")));
  const QByteArray original = bytesOf(first);
  // As on a GNOME desktop, xdg-open hands the link to gio, which reads the entry's quoted Exec line.
  QProcess opener;
  QProcessEnvironment desktop = home.environment();
  desktop.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
  opener.setProcessEnvironment(desktop);
  opener.setProcessChannelMode(QProcess::ForwardedChannels);
  opener.start(QStringLiteral("xdg-open"), {linkFor("compress", first)});
  ASSERT_TRUE(opener.waitForFinished(20000));
  ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("收到 URL 唤起 host=compress coldStart=false")); }))
      << log().toStdString();
  // The confirmation is the active window; Esc cancels it and nothing is touched. The main window
  // has the same title and was active before, so the key waits until the keyboard focus is on the
  // confirmation's own window, told apart by its role.
  const auto confirmationHasFocus = [] {
    QProcess focus;
    focus.start(QStringLiteral("xdotool"), {"getwindowfocus"});
    focus.waitForFinished(5000);
    const QString window = QString::fromLatin1(focus.readAllStandardOutput().trimmed());
    // No focused window, or a failed xdotool, counts as not yet, and the caller polls again.
    if (focus.exitCode() != 0 || window.isEmpty()) return false;
    QProcess role;
    role.start(QStringLiteral("xprop"), {"-id", window, "WM_WINDOW_ROLE"});
    role.waitForFinished(5000);
    // xprop prints the property's name and type before its value, so the end of the line is
    // compared.
    return role.readAllStandardOutput().trimmed().endsWith("= \"urlRequestConfirmation\"");
  };
  ASSERT_TRUE(waitUntil([&] {
    QProcess active;
    active.start(QStringLiteral("xdotool"), {"getactivewindow", "getwindowname"});
    active.waitForFinished(5000);
    // The third condition requires that no task has started while the question is still open.
    return active.readAllStandardOutput().trimmed() == "Kelvane" && confirmationHasFocus() &&
           !log().contains(QStringLiteral("右键任务开始"));
  }));
  ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "Escape"}));
  // The bytes are compared after the cancellation is logged; checked sooner, an untouched file
  // would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("外部 URL 请求 已取消 host=compress")); }))
      << log().toStdString();
  EXPECT_EQ(bytesOf(first), original);

  // Our helper's request for another file runs at once.
  auto helper = run(QString::fromUtf8(kelvane::test::location("KELVANE_FINDER_PROGRAM")), {"compress", second});
  ASSERT_TRUE(helper->waitForFinished(20000));
  EXPECT_EQ(helper->exitCode(), 0);
  // The compression is reported in the main program's log, so the helper's exit is not taken as
  // the end of the work.
  ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("右键任务完成")); }, 60000)) << log().toStdString();
  EXPECT_LT(bytesOf(second).size(), original.size());
  EXPECT_EQ(bytesOf(first), original);

  // On Unix this sends SIGTERM, so exit code 0 means the program treats that signal as an ordinary
  // request to quit.
  kelvane->terminate();
  ASSERT_TRUE(kelvane->waitForFinished(10000));
  EXPECT_EQ(kelvane->exitCode(), 0);
}

}  // namespace
}  // namespace kelvane

#include "launch_x11_test.moc"
