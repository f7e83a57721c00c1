// The feedback centre and the message popover in the main window, on the X display of
// scripts/x11-session, against the local fake API server, in light and dark: the settings card's
// empty feedback tab; a client-bug feedback with two screenshots picked in the open dialog (the
// server gets the multipart body with its log part) and the confirmation over the list; a thread
// with the team's replies answered with Return; a done thread's notice; the bell's popover grouped
// into today and earlier, whose feedback reply opens the settings card on that thread (the server
// gets the read mark with its feedback id); an announcement's https link reaching a handler
// registered for x-scheme-handler/https, and a file: link opening nothing. Screenshots go to
// build/screenshots/feedback/. The form's screenshot picker opens Qt's own dialog in Chinese in the
// user's Pictures folder.
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include "api_transport.h"
#include "buttons.h"
#include "console_testing.h"
#include "fake_api_qt.h"
#include "fake_feedback_api.h"
#include "feedback_center_pane.h"
#include "feedback_pane.h"
#include "feedback_thread_view.h"
#include "file_dialog_testing.h"
#include "l10n.h"
#include "log.h"
#include "notification_popover.h"
#include "qt_translations.h"
#include "test_requirements.h"
#include "user_folders.h"

namespace kelvane {
namespace {

using test::waitUntil;
using test::xdotool;

// Moves the real X pointer with xdotool and presses button 1, so the click passes through the
// window system. Returns false for a null widget or a failed xdotool run, which lets callers wrap
// it in ASSERT_TRUE. The default point (-1, -1) stands for the widget's centre.
bool clickAt(QWidget* widget, QPoint at = {-1, -1}) {
  if (!widget) return false;
  // Scrolled into view first, as a user would.
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      // Only the nearest enclosing scroll area is moved, with an 8 px margin; the loop stops
      // there.
      scroll->ensureWidgetVisible(widget, 8, 8);
      QCoreApplication::processEvents();
      // The position is read only after this pause, because scrolling moves the widget on screen.
      QTest::qWait(100);
      break;
    }
  const QPoint local = at == QPoint(-1, -1) ? widget->rect().center() : at;
  const QPoint global = widget->mapToGlobal(local);
  // With the pointer already on the target the next move would be no movement at all, so it is
  // parked in the corner first and --sync has a real move to wait for.
  if (QCursor::pos() == global) xdotool({"mousemove", "--sync", "0", "0"});
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) &&
         xdotool({"click", "1"});
}

// Used in screenshot names and as the test case suffix, so it must stay purely alphanumeric, as
// GoogleTest asks of parameter names.
QString schemeName(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Three messages, newest first, dated relative to `now`: an unread feedback reply two minutes old,
// an unread announcement with an https link, and an announcement already read, with a file: link
// and markup in its title.
std::string messagesJson(qint64 now) {
  // Two days back (172800 s) and not one, so both announcements fall on an earlier calendar day
  // whatever the hour of the run.
  const qint64 yesterday = now - 2 * 86400;
  QJsonArray items{
      QJsonObject{{"id", "m1"},
                  {"type", "feedback_reply"},
                  {"body", "已经修复，请更新到最新版本后再试。"},
                  {"payload", QJsonObject{{"feedback_id", 1}}},
                  {"created_at", now - 120}},
      QJsonObject{{"id", "m2"},
                  {"type", "announcement"},
                  {"title", "新版本发布"},
                  {"body", "支持 AVIF 批量压缩。"},
                  {"payload", QJsonObject{{"link", "https://example.com/news/avif"}}},
                  {"created_at", yesterday}},
      QJsonObject{{"id", "m3"},
                  {"type", "announcement"},
                  {"title", "<b>本地文件</b>"},
                  {"payload", QJsonObject{{"link", "file:///etc/hostname"}}},
                  {"read_at", yesterday},
                  {"created_at", yesterday - 60}},
  };
  // The count of 2 matches the items: m1 and m2 have no read_at, m3 has one.
  return QJsonDocument(QJsonObject{{"items", items}, {"unread_count", 2}}).toJson().toStdString();
}

// %NOW% is replaced just before the submission. The order matters: the test opens rows()[0] as the
// replied thread and rows()[1] as the done one.
constexpr const char* kList = R"({"items":[
  {"id":1,"type":"client_bug","status":"replied","content":"Export crashes when saving WebP","images":2,
   "unread_replies":1,"created_at":%NOW%,"last_message":{"id":12,"sender":"admin","body":"已经修复","created_at":%NOW%}},
  {"id":2,"type":"suggestion","status":"done","content":"希望支持批量重命名","created_at":1790000000}]})";

// Three items plus the feedback's own content make the four bubbles the test waits for.
constexpr const char* kThread1 = R"({"feedback":{"id":1,"type":"client_bug","status":"replied",
  "content":"Export crashes when saving WebP","images":2,"created_at":1800000000},
  "items":[{"id":11,"sender":"admin","body":"收到，能告诉我们图片的尺寸吗？","created_at":1800000100},
           {"id":12,"sender":"user","body":"4000 × 3000 的 PNG","created_at":1800000200},
           {"id":13,"sender":"admin","body":"已经修复，请更新到最新版本后再试。","created_at":1800000300}]})";

// One item plus the content gives two bubbles; the status "done" is what brings up the notice.
constexpr const char* kThread2 = R"({"feedback":{"id":2,"type":"suggestion","status":"done",
  "content":"希望支持批量重命名","created_at":1790000000},
  "items":[{"id":21,"sender":"admin","body":"已加入计划，下个版本见。","created_at":1790000500}]})";

// A program that records the address it is asked to open, registered as the https handler of
// this home.
bool registerRecordingHandler(const QString& record) {
  // With either variable unset the paths below would begin at the file system root, such as
  // "/applications", so nothing is written and the caller's assertion fails.
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (data.isEmpty() || config.isEmpty()) return false;
  const QString script = data + QStringLiteral("/record-https.sh");
  QDir().mkpath(data + QStringLiteral("/applications"));
  QDir().mkpath(config);
  QFile program(script);
  if (!program.open(QIODevice::WriteOnly)) return false;
  // arg() fills in only %1 and leaves printf's %s alone. The script appends, so each opened
  // address adds a line and a second opening would show up as a second line.
  program.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(record).toUtf8());
  // Closed before anyone runs it: the text must be on disk, and Linux refuses to execute a file
  // that is still open for writing.
  program.close();
  program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile entry(data + QStringLiteral("/applications/record-https.desktop"));
  if (!entry.open(QIODevice::WriteOnly)) return false;
  // %u hands the script one address as its first argument, the $1 it records; %1 becomes the
  // script's path.
  entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Record\nExec=%1 %u\n"
                             "MimeType=x-scheme-handler/https;\nNoDisplay=true\n")
                  .arg(script)
                  .toUtf8());
  entry.close();
  QFile defaults(config + QStringLiteral("/mimeapps.list"));
  if (!defaults.open(QIODevice::WriteOnly)) return false;
  // The desktop file only offers the handler; this entry makes it the default for https. WriteOnly
  // truncates, so registering again with another record path simply replaces all three files.
  defaults.write("[Default Applications]\nx-scheme-handler/https=record-https.desktop\n");
  return true;
}

// The models behind a main window whose message centre talks to the fake API server.
struct Window : test::FreshShellPreferences {
  // The view model, manager and theme are created before the ConsoleView, which takes references
  // to the first two and a raw pointer to the theme.
  explicit Window(ui::ColorScheme scheme) {
    KVWorkspaceEnvironment env;
    const QString root = dir.filePath(QStringLiteral("history"));
    // History goes below the temporary folder, so a run neither reads nor leaves entries
    // elsewhere.
    env.archiveStore = KVArchiveStore{[root] { return root; }};
    vm = std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live(), &session, &center, env);
    manager = test::quietManager(dir.filePath(QStringLiteral("support")));
    theme = test::offBusTheme(scheme);
    ConsoleServices services = test::ConsoleModels::services();
    console = std::make_unique<ConsoleView>(*vm, *manager, nullptr, shell, gate, services, theme.get());
    console->resize(1180, 780);
  }
  SettingsModal* settings() const { return console->settingsModal(); }
  // The feedback centre once the settings card has settled on screen.
  FeedbackCenterPane* pane() const {
    // Looked up afresh on each call. It is null while the card is hidden or shows another tab's
    // pane, so waiting conditions test it before using it.
    return settings() && settings()->isVisible() ? qobject_cast<FeedbackCenterPane*>(settings()->pane()) : nullptr;
  }

  // Members are destroyed in reverse order, so the folder outlives everything below that keeps
  // paths into it.
  QTemporaryDir dir;
  test::FakeSession session;
  KVMessageCenter center{KVMessageClient::live(), QStringLiteral("install-x11")};
  std::unique_ptr<WorkspaceViewModel> vm;
  std::unique_ptr<AutoCompressManager> manager;
  AppShellState shell;
  AIImageFeatureGate gate;
  std::unique_ptr<ui::ThemeWatcher> theme;
  // Declared last and so destroyed first, while the models, shell, gate and theme it was given
  // still exist.
  std::unique_ptr<ConsoleView> console;
};

// Picks `files` in the open dialog once it shows: typed into its file-name field, then Return.
void pickInDialogWhenShown(const QString& folder, const QStringList& files, bool* picked) {
  // Polling works whether the dialog runs its own event loop or not, but it has to be armed before
  // the click that opens the dialog.
  auto* poll = new QTimer(qApp);
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, folder, files, picked] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // Stopped before anything else, so no later tick handles the same dialog twice. deleteLater is
    // needed because the timer is still emitting the signal being handled.
    poll->stop();
    poll->deleteLater();
    dialog->setDirectory(folder);
    QStringList quoted;
    // Qt's dialog reads several names from one field when each is quoted, as in "crash-dialog.png"
    // "export-settings.png".
    for (const QString& file : files) quoted << QLatin1Char('"') + file + QLatin1Char('"');
    // The field is found by the object name Qt gives it in its own dialog; without it the files
    // are selected through the API.
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      name->setText(quoted.join(QLatin1Char(' ')));
    else
      for (const QString& file : files) dialog->selectFile(file);
    // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    // Never left open: a dialog that refused the choice is cancelled.
    QTimer::singleShot(3000, dialog, [dialog] {
      // The dialog is the timer's context object, so the call is dropped if the dialog is deleted
      // within the three seconds.
      if (dialog->isVisible()) dialog->reject();
    });
    *picked = true;
  });
  poll->start();
}

class FeedbackDesktop : public ::testing::TestWithParam<ui::ColorScheme> {};

// One continuous session: each step starts on the screen the previous one left, and the server's
// answers are set just before the step that fetches them. Steps cannot be reordered on their own.
TEST_P(FeedbackDesktop, FeedbackCentreThreadsAndTheBellsPopover) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xdg-open");
  const ui::ColorScheme scheme = GetParam();
  const QString suffix = schemeName(scheme);
  const QString topic = QStringLiteral("feedback");

  test::FakeApiServer server;
  ASSERT_TRUE(server.running());
  test::FakeFeedbackApi api(server);
  // Set before the Window and its live clients are built, and removed only after they are gone.
  Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                    QString::fromStdString(server.baseUrl()));
  // Gives the log package at least one line to hold when the client-bug feedback is sent.
  appLog(KVLogLevel::info, QStringLiteral("desktop test: a line for the log package"), QStringLiteral("feedback"));

  QTemporaryDir shots;
  const QStringList images{QStringLiteral("crash-dialog.png"), QStringLiteral("export-settings.png")};
  // One landscape and one portrait picture, so the thumbnails are seen with both shapes.
  QImage first(640, 400, QImage::Format_RGB32);
  first.fill(QColor(0x44, 0x88, 0xCC));
  ASSERT_TRUE(first.save(shots.filePath(images[0])));
  QImage second(400, 640, QImage::Format_RGB32);
  second.fill(QColor(0xF0, 0xA0, 0x30));
  ASSERT_TRUE(second.save(shots.filePath(images[1])));

  {
    // The block ends the window's life before the server address is removed and the connections
    // are dropped.
    Window w(scheme);
    w.console->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.console.get(), 60000));
    // The tab is chosen before the card is shown, so the card opens straight on feedback.
    w.shell.setSettingsTab(KVSettingsTab::feedback);
    w.shell.setShowSettings(true);
    // No list has been given to the server yet, hence the empty state.
    ASSERT_TRUE(waitUntil([&] { return w.pane() && w.pane()->bodyState() == QStringLiteral("empty"); }));
    QTest::qWait(300);
    test::saveWindowScreenshot(w.console.get(), topic, QStringLiteral("centre-empty-") + suffix);

    // A client-bug feedback with two screenshots from the open dialog.
    ASSERT_TRUE(clickAt(w.pane()->emptyCallToAction()));
    ASSERT_TRUE(waitUntil([&] { return w.pane()->formPane() != nullptr; }));
    FeedbackPane* form = w.pane()->formPane();
    // The first chip is the client-bug type: the log note appears for it, and the "type" part
    // checked below reads client_bug.
    ASSERT_TRUE(clickAt(form->chips()[0]));
    ASSERT_TRUE(waitUntil([&] { return form->showsLogNote(); }));
    // xdotool types into whatever has the keyboard focus, so the editor is clicked first.
    ASSERT_TRUE(clickAt(form->contentEditor()));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "Export crashes when saving WebP"}));
    ASSERT_TRUE(waitUntil([&] { return !form->submitButton()->inputs().disabled; }));
    // The helper keeps this address and writes to it from a timer, so the variable has to live
    // until the wait below is over.
    bool picked = false;
    pickInDialogWhenShown(shots.path(), images, &picked);
    ASSERT_TRUE(clickAt(form->addTile()));
    // `picked` tells a dialog that never appeared from one whose files were refused, and the
    // failure message prints both along with the form's error.
    ASSERT_TRUE(waitUntil([&] { return picked && form->thumbs().size() == 2; }))
        << picked << " " << form->thumbs().size() << " " << form->imageErrorText().toStdString();
    QTest::qWait(300);
    test::saveWindowScreenshot(w.console.get(), topic, QStringLiteral("form-client-bug-") + suffix);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Put in place before the submit click, because the centre returns to its list right after
    // sending. Both dates become one minute ago.
    api.setList(QString::fromUtf8(kList).replace(QStringLiteral("%NOW%"), QString::number(now - 60)).toStdString());
    api.setThread(1, kThread1);
    api.setThread(2, kThread2);
    ASSERT_TRUE(clickAt(form->submitButton()));
    // The longer limit covers packing the log and uploading both pictures.
    ASSERT_TRUE(waitUntil([&] { return w.pane()->rows().size() == 2; }, 20000));
    // The confirmation goes away by itself after a short time, so it is checked and photographed
    // at once.
    EXPECT_TRUE(w.pane()->confirmation()->isVisible());
    test::saveWindowScreenshot(w.console.get(), topic, QStringLiteral("centre-sent-") + suffix);
    const auto parts = api.lastSubmission();
    ASSERT_TRUE(parts.has_value());
    int imageParts = 0;
    bool logPart = false;
    for (const auto& part : *parts) {
      if (part.name == "images") ++imageParts;
      // 0x1f is the first byte of a gzip stream, which tells packed data from plain text.
      if (part.name == "log")
        logPart = part.fileName == "kelvane-logs.gz" && part.data.size() > 2 &&
                  static_cast<unsigned char>(part.data[0]) == 0x1f;
      if (part.name == "type") {
        EXPECT_EQ(part.data, "client_bug");
      }
    }
    EXPECT_EQ(imageParts, 2);
    EXPECT_TRUE(logPart);

    // The thread with the team's replies; a reply sent with Return.
    ASSERT_TRUE(clickAt(w.pane()->rows()[0]));
    // Four bubbles are the content and three items. The scrolling must have ended too, or the
    // click on the reply box could land where it no longer is.
    ASSERT_TRUE(waitUntil([&] {
      return w.pane()->threadView() && w.pane()->threadView()->bubbles().size() == 4 &&
             !w.pane()->threadView()->isScrolling();
    }));
    FeedbackThreadView* thread = w.pane()->threadView();
    ASSERT_TRUE(clickAt(thread->replyEditor()));
    // Keys sent before the focus arrives would go to another widget.
    ASSERT_TRUE(waitUntil([&] { return thread->replyEditor()->hasFocus(); }));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "Updated, it works now. Thanks!"}));
    // An enabled send button shows that typed text has reached the model, so Return has something
    // to send.
    ASSERT_TRUE(waitUntil([&] { return !thread->sendButton()->inputs().disabled; }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    // The four loaded bubbles plus the new reply; the server must have received exactly one body.
    ASSERT_TRUE(waitUntil([&] { return api.replyBodies().size() == 1 && thread->bubbles().size() == 5; }));
    EXPECT_NE(api.replyBodies()[0].find("Updated, it works now. Thanks!"), std::string::npos);
    EXPECT_TRUE(thread->replyEditor()->toPlainText().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !thread->isScrolling(); }));
    QTest::qWait(200);
    test::saveWindowScreenshot(w.console.get(), topic, QStringLiteral("thread-reply-") + suffix);

    // A done thread: the notice in place of the reply box.
    ASSERT_TRUE(clickAt(w.pane()->backButton()));
    ASSERT_TRUE(waitUntil([&] { return w.pane()->rows().size() == 2; }));
    ASSERT_TRUE(clickAt(w.pane()->rows()[1]));
    ASSERT_TRUE(waitUntil([&] {
      return w.pane()->threadView() && w.pane()->threadView()->doneNotice()->isVisible() &&
             w.pane()->threadView()->bubbles().size() == 2;
    }));
    QTest::qWait(300);
    test::saveWindowScreenshot(w.console.get(), topic, QStringLiteral("thread-done-") + suffix);
    // Leaves the centre on its list, so the thread route seen later comes from the popover and not
    // from this visit.
    ASSERT_TRUE(clickAt(w.pane()->backButton()));

    // The bell's popover, grouped into today and earlier.
    w.shell.setShowSettings(false);
    // Clicks go to a screen position, so the card's layer has to be gone before the bell can
    // receive one.
    ASSERT_TRUE(waitUntil([&] { return !w.console->settingsLayer()->isVisible(); }));
    // Built as late as possible, so the reply's age of 120 s is counted from the moment the
    // popover opens.
    api.setMessages(messagesJson(QDateTime::currentSecsSinceEpoch()));
    const QString record = w.dir.filePath(QStringLiteral("opened.txt"));
    ASSERT_TRUE(registerRecordingHandler(record));
    ASSERT_TRUE(clickAt(w.console->header()->bellButton()));
    ASSERT_TRUE(waitUntil([&] {
      auto* popover = qobject_cast<NotificationPopover*>(w.console->header()->notificationPopover());
      return popover && popover->rows().size() == 3 && !w.center.loading();
    })) << (w.console->header()->notificationPopover()
                ? w.console->header()->notificationPopover()->metaObject()->className()
                : "none")
        << " items " << w.center.items().size() << " failed " << w.center.loadFailed() << " fetches "
        << api.count(test::FakeFeedbackApi::Endpoint::messages);
    auto* popover = qobject_cast<NotificationPopover*>(w.console->header()->notificationPopover());
    // m1 is under today; m2 and m3 share the earlier group.
    EXPECT_EQ(popover->groupHeaders().size(), 2);
    QTest::qWait(300);
    test::saveWindowScreenshot(popover, topic, QStringLiteral("popover-") + suffix);

    // The feedback reply: the settings card opens on its thread and the server gets the read mark.
    const std::size_t marksBefore = api.markReadBodies().size();
    ASSERT_TRUE(clickAt(popover->rows()[0]));
    ASSERT_TRUE(waitUntil([&] {
      // At least four, not exactly: the bound leaves room for the reply sent earlier in this
      // session.
      return w.pane() && w.pane()->model().route() == FeedbackCenterRoute::thread(1) && w.pane()->threadView() &&
             w.pane()->threadView()->bubbles().size() >= 4;
    }));
    // The pane takes the pending id when it opens the thread; if it stayed set, the thread would
    // be opened again later.
    EXPECT_FALSE(w.shell.pendingFeedbackThreadID().has_value());
    ASSERT_TRUE(waitUntil([&] {
      for (const std::string& body : api.markReadBodies())
        if (body.find("\"feedback_id\":1") != std::string::npos) return true;
      return false;
    }));
    EXPECT_GT(api.markReadBodies().size(), marksBefore);
    QTest::qWait(300);
    test::saveWindowScreenshot(w.console.get(), topic, QStringLiteral("popover-opened-thread-") + suffix);

    // Announcements: the https link reaches the registered handler, the file: one opens nothing.
    w.shell.setShowSettings(false);
    ASSERT_TRUE(waitUntil([&] { return !w.console->settingsLayer()->isVisible(); }));
    // The file: link goes first, so its click has long been handled when the https address turns
    // up in the record.
    for (const char* id : {"m3", "m2"}) {
      ASSERT_TRUE(clickAt(w.console->header()->bellButton()));
      ASSERT_TRUE(waitUntil([&] {
        auto* p = qobject_cast<NotificationPopover*>(w.console->header()->notificationPopover());
        return p && p->rows().size() == 3 && !w.center.loading();
      }));
      // Clicking a row closes the popover, so both the popover and its rows are looked up again on
      // each pass.
      auto* p = qobject_cast<NotificationPopover*>(w.console->header()->notificationPopover());
      MessageRow* row = nullptr;
      for (MessageRow* r : p->rows())
        if (r->message().id == QLatin1String(id)) row = r;
      ASSERT_NE(row, nullptr);
      ASSERT_TRUE(clickAt(row));
      // The old popover must be gone before the bell is clicked again for the next message.
      ASSERT_TRUE(waitUntil([&] { return w.console->header()->notificationPopover() == nullptr; }));
    }
    // The address travels through separate processes, hence the long limit. QFileInfo gives size 0
    // for a file that does not exist yet.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(record).size() > 0; }, 20000));
    QTest::qWait(500);  // a late second line would show up here
    // The comparison takes in the newline the script writes, so exactly one opening passes.
    EXPECT_EQ(test::readText(record), QStringLiteral("https://example.com/news/avif\n"));
    EXPECT_FALSE(w.shell.showSettings());

    // Nothing is left in flight when the window goes: the unread announcement's read mark has
    // arrived, and the refreshes are over.
    ASSERT_TRUE(waitUntil([&] {
      // m2 was unread, so opening it sends a mark with its id; m3 already had read_at, so it is
      // not waited for.
      for (const std::string& body : api.markReadBodies())
        if (body.find("\"m2\"") != std::string::npos) return !w.center.loading();
      return false;
    }));
    QTest::qWait(300);
  }
  Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
  // Drops connections kept open to this server, which ends with the test; the next scheme starts a
  // server of its own.
  sharedNetworkAccess().clearConnectionCache();
}

INSTANTIATE_TEST_SUITE_P(Schemes, FeedbackDesktop, ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const ::testing::TestParamInfo<ui::ColorScheme>& scheme) {
                           return schemeName(scheme.param).toStdString();
                         });

// The add tile opens Qt's own dialog, in Chinese (Qt's translations installed as at launch), in
// the user's Pictures folder whatever the working folder is: names typed there become screenshots.
TEST(FeedbackPicker, OpensInPicturesAndSpeaksChinese) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  ASSERT_TRUE(l10n::installQtTranslations());
  const QString pictures = user_folders::pictures();
  // A fresh home may have no Pictures folder yet, and saving the images does not create one.
  ASSERT_TRUE(QDir().mkpath(pictures));
  QImage shot(320, 200, QImage::Format_RGB32);
  shot.fill(QColor(0x44, 0x88, 0xCC));
  ASSERT_TRUE(shot.save(pictures + QStringLiteral("/one.png")));
  ASSERT_TRUE(shot.save(pictures + QStringLiteral("/two.png")));
  QTemporaryDir working;
  const QString wasWorking = QDir::currentPath();
  // An empty folder becomes the working one. If the dialog opened there, the bare names typed
  // below would match no file.
  ASSERT_TRUE(QDir::setCurrent(working.path()));

  KVFeedback client;
  // Returns no log package, so the form works without reading any logs.
  client.packLogs = [](int) { return std::optional<QByteArray>(); };
  FeedbackFormModel model(client);
  // The named bus connection was never opened, so the desktop's theme cannot reach the watcher;
  // the scheme is pinned instead.
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(ui::ColorScheme::light);
  FeedbackPane pane(model, false, {}, theme.get());
  pane.resize(560, 900);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, 60000));

  test::FileDialogSeen seen;
  // Registered before the click. The names are typed as real keys without a path, so they resolve
  // only against the folder the dialog itself opened in.
  test::whenFileDialogShows(&seen, QStringLiteral("feedback"), QStringLiteral("pick-dialog"), [](QFileDialog*) {
    xdotool({"type", "--delay", "15", "\"one.png\" \"two.png\""});
    xdotool({"key", "Return"});
  });
  ASSERT_TRUE(clickAt(pane.addTile()));
  ASSERT_TRUE(waitUntil([&] { return pane.thumbs().size() == 2; })) << pane.imageErrorText().toStdString();
  // Restored before the remaining checks, which may return early, and before `working` deletes the
  // folder.
  QDir::setCurrent(wasWorking);
  ASSERT_TRUE(seen.shown);
  EXPECT_TRUE(seen.qtsOwn);
  EXPECT_EQ(seen.folder, pictures);
  // Title and button are checked apart: the title is the app's own text, while the Chinese accept
  // button shows that Qt's translations are in use.
  EXPECT_EQ(seen.title, l10n::localizedString(QStringLiteral("desktop.feedback.imagesAdd")));
  EXPECT_TRUE(test::hasHan(seen.accept)) << seen.accept.toStdString();
  EXPECT_TRUE(seen.english.isEmpty()) << seen.english.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
}  // namespace kelvane
