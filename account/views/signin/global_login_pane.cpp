/*
 * Runs the sign-in form in one widget: provider buttons, an address step, a code step and a
 * success view. The session holds the progress, and its signals lead to refresh, which copies that
 * state into the widgets. The pane keeps the code digits and the wanted focus itself: an edit
 * passes through the code rules, then to the boxes, then to the keyboard focus, and last to the
 * submit if the rules ask for one. Shadows and input frames are painted by the pane, beneath its
 * children. All parts must exist before the first recolour.
 */
#include "global_login_pane.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "account_session.h"
#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "login_form_fields.h"
#include "logo.h"
#include "shadow.h"
#include "sign_in_glyphs.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;
using account_views::roundedPath;
using account_views::withAlpha;

// Room above and below the 320 of content for the inputs' focus glow, and at either side for the
// shadows of the buttons, which reach further out.
constexpr int kRoom = 3;
// With the 320 of content this makes the pane 320 + 2 * 24 = 368 wide. A widget cannot paint
// outside its own rectangle, so the shadows need this room inside it.
constexpr int kSideRoom = 24;

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QColor textColour(ui::ColorScheme scheme) { return pair(scheme, "#1B2532", "#EAF0F7"); }
QColor secondaryColour(ui::ColorScheme scheme) { return pair(scheme, "#5B6B82", "#A6B2C4"); }
QColor mutedColour(ui::ColorScheme scheme) { return pair(scheme, "#7C8AA0", "#7E8BA0"); }
QColor accentColour(ui::ColorScheme scheme) { return pair(scheme, "#2767D6", "#44B4DC"); }
QColor errorColour(ui::ColorScheme scheme) { return pair(scheme, "#D92D20", "#F97066"); }
// A neutral grey of brightness `level`, both values from 0 to 1. At 0.94 with a low alpha it gives
// the faint light lines of the dark scheme.
QColor whiteAt(double level, double alpha) { return QColor::fromRgbF(level, level, level, alpha); }
QColor hairline(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? whiteAt(0.94, 0.18) : QColor("#D2DAE6");
}
QColor softLine(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? whiteAt(0.94, 0.1) : QColor("#E9EEF5");
}

// Sets both roles because labels draw with WindowText and text inputs with Text. The palette is
// changed as a copy and handed back, which leaves the widget's other roles as they were.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

QLabel* plainLabel(QWidget* parent, const QFont& font, bool wrap) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(wrap);
  return label;
}

// A run of rich text holding `text` as it stands, in `colour`.
QString run(const QString& text, const QColor& colour, const char* extraStyle = "") {
  // The text is escaped because it may be the address the user typed, which must not act as
  // markup. All three values go in with one arg call, so a "%1" inside the text stays as it is.
  // The pre-wrap style keeps the trailing space that callers append between two runs.
  return QStringLiteral("<span style=\"white-space: pre-wrap; color: %1; %2\">%3</span>")
      .arg(colour.name(QColor::HexArgb), QLatin1String(extraStyle), text.toHtmlEscaped());
}

// A text-only button: its title in its colour, the pointing hand and no highlight.
class TextButton : public QAbstractButton {
 public:
  TextButton(QFont font, std::function<QColor()> colour, QWidget* parent)
      : QAbstractButton(parent), font_(std::move(font)), colour_(std::move(colour)) {
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, false);
  }
  // The button is sized here and not by a size hint, so each new title has to come through this
  // method. A title 41.3 wide gives 42 + 4 = 46.
  void setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    setFixedSize(qCeil(ui::textWidth(title, font_)) + 4, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The colour is asked for at each paint, so a scheme change needs only a repaint and no new
    // value pushed in.
    p.setPen(colour_());
    p.setFont(font_);
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  QFont font_;
  std::function<QColor()> colour_;
};

// The Continue buttons: white on the brand gradient, 52 high, faint while disabled. Their shadow
// is drawn by the pane, under them.
class PrimaryFace : public QAbstractButton {
 public:
  explicit PrimaryFace(QWidget* parent) : QAbstractButton(parent) {
    setFixedHeight(52);
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 12, false);
  }
  // Title, enabled state and hover kind change together. Disabling stops the clicks, while the
  // tracker has to be told separately to treat the button as locked.
  void setState(const QString& title, bool disabled) {
    setText(title);
    setAccessibleName(title);
    setEnabled(!disabled);
    tracker_->setKind(disabled ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.55);
    QLinearGradient gradient = ui::brandGradient();
    // In this mode the gradient's coordinates run from 0 to 1 across the filled shape, so the same
    // brand gradient fits a button of any width.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    p.fillPath(roundedPath(QRectF(rect()), 12), gradient);
    p.setPen(Qt::white);
    p.setFont(ui::uiFont(16, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::HoverTracker* tracker_;
};

// A provider's button: the mark 20 from the leading edge, the title centred, on a white (dark:
// deep blue-grey) face with a hairline; at 0.6 while disabled. Its shadow is drawn by the pane.
class ProviderButton : public QAbstractButton {
 public:
  ProviderButton(KVOAuthProvider provider, ui::ThemeWatcher* theme, QWidget* parent)
      : QAbstractButton(parent), provider_(provider), theme_(theme) {
    setText(localized(provider == KVOAuthProvider::google ? "desktop.login.oauthGoogle" : "desktop.login.oauthGithub"));
    setAccessibleName(text());
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 12, false);
  }
  // As with the Continue buttons, the enabled state and the hover kind must change together. The
  // face and the title are faded in paintEvent from isEnabled.
  void setDisabledLook(bool disabled) {
    setEnabled(!disabled);
    tracker_->setKind(disabled ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
    update();
  }
  QSize sizeHint() const override { return {GlobalLoginPane::kWidth, 48}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.6);
    const QRectF face(rect());
    p.fillPath(roundedPath(face, 12), pair(scheme, "#FFFFFF", "#131A24"));
    // A 1-wide line centred half a pixel inside the edge lies wholly within the widget. The radius
    // shrinks by the same half, from 12 to 11.5, to stay parallel with the face.
    p.setPen(QPen(hairline(scheme), 1));
    p.drawPath(roundedPath(face.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
    const QRectF glyph(20, (height() - 18) / 2.0, 18, 18);
    if (provider_ == KVOAuthProvider::google)
      paintGoogleGlyph(p, glyph);
    else
      paintGitHubGlyph(p, glyph, textColour(scheme));
    p.setPen(textColour(scheme));
    p.setFont(ui::uiFont(16, QFont::DemiBold));
    // The mark ends at 20 + 18 = 38, so 44 leaves 6 before the title. The same 44 on the right
    // keeps the title centred on the whole face.
    p.drawText(face.adjusted(44, 0, -44, 0), Qt::AlignCenter, text());
  }

 private:
  KVOAuthProvider provider_;
  ui::ThemeWatcher* theme_;
  ui::HoverTracker* tracker_;
};

// The leading element of the status card: a turning spinner while a browser sign-in waits, else
// the message's tick or warning sign.
class CardLead : public QWidget {
 public:
  explicit CardLead(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    // One turn takes 0.9 s, and a loop count of -1 repeats it until stop is called.
    spin_.setDuration(900);
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  }
  // An empty symbol shows the spinner.
  void set(const QString& symbol, const QColor& colour) {
    // The spinner runs only while it can be seen: if the widget is still hidden, showEvent starts
    // it later. Calling start on a running animation does nothing, so repeated refreshes do not
    // make the spinner jump.
    symbol_ = symbol;
    colour_ = colour;
    if (symbol_.isEmpty() && isVisible())
      spin_.start();
    else
      spin_.stop();
    update();
  }

 protected:
  // Covers a spinner that was chosen while the card was hidden; hideEvent stops it again, so that
  // a hidden card causes no timer work.
  void showEvent(QShowEvent*) override {
    if (symbol_.isEmpty()) spin_.start();
  }
  void hideEvent(QHideEvent*) override { spin_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (symbol_.isEmpty())
      ui::paintSpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1), colour_, spin_.currentValue().toDouble());
    else
      ui::paintSymbol(p, symbol_, QRectF(1, 1, 14, 14), colour_);
  }

 private:
  QString symbol_;
  QColor colour_;
  QVariantAnimation spin_;
};

// The card under the header: a translucent rounded fill with a hairline and an accent stripe along
// its leading edge.
class StatusCard : public QWidget {
 public:
  StatusCard(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {}
  void setAccent(const QColor& accent) {
    accent_ = accent;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(rect());
    const QPainterPath shape = roundedPath(card, 12);
    p.fillPath(shape, scheme == ui::ColorScheme::dark ? withAlpha(QColor("#131A24"), 0.5) : whiteAt(1, 0.9));
    // The stripe is a 3-wide bar with square reach into the card's corners; the clip makes it
    // follow the 12 rounding. The restore lifts the clip before the border is stroked.
    p.save();
    p.setClipPath(shape);
    p.fillPath(roundedPath(QRectF(0, 0, 3, card.height()), 2), accent_);
    p.restore();
    p.setPen(QPen(softLine(scheme), 1));
    p.drawPath(roundedPath(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
  }

 private:
  ui::ThemeWatcher* theme_;
  QColor accent_;
};

// "or" between two hairlines.
class Divider : public QWidget {
 public:
  Divider(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setFixedHeight(18);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    const QString label = localized("desktop.login.oauthDivider");
    const QFont font = ui::uiFont(13);
    const double w = std::ceil(ui::textWidth(label, font));
    // What is left after the label and two gaps of 12 is shared by the lines. At 320 wide with a
    // label of 14, each line is (320 - 14 - 24) / 2 = 141 long and the label starts at 153. A
    // label too wide for the row gives lines of length 0, not a negative one.
    const double line = std::max(0.0, (width() - w - 24) / 2);
    // Rounded down to a whole pixel, so that the 1-high line is not smeared over two rows.
    const double y = std::floor(height() / 2.0);
    p.fillRect(QRectF(0, y, line, 1), softLine(scheme));
    p.fillRect(QRectF(width() - line, y, line, 1), softLine(scheme));
    p.setPen(mutedColour(scheme));
    p.setFont(font);
    p.drawText(QRectF(line + 12, 0, w, height()), Qt::AlignCenter, label);
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The red line under a field: a round exclamation mark and the text, wrapping.
class ErrorLine : public QWidget {
 public:
  ErrorLine(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    mark_ = new QWidget(this);
    mark_->setFixedSize(12, 18);
    // The mark is a plain widget without a class of its own; this object paints it from its event
    // filter.
    mark_->installEventFilter(this);
    row->addWidget(mark_, 0, Qt::AlignTop);
    text_ = plainLabel(this, ui::uiFont(13), true);
    row->addWidget(text_, 1);
  }
  QLabel* text() const { return text_; }
  // The label keeps its colour in its palette and needs a new one, while the mark looks up the
  // scheme as it paints and needs only an update.
  void recolour() {
    setTextColour(text_, errorColour(theme_->scheme()));
    mark_->update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == mark_ && event->type() == QEvent::Paint) {
      // A filled circle with the mark cut out of it, in the line's colour.
      QPainter p(mark_);
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF circle(0, 3, 12, 12);
      QPainterPath shape;
      shape.addEllipse(circle);
      QPainterPath cut;
      // In the 12-wide circle, which spans y 3 to 15, the bar runs from x 5.2 to 6.8 and y 5.6 to
      // 10.2, and the dot is centred at y 12.1. Subtracting them leaves real holes, so whatever
      // lies behind the line shows through.
      cut.addRoundedRect(QRectF(circle.center().x() - 0.8, circle.top() + 2.6, 1.6, 4.6), 0.8, 0.8);
      cut.addEllipse(QPointF(circle.center().x(), circle.bottom() - 2.9), 0.95, 0.95);
      p.fillPath(shape.subtracted(cut), errorColour(theme_->scheme()));
      // Reporting the event as handled keeps the widget's own paint handling from running after
      // this.
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  ui::ThemeWatcher* theme_;
  QWidget* mark_;
  QLabel* text_;
};

// The success view, painted: the gradient badge with its tick, the title and the message, faded
// and grown in by `progress` (the badge from 0.4, the whole from 0.96).
class SuccessView : public QWidget {
 public:
  explicit SuccessView(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(GlobalLoginPane::kWidth);
    // The height is settled once from the texts: 40 + 72 + 20 + 8 + 40 = 180 plus the heights of
    // the title and the message.
    setFixedHeight(qCeil(layout().bottom));
  }
  void setProgress(double progress) {
    progress_ = progress;
    update();
  }
  double progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    const Layout l = layout();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the opacity is held between 0 and 1; the scales take the progress as it comes. A
    // progress of 1.05 would draw the badge at 0.4 + 0.6 * 1.05 = 1.03 of its size, still at full
    // opacity.
    const double t = std::clamp(progress_, 0.0, 1.0);
    p.setOpacity(t);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Moving the origin to the centre, scaling and moving back makes the view grow about its
    // middle and not from its top left corner.
    p.translate(centre);
    p.scale(0.96 + 0.04 * progress_, 0.96 + 0.04 * progress_);
    p.translate(-centre);
    p.save();
    const QPointF badgeCentre = l.badge.center();
    p.translate(badgeCentre);
    // This scale is applied inside the outer one, so the two multiply: at progress 0 the badge
    // appears at 0.4 * 0.96 = 0.384. The save and restore around it keep the badge's scale away
    // from the texts.
    const double badgeScale = 0.4 + 0.6 * progress_;
    p.scale(badgeScale, badgeScale);
    p.translate(-badgeCentre);
    ui::paintTokenShadow(p, l.badge, 36, ui::brandGlowShadow(), scheme);
    QLinearGradient gradient = ui::brandGradient();
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    QPainterPath circle;
    circle.addEllipse(l.badge);
    p.fillPath(circle, gradient);
    ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(badgeCentre - QPointF(17, 17), QSizeF(34, 34)), Qt::white);
    p.restore();
    p.setPen(textColour(scheme));
    account_views::drawWrapped(p, l.title, title(), titleFont(), 0, Qt::AlignHCenter);
    p.setPen(secondaryColour(scheme));
    account_views::drawWrapped(p, l.body, body(), bodyFont(), 0, Qt::AlignHCenter);
  }

 private:
  struct Layout {
    QRectF badge, title, body;
    double bottom;
  };
  static QString title() { return localized("desktop.login.successTitle"); }
  static QString body() { return localized("desktop.login.successBody"); }
  static QFont titleFont() { return ui::uiFont(20, QFont::DemiBold); }
  static QFont bodyFont() { return ui::uiFont(14); }
  // Measures with the fonts and width that paintEvent draws with. Static, because the constructor
  // needs the height before anything is painted.
  static Layout layout() {
    const double w = GlobalLoginPane::kWidth;
    Layout l;
    l.badge = QRectF((w - 72) / 2, 40, 72, 72);
    l.title = QRectF(0, l.badge.bottom() + 20, w, account_views::wrappedHeight(title(), titleFont(), w, 0));
    l.body = QRectF(0, l.title.bottom() + 8, w, account_views::wrappedHeight(body(), bodyFont(), w, 0));
    l.bottom = l.body.bottom() + 40;
    return l;
  }

  ui::ThemeWatcher* theme_;
  // Starts at the end state, so a pane created after a success shows the view complete without
  // running the animation.
  double progress_ = 1.0;
};

// A plain, frameless, transparent text field.
QLineEdit* bareEdit(QWidget* parent, const QFont& font) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  edit->setFont(font);
  // The transparent background lets the frame the pane paints beneath show through. The style
  // names no text colour; recolour sets that through the palette.
  edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
  return edit;
}

// Compares pointers only, so any watched object may be passed. An empty result means that it is
// not one of the code boxes.
std::optional<int> boxOf(const std::array<QLineEdit*, GlobalLoginCode::kBoxes>& boxes, QObject* watched) {
  for (int i = 0; i < GlobalLoginCode::kBoxes; ++i)
    if (boxes[std::size_t(i)] == watched) return i;
  return std::nullopt;
}

}  // namespace

// Paints the fill first, then the glow, then the border, so that the border stays crisp on top.
// The painter's pen, brush and hints are restored for the caller, who draws several frames with
// one painter.
void paintGlobalInputFrame(QPainter& painter, const QRectF& box, ui::ColorScheme scheme,
                           const GlobalInputFrame& frame) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = scheme == ui::ColorScheme::dark;
  painter.fillPath(roundedPath(box, frame.radius), dark ? withAlpha(QColor("#0C1420"), 0.55) : whiteAt(1, 0.85));
  // An error normally takes the focus glow away; glowInError keeps it. The address field passes
  // false and the code boxes true. A 3-wide stroke centred 1.5 outside the box covers 0 to 3
  // beyond its edge, which is the room kRoom leaves at the pane's top and bottom.
  if (frame.focused && (!frame.error || frame.glowInError)) {
    painter.setPen(QPen(withAlpha(ui::brandGradientEndColor(), 0.16), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(box.adjusted(-1.5, -1.5, 1.5, 1.5), frame.radius + 1.5));
  }
  double width = 1;
  QBrush brush(hairline(scheme));
  // The error colour wins over the brand gradient, and focus then shows only in the width: 1.5
  // against 1.
  if (frame.error) {
    width = frame.focused ? 1.5 : 1;
    brush = errorColour(scheme);
  } else if (frame.focused) {
    width = 1.5;
    QLinearGradient gradient = ui::brandGradient();
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    brush = gradient;
  }
  // Inside the edge: the stroke's path is inset by half its width.
  painter.setPen(QPen(brush, width));
  painter.setBrush(Qt::NoBrush);
  // For a 1.5-wide border the path moves in by 0.75 and a radius of 12 becomes 11.25, so the outer
  // edge of the stroke falls on the box.
  const double inset = width / 2;
  painter.drawPath(roundedPath(box.adjusted(inset, inset, -inset, -inset), frame.radius - inset));
  painter.restore();
}

// Builds both steps and the success view once; afterwards parts are shown, hidden, retitled or
// recoloured but not rebuilt. The session is held by reference and must outlive the pane. Without
// an opener the system's own URL handling is used, and without a theme the shared watcher.
GlobalLoginPane::GlobalLoginPane(KVAccountSessionModel& session, ui::ThemeWatcher* theme, QWidget* parent,
                                 OpenUrl openUrl)
    : QWidget(parent),
      session_(session),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      openUrl_(openUrl ? std::move(openUrl) : OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {
  setObjectName(QStringLiteral("globalLoginPane"));
  setFixedWidth(kWidth + 2 * kSideRoom);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kSideRoom, kRoom, kSideRoom, kRoom);
  outer->setSpacing(0);

  // The form and the success view sit in the same column. A hidden widget takes no space in a
  // layout, so the pane's height follows whichever of the two is shown.
  form_ = new QWidget(this);
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  outer->addWidget(form_);
  success_ = new SuccessView(theme_, this);
  outer->addWidget(success_);
  success_->hide();

  // The header.
  auto* logo = new ui::LogoMark(56, form_);
  logo->setObjectName(QStringLiteral("globalLoginLogo"));
  column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* title = plainLabel(form_, ui::uiFont(24, QFont::DemiBold), true);
  title->setText(localized("desktop.login.title"));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(16);
  auto* subtitle = plainLabel(form_, ui::uiFont(14), true);
  subtitle->setText(localized("desktop.login.subtitle"));
  subtitle->setAlignment(Qt::AlignHCenter);
  // At most 288 wide: 16 in from each side. Laid out across the column so that it takes the height
  // of all its lines.
  subtitle->setContentsMargins(16, 0, 16, 0);
  column->addWidget(subtitle);
  column->addSpacing(32);

  // The status card.
  statusCard_ = new StatusCard(theme_, form_);
  auto* cardRow = new QHBoxLayout(statusCard_);
  cardRow->setContentsMargins(12, 12, 12, 12);
  cardRow->setSpacing(8);
  cardLead_ = new CardLead(statusCard_);
  cardRow->addWidget(cardLead_, 0, Qt::AlignVCenter);
  cardText_ = plainLabel(statusCard_, ui::uiFont(13), true);
  cardRow->addWidget(cardText_, 1);
  cardRow->addSpacing(8);
  auto* cancel = new TextButton(
      ui::uiFont(13, QFont::DemiBold), [this] { return accentColour(theme_->scheme()); }, statusCard_);
  cancel->setTitle(localized("desktop.login.oauthCancel"));
  cancel_ = cancel;
  cardRow->addWidget(cancel_, 0, Qt::AlignVCenter);
  column->addWidget(statusCard_);
  column->addSpacing(20);

  // The providers and the divider.
  google_ = new ProviderButton(KVOAuthProvider::google, theme_, form_);
  github_ = new ProviderButton(KVOAuthProvider::github, theme_, form_);
  column->addWidget(google_);
  column->addSpacing(12);
  column->addWidget(github_);
  column->addSpacing(24);
  column->addWidget(new Divider(theme_, form_));
  column->addSpacing(24);

  // The e-mail step.
  emailStep_ = new QWidget(form_);
  auto* emailColumn = new QVBoxLayout(emailStep_);
  emailColumn->setContentsMargins(0, 0, 0, 0);
  emailColumn->setSpacing(8);
  auto* emailLabel = plainLabel(emailStep_, ui::uiFont(13, QFont::Medium), false);
  emailLabel->setText(localized("desktop.login.emailLabel"));
  // The order of these pushes matters: recolour addresses the labels by index, with this one at 0,
  // the title at 1 and the subtitle at 2.
  labels_.push_back(emailLabel);
  emailColumn->addWidget(emailLabel);
  emailField_ = new QWidget(emailStep_);
  emailField_->setFixedHeight(52);
  auto* fieldRow = new QHBoxLayout(emailField_);
  fieldRow->setContentsMargins(20, 0, 20, 0);
  fieldRow->setSpacing(12);
  auto* envelope = new QWidget(emailField_);
  envelope->setObjectName(QStringLiteral("envelope"));
  envelope->setFixedSize(16, 16);
  envelope->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The icon is a bare widget; the pane's event filter recognises it by its object name and paints
  // it.
  envelope->installEventFilter(this);
  fieldRow->addWidget(envelope);
  email_ = bareEdit(emailField_, ui::uiFont(16));
  email_->setPlaceholderText(localized("desktop.login.emailPlaceholder"));
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  fieldRow->addWidget(email_, 1);
  emailColumn->addWidget(emailField_);
  auto* emailError = new ErrorLine(theme_, emailStep_);
  emailError_ = emailError;
  emailErrorText_ = emailError->text();
  emailColumn->addWidget(emailError_);
  emailColumn->addSpacing(16);
  emailContinue_ = new PrimaryFace(emailStep_);
  emailColumn->addWidget(emailContinue_);
  emailColumn->addSpacing(24);
  agreement_ = new QLabel(emailStep_);
  agreement_->setTextFormat(Qt::RichText);
  agreement_->setFont(ui::uiFont(13));
  agreement_->setWordWrap(true);
  agreement_->setAlignment(Qt::AlignHCenter);
  // The label handles no links itself. It is one click target as a whole, served by the pane's
  // event filter.
  agreement_->setTextInteractionFlags(Qt::NoTextInteraction);
  agreement_->installEventFilter(this);
  ui::hoverable(agreement_, ui::KVHoverKind::clickable, 6, false);
  emailColumn->addWidget(agreement_);
  column->addWidget(emailStep_);

  // The code step.
  codeStep_ = new QWidget(form_);
  auto* codeColumn = new QVBoxLayout(codeStep_);
  codeColumn->setContentsMargins(0, 0, 0, 0);
  codeColumn->setSpacing(16);
  sentTo_ = new QLabel(codeStep_);
  sentTo_->setTextFormat(Qt::RichText);
  sentTo_->setFont(ui::uiFont(13));
  sentTo_->setWordWrap(true);
  sentTo_->setTextInteractionFlags(Qt::NoTextInteraction);
  codeColumn->addWidget(sentTo_);
  codeRow_ = new QWidget(codeStep_);
  auto* boxRow = new QHBoxLayout(codeRow_);
  boxRow->setContentsMargins(0, 0, 0, 0);
  boxRow->setSpacing(8);
  for (int i = 0; i < GlobalLoginCode::kBoxes; ++i) {
    // The six boxes share the row equally: 320 less five gaps of 8 leaves 280, about 46 each. The
    // small minimum width lets them shrink to that whatever width a line edit would prefer.
    QLineEdit* box = bareEdit(codeRow_, ui::uiFont(20, QFont::Medium, true));
    box->setObjectName(QStringLiteral("codeBox%1").arg(i));
    box->setAlignment(Qt::AlignCenter);
    box->setFixedHeight(52);
    box->setMinimumWidth(20);
    box->setAccessibleName(QString::number(i + 1));
    box->installEventFilter(this);
    // textEdited reports only the user's changes. The setText calls in syncBoxes therefore do not
    // come back here and run the rules a second time.
    connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) { applyBoxInput(text, i); });
    boxes_[std::size_t(i)] = box;
    boxRow->addWidget(box, 1);
  }
  codeColumn->addWidget(codeRow_);
  auto* codeError = new ErrorLine(theme_, codeStep_);
  codeError_ = codeError;
  codeErrorText_ = codeError->text();
  // This line has a single possible text, so refresh only shows or hides it; the address line gets
  // its text there each time.
  codeErrorText_->setText(localized("desktop.login.errCodeWrong"));
  codeColumn->addWidget(codeError_);
  codeContinue_ = new PrimaryFace(codeStep_);
  codeColumn->addWidget(codeContinue_);
  auto* resendRow = new QHBoxLayout;
  resendRow->setContentsMargins(0, 4, 0, 0);
  resendRow->addStretch(1);
  countdown_ = new QLabel(codeStep_);
  countdown_->setTextFormat(Qt::RichText);
  countdown_->setFont(ui::uiFont(13));
  resendRow->addWidget(countdown_);
  auto* resend = new TextButton(
      ui::uiFont(13, QFont::DemiBold), [this] { return accentColour(theme_->scheme()); }, codeStep_);
  resend->setTitle(localized("desktop.login.resend"));
  resend_ = resend;
  resendRow->addWidget(resend_);
  resendRow->addStretch(1);
  codeColumn->addLayout(resendRow);
  auto* changeRow = new QHBoxLayout;
  changeRow->addStretch(1);
  auto* change = new TextButton(
      ui::uiFont(13), [this] { return secondaryColour(theme_->scheme()); }, codeStep_);
  change->setTitle(localized("desktop.login.changeEmail"));
  changeEmail_ = change;
  changeRow->addWidget(changeEmail_);
  changeRow->addStretch(1);
  codeColumn->addLayout(changeRow);
  column->addWidget(codeStep_);

  // Title and subtitle take their colours with the rest.
  labels_.push_back(title);
  labels_.push_back(subtitle);

  connect(cancel_, &QAbstractButton::clicked, this, &GlobalLoginPane::cancelBrowserSignIn);
  connect(google_, &QAbstractButton::clicked, this, [this] { startBrowserSignIn(KVOAuthProvider::google); });
  connect(github_, &QAbstractButton::clicked, this, [this] { startBrowserSignIn(KVOAuthProvider::github); });
  // Return, the Continue button and the resend button all lead to the same method, which does its
  // own checks.
  connect(email_, &QLineEdit::returnPressed, this, &GlobalLoginPane::sendCode);
  // textChanged, unlike textEdited, also covers text set by the program. refresh depends on the
  // address for the Continue button and for the line that names the recipient.
  connect(email_, &QLineEdit::textChanged, this, &GlobalLoginPane::refresh);
  connect(emailContinue_, &QAbstractButton::clicked, this, &GlobalLoginPane::sendCode);
  connect(codeContinue_, &QAbstractButton::clicked, this, &GlobalLoginPane::submitCode);
  connect(resend_, &QAbstractButton::clicked, this, &GlobalLoginPane::sendCode);
  connect(changeEmail_, &QAbstractButton::clicked, this, &GlobalLoginPane::backToEmailStep);
  email_->installEventFilter(this);

  // The loop deduces one type for all the listed signals, so a signal added here must have the
  // same signature as the others.
  for (auto signal : {&KVAccountSessionModel::busyChanged, &KVAccountSessionModel::loginMessageChanged,
                      &KVAccountSessionModel::smsCountdownChanged, &KVAccountSessionModel::oauthInProgressChanged})
    connect(&session_, signal, this, &GlobalLoginPane::refresh);
  connect(&session_, &KVAccountSessionModel::emailCodeSentChanged, this, &GlobalLoginPane::followCodeSent);
  // The code arrives while the request still counts as running: the boxes take it once the
  // session has finished that turn.
  connect(&session_, &KVAccountSessionModel::devCodeChanged, this, &GlobalLoginPane::followDevCode,
          Qt::QueuedConnection);
  connect(&session_, &KVAccountSessionModel::globalSuccessChanged, this, &GlobalLoginPane::followSuccess);
  connect(theme_, &ui::ThemeWatcher::changed, this, &GlobalLoginPane::recolour);

  ui::appSpringAnimation().applyTo(successAnimation_);
  // The start and end values are set once; followSuccess only stops and restarts the animation.
  successAnimation_.setStartValue(0.0);
  successAnimation_.setEndValue(1.0);
  connect(&successAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { static_cast<SuccessView*>(success_)->setProgress(value.toDouble()); });

  // Gives the parts their first colours and, through refresh, their first texts and visibility. It
  // reaches nearly all the members set above, so it has to stay after them.
  recolour();
  // Taken straight from the session, without the animation: a pane opened after a success shows
  // the result at once, and followSuccess then reacts only to a change from this value.
  successShown_ = session_.globalSuccess();
  form_->setVisible(!successShown_);
  success_->setVisible(successShown_);
}

// The session gives its failures as text, so the kind is found by comparing with the localized
// string. A failure counts here only in the address step; a success message or any other failure
// gives nothing.
std::optional<QString> GlobalLoginPane::emailError() const {
  const std::optional<KVSessionMessage>& message = session_.loginMessage();
  if (session_.emailCodeSent() || !message || message->ok) return std::nullopt;
  if (message->text != localized("desktop.login.errEmailInvalid")) return std::nullopt;
  return message->text;
}

// The counterpart for the code step: the same comparison with the wrong-code text. A true result
// reddens all six boxes and shows the line beneath them.
bool GlobalLoginPane::showsCodeError() const {
  const std::optional<KVSessionMessage>& message = session_.loginMessage();
  return session_.emailCodeSent() && message && !message->ok &&
         message->text == localized("desktop.login.errCodeWrong");
}

// The two failures that have a line of their own beside the input stay out of the card, so that
// they are not told twice. Successes and all other failures go to the card. The keys must match
// those in emailError and showsCodeError.
bool GlobalLoginPane::showsInStatusCard(const KVSessionMessage& message) {
  if (message.ok) return true;
  return message.text != localized("desktop.login.errEmailInvalid") &&
         message.text != localized("desktop.login.errCodeWrong");
}

GlobalLoginPane::Card GlobalLoginPane::card() const {
  // A running browser sign-in takes the card over even when a message is present; the message can
  // show again once that has ended.
  if (session_.oauthInProgress()) return Card::waiting;
  const std::optional<KVSessionMessage>& message = session_.loginMessage();
  return message && showsInStatusCard(*message) ? Card::message : Card::none;
}

double GlobalLoginPane::successProgress() const { return static_cast<SuccessView*>(success_)->progress(); }

bool GlobalLoginPane::inCodeStep() const { return session_.emailCodeSent(); }

QAbstractButton* GlobalLoginPane::providerButton(KVOAuthProvider provider) const {
  return provider == KVOAuthProvider::google ? google_ : github_;
}

// Return in the address field bypasses the disabled look of the button, so the conditions are
// checked again here. A countdown still running blocks a new request from any of the callers.
void GlobalLoginPane::sendCode() {
  // The address goes as typed, spaces and all: the server judges it.
  if (email_->text().isEmpty() || session_.busy() || session_.smsCountdown() != 0) return;
  session_.sendEmailCode(email_->text());
}

// Reached from the button and from the box rules when they complete a code. If the session is busy
// the call is dropped and not repeated later, though the digits stay in the boxes. The address is
// read from its field, which keeps its text while its step is hidden.
void GlobalLoginPane::submitCode() {
  if (!code_.complete() || session_.busy()) return;
  session_.emailLogin(email_->text(), code_.joined());
}

void GlobalLoginPane::startBrowserSignIn(KVOAuthProvider provider) { session_.startOAuth(provider); }

void GlobalLoginPane::cancelBrowserSignIn() {
  // The flow is null when no browser sign-in is under way, and then nothing happens. The waiting
  // card is not touched here; it changes when the session signals.
  if (KVOAuthLoopback* flow = session_.oauthFlow()) flow->cancel();
}

// Empties the code before the session is told to go back, so that old digits do not wait in the
// boxes for the next code. The address is left as typed.
void GlobalLoginPane::backToEmailStep() {
  code_.digits = {};
  syncBoxes();
  session_.resetEmailStep();
  // Asked for on the next turn, because applyFocus passes over a field that is still hidden. With
  // the pane as the timer's context, the call is dropped if the pane is destroyed first.
  QTimer::singleShot(0, this, [this] { setFocusValue(GlobalLoginField::emailField()); });
}

void GlobalLoginPane::openTerms() {
  // The address of the page is optional; without one the click opens nothing.
  if (const std::optional<QUrl> url = webPageURL(QStringLiteral("/legal/terms"))) openUrl_(*url);
}

void GlobalLoginPane::applyBoxInput(const QString& text, int box) {
  // The qualified name is needed: the member of the same name hides the free function. The rules
  // only change the state, so the boxes and the focus are brought into line before a possible
  // submit, which reads the finished code.
  const bool submit = ::kelvane::applyBoxInput(code_, text, box);
  syncBoxes();
  applyFocus();
  if (submit) submitCode();
}

// No submit follows here, since removing a digit cannot complete a code. With box 3 empty and
// active, the rule empties box 2 and applyFocus moves the keyboard there.
void GlobalLoginPane::backspace(int box) {
  backspaceBox(code_, box);
  syncBoxes();
  applyFocus();
}

// Takes the same path as an edit, but for a whole text placed from a given box; followDevCode uses
// it from box 0.
void GlobalLoginPane::fillDigits(const QString& text, int from) {
  const bool submit = ::kelvane::fillDigits(code_, text, from);
  syncBoxes();
  applyFocus();
  if (submit) submitCode();
}

void GlobalLoginPane::syncBoxes() {
  for (int i = 0; i < GlobalLoginCode::kBoxes; ++i) {
    QLineEdit* box = boxes_[std::size_t(i)];
    // The state decides what a box shows: a letter typed into an empty box is not in the digits,
    // so it is wiped here. Equal texts are skipped because setText would move the cursor and drop
    // the undo history.
    if (box->text() != code_.digits[std::size_t(i)]) box->setText(code_.digits[std::size_t(i)]);
  }
  // Whether the code is complete decides if the Continue button is enabled, so each change of the
  // digits ends in a refresh.
  refresh();
}

void GlobalLoginPane::setFocusValue(std::optional<GlobalLoginField> focus) {
  code_.focus = focus;
  applyFocus();
}

// Carries the wanted focus over to the real one. Moving it sends focus events back through
// eventFilter, which by then finds the same value in the state and changes nothing.
void GlobalLoginPane::applyFocus() {
  QWidget* target = nullptr;
  if (code_.focus)
    target = code_.focus->kind == GlobalLoginField::Kind::email ? static_cast<QWidget*>(email_)
                                                                : boxes_.at(std::size_t(code_.focus->box));
  if (target) {
    // A field that is hidden is left alone while the wish stays recorded; a field that already has
    // the focus is not given it again.
    if (target->isVisible() && !target->hasFocus()) target->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* focused = focusWidget(); focused && (focused == email_ || boxOf(boxes_, focused))) {
    // With no field wanted, only the address field or a code box gives up the keyboard. A button
    // that holds the focus keeps it.
    focused->clearFocus();
  }
  // The focus frames are painted by the pane and not by the inputs, so the pane itself has to
  // repaint.
  update();
}

void GlobalLoginPane::followDevCode() {
  const std::optional<QString>& echoed = session_.devCode();
  // The length is counted in code points, so a numeral made of two UTF-16 units counts once. Six
  // characters need not be six digits: "12a456" passes this check, fills five boxes, leaves the
  // focus on the last one and submits nothing.
  if (!echoed || echoed->toUcs4().size() != GlobalLoginCode::kBoxes || !developmentCodesAllowed()) return;
  fillDigits(*echoed, 0);
}

void GlobalLoginPane::followCodeSent() {
  refresh();
  // The first box takes the focus on the next turn, unless an echoed code has filled the boxes
  // meanwhile (its submit clears the focus).
  if (session_.emailCodeSent())
    QTimer::singleShot(0, this, [this] {
      // Both conditions are read again when the timer fires, as the user may have gone back to the
      // address step in the meantime.
      if (session_.emailCodeSent() && !code_.complete()) setFocusValue(GlobalLoginField::otp(0));
    });
}

void GlobalLoginPane::followSuccess() {
  const bool success = session_.globalSuccess();
  // A signal that brings no change would otherwise restart the animation of a view already shown.
  if (success == successShown_) return;
  successShown_ = success;
  form_->setVisible(!success);
  success_->setVisible(success);
  settleLayout();
  successAnimation_.stop();
  if (success && !theme_->reduceMotion()) {
    // Set to 0 before the start, so that the first frame does not show the finished view. With
    // reduced motion, or on the way back to the form, the progress goes straight to 1.
    static_cast<SuccessView*>(success_)->setProgress(0.0);
    successAnimation_.start();
  } else {
    static_cast<SuccessView*>(success_)->setProgress(1.0);
  }
}

// Copies the whole of the session's state into the widgets instead of tracking single changes, so
// it can be called at any time and as often as needed. It needs every part of the form to exist.
void GlobalLoginPane::refresh() {
  const ui::ColorScheme scheme = theme_->scheme();
  const bool busy = session_.busy();
  const bool oauth = session_.oauthInProgress();

  const Card shownCard = card();
  // The card is shown before its lead is set, because the lead starts its spinner only when it is
  // visible.
  statusCard_->setVisible(shownCard != Card::none);
  cancel_->setVisible(shownCard == Card::waiting);
  auto* lead = static_cast<CardLead*>(cardLead_);
  auto* statusCard = static_cast<StatusCard*>(statusCard_);
  if (shownCard == Card::waiting) {
    cardText_->setText(localized("desktop.login.oauthWaiting"));
    statusCard->setAccent(accentColour(scheme));
    lead->set(QString(), mutedColour(scheme));
  } else if (shownCard == Card::message) {
    // The message is present here: card() gives this case only when there is one.
    const KVSessionMessage& message = *session_.loginMessage();
    cardText_->setText(message.text);
    const QColor accent = message.ok ? pair(scheme, "#1FAE76", "#34D6A0") : errorColour(scheme);
    statusCard->setAccent(accent);
    lead->set(QLatin1String(message.ok ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"), accent);
  }

  for (QAbstractButton* provider : {google_, github_})
    static_cast<ProviderButton*>(provider)->setDisabledLook(oauth || busy);

  const bool codeStep = session_.emailCodeSent();
  // One step is always visible and the other hidden, by whether a code has been sent. Both
  // Continue buttons are still updated on each pass, so the hidden one is up to date when its step
  // appears.
  emailStep_->setVisible(!codeStep);
  codeStep_->setVisible(codeStep);
  const std::optional<QString> addressError = emailError();
  emailError_->setVisible(addressError.has_value());
  if (addressError) emailErrorText_->setText(*addressError);
  static_cast<PrimaryFace*>(emailContinue_)
      ->setState(localized(busy ? "desktop.login.sending" : "desktop.login.continue"),
                 busy || oauth || email_->text().isEmpty());

  // Rebuilt each time because the colours are part of the rich text. The space is added to the
  // first run, between the wording and the address.
  sentTo_->setText(run(localized("desktop.login.sentToPre") + QLatin1Char(' '), secondaryColour(scheme)) +
                   run(email_->text(), textColour(scheme), "font-weight: 600;"));
  codeError_->setVisible(showsCodeError());
  static_cast<PrimaryFace*>(codeContinue_)
      ->setState(localized(busy ? "desktop.login.submitting" : "desktop.login.continue"),
                 busy || oauth || !code_.complete());
  // The countdown and the resend button take turns in the same row: at 42 the label ends in "42s"
  // and the button is hidden, at 0 the button replaces it.
  const int countdown = session_.smsCountdown();
  countdown_->setVisible(countdown > 0);
  resend_->setVisible(countdown <= 0);
  if (countdown > 0)
    countdown_->setText(run(localized("desktop.login.resendPre") + QLatin1Char(' '), mutedColour(scheme)) +
                        run(QString::number(countdown) + QLatin1Char('s'), mutedColour(scheme), "font-weight: 500;"));
  settleLayout();
  update();
}

// Every part listed must have a layout, as each is used without a check. A new part whose height
// can change belongs in this list before the widget that contains it.
void GlobalLoginPane::settleLayout() {
  // Shown and hidden parts and new texts change the pane's height. Its columns are laid out now,
  // the innermost first, rather than one a turn as their requests come round: the holder hears of
  // the new height at once (and the sign-in card grows with it before the next frame).
  for (QWidget* part :
       {statusCard_, emailError_, codeError_, emailStep_, codeStep_, form_, static_cast<QWidget*>(this)})
    part->layout()->activate();
}

void GlobalLoginPane::recolour() {
  const ui::ColorScheme scheme = theme_->scheme();
  // The indices follow the order in which the constructor filled the list.
  setTextColour(labels_[0], secondaryColour(scheme));  // the e-mail label
  setTextColour(labels_[1], textColour(scheme));       // the title
  setTextColour(labels_[2], secondaryColour(scheme));  // the subtitle
  setTextColour(cardText_, textColour(scheme));
  QList<QLineEdit*> edits{email_};
  for (QLineEdit* box : boxes_) edits << box;
  for (QLineEdit* edit : edits) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, textColour(scheme));
    palette.setColor(QPalette::PlaceholderText, mutedColour(scheme));
    edit->setPalette(palette);
  }
  static_cast<ErrorLine*>(emailError_)->recolour();
  static_cast<ErrorLine*>(codeError_)->recolour();
  // The colours are written into the markup, so a new palette would not reach them and the text
  // has to be put together again.
  agreement_->setText(
      run(localized("desktop.login.agreePre"), mutedColour(scheme)) +
      run(localized("desktop.login.agreeTerms"), secondaryColour(scheme), "text-decoration: underline;") +
      run(localized("desktop.login.agreeMid"), mutedColour(scheme)) +
      run(localized("desktop.login.agreePrivacy"), secondaryColour(scheme), "text-decoration: underline;"));
  // Brings the new colours to the status card, the recipient line and the countdown, which take
  // theirs in refresh.
  refresh();
  // The buttons, the divider and the other classes above look up the scheme while painting and do
  // not listen for its change, so they are repainted from here. The search takes in nested
  // children as well.
  for (QWidget* child : findChildren<QWidget*>()) child->update();
}

// Serves four jobs for watched children: painting the envelope, the click on the agreement,
// Backspace in a code box, and following the focus. The first three consume the event; focus
// events are passed on so that the input still handles them.
bool GlobalLoginPane::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched->objectName() == QLatin1String("envelope") && type == QEvent::Paint) {
    auto* icon = static_cast<QWidget*>(watched);
    QPainter p(icon);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("envelope"), QRectF(icon->rect()), mutedColour(theme_->scheme()));
    return true;
  }
  // A click counts on release, with the left button and with the pointer still over the label. The
  // label goes on receiving the mouse during a drag, so without the position check a release
  // outside it would count too.
  if (watched == agreement_ && type == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      agreement_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    openTerms();
    return true;
  }
  const std::optional<int> box = boxOf(boxes_, watched);
  // The key is kept from the line edit, which would do nothing in an empty box, whereas the rule
  // steps back to the box before. It also empties a filled box wherever the cursor stands.
  if (box && type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace) {
    backspace(*box);
    return true;
  }
  if ((box || watched == email_) && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
    // Keeps the state in step when the user moves the focus with the mouse or Tab. On leaving, the
    // state is cleared only if it still names the field being left: after a digit in box 0 it
    // already names box 1, and the focus-out of box 0 must not erase that.
    const GlobalLoginField field = box ? GlobalLoginField::otp(*box) : GlobalLoginField::emailField();
    if (type == QEvent::FocusIn)
      code_.focus = field;
    else if (code_.focus == field)
      code_.focus.reset();
    update();
  }
  return QWidget::eventFilter(watched, event);
}

void GlobalLoginPane::paintEvent(QPaintEvent*) {
  // The success view paints itself, and the form's shadows and frames would otherwise remain
  // behind it.
  if (successShown_) return;
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inputs and buttons are nested at different depths, so their rectangles are mapped into the
  // pane's own coordinates before anything is painted for them.
  const auto inPane = [this](const QWidget* widget) {
    return QRectF(QRectF(widget->rect()).translated(widget->mapTo(this, QPoint(0, 0))));
  };
  // The shadows of the controls that take clicks, under them.
  if (scheme == ui::ColorScheme::light)
    if (auto* logo = findChild<QWidget*>(QStringLiteral("globalLoginLogo"))) {
      static const ui::KVShadowList glow =
          ui::resolveShadows({{ui::KVColorValue::hexOpacity("#2E6FE0", 0.22), 7, 0, 6}});
      ui::paintTokenShadow(p, inPane(logo), 14, glow, scheme);
    }
  // A disabled button gets no shadow. As the parent paints before its children, the button's face
  // covers the part of the shadow that lies under it.
  for (QAbstractButton* provider : {google_, github_})
    if (provider->isEnabled()) ui::paintTokenShadow(p, inPane(provider), 12, ui::cardShadow(), scheme);
  // Only the visible step's button may cast a shadow; the other one is hidden, but its stale
  // position could still be mapped.
  QAbstractButton* primary = session_.emailCodeSent() ? codeContinue_ : emailContinue_;
  if (primary->isEnabled()) ui::paintTokenShadow(p, inPane(primary), 12, ui::brandGlowShadow(), scheme);
  // The inputs' frames, glow included, behind their transparent text fields.
  if (emailStep_->isVisible()) {
    const QRectF field = inPane(emailField_);
    if (scheme == ui::ColorScheme::light) {
      static const ui::KVShadowList drop =
          ui::resolveShadows({{ui::KVColorValue::hexOpacity("#1B2532", 0.05), 1, 0, 1}});
      ui::paintTokenShadow(p, field, 12, drop, scheme);
    }
    // An empty focus value equals no field, so no frame is drawn as focused then. The address
    // frame also loses its glow in error, leaving a red border.
    paintGlobalInputFrame(p, field, scheme,
                          {.radius = 12,
                           .focused = code_.focus == GlobalLoginField::emailField(),
                           .error = emailError().has_value(),
                           .glowInError = false});
  }
  if (codeStep_->isVisible()) {
    // Asked once for the row, since a wrong code marks all the boxes alike; the focus is compared
    // box by box. The glow reaches 3 beyond a box and the gap is 8, so it does not touch the
    // neighbour.
    const bool error = showsCodeError();
    for (int i = 0; i < GlobalLoginCode::kBoxes; ++i)
      paintGlobalInputFrame(
          p, inPane(boxes_[std::size_t(i)]), scheme,
          {.radius = 8, .focused = code_.focus == GlobalLoginField::otp(i), .error = error, .glowInError = true});
  }
}

}  // namespace kelvane
