/*
 * Shows one row for each QR code in the model's selection, with the lines and buttons that suit
 * its content. The panel throws its rows away and builds them anew whenever the selection or the
 * codes change; each payload is parsed and its variant type picks the row's make-up. Copy buttons
 * write to the clipboard themselves and show a confirmation for a while. Open buttons go through
 * the panel, which ends the capture before it hands the address to the opener.
 */
#include "qr_result_panel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "l10n.h"
#include "overlay_model.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {

using l10n::hasKey;
using l10n::localizedString;

namespace {

// Joins several lambdas into one object whose call operator is chosen by argument type. std::visit
// then needs a match for each variant type, so a new kind of content without a lambda fails to
// compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

QColor primaryInk(ui::ColorScheme s) { return ui::pick(s, hex("#1B2532"), hex("#EAF0F7")); }
QColor secondaryInk(ui::ColorScheme s) { return ui::pick(s, hex("#5B6B82"), hex("#A6B2C4")); }
QColor borderInk(ui::ColorScheme s) { return ui::pick(s, hex("#E9EEF5"), whiteAt(0.94, 0.1)); }

// The first `maxLines` lines of `text` wrapped at `width`; a longer text ends in an ellipsis, or,
// for one line, loses its middle.
QString fitted(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode) {
  const QFontMetricsF metrics(font);
  const auto oneLine = [](QString t) {
    return t.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QChar::LineSeparator, QLatin1Char(' '));
  };
  // An eliding call yields a single line, so breaks become spaces first.
  if (maxLines <= 1) return metrics.elidedText(oneLine(text), mode, width);
  // Breaks in the payload are line breaks of the layout.
  QString laid = text;
  // QTextLayout breaks at the line separator character, not at a newline. The swap is one
  // character for one, so positions do not shift.
  laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QStringList lines;
  QTextLayout layout(laid, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // With maxLines 3, the first two lines are kept as wrapped and the third gets all the text
    // from its start onwards. An ellipsis appears only if that remainder is wider than the line.
    if (lines.size() == maxLines - 1) {
      const QString rest = laid.mid(line.textStart());
      // The last line shown takes the rest, cut to fit.
      lines << metrics.elidedText(oneLine(rest).trimmed(), mode == Qt::ElideMiddle ? Qt::ElideMiddle : Qt::ElideRight,
                                  width);
      break;
    }
    lines << laid.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines.join(QLatin1Char('\n'));
}

QLabel* detailLabel(const QString& text, const QFont& font, QColor ink, int maxLines, Qt::TextElideMode mode,
                    QWidget* parent) {
  // The text column is the panel's width less the 28 of the icon tile and the 12 of the gap beside
  // it. These numbers must follow the row layout in rebuild, or the text is cut at the wrong
  // width.
  constexpr int kTextWidth = QRResultPanel::kWidth - 28 - 12;
  auto* label = new QLabel(fitted(text, font, kTextWidth, maxLines, mode), parent);
  // A label guesses the format by default, so a payload that contains markup would be rendered; as
  // plain text its characters are shown as they are.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ink);
  label->setPalette(palette);
  // The mark lets lines() tell these labels from the type heading, which is a QLabel in the same
  // row.
  label->setProperty("qrDetail", true);
  return label;
}

// The 28 x 28 tile with the kind's symbol.
class IconTile : public QWidget {
 public:
  IconTile(QString symbol, ui::ColorScheme scheme, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), scheme_(scheme) {
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = ui::pick(scheme_, hex("#EAF3FF"), hex("#44B4DC"));
    if (scheme_ == ui::ColorScheme::dark) fill.setAlphaF(0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    // The symbol is 14 wide with 7 on either side, which centres it in the tile of 28.
    ui::paintSymbol(p, symbol_, QRectF(7, 7, 14, 14), ui::pick(scheme_, hex("#2767D6"), hex("#44B4DC")));
  }

 private:
  QString symbol_;
  ui::ColorScheme scheme_;
};

}  // namespace

// A replaceable function, so the way links are opened can be swapped without touching the panel;
// open copes with an empty one.
std::function<void(const QUrl&)> QRResultPanel::opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };

QString qrKindWord(const KVQRContent& content) {
  // The variant's index selects the word, so this list and the symbol names below must keep the
  // order of the variant's types. The word also completes the key of the localised type heading.
  static const char* const words[] = {"url", "wifi", "email", "phone", "sms", "geo", "contact", "text"};
  return QString::fromLatin1(words[content.value.index()]);
}

QString qrSymbolName(const KVQRContent& content) {
  static const char* const names[] = {"link",    "wifi", "envelope",           "phone",
                                      "message", "map",  "person.crop.circle", "text.alignleft"};
  return QString::fromLatin1(names[content.value.index()]);
}

QString qrActionTitle(const QString& word) {
  return localizedString(QStringLiteral("desktop.screenshot.qr.action.") + word);
}

QString coordinateText(double value) {
  // The shortest digits that read back as the same number, always with a sign of being a decimal:
  // 52 becomes "52.0", 52.5 stays, and text with an exponent, a NaN or an infinity is left alone.
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
    text += QStringLiteral(".0");
  return text;
}

QString geoText(const KVQRContent::Geo& geo) {
  return coordinateText(geo.lat) + QStringLiteral(", ") + coordinateText(geo.lon);
}

std::optional<QUrl> qrMailLink(const KVQRContent::Email& email) {
  const QString address = email.address.trimmed();
  // In a mailto link "?" starts the header fields and "&" separates them, so an address with
  // either could add fields of its own. Such an address gets no link, and the row then has no
  // compose button.
  if (address.isEmpty() || address.contains(QLatin1Char('?')) || address.contains(QLatin1Char('&')))
    return std::nullopt;
  QString text = QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@+."));
  QStringList query;
  // Each field is encoded on its own, so an "&" inside a subject cannot end it. A subject "Hi
  // there" without a body adds "?subject=Hi%20there"; a field that is present but empty is still
  // written.
  if (email.subject) query << QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(*email.subject));
  if (email.body) query << QStringLiteral("body=") + QString::fromLatin1(QUrl::toPercentEncoding(*email.body));
  if (!query.isEmpty()) text += QLatin1Char('?') + query.join(QLatin1Char('&'));
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<QUrl> qrMapLink(const KVQRContent::Geo& geo) {
  // NaN and infinity have no place on a map and would otherwise be written into the link as words.
  if (!std::isfinite(geo.lat) || !std::isfinite(geo.lon)) return std::nullopt;
  const QString lat = coordinateText(geo.lat), lon = coordinateText(geo.lon);
  // For latitude 52 and longitude 13.4 this is "52.0,13.4", and the fragment ends in
  // "16/52.0/13.4".
  const QString ll = lat + QLatin1Char(',') + lon;
  // `ll` and `q` name the place; the map site itself puts its marker at `mlat`/`mlon` and centres
  // the view from the fragment.
  const QUrl url(QStringLiteral("https://") + QString::fromLatin1(kMapHost) + QStringLiteral("/?ll=") + ll +
                     QStringLiteral("&q=") + ll + QStringLiteral("&mlat=") + lat + QStringLiteral("&mlon=") + lon +
                     QStringLiteral("#map=16/") + lat + QLatin1Char('/') + lon,
                 QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

QRActionButton::QRActionButton(QString title, bool primary, std::optional<QString> copyText, ui::ColorScheme scheme,
                               std::function<void()> action, QWidget* parent, Scheduler& scheduler)
    : QAbstractButton(parent),
      title_(std::move(title)),
      primary_(primary),
      copyText_(std::move(copyText)),
      scheme_(scheme),
      action_(std::move(action)),
      scheduler_(scheduler) {
  setFont(ui::uiFont(13, QFont::DemiBold));
  // A click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setText(title_);
  setFixedHeight(26);
  setCursorWhileHovering(this, Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, &QRActionButton::tap);
}

QRActionButton::~QRActionButton() {
  // The scheduler may outlive the button, so the waiting reset is taken out of its queue.
  if (pending_) scheduler_.cancel(pending_);
}

QString QRActionButton::shownText() const {
  return copied_ ? localizedString(QStringLiteral("desktop.screenshot.qr.copied")) : title_;
}

QSize QRActionButton::sizeHint() const {
  // Room for the wider of the two texts keeps the button from changing size when the confirmation
  // appears. Widths of 40.3 and 52.1 give 53 + 24 = 77.
  const double width = std::max(ui::textWidth(title_, font()),
                                ui::textWidth(localizedString(QStringLiteral("desktop.screenshot.qr.copied")), font()));
  return {static_cast<int>(std::ceil(width)) + 24, 26};
}

void QRActionButton::tap() {
  // A button with a text to copy never runs its action, even if it was given one.
  if (copyText_) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*copyText_);
    copied_ = true;
    // Another tap during the confirmation starts the full time again: the older task is cancelled,
    // and if it runs all the same its token no longer matches and it changes nothing.
    const int token = ++copyToken_;
    if (pending_) scheduler_.cancel(pending_);
    QPointer<QRActionButton> self(this);
    pending_ = scheduler_.schedule(kCopiedFor, [self, token] {
      if (!self) return;
      self->pending_ = 0;
      if (self->copyToken_ != token) return;
      self->copied_ = false;
      self->setText(self->shownText());
      self->update();
    });
    setText(shownText());
    update();
    return;
  }
  if (action_) action_();
}

void QRActionButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void QRActionButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void QRActionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel of inset keeps the one pixel outline inside the widget and on whole pixels. The
  // radius is half the height, which rounds the ends fully.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = box.height() / 2;
  if (primary_) {
    QLinearGradient gradient = ui::brandGradient();
    // The brand gradient is stretched over this button's own corners, so its full range shows at
    // whatever width the button has.
    gradient.setStart(box.topLeft());
    gradient.setFinalStop(box.bottomRight());
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
  } else {
    p.setPen(QPen(borderInk(scheme_), 1));
    p.setBrush(hovering_ ? ui::pick(scheme_, hex("#EFF3F9"), hex("#212C3A"))
                         : ui::pick(scheme_, hex("#FAFCFF"), hex("#18212D")));
  }
  p.drawRoundedRect(box, r, r);
  QColor ink = primaryInk(scheme_);
  if (primary_)
    ink = Qt::white;
  else if (copied_)
    ink = ui::pick(scheme_, hex("#13784F"), hex("#6FE6C0"));
  p.setPen(ink);
  p.setFont(font());
  p.drawText(QRectF(rect()), Qt::AlignCenter, shownText());
}

QRResultPanel::QRResultPanel(KVOverlayModel& model, ui::ColorScheme scheme, QWidget* parent, Scheduler* scheduler)
    : SecondaryBarChrome(scheme, parent),
      model_(model),
      scheme_(scheme),
      scheduler_(scheduler ? *scheduler : Scheduler::system()) {
  // The layout must be in place before rebuild runs, because rebuild casts the row's layout to a
  // QVBoxLayout without a check.
  auto* column = new QVBoxLayout(row());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  row()->setFixedWidth(kWidth);
  rebuild();
  connect(&model, &KVOverlayModel::selectionChanged, this, &QRResultPanel::rebuild);
  connect(&model, &KVOverlayModel::qrCodesChanged, this, &QRResultPanel::rebuild);
}

void QRResultPanel::open(const QUrl& url) {
  // Ending the capture closes every overlay; the opener needs nothing of this panel.
  const auto openUrl = opener;
  if (model_.onCancel) model_.onCancel();
  if (openUrl) openUrl(url);
}

void QRResultPanel::rebuild() {
  auto* column = static_cast<QVBoxLayout*>(row()->layout());
  for (QWidget* w : rows_ + dividers_) {
    // Deletion waits for the event loop, since a rebuild may be set off from within one of these
    // widgets. Until then the old row must be out of the layout and hidden, or it would be seen
    // among the new ones.
    column->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  rows_.clear();
  dividers_.clear();
  const std::vector<KVQRCode> codes = model_.qrCodesInSelection();
  // The buttons keep this function, so it holds a guarded pointer that turns null if the panel is
  // destroyed first.
  const QPointer<QRResultPanel> self(this);
  const auto open = [self](const QUrl& url) {
    if (self) self->open(url);
  };
  for (const KVQRCode& code : codes) {
    // A divider goes before each row but the first, so three codes get two dividers and a single
    // code gets none.
    if (!rows_.isEmpty()) {
      auto* divider = new QWidget(row());
      divider->setFixedHeight(1);
      divider->setAutoFillBackground(true);
      QPalette palette = divider->palette();
      palette.setColor(QPalette::Window, borderInk(scheme_));
      divider->setPalette(palette);
      column->addWidget(divider);
      dividers_ << divider;
    }
    const KVQRContent content = KVQRContent::parse(code.payload);
    const QString& raw = code.payload;
    auto* rowWidget = new QWidget(row());
    auto* line = new QHBoxLayout(rowWidget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new IconTile(qrSymbolName(content), scheme_, rowWidget), 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);
    auto* type =
        new QLabel(localizedString(QStringLiteral("desktop.screenshot.qr.type.") + qrKindWord(content)), rowWidget);
    type->setFont(ui::uiFont(12, QFont::DemiBold));
    QPalette typePalette = type->palette();
    typePalette.setColor(QPalette::WindowText, ui::pick(scheme_, hex("#7C8AA0"), hex("#7E8BA0")));
    type->setPalette(typePalette);
    stack->addWidget(type);
    const QFont firstFont = ui::uiFont(14, QFont::DemiBold), secondFont = ui::uiFont(13);
    // The helpers from here on capture by reference, which works because they are called only
    // within this pass of the loop. What a button keeps for later, such as the URL and the open
    // function, is captured by value.
    const auto first = [&](const QString& text) {
      stack->addWidget(detailLabel(text, firstFont, primaryInk(scheme_), 1, Qt::ElideMiddle, rowWidget));
    };
    const auto second = [&](const QString& text, int lines = 1) {
      stack->addWidget(detailLabel(text, secondFont, secondaryInk(scheme_), lines, Qt::ElideMiddle, rowWidget));
    };
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 4, 0, 0);
    const auto copyButton = [&](const char* word, const QString& text) {
      buttons->addWidget(new QRActionButton(qrActionTitle(QString::fromLatin1(word)), false, text, scheme_, {},
                                            rowWidget, scheduler_));
    };
    const auto openButton = [&](const char* word, const QUrl& url) {
      // No text to copy is given, so a tap reaches the action; the button is also drawn as the
      // primary one.
      buttons->addWidget(new QRActionButton(
          qrActionTitle(QString::fromLatin1(word)), true, std::nullopt, scheme_, [open, url] { open(url); }, rowWidget,
          scheduler_));
    };
    std::visit(
        Overloaded{
            [&](const KVQRContent::Url& c) {
              const QString whole = c.url.toString(QUrl::FullyEncoded);
              // The host alone makes the clearest heading; an address without a host shows in full
              // on both lines.
              first(c.url.host().isEmpty() ? whole : c.url.host());
              second(whole);
              openButton("open", c.url);
              copyButton("copyLink", whole);
            },
            [&](const KVQRContent::Wifi& c) {
              first(c.ssid);
              second(localizedString(
                  QStringLiteral("desktop.screenshot.qr.passwordLine"),
                  {c.password ? *c.password : localizedString(QStringLiteral("desktop.screenshot.qr.noPassword"))}));
              // An open network has no password to copy, so its row offers just the name.
              if (c.password) copyButton("copyPassword", *c.password);
              copyButton("copySSID", c.ssid);
            },
            [&](const KVQRContent::Email& c) {
              first(c.address);
              if (const auto link = qrMailLink(c)) openButton("compose", *link);
              copyButton("copyAddress", c.address);
            },
            [&](const KVQRContent::Phone& c) {
              first(c.number);
              copyButton("copyNumber", c.number);
            },
            [&](const KVQRContent::Sms& c) {
              first(c.number);
              // Two lines are allowed here, and a longer message loses the middle of what is left
              // for the second line.
              if (c.body) second(*c.body, 2);
              copyButton("copyNumber", c.number);
              if (c.body) copyButton("copyBody", *c.body);
            },
            [&](const KVQRContent::Geo& c) {
              first(geoText(c));
              if (const auto link = qrMapLink(c)) openButton("openMap", *link);
              copyButton("copyCoords", geoText(c));
            },
            [&](const KVQRContent::Contact& c) {
              // Without a name the raw payload stands in as the heading. The copy button takes the
              // whole payload in either case, so details not shown are copied too.
              first(c.name ? *c.name : raw);
              if (c.detail) second(*c.detail);
              copyButton("copy", raw);
            },
            [&](const KVQRContent::Text& c) {
              // Plain text has no heading of its own, so it is set in the lighter second font but
              // in the primary ink, on up to three lines and cut at the end.
              stack->addWidget(detailLabel(c.text, secondFont, primaryInk(scheme_), 3, Qt::ElideRight, rowWidget));
              copyButton("copyText", c.text);
            },
        },
        content.value);
    // The stretch takes up the spare width, which keeps the buttons together at the left.
    buttons->addStretch(1);
    stack->addLayout(buttons);
    line->addLayout(stack, 1);
    column->addWidget(rowWidget);
    rows_ << rowWidget;
  }
  // The panel takes its size from the new rows, so it grows or shrinks as codes enter or leave the
  // selection.
  adjustSize();
}

// The index counts rows from 0 and is not checked, so it must be below the number of codes shown.
// The texts come back as fitted to the width, not as the full payload.
QStringList QRResultPanel::lines(int index) const {
  QStringList out;
  for (QLabel* label : rows_[index]->findChildren<QLabel*>())
    if (label->property("qrDetail").toBool()) out << label->text();
  return out;
}

QList<QRActionButton*> QRResultPanel::buttons(int index) const { return rows_[index]->findChildren<QRActionButton*>(); }

int QRResultPanel::dividerCount() const { return dividers_.size(); }

}  // namespace kelvane::toolbar
