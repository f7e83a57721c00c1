// The preparation window offscreen, over the scripted service: the frame it takes for a sheet on
// each side (and held on the screen), Escape handed to the owner, the close button against a close
// by the program, the downloading content, events of another request, and which windows count as
// the window's own.
#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include "clock.h"
#include "desktop_testing.h"
#include "fake_system_translation.h"
#include "l10n.h"
#include "prep_window.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("translate_prep_window_test", [] { test::programHome(); });

using Side = TranslatePrepPlacement::Side;
using Kind = TranslatePrepareEvent::Kind;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

TEST(TranslatePrepWindow, TheWindowGrowsAwayFromTheOverlayForALargeSheet) {
  // y points up: a base frame 300 × 130 whose bottom edge is at 400 and top edge at 530.
  const QRectF base(500, 400, 300, 130);
  const QRectF visible(0, 0, 1920, 1080);
  const QSizeF sheet(400, 300);
  struct Row {
    Side side;
    QRectF frame;
  };
  const Row rows[] = {
      {Side::right, QRectF(500, 530 - 344, 432, 344)},          // left and top edges kept
      {Side::left, QRectF(800 - 432, 530 - 344, 432, 344)},     // right and top edges kept
      {Side::below, QRectF(650 - 216, 530 - 344, 432, 344)},    // centred, top kept
      {Side::overlap, QRectF(650 - 216, 530 - 344, 432, 344)},  // as below
      {Side::above, QRectF(650 - 216, 400, 432, 344)},          // centred, bottom kept
  };
  for (const Row& row : rows)
    EXPECT_EQ(prepWindowFrameForSheet(base, sheet, 28, row.side, visible), row.frame) << int(row.side);
  // A sheet with room to spare leaves the base frame.
  EXPECT_EQ(prepWindowFrameForSheet(base, QSizeF(260, 80), 28, Side::right, visible), base);
  // Held inside the screen; larger than it, the screen's left and bottom edges are kept.
  EXPECT_EQ(prepWindowFrameForSheet(QRectF(1800, 20, 300, 130), sheet, 28, Side::right, visible),
            QRectF(1920 - 432, 0, 432, 344));
  EXPECT_EQ(prepWindowFrameForSheet(base, QSizeF(2000, 1200), 28, Side::below, visible), QRectF(0, 0, 2032, 1244));
}

struct Rig {
  VirtualClock clock{WallTime(std::chrono::hours(1000))};
  std::shared_ptr<test::FakeSystemTranslation> service;
  SheetRegistry sheets;
  QWidget overlay;
  std::unique_ptr<TranslatePrepWindowController> window;
  std::vector<TranslatePrepareEvent> forwarded;
  int userClosed = 0;
  int escapes = 0;

  Rig() {
    service =
        std::make_shared<test::FakeSystemTranslation>(QStringList{QStringLiteral("en"), QStringLiteral("de")}, &clock);
    // A preparation that never ends by itself.
    service->prepareWith = [this](QWidget*, const KVTranslationConfig&) -> QCoro::Task<std::expected<void, QString>> {
      co_await test::after(&clock, std::chrono::hours(1));
      co_return std::expected<void, QString>();
    };
    TranslatePrepareServices s;
    s.service = service;
    s.scheduler = &clock;
    s.clock = &clock;
    s.sheets = &sheets;
    window = std::make_unique<TranslatePrepWindowController>(std::move(s), ui::ColorScheme::light);
    window->onEvent = [this](const TranslatePrepareEvent& event) { forwarded.push_back(event); };
    window->onUserClosed = [this] { ++userClosed; };
    window->onEscape = [this] { ++escapes; };
    overlay.setGeometry(40, 60, 300, 200);
    overlay.show();
  }
  ~Rig() {
    window.reset();
    clock.advance(std::chrono::hours(2));
  }
  TranslatePrepareRequest open() {
    const TranslatePrepareRequest request{QUuid::createUuid(), KVLanguage(QStringLiteral("en")),
                                          KVLanguage(QStringLiteral("de"))};
    window->open(request, QStringLiteral("英语和德语"), QGuiApplication::primaryScreen(), &overlay,
                 overlay.geometry().adjusted(18, 18, -18, -18));
    QCoreApplication::processEvents();
    return request;
  }
};

TEST(TranslatePrepWindow, OpensBesideTheOverlayWithTheLanguagesAndFollowsTheDownload) {
  Rig rig;
  const TranslatePrepareRequest request = rig.open();
  TranslatePrepPanel* panel = rig.window->panel();
  ASSERT_TRUE(panel && panel->isVisible());
  EXPECT_EQ(panel->windowTitle(), text("desktop.screenshot.translate.prep.windowTitle"));
  EXPECT_EQ(rig.window->side(), Side::right);
  EXPECT_GE(rig.window->baseFrame().left(), rig.overlay.geometry().right() - 18);
  EXPECT_EQ(rig.window->driver()->activeRequest(), request);
  auto* view = panel->findChild<TranslatePrepWindowView*>();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title(), text("desktop.screenshot.translate.prep.helperTitle"));
  EXPECT_EQ(view->body(), l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.helperLangs"),
                                                {QStringLiteral("英语和德语")}));
  EXPECT_FALSE(view->progress()->isVisibleTo(panel));
  // Sized for the downloading content from the start: the switch does not grow it.
  const QSize before = panel->size();

  // An event of another request changes nothing and is not passed on.
  TranslatePrepareRequest other = request;
  other.id = QUuid::createUuid();
  rig.window->handle(other, TranslatePrepareEvent{other.id, Kind::downloadStarted, {}, TranslatePrepOutcome::failed});
  EXPECT_FALSE(rig.window->state().downloading());
  EXPECT_TRUE(rig.forwarded.empty());

  rig.window->handle(request,
                     TranslatePrepareEvent{request.id, Kind::downloadStarted, {}, TranslatePrepOutcome::failed});
  EXPECT_TRUE(rig.window->state().downloading());
  EXPECT_EQ(view->title(), text("desktop.screenshot.translate.prep.helperDownloadingTitle"));
  EXPECT_EQ(view->body(), text("desktop.screenshot.translate.prep.helperDownloadingBody"));
  EXPECT_TRUE(view->progress()->isVisibleTo(panel));
  EXPECT_EQ(rig.forwarded.size(), 1u);
  QCoreApplication::processEvents();
  EXPECT_EQ(panel->size(), before);

  // Opening again keeps the window where it is and points it at the new request.
  const QRect frame = panel->frameGeometry();
  const TranslatePrepareRequest again = rig.open();
  EXPECT_EQ(rig.window->panel(), panel);
  EXPECT_EQ(panel->frameGeometry(), frame);
  EXPECT_EQ(rig.window->driver()->activeRequest(), again);
  EXPECT_FALSE(rig.window->state().downloading());
}

TEST(TranslatePrepWindow, EscapeGoesToTheOwnerAndTheCloseButtonStopsThePreparation) {
  Rig rig;
  rig.open();
  TranslatePrepPanel* panel = rig.window->panel();
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_EQ(rig.escapes, 1);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(rig.userClosed, 0);

  // The close button: the request is cleared and the owner told.
  TranslatePrepareDriver* driver = rig.window->driver();
  panel->close();
  EXPECT_EQ(rig.userClosed, 1);
  EXPECT_FALSE(rig.window->panel());
  EXPECT_FALSE(driver->activeRequest());
  EXPECT_FALSE(rig.window->frameIncludingSheets());

  // Closed by the program: an attached sheet ends first, and the owner is not told.
  rig.open();
  QDialog sheet(rig.window->panel());
  sheet.setWindowModality(Qt::WindowModal);
  rig.sheets.attach(rig.window->panel(), &sheet);
  sheet.show();
  rig.window->close();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
  EXPECT_EQ(rig.userClosed, 1);
  EXPECT_FALSE(rig.window->panel());
}

TEST(TranslatePrepWindow, OwnsItsPanelItsSheetsAndWhatHangsFromThem) {
  Rig rig;
  const TranslatePrepareRequest request = rig.open();
  TranslatePrepPanel* panel = rig.window->panel();
  auto* reported = new QDialog(panel);
  reported->resize(400, 300);
  rig.sheets.attach(panel, reported);
  reported->show();
  rig.window->handle(
      request, TranslatePrepareEvent{request.id, Kind::sheetPresented, QSizeF(400, 300), TranslatePrepOutcome::failed});
  // The panel grew for the sheet and returns to its base when the sheet goes.
  EXPECT_GE(panel->frameGeometry().width(), 432);
  EXPECT_TRUE(rig.window->frameIncludingSheets()->contains(reported->frameGeometry()));
  auto* related = new QWidget(reported, Qt::Tool);
  related->show();
  auto* unreported = new QDialog(panel);
  rig.sheets.attach(panel, unreported);
  unreported->show();
  QWidget stranger;
  stranger.show();
  EXPECT_TRUE(rig.window->ownsWindow(panel->windowHandle()));
  EXPECT_TRUE(rig.window->ownsWindow(reported->windowHandle()));
  EXPECT_TRUE(rig.window->ownsWindow(related->windowHandle()));
  EXPECT_TRUE(rig.window->ownsWindow(unreported->windowHandle()));
  EXPECT_FALSE(rig.window->ownsWindow(stranger.windowHandle()));
  EXPECT_FALSE(rig.window->ownsWindow(rig.overlay.windowHandle()));

  unreported->hide();
  reported->hide();
  rig.sheets.detach(reported);
  rig.window->handle(request,
                     TranslatePrepareEvent{request.id, Kind::sheetDismissed, {}, TranslatePrepOutcome::failed});
  EXPECT_EQ(panel->frameGeometry(), rig.window->baseFrame());
  const QWindow* own = panel->windowHandle();
  rig.window->close();
  EXPECT_FALSE(rig.window->ownsWindow(own));
}

}  // namespace
}  // namespace kelvane
