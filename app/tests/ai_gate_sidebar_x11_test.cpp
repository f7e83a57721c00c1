// The sidebar following the cloud image feature gate on a real display, the gate's configuration
// fetched by the program's own client over the shared transport from the fake API server on
// 127.0.0.1 (the account and cloud image services side by side), the 600-second rule timed by a
// virtual clock: signed in, the entry shows while the service says enabled; with the service
// saying disabled and the window activated again 600 seconds later, it goes; a service answering
// garbage keeps it hidden and leaves one warning line in the log. Screenshots in
// build/screenshots/ai/.
#include <QHBoxLayout>
#include <QTest>

#include "../../account/client/tests/account_client_testing.h"
#include "account_session.h"
#include "ai_feature_gate.h"
#include "api_cookie_jar.h"
#include "desktop_testing.h"
#include "fake_account_api.h"
#include "fake_ai_api.h"
#include "fake_api_qt.h"
#include "preferences.h"
#include "session_token_store.h"
#include "sidebar_testing.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

constexpr int kWaitMs = 60000;

// The fake service's configuration with the feature switched off.
constexpr const char* kDisabledConfig = R"({"enabled": false, "gate": {"state": "ready"},
  "tiers": [{"id": "fast", "points": 2}, {"id": "standard", "points": 4}, {"id": "hd", "points": 8}],
  "limits": {"max_count": 4, "max_refs": 4, "max_text_len": 1000, "max_upload_bytes": 20971520, "ref_max_edge": 2048},
  "catalog_version": "c1"})";

// A sidebar in a window beside a gate without a client of its own: its fetches go through the live
// client over the shared transport to the API base address of the preferences, the fake server.
struct GateWindow {
  GateWindow()
      : account(server, test::FakeAccountApi::Options{true, false, 0}, test::kAccountFixture),
        ai(server),
        theme(test::pinnedTheme(ui::ColorScheme::light)),
        clock(WallTime{} + 1000h),
        gate(std::nullopt, clock),
        sidebar(&shell, &activity, &gate, nullptr, theme.get()) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    KVAccountSessionServices services = KVAccountSessionServices::live();
    services.tokenStore = &tokens;
    session = std::make_unique<KVAccountSessionModel>(std::move(services));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&sidebar);
    layout->addStretch(1);
    window.setFixedSize(480, 560);
  }
  ~GateWindow() { clearApiCookies(); }

  bool signIn() {
    test::finish(session->sendEmailCode(QStringLiteral("ann@example.com")));
    if (!session->devCode()) return false;
    test::finish(session->emailLogin(QStringLiteral("ann@example.com"), *session->devCode()));
    return waitUntil([&] { return session->isSignedIn(); }, kWaitMs);
  }
  void activateGate() {
    KVAccountSession* source = session.get();
    gate.activate(source, &KVAccountSession::changed, [source] { return source->isSignedIn(); });
  }
  bool showsCloudImage() const {
    for (SidebarRow* row : sidebar.rows())
      if (row->feature() == KVFeature::aiImage) return true;
    return false;
  }
  // The configuration requests the server received, in order.
  std::vector<test::FakeRequest> configRequests() const {
    std::vector<test::FakeRequest> found;
    for (const auto& request : server.requests())
      if (request.path == "/api/ai/config") found.push_back(request);
    return found;
  }
  bool shot(const char* name) {
    QTest::qWait(150);  // the rebuilt rows are painted
    return test::saveWindowScreenshot(&window, QStringLiteral("ai"), QString::fromLatin1(name));
  }

  test::FakeApiServer server;
  test::FakeAccountApi account;
  test::FakeAIApi ai;
  InMemoryTokenStore tokens;
  std::unique_ptr<KVAccountSessionModel> session;
  std::unique_ptr<ui::ThemeWatcher> theme;
  VirtualClock clock;
  AIImageFeatureGate gate;
  AppShellState shell;
  test::FakeWatchActivity activity;
  QWidget window;
  Sidebar sidebar;  // destroyed before the window that holds it
};

// The window loses the focus (minimised, the application turns inactive) and is activated again,
// as a user returning to it does.
bool reactivate(QWidget& window) {
  const QString id = QString::number(window.winId());
  if (!test::xdotool({"windowminimize", "--sync", id})) return false;
  if (!waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, kWaitMs)) return false;
  return test::xdotool({"windowactivate", "--sync", id}) &&
         waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, kWaitMs);
}

int occurrences(const QString& text, const QString& part) { return static_cast<int>(text.count(part)); }

TEST(AIGateSidebarX11, SignedInTheEntryFollowsTheServiceConfiguration) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  test::programHome();
  GateWindow w;
  ASSERT_TRUE(w.signIn());
  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  EXPECT_FALSE(w.showsCloudImage());

  w.activateGate();
  ASSERT_TRUE(waitUntil([&] { return w.gate.isEnabled() && w.showsCloudImage(); }, kWaitMs));
  // The request went out through the shared transport: the session cookie from the shared jar and
  // the service's features header.
  auto requests = w.configRequests();
  ASSERT_EQ(requests.size(), 1u);
  bool withCookie = false;
  for (const auto& [name, value] : test::requestCookies(requests[0]))
    if (name == "kv_session" && !value.empty()) withCookie = true;
  EXPECT_TRUE(withCookie);
  EXPECT_EQ(test::requestHeader(requests[0], "X-Kelvane-AI-Features"), std::optional<std::string>("vector"));
  EXPECT_TRUE(w.shot("gate-signed-in-enabled"));

  // The service switches the feature off; the window comes back to the front 600 seconds after
  // the last fetch, and the gate asks again.
  w.ai.setConfig(kDisabledConfig);
  w.clock.advance(600s);
  ASSERT_TRUE(reactivate(w.window));
  ASSERT_TRUE(waitUntil([&] { return w.configRequests().size() == 2 && !w.showsCloudImage(); }, kWaitMs));
  ASSERT_TRUE(w.gate.config().has_value());
  EXPECT_FALSE(w.gate.config()->enabled);
  EXPECT_FALSE(w.gate.isEnabled());
  EXPECT_TRUE(w.shot("gate-disabled-after-600s"));
}

TEST(AIGateSidebarX11, GarbageFromTheServiceKeepsTheEntryHiddenWithOneWarning) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  const QString warning = QStringLiteral("AI 生图配置拉取失败，按关闭处理：");
  const int before = occurrences(test::loggedText(test::programHome()), warning);
  GateWindow w;
  ASSERT_TRUE(w.signIn());
  w.ai.mode("garbage");
  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  bool configured = false;
  QObject::connect(&w.gate, &AIImageFeatureGate::configChanged, [&configured] { configured = true; });

  w.activateGate();
  ASSERT_TRUE(waitUntil([&] { return configured; }, kWaitMs));
  EXPECT_EQ(w.configRequests().size(), 1u);
  EXPECT_FALSE(w.gate.config());
  EXPECT_FALSE(w.gate.isEnabled());
  EXPECT_FALSE(w.showsCloudImage());
  EXPECT_EQ(occurrences(test::loggedText(test::programHome()), warning), before + 1);
  EXPECT_TRUE(w.shot("gate-garbage-hidden"));
}

}  // namespace
}  // namespace kelvane
