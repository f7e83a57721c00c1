// What the main window's tests share: one QApplication in a temporary home, an account session and
// a message centre the test switches, an updater with a feed and installer the test answers, and
// the models of a console (workspace over a history in a temporary folder, a watched-folders
// manager without live watching, the shell state and a gate).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "auto_compress_manager.h"
#include "console_view.h"
#include "desktop_testing.h"
#include "message_center.h"
#include "sidebar.h"
#include "theme.h"
#include "updater_service.h"
#include "workspace_model.h"

namespace kelvane::test {

const bool kConsoleApplication = addApplicationEnvironment<QApplication>("kelvane-console-test", [] { programHome(); });

class FakeSession : public KVAccountSession {
 public:
  bool isSignedIn() const override { return false; }
  bool sessionRevoked() const override { return revoked_; }
  void clearSessionRevoked() override { setRevoked(false); }
  void setRevoked(bool revoked) {
    revoked_ = revoked;
    emit changed();
  }

 private:
  bool revoked_ = false;
};

// The real message centre over a client that answers at once: the messages and the unread count
// the test sets (the count also posted as the account client posts it, so the header follows at
// once).
struct FixedMessages {
  qint64 unread = 0;
  std::vector<KVMessage> items;
};
inline QCoro::Task<std::expected<KVMessageFetchResult, KVFeedbackError>> fixedFetch(
    std::shared_ptr<FixedMessages> fixed) {
  co_return KVMessageFetchResult{fixed->items, fixed->unread};
}
inline QCoro::Task<std::expected<void, KVFeedbackError>> acceptedMark() { co_return {}; }

class FakeMessageCenter : public KVMessageCenter {
 public:
  FakeMessageCenter() : FakeMessageCenter(std::make_shared<FixedMessages>()) {}
  void setUnread(int unread) {
    fixed_->unread = unread;
    handleUnreadCountFetched(QVariantMap{{QStringLiteral("count"), unread}});
  }
  // Holds `count` unread replies to feedback (and nothing else) after a refresh.
  void setUnreadReplies(int count) {
    fixed_->items.clear();
    for (int i = 0; i < count; ++i) {
      KVMessage reply;
      reply.id = QStringLiteral("reply-%1").arg(i);
      reply.type = KVMessageType::feedbackReply;
      reply.rawType = QStringLiteral("feedback_reply");
      reply.payload.feedbackID = 7 + i;
      reply.createdAt = 1'800'000'000 - i;
      fixed_->items.push_back(reply);
    }
    fixed_->unread = count;
    (void)refresh(false);
  }

 private:
  explicit FakeMessageCenter(std::shared_ptr<FixedMessages> fixed)
      : KVMessageCenter(KVMessageClient{[fixed](QString) { return fixedFetch(fixed); },
                                        [](KVMessageReadRequest, QString) { return acceptedMark(); }},
                        QStringLiteral("console-test")),
        fixed_(std::move(fixed)) {}
  std::shared_ptr<FixedMessages> fixed_;
};

// An installer whose rounds finish when the test says so; it counts the installs asked of it.
class HeldInstaller : public KVUpdateInstalling {
 public:
  void beginRound(const KVUpdateManifest&, const QUrl&, KVRoundProgress, KVRoundVerifying,
                  KVRoundCompletion completion) override {
    completions.push_back(std::move(completion));
  }
  void cancelRound() override {}
  void applyAndRelaunch() override { ++installs; }
  std::vector<KVRoundCompletion> completions;
  int installs = 0;
};

// An updater over a feed that answers at once (by default with a silent update);
// readyToInstall() runs the start-up check and finishes the download.
struct TestUpdater {
  // The manifest of a silent update to 99.0.0.
  static KVUpdateManifest silentOffer() {
    KVUpdateManifest m;
    m.hasUpdate = true;
    m.version = QStringLiteral("99.0.0");
    m.updatePolicy = KVUpdatePolicy::silent;
    m.url = QStringLiteral("https://updates.example/p.tar.gz");
    m.size = 1000;
    return m;
  }
  // Every check answers with what `offer` gives at that moment.
  explicit TestUpdater(std::function<KVUpdateManifest()> offer = silentOffer) {
    for (const char* key : {"ai.kelvane.autoCheckUpdates.v1", "ai.kelvane.offlineMode.v1",
                            "ai.kelvane.lastUpdateCheck.v1", "ai.kelvane.skippedUpdateVersions.v1"})
      Preferences::standard().remove(QString::fromLatin1(key));
    KVUpdateFeed feed{[offer](QString, QString, QString) -> QCoro::Task<KVUpdateCheckResult> { co_return offer(); }};
    service = std::make_unique<KVUpdaterService>(feed, QStringLiteral("stable"), installer, clock, clock);
  }
  void readyToInstall() {
    service->startupCheck();
    ASSERT_FALSE(installer->completions.empty());
    installer->completions.back()(KVInstallOutcome::ready());
    ASSERT_EQ(service->phase().kind, KVUpdatePhase::Kind::readyToInstall);
  }

  std::shared_ptr<HeldInstaller> installer = std::make_shared<HeldInstaller>();
  VirtualClock clock{WallTime(std::chrono::seconds(1'800'000'000))};
  std::unique_ptr<KVUpdaterService> service;
};

// A theme watcher off the bus, pinned to `scheme`; reduce motion comes from KELVANE_REDUCE_MOTION.
inline std::unique_ptr<ui::ThemeWatcher> offBusTheme(ui::ColorScheme scheme) {
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QStringLiteral("no-bus")));
  theme->pinScheme(scheme);
  return theme;
}

// A watched-folders manager with no folders, no history and no live watching.
inline std::unique_ptr<AutoCompressManager> quietManager(const QString& support) {
  return std::make_unique<AutoCompressManager>(
      KVWatchTaskStore{[] { return std::vector<KVWatchTask>(); }, [](const std::vector<KVWatchTask>&) {}},
      KVTaskArchive(KVArchiveStore{[support] { return support; }}, nullptr, KVHistorySource::automatic),
      KVRetentionSettings{[] { return 30; }, [](int) {}}, false);
}

// Forgets the theme and sidebar preferences of an earlier test.
struct FreshShellPreferences {
  FreshShellPreferences() {
    Preferences::standard().remove(QStringLiteral("ai.kelvane.theme"));
    Preferences::standard().remove(QString::fromLatin1(AppShellState::kSidebarCollapsedKey));
  }
};

// The models behind one console; without history, the history folder cannot be opened.
struct ConsoleModels : FreshShellPreferences {
  explicit ConsoleModels(bool withHistory = true, ui::ColorScheme scheme = ui::ColorScheme::light) {
    const QString root = withHistory ? dir.filePath(QStringLiteral("history")) : dir.filePath(QStringLiteral("file"));
    if (!withHistory) {
      QFile blocker(root);
      blocker.open(QIODevice::WriteOnly);  // a file where the history folder would be
    }
    KVWorkspaceEnvironment env;
    env.archiveStore = KVArchiveStore{[root] { return root; }};
    vm = std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live(), &session, &center, env);
    manager = quietManager(dir.filePath(QStringLiteral("support")));
    theme = offBusTheme(scheme);
  }

  // Every service the console's pages and cards use, without dialogs or the real integration.
  static ConsoleServices services() {
    ConsoleServices s;
    GeneralPaneServices& general = s.settings.general;
    general.finderStatus = {[] { return false; }, [] { return true; }};
    general.cardServices.runInBackground = [](std::function<void()>) {};
    general.cardServices.oneClickEnable = [] { return KVFinderSyncRegistrar::EnableOutcome::enabled; };
    general.cardServices.reconcileInBackground = [] {};
    general.cardServices.restartFileManagers = [](QWidget*) { return false; };
    general.cardServices.offerMove = [] {};
    general.cardServices.manualPathText = [] { return QStringLiteral("~/.local/share"); };
    general.runInBackground = [](std::function<void()> work) { work(); };
    general.launchAtLoginEnabled = [] { return false; };
    general.setLaunchAtLogin = [](bool) { return true; };
    general.chooseFolder = [](QWidget*) { return std::nullopt; };
    AboutPaneServices& about = s.settings.about;
    about.revealTodayLog = [] {};
    about.exportDiagnostics = [] {};
    about.runInBackground = [](std::function<void()> work) { work(); };
    about.copyText = [](const QString&) {};
    s.settings.hotkeysPane = [] { return new QWidget; };
    s.workspace.chooseFiles = [](QWidget*) { return std::nullopt; };
    s.folderPicker = [](QWidget*) { return std::nullopt; };
    return s;
  }

  std::unique_ptr<ConsoleView> console(KVUpdaterService* updater = nullptr, ConsoleServices s = services()) {
    auto view = std::make_unique<ConsoleView>(*vm, *manager, updater, shell, gate, std::move(s), theme.get());
    view->resize(1180, 780);
    return view;
  }

  QTemporaryDir dir;
  FakeSession session;
  FakeMessageCenter center;
  std::unique_ptr<WorkspaceViewModel> vm;
  std::unique_ptr<AutoCompressManager> manager;
  AppShellState shell;
  AIImageFeatureGate gate;
  std::unique_ptr<ui::ThemeWatcher> theme;
};

}  // namespace kelvane::test
