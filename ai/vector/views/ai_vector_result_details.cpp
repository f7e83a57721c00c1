/*
 * Builds the small widgets that describe a vector result: a line of facts, a row of format buttons
 * and a column of notes. The facts line computes its layout afresh from its data, and painting and
 * tooltip lookup share that computation. The button row turns image, cached formats and offline
 * state into plain inputs for each button, wires the pick callback, and fades the buttons in one
 * after another on first show. The notes are built once in the constructor from a list of text
 * keys. Colours are looked up when drawing, so they follow the current scheme.
 */
#include "ai_vector_result_details.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "ai_kit_paint.h"
#include "ai_vector_files.h"
#include "ai_vector_progress_rules.h"
#include "ai_wrapped_text.h"
#include "formatters.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

using aikit::hexAt;
using aikit::hexIn;
using aikit::whiteAt;

namespace {

QString detailsText(const QString& key) { return l10n::localizedString(key); }
// Marks the one segment that gets the help tooltip and, with a warning tone, the bold warning
// look. It must equal the key infoSegments() uses for it.
const QString kFidelityKey = QStringLiteral("desktop.aiimage.vector.card.fidelity");
QFont detailsLineFont(QFont::Weight weight = QFont::Normal) { return ui::uiFont(12, weight); }
QColor detailsMuted() { return hexIn(ui::currentScheme(), "#7C8AA0", "#7E8BA0"); }
QColor detailsWarning() { return hexIn(ui::currentScheme(), "#B54708", "#FDB022"); }

}  // namespace

// ---- facts line --------------------------------------------------------------------------------

AIVectorInfoLine::AIVectorInfoLine(AIVectorInfo vector, QWidget* parent) : QWidget(parent), vector_(std::move(vector)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Reuses the setter for the accessible name. It takes its argument by value, so passing the
  // member itself is fine: the copy is made before the member is overwritten.
  setVector(vector_);
}

void AIVectorInfoLine::setVector(AIVectorInfo vector) {
  vector_ = std::move(vector);
  QStringList spoken;
  for (const AIVectorInfoSegment& segment : infoSegments(vector_)) spoken << segment.text.resolved();
  setAccessibleName(spoken.join(QStringLiteral(" · ")));
  // The size hint depends on the segments, so the layout has to be told before the repaint.
  updateGeometry();
  update();
}

// Lays the segments out from left to right with a dot between neighbours. With texts 50 and 40
// wide and a dot 3 wide, the first covers 0 to 50, the dot starts at 56 and the second text starts
// at 65.
std::vector<AIVectorInfoLine::Piece> AIVectorInfoLine::pieces() const {
  std::vector<Piece> out;
  double x = 0;
  // The height comes from sizeHint(), so sizeHint() must not call pieces() in turn, or the two
  // would recurse without end.
  const double h = sizeHint().height();
  bool first = true;
  for (const AIVectorInfoSegment& segment : infoSegments(vector_)) {
    if (!first) {
      const double w = ui::textWidth(QStringLiteral("·"), detailsLineFont());
      out.push_back({QStringLiteral("·"), true, false, false, QRectF(x + 6, 0, w, h)});
      x += 6 + w + 6;
    } else {
      x = 0;
    }
    first = false;
    Piece piece{segment.text.resolved(),
                false,
                segment.text.key == kFidelityKey,
                segment.text.key == kFidelityKey && segment.tone == AIVectorInfoSegment::Tone::warning,
                {}};
    double w = ui::textWidth(piece.text, detailsLineFont(piece.warning ? QFont::DemiBold : QFont::Normal));
    // Room for the 10-wide warning symbol and a gap of 3; paintEvent() shifts the text by the same
    // 13.
    if (piece.warning) w += 10 + 3;
    piece.rect = QRectF(x, 0, w, h);
    x += w;
    out.push_back(piece);
  }
  return out;
}

// Adds up the same widths as pieces(): 12 plus the dot between segments and 13 extra for a
// warning. Both must change together, or the last piece is cut off or leaves a gap. In the example
// of pieces() the width is 105, or 118 if one segment is a warning.
QSize AIVectorInfoLine::sizeHint() const {
  double width = 0;
  const int height = static_cast<int>(std::ceil(QFontMetricsF(detailsLineFont()).height()));
  bool first = true;
  for (const AIVectorInfoSegment& segment : infoSegments(vector_)) {
    if (!first) width += 12 + ui::textWidth(QStringLiteral("·"), detailsLineFont());
    first = false;
    // The warning is measured in the bold font because it is painted in it; the normal font would
    // come out too narrow.
    const bool warning = segment.text.key == kFidelityKey && segment.tone == AIVectorInfoSegment::Tone::warning;
    width += ui::textWidth(segment.text.resolved(), detailsLineFont(warning ? QFont::DemiBold : QFont::Normal));
    if (warning) width += 13;
  }
  return QSize(static_cast<int>(std::ceil(width)), height);
}

// Answers tooltip requests by position, as only the fidelity piece has help. The pieces are
// recomputed for each request, so they match what is painted.
bool AIVectorInfoLine::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    for (const Piece& piece : pieces())
      if (piece.fidelity && piece.rect.contains(help->pos())) {
        QToolTip::showText(help->globalPos(), detailsText(QStringLiteral("desktop.aiimage.vector.card.fidelityHelp")),
                           this);
        return true;
      }
    QToolTip::hideText();
    // Over any other piece the old tooltip is hidden and the event ignored, which lets Qt offer it
    // to the parent widget.
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

void AIVectorInfoLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  for (const Piece& piece : pieces()) {
    QColor ink = piece.warning ? detailsWarning() : detailsMuted();
    // Separators use the muted colour at 60 percent of its opacity.
    if (piece.separator) ink.setAlphaF(ink.alphaF() * 0.6f);
    p.setPen(ink);
    p.setFont(detailsLineFont(piece.warning ? QFont::DemiBold : QFont::Normal));
    QRectF textRect = piece.rect;
    if (piece.warning) {
      ui::paintSymbol(p, QStringLiteral("exclamationmark.triangle.fill"),
                      QRectF(piece.rect.left(), piece.rect.center().y() - 5, 10, 10), ink);
      textRect.setLeft(piece.rect.left() + 13);
    }
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, piece.text);
  }
}

// ---- format tag --------------------------------------------------------------------------------

AIVectorFormatTag::AIVectorFormatTag(Inputs inputs, QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
  // The tracker has to exist before setInputs() runs below, which sets its kind.
  tracker_ = new ui::HoverTracker(this, ui::KVHoverKind::clickable, 9999, false, [this](bool) { update(); });
  // The handler reads inputs_ at the time of the click, so setInputs() can swap the action without
  // a new connection. An empty action makes the click do nothing.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (inputs_.enabled && inputs_.action) inputs_.action();
  });
  setInputs(std::move(inputs));
}

void AIVectorFormatTag::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  setEnabled(inputs_.enabled);
  // A disabled widget gets no hover events from Qt; the tracker still follows the pointer through
  // its own filter, so the locked cursor shows over a disabled tag too.
  tracker_->setKind(inputs_.enabled ? ui::KVHoverKind::clickable : ui::KVHoverKind::locked);
  setToolTip(inputs_.help);
  setAccessibleName(inputs_.a11y);
  setText(inputs_.title);
  // The title decides the width, so the fixed size is renewed with each set of inputs.
  setFixedSize(sizeHint());
  update();
}

bool AIVectorFormatTag::hovering() const { return tracker_->hovering(); }

QSize AIVectorFormatTag::sizeHint() const {
  // Room for the approximation dot beyond the top-trailing corner.
  return QSize(static_cast<int>(std::ceil(ui::textWidth(inputs_.title, ui::uiFont(12, QFont::DemiBold)) + 20)) + 4,
               26 + 4);
}

// Only the capsule itself takes clicks. The strip kept free above and to the right, and the
// corners outside the rounding, do not.
bool AIVectorFormatTag::hitButton(const QPoint& pos) const {
  const QRectF capsule(0, 4, width() - 4, 26);
  QPainterPath path;
  path.addRoundedRect(capsule, 13, 13);
  return path.contains(QPointF(pos));
}

void AIVectorFormatTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Applies to everything drawn below, the dot included, so a disabled tag fades as a whole.
  p.setOpacity(inputs_.enabled ? 1.0 : 0.45);
  const bool dark = ui::currentScheme() == ui::ColorScheme::dark;
  // Inset by half the pen width, so that the 1-wide outline ends exactly at the capsule used by
  // hitButton(): for a widget 66 wide the line runs along 0.5 to 61.5 and covers 0 to 62.
  const QRectF capsule(0.5, 4.5, width() - 4 - 1, 25);
  QColor text, fill, outline;
  if (hot()) {
    text = dark ? hexAt("#44B4DC", 1) : hexAt("#2767D6", 1);
    fill = dark ? hexAt("#44B4DC", 0.12) : hexAt("#EAF3FF", 1);
    outline = hexAt("#B4D6FB", 1);
  } else {
    text = dark ? hexAt("#EAF0F7", 1) : hexAt("#1B2532", 1);
    fill = dark ? hexAt("#131A24", 0.82) : whiteAt(1, 0.86);
    outline = dark ? whiteAt(0.94, 0.1) : hexAt("#E9EEF5", 1);
  }
  p.setPen(QPen(outline, 1));
  p.setBrush(fill);
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  p.setPen(text);
  p.setFont(ui::uiFont(12, QFont::DemiBold));
  p.drawText(QRectF(0, 4, width() - 4, 26), Qt::AlignCenter, inputs_.title);
  if (inputs_.approxDot) {
    // The centre lies 1 inside the capsule's right and top edges. With radius 3 and a pen of 2 the
    // dot reaches 4 from its centre; for a widget 66 wide that is 56.5 to 64.5 across and 1.5 to
    // 9.5 down, within the reserved room.
    const QPointF centre(capsule.right() + 2 - 3, capsule.top() - 2 + 3);
    // The ring around the dot sets it off from the capsule and its outline.
    p.setPen(QPen(dark ? hexAt("#131A24", 1) : hexAt("#FFFFFF", 1), 2));
    p.setBrush(dark ? hexAt("#FDB022", 1) : hexAt("#B54708", 1));
    p.drawEllipse(centre, 3, 3);
  }
}

// ---- format tags -------------------------------------------------------------------------------

AIVectorFormatTags::AIVectorFormatTags(AIImageInfo image, std::set<AIVectorFormat> cached, bool offline,
                                       std::function<void(AIVectorFormat)> onPick, QWidget* parent)
    : QWidget(parent),
      image_(std::move(image)),
      cached_(std::move(cached)),
      offline_(offline),
      onPick_(std::move(onPick)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 4);
  row->setSpacing(2);  // 6 between capsules: each tag keeps 4 for its dot
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.16, 1), QPointF(0.3, 1), QPointF(1, 1));
  // The vectors filled here run in parallel: index i means the same format in each of them, in the
  // order of kAllVectorFormats.
  for (std::size_t i = 0; i < kAllVectorFormats.size(); ++i) {
    const AIVectorFormat format = kAllVectorFormats[i];
    // makeTag() leaves the action empty, so a tag does nothing when clicked until rebuild() has
    // run, on first show or through update().
    auto* tag = new AIVectorFormatTag(makeTag(image_, cached_, offline_, format));
    auto* cell = new QWidget;
    auto* cellLayout = new QVBoxLayout(cell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    cellLayout->addWidget(tag);
    row->addWidget(cell);
    tags_.push_back(tag);
    auto* fade = new QGraphicsOpacityEffect(cell);
    cell->setGraphicsEffect(fade);
    fades_.push_back(fade);
    progress_.push_back(0);
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(220);
    animation->setEasingCurve(curve);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Fades the cell and lowers its top margin from 4 to 0, which slides the tag upwards. Margins
    // are whole numbers: progress 0.25 gives opacity 0.25 and a margin of 3. The index is captured
    // by value, as the loop variable is gone when the animation runs.
    apply_.push_back([this, i, cellLayout](double progress) {
      progress_[i] = progress;
      fades_[i]->setOpacity(progress);
      cellLayout->setContentsMargins(0, static_cast<int>(std::lround(4 * (1 - progress))), 0, 0);
    });
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, i](const QVariant& v) { apply_[i](v.toDouble()); });
    animations_.push_back(animation);
    // Sets the starting look by hand, because the animation reports values only once it has been
    // started.
    fade->setOpacity(0);
    cellLayout->setContentsMargins(0, 4, 0, 0);
  }
  row->addStretch(1);
  setAccessibleName(QString());
}

// Derives all that a tag shows from the image, the cached formats and the offline state, without
// touching any member. rebuild() adds the action.
AIVectorFormatTag::Inputs AIVectorFormatTags::makeTag(const AIImageInfo& image, const std::set<AIVectorFormat>& cached,
                                                      bool offline, AIVectorFormat format) {
  // Used when the image has no vector data, so that the lines below can treat that case like a
  // format without a file.
  static const std::optional<AIVectorFile> none;
  const std::optional<AIVectorFile>& file = image.vector ? vectorFile(image.vector->formats, format) : none;
  const bool readyFile = isReadyVector(image) && file.has_value();
  // While online the cache plays no part; while offline only a cached format can be used.
  const bool usable = !offline || cached.contains(format);
  const std::optional<AIVectorText> note = file ? vectorSaveNotes(format, file->approx) : std::nullopt;
  const QString title = aiVectorFormatRaw(format).toUpper();
  const QString label = file ? title + QStringLiteral(" · ") + ui::formatKilobytes(file->bytes) : title;
  AIVectorFormatTag::Inputs inputs;
  inputs.title = label;
  // A tag needs a ready image, a file of its format and a way to get it. Offline with an uncached
  // format it stays visible but disabled.
  inputs.enabled = usable && readyFile;
  inputs.approxDot = readyFile && note.has_value();
  // The offline reason goes first, as it explains why the tag is locked, even when there is also a
  // note. Without either the tooltip repeats the label.
  inputs.help = !usable ? detailsText(QStringLiteral("desktop.aiimage.vector.save.offlineUncached"))
                : note  ? note->resolved()
                        : label;
  inputs.a11y = label;
  return inputs;
}

// Refreshes the existing tags in place, so their cells, fades and running animations are kept.
void AIVectorFormatTags::rebuild() {
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    const AIVectorFormat format = kAllVectorFormats[i];
    AIVectorFormatTag::Inputs inputs = makeTag(image_, cached_, offline_, format);
    inputs.action = [this, format] {
      if (onPick_) onPick_(format);
    };
    tags_[i]->setInputs(std::move(inputs));
  }
}

void AIVectorFormatTags::update(AIImageInfo image, std::set<AIVectorFormat> cached, bool offline) {
  image_ = std::move(image);
  cached_ = std::move(cached);
  offline_ = offline;
  // Runs after all three values are replaced, so no tag is computed from a mix of old and new
  // state.
  rebuild();
}

AIVectorFormatTag* AIVectorFormatTags::tag(AIVectorFormat format) const {
  // Uses the enum value as the index, which holds only while the formats stand in
  // kAllVectorFormats in the order of their enum values.
  return tags_[static_cast<std::size_t>(format)];
}

double AIVectorFormatTags::tagOpacity(int index) const { return fades_[static_cast<std::size_t>(index)]->opacity(); }
// The exact slide distance; the margin that is really applied is this value rounded.
double AIVectorFormatTags::tagDrop(int index) const { return 4 * (1 - progress_[static_cast<std::size_t>(index)]); }

void AIVectorFormatTags::showEvent(QShowEvent*) {
  // The entrance plays on the first show only; later shows leave the tags as they are.
  if (shown_) return;
  shown_ = true;
  rebuild();
  const bool still = ui::ThemeWatcher::shared().reduceMotion();
  for (std::size_t i = 0; i < animations_.size(); ++i) {
    if (still) {
      // With reduced motion each tag is put straight into its final place, fully opaque.
      apply_[i](1.0);
      continue;
    }
    QVariantAnimation* animation = animations_[i];
    // Starts the tags 40 ms apart: the third begins at 80 ms and, lasting 220 ms, ends at 300 ms.
    // The animation is also the timer's context, so a pending start is dropped if the animation is
    // destroyed first.
    QTimer::singleShot(static_cast<int>(40 * i), animation, [animation] { animation->start(); });
  }
}

// ---- honest notes ------------------------------------------------------------------------------

QString AIVectorHonestNotes::iconFor(const QString& key) {
  return key == QLatin1String("desktop.aiimage.vector.note.deviation") ? QStringLiteral("exclamationmark.triangle.fill")
                                                                       : QStringLiteral("info.circle");
}

namespace {

// The symbol in front of a note. The colour is chosen in each paint, so it follows a change of
// scheme at the next repaint.
class NoteIcon : public QWidget {
 public:
  NoteIcon(QString symbol, bool warning, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), warning_(warning) {
    setFixedSize(11, 11);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, symbol_, QRectF(rect()), warning_ ? detailsWarning() : detailsMuted());
  }

 private:
  QString symbol_;
  bool warning_;
};

}  // namespace

AIVectorHonestNotes::AIVectorHonestNotes(bool hasText, QString quality, QWidget* parent)
    : QWidget(parent), keys_(vectorNoteKeys(hasText, quality)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  for (const QString& key : keys_) {
    // The icon decides the tone: a note with any symbol but the info circle gets the warning
    // colour and the bold font. A new symbol in iconFor() therefore turns its note into a warning.
    const bool warning = iconFor(key) != QLatin1String("info.circle");
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* icon = new NoteIcon(iconFor(key), warning, row);
    // Aligned to the top, the icon stays beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new AIWrappedText(detailsText(key), ui::uiFont(11.5, warning ? QFont::DemiBold : QFont::Normal),
                                   [warning] { return warning ? detailsWarning() : detailsMuted(); });
    layout->addWidget(text, 1);
    // Names the whole row, since the icon carries no text of its own.
    row->setAccessibleName(detailsText(key));
    column->addWidget(row);
  }
}

}  // namespace kelvane
