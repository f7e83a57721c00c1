// Every update step a user sees in the main window, on the X display of scripts/x11-session and
// driven with xdotool: the real updater over a local HTTPS server and our own update layer over a
// temporary per-user install with 1.0.0 in it. A soft update found by the start-up check (banner,
// notes, skip and the tip, a quiet next check), a manual check and a throttled download through
// verification to the restart that switches `current` to 1.0.1, a forced update (backdrop clicks
// ignored, a tampered package, a missing one), a silent update's toast, and a copy outside the
// install that cannot replace itself. Packages are made and signed by scripts/make-update-package
// with a key openssl makes here. Light and dark screenshots go to build/screenshots/update/.
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTest>

#include "about_pane.h"
#include "about_update_section.h"
#include "byte_count.h"
#include "console_testing.h"
#include "fake_api_qt.h"
#include "l10n.h"
#include "locations.h"
#include "settings_modal.h"
#include "settings_toolbar.h"
#include "soft_update_banner.h"
#include "test_requirements.h"
#include "update_bodies.h"
#include "update_driver.h"
#include "update_modal.h"
#include "update_notices.h"
#include "update_widgets.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::FakeResponse;
using test::waitUntil;
using test::xdotool;
using Kind = KVUpdatePhase::Kind;

bool clickAt(QWidget* widget, QPoint at = {-1, -1}) {
  if (!widget) return false;
  // A control in a scrolled pane is brought into view first.
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      scroll->ensureWidgetVisible(widget, 8, 24);
      QTest::qWait(50);
      break;
    }
  }
  const QPoint local = at == QPoint(-1, -1) ? widget->rect().center() : at;
  const QPoint global = widget->mapToGlobal(local);
  // A synchronous move waits for motion, so the pointer must not rest there already.
  if (QCursor::pos() == global) xdotool({"mousemove", "--sync", "0", "0"});
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}) &&
         xdotool({"click", "1"});
}

bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return false;
  }
  if (out) *out = process.readAllStandardOutput();
  return true;
}

bool writeProgram(const QString& path, const QByteArray& script) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(script) == script.size() &&
         file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A stand-in program: answers --self-check with its version (slowly, so that verifying shows).
QByteArray stub(const char* version, int selfCheckSeconds = 0) {
  return QStringLiteral("#!/bin/sh\nif [ \"$1\" = --self-check ]; then sleep %2; echo %1; exit 0; fi\nexit 0\n")
      .arg(QString::fromLatin1(version))
      .arg(selfCheckSeconds)
      .toUtf8();
}

QString scriptPath() {
  return QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) +
         QStringLiteral("/scripts/make-update-package");
}

class UpdateSurfacesX11Test : public ::testing::TestWithParam<ui::ColorScheme> {
 protected:
  void SetUp() override {
    if (!test::missingDesktopSession().empty() || !QFileInfo::exists(QStringLiteral("/usr/bin/xdotool"))) return;
    server_ = test::sharedHttpsServer();
    ASSERT_NE(server_, nullptr);
    scheme_ = GetParam();
    ui::ThemeWatcher::shared().pinScheme(scheme_);
    // Each test has its own paths on the shared server.
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server_->baseUrl() + prefix()));
    install_ = dir_.filePath(QStringLiteral("install"));
    // An install holds the launcher and the full program beside it.
    for (const char* name : {"kelvane", "kelvane-app"})
      ASSERT_TRUE(writeProgram(install_ + QStringLiteral("/versions/1.0.0/bin/") + QLatin1String(name), stub("1.0.0")));
    ASSERT_TRUE(QFile::link(QStringLiteral("versions/1.0.0"), install_ + QStringLiteral("/current")));
    // The release: the program and a blob that makes the download take a while when throttled.
    const QString release = dir_.filePath(QStringLiteral("release"));
    for (const char* name : {"kelvane", "kelvane-app"})
      ASSERT_TRUE(writeProgram(release + QStringLiteral("/bin/") + QLatin1String(name), stub("1.0.1", 1)));
    QByteArray blob(384 * 1024, '\0');
    QRandomGenerator(76).fillRange(reinterpret_cast<quint32*>(blob.data()), blob.size() / 4);
    QFile blobFile(release + QStringLiteral("/share/blob"));
    ASSERT_TRUE(QDir().mkpath(release + QStringLiteral("/share")) && blobFile.open(QIODevice::WriteOnly));
    blobFile.write(blob);
    blobFile.close();
    const QString key = dir_.filePath(QStringLiteral("update-key.pem"));
    ASSERT_TRUE(run(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", key}));
    QByteArray publicKey;
    ASSERT_TRUE(run(scriptPath(), {"--key", key, "--public-key"}, &publicKey));
    publicKey_ = QByteArray::fromBase64(publicKey.trimmed());
    ASSERT_EQ(publicKey_.size(), 32);
    const QString packagePath = dir_.filePath(QStringLiteral("kelvane-1.0.1.tar.gz"));
    QByteArray item;
    ASSERT_TRUE(run(scriptPath(), {"--key", key, "--url", packageUrl(), release, packagePath}, &item));
    QFile packageFile(packagePath);
    ASSERT_TRUE(packageFile.open(QIODevice::ReadOnly));
    package_ = packageFile.readAll();
    server_->set(prefix() + "/api/dist/appcast",
                 FakeResponse::bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                                     "xmlns:kelvane=\"https://kelvane.ai/xmlns/update\"><channel><title>K</title>" +
                                         item.toStdString() + "</channel></rss>",
                                     "application/rss+xml"));
    ready_ = true;
  }

  void TearDown() override {
    Preferences::standard().remove(QStringLiteral("ai.kelvane.apiBaseURL.v1"));
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
  }

  std::string prefix() const {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return "/" + name;
  }
  QString packageUrl() const {
    return QString::fromStdString(server_->baseUrl() + prefix() + "/dl/kelvane-1.0.1.tar.gz");
  }

  // The check answers with this policy; the package is served slowly unless told otherwise.
  void offer(const char* policy, bool forced, std::chrono::milliseconds pause = 0ms) {
    const std::string check = std::string("{\"has_update\":true,\"version\":\"1.0.1\",\"url\":\"") +
                              packageUrl().toStdString() + "\",\"size\":" + std::to_string(package_.size()) +
                              ",\"update_policy\":\"" + policy + "\",\"is_forced\":" + (forced ? "true" : "false") +
                              ",\"release_notes\":\"- Faster export of large PNG files\\n- <b>Sharper</b> "
                              "previews in the viewer\\n* Fixed a crash when a watched folder is removed\\n\\n"
                              "#12 Smaller AVIF output\"}";
    server_->set(prefix() + "/api/dist/check", FakeResponse::json(check));
    servePackage(package_, pause);
  }
  void servePackage(const QByteArray& bytes, std::chrono::milliseconds pause) {
    FakeResponse response = FakeResponse::bytes(bytes.toStdString(), "application/gzip");
    response.pause = pause;
    server_->set(prefix() + "/dl/kelvane-1.0.1.tar.gz", response);
  }

  UpdateDriverEnvironment environment(bool inInstall) {
    UpdateDriverEnvironment env;
    env.installRoot = install_;
    env.cacheFolder = dir_.filePath(QStringLiteral("cache/Kelvane/updates"));
    // Outside the install: a copy unpacked into the downloads.
    env.runningProgram = inInstall ? install_ + QStringLiteral("/versions/1.0.0/bin/kelvane")
                                   : dir_.filePath(QStringLiteral("Downloads/kelvane/bin/kelvane"));
    env.publicKey = publicKey_;
    env.hostVersion = QStringLiteral("1.0.0");
    env.pid = 4242;
    const QString feed = QString::fromStdString(server_->baseUrl() + prefix() + "/api/dist/appcast");
    env.feedURL = [feed](const QString&) { return QUrl(feed); };
    env.startDetached = [this](const QString& program, const QStringList& arguments) {
      started_ << program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
      return true;
    };
    env.quit = [this] { ++quits_; };
    return env;
  }

  // A main window with its own updater over the live check and our update layer.
  struct Window {
    std::unique_ptr<test::ConsoleModels> models;
    std::shared_ptr<UpdateFrameworkDriver> driver;
    std::unique_ptr<KVUpdaterService> service;
    std::unique_ptr<ConsoleView> console;
  };
  std::unique_ptr<Window> open(bool inInstall = true) {
    for (const char* key : {"ai.kelvane.autoCheckUpdates.v1", "ai.kelvane.offlineMode.v1",
                            "ai.kelvane.lastUpdateCheck.v1", "ai.kelvane.skippedUpdateVersions.v1"})
      Preferences::standard().remove(QString::fromLatin1(key));
    auto w = std::make_unique<Window>();
    w->models = std::make_unique<test::ConsoleModels>(true, scheme_);
    w->driver = std::make_shared<UpdateFrameworkDriver>(environment(inInstall));
    w->service = std::make_unique<KVUpdaterService>(KVUpdateFeed::live(), QStringLiteral("stable"), w->driver);
    w->console = w->models->console(w->service.get());
    w->console->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w->console.get(), 60000));
    EXPECT_TRUE(xdotool({"windowactivate", "--sync", QString::number(w->console->winId())}));
    return w;
  }
  // Waits until no check or download runs, so nothing is in flight when the window goes.
  static void settle(Window& w) {
    EXPECT_TRUE(waitUntil(
        [&] {
          const Kind k = w.service->phase().kind;
          return k != Kind::checking && k != Kind::downloading && k != Kind::verifying;
        },
        30000));
  }

  void shoot(Window& w, const QString& name, int settleMs = 450) {
    QTest::qWait(settleMs);  // springs and fades settle
    const QString scheme = scheme_ == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    EXPECT_TRUE(test::saveWindowScreenshot(w.console.get(), QStringLiteral("update"), name + '-' + scheme))
        << name.toStdString();
  }

  // The body on show once the modal has come to rest (while it moves, it is a picture).
  template <class Body>
  static Body* body(Window& w) {
    UpdateModalOverlay* overlay = w.console->updateModalOverlay();
    if (overlay->isAnimating() || !overlay->modal()->isVisible()) return nullptr;
    return qobject_cast<Body*>(overlay->modal()->body());
  }
  static bool modalGone(Window& w) { return w.console->updateModalOverlay()->isHidden(); }

  // After a restart: `current` names 1.0.1, the program there was started for this process, and
  // this one was asked to quit.
  void expectRelaunchedInto101() {
    ASSERT_TRUE(waitUntil([&] { return quits_ == 1; }, 10000));
    EXPECT_EQ(QFile::symLinkTarget(install_ + QStringLiteral("/current")),
              install_ + QStringLiteral("/versions/1.0.1"));
    ASSERT_EQ(started_.size(), 1);
    EXPECT_TRUE(started_[0].startsWith(install_ + QStringLiteral("/current/bin/kelvane --relaunched-from=4242")))
        << started_[0].toStdString();
  }

  bool ready_ = false;
  test::FakeApiServer* server_ = nullptr;
  ui::ColorScheme scheme_ = ui::ColorScheme::light;
  QTemporaryDir dir_;
  QString install_;
  QByteArray publicKey_;
  QByteArray package_;
  QStringList started_;
  int quits_ = 0;
};

#define REQUIRE_DESKTOP()                         \
  KELVANE_REQUIRE(test::missingDesktopSession()); \
  KELVANE_REQUIRE_TOOLS("xdotool", "openssl");    \
  ASSERT_TRUE(ready_)

TEST_P(UpdateSurfacesX11Test, ASoftUpdateFoundAtLaunchOffersItselfInTheBanner) {
  REQUIRE_DESKTOP();
  offer("soft", false);
  auto w = open();
  w->service->startupCheck();
  KVSoftUpdateBanner* banner = w->console->workspacePage()->findChild<KVSoftUpdateBanner*>();
  ASSERT_NE(banner, nullptr);
  ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && !banner->slide()->isAnimating(); }, 15000));
  EXPECT_EQ(banner->summaryText(), QStringLiteral("Faster export of large PNG files"));
  // Under the heading, above the output settings.
  EXPECT_LT(banner->mapTo(w->console.get(), QPoint()).y(),
            w->console->workspacePage()->toolbar()->mapTo(w->console.get(), QPoint()).y());
  shoot(*w, QStringLiteral("soft-banner"));

  ASSERT_TRUE(clickAt(banner->viewNotesButton()));
  ASSERT_TRUE(
      waitUntil([&] { return body<KVSoftUpdateDialogBody>(*w) && w->console->updateModalOverlay()->isVisible(); }));
  shoot(*w, QStringLiteral("soft-modal"));
  // A click beside the card closes it; the banner stays.
  ASSERT_TRUE(clickAt(w->console.get(), QPoint(30, w->console->height() - 30)));
  ASSERT_TRUE(waitUntil([&] { return !w->service->showUpdateModal() && modalGone(*w); }));
  EXPECT_TRUE(banner->isVisible());

  ASSERT_TRUE(clickAt(banner->skipButton()));
  ASSERT_TRUE(waitUntil([&] { return w->service->transientTip().has_value(); }));
  KVTransientTip* tip = w->console->updateCornerStack()->tip();
  ASSERT_TRUE(waitUntil([&] { return tip->isVisible() && !tip->slide()->isAnimating(); }));
  shoot(*w, QStringLiteral("skip-tip"), 150);
  // It clears itself.
  EXPECT_TRUE(waitUntil([&] { return !w->service->transientTip() && tip->isHidden(); }, 4000));

  // The next automatic check stays quiet about the skipped version.
  const std::size_t checks = server_->requests().size();
  w->service->recheckOnTimer();
  ASSERT_TRUE(waitUntil([&] { return server_->requests().size() > checks; }));
  settle(*w);
  EXPECT_EQ(w->service->phase().kind, Kind::idle);
  EXPECT_FALSE(w->service->showSoftBanner());
  EXPECT_FALSE(w->service->showUpdateModal());
  EXPECT_TRUE(banner->isHidden());
}

TEST_P(UpdateSurfacesX11Test, AManualCheckDownloadsVerifiesAndRestartsInto101) {
  REQUIRE_DESKTOP();
  offer("soft", false, 25ms);
  auto w = open();
  w->service->checkNow();
  ASSERT_TRUE(waitUntil([&] { return body<KVSoftUpdateDialogBody>(*w) != nullptr; }, 15000));
  ASSERT_TRUE(clickAt(body<KVSoftUpdateDialogBody>(*w)->updateButton()));
  ASSERT_TRUE(waitUntil(
      [&] {
        const KVUpdatePhase& p = w->service->phase();
        return p.kind == Kind::downloading && p.progress > 0.2;
      },
      15000));
  auto* progress = body<KVUpdateProgressBody>(*w);
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(progress->figures().isEmpty());
  shoot(*w, QStringLiteral("progress-downloading"), 100);
  ASSERT_TRUE(waitUntil([&] { return w->service->phase().kind == Kind::verifying; }, 30000));
  shoot(*w, QStringLiteral("progress-verifying"), 200);
  ASSERT_TRUE(waitUntil([&] { return w->service->phase().kind == Kind::readyToInstall; }, 30000));
  progress = body<KVUpdateProgressBody>(*w);
  ASSERT_NE(progress, nullptr);
  shoot(*w, QStringLiteral("progress-ready"));
  ASSERT_TRUE(clickAt(progress->restartNowButton()));
  expectRelaunchedInto101();
}

TEST_P(UpdateSurfacesX11Test, TheAboutPageFollowsAnUpdateFromItsCheckToTheRestart) {
  REQUIRE_DESKTOP();
  offer("soft", false, 25ms);
  auto w = open();
  // The header's gear opens the settings; the about tab's section checks for updates.
  ASSERT_TRUE(clickAt(w->console->header()->settingsButton()));
  ASSERT_TRUE(
      waitUntil([&] { return w->console->settingsModal() && !w->console->settingsLayer()->isAnimating(); }, 5000));
  SettingsModal* settings = w->console->settingsModal();
  ASSERT_NE(settings->row(KVSettingsTab::about), nullptr);
  ASSERT_TRUE(clickAt(settings->row(KVSettingsTab::about)));
  AboutPane* about = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (about = qobject_cast<AboutPane*>(settings->pane())) != nullptr; }));
  KVAboutUpdateSection* section = about->updateSection();
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(clickAt(section->actionControl()));
  // A manual check opens the offer over the settings; update now, then close it to watch the page.
  ASSERT_TRUE(waitUntil([&] { return body<KVSoftUpdateDialogBody>(*w) != nullptr; }, 15000));
  ASSERT_TRUE(clickAt(body<KVSoftUpdateDialogBody>(*w)->updateButton()));
  ASSERT_TRUE(waitUntil([&] { return body<KVUpdateProgressBody>(*w) != nullptr; }, 15000));
  ASSERT_TRUE(clickAt(w->console->updateModalOverlay()->modal()->closeButton()));
  ASSERT_TRUE(waitUntil([&] { return modalGone(*w); }));
  ASSERT_TRUE(waitUntil(
      [&] {
        const KVUpdatePhase& p = w->service->phase();
        return p.kind == Kind::downloading && p.progress > 0.2 && section->phaseRow() &&
               section->phaseRow()->action == AboutPhaseRow::Action::busy;
      },
      15000));
  shoot(*w, QStringLiteral("about-downloading"), 100);
  // Ready: the page offers the restart, which switches to 1.0.1 and starts it.
  ASSERT_TRUE(waitUntil(
      [&] {
        return w->service->phase().kind == Kind::readyToInstall && section->phaseRow() &&
               section->phaseRow()->action == AboutPhaseRow::Action::restart && !section->isAnimating();
      },
      30000));
  // Should the round's end bring the modal back with the restart in it, it is closed again once it
  // has come to rest.
  ASSERT_TRUE(waitUntil([&] { return modalGone(*w) || !w->console->updateModalOverlay()->isAnimating(); }));
  if (!modalGone(*w)) {
    ASSERT_TRUE(clickAt(w->console->updateModalOverlay()->modal()->closeButton()));
    ASSERT_TRUE(waitUntil([&] { return modalGone(*w); }));
  }
  shoot(*w, QStringLiteral("about-ready"));
  ASSERT_TRUE(clickAt(section->actionControl()));
  expectRelaunchedInto101();
}

TEST_P(UpdateSurfacesX11Test, AForcedUpdateStaysOpenThroughATamperedAndAMissingPackage) {
  REQUIRE_DESKTOP();
  offer("force", true);
  QByteArray tampered = package_;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x5a);
  servePackage(tampered, 0ms);
  auto w = open();
  w->service->startupCheck();
  ASSERT_TRUE(waitUntil([&] { return body<KVForceUpdateBody>(*w) != nullptr; }, 15000));
  UpdateModalOverlay* overlay = w->console->updateModalOverlay();
  EXPECT_EQ(overlay->modal()->closeButton(), nullptr);
  shoot(*w, QStringLiteral("forced-modal"));
  ASSERT_TRUE(clickAt(w->console.get(), QPoint(30, 30)));
  QTest::qWait(300);
  EXPECT_TRUE(w->service->showUpdateModal());
  EXPECT_TRUE(overlay->isVisible());

  ASSERT_TRUE(clickAt(body<KVForceUpdateBody>(*w)->updateButton()));
  ASSERT_TRUE(waitUntil([&] { return w->service->phase().kind == Kind::failedVerify; }, 30000));
  ASSERT_NE(body<KVUpdateFailureBody>(*w), nullptr);
  shoot(*w, QStringLiteral("forced-verify-failed"));
  ASSERT_TRUE(clickAt(body<KVUpdateFailureBody>(*w)->dismissButton()));  // "got it" does nothing here
  ASSERT_TRUE(clickAt(w->console.get(), QPoint(30, 30)));
  QTest::qWait(300);
  EXPECT_TRUE(w->service->showUpdateModal());

  // The package is gone now: the redownload fails with what the round received.
  server_->clear(prefix() + "/dl/kelvane-1.0.1.tar.gz");
  ASSERT_TRUE(clickAt(body<KVUpdateFailureBody>(*w)->retryButton()));
  ASSERT_TRUE(waitUntil([&] { return w->service->phase().kind == Kind::failedDownload; }, 30000));
  auto* failure = body<KVUpdateFailureBody>(*w);
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->cardTitle()->text().contains(formatByteCount(w->service->phase().received)));
  shoot(*w, QStringLiteral("forced-download-failed"));
  EXPECT_EQ(QFile::symLinkTarget(install_ + QStringLiteral("/current")), install_ + QStringLiteral("/versions/1.0.0"));
}

TEST_P(UpdateSurfacesX11Test, ASilentUpdateAnnouncesItselfWithTheToast) {
  REQUIRE_DESKTOP();
  offer("silent", false);
  auto w = open();
  w->service->startupCheck();
  KVUpdateReadyToast* toast = w->console->updateCornerStack()->toast();
  ASSERT_TRUE(waitUntil([&] { return toast->isVisible() && !toast->slide()->isAnimating(); }, 30000));
  EXPECT_FALSE(w->service->showUpdateModal());
  const QRect card = toast->cardRect().translated(toast->pos());
  EXPECT_EQ(w->console->width() - 1 - card.right(), 24);
  EXPECT_EQ(w->console->height() - 1 - card.bottom(), 24);
  shoot(*w, QStringLiteral("silent-toast"));
  ASSERT_TRUE(clickAt(toast->laterButton()));
  ASSERT_TRUE(waitUntil([&] { return toast->isHidden(); }));
  EXPECT_EQ(w->service->phase().kind, Kind::readyToInstall);
  EXPECT_EQ(QFile::symLinkTarget(install_ + QStringLiteral("/current")), install_ + QStringLiteral("/versions/1.0.0"));
}

// A copy unpacked outside the install: 立即更新 downloads nothing, and the card says the copy
// cannot replace itself and that its updates come from the download page, with no retry.
TEST_P(UpdateSurfacesX11Test, ACopyOutsideTheInstallSaysItCannotReplaceItself) {
  REQUIRE_DESKTOP();
  offer("soft", false);
  auto w = open(false);
  w->service->checkNow();
  ASSERT_TRUE(waitUntil([&] { return body<KVSoftUpdateDialogBody>(*w) != nullptr; }, 15000));
  ASSERT_TRUE(clickAt(body<KVSoftUpdateDialogBody>(*w)->updateButton()));
  ASSERT_TRUE(waitUntil([&] { return body<KVUpdateFailureBody>(*w) != nullptr; }, 15000));
  KVUpdateFailureBody* card = body<KVUpdateFailureBody>(*w);
  EXPECT_EQ(w->service->phase().kind, Kind::selfUpdateUnavailable);
  EXPECT_EQ(card->retryButton(), nullptr);
  ASSERT_NE(card->downloadLink(), nullptr);
  EXPECT_EQ(card->cardTitle()->text(), l10n::localizedString(QStringLiteral("desktop.update.selfElsewhereTitle")));
  auto* where = card->findChild<QLabel*>(QStringLiteral("updateFailureNote"));
  ASSERT_NE(where, nullptr);
  EXPECT_TRUE(where->text().contains(dir_.filePath(QStringLiteral("Downloads/kelvane/bin"))))
      << where->text().toStdString();
  shoot(*w, QStringLiteral("copy-elsewhere"));
  // No package was asked for.
  for (const std::string& path : server_->paths()) {
    if (path.starts_with(prefix())) {
      EXPECT_EQ(path.find("/dl/"), std::string::npos) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, UpdateSurfacesX11Test,
                         ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const auto& param) { return param.param == ui::ColorScheme::dark ? "dark" : "light"; });

}  // namespace
}  // namespace kelvane
