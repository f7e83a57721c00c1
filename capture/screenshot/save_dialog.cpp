/*
 * Paints and runs the save card as one widget: apart from the PNG/JPEG child control, everything
 * on it is drawn by hand in rectangles that layout() computes afresh on each call. Painting, hit
 * testing and the geometry getters all go through layout(), so a control is clicked where it is
 * drawn. Mouse and keyboard lead to the same few actions, which change the held choice and
 * repaint, or pass it to the host's callbacks. presentOn() turns the widget into a top-level
 * window, and its steps depend on their order.
 */
#include "save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "floating_panel.h"
#include "l10n.h"
#include "save_palette.h"
#include "segmented.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "user_folders.h"
#include "window_chrome.h"

namespace kelvane {

namespace {

using namespace save_palette;

// layout() adds these up to get the card's height, and painting halves the switch and button
// heights for their corner radius: a 40 high button gets radius 20, so its ends are full half
// circles.
constexpr double kRowHeight = 32, kSwitchWidth = 40, kSwitchHeight = 24, kButtonHeight = 40;

QString L(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QFont titleFont() { return ui::uiFont(18, QFont::Bold); }
QFont labelFont() { return ui::uiFont(13, QFont::DemiBold); }
QFont folderFont() { return ui::uiFont(13, QFont::Medium); }

// Used for hit testing as well as painting, so a point in a cut-off corner does not count as
// inside.
QPainterPath rounded(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The path is cleaned first because QFileInfo gives an empty file name for a trailing slash:
// "/home/u/Pictures/" yields "Pictures". The root has no last component at all, so "/" is shown as
// it is.
QString lastComponent(const QString& directory) {
  const QString name = QFileInfo(QDir::cleanPath(directory)).fileName();
  return name.isEmpty() ? QDir::cleanPath(directory) : name;
}

}  // namespace

// One set of rectangles in widget coordinates. `format` is the room left for the PNG/JPEG control,
// which may fill only part of it.
struct ScreenshotSaveDialog::Layout {
  QRectF card, preview, title, folderLabel, folderButton, toggleLabel, toggle, formatLabel, format, cancel, save;
};

// Each candidate is checked on disk at every call, so a stored folder that was deleted, or a
// stored path that names a plain file, falls through to the next one.
QString ScreenshotSaveDialog::defaultDirectory(const Preferences& preferences) {
  if (const std::optional<QString> stored = preferences.string(kScreenshotSaveDirKey);
      stored && !stored->isEmpty() && QFileInfo(*stored).isDir())
    return *stored;
  if (const QString downloads = user_folders::downloads(); QFileInfo(downloads).isDir()) return downloads;
  return QDir::homePath();
}

QSizeF ScreenshotSaveDialog::previewSize(QSize pixels) {
  const double w = pixels.width(), h = pixels.height();
  // A null thumbnail has size 0 x 0; it gets the smallest box here, before the divisions below.
  if (!(w > 0) || !(h > 0)) return {40, 30};
  // The tighter side decides. 1920 x 1080 gives min(0.167, 0.148), so about 284 x 160; 3200 x 100
  // gives 0.1, so 320 x 10, whose height is then raised to 30.
  const double s = std::min(320 / w, 160 / h);
  // A factor above 1 would enlarge, so the image keeps its own size apart from the minimums: 20 x
  // 100 becomes 40 x 100.
  if (s > 1) return {w >= 40 ? w : 40, std::max(h, 30.0)};
  return {std::max(w * s, 40.0), h * s < 30 ? 30 : h * s};
}

std::optional<QString> ScreenshotSaveDialog::chooseFolderWithDialog(QWidget* parent, const QString& start) {
  // Qt's own dialog, a child of the backdrop: it always stacks above it.
  QFileDialog dialog(parent, QString(), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // Set before the label texts, so that they apply to Qt's own dialog and not to a platform one.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowTitle(L("desktop.screenshot.save.title"));
  dialog.setLabelText(QFileDialog::Accept, L("desktop.screenshot.op.save"));
  dialog.setLabelText(QFileDialog::Reject, L("desktop.common.cancel"));
  dialog.setLabelText(QFileDialog::LookIn, L("desktop.screenshot.save.locationLabel"));
  dialog.setLabelText(QFileDialog::FileName, L("desktop.screenshot.save.locationLabel"));
  dialog.setObjectName(QStringLiteral("screenshotFolderChooser"));
  // exec() runs a nested event loop and returns once the dialog is closed. Accepting with nothing
  // selected counts as cancelling, which also keeps first() off an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

ScreenshotSaveDialog::ScreenshotSaveDialog(const QImage& thumbnail, const QString& directory, bool compress, bool png,
                                           QWidget* parent)
    : QWidget(parent), thumbnail_(thumbnail), directory_(directory), compress_(compress), png_(png) {
  setObjectName(QStringLiteral("screenshotSaveDialog"));
  // Without tracking, move events arrive only while a button is held, and the hand cursor would
  // not follow the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Gives the window an alpha channel, so that the dimming lets the screen below show through when
  // a compositor is running.
  setAttribute(Qt::WA_TranslucentBackground);
  ui::KVSegmented<bool>::Inputs inputs;
  inputs.options = {{true, QStringLiteral("PNG")}, {false, QStringLiteral("JPEG")}};
  // The control gets a getter and a setter instead of a value, so png_ stays the one place where
  // the format is kept.
  inputs.selection = {[this] { return png_; }, [this](const bool& value) { setPNG(value); }};
  inputs.compact = true;
  format_ = new ui::KVSegmented<bool>(std::move(inputs), this);
  // A segment that took focus on a click would also take the keyboard, and Return and Esc would no
  // longer reach keyPressEvent() first.
  for (int i = 0; i < format_->count(); ++i) format_->segment(i)->setFocusPolicy(Qt::NoFocus);
}

ScreenshotSaveDialog::~ScreenshotSaveDialog() = default;

void ScreenshotSaveDialog::setBackdropImage(const QImage& image) {
  backdrop_ = image;
  update();
}

void ScreenshotSaveDialog::setCompress(bool value) {
  compress_ = value;
  update();
}

// The format can be set by a click on the control or by a caller, so the control is refreshed
// after png_ is stored in both cases.
void ScreenshotSaveDialog::setPNG(bool value) {
  png_ = value;
  if (format_) format_->refresh();
  update();
}

// Goes down the card with a running `y`. The six rows have five gaps between them, so a new row
// must be added both to the height sum and to the steps of `y`, or the card and its content no
// longer match.
ScreenshotSaveDialog::Layout ScreenshotSaveDialog::layout() const {
  Layout l;
  const double inner = kCardWidth - 2 * kPadding;
  const QSizeF preview = previewSize(thumbnail_.size());
  const double titleHeight = QFontMetricsF(titleFont()).height();
  const double formatHeight = format_ ? format_->sizeHint().height() : kRowHeight;
  const double height = 2 * kPadding + preview.height() + titleHeight + kRowHeight + kSwitchHeight + formatHeight +
                        kButtonHeight + 5 * kSpacing;
  // Centred in the widget: at a width of 1920 the card starts at 770 and its content at 794. In a
  // widget smaller than the card the offset is negative and both sides are cut alike.
  l.card = QRectF((width() - kCardWidth) / 2, (this->height() - height) / 2, kCardWidth, height);
  const double left = l.card.left() + kPadding;
  double y = l.card.top() + kPadding;
  l.preview = QRectF(l.card.center().x() - preview.width() / 2, y, preview.width(), preview.height());
  y += preview.height() + kSpacing;
  l.title = QRectF(left, y, inner, titleHeight);
  y += titleHeight + kSpacing;
  l.folderLabel = QRectF(left, y, ui::textWidth(L("desktop.screenshot.save.locationLabel"), labelFont()), kRowHeight);
  // The label is as wide as its translated text and the button takes the rest: of the inner 332, a
  // label of 60 and the gap of 12 leave 260.
  l.folderButton = QRectF(l.folderLabel.right() + 12, y, left + inner - l.folderLabel.right() - 12, kRowHeight);
  y += kRowHeight + kSpacing;
  l.toggleLabel = QRectF(left, y, inner - kSwitchWidth - 12, kSwitchHeight);
  l.toggle = QRectF(left + inner - kSwitchWidth, y, kSwitchWidth, kSwitchHeight);
  y += kSwitchHeight + kSpacing;
  l.formatLabel = QRectF(left, y, ui::textWidth(L("desktop.screenshot.save.format"), labelFont()), formatHeight);
  l.format = QRectF(l.formatLabel.right() + 12, y, left + inner - l.formatLabel.right() - 12, formatHeight);
  y += formatHeight + kSpacing;
  const double buttonWidth = (inner - 12) / 2;
  l.cancel = QRectF(left, y, buttonWidth, kButtonHeight);
  l.save = QRectF(left + buttonWidth + 12, y, buttonWidth, kButtonHeight);
  return l;
}

QRectF ScreenshotSaveDialog::cardRect() const { return layout().card; }
QRectF ScreenshotSaveDialog::previewRect() const { return layout().preview; }
QRectF ScreenshotSaveDialog::folderButtonRect() const { return layout().folderButton; }
QRectF ScreenshotSaveDialog::switchRect() const { return layout().toggle; }
QRectF ScreenshotSaveDialog::cancelButtonRect() const { return layout().cancel; }
QRectF ScreenshotSaveDialog::saveButtonRect() const { return layout().save; }

// The format control is a real child widget, so it has to be moved here; the painted parts follow
// layout() by themselves. It keeps its preferred size unless the room beside the label is
// narrower.
void ScreenshotSaveDialog::resizeEvent(QResizeEvent*) {
  if (!format_) return;
  const QRectF area = layout().format;
  const QSize hint = format_->sizeHint();
  format_->setGeometry(
      QRect(QPoint(static_cast<int>(std::lround(area.left())), static_cast<int>(std::lround(area.top()))),
            QSize(std::min(hint.width(), static_cast<int>(area.width())), hint.height())));
}

void ScreenshotSaveDialog::paintEvent(QPaintEvent*) {
  const Layout l = layout();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!backdrop_.isNull()) p.drawImage(QRectF(rect()), backdrop_);
  // Darkens the backdrop picture if there is one, else whatever the compositor shows through the
  // window.
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.4));

  // The shadow goes under the card, so it has to be painted before the card's fill.
  ui::paintTokenShadow(p, l.card, 16, {{cardShadow(), 12, 0, 5}}, ui::ColorScheme::light);
  const QPainterPath card = rounded(l.card, 16);
  p.fillPath(card, cardFill());
  p.strokePath(card, QPen(border(), 1));

  // The image is stretched into exactly its frame.
  const QPainterPath preview = rounded(l.preview, 8);
  // The rounded clip is for the image alone; restored before the outline, which would otherwise
  // lose its outer half.
  p.save();
  p.setClipPath(preview);
  p.drawImage(l.preview, thumbnail_);
  p.restore();
  p.strokePath(preview, QPen(border(), 1));

  p.setFont(titleFont());
  p.setPen(primaryText());
  p.drawText(l.title, Qt::AlignCenter, L("desktop.screenshot.save.title"));

  p.setFont(labelFont());
  p.setPen(secondaryText());
  p.drawText(l.folderLabel, Qt::AlignLeft | Qt::AlignVCenter, L("desktop.screenshot.save.locationLabel"));
  p.drawText(l.formatLabel, Qt::AlignLeft | Qt::AlignVCenter, L("desktop.screenshot.save.format"));

  const QPainterPath field = rounded(l.folderButton, 8);
  p.fillPath(field, fieldFill());
  p.strokePath(field, QPen(border(), 1));
  const QRectF face = l.folderButton.adjusted(12, 0, -12, 0);
  ui::paintSymbol(p, QStringLiteral("folder.fill"), QRectF(face.left(), face.center().y() - 6.5, 13, 13), accent());
  const QRectF chevronBox(face.right() - 10, face.center().y() - 5, 10, 10);
  QPainterPath v;
  v.moveTo(chevronBox.left() + 1, chevronBox.top() + 3);
  v.lineTo(chevronBox.center().x(), chevronBox.bottom() - 2);
  v.lineTo(chevronBox.right() - 1, chevronBox.top() + 3);
  p.strokePath(v, QPen(muted(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The name gets what the icon, the chevron and two gaps of 8 leave: in a button 260 wide the
  // face is 236 and the name 197. Longer names are elided in the middle, keeping start and end
  // readable.
  const QRectF name(face.left() + 13 + 8, face.top(), chevronBox.left() - 8 - (face.left() + 13 + 8), face.height());
  p.setFont(folderFont());
  p.setPen(primaryText());
  p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(folderFont()).elidedText(lastComponent(directory_), Qt::ElideMiddle, name.width()));

  p.setFont(labelFont());
  p.setPen(primaryText());
  p.drawText(l.toggleLabel, Qt::AlignLeft | Qt::AlignVCenter, L("desktop.screenshot.save.compress"));
  p.fillPath(rounded(l.toggle, kSwitchHeight / 2), compress_ ? accent() : fieldFill());
  if (!compress_) p.strokePath(rounded(l.toggle, kSwitchHeight / 2), QPen(border(), 1));
  // The knob is 20 across with a margin of 2 all round, so switching on moves it 16 to the right.
  const double knob = kSwitchHeight - 4;
  const QRectF knobRect(compress_ ? l.toggle.right() - 2 - knob : l.toggle.left() + 2, l.toggle.top() + 2, knob, knob);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(knobRect);

  p.fillPath(rounded(l.cancel, kButtonHeight / 2), fieldFill());
  p.setFont(ui::uiFont(14, QFont::DemiBold));
  p.setPen(primaryText());
  p.drawText(l.cancel, Qt::AlignCenter, L("desktop.common.cancel"));
  p.fillPath(rounded(l.save, kButtonHeight / 2), ui::brandGradient());
  p.setFont(ui::uiFont(14, QFont::Bold));
  p.setPen(Qt::white);
  p.drawText(l.save, Qt::AlignCenter, L("desktop.screenshot.op.save"));
}

// The switch's label counts as the switch. Cancel and save are tested against their rounded shape,
// so their corners do nothing. The format control is absent because, as a child widget, it
// receives its own clicks.
ScreenshotSaveDialog::Control ScreenshotSaveDialog::controlAt(QPointF point) const {
  const Layout l = layout();
  if (l.folderButton.contains(point)) return Control::folder;
  if (l.toggle.contains(point) || l.toggleLabel.contains(point)) return Control::toggle;
  if (rounded(l.cancel, kButtonHeight / 2).contains(point)) return Control::cancel;
  if (rounded(l.save, kButtonHeight / 2).contains(point)) return Control::save;
  return Control::none;
}

void ScreenshotSaveDialog::mousePressEvent(QMouseEvent* event) {
  // Everything outside the controls, the backdrop included, takes the click and does nothing.
  pressed_ = event->button() == Qt::LeftButton ? controlAt(event->position()) : Control::none;
  // Accepted so that the press does not travel on to a parent widget.
  event->accept();
}

void ScreenshotSaveDialog::mouseReleaseEvent(QMouseEvent* event) {
  // An action needs press and release on the same control, so dragging off it calls the click off;
  // so does pressing another button in between. The state is cleared before the action runs, as
  // that may open a modal dialog or let the host take this window down.
  const Control pressed = std::exchange(pressed_, Control::none);
  if (event->button() != Qt::LeftButton || pressed == Control::none || controlAt(event->position()) != pressed) return;
  switch (pressed) {
    case Control::folder: return pickFolder();
    case Control::toggle: return setCompress(!compress_);
    case Control::cancel: return cancel();
    case Control::save: return submit();
    case Control::none: return;
  }
}

void ScreenshotSaveDialog::mouseMoveEvent(QMouseEvent* event) {
  setCursor(controlAt(event->position()) == Control::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void ScreenshotSaveDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return submit();
    case Qt::Key_Escape: return cancel();
    default: QWidget::keyPressEvent(event);
  }
}

// Blocks while the chooser is open. A cancelled or empty answer keeps the present folder, and the
// keyboard is taken back in either case.
void ScreenshotSaveDialog::pickFolder() {
  if (!chooseFolder) return;
  if (const std::optional<QString> chosen = chooseFolder(this, directory_); chosen && !chosen->isEmpty()) {
    directory_ = *chosen;
    update();
  }
  // The chooser had the keyboard; the dialog takes it back for Return and Esc.
  activateWindow();
  setFocus();
}

void ScreenshotSaveDialog::submit() {
  if (onSave) onSave(ScreenshotSaveChoice{directory_, compress_, png_});
}

void ScreenshotSaveDialog::cancel() {
  if (onCancel) onCancel();
}

void ScreenshotSaveDialog::presentOn(QScreen* screen) {
  // There may be no primary screen either, so `screen` is tested again below.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  if (screen) setGeometry(screen->geometry());
  // Forces the native window into being: windowHandle() is null until then, and both the screen
  // and prepare() are to be applied before the window is first shown. The flags are set earlier
  // because they decide what kind of window is created.
  winId();
  if (screen && windowHandle()) windowHandle()->setScreen(screen);
  floating_panel::prepare(windowHandle());
  // On Wayland the client cannot place it: there it is a full-screen window on that output.
  ui::showCoveringDisplay(this);
  activateWindow();
  setFocus();
}

}  // namespace kelvane
