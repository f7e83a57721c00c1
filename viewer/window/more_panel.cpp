/*
 * Builds the menu as a column of child widgets and paints the glass behind them. rebuild()
 * compares signature(), a string of the conditions that decide the rows, with the one last built,
 * and replaces every row when they differ. A click on an action row closes the panel first and
 * then acts on the state, while the save-as row only unfolds its formats and rebuilds in place.
 * Tool rows take a further step through runTool(), which refuses a tool that is not hosted.
 */
#include "more_panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "floating_panel.h"
#include "hover.h"
#include "l10n.h"
#include "log.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "viewer_surfaces.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

ui::KVShadowList panelShadow() { return {{QColor::fromRgbF(0, 0, 0, 0.32), 24, 0, 12}}; }

QString toolName(KVViewerTool tool) {
  switch (tool) {
    case KVViewerTool::pick: return QStringLiteral("pick");
    case KVViewerTool::ocr: return QStringLiteral("ocr");
    case KVViewerTool::cutout: return QStringLiteral("cutout");
    case KVViewerTool::annotate: return QStringLiteral("annotate");
  }
  return {};
}

// The line lies at y 3 of 7, which leaves 3 clear above and below it, and stops 8 short of either
// side.
class MoreDivider : public QWidget {
 public:
  explicit MoreDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(8, 3, width() - 16, 1), QColor::fromRgbF(1, 1, 1, 0.14));
  }
};

}  // namespace

// --- rows ---------------------------------------------------------------------------------------

ViewerMoreRow::ViewerMoreRow(const QString& symbol, const QString& title, const QString& trailing, bool formatRow,
                             std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), trailing_(trailing), formatRow_(formatRow) {
  setText(title);
  setAccessibleName(title);
  setFocusPolicy(Qt::NoFocus);
  ui::cursorTracking(this, Qt::PointingHandCursor, {})->setCornerRadius(formatRow ? 6 : 8);
  // An empty std::function throws when called, so a row without an action is left unconnected.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// The 16 taken off are the layout's inner margins of 8 on either side, so the glass around the
// rows comes out kWidth wide.
QSize ViewerMoreRow::sizeHint() const { return QSize(ViewerMorePanel::kWidth - 16, formatRow_ ? 28 : 32); }

void ViewerMoreRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(rect());
  if (formatRow_) {
    p.setFont(ui::uiFont(12, QFont::DemiBold));
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.78));
    // Ordinary labels start at 8 + 18 + 8 = 34; 42 sets a format 8 further in, under the save-as
    // title.
    p.drawText(r.adjusted(42, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    return;
  }
  const QColor ink = QColor::fromRgbF(1, 1, 1, 0.9);
  // The 14 wide symbol is centred in an 18 wide slot that starts at 8.
  const QRectF mark(8 + 2, (r.height() - 14) / 2, 14, 14);
  ui::paintSymbol(p, symbol_, mark, ink);
  // The right limit of the label. In a row 242 wide it is 234, giving the label 200; a trailing
  // symbol takes a slot of 14 and a gap of 8, leaving 212 and a label of 178.
  double right = r.width() - 8;
  if (!trailing_.isEmpty()) {
    const QRectF chevron(right - 14 + 2, (r.height() - 10) / 2, 10, 10);
    ui::paintSymbol(p, trailing_, chevron, QColor::fromRgbF(1, 1, 1, 0.66));
    right -= 14 + 8;
  }
  p.setFont(ui::uiFont(13, QFont::Medium));
  p.setPen(ink);
  const QRectF label(8 + 18 + 8, 0, right - (8 + 18 + 8), r.height());
  p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(p.font()).elidedText(text(), Qt::ElideRight, label.width()));
}

// --- panel --------------------------------------------------------------------------------------

ViewerMorePanel::ViewerMorePanel(ViewerState* state, std::function<void()> close, ViewerToolAvailability tools,
                                 QWidget* parent)
    : QWidget(parent),
      state_(state),
      close_(std::move(close)),
      tools_(std::move(tools)),
      opaque_(!floating_panel::compositorActive()) {
  setAttribute(Qt::WA_TranslucentBackground);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kShadowMargin + 8, kShadowMargin + 8, kShadowMargin + 8, kShadowMargin + 8);
  column_->setSpacing(3);
  // The panel takes the layout's size hint as its fixed size, so it grows and shrinks with its
  // rows.
  column_->setSizeConstraint(QLayout::SetFixedSize);
  if (state) connect(state, &ViewerState::changed, this, &ViewerMorePanel::rebuild);
  rebuild();
}

// One digit for each condition that rebuild() reads; a raster document with zoom and translation,
// but no folder targets, cutout or open format list, gives "1101001". A new condition for a row
// must be added here too, or a change in it leaves the old rows standing.
QString ViewerMorePanel::signature() const {
  if (!state_) return {};
  const bool raster = state_->canUseTools();
  return QStringLiteral("%1%2%3%4%5%6%7")
      .arg(raster)
      .arg(state_->canZoom())
      .arg(!state_->folderCompressionURLs().isEmpty())
      .arg(raster && state_->translationReady())
      .arg(raster && tools_.cutoutAvailable && tools_.cutoutAvailable())
      .arg(showSaveAsFormats_)
      .arg(state_->document() ? 1 : 0);
}

void ViewerMorePanel::addRow(const QString& symbol, const char* key, std::function<void(ViewerState&)> action,
                             const QString& trailing) {
  auto* row = new ViewerMoreRow(
      symbol, localText(key), trailing, false,
      [this, action = std::move(action)] {
        // A local guarded pointer: should closing destroy the state, it turns null and the action
        // is skipped.
        QPointer<ViewerState> state = state_;
        if (close_) close_();
        if (state) action(*state);
      },
      this);
  column_->addWidget(row);
  items_.append(row);
}

void ViewerMorePanel::addDivider() {
  auto* line = new MoreDivider(this);
  column_->addWidget(line);
  items_.append(line);
}

// An unset `hosted` callback counts as a missing tool. The warning applies only while the state
// can use tools; otherwise the request goes on to openTool().
void ViewerMorePanel::runTool(KVViewerTool tool) {
  if (!state_) return;
  // Only a raster document has tools; the state says so itself.
  if (state_->canUseTools() && !(tools_.hosted && tools_.hosted(tool))) {
    appLog(KVLogLevel::warn, QStringLiteral("预览器工具尚未提供: ") + toolName(tool), QStringLiteral("viewer"));
    return;
  }
  state_->openTool(tool);
}

void ViewerMorePanel::rebuild() {
  const QString wanted = signature();
  // Most of what the state reports need not touch the rows; keeping them spares a row that is
  // being hovered or pressed.
  if (wanted == built_ && !items_.isEmpty()) return;
  built_ = wanted;
  for (const QPointer<QWidget>& item : items_) {
    if (!item) continue;
    // Deletion waits for the event loop, so the old row must be hidden and taken out of the layout
    // now, or it would still show and take up room beside the new ones.
    item->hide();
    column_->removeWidget(item);
    // A row may be rebuilt from inside its own click.
    item->deleteLater();
  }
  items_.clear();
  if (!state_) return;

  const bool raster = state_->canUseTools();
  if (raster) {
    addRow(QStringLiteral("wand.and.stars"), "desktop.viewer.dock.compress", [](ViewerState& s) { s.compress(); });
    addDivider();
    const auto tool = [this](KVViewerTool t) { return [this, t](ViewerState&) { runTool(t); }; };
    // The rows close the panel first, which deletes it later; runTool only reads what it owns
    // until then.
    addRow(QStringLiteral("eyedropper"), "desktop.viewer.tool.pick", tool(KVViewerTool::pick));
    addRow(QStringLiteral("text.viewfinder"), "desktop.viewer.tool.ocr", tool(KVViewerTool::ocr));
    if (state_->translationReady())
      addRow(QStringLiteral("globe"), "desktop.viewer.tool.translate", [](ViewerState& s) { s.translate(); });
    // The callback is optional; without it the row is left out.
    if (tools_.cutoutAvailable && tools_.cutoutAvailable())
      addRow(QStringLiteral("scissors"), "desktop.viewer.tool.cutout", tool(KVViewerTool::cutout));
    addRow(QStringLiteral("pencil.tip.crop.circle"), "desktop.viewer.tool.annotate", tool(KVViewerTool::annotate));
    addDivider();
  }
  if (state_->canZoom())
    addRow(QStringLiteral("doc.on.doc"), "desktop.viewer.tool.copy", [](ViewerState& s) { s.copyImage(); });
  else
    addRow(QStringLiteral("doc.on.doc"), "desktop.viewer.tool.copyFile", [](ViewerState& s) { s.copyFile(); });
  addRow(QStringLiteral("folder"), "desktop.viewer.tool.revealInFinder", [](ViewerState& s) { s.revealInFinder(); });
  if (raster) {
    // Made by hand because addRow() would close the panel, and this row has to keep it open.
    auto* saveAs = new ViewerMoreRow(
        QStringLiteral("square.and.arrow.down"), localText("desktop.viewer.dock.saveAs"),
        showSaveAsFormats_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), false,
        [this] {
          // The flag is part of signature(), so flipping it carries rebuild() past its early
          // return.
          showSaveAsFormats_ = !showSaveAsFormats_;
          rebuild();
        },
        this);
    column_->addWidget(saveAs);
    items_.append(saveAs);
    if (showSaveAsFormats_) {
      const std::pair<const char*, KVOutputFormat> formats[] = {
          {"PNG", KVOutputFormat::png}, {"JPEG", KVOutputFormat::jpeg}, {"WebP", KVOutputFormat::webp}};
      for (const auto& [name, format] : formats) {
        // Each row copies its format, since the array is gone by the time of a click. As in
        // addRow(), the state is held before the panel closes.
        auto* row = new ViewerMoreRow(
            {}, QString::fromLatin1(name), {}, true,
            [this, f = format] {
              QPointer<ViewerState> state = state_;
              if (close_) close_();
              if (state) state->saveAs(f);
            },
            this);
        column_->addWidget(row);
        items_.append(row);
      }
    }
  }
  if (!state_->folderCompressionURLs().isEmpty())
    addRow(QStringLiteral("square.stack.3d.down.right"), "desktop.viewer.dock.compressFolder", [](ViewerState& s) {
      // Asked again at the click, since the targets may have changed after the row was built.
      const QList<QUrl> targets = s.folderCompressionURLs();
      if (!targets.isEmpty() && s.onCompressFolder) s.onCompressFolder(targets);
    });
  // Child widgets start hidden and a layout gives hidden ones no room, so the rows must be shown
  // before adjustSize() measures them.
  for (const QPointer<QWidget>& item : items_) item->show();
  adjustSize();
  updateGeometry();
}

QStringList ViewerMorePanel::rowTitles() const {
  QStringList titles;
  for (const QPointer<QWidget>& item : items_)
    if (auto* row = qobject_cast<ViewerMoreRow*>(item.data())) titles.append(row->text());
  return titles;
}

// Titles are compared as displayed, so the caller passes the localized text; dividers fail the
// cast, and the first match wins.
ViewerMoreRow* ViewerMorePanel::row(const QString& title) const {
  for (const QPointer<QWidget>& item : items_)
    if (auto* r = qobject_cast<ViewerMoreRow*>(item.data()); r && r->text() == title) return r;
  return nullptr;
}

// With rows 242 wide the panel is 242 + 2 × 32 = 306, and taking off 24 on either side gives 258,
// which is kWidth.
QRect ViewerMorePanel::glassRect() const {
  return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

QSize ViewerMorePanel::sizeHint() const { return column_->sizeHint(); }

void ViewerMorePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF glass(glassRect());
  // The shadow goes first so that the glass covers its inner part; both use the same rectangle and
  // radius to keep their edges aligned.
  ui::paintTokenShadow(p, glass, 12, panelShadow(), ui::ColorScheme::light);
  paintViewerGlass(p, glass, 12, opaque_);
}

}  // namespace kelvane
