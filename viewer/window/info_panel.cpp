/*
 * Shows a document's details as a scrolled column of labels, a background choice and, for images,
 * a histogram. A state or theme change leads to rebuild(), which compares the current document
 * with the shown one and either refreshes the background control or replaces the whole content.
 * The add functions parent their widgets to the scroll area's current content, so new content has
 * to be installed before they are called. The histogram is drawn by a free function that scales
 * its channels by one shared peak.
 */
#include "info_panel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "byte_count.h"
#include "l10n.h"
#include "segmented.h"
#include "text.h"
#include "theme.h"
#include "viewer_document.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Reads the scheme at the time of the call. Labels keep the colour they were made with, which is
// why a theme change needs a full rebuild.
QColor schemeColor(const char* light, const char* dark) {
  return QColor(QString::fromLatin1(ui::currentScheme() == ui::ColorScheme::dark ? dark : light));
}

QColor valueColor() { return schemeColor("#1B2532", "#EAF0F7"); }
QColor labelColor() { return schemeColor("#7C8AA0", "#7E8BA0"); }
QColor headerColor() { return schemeColor("#5B6B82", "#A6B2C4"); }

// In channel order, shared by the curves and the legend dots so that the two match.
const QColor kChannelColors[3] = {QColor("#F05A50"), QColor("#32BE78"), QColor("#4696F0")};

// Plain text only: values come from the file and must never be read as markup.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

QVBoxLayout* group(QVBoxLayout* column) {
  auto* inner = new QVBoxLayout;
  inner->setSpacing(8);
  inner->setContentsMargins(0, 0, 0, 0);
  // The column takes ownership of the inner layout. Rows inside a group sit 8 px apart, while the
  // column's own spacing keeps groups 16 px apart.
  column->addLayout(inner);
  return inner;
}

// The count drawn at full height: the largest inner bin (1 to 254) of the 256-long channels, or
// the largest bin when the inner ones are empty; at least 1.
qint64 histogramScalePeak(const std::vector<std::vector<qint64>>& channels) {
  // Clipped pixels pile up in the end bins; scaled on those, every other bin lies flat.
  qint64 inner = 0, all = 0;
  for (const auto& counts : channels) {
    // A channel of another length has no say in the scale, just as the painting skips it.
    if (counts.size() != 256) continue;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      all = std::max(all, counts[i]);
      if (i != 0 && i != 255) inner = std::max(inner, counts[i]);
    }
  }
  // With 90000 in bin 0 and 1200 as the largest inner bin, the peak is 1200. Channels of zeros
  // give 1, which keeps the division in the painting valid.
  return std::max<qint64>(1, inner > 0 ? inner : all);
}

}  // namespace

// One peak serves all channels, so their heights can be compared with each other. The painter is
// saved and restored, which leaves the caller's pen and render hints as they were.
void paintHistogramCurves(QPainter& painter, const QRectF& rect, const std::vector<std::vector<qint64>>& channels) {
  const qint64 peak = histogramScalePeak(channels);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double w = rect.width();
  const double h = rect.height();
  for (std::size_t c = 0; c < channels.size() && c < 3; ++c) {
    const auto& counts = channels[c];
    if (counts.size() != 256) continue;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // The outline starts at the bottom left corner and ends at the bottom right, so closing it
    // fills the area beneath the curve.
    path.moveTo(rect.left(), rect.top() + h);
    // Bin 0 lies on the left edge and bin 255 on the right. With a peak of 1200 a count of 300
    // rises to a quarter of the height, and an end bin of 90000 is capped at the full height.
    for (int i = 0; i < 256; ++i)
      path.lineTo(rect.left() + i * w / 255.0, rect.top() + h - std::min(1.0, double(counts[i]) / double(peak)) * h);
    path.lineTo(rect.left() + w, rect.top() + h);
    path.closeSubpath();
    QColor colour = kChannelColors[c];
    // Half transparent, so a channel drawn later does not hide the ones beneath it.
    colour.setAlphaF(0.5);
    painter.fillPath(path, colour);
  }
  painter.restore();
}

ViewerHistogramView::ViewerHistogramView(KVHistogram histogram, QWidget* parent)
    : QWidget(parent), histogram_(histogram) {
  setFixedHeight(kHeight);
}

void ViewerHistogramView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 8, 8);
  // The clip also cuts the curves at the box's rounded corners.
  painter.setClipPath(box);
  painter.fillPath(box, schemeColor("#EFF3F9", "#212C3A"));
  const auto list = [](const std::array<qint64, 256>& a) { return std::vector<qint64>(a.begin(), a.end()); };
  paintHistogramCurves(painter, QRectF(rect()), {list(histogram_.r), list(histogram_.g), list(histogram_.b)});
}

ViewerInfoPanel::ViewerInfoPanel(ViewerState* state, QWidget* parent) : QWidget(parent), state_(state) {
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 0, 0, 0);  // the divider along the leading edge
  outer->addWidget(scroll_);
  if (state_) connect(state_, &ViewerState::changed, this, &ViewerInfoPanel::rebuild);
  connect(&ui::ThemeWatcher::shared(), &ui::ThemeWatcher::changed, this, [this] {
    // The document is unchanged, so without this rebuild() would return early and keep the old
    // colours.
    built_ = false;
    rebuild();
  });
  rebuild();
}

// Rows for a document that has no image info. The format is what follows the last dot of the path,
// so clip.final.mp4 gives MP4 and a name without a dot gives an empty value.
QList<KVInfoEntry> ViewerInfoPanel::fileEntries(const ViewerDocument& document) {
  QList<KVInfoEntry> rows = {
      {localText("desktop.viewer.info.format"), QFileInfo(document.url.path()).suffix().toUpper()},
      {localText("desktop.viewer.info.dimensions"),
       QString::number(document.pixelWidth) + QStringLiteral(" \u00D7 ") + QString::number(document.pixelHeight)},
      {localText("desktop.viewer.info.fileSize"), formatByteCount(document.fileSize)},
  };
  if (document.videoDuration)
    rows.append({localText("desktop.viewer.info.duration"), formatViewerDuration(*document.videoDuration)});
  return rows;
}

void ViewerInfoPanel::addRow(QVBoxLayout* column, const KVInfoEntry& entry) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->setContentsMargins(0, 0, 0, 0);
  QLabel* label = textLabel(entry.label, ui::uiFont(13), labelColor(), scroll_->widget());
  // The fixed width lines the values up across rows; the value takes the remaining width and
  // wraps.
  label->setFixedWidth(84);
  QLabel* value = textLabel(entry.value, ui::uiFont(13, QFont::Normal, true), valueColor(), scroll_->widget());
  value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  value->setObjectName(QStringLiteral("infoValue"));
  value->setAccessibleName(entry.label);
  row->addWidget(label, 0, Qt::AlignTop);
  row->addWidget(value, 1, Qt::AlignTop);
  column->addLayout(row);
}

void ViewerInfoPanel::addHeader(QVBoxLayout* column, const QString& title) {
  QLabel* header = textLabel(title, ui::uiFont(12, QFont::DemiBold), headerColor(), scroll_->widget());
  header->setContentsMargins(0, 4, 0, 0);
  header->setObjectName(QStringLiteral("infoHeader"));
  column->addWidget(header);
}

void ViewerInfoPanel::addMuted(QVBoxLayout* column, const QString& text) {
  column->addWidget(textLabel(text, ui::uiFont(13), labelColor(), scroll_->widget()));
}

void ViewerInfoPanel::addBackgroundSection(QVBoxLayout* column) {
  QVBoxLayout* section = group(column);
  addHeader(section, localText("desktop.viewer.info.background"));
  using Choice = ui::KVSegmented<KVViewerBackground>;
  Choice::Inputs inputs;
  inputs.options = {{KVViewerBackground::system, localText("desktop.viewer.bg.system")},
                    {KVViewerBackground::checker, localText("desktop.viewer.bg.checker")},
                    {KVViewerBackground::white, localText("desktop.viewer.bg.white")},
                    {KVViewerBackground::black, localText("desktop.viewer.bg.black")}};
  // The callbacks hold a guarded pointer: once the state is gone, reading gives the system
  // background and choosing does nothing.
  QPointer<ViewerState> state = state_;
  inputs.selection = {[state] { return state ? state->background() : KVViewerBackground::system; },
                      [state](const KVViewerBackground& value) {
                        if (state) state->setBackground(value);
                      }};
  auto* choice = new Choice(std::move(inputs), scroll_->widget());
  backdrop_ = choice;
  section->addWidget(choice);
}

void ViewerInfoPanel::rebuild() {
  const std::shared_ptr<const ViewerDocument> document = state_ ? state_->document() : nullptr;
  // Documents are compared by pointer, not by content. built_ is needed because both pointers are
  // null on a first call without a document, and the unavailable text would otherwise not be made.
  // A change that leaves the document alone keeps the widgets, so the scroll position, a text
  // selection and the control in use survive.
  if (built_ && document == shown_) {
    if (backdrop_) backdrop_->refresh();  // the backdrop may have changed elsewhere
    return;
  }
  built_ = true;
  shown_ = document;
  // Cleared before setWidget() deletes the control it points to.
  backdrop_ = nullptr;

  auto* content = new QWidget;
  scroll_->setWidget(content);            // deletes the previous content
  // Has to follow setWidget(), which turns the automatic fill on.
  content->setAutoFillBackground(false);  // the panel paints its own background
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  column->addWidget(
      textLabel(localText("desktop.viewer.info.title"), ui::uiFont(18, QFont::DemiBold), valueColor(), content));
  if (!document) {
    addMuted(column, localText("desktop.viewer.info.unavailable"));
  } else if (document->info) {
    const KVViewerImageInfo& info = *document->info;
    QVBoxLayout* basic = group(column);
    for (const KVInfoEntry& entry : info.basicEntries()) addRow(basic, entry);
    addBackgroundSection(column);

    QVBoxLayout* histogram = group(column);
    addHeader(histogram, localText("desktop.viewer.info.histogram"));
    // A missing histogram and an empty one both end in the muted text.
    if (document->histogram && !document->histogram->isEmpty()) {
      histogram->addWidget(new ViewerHistogramView(*document->histogram, content));
      auto* legend = new QHBoxLayout;
      legend->setSpacing(12);
      const char* letters[3] = {"R", "G", "B"};
      for (int c = 0; c < 3; ++c) {
        auto* dot = new QLabel(content);
        dot->setFixedSize(8, 8);
        // A 4 px radius on an 8 px square makes a round dot.
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(kChannelColors[c].name()));
        auto* item = new QHBoxLayout;
        item->setSpacing(4);
        item->addWidget(dot, 0, Qt::AlignVCenter);
        item->addWidget(
            textLabel(QString::fromLatin1(letters[c]), ui::uiFont(12, QFont::Normal, true), headerColor(), content));
        legend->addLayout(item);
      }
      legend->addStretch(1);
      histogram->addLayout(legend);
    } else {
      addMuted(histogram, localText("desktop.viewer.info.histogramNone"));
    }

    QVBoxLayout* exif = group(column);
    addHeader(exif, localText("desktop.viewer.info.exif"));
    if (info.exif.isEmpty()) addMuted(exif, localText("desktop.viewer.info.exifNone"));
    for (const KVInfoEntry& entry : info.exif) addRow(exif, entry);

    QVBoxLayout* colour = group(column);
    addHeader(colour, localText("desktop.viewer.info.colorMgmt"));
    addRow(colour, {localText("desktop.viewer.info.colorSpace"),
                    info.colorSpaceName.value_or(localText("desktop.viewer.info.colorSpaceNone"))});
  } else {
    QVBoxLayout* rows = group(column);
    for (const KVInfoEntry& entry : fileEntries(*document)) addRow(rows, entry);
    addBackgroundSection(column);
  }
  // Takes the spare height, so that a short column stays at the top.
  column->addStretch(1);
  update();
}

void ViewerInfoPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The fill goes first; the divider is then drawn over it in the one pixel column that the
  // layout's left margin keeps clear.
  painter.fillRect(rect(), schemeColor("#FFFFFF", "#131A24"));
  const QColor divider =
      ui::currentScheme() == ui::ColorScheme::dark ? QColor::fromRgbF(0.94, 0.94, 0.94, 0.1) : QColor("#E9EEF5");
  painter.fillRect(QRect(0, 0, 1, height()), divider);
}

}  // namespace kelvane
