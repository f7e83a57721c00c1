// The toolbar's controls on a real desktop (scripts/x11-session), in light and dark: tool buttons,
// the size control, the custom colour panel and the beautify bar; the pointer rests on a button
// and its tip appears after half a second; a typed hex colour recolours the panel's swatch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "beautify_bar.h"
#include "custom_color_panel.h"
#include "desktop_testing.h"
#include "size_control.h"
#include "test_requirements.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {
namespace {

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

bool pointAt(QWidget* w, QPoint local) {
  const QPoint global = w->mapToGlobal(local);
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

TEST(ToolbarGallery, ControlsTipAndPanelInBothSchemes) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString name = scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    SCOPED_TRACE(name.toStdString());
    QWidget window;
    window.setWindowTitle(QStringLiteral("toolbar-gallery"));
    window.resize(760, 420);
    QPalette palette;
    palette.setColor(QPalette::Window, scheme == ui::ColorScheme::dark ? hex("#0B1017") : hex("#E6ECF3"));
    window.setPalette(palette);
    window.setAutoFillBackground(true);

    std::vector<ToolIconButton*> tools;
    const QStringList symbols = {"photo", "translate", "arrow.uturn.backward", "keyboard", "trash"};
    for (int i = 0; i < symbols.size(); ++i) {
      auto* tool = new ToolIconButton(symbols[i], i == 3 ? std::optional<QString>(QStringLiteral("1")) : std::nullopt,
                                      QStringLiteral("工具 %1").arg(i + 1), scheme, {}, &window);
      tool->move(24 + i * 36, 80);
      tools.push_back(tool);
    }
    tools[0]->setActive(true);
    tools[4]->setToolEnabled(false);
    auto* trash = new RemoveWatermarkButton(scheme, {}, &window);
    trash->move(210, 81);

    double stroke = 5;
    auto* size = new SizeControl({3, 5, 8}, false, {1, 40}, ui::KVBinding<double>::to(stroke), scheme, &window);
    size->move(260, 82);
    double font = 22;
    auto* letters = new SizeControl({16, 22, 30}, true, {10, 120}, ui::KVBinding<double>::to(font), scheme, &window);
    letters->move(430, 82);

    auto* panel = new CustomColorPanel(scheme, CustomColorState::fromHostColor(QStringLiteral("#F1483C")), &window);
    panel->move(20, 130);
    KVBeautify beautify{12, 20, 0};
    auto* bar = new BeautifyBar(ui::KVBinding<KVBeautify>::to(beautify), scheme, &window);
    bar->move(260, 140);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();

    // A tip appears half a second after the pointer comes to rest on a button.
    ASSERT_TRUE(pointAt(tools[2], QPoint(15, 15)));
    QElapsedTimer rest;
    rest.start();
    ASSERT_TRUE(waitUntil([&] { return tools[2]->tip()->shown(); }, 3000));
    EXPECT_GE(rest.elapsed(), 450);
    ASSERT_TRUE(waitUntil([&] { return tools[2]->tip()->bubble() && tools[2]->tip()->bubble()->isVisible(); }));
    QTest::qWait(150);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(&window, QStringLiteral("toolbar"), "controls-tip-" + name));

    // A typed colour recolours the swatch.
    ASSERT_TRUE(pointAt(&window, QPoint(740, 400)));
    QLineEdit* field = panel->hexField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("3a7bd5"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(panel->state().currentHex(), QStringLiteral("#3A7BD5"));
    QTest::qWait(100);
    const QImage shot = window.grab().toImage();
    const QPoint swatch = panel->mapTo(&window, panel->swatchRect().center().toPoint()) * shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(swatch).name(), QStringLiteral("#3a7bd5"));
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(&window, QStringLiteral("toolbar"), "panel-typed-" + name));
  }
}

}  // namespace
}  // namespace kelvane::toolbar
