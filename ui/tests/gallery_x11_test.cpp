// The UI kit on a real desktop (scripts/x11-session): a gallery of both buttons in every state, both
// badges and hoverable cards, shown in light and dark, switched by a stand-in for the desktop
// portal on the session bus, and hovered and clicked with xdotool.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "badges.h"
#include "buttons.h"
#include "color_value.h"
#include "hover.h"
#include "settings_portal.h"
#include "shadow.h"
#include "test_requirements.h"
#include "text.h"
#include "theme.h"
#include "tokens.h"
#include "ui_testing.h"

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace kelvane::ui {
namespace {

using FakePortal = kelvane::test::SettingsPortal;
using PortalOnBus = kelvane::test::SettingsPortalOnBus;

// A card for hovering: a bordered tile (the highlight shows through it) or, with a shadow, a
// filled one that rests on cardShadow.
class GalleryCard : public QWidget {
 public:
  GalleryCard(QString title, bool shadowed, QWidget* parent = nullptr)
      : QWidget(parent), title_(std::move(title)), shadowed_(shadowed) {
    if (shadowed_) setContentsMargins(shadowMargins(cardShadow()));
    setFixedSize(QSize(200, 96) + (shadowed_ ? QSize(32, 32) : QSize()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = currentScheme();
    const QRectF r = contentsRect();
    if (shadowed_) {
      paintTokenShadow(p, r, 12, cardShadow(), scheme);
      p.setPen(Qt::NoPen);
      p.setBrush(cachedHexColor(pick(scheme, "#FFFFFF", "#131A24")));
      p.drawRoundedRect(r, 12, 12);
    } else {
      const QColor border =
          scheme == ColorScheme::dark ? KVColorValue::white(0.94, 0.18).color() : cachedHexColor("#D2DAE6");
      p.setPen(QPen(border, 1));
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    p.setPen(cachedHexColor(pick(scheme, "#1B2532", "#EAF0F7")));
    drawOneLine(p, r.adjusted(16, 0, -16, 0), title_, uiFont(14, QFont::Medium), Qt::AlignLeft | Qt::AlignVCenter);
  }

 private:
  QString title_;
  bool shadowed_;
};

// A row caption in the scheme's secondary text colour.
class Caption : public QWidget {
 public:
  explicit Caption(QString text) : text_(std::move(text)) { setFixedSize(72, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(cachedHexColor(pick(currentScheme(), "#5B6B82", "#A6B2C4")));
    drawOneLine(p, rect(), text_, uiFont(13, QFont::Medium), Qt::AlignLeft | Qt::AlignVCenter);
  }

 private:
  QString text_;
};

class Gallery : public QWidget {
 public:
  Gallery() {
    setWindowTitle(QStringLiteral("界面组件"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(16);
    int row = 0;
    auto addRow = [&](const QString& label, const std::vector<QWidget*>& widgets) {
      grid->addWidget(new Caption(label), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
      int column = 1;
      for (QWidget* w : widgets) grid->addWidget(w, row, column++, Qt::AlignLeft | Qt::AlignVCenter);
      ++row;
    };
    primary = new KVPrimaryButton({.title = "开始压缩", .systemImage = "bolt.fill", .action = [this] { ++presses; }});
    loading = new KVPrimaryButton(
        {.title = "正在启用", .systemImage = "bolt.fill", .disabled = true, .loading = true, .action = [this] {
           ++presses;
         }});
    addRow(QStringLiteral("主按钮"),
           {primary, new KVPrimaryButton({.title = "下一步", .systemImage = "chevron.right", .compact = true}),
            new KVPrimaryButton({.title = "开始压缩", .disabled = true}), loading,
            new KVPrimaryButton({.title = "保存", .loading = true, .compact = true})});
    secondary = new KVSecondaryButton({.title = "手动设置", .systemImage = "gearshape"});
    addRow(QStringLiteral("次按钮"),
           {secondary, new KVSecondaryButton({.title = "删除记录", .role = KVButtonRole::destructive}),
            new KVSecondaryButton({.title = "取消", .role = KVButtonRole::cancel}),
            new KVSecondaryButton({.title = "恢复", .systemImage = "arrow.uturn.backward", .compact = true}),
            new KVSecondaryButton({.title = "重新检测", .systemImage = "arrow.clockwise"})});
    addRow(QStringLiteral("节省"), {new KVSavingBadge(1000, 951), new KVSavingBadge(1000, 950),
                                    new KVSavingBadge(1'048'576, 262'144), new KVSavingBadge(1000, 2000)});
    addRow(QStringLiteral("状态"), {new KVStatusBadge(QStringLiteral("等待中"), KVStatusBadge::Kind::neutral),
                                    new KVStatusBadge(QStringLiteral("已完成"), KVStatusBadge::Kind::success),
                                    new KVStatusBadge(QStringLiteral("失败"), KVStatusBadge::Kind::danger),
                                    new KVStatusBadge(QStringLiteral("体积变大"), KVStatusBadge::Kind::warning),
                                    new KVStatusBadge(QStringLiteral("智能"), KVStatusBadge::Kind::brand)});
    clickable = new GalleryCard(QStringLiteral("可点击的卡片"), false);
    locked = new GalleryCard(QStringLiteral("已锁定的卡片"), false);
    clickableTracker = hoverable(clickable, KVHoverKind::clickable, 12, true, [this](bool in) { reports << in; });
    lockedTracker = hoverable(locked, KVHoverKind::locked, 12, true, [this](bool in) { lockedReports << in; });
    addRow(QStringLiteral("卡片"), {clickable, locked, new GalleryCard(QStringLiteral("静置的卡片"), true)});
    grid->setColumnStretch(6, 1);
  }

  KVPrimaryButton* primary;
  KVPrimaryButton* loading;
  KVSecondaryButton* secondary;
  GalleryCard* clickable;
  GalleryCard* locked;
  HoverTracker* clickableTracker;
  HoverTracker* lockedTracker;
  QList<bool> reports, lockedReports;
  int presses = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), cachedHexColor(pick(currentScheme(), "#F5F7FB", "#0C121A")));
  }
};

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

bool movePointerTo(QWidget* w, QPoint local) {
  const QPoint global = w->mapToGlobal(local);
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// What the screen shows at a point of a widget.
QRgb screenPixel(QWidget* w, QPoint local) {
  const QPoint global = w->mapToGlobal(local);
  return w->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixel(0, 0);
}

// A fingerprint of the pointer's current image, as the X server shows it.
quint64 cursorFingerprint() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  quint64 hash = 1469598103934665603ull;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    auto mix = [&](quint64 v) { hash = (hash ^ v) * 1099511628211ull; };
    mix(image->width);
    mix(image->height);
    mix(image->xhot);
    mix(image->yhot);
    for (int i = 0; i < image->width * image->height; ++i) mix(image->pixels[i]);
    XFree(image);
  }
  XCloseDisplay(display);
  return hash;
}

void saveScreenshot(QWidget* window, const QString& name) {
  EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window, QStringLiteral("ui-kit-1"), name)) << name.toStdString();
}

TEST(UiKitGallery, FollowsThePortalHoversAndClicksOnARealDesktop) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  ASSERT_TRUE(qgetenv("KELVANE_COLOR_SCHEME").isEmpty());
  KELVANE_REQUIRE_TOOLS("xdotool", "xmessage");

  // The stand-in portal owns the portal's name on the session's own bus, before anything asks.
  PortalOnBus bus(QStringLiteral("portal"));
  ASSERT_TRUE(bus.registered());
  FakePortal& portal = bus.portal;

  ThemeWatcher& theme = ThemeWatcher::shared();
  ASSERT_TRUE(waitUntil([&] { return theme.portalColorScheme() == 2u; }));
  EXPECT_EQ(theme.scheme(), ColorScheme::light);

  // The pointer starts clear of where the gallery opens: left over a card by an earlier test on
  // this display, it would give that card an extra enter and leave when the window maps under it.
  const QRect screenRect = QGuiApplication::primaryScreen()->geometry();
  ASSERT_TRUE(xdotool(
      {"mousemove", "--sync", QString::number(screenRect.right() - 2), QString::number(screenRect.bottom() - 2)}));

  Gallery gallery;
  gallery.move(40, 40);
  gallery.show();
  gallery.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&gallery));
  ASSERT_TRUE(movePointerTo(&gallery, QPoint(8, 8)));
  QTest::qWait(300);
  const quint64 arrow = cursorFingerprint();

  const QPoint secondaryFill = gallery.secondary->mapTo(&gallery, QPoint(3, gallery.secondary->height() / 2));
  EXPECT_EQ(screenPixel(&gallery, secondaryFill), qRgb(0xFF, 0xFF, 0xFF));
  saveScreenshot(&gallery, QStringLiteral("gallery-light"));

  // Onto the clickable card: the highlight and the pointing hand.
  const QPoint cardSpot(12, 12);  // inside the card, clear of its title
  const QRgb resting = screenPixel(gallery.clickable, cardSpot);
  ASSERT_TRUE(movePointerTo(gallery.clickable, gallery.clickable->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return gallery.clickableTracker->hovering(); }));
  QTest::qWait(300);  // the 140 ms fade
  EXPECT_EQ(gallery.reports, QList<bool>{true});
  const QRgb lit = screenPixel(gallery.clickable, cardSpot);
  // #EAF3FF at 0.6 over #F5F7FB.
  EXPECT_NEAR(qRed(lit), 0.6 * 0xEA + 0.4 * 0xF5, 2);
  EXPECT_NEAR(qGreen(lit), 0.6 * 0xF3 + 0.4 * 0xF7, 2);
  EXPECT_NE(lit, resting);
  EXPECT_NE(cursorFingerprint(), arrow);
  saveScreenshot(&gallery, QStringLiteral("gallery-light-hover"));

  // Onto the locked card: a hover report, but neither highlight nor hand.
  const QRgb lockedResting = screenPixel(gallery.locked, cardSpot);
  ASSERT_TRUE(movePointerTo(gallery.locked, gallery.locked->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return gallery.lockedTracker->hovering(); }));
  QTest::qWait(300);
  EXPECT_EQ(gallery.lockedReports, QList<bool>{true});
  EXPECT_EQ(gallery.reports, (QList<bool>{true, false}));
  EXPECT_EQ(screenPixel(gallery.locked, cardSpot), lockedResting);
  EXPECT_EQ(screenPixel(gallery.clickable, cardSpot), resting);  // faded out again
  EXPECT_EQ(cursorFingerprint(), arrow);

  // Real clicks: the primary button runs its action, the loading one does not.
  ASSERT_TRUE(movePointerTo(gallery.primary, gallery.primary->capsuleRect().center().toPoint()));
  ASSERT_TRUE(waitUntil([&] { return gallery.primary->hovering(); }));
  EXPECT_NE(cursorFingerprint(), arrow);
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return gallery.presses == 1; }));
  ASSERT_TRUE(movePointerTo(gallery.loading, gallery.loading->capsuleRect().center().toPoint()));
  ASSERT_TRUE(waitUntil([&] { return gallery.loading->hovering(); }));
  EXPECT_EQ(cursorFingerprint(), arrow);
  ASSERT_TRUE(xdotool({"click", "1"}));
  QTest::qWait(300);
  EXPECT_EQ(gallery.presses, 1);

  // The desktop turns dark: the open gallery repaints in dark colours.
  ASSERT_TRUE(movePointerTo(gallery.clickable, gallery.clickable->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return gallery.clickableTracker->hovering(); }));
  portal.switchTo(1);
  ASSERT_TRUE(waitUntil([&] { return theme.scheme() == ColorScheme::dark; }));
  ASSERT_TRUE(waitUntil([&] { return screenPixel(&gallery, secondaryFill) == qRgb(0x13, 0x1A, 0x24); }));
  QTest::qWait(300);
  saveScreenshot(&gallery, QStringLiteral("gallery-dark"));

  // While another program is active, the cards report nothing.
  ASSERT_TRUE(movePointerTo(&gallery, QPoint(8, 8)));
  ASSERT_TRUE(waitUntil([&] { return !gallery.clickableTracker->hovering(); }));
  const auto reportsBefore = gallery.reports.size();
  QProcess other;
  other.start(QStringLiteral("xmessage"),
              {QStringLiteral("-geometry"), QStringLiteral("+1200+700"), QStringLiteral("another program")});
  ASSERT_TRUE(other.waitForStarted());
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
  ASSERT_TRUE(movePointerTo(gallery.clickable, gallery.clickable->rect().center()));
  QTest::qWait(500);
  EXPECT_FALSE(gallery.clickableTracker->hovering());
  EXPECT_EQ(gallery.reports.size(), reportsBefore);
  EXPECT_EQ(cursorFingerprint(), arrow);
  other.kill();
  other.waitForFinished();
  portal.switchTo(2);
}

TEST(ThemeWatcherOnDesktop, ReduceMotionFollowsTheDesktopsAnimationSetting) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  PortalOnBus bus(QStringLiteral("portal-motion"));
  ASSERT_TRUE(bus.registered());
  bus.portal.animations = false;
  ThemeWatcher watcher(QDBusConnection::sessionBus());
  ASSERT_TRUE(waitUntil([&] { return watcher.reduceMotion(); }));
  bus.portal.setAnimations(true);
  ASSERT_TRUE(waitUntil([&] { return !watcher.reduceMotion(); }));
}

}  // namespace
}  // namespace kelvane::ui
