// The onboarding window on a real display with a temporary home: screenshots of every step, light
// and dark (the integration step with its card not enabled, enabling and in manual mode), and the
// two-step form; xdotool clicks next, back, manual mode, one-click enable (the real registrar
// writes the menu files of a fake Nautilus and Thunar) and skip.
#include <QAbstractButton>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <set>

#include "file_manager_integration.h"
#include "finder_registrar.h"
#include "onboarding_testing.h"
#include "onboarding_view.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

// Runs the onboarding window against a real registrar whose files all lie in the temporary home.
// SetUp points the XDG variables there and lays out fake executables, makeRegistrar builds the
// registrar over them, and the tests walk the steps with pointer clicks, taking a screenshot at
// each state. clickButton and shoot first wait for the running transition to end. A failed ASSERT
// inside them returns only from the helper, so the tests wait for the state that each click should
// bring before going on.
bool writeExecutable(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0 &&
         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QAbstractButton* button(QWidget* root, const char* name) {
  return root->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Clicks the named button of the window once it is laid out and the last transition is over.
void clickButton(OnboardingWindow& window, const char* name) {
  ASSERT_TRUE(test::waitUntil([&] { return !window.view()->isTransitioning(); }, 3000));
  QTest::qWait(100);
  // Looked up afresh for each click, since the footer's buttons differ from step to step: the
  // forward button is next until the last step, where it is start.
  QAbstractButton* target = button(&window, name);
  ASSERT_NE(target, nullptr) << name;
  // xdotool returns once the click is sent, not once the window has handled it, so callers must
  // wait for the effect instead of checking it at once.
  ASSERT_TRUE(test::clickCentre(target)) << name;
}

void shoot(OnboardingWindow& window, const QString& name) {
  ASSERT_TRUE(test::waitUntil([&] { return !window.view()->isTransitioning(); }, 3000));
  QTest::qWait(200);
  // Only an EXPECT, so a screenshot that cannot be saved fails the test but lets the walk
  // continue.
  EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("onboarding"), name)) << name.toStdString();
}

class OnboardingX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TemporaryHome& home = test::programHome();
    // Only the home's folders count: nothing installed on this machine.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(home.at(QStringLiteral("system-data"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.at(QStringLiteral("system-config"))));
    // Without a current desktop, no desktop-specific mimeapps.list takes part in finding default
    // programs.
    qunsetenv("XDG_CURRENT_DESKTOP");
    bin = home.at(QStringLiteral("bin"));
    program = home.at(QStringLiteral("Apps/kelvane"));
    ASSERT_TRUE(writeExecutable(bin + QStringLiteral("/nautilus")));
    ASSERT_TRUE(writeExecutable(bin + QStringLiteral("/thunar")));
    ASSERT_TRUE(writeExecutable(program));
    // The helper lies beside the program, and the menu files are later expected to name it by
    // exactly this path.
    ASSERT_TRUE(writeExecutable(QFileInfo(program).path() + QStringLiteral("/kelvane-finder")));
    // Must follow the environment changes above, or the folders would be those of the real
    // session.
    folders = XdgFolders::fromEnvironment();
  }

  std::unique_ptr<KVFinderSyncRegistrar> makeRegistrar() {
    KVFinderSyncRegistrar::Environment environment;
    environment.integration = FileManagerIntegration::live(
        folders, {QStringLiteral("用 Kelvane 压缩"), QStringLiteral("转 WebP"), QStringLiteral("批量压缩")}, bin);
    // Answers success without opening anything, so no file manager window can cover the one under
    // test.
    environment.integration.openFolder = [](const QString&) { return true; };
    environment.programPath = program;
    environment.nonCanonical = [](const QString&) { return false; };
    return std::make_unique<KVFinderSyncRegistrar>(std::move(environment));
  }

  QString bin;
  QString program;
  XdgFolders folders;
};

TEST_F(OnboardingX11Test, ThreeStepsDrivenByClicksEnableTheIntegration) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xdg-mime");
  auto registrar = makeRegistrar();
  ASSERT_TRUE(registrar->hasBundledExtension());
  ASSERT_FALSE(registrar->isExtensionEnabled());
  // The order is enabled first, then bundled, as in FakeStatus::provider. Both lambdas hold a raw
  // pointer, so the registrar must outlive every window built from this status.
  const KVFinderExtensionStatus status{[r = registrar.get()] { return r->isExtensionEnabled(); },
                                       [r = registrar.get()] { return r->hasBundledExtension(); }};

  // The one-click enable waits at a gate so that the enabling state can be seen.
  std::atomic<bool> gateOpen{false};
  test::FakeCardServices fake;
  // The live services keep real scheduling and background work; only the three calls replaced
  // below are counted or held back. No file manager is restarted.
  FinderCardServices services = FinderCardServices::live();
  services.reconcileInBackground = [&fake] { ++fake.reconciles; };
  services.restartFileManagers = [&fake](QWidget*) { return ++fake.restarts, true; };
  // This loop blocks its thread until the gate opens, while the test goes on handling events and
  // taking a screenshot. It therefore has to run off the GUI thread, and the flag has to be
  // atomic.
  services.oneClickEnable = [&gateOpen, r = registrar.get()] {
    while (!gateOpen) QThread::msleep(10);
    return r->oneClickEnable();
  };

  // The kit's buttons follow the program's shared watcher: pin that one.
  ui::ThemeWatcher* theme = &ui::ThemeWatcher::shared();
  int finishes = 0;
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    theme->pinScheme(scheme);
    const QString suffix = scheme == ui::ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    OnboardingWindow window(
        status, 0, [&] { ++finishes; }, services, theme);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    window.activateWindow();
    ASSERT_EQ(window.view()->stepCount(), 3);
    shoot(window, QStringLiteral("three-steps-1-welcome") + suffix);
    clickButton(window, "next");
    ASSERT_TRUE(test::waitUntil([&] { return window.view()->step() == 1; }, 3000));
    shoot(window, QStringLiteral("three-steps-2-usage") + suffix);
    clickButton(window, "next");
    ASSERT_TRUE(test::waitUntil([&] { return window.view()->step() == 2; }, 3000));
    clickButton(window, "back");
    ASSERT_TRUE(test::waitUntil([&] { return window.view()->step() == 1; }, 3000));
    clickButton(window, "next");
    ASSERT_TRUE(test::waitUntil([&] { return window.view()->step() == 2; }, 3000));
    // Fetched only after the detour back to step 1, because leaving the step removes the card and
    // a pointer taken earlier would dangle.
    FinderExtensionStatusCard* card = window.view()->statusCard();
    ASSERT_NE(card, nullptr);
    test::settle();
    EXPECT_EQ(card->shown(), FinderExtensionStatusCard::Shown::notEnabled);
    shoot(window, QStringLiteral("three-steps-3-finder-not-enabled") + suffix);

    clickButton(window, "manualMode");
    ASSERT_TRUE(test::waitUntil([&] { return card->inManualMode(); }, 3000));
    shoot(window, QStringLiteral("three-steps-3-finder-manual") + suffix);

    // The first round leaves the gate open, so it is closed again before the click; otherwise the
    // second round could pass the enabling state unseen.
    gateOpen = false;
    clickButton(window, "oneClickEnable");
    ASSERT_TRUE(test::waitUntil([&] { return card->isEnabling(); }, 3000));
    shoot(window, QStringLiteral("three-steps-3-finder-enabling") + suffix);
    gateOpen = true;
    ASSERT_TRUE(test::waitUntil([&] { return card->isEnabled(); }, 15000));
    shoot(window, QStringLiteral("three-steps-3-finder-enabled") + suffix);
    // The menu files of both file managers now name our helper.
    std::set<FileManager> managers;
    // A managed file without a manager must start the program itself, while one that belongs to a
    // file manager must start the helper. Comparing the whole set afterwards also rules out a
    // manager that was not set up.
    for (const ManagedFile& file : findManagedFiles(folders)) {
      if (file.manager) managers.insert(*file.manager);
      EXPECT_EQ(file.program, file.manager ? QFileInfo(program).path() + QStringLiteral("/kelvane-finder") : program);
    }
    EXPECT_EQ(managers, (std::set<FileManager>{FileManager::nautilus, FileManager::thunar}));
    EXPECT_TRUE(registrar->isExtensionEnabled());

    // The counter runs on across both rounds, so each compares with its own starting value: 0 to 1
    // by skip in light, 1 to 2 by start in dark.
    const int before = finishes;
    clickButton(window, scheme == ui::ColorScheme::light ? "skip" : "start");
    EXPECT_TRUE(test::waitUntil([&] { return finishes == before + 1; }, 3000));

    // Registered from scratch again in the next round.
    for (const ManagedFile& file : findManagedFiles(folders)) ASSERT_TRUE(removeManagedFile(file, folders));
    // The default-program entries live in this file, apart from the managed files, so it is
    // removed as well. The assertion after it proves that the next round starts not enabled and
    // thus with three steps again.
    QFile::remove(test::programHome().at(QStringLiteral("config/mimeapps.list")));
    ASSERT_FALSE(registrar->isExtensionEnabled());
  }
  // One reconcile for each of the two colour schemes.
  EXPECT_EQ(fake.reconciles, 2);
}

TEST_F(OnboardingX11Test, TwoStepsWhenNothingNeedsEnabling) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  test::FakeStatus status;
  // Without an extension there is nothing to enable, so the integration step is left out whatever
  // the enabled flag says.
  status.extension = false;
  test::FakeCardServices fake;
  ui::ThemeWatcher* theme = &ui::ThemeWatcher::shared();
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    theme->pinScheme(scheme);
    const QString suffix = scheme == ui::ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    // Declared inside the loop, unlike in the three-step test, so each round expects exactly 1.
    int finishes = 0;
    OnboardingWindow window(
        status.provider(), 0, [&] { ++finishes; }, fake.services(), theme);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    window.activateWindow();
    ASSERT_EQ(window.view()->stepCount(), 2);
    shoot(window, QStringLiteral("two-steps-1-welcome") + suffix);
    clickButton(window, "next");
    ASSERT_TRUE(test::waitUntil([&] { return window.view()->step() == 1; }, 3000));
    EXPECT_NE(button(&window, "start"), nullptr);
    shoot(window, QStringLiteral("two-steps-2-usage") + suffix);
    // Skip is still offered on the last step, next to start, and finishes from there too.
    clickButton(window, "skip");
    EXPECT_TRUE(test::waitUntil([&] { return finishes == 1; }, 3000));
  }
}

}  // namespace
}  // namespace kelvane
