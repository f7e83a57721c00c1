// The recording settings card on a real X server: with a compositor its shadow shows and clicks
// there reach the windows beneath (the X input shape is the card); without one the window is cut to
// the card.
#include <QApplication>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "floating_panel.h"
#include "record_settings_view.h"
#include "recording_controller.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("record_card_input_x11_test", [] { test::programHome().apply(); });

struct NoEscHost {
  KVTemporaryKeyHost host{
      .push = [](const KeyChord&, std::function<void()>) -> std::optional<std::uint64_t> { return 1; },
      .remove = [](std::uint64_t) {},
  };
};

// The card's rectangle in the settings window's coordinates.
QRect cardIn(QWidget* panel) {
  auto* view = panel->findChild<RecordSettingsView*>();
  return view ? view->cardRect().translated(view->mapTo(panel, QPoint(0, 0))).toAlignedRect() : QRect();
}

TEST(RecordSettingsCardInput, OnlyTheCardTakesClicksAndTheShadowPassesThem) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xcompmgr");
  for (const bool compositing : {true, false}) {
    SCOPED_TRACE(compositing ? "with a compositor" : "without one");
    std::optional<test::Compositor> compositor;
    if (compositing) {
      compositor.emplace();
      ASSERT_TRUE(compositor->running());
    }
    NoEscHost esc;
    RecordingControllerServices services;
    services.microphones = [] { return std::vector<KVMicDevice>{}; };
    services.compositing = [] { return floating_panel::compositorActive(); };
    services.escHost = &esc.host;
    RecordingController controller(services);
    KVRecordTarget target;
    target.captured.pointSize = QSizeF(1280, 800);
    target.captured.scale = 1;
    target.kind = KVRecordTarget::Region{QRectF(300, 200, 640, 360)};
    controller.begin(target);
    QWidget* panel = controller.settingsPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return panel->isVisible(); }));
    const QRect card = cardIn(panel);
    ASSERT_FALSE(card.isEmpty());
    ASSERT_GT(card.left(), 4) << "the card has a shadow margin";
    const QRegion input = floating_panel::inputRegion(panel->windowHandle());
    EXPECT_TRUE(input.contains(card.center()));
    EXPECT_TRUE(input.contains(QPoint(card.center().x(), card.top() + 2)));
    EXPECT_FALSE(input.contains(QPoint(2, 2))) << "a click in the shadow reaches the window beneath";
    EXPECT_FALSE(input.contains(QPoint(card.center().x(), card.bottom() + 4)));
    EXPECT_TRUE(card.adjusted(-1, -1, 1, 1).contains(input.boundingRect()));
    controller.cancel();
  }
}

}  // namespace
}  // namespace kelvane
