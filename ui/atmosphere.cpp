#include "atmosphere.h"

#include <QApplication>
#include <QBackingStore>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "blur.h"

namespace kelvane::ui {

namespace {

KVCloudValue cloud(double w, double h, KVCloudAnchorValue anchor, double top, const char* hex, double light,
                   double dark, double stop, double ampX, double ampY, double scaleAmp, double period, double phase,
                   double base, double opacityAmp, double blur) {
  return {w,     h,    anchor,     top, KVColorValue::hex(hex), light, dark, stop, ampX, ampY, scaleAmp, period,
          phase, base, opacityAmp, blur};
}

QHash<QString, QImage>& bitmapCache() {
  static QHash<QString, QImage> cache;
  return cache;
}

QHash<QString, BlobSprite>& spriteCache() {
  static QHash<QString, BlobSprite> cache;
  return cache;
}

// The smallest rectangle holding every pixel of `image` that is not fully transparent.
QRect visibleBounds(const QImage& image) {
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int first = 0;
    while (first < image.width() && qAlpha(line[first]) == 0) ++first;
    if (first == image.width()) continue;
    int last = image.width() - 1;
    while (qAlpha(line[last]) == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y;
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

int renders = 0;

QString number(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

KVGradientValue verticalGradient(std::initializer_list<std::pair<const char*, double>> stops, QPointF start,
                                 QPointF end) {
  KVGradientValue value{true, {}, start, end};
  for (const auto& [hex, location] : stops) value.stops.push_back({KVColorValue::hex(hex), location});
  return value;
}

double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }

// The backgrounds on screen, so that one drawing straight into a window tells the others below it.
std::vector<QPointer<AtmosphereView>>& shownViews() {
  static std::vector<QPointer<AtmosphereView>> views;
  return views;
}

// True while a background draws the widgets above it into its picture: those paints are its own.
bool renderingAbove = false;

// Where `widget` shows inside `view`: its rectangle clipped by each of its parents, in the view's
// coordinates. Both are in the same window.
QRegion shownArea(const QWidget* widget, const QWidget* view) {
  const QWidget* top = view->window();
  QRect area = widget->rect().translated(widget->mapTo(top, QPoint()));
  for (const QWidget* w = widget->parentWidget(); w && w != top; w = w->parentWidget())
    area &= w->rect().translated(w->mapTo(top, QPoint()));
  return QRegion(area.translated(-view->mapTo(top, QPoint()))) & view->rect();
}

bool hasNativeChildren(const QWidget* top) {
  const QList<QWidget*> children = top->findChildren<QWidget*>();
  return std::any_of(children.begin(), children.end(),
                     [](const QWidget* w) { return !w->isWindow() && w->testAttribute(Qt::WA_NativeWindow); });
}

}  // namespace

void paintBlobShape(QPainter& painter, const KVBlob& blob) {
  const QRectF ellipse(QPointF(blob.blur, blob.blur), blob.size);
  QRadialGradient fade(ellipse.center(), std::min(blob.size.width(), blob.size.height()) / 2);
  QColor inner = blob.color;
  inner.setAlphaF(static_cast<float>(std::clamp(blob.opacity * blob.opacityBase, 0.0, 1.0)));
  QColor outer = blob.color;
  outer.setAlphaF(0);
  fade.setColorAt(0, inner);
  fade.setColorAt(std::clamp(blob.stopRatio, 0.0, 1.0), outer);
  fade.setColorAt(1, outer);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fade);
  painter.drawEllipse(ellipse);
}

const std::vector<KVCloudValue>& atmosphereClouds() {
  using K = KVCloudAnchorKind;
  static const std::vector<KVCloudValue> clouds = {
      cloud(560, 440, {K::left, -90}, -150, "#4E9BF8", 0.55, 0.30, 0.72, 46, 30, 0.10, 30, 0, 0.95, 0.05, 80),
      cloud(600, 480, {K::right, -120}, -180, "#26C0D2", 0.48, 0.30, 0.72, -54, 26, 0.06, 36, 1.3, 0.925, 0.075, 80),
      cloud(680, 420, {K::centered, -340}, -200, "#60B0EC", 0.40, 0.30, 0.70, 30, 38, 0.08, 26, 2.6, 0.875, 0.075, 80),
      cloud(420, 360, {K::right, 90}, 60, "#A896F6", 0.22, 0.22, 0.70, -40, 34, 0.12, 34, 4.1, 0.825, 0.125, 80),
  };
  return clouds;
}

std::vector<KVBlob> atmosphereBlobs(ColorScheme scheme) {
  std::vector<KVBlob> blobs;
  for (const KVCloudValue& c : atmosphereClouds())
    blobs.push_back({QSizeF(c.width, c.height), c.anchor, c.top, c.color.color(),
                     pick(scheme, c.opacityLight, c.opacityDark), c.stopRatio, QPointF(c.ampX, c.ampY), c.scaleAmp,
                     c.period, c.phase, c.opacityBase, c.opacityAmp, c.blur});
  return blobs;
}

KVBlob sidebarBlob(ColorScheme scheme) {
  return {QSizeF(300, 300),
          {KVCloudAnchorKind::left, -60},
          -120,
          cachedHexColor("#4E9BF8"),
          pick(scheme, 0.30, 0.16),
          0.72,
          QPointF(24, 22),
          0.1,
          32,
          0,
          0.925,
          0.075,
          60};
}

KVGradientValue atmosphereGradient(ColorScheme scheme) {
  if (scheme == ColorScheme::dark)
    return verticalGradient({{"#101A2A", 0}, {"#0D131F", 0.38}, {"#0B0F17", 1}}, {0.5, 0}, {0.5, 1});
  return verticalGradient({{"#E8F1FE", 0}, {"#EEF5FD", 0.18}, {"#F1F6FB", 0.38}, {"#F4F7FB", 1}}, {0.5, 0}, {0.5, 1});
}

KVGradientValue sidebarAtmosphereGradient(ColorScheme scheme) {
  if (scheme == ColorScheme::dark)
    return verticalGradient({{"#13203A", 0}, {"#10192C", 0.3}, {"#0D131F", 0.64}, {"#0C1019", 1}}, {0.12, 0},
                            {0.88, 1});
  return verticalGradient({{"#DCE9FE", 0}, {"#E4EFFC", 0.3}, {"#ECF3FB", 0.64}, {"#F0F5FB", 1}}, {0.12, 0}, {0.88, 1});
}

QPointF blobCenter(const KVBlob& blob, double width) {
  const double half = blob.size.width() / 2;
  double x = 0;
  switch (blob.anchorX.kind) {
    case KVCloudAnchorKind::left: x = blob.anchorX.distance + half; break;
    case KVCloudAnchorKind::right: x = width - blob.anchorX.distance - half; break;
    case KVCloudAnchorKind::centered: x = width / 2 + blob.anchorX.distance + half; break;
  }
  return {x, blob.size.height() / 2 + blob.top};
}

KVBlobPose blobPose(const KVBlob& blob, double seconds, bool reduceMotion) {
  if (reduceMotion || blob.period <= 0) return {};
  const double halfPeriod = blob.period / 2;
  const double since = seconds - blob.phase;
  double u = 0;  // 0 at the start pose, 1 at the end pose
  if (since > 0) {
    u = std::fmod(since, blob.period) / halfPeriod;
    if (u > 1) u = 2 - u;
  }
  const double e = easeInOut(u);
  const double sign = 2 * e - 1;
  return {blob.amp * sign, 1 + blob.scaleAmp * sign};
}

QString blobCacheKey(const KVBlob& blob) {
  return QStringLiteral("(%1, %2)|%3|%4|%5|%6|%7")
      .arg(number(blob.size.width()), number(blob.size.height()), blob.color.name(QColor::HexArgb),
           number(blob.opacity), number(blob.opacityBase), number(blob.stopRatio), number(blob.blur));
}

QImage blobImage(const KVBlob& blob) {
  const QString key = blobCacheKey(blob);
  QHash<QString, QImage>& cache = bitmapCache();
  if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
  const QSize size(qCeil(blob.size.width() + 2 * blob.blur), qCeil(blob.size.height() + 2 * blob.blur));
  if (size.isEmpty()) return {};
  // After its blur a cloud is smooth everywhere: it is drawn and blurred at a quarter of its size
  // and then enlarged, which blurs sixteen times fewer pixels for the same look within a level.
  const QSize reduced((size.width() + kBlobReduction - 1) / kBlobReduction,
                      (size.height() + kBlobReduction - 1) / kBlobReduction);
  const double sx = double(reduced.width()) / size.width();
  const double sy = double(reduced.height()) / size.height();
  QImage small(reduced, QImage::Format_ARGB32_Premultiplied);
  small.fill(Qt::transparent);
  {
    QPainter painter(&small);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(sx, sy);
    paintBlobShape(painter, blob);
  }
  // A blur "radius" reaches about two standard deviations.
  gaussianBlur(small, blob.blur / 2 * (sx + sy) / 2);
  QImage image = small.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  ++renders;
  cache.insert(key, image);
  return image;
}

int blobRenderCount() { return renders; }

BlobSprite blobSprite(const KVBlob& blob) {
  const QString key = blobCacheKey(blob);
  QHash<QString, BlobSprite>& cache = spriteCache();
  if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
  const QImage full = blobImage(blob);
  BlobSprite sprite;
  sprite.fullSize = full.size();
  const QRect bounds = visibleBounds(full);
  if (!bounds.isEmpty()) {
    sprite.image = full.copy(bounds);
    sprite.origin = bounds.topLeft();
  }
  cache.insert(key, sprite);
  return sprite;
}

QRectF BlobSprite::placed(QPointF center, double scale) const {
  const QPointF topLeft(origin.x() - fullSize.width() / 2.0, origin.y() - fullSize.height() / 2.0);
  return {center + topLeft * scale, QSizeF(image.size()) * scale};
}

AtmosphereView::AtmosphereView(QWidget* parent, ThemeWatcher* theme)
    : QWidget(parent), theme_(theme ? theme : &ThemeWatcher::shared()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_OpaquePaintEvent);
  frameTimer_.setInterval(kFrameIntervalMs);
  connect(&frameTimer_, &QTimer::timeout, this, &AtmosphereView::advance);
  connect(theme_, &ThemeWatcher::changed, this, [this] {
    poses_.clear();
    updateTimer();
    update();
  });
  drift_.start();
}

AtmosphereView::~AtmosphereView() { watchWindow(false); }

void AtmosphereView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintScene(painter);
}

void AtmosphereView::paintScene(QPainter& painter) {
  const ColorScheme scheme = theme().scheme();
  const bool still = theme().reduceMotion();
  const qreal ratio = devicePixelRatioF();
  if (baseSize_ != size() || baseScheme_ != static_cast<int>(scheme) || base_.devicePixelRatio() != ratio) {
    base_ = QImage(size() * ratio, QImage::Format_RGB32);
    base_.setDevicePixelRatio(ratio);
    QPainter basePainter(&base_);
    basePainter.fillRect(rect(), tokenLinearGradient(gradient(scheme)));
    baseSize_ = size();
    baseScheme_ = static_cast<int>(scheme);
  }
  painter.drawImage(QPointF(0, 0), base_);
  painter.setClipRect(rect(), Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const std::vector<std::pair<KVBlob, QPointF>> placed = placedBlobs(scheme);
  if (poses_.size() != placed.size()) poses_ = shownPoses(placed, still);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const auto& [blob, center] = placed[i];
    // Only the part of the bitmap that shows: its transparent margins would cost a blend each.
    const BlobSprite sprite = blobSprite(blob);
    if (sprite.image.isNull()) continue;
    const KVBlobPose pose = poses_[i];
    painter.save();
    painter.translate(center + pose.offset);
    painter.scale(pose.scale, pose.scale);
    painter.drawImage(sprite.placed(QPointF(0, 0), 1.0).topLeft(), sprite.image);
    painter.restore();
  }
}

std::vector<KVBlobPose> AtmosphereView::shownPoses(const std::vector<std::pair<KVBlob, QPointF>>& placed,
                                                   bool still) const {
  const double seconds = driftSeconds();
  std::vector<KVBlobPose> poses;
  for (const auto& [blob, center] : placed) {
    KVBlobPose pose = blobPose(blob, seconds, still);
    // Whole pixels: the offset rounded, the scale rounded to a whole number of bitmap pixels.
    pose.offset = QPointF(std::round(pose.offset.x()), std::round(pose.offset.y()));
    const double width = blob.size.width() + 2 * blob.blur;
    if (width > 0) pose.scale = std::round(pose.scale * width) / width;
    poses.push_back(pose);
  }
  return poses;
}

QRect AtmosphereView::blobRect(const KVBlob& blob, QPointF center, const KVBlobPose& pose) {
  const BlobSprite sprite = blobSprite(blob);
  if (sprite.image.isNull()) return {};
  return sprite.placed(center + pose.offset, pose.scale).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void AtmosphereView::advance() {
  const std::vector<std::pair<KVBlob, QPointF>> placed = placedBlobs(theme().scheme());
  const std::vector<KVBlobPose> next = shownPoses(placed, theme().reduceMotion());
  if (poses_.size() != next.size()) {
    poses_ = next;
    update();
    return;
  }
  // Only the clouds that moved by a whole pixel are drawn again, where they were and where they go.
  QRegion dirty;
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (next[i] == poses_[i]) continue;
    dirty += blobRect(placed[i].first, placed[i].second, poses_[i]);
    dirty += blobRect(placed[i].first, placed[i].second, next[i]);
  }
  poses_ = next;
  dirty &= rect();
  if (dirty.isEmpty()) return;
  if (canDrawDirectly()) {
    drawDirectly(dirty);
  } else {
    ++repaintFrames_;
    update(dirty);
  }
}

bool AtmosphereView::canDrawDirectly() const {
  // X11 only, where the window's buffer is a plain image put on screen; a window with native
  // children or not yet laid out goes through the usual repaint.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  const QWidget* top = window();
  const QWindow* handle = top->windowHandle();
  QBackingStore* store = top->backingStore();
  if (top == this || !handle || !handle->isExposed() || !store || store->size() != top->size()) return false;
  // A mask or an effect (a fade, a shadow) on the way up changes how this widget reaches the
  // screen: only the usual repaint knows it.
  for (const QWidget* w = this; w != top; w = w->parentWidget())
    if (!w->mask().isEmpty() || (w->graphicsEffect() && w->graphicsEffect()->isEnabled())) return false;
  if (hasNativeChildren(top)) return false;
  // A masked background above leaves this one showing round its mask, where the picture of the
  // widgets above cannot follow it: the usual repaint does.
  const QList<AtmosphereView*> views = top->findChildren<AtmosphereView*>();
  return std::none_of(views.begin(), views.end(),
                      [](const AtmosphereView* v) { return v->isVisible() && !v->mask().isEmpty(); });
}

std::vector<QWidget*> AtmosphereView::widgetsAbove() const {
  std::vector<QWidget*> above;
  for (const QWidget* w = this; w && !w->isWindow(); w = w->parentWidget()) {
    const QObjectList& siblings = w->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
      auto* sibling = qobject_cast<QWidget*>(siblings[i]);
      if (sibling && !sibling->isWindow() && sibling->isVisible()) above.push_back(sibling);
    }
  }
  return above;
}

QRegion AtmosphereView::coveredByBackgroundsAbove(const std::vector<QWidget*>& above) const {
  QRegion covered;
  for (QWidget* root : above) {
    QList<AtmosphereView*> views = root->findChildren<AtmosphereView*>();
    if (auto* view = qobject_cast<AtmosphereView*>(root)) views.push_back(view);
    for (const AtmosphereView* view : views)
      if (view->isVisible()) covered += shownArea(view, this);
  }
  return covered;
}

void AtmosphereView::refreshPictureAbove(const std::vector<QWidget*>& above, const QRegion& area,
                                         const QRegion& covered) {
  const qreal ratio = devicePixelRatioF();
  if (above_.size() != size() * ratio || above_.devicePixelRatio() != ratio) {
    above_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    above_.setDevicePixelRatio(ratio);
    above_.fill(Qt::transparent);
    stale_ = rect();
  }
  if ((stale_ & area).isEmpty()) return;
  // Everything out of date at once, not only the strip this frame needs: while nothing above
  // changes, the picture is then complete after one frame. Under other backgrounds it is never
  // needed.
  const QRegion todo = stale_ - covered;
  stale_ = QRegion();
  QPainter painter(&above_);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : todo) painter.fillRect(r, Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const QPoint origin = mapTo(window(), QPoint());
  renderingAbove = true;
  for (QWidget* widget : above) {
    const QPoint offset = widget->mapTo(window(), QPoint()) - origin;
    QRegion part = todo.translated(-offset) & widget->rect();
    // A masked widget draws inside its mask only, and render() puts the top left of what it draws
    // at the target offset: the region must be that part already, or the widget's drawing lands
    // up and left of its place (an overlay masked to one card drew the card at the area's corner).
    if (const QRegion mask = widget->mask(); !mask.isEmpty()) part &= mask;
    if (!part.isEmpty()) widget->render(&painter, offset + part.boundingRect().topLeft(), part, QWidget::DrawChildren);
  }
  renderingAbove = false;
}

void AtmosphereView::drawDirectly(const QRegion& dirty) {
  const std::vector<QWidget*> above = widgetsAbove();
  // Under another background nothing of this one shows. One rectangle keeps the clip cheap.
  const QRegion covered = coveredByBackgroundsAbove(above);
  const QRegion area = QRegion(dirty.boundingRect()) - covered;
  if (area.isEmpty()) return;
  refreshPictureAbove(above, area, covered);
  QWidget* top = window();
  QBackingStore* store = top->backingStore();
  const QPoint origin = mapTo(top, QPoint());
  const QRegion inWindow = area.translated(origin);
  store->beginPaint(inWindow);
  if (QPaintDevice* device = store->paintDevice()) {
    QPainter painter(device);
    painter.translate(origin);
    painter.setClipRegion(area);
    paintScene(painter);
    painter.setClipRegion(area);
    painter.drawImage(QPointF(0, 0), above_);
  }
  store->endPaint();
  store->flush(inWindow);
  ++directFrames_;
  // The backgrounds below that keep this one in their picture now hold an old frame of it.
  for (const QPointer<AtmosphereView>& view : shownViews())
    if (view && view != this && view->window() == top) {
      const QPoint shift = mapTo(top, QPoint()) - view->mapTo(top, QPoint());
      view->markAboveStale(area.translated(shift));
    }
}

void AtmosphereView::watchWindow(bool on) {
  if (on == watching_) return;
  watching_ = on;
  std::vector<QPointer<AtmosphereView>>& views = shownViews();
  std::erase_if(views, [this](const QPointer<AtmosphereView>& v) { return !v || v == this; });
  if (on) {
    views.emplace_back(this);
    qApp->installEventFilter(this);
    stale_ = rect();
  } else {
    if (qApp) qApp->removeEventFilter(this);
    above_ = QImage();
  }
}

void AtmosphereView::noteWindowEvent(QObject* watched, QEvent* event) {
  // What happens while a background draws its picture is its own doing.
  if (renderingAbove || !watched->isWidgetType() || watched == this) return;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != window()) return;
  switch (event->type()) {
    case QEvent::Paint: {
      // What a widget paints over this background is what the picture must show there.
      const QPoint shift = widget->mapTo(window(), QPoint()) - mapTo(window(), QPoint());
      markAboveStale(static_cast<QPaintEvent*>(event)->region().translated(shift));
      break;
    }
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ZOrderChange:
    case QEvent::ParentChange:
      // Something appeared, went or moved: the whole picture is drawn again when next needed.
      stale_ = rect();
      break;
    default: break;
  }
}

void AtmosphereView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow(true);
  updateTimer();
}

void AtmosphereView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  watchWindow(false);
  updateTimer();
}

void AtmosphereView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) updateTimer();
}

bool AtmosphereView::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application while shown: it sees the events of every widget.
  switch (event->type()) {
    case QEvent::WindowStateChange:
      if (watched == window()) updateTimer();
      break;
    case QEvent::Paint:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ZOrderChange:
    case QEvent::ParentChange: noteWindowEvent(watched, event); break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void AtmosphereView::updateTimer() {
  const bool run = isVisible() && !window()->isMinimized() && !theme().reduceMotion();
  if (run && !frameTimer_.isActive()) frameTimer_.start();
  if (!run) frameTimer_.stop();
}

AtmosphereBackground::AtmosphereBackground(QWidget* parent, ThemeWatcher* theme) : AtmosphereView(parent, theme) {}

KVGradientValue AtmosphereBackground::gradient(ColorScheme scheme) const { return atmosphereGradient(scheme); }

std::vector<std::pair<KVBlob, QPointF>> AtmosphereBackground::placedBlobs(ColorScheme scheme) const {
  std::vector<std::pair<KVBlob, QPointF>> placed;
  for (const KVBlob& blob : atmosphereBlobs(scheme)) placed.emplace_back(blob, blobCenter(blob, width()));
  return placed;
}

SidebarAtmosphere::SidebarAtmosphere(QWidget* parent, ThemeWatcher* theme) : AtmosphereView(parent, theme) {}

KVGradientValue SidebarAtmosphere::gradient(ColorScheme scheme) const { return sidebarAtmosphereGradient(scheme); }

std::vector<std::pair<KVBlob, QPointF>> SidebarAtmosphere::placedBlobs(ColorScheme scheme) const {
  return {{sidebarBlob(scheme), kCloudCenter}};
}

}  // namespace kelvane::ui
