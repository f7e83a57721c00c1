// The wallet on a real desktop (scripts/x11-session) against the fake cloud image service with the
// live client: a header holding the chip with the fixture's points in light and dark; a real click
// opening the panel (balance, bar and cards, prices, five recent entries and the "all" link), the
// link asking the service once for the page after the cursor; a turn freezing 20 points and then
// charged 20; another account signing in and seeing only its own points. Screenshots under
// build/screenshots/ai/wallet/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWindow>

#include "ai_controls.h"
#include "ai_wallet_chip.h"
#include "ai_wallet_fakes.h"
#include "ai_wallet_panel.h"
#include "desktop_testing.h"
#include "fake_ai_api.h"
#include "fake_api_server.h"
#include "l10n.h"
#include "locations.h"
#include "preferences.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-wallet-x11-test", [] { test::programHome(); });

using test::waitUntil;
constexpr int kWait = 60000;

QJsonObject fixture() {
  QFile file(QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) +
             QStringLiteral("/ai/wallet/tests/wallet_fixture.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

std::string compact(const QJsonValue& value) {
  return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

// A real click at `point` of `widget` (its centre by default), from the corner so that the move
// always goes somewhere.
bool clickOn(QWidget* widget, std::optional<QPoint> point = std::nullopt) {
  const QPoint at = widget->mapToGlobal(point.value_or(widget->rect().center()));
  return test::xdotool({"mousemove", "0", "0"}) &&
         test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Whether the popup stands where a pointer aimed from Qt's geometry lands. Rows that have just
// arrived reach the popup's size over two posted layout passes (the ledger section's, then the
// popup's); the grown popup no longer fits under the chip and is moved up, which takes the "all"
// link with it. So: the listed rows lie inside the popup, and the X server and Qt's window have
// the popup where the widget is.
bool settled(AIWalletPanel* panel) {
  const QListView* list = panel->ledgerList();
  return list->isVisible() && list->mapTo(panel, QPoint(0, list->height())).y() <= panel->height() &&
         panel->windowHandle() && panel->windowHandle()->geometry() == panel->geometry() &&
         test::serverGeometry(panel) == panel->geometry();
}

// The service, the page's view model over the live client and a header strip with the chip.
struct Desk {
  test::FakeApiServer server;
  test::FakeAIApi api{server, QJsonDocument(fixture()).toJson(QJsonDocument::Compact).toStdString()};
  QTemporaryDir folder;
  test::ScriptedStreams streams;
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher()};
  std::unique_ptr<AIImageFeatureGate> gate;
  std::unique_ptr<AIImageViewModel> model;
  QWidget header;
  AIWalletChipHost* host = nullptr;

  Desk() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    gate = std::make_unique<AIImageFeatureGate>(AIImageClient::live());
    AIImageViewModel::Parts parts;
    parts.gate = gate.get();
    parts.client = AIImageClient::live();
    parts.cache = &cache;
    parts.streamer = streams.streamer();
    model = std::make_unique<AIImageViewModel>(std::move(parts));
    header.setFixedSize(520, 56);
    header.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&header);
    row->setContentsMargins(16, 11, 16, 11);
    row->addStretch(1);
    host = new AIWalletChipHost(
        *model, [] { return true; }, {}, &header);
    row->addWidget(host);
  }
  // Fetches the configuration and the wallet, and shows the header with the chip.
  bool open() {
    QSignalSpy applied(gate.get(), &AIImageFeatureGate::configChanged);
    gate->refetch(true);
    if (!waitUntil([&] { return !applied.isEmpty(); }, kWait) || !host->chip()) return false;
    QCoro::Task<> refresh = model->wallet().refresh();
    Q_UNUSED(refresh);
    if (!waitUntil([&] { return model->wallet().balance().has_value(); }, kWait)) return false;
    header.show();
    header.activateWindow();
    return QTest::qWaitForWindowExposed(&header, 60000) && waitUntil([&] { return header.isActiveWindow(); }, kWait);
  }
  std::vector<QString> ledgerTargets() const {
    std::vector<QString> targets;
    for (const test::FakeRequest& request : server.requests())
      if (request.path == "/api/ai/wallet/ledger") targets.push_back(QString::fromStdString(request.target));
    return targets;
  }
  void paintHeader(ui::ColorScheme scheme) {
    QPalette palette = header.palette();
    palette.setColor(QPalette::Window,
                     scheme == ui::ColorScheme::dark ? QColor(0x0E, 0x13, 0x1B) : QColor(0xF4, 0xF6, 0xFA));
    header.setPalette(palette);
  }
};

void useScheme(ui::ColorScheme scheme) { ui::ThemeWatcher::shared().pinScheme(scheme); }

TEST(AIWalletX11, TheChipShowsThePointsAndItsPanelPagesTheLedger) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString suffix = scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    SCOPED_TRACE(suffix.toStdString());
    useScheme(scheme);
    Desk desk;
    desk.paintHeader(scheme);
    ASSERT_TRUE(desk.open());
    AIWalletChip* chip = desk.host->chip();
    EXPECT_EQ(chip->amountText(), QStringLiteral("1,250"));
    ASSERT_TRUE(waitUntil([&] { return !chip->rolling(); }, kWait));
    EXPECT_TRUE(test::saveWindowScreenshot(&desk.header, "ai/wallet", "chip-" + suffix));

    ASSERT_TRUE(clickOn(chip));
    ASSERT_TRUE(waitUntil([&] { return chip->panel() && desk.model->wallet().ledger().size() == 5; }, kWait));
    AIWalletPanel* panel = chip->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
    EXPECT_EQ(panel->amountLabel()->text(), QStringLiteral("1,250"));
    EXPECT_EQ(panel->cardPoints(0), QStringLiteral("200"));
    EXPECT_EQ(panel->cardPoints(1), QStringLiteral("50"));
    EXPECT_EQ(panel->cardPoints(2), QStringLiteral("1,000"));
    // The configuration's tiers set the image price (it names no extra-reference price); the
    // wallet's list, which has one, the vectorisation price.
    ASSERT_EQ(panel->priceCellTexts().size(), 2u);
    EXPECT_EQ(panel->priceCellTexts()[0].first, QStringLiteral("4"));
    EXPECT_EQ(panel->priceCellTexts()[1].first, QStringLiteral("6"));
    EXPECT_EQ(panel->ledgerModel()->rowCount(), 5);
    ASSERT_TRUE(panel->allLink()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return settled(panel); }, kWait));
    QTest::qWait(50);  // the popup's first frame
    EXPECT_TRUE(test::saveWindowScreenshot(panel, "ai/wallet", "panel-" + suffix));

    // "All": the list of every loaded entry, one request for the page after the first cursor.
    ASSERT_TRUE(clickOn(panel->allLink()));
    ASSERT_TRUE(waitUntil([&] { return desk.model->wallet().ledger().size() >= 25; }, kWait));
    const std::vector<QString> targets = desk.ledgerTargets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(std::count_if(targets.begin(), targets.end(),
                            [](const QString& target) { return target.contains(QStringLiteral("before=l05")); }),
              1);
    EXPECT_TRUE(panel->ledgerList()->isVisible());
    EXPECT_LE(panel->ledgerList()->height(), AIWalletPanel::kListCap);
    QTest::qWait(50);
    EXPECT_TRUE(test::saveWindowScreenshot(panel, "ai/wallet", "ledger-all-" + suffix));
    // A click elsewhere (the header's far end, which the popup never covers) closes the popup and
    // the flag with it.
    ASSERT_TRUE(clickOn(&desk.header, QPoint(12, 12)));
    ASSERT_TRUE(waitUntil([&] { return !chip->panel(); }, kWait));
    EXPECT_FALSE(desk.model->published().walletPanelOpen);
  }
  useScheme(ui::ColorScheme::light);
}

TEST(AIWalletX11, ATurnFreezesAndSettlesItsPointsAndAnotherAccountSeesOnlyItsOwn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  useScheme(ui::ColorScheme::light);
  Desk desk;
  desk.paintHeader(ui::ColorScheme::light);
  ASSERT_TRUE(desk.open());
  AIWalletChip* chip = desk.host->chip();
  ASSERT_TRUE(waitUntil([&] { return !chip->rolling(); }, kWait));
  AIWalletStore& wallet = desk.model->wallet();

  // Drawing with 20 frozen: the ring pulses and the tag names 20.
  AITurnUIState drawing;
  drawing.phase = AITurnPhase::drawing;
  drawing.plan = AIPlanUI{};
  drawing.plan->frozenPoints = 20;
  drawing.balance = AIBalance{1230, 20, wallet.balance()->buckets, wallet.balance()->expiringSoon};
  AITurnUIState thinking;
  wallet.applyTurnChange(thinking, drawing);
  EXPECT_EQ(wallet.chipMark(), AIWalletChipMark::frozen(20));
  EXPECT_TRUE(chip->ringPulsing());
  EXPECT_EQ(chip->tagText(), l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.frozenTag"), {"20"}));
  QTest::qWait(700);  // half a pulse, so that the ring shows
  EXPECT_TRUE(test::saveWindowScreenshot(&desk.header, "ai/wallet", "frozen"));

  // Done with 20 charged: "−20" floats up and the settled tag shows until 1.5 s have passed.
  AITurnUIState done = drawing;
  done.phase = AITurnPhase::done;
  done.chargedPoints = 20;
  done.balance = AIBalance{1230, 0, wallet.balance()->buckets, wallet.balance()->expiringSoon};
  wallet.applyTurnChange(drawing, done);
  ASSERT_EQ(chip->floats().size(), 1u);
  EXPECT_EQ(chip->floats().front()->text(), QString(QChar(0x2212)) + QStringLiteral("20"));
  EXPECT_EQ(chip->tagText(), l10n::localizedString(QStringLiteral("desktop.aiimage.wallet.settledTag"), {"20"}));
  EXPECT_FALSE(chip->ringPulsing());
  QTest::qWait(150);
  EXPECT_TRUE(test::saveWindowScreenshot(&desk.header, "ai/wallet", "settled"));
  ASSERT_TRUE(waitUntil([&] { return chip->tagText().isEmpty() && chip->floats().empty(); }, kWait));
  EXPECT_EQ(wallet.chipMark(), AIWalletChipMark::none());
  EXPECT_EQ(chip->amountText(), QStringLiteral("1,230"));

  // Signed out, then the second account. A refresh of the first account, answered slowly, is on
  // its way when the account changes: its reply is dropped whenever it comes (the store's test
  // holds the order fixed), and the chip shows the second account's points only.
  auto walletRequests = [&] {
    const auto requests = desk.server.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const test::FakeRequest& request) { return request.path == "/api/ai/wallet"; });
  };
  const auto before = walletRequests();
  desk.api.mode("slow");
  QCoro::Task<> stale = wallet.refresh();
  ASSERT_TRUE(waitUntil([&] { return walletRequests() > before; }, kWait));
  desk.model->accountChanged(std::nullopt);
  EXPECT_EQ(chip->amountText(), QStringLiteral("0"));
  desk.api.mode("off");
  desk.api.setWallet(compact(fixture().value(QLatin1String("second_wallet"))));
  desk.model->accountChanged(QStringLiteral("139****0002"));
  QCoro::Task<> second = wallet.refresh();
  ASSERT_TRUE(waitUntil([&] { return stale.isReady() && second.isReady(); }, kWait));
  EXPECT_EQ(chip->amountText(), QStringLiteral("37"));
  EXPECT_EQ(wallet.balance()->available, 37);
  EXPECT_TRUE(test::saveWindowScreenshot(&desk.header, "ai/wallet", "second-account"));
}

}  // namespace
}  // namespace kelvane
