// The second part of the UI kit on a real desktop (scripts/x11-session): a gallery of the segmented
// control, the quality slider, the indeterminate bar, the logo, a transparent scroller and a drag
// area, shown in light and dark, and driven with xdotool: the slider dragged, an anchor clicked,
// Home typed in its window and in another one, and the window dragged by its drag area.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "color_value.h"
#include "indeterminate_bar.h"
#include "l10n.h"
#include "logo.h"
#include "quality_slider.h"
#include "segmented.h"
#include "test_requirements.h"
#include "text.h"
#include "theme.h"
#include "ui_testing.h"
#include "window_chrome.h"

namespace kelvane::ui {
namespace {

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

QColor schemeHex(const char* light, const char* dark) { return cachedHexColor(pick(currentScheme(), light, dark)); }

// A caption in the scheme's secondary text colour.
class Caption : public QWidget {
 public:
  explicit Caption(QString text, int width = 72) : text_(std::move(text)) { setFixedSize(width, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(schemeHex("#5B6B82", "#A6B2C4"));
    drawOneLine(p, rect(), text_, uiFont(13, QFont::Medium), Qt::AlignLeft | Qt::AlignVCenter);
  }

 private:
  QString text_;
};

// Long content for the scroller: numbered rows.
class LongList : public QWidget {
 public:
  LongList() { setFixedSize(260, 40 * 28); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(schemeHex("#1B2532", "#EAF0F7"));
    for (int i = 0; i < 40; ++i)
      drawOneLine(p, QRectF(12, i * 28, 236, 28), QStringLiteral("第 %1 张图片 · 已压缩").arg(i + 1), uiFont(13),
                  Qt::AlignLeft | Qt::AlignVCenter);
  }
};

class Gallery : public QWidget {
 public:
  Gallery() {
    setWindowTitle(QStringLiteral("界面组件（二）"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(16);
    dragArea = new WindowDragArea;
    dragArea->setFixedHeight(44);
    column->addWidget(dragArea);
    new WindowConfigurator(dragArea, QStringLiteral("界面组件（二）"));

    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 24, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(18);
    column->addLayout(grid);
    int row = 0;
    auto addRow = [&](const QString& caption, QWidget* w, Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
      grid->addWidget(new Caption(caption), row, 0, Qt::AlignLeft | Qt::AlignTop);
      grid->addWidget(w, row++, 1, a);
    };

    segmented =
        new KVSegmented<QString>({.options = {{"smart", "智能"}, {"quality", "高保真"}, {"custom", "自定义"}},
                                  .selection = {[this] { return mode; }, [this](const QString& v) { mode = v; }},
                                  .chipFor = [](const QString& v) -> std::optional<QString> {
                                    if (v == "smart") return QStringLiteral("AUTO");
                                    return std::nullopt;
                                  },
                                  .iconFor = [](const QString& v) -> std::optional<QString> {
                                    if (v == "custom") return QStringLiteral("slider.horizontal.3");
                                    return std::nullopt;
                                  }});
    addRow(QStringLiteral("分段"), segmented);

    using l10n::localizedString;
    slider = new KVQualitySlider({.value = {[this] { return quality; }, [this](const int& v) { quality = v; }},
                                  .lower = 1,
                                  .upper = 100,
                                  .anchors = {{30, localizedString("desktop.quality.anchor30")},
                                              {60, localizedString("desktop.quality.anchor60")},
                                              {80, localizedString("desktop.quality.anchor80")},
                                              {95, localizedString("desktop.quality.anchor95")}}});
    slider->setFixedWidth(340);
    addRow(QStringLiteral("质量"), slider);

    bar = new KVIndeterminateBar;
    bar->setFixedWidth(330);
    addRow(QStringLiteral("进度"), bar);

    auto* logos = new QWidget;
    auto* logoRow = new QHBoxLayout(logos);
    logoRow->setContentsMargins(0, 0, 0, 0);
    logoRow->setSpacing(24);
    logoRow->addWidget(new LogoLockup);
    logoRow->addWidget(new LogoMark(32));
    logoRow->addWidget(new LogoMark(64));
    addRow(QStringLiteral("标志"), logos);

    scroll = new QScrollArea;
    scroll->setFixedSize(280, 150);
    scroll->setWidget(new LongList);
    new TransparentScroller(scroll->widget());
    addRow(QStringLiteral("滚动"), scroll);
    grid->setColumnStretch(2, 1);
  }

  QString mode = "smart";
  int quality = 80;
  WindowDragArea* dragArea;
  KVSegmented<QString>* segmented;
  KVQualitySlider* slider;
  KVIndeterminateBar* bar;
  QScrollArea* scroll;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), schemeHex("#F5F7FB", "#0C121A"));
    // The header the drag area lies over.
    const QRect header = dragArea->geometry();
    p.fillRect(header, schemeHex("#EAF3FF", "#131A24"));
    p.setPen(schemeHex("#5B6B82", "#A6B2C4"));
    drawOneLine(p, QRectF(header).adjusted(24, 0, -24, 0), QStringLiteral("按住这里拖动窗口，双击最大化"),
                uiFont(13, QFont::Medium), Qt::AlignLeft | Qt::AlignVCenter);
  }
};

// Counts the mouse button releases the object it filters receives.
class ReleaseCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) ++count;
    return false;
  }
};

QPoint globalAt(QWidget* w, QPointF local) { return w->mapToGlobal(local.toPoint()); }

bool pointerTo(QPoint global) {
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// A point on the slider's band at the centre of value v.
QPoint sliderPoint(KVQualitySlider* s, int v) {
  return globalAt(s, s->frame().topLeft() + QPointF(s->centreX(v), s->inputs().metrics.bandHeight / 2));
}

void screenshot(QWidget* window, const QString& name) {
  QTest::qWait(250);
  EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, QStringLiteral("ui-kit-2"), name)) << name.toStdString();
}

TEST(UiKitGallery2, DrivenWithXdotoolOnARealDesktop) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  ThemeWatcher::shared().pinScheme(ColorScheme::light);

  Gallery gallery;
  gallery.move(60, 60);
  gallery.show();
  gallery.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&gallery));
  ASSERT_TRUE(waitUntil([&] { return gallery.windowTitle() == QStringLiteral("界面组件（二）"); }));
  gallery.slider->setFocus();
  ASSERT_TRUE(gallery.bar->sweeping());
  // The scroller's bars float over its content.
  ASSERT_TRUE(waitUntil([&] { return gallery.scroll->viewport()->width() == gallery.scroll->width(); }));
  screenshot(&gallery, QStringLiteral("gallery-light"));
  ThemeWatcher::shared().pinScheme(ColorScheme::dark);
  screenshot(&gallery, QStringLiteral("gallery-dark"));
  ThemeWatcher::shared().pinScheme(ColorScheme::light);

  // Drag the thumb from 80 to 40.
  KVQualitySlider* slider = gallery.slider;
  ASSERT_TRUE(pointerTo(sliderPoint(slider, 80)));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  const QPoint from = sliderPoint(slider, 80), to = sliderPoint(slider, 40);
  for (int step = 1; step <= 8; ++step) ASSERT_TRUE(pointerTo(from + (to - from) * step / 8));
  ASSERT_TRUE(waitUntil([&] { return gallery.quality == 40; }));
  EXPECT_TRUE(slider->dragging());
  screenshot(&gallery, QStringLiteral("slider-dragged-to-40"));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !slider->dragging(); }));
  EXPECT_EQ(gallery.quality, 40);
  EXPECT_TRUE(slider->hasFocus());

  // Click the label of the 95 anchor.
  KVAnchorLabel* label95 = slider->anchorLabels().at(3);
  ASSERT_EQ(label95->anchorValue(), 95);
  ASSERT_TRUE(pointerTo(globalAt(label95, label95->rect().center())));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return gallery.quality == 95; }));
  EXPECT_EQ(slider->hoveredAnchor(), std::optional<int>(95));
  screenshot(&gallery, QStringLiteral("slider-anchor-95"));

  // Home with the slider focused.
  ASSERT_TRUE(slider->hasFocus());
  ASSERT_TRUE(xdotool({"key", "Home"}));
  ASSERT_TRUE(waitUntil([&] { return gallery.quality == 1; }));
  screenshot(&gallery, QStringLiteral("slider-home"));
  ASSERT_TRUE(xdotool({"key", "End"}));
  ASSERT_TRUE(waitUntil([&] { return gallery.quality == 100; }));

  // The same key while a second window of the test is active leaves it unchanged.
  QWidget other;
  other.setWindowTitle(QStringLiteral("另一个窗口"));
  auto* field = new QLineEdit(&other);
  field->setText(QStringLiteral("别的窗口"));
  other.resize(260, 80);
  other.move(760, 520);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
  ASSERT_TRUE(pointerTo(globalAt(field, field->rect().center())));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow() && field->hasFocus(); }));
  field->setCursorPosition(field->text().size());
  ASSERT_TRUE(xdotool({"key", "Home"}));
  ASSERT_TRUE(waitUntil([&] { return field->cursorPosition() == 0; }));
  EXPECT_EQ(gallery.quality, 100);
  other.hide();

  // Drag the window by its drag area: the window manager moves it. A click there makes the window
  // active; it may be active already (the desktop focused it when the other window hid), so wait for
  // the click itself: with its release still on the way, the pointer's next move would be a drag.
  ReleaseCounter releases;
  gallery.dragArea->installEventFilter(&releases);
  ASSERT_TRUE(pointerTo(globalAt(&gallery, QPointF(12, 12))));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return releases.count == 1 && gallery.isActiveWindow(); }));
  // Where the X server has the window: the window manager moves it there, and Qt hears of it later.
  const auto windowAt = [&] { return kelvane::test::serverGeometry(&gallery).topLeft(); };
  const QPoint origin = windowAt();
  const QPoint grip = globalAt(gallery.dragArea, QPointF(gallery.dragArea->width() - 40, 20));
  // The real system move, counted, and where the pointer was when it was asked for: the window
  // manager moves the window by the pointer's travel from there. The desktop must get the request
  // while the button is still down.
  int systemMoves = 0;
  QPoint moveStart;
  gallery.dragArea->setSystemMove([&](QWindow* handle) {
    ++systemMoves;
    moveStart = QCursor::pos();
    return handle->startSystemMove();
  });
  ASSERT_TRUE(pointerTo(grip));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  ASSERT_TRUE(pointerTo(grip + QPoint(12, 8)));
  ASSERT_TRUE(waitUntil([&] { return systemMoves == 1; }));
  // The window manager takes the move when it gets to the request, and only the pointer's motion
  // after that moves the window: nudge the pointer until the window follows.
  int nudges = 0;
  const auto followed = [&] {
    if (windowAt() != origin) return true;
    pointerTo(moveStart + QPoint(++nudges % 2, 0));
    return false;
  };
  ASSERT_TRUE(waitUntil(followed)) << "the window manager did not move the window";
  // The rest of the drag, the window following each step; the release comes after the last one.
  const QPoint end = grip + QPoint(120, 80);
  for (int step = 2; step <= 10; ++step) {
    const QPoint pointer = grip + QPoint(12, 8) * step;
    ASSERT_TRUE(pointerTo(pointer));
    ASSERT_TRUE(waitUntil([&] { return windowAt() - origin == pointer - moveStart; })) << "step " << step;
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(kelvane::test::waitForWindowPlaced(&gallery, gallery.size()));
  const QPoint moved = windowAt() - origin;
  EXPECT_EQ(moved, end - moveStart) << "moved " << moved.x() << "," << moved.y();
  EXPECT_EQ(systemMoves, 1);
  screenshot(&gallery, QStringLiteral("window-moved"));
  ThemeWatcher::shared().pinScheme(std::nullopt);
}

}  // namespace
}  // namespace kelvane::ui
