#include "sidebar.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "atmosphere.h"
#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "logo.h"
#include "symbols.h"

namespace kelvane {

namespace {

ui::ThemeWatcher& themeOr(ui::ThemeWatcher* theme) { return theme ? *theme : ui::ThemeWatcher::shared(); }

QColor hex(const char* text) { return ui::cachedHexColor(text); }

QColor byScheme(ui::ThemeWatcher& theme, const char* light, const char* dark) {
  return hex(ui::pick(theme.scheme(), light, dark));
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QString iconName(KVFeature feature) {
  switch (feature) {
    case KVFeature::workbench: return QStringLiteral("NavCompress");
    case KVFeature::autoCompress: return QStringLiteral("NavAutoCompress");
    case KVFeature::cutout: return QStringLiteral("NavCutout");
    case KVFeature::aiImage: return QStringLiteral("NavAIImage");
  }
  return {};
}

QFont systemFont(double pixels, bool semibold) {
  QFont font;
  font.setPixelSize(qRound(pixels));
  font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
  return font;
}

// The logo button: the mark (collapsed) or the lockup, the whole rectangle clickable.
class LogoButton : public QAbstractButton {
 public:
  LogoButton(bool collapsed, QWidget* parent) : QAbstractButton(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(collapsed ? 0 : 12, 40, 0, 8);
    layout->setSpacing(0);
    QWidget* logo = collapsed ? static_cast<QWidget*>(new ui::LogoMark(46, this)) : new ui::LogoLockup(this);
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(logo, 0, collapsed ? Qt::AlignHCenter : Qt::AlignLeft);
    if (!collapsed) layout->addStretch();
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// The matting runs everywhere: the network when its weights are installed, else the classical
// fallback.
bool backgroundRemovalAvailable() { return true; }

QString makerSiteHost() { return QStringLiteral("kelvane.app"); }

SidebarRow::SidebarRow(KVFeature feature, bool selected, bool collapsed, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), feature_(feature), selected_(selected), collapsed_(collapsed), theme_(theme) {
  setFixedHeight(44);
  setToolTip(shell::title(feature));
  setAccessibleName(shell::title(feature));
  hover_ = ui::hoverable(this, ui::KVHoverKind::clickable, 10, !selected);
  if (feature == KVFeature::aiImage)
    setAccessibleDescription(l10n::localizedString(QStringLiteral("desktop.aiimage.nav.newA11y")));
}

void SidebarRow::setWatching(bool watching) {
  if (feature_ != KVFeature::autoCompress) return;
  if (watching && !dot_) {
    dot_ = new WatchPulseDot(this, theme_);
    if (collapsed_) dot_->setScale(0.75);
    placeDot();
    dot_->show();
  } else if (!watching && dot_) {
    delete dot_;
    dot_ = nullptr;
  }
}

QRectF SidebarRow::iconRect() const {
  if (collapsed_) return {(width() - 24) / 2.0, 10, 24, 24};
  return {12, 10, 24, 24};
}

void SidebarRow::placeDot() {
  if (!dot_) return;
  if (collapsed_) {
    // The corner mark sits on the icon's top-trailing corner, 7 right and 7 up.
    const QPointF corner = iconRect().topRight() + QPointF(7, -7);
    dot_->move(qRound(corner.x() - 8), qRound(corner.y() + 8 - 8));
  } else {
    dot_->move(width() - 12 - 16, (height() - 16) / 2);
  }
}

void SidebarRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  placeDot();
}

void SidebarRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ui::ThemeWatcher& theme = *theme_;
  const bool dark = theme.scheme() == ui::ColorScheme::dark;
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 10, 10);
  painter.setClipPath(clip);
  if (selected_) painter.fillRect(rect(), dark ? withAlpha(hex("#44B4DC"), 0.12) : hex("#EAF3FF"));

  const QColor text = selected_ ? byScheme(theme, "#1B2532", "#EAF0F7") : byScheme(theme, "#5B6B82", "#A6B2C4");
  const QRectF icon = iconRect();
  ui::paintSymbol(painter, iconName(feature_), icon, text);

  if (collapsed_) {
    if (feature_ == KVFeature::aiImage) {
      // The new-feature dot on the icon's corner.
      const QPointF centre = icon.topRight() + QPointF(7 - 4, -7 + 4);
      painter.setClipping(false);
      painter.setBrush(byScheme(theme, "#2767D6", "#44B4DC"));
      painter.setPen(QPen(byScheme(theme, "#FFFFFF", "#131A24"), 1.5));
      painter.drawEllipse(centre, 4, 4);
    }
    return;
  }

  double trailing = width() - 12;
  if (feature_ == KVFeature::aiImage) {
    const QString label = l10n::localizedString(QStringLiteral("NEW"));
    QFont font = systemFont(9.5, true);
    font.setPixelSize(10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    const QFontMetricsF metrics(font);
    const QSizeF capsule(metrics.horizontalAdvance(label) + 12, metrics.height() + 2);
    const QRectF box(trailing - capsule.width(), (height() - capsule.height()) / 2, capsule.width(), capsule.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? withAlpha(hex("#44B4DC"), 0.2) : hex("#D5E8FF"));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(font);
    painter.setPen(byScheme(theme, "#194A9F", "#8AC2F5"));
    painter.drawText(box, Qt::AlignCenter, label);
    trailing = box.left() - 8;
  } else if (dot_) {
    trailing = dot_->x() - 8;
  }

  // The title shrinks to 0.8 of its size before it is cut short.
  const QString title = shell::title(feature_);
  const QRectF titleBox(icon.right() + 8, 0, std::max(0.0, trailing - icon.right() - 8), height());
  QFont font = systemFont(14, selected_);
  for (int pixels = 14; pixels > 11 && QFontMetricsF(font).horizontalAdvance(title) > titleBox.width(); --pixels)
    font.setPixelSize(pixels - 1);
  painter.setFont(font);
  painter.setPen(text);
  painter.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font).elidedText(title, Qt::ElideRight, titleBox.width()));
}

Sidebar::Sidebar(AppShellState* shell, WatchActivity* activity, AIImageFeatureGate* gate, QWidget* parent,
                 ui::ThemeWatcher* theme)
    : QWidget(parent),
      shell_(shell),
      activity_(activity),
      gate_(gate),
      theme_(&themeOr(theme)),
      siteHost_(makerSiteHost()),
      atmosphere_(new ui::SidebarAtmosphere(this, theme_)),
      edge_(new QWidget(this)) {
  edge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  edge_->setAutoFillBackground(true);
  connect(shell_, &AppShellState::sidebarCollapsedChanged, this, &Sidebar::rebuild);
  connect(shell_, &AppShellState::activeFeatureChanged, this, &Sidebar::rebuild);
  if (activity_) connect(activity_, &WatchActivity::activeChanged, this, &Sidebar::rebuild);
  if (gate_) connect(gate_, &AIImageFeatureGate::enabledChanged, this, &Sidebar::rebuild);
  connect(theme_, &ui::ThemeWatcher::changed, this, &Sidebar::rebuild);
  rebuild();
}

void Sidebar::setSiteHost(const QString& host) {
  siteHost_ = host;
  rebuild();
}

std::optional<QUrl> Sidebar::siteUrl() const {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(siteHost_, QUrl::StrictMode);
  if (siteHost_.isEmpty() || !url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

void Sidebar::openSite() {
  if (const auto url = siteUrl()) QDesktopServices::openUrl(*url);
}

void Sidebar::rebuild() {
  const bool collapsed = shell_->sidebarCollapsed();
  setFixedWidth(collapsed ? kCollapsedWidth : kExpandedWidth);
  delete column_;
  // A row may be rebuilding the sidebar from its own click: the old widgets go once it returns.
  // A copy: unparenting a child changes the list being walked.
  const QObjectList old = children();
  for (QObject* child : old)
    if (child != atmosphere_ && child != edge_ && child->isWidgetType()) {
      // Hidden, not unparented: a widget without a parent would turn into a window of its own
      // when the layout's pending show reaches it.
      static_cast<QWidget*>(child)->hide();
      child->deleteLater();
    }
  rows_.clear();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(12, 0, 12, 16);
  column_->setSpacing(12);

  logo_ = new LogoButton(collapsed, this);
  logo_->setToolTip(l10n::localizedString(QStringLiteral("desktop.sidebar.officialHelp"), {siteHost_}));
  logo_->setAccessibleName(logo_->toolTip());
  ui::hoverable(logo_, ui::KVHoverKind::clickable, 8, false);
  connect(logo_, &QAbstractButton::clicked, this, &Sidebar::openSite);
  column_->addWidget(logo_, 0, collapsed ? Qt::AlignHCenter : Qt::Alignment());

  header_ = new QLabel(l10n::localizedString(QStringLiteral("desktop.sidebar.groupFeatures")), this);
  header_->setFont(systemFont(12, true));
  header_->setContentsMargins(12, 12, 12, 4);
  QPalette palette = header_->palette();
  // Collapsed, the header is fully transparent but keeps its place.
  palette.setColor(QPalette::WindowText, withAlpha(byScheme(*theme_, "#7C8AA0", "#7E8BA0"), collapsed ? 0.0 : 1.0));
  header_->setPalette(palette);
  column_->addWidget(header_);

  std::vector<KVFeature> available = {KVFeature::workbench, KVFeature::autoCompress};
  if (backgroundRemovalAvailable()) available.push_back(KVFeature::cutout);
  if (gate_ && gate_->isEnabled()) available.push_back(KVFeature::aiImage);
  for (KVFeature feature : available) {
    auto* row = new SidebarRow(feature, shell_->activeFeature() == feature, collapsed, theme_, this);
    connect(row, &QAbstractButton::clicked, this, [this, feature] { shell_->setActiveFeature(feature); });
    column_->addWidget(row);
    rows_.push_back(row);
    row->setWatching(activity_ && activity_->isActive());
  }
  column_->addStretch(1);
  QPalette edgePalette = edge_->palette();
  edgePalette.setColor(QPalette::Window, withAlpha(Qt::white, ui::pick(theme_->scheme(), 0.55, 0.04)));
  edge_->setPalette(edgePalette);
  edge_->raise();
  update();
}

void Sidebar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  atmosphere_->setGeometry(rect());
  atmosphere_->lower();
  edge_->setGeometry(width() - 1, 0, 1, height());
  edge_->raise();
}

void Sidebar::paintEvent(QPaintEvent*) {}

}  // namespace kelvane
