// The WeChat QR pane through every state of an attempt, the session's client answering from a
// script on a virtual clock and the code's picture served by a local server; both schemes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>

#include "../../../session/tests/session_testing.h"
#include "../../tests/views_testing.h"
#include "fake_api_qt.h"
#include "wechat_login_pane.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using State = WechatLoginPane::State;
using test::SessionRig;
using test::Stage;

// Encodes a 120 by 120 picture of one colour in memory. One flat colour survives scaling, and PNG
// is lossless, so a sampled pixel tells which picture is on show.
std::string pngOf(QColor colour) {
  QImage image(120, 120, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

const char* schemeName(ui::ColorScheme scheme) { return scheme == ui::ColorScheme::dark ? "dark" : "light"; }

// Puts the pane on a stage with a scripted session. Two kinds of time meet here: the session's
// answers wait on the rig's virtual clock, while pictures come over real local HTTP and need a
// real wait.
struct Pane {
  explicit Pane(ui::ColorScheme scheme) : theme(test::pinnedTheme(scheme)) {
    server.set("/qr/one.png", test::FakeResponse::bytes(pngOf(QColor("#202020")), "image/png"));
    server.set("/qr/two.png", test::FakeResponse::bytes(pngOf(QColor("#404040")), "image/png"));
    // Delivered successfully and labelled as PNG, so the failure comes from decoding the body and
    // not from the transfer.
    server.set("/qr/garbage.png", test::FakeResponse::bytes("<html>no picture</html>", "image/png"));
    rig.fake.wechatQrcode.answer = code("one");
    // One virtual second of delay holds the pane in its loading state until the test moves the
    // clock.
    rig.fake.wechatQrcode.delay = 1s;
    // Polls answer "pending" by default, so the attempt stays put until a test scripts another
    // answer.
    rig.fake.wechatCheck.answer = KVWechatCheckResult{KVWechatCheckResult::Pending{}};
    pane = new WechatLoginPane(*rig.session, theme.get());
    pane->setFixedSize(300, 320);
    stage = std::make_unique<Stage>(pane);
  }
  // The name serves as both the code's identifier and its picture's file: `code("two")` points at
  // `/qr/two.png` on the local server.
  KVWechatQrCode code(const char* name) {
    return {QString::fromLatin1(name), QString::fromStdString(server.baseUrl() + "/qr/" + name + ".png"), 300};
  }
  // Lets the poll after the next pause answer `check`.
  void poll(KVWechatCheckResult check) {
    // The answer goes in before the clock moves, since the poll runs during the advance and would
    // otherwise get the previous one.
    rig.fake.wechatCheck.answer = check;
    rig.fake.clock.advance(1500ms);
  }
  // Waits for the code's picture after the session published its address.
  bool codeArrives() {
    // The spy exists before the clock moves, so a picture that settles early is still counted.
    QSignalSpy settled(pane, &WechatLoginPane::codeSettled);
    rig.fake.clock.advance(1s);
    return test::waitUntil([&] { return settled.count() > 0; }, 60000);
  }
  QColor at(QPointF point) const { return pane->grab().toImage().pixelColor(point.toPoint()); }
  void shot(const char* state) {
    test::saveGrab(
        &stage->window,
        QStringLiteral("signin-qr-%1-%2").arg(QLatin1String(state), QLatin1String(schemeName(theme->scheme()))));
  }

  test::FakeApiServer server;
  SessionRig rig;
  std::unique_ptr<ui::ThemeWatcher> theme;
  WechatLoginPane* pane;
  // Declared last and so destroyed first, while the theme and the session that the pane refers to
  // still exist.
  std::unique_ptr<Stage> stage;
};

TEST(WechatLoginPane, FollowsTheAttemptThroughEveryStateInBothSchemes) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    SCOPED_TRACE(schemeName(scheme));
    const bool dark = scheme == ui::ColorScheme::dark;
    Pane p(scheme);
    ASSERT_TRUE(p.stage->shown);
    const QRectF card = p.pane->cardRect();
    // `cardEdge` is 5 inside the card's left edge at mid height, in the white margin beside the
    // code.
    const QPointF centre = card.center(), cardEdge(card.left() + 5, card.center().y());
    const auto nearWhite = [](const QColor& c) { return test::near(c, Qt::white, 8); };

    p.rig.session->startWechatLogin();
    EXPECT_EQ(p.pane->state(), State::loading);
    EXPECT_EQ(p.pane->codeLook(), WechatLoginPane::CodeLook::placeholder);
    EXPECT_EQ(p.pane->captionLines().size(), 1);
    EXPECT_FALSE(p.pane->refreshButton()->isVisible());
    // The point 20 in from the card's corner lies within the code's square. It is sampled again in
    // later states to tell what is painted there.
    EXPECT_TRUE(test::near(p.at(card.topLeft() + QPointF(20, 20)), QColor("#EFF3F9")));
    // The card stays white in both schemes.
    EXPECT_TRUE(nearWhite(p.at(cardEdge))) << p.at(cardEdge).name().toStdString();
    // Under the card: the blue glow in the light scheme only.
    const QColor below = p.at(QPointF(centre.x(), card.bottom() + 10));
    // One check serves both schemes: in light, blue must exceed red by more than 6, and in dark it
    // must not. Blue 245 over red 230 passes in light and would fail in dark.
    EXPECT_EQ(below.blue() > below.red() + 6, !dark) << below.name().toStdString();
    p.shot("loading");

    ASSERT_TRUE(p.codeArrives());
    EXPECT_EQ(p.pane->state(), State::pending);
    EXPECT_EQ(p.pane->codeLook(), WechatLoginPane::CodeLook::picture);
    EXPECT_EQ(p.pane->codePicture().size(), QSize(WechatLoginPane::kCode, WechatLoginPane::kCode));
    EXPECT_TRUE(test::near(p.at(card.topLeft() + QPointF(20, 20)), QColor("#202020")));
    // The logo badge over the code's centre is white around the mark.
    EXPECT_TRUE(nearWhite(p.at(centre + QPointF(-25, 0))));
    p.shot("pending");

    p.poll(KVWechatCheckResult{KVWechatCheckResult::Scanned{}});
    // No real wait is needed after a poll: the scripted answer is delivered while the virtual
    // clock advances.
    EXPECT_EQ(p.pane->state(), State::scanned);
    EXPECT_EQ(p.pane->captionLines(),
              (QStringList{test::text("desktop.cnlogin.scannedMain"), test::text("desktop.cnlogin.scannedSub")}));
    // The code shows faintly through the white veil.
    const QColor veiled = p.at(card.topLeft() + QPointF(20, 20));
    // The pane lays white at 0.9 over the #202020 code: 0.1 × 32 + 0.9 × 255 is about 233, inside
    // the limits. A missing veil would give 32 and an opaque one 255.
    EXPECT_GT(veiled.lightness(), 200);
    EXPECT_LT(veiled.lightness(), 250);
    p.shot("scanned");

    p.poll(KVWechatCheckResult{KVWechatCheckResult::Expired{}});
    EXPECT_EQ(p.pane->state(), State::expired);
    ASSERT_TRUE(p.pane->refreshButton()->isVisible());
    EXPECT_TRUE(card.contains(QRectF(p.pane->refreshButton()->geometry())));
    p.shot("expired");
    // Refresh: the placeholder and the scan hint at once, then the new code.
    p.rig.fake.wechatQrcode.answer = p.code("two");
    QTest::mouseClick(p.pane->refreshButton(), Qt::LeftButton, {}, p.pane->refreshButton()->rect().center());
    EXPECT_EQ(p.pane->state(), State::loading);
    EXPECT_EQ(p.pane->codeLook(), WechatLoginPane::CodeLook::placeholder);
    EXPECT_EQ(p.pane->captionLines().size(), 1);
    EXPECT_FALSE(p.pane->refreshButton()->isVisible());
    ASSERT_TRUE(p.codeArrives());
    EXPECT_EQ(p.pane->state(), State::pending);
    // The second picture's own colour proves that the refresh replaced the first one rather than
    // showing it again.
    EXPECT_TRUE(test::near(p.at(card.topLeft() + QPointF(20, 20)), QColor("#404040")));

    // Scripted ahead of the poll that reports success, so the profile is ready when the session
    // asks for it.
    p.rig.fake.entitlement.answer = test::profileOf("138****0000", "Ann");
    p.poll(KVWechatCheckResult{KVWechatCheckResult::Success{}});
    EXPECT_EQ(p.pane->state(), State::success);
    // The tick's animation runs on Qt's real timer, not on the rig's clock, so it has to be waited
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return p.pane->successProgress() >= 1.0; }, 60000));
    // The brand gradient over the whole card, the white tick at its middle.
    const QColor fill = p.at(card.topLeft() + QPointF(20, 20));
    EXPECT_GT(fill.blue(), fill.red() + 60) << fill.name().toStdString();
    p.shot("success");
  }
}

TEST(WechatLoginPane, AFailedFetchShowsTheUnavailableNoticeAndABadPictureAWhiteSquare) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    SCOPED_TRACE(schemeName(scheme));
    Pane p(scheme);
    ASSERT_TRUE(p.stage->shown);
    p.rig.fake.wechatQrcode.answer = std::unexpected(KVAccountError::network(QStringLiteral("501")));
    p.rig.session->startWechatLogin();
    // A failed fetch gives no address and so no picture to load; the state is checked right after
    // the clock moves, without waiting for `codeSettled`.
    p.rig.fake.clock.advance(1s);
    EXPECT_EQ(p.pane->state(), State::unavailable);
    EXPECT_EQ(p.pane->codeLook(), WechatLoginPane::CodeLook::unavailable);
    EXPECT_EQ(p.pane->captionLines(), (QStringList{test::text("desktop.cnlogin.unavailableMain"),
                                                   test::text("desktop.cnlogin.unavailableSub")}));
    p.shot("unavailable");

    // The same pane is used again after the failure, so this also covers recovery from the
    // unavailable notice.
    p.rig.fake.wechatQrcode.answer = p.code("garbage");
    p.rig.session->startWechatLogin();
    // `codeSettled` is emitted for a picture that cannot be decoded too, which lets the same
    // helper serve here.
    ASSERT_TRUE(p.codeArrives());
    EXPECT_EQ(p.pane->codeLook(), WechatLoginPane::CodeLook::whiteSquare);
    EXPECT_TRUE(test::near(p.at(p.pane->cardRect().topLeft() + QPointF(20, 20)), Qt::white));
    // The caption still asks for a scan.
    EXPECT_EQ(p.pane->captionLines().size(), 1);
  }
}

}  // namespace
}  // namespace kelvane
