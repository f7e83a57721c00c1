/*
 * Builds the dialog from a stage widget that fills it and holds the page host's views, with a
 * close button kept above that stage. Showing the dialog queues seed(), which hands the source
 * path to the host's model at most once. The close button only runs the caller's callback, so
 * taking the dialog down is up to whoever supplied it.
 */
#include "viewer_cutout_sheet.h"

#include <QAbstractButton>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "color_value.h"
#include "l10n.h"
#include "symbols.h"

namespace kelvane {

namespace {

bool darkScheme(ui::ThemeWatcher* theme) { return theme->scheme() == ui::ColorScheme::dark; }

// The sheet's round "xmark" button in the top-right corner.
class SheetCloseButton : public QAbstractButton {
 public:
  SheetCloseButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(l10n::localizedString(QStringLiteral("desktop.viewer.window.close")));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkScheme(theme_);
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? ui::cachedHexColor("#212C3A") : ui::cachedHexColor("#EFF3F9"));
    p.drawEllipse(rect());
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(7.5, 7.5, 11, 11),
                    dark ? ui::cachedHexColor("#A6B2C4") : ui::cachedHexColor("#5B6B82"));
  }

 private:
  ui::ThemeWatcher* theme_;
};

}  // namespace

ViewerCutoutSheet::ViewerCutoutSheet(std::optional<QString> sourcePath, std::function<void()> onClose, QWidget* parent,
                                     cutout::CutoutModel::Services services, ui::ThemeWatcher* theme)
    : QDialog(parent), sourcePath_(std::move(sourcePath)), onClose_(std::move(onClose)), theme_(theme) {
  setObjectName(QStringLiteral("viewerCutoutSheet"));
  setWindowTitle(l10n::localizedString(QStringLiteral("desktop.viewer.tool.cutout")));
  setFixedSize(kWidth, kHeight);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  stage_ = new QWidget(this);
  auto* stageLayout = new QVBoxLayout(stage_);
  stageLayout->setContentsMargins(0, 0, 0, 0);
  stageLayout->setSpacing(0);
  fill->addWidget(stage_);

  close_ = new SheetCloseButton(theme_, this);
  // Placed once, as the sheet's size is fixed: x = 1000 - 12 - 26 = 962, leaving 12 pixels to the
  // right edge and 12 above.
  close_->move(kWidth - 12 - close_->width(), 12);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });

  // The host takes stage_ and is then told about close_, so both must exist before this point.
  page_ = std::make_unique<cutout::CutoutPageHost>(theme_, std::move(services), this, stage_,
                                                   cutout::CutoutPageHost::Metrics{QMargins(20, 32, 20, 16), 16, 32});
  page_->keepAboveStage(close_);
  // Colours are picked while painting, so a scheme change needs no more than a repaint here.
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

// The sheet's views go with the page host, before the model they show.
ViewerCutoutSheet::~ViewerCutoutSheet() = default;

void ViewerCutoutSheet::showEvent(QShowEvent* event) {
  // The zero timer puts the start off until control is back in the event loop; with the sheet as
  // its context, a sheet destroyed before then gets no call.
  QDialog::showEvent(event);
  // Once per presentation, however often the sheet is shown again while it stays open.
  QTimer::singleShot(0, this, &ViewerCutoutSheet::seed);
}

void ViewerCutoutSheet::seed() {
  // Two shows in a row queue two calls, and the second returns here. Without a path the flag stays
  // false.
  if (seeded_ || !sourcePath_) return;
  seeded_ = true;
  model().start(*sourcePath_);
}

void ViewerCutoutSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), darkScheme(theme_) ? ui::cachedHexColor("#0E131B") : ui::cachedHexColor("#F3F6FB"));
}

}  // namespace kelvane
