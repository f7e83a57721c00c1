// The toolbar's controls and bars on a real desktop (scripts/x11-session), over a corpus
// screenshot, in light and dark: a row of tool buttons with every bar centred under its button and
// used with the pointer and keys,
// the pointer resting on a button until its tip appears after half a second, the custom colour
// panel opened above and below 80 past the toolbar, and a hex colour typed into the panel that
// becomes a new swatch of the row. Screenshots go to build/screenshots/capture-toolbar/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include "bar_anchors.h"
#include "color_chooser.h"
#include "custom_color_panel.h"
#include "desktop_testing.h"
#include "overlay_bars.h"
#include "size_control.h"
#include "style_bar.h"
#include "test_requirements.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"
#include "toolbar_testing.h"
#include "watermark_bar.h"

namespace kelvane::toolbar {
namespace {

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

const QString kTopic = QStringLiteral("capture-toolbar");

bool pointAt(QWidget* w, QPoint local) {
  const QPoint global = w->mapToGlobal(local);
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

bool clickAt(QWidget* w, QPoint local) { return pointAt(w, local) && xdotool({"click", "1"}); }

// A capture on screen with a toolbar across its middle: the backdrop is a corpus screenshot.
class Stage {
 public:
  Stage(ui::ColorScheme scheme, const QString& title) {
    window.setWindowTitle(title);
    window.resize(1100, 640);
    auto* backdrop = new QLabel(&window);
    const QString path =
        QString::fromStdString((kelvane::test::corpus_dir() / "screenshot/brushes-dialog-simple.png").string());
    backdrop->setPixmap(QPixmap(path).scaled(window.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    backdrop->setGeometry(window.rect());
    toolbar = new SecondaryBarChrome(scheme, &window);
    auto* row = new QHBoxLayout(toolbar->row());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const std::pair<const char*, const char*> tools[] = {
        {"rect", "rectangle"},
        {"ellipse", "circle"},
        {"arrow", "arrow.up.right"},
        {"pen", "pencil"},
        {"highlight", "highlighter"},
        {"text", "textformat"},
        {"number", "1.circle"},
        {"mosaic", "checkerboard.rectangle"},
        {"watermark", "drop"},
        {"beautify", "wand.and.stars"},
        {"qr", "qrcode"},
        {"scroll", "rectangle.expand.vertical"},
        {"undo", "arrow.uturn.backward"},
        {"redo", "arrow.uturn.forward"},
        {"pin", "pin"},
        {"copy", "doc.on.doc"},
    };
    for (const auto& [name, symbol] : tools) {
      auto* button = new ToolIconButton(QString::fromLatin1(symbol), std::nullopt, QString::fromLatin1(name), scheme,
                                        {}, toolbar->row());
      setBarAnchor(button, QString::fromLatin1(name));
      buttons[QString::fromLatin1(name)] = button;
      row->addWidget(button);
    }
    buttons[QStringLiteral("redo")]->setToolEnabled(false);
    toolbar->adjustSize();
    // Lay the buttons out now, so that their anchors are known before the window is shown.
    toolbar->layout()->activate();
    toolbar->row()->layout()->activate();
    toolbar->move((window.width() - toolbar->width()) / 2, 300);
  }

  // Puts `bar` under the named button (or above the toolbar), centred on it.
  void place(QWidget* bar, const QString& anchor, bool below) {
    bar->adjustSize();
    const BarAnchorKey anchors = collectBarAnchors(toolbar);
    const double left = toolbar->x() + anchors.barLeft(anchor, bar->width(), toolbar->width());
    // Card edges 8 apart; the bars' own cards sit inside room for their shadows.
    const QRectF own = static_cast<SecondaryBarChrome*>(bar)->cardRect();
    const QRectF tool = toolbarCard();
    const double top = below ? tool.bottom() + 8 - own.top() : tool.top() - 8 - own.bottom();
    bar->move(std::clamp(static_cast<int>(left), 0, window.width() - bar->width()), qRound(top));
    bar->show();
  }

  QRectF toolbarCard() const { return toolbar->cardRect().translated(toolbar->pos()); }

  QWidget window;
  SecondaryBarChrome* toolbar;
  std::map<QString, ToolIconButton*> buttons;
};

QString schemeName(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Clicks the middle of `widget` and waits until `done` holds.
bool clickAndWait(QWidget* widget, const std::function<bool()>& done) {
  return clickAt(widget, widget->rect().center()) && waitUntil(done, 3000);
}

bool clickSwatch(ColorChooser* chooser, int index, const std::function<bool()>& done) {
  return clickAt(chooser, chooser->swatches()[index].circle.center().toPoint()) && waitUntil(done, 3000);
}

TEST(ToolbarGallery, EveryBarUnderItsButtonDriven) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    SCOPED_TRACE(schemeName(scheme).toStdString());
    auto model = test::annotatingModel();
    KVOverlayModel& m = *model;
    const auto style = [&](KVStyleKind kind) {
      return [&m, kind, scheme](QWidget* p) -> QWidget* { return new StyleBar(m, kind, {}, scheme, p); };
    };
    const struct {
      const char* name;
      const char* anchor;
      std::function<QWidget*(QWidget*)> make;
      // Uses the bar as a user would; false when something did not take.
      std::function<bool(QWidget*)> drive;
    } bars[] = {
        {"shape", "rect", style(KVStyleKind::shape),
         [&](QWidget* w) {
           auto* bar = static_cast<StyleBar*>(w);
           return clickAndWait(bar->sizeControl()->chip(2), [&] { return m.shapeLineWidth() == 8; }) &&
                  clickSwatch(bar->colorChooser(), 3, [&] { return m.colorHex() == QStringLiteral("#2767D6"); });
         }},
        {"highlight", "highlight", style(KVStyleKind::highlight),
         [&](QWidget* w) {
           auto* bar = static_cast<StyleBar*>(w);
           return clickAndWait(bar->spotlight()->dimChip(2), [&] { return m.spotlightDim() == 0.7; }) &&
                  clickAndWait(bar->spotlight()->cornerChip(2), [&] { return m.spotlightCorner() == 16; });
         }},
        {"text", "text", style(KVStyleKind::text),
         [&](QWidget* w) {
           auto* bar = static_cast<StyleBar*>(w);
           return clickAndWait(bar->sizeControl()->chip(2), [&] { return m.textFontSize() == 30; }) &&
                  clickAndWait(bar->textShadow()->chip(2), [&] { return m.textShadow() == 2; });
         }},
        {"number", "number", style(KVStyleKind::number),
         [&](QWidget* w) {
           return clickSwatch(static_cast<StyleBar*>(w)->colorChooser(), 1,
                              [&] { return m.colorHex() == QStringLiteral("#FDB022"); });
         }},
        {"mosaic", "mosaic", style(KVStyleKind::mosaic),
         [&](QWidget* w) {
           return clickAndWait(static_cast<StyleBar*>(w)->sizeControl()->chip(2),
                               [&] { return m.mosaicBrush() == 48; });
         }},
        {"watermark", "watermark",
         [&](QWidget* p) {
           m.toggleWatermarkPanel();
           return new WatermarkBar(m, {}, scheme, p);
         },
         [&](QWidget* w) {
           auto* bar = static_cast<WatermarkBar*>(w);
           return clickAndWait(bar->textField(), [&] { return bar->textField()->hasFocus(); }) &&
                  xdotool({"key", "ctrl+a"}) && xdotool({"type", "--delay", "20", "Kelvane draft"}) &&
                  waitUntil([&] { return m.watermark() && m.watermark()->text == QStringLiteral("Kelvane draft"); },
                            3000) &&
                  clickAndWait(bar->sizeChip(2), [&] { return m.watermark()->sizeIndex == 2; });
         }},
        {"beautify", "beautify",
         [&](QWidget* p) {
           m.setBeautify({12, 20, 0});
           return beautifyBarFor(m, scheme, p);
         },
         [&](QWidget* w) {
           // Drags the padding knob from its left end past the right end: it stops at 80.
           QSlider* slider = static_cast<BeautifyBar*>(w)->slider(BeautifyBar::padding);
           const int y = slider->height() / 2;
           return pointAt(slider, QPoint(7, y)) && xdotool({"mousedown", "1"}) &&
                  pointAt(slider, QPoint(slider->width() / 2, y)) && pointAt(slider, QPoint(slider->width() + 30, y)) &&
                  xdotool({"mouseup", "1"}) && waitUntil([&] { return m.beautify().padding == 80; }, 3000);
         }},
    };
    for (const auto& bar : bars) {
      Stage stage(scheme, QStringLiteral("toolbar-bar-%1").arg(QLatin1String(bar.name)));
      QWidget* widget = bar.make(&stage.window);
      stage.place(widget, QString::fromLatin1(bar.anchor), true);
      stage.buttons[QString::fromLatin1(bar.anchor)]->setActive(true);
      stage.window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage.window, 60000));
      stage.window.activateWindow();
      QTest::qWait(100);
      // The bar stands centred under its button.
      const QRect button(stage.buttons[QString::fromLatin1(bar.anchor)]->mapTo(&stage.window, QPoint(0, 0)),
                         QSize(30, 30));
      if (widget->x() > 0 && widget->geometry().right() < stage.window.width() - 1) {
        EXPECT_NEAR(widget->geometry().center().x(), button.center().x(), 1.5) << bar.name;
      }
      EXPECT_TRUE(bar.drive(widget)) << bar.name;
      // The pointer leaves the bar before the picture.
      pointAt(&stage.window, QPoint(30, 620));
      QTest::qWait(150);
      EXPECT_TRUE(kelvane::test::saveWindowScreenshot(
          &stage.window, kTopic, QStringLiteral("bar-%1-%2").arg(QLatin1String(bar.name), schemeName(scheme))));
    }
  }
}

TEST(ToolbarGallery, TipAfterHalfASecondOfRest) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    SCOPED_TRACE(schemeName(scheme).toStdString());
    Stage stage(scheme, QStringLiteral("toolbar-tip"));
    stage.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage.window, 60000));
    ASSERT_TRUE(pointAt(&stage.window, QPoint(5, 5)));
    ToolIconButton* button = stage.buttons[QStringLiteral("pen")];
    ASSERT_TRUE(pointAt(button, QPoint(15, 15)));
    QElapsedTimer rest;
    rest.start();
    ASSERT_TRUE(waitUntil([&] { return button->tip()->shown(); }, 3000));
    EXPECT_GE(rest.elapsed(), 450);
    ASSERT_TRUE(waitUntil([&] { return button->tip()->bubble() && button->tip()->bubble()->isVisible(); }));
    QTest::qWait(200);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(&stage.window, kTopic, "tip-" + schemeName(scheme)));
    // Away from the button (and from where the next round starts: a move that goes nowhere
    // never reports back).
    ASSERT_TRUE(pointAt(&stage.window, QPoint(20, 600)));
    EXPECT_TRUE(waitUntil([&] { return !button->tip()->shown(); }, 2000));
  }
}

TEST(ToolbarGallery, CustomColourPanelAboveAndBelowAndATypedColour) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    for (bool barBelow : {true, false}) {
      const QString name = QStringLiteral("panel-%1-%2").arg(barBelow ? "above" : "below", schemeName(scheme));
      SCOPED_TRACE(name.toStdString());
      auto model = test::annotatingModel();
      Stage stage(scheme, QStringLiteral("toolbar-") + name);
      // A bar below the toolbar opens its panel above, past the toolbar, and the other way round.
      auto* bar = new StyleBar(*model, KVStyleKind::shape, {!barBelow, true}, scheme, &stage.window);
      stage.place(bar, QStringLiteral("rect"), barBelow);
      stage.window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&stage.window, 60000));
      stage.window.activateWindow();
      ColorChooser* chooser = bar->colorChooser();
      ASSERT_TRUE(clickAt(chooser->customButton(), QPoint(8, 8)));
      ASSERT_TRUE(waitUntil([&] { return chooser->panel() != nullptr; }, 3000));
      CustomColorPanel* panel = chooser->panel();
      const QRect button(chooser->customButton()->mapTo(&stage.window, QPoint(0, 0)), QSize(16, 16));
      const QRectF card = panel->cardRect().translated(panel->pos());
      if (barBelow) {
        EXPECT_DOUBLE_EQ(button.top() - card.bottom(), 80);
      } else {
        EXPECT_DOUBLE_EQ(card.top() - (button.top() + 16), 80);
      }
      // The panel clears the toolbar.
      EXPECT_FALSE(card.intersects(stage.toolbarCard()));

      // Typing a colour into the panel's field and Return: a new swatch in the row, ringed.
      const QPoint field = panel->hexField()->geometry().center();
      ASSERT_TRUE(clickAt(panel, field));
      ASSERT_TRUE(waitUntil([&] { return panel->hexField()->hasFocus(); }, 3000));
      ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
      ASSERT_TRUE(xdotool({"type", "--delay", "20", "3a7bd5"}));
      ASSERT_TRUE(xdotool({"key", "Return"}));
      ASSERT_TRUE(waitUntil([&] { return model->colorHex() == QStringLiteral("#3A7BD5"); }, 3000));
      EXPECT_EQ(chooser->swatches().back().hex, QStringLiteral("#3A7BD5"));
      QTest::qWait(250);
      const QImage shot = stage.window.grab().toImage();
      const QPoint swatch = chooser->mapTo(&stage.window, chooser->swatches().back().circle.center().toPoint());
      EXPECT_TRUE(test::near(shot.pixelColor(swatch * shot.devicePixelRatio()), hex("#3A7BD5")));
      EXPECT_TRUE(kelvane::test::saveWindowScreenshot(&stage.window, kTopic, name));
    }
  }
}

}  // namespace
}  // namespace kelvane::toolbar
