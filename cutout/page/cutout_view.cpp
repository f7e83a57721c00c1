/*
 * Builds a page from a title, a wrapped description and an empty content area, then gives that
 * area to a CutoutPageHost, which fills it by the model's stage. The view itself is the host
 * widget, so resizes, drags and drops on the whole page reach the CutoutPageHost. The only state
 * handled here is the label colours, which follow the theme.
 */
#include "cutout_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "color_value.h"
#include "l10n.h"
#include "text.h"

namespace kelvane::cutout {

namespace {

// Only the text colour changes; the label's other palette entries are copied back as they were.
void paintLabel(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

CutoutView::CutoutView(ui::ThemeWatcher* theme, CutoutModel::Services services, QWidget* parent)
    : QWidget(parent), theme_(theme) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QVBoxLayout;
  header->setContentsMargins(32, 0, 32, 12);
  header->setSpacing(8);
  title_ = new QLabel(l10n::localizedString(QStringLiteral("desktop.cutout.navTitle")), this);
  title_->setFont(ui::uiFont(32, QFont::Black));
  description_ = new QLabel(l10n::localizedString(QStringLiteral("desktop.cutout.header.desc")), this);
  description_->setFont(ui::uiFont(16));
  description_->setWordWrap(true);
  header->addWidget(title_);
  header->addWidget(description_);
  column->addLayout(header);
  content_ = new QWidget(this);
  // The layout must exist before host_ is built, because that constructor already adds the first
  // stage view to it.
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  column->addWidget(content_, 1);
  host_ = std::make_unique<CutoutPageHost>(theme_, std::move(services), this, content_,
                                           CutoutPageHost::Metrics{QMargins(32, 4, 32, 16), 20, 40});

  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    paintLabel(title_, theme_->scheme() == ui::ColorScheme::dark ? ui::cachedHexColor("#EAF0F7")
                                                                 : ui::cachedHexColor("#1B2532"));
    paintLabel(description_, theme_->scheme() == ui::ColorScheme::dark ? ui::cachedHexColor("#A6B2C4")
                                                                       : ui::cachedHexColor("#5B6B82"));
  });
  // Runs the handler connected above once, so the labels get their colours before any real theme
  // change.
  emit theme_->changed();
}

// The page's views go with the host, before the model they show.
CutoutView::~CutoutView() = default;

}  // namespace kelvane::cutout
