/*
 * Builds the right-aligned column of template tags, thumbnails and text bubble once, then fills it
 * from the echo. The constructor and setEcho() both end in apply(), which shows or hides each part
 * and sets its content, so the two paths cannot differ. Tags and text are changed in place, while
 * thumbnails are deleted and made again when the references differ from those last shown. Colours
 * are looked up while painting, so a repaint picks up a changed scheme.
 */
#include "ai_user_bubble.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ai_chat_tag.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_plain_text_view.h"
#include "ai_screen_helpers.h"
#include "l10n.h"
#include "text.h"

namespace kelvane {

namespace {

constexpr double kThumbRadius = 8;

// Shared by the image's mask and the border, so that both follow the same corners.
QPainterPath roundedTile(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, kThumbRadius, kThumbRadius);
  return path;
}

// The 1-pixel border over a thumbnail; clicks go through.
class ThumbBorder : public QWidget {
 public:
  explicit ThumbBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(aikit::hairline(ui::currentScheme()), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    // A 1-pixel pen straddles its path, so the path is moved in by half a pixel. On a 64-pixel
    // tile it runs from 0.5 to 63.5 and the stroke fills 0 to 1 and 63 to 64; without the inset
    // the outer half would be cut off.
    p.drawPath(roundedTile(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
  }
};

// A reference thumbnail: the image (or its placeholder) clipped to the rounded tile, with the border.
QWidget* makeThumbnail(const AIEchoRef& ref, QWidget* parent) {
  auto* tile = new QWidget(parent);
  tile->setFixedSize(AIUserBubble::kThumbSize, AIUserBubble::kThumbSize);
  tile->setAccessibleName(l10n::localizedString(QStringLiteral("desktop.aiimage.a11y.refImage")));
  AIAsyncImage::Inputs in;
  // An expired upload is not fetched again: its local picture or the placeholder.
  if (!ref.expired) in.url = ref.thumbURL;
  // Set only for a real picture, so that the optional stays empty otherwise and a null image does
  // not count as a local one.
  if (!ref.thumbnail.isNull()) in.local = ref.thumbnail;
  in.contentMode = AIContentMode::fill;
  in.fadeIn = false;
  in.showsPlaceholder = true;
  auto* image = new AIAsyncImage(in, tile);
  image->setObjectName(QStringLiteral("aiBubbleThumb"));
  image->setGeometry(tile->rect());
  // The mask is a region of whole pixels, so the curve is flattened and rounded and its edge is
  // hard; the antialiased border is drawn along that edge.
  image->setMask(QRegion(roundedTile(QRectF(tile->rect())).toFillPolygon().toPolygon()));
  auto* border = new ThumbBorder(tile);
  border->setGeometry(tile->rect());
  // Border and image are siblings that cover the same area, so the border shows only when it is
  // stacked on top.
  border->raise();
  return tile;
}

// The padded text on the bubble outline.
class TextBubble : public QWidget {
 public:
  static constexpr int kPadX = 14;
  static constexpr int kPadY = 10;
  TextBubble(AIPlainTextView* text, QWidget* parent) : QWidget(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    // Adding the text to the layout also makes it a child of this widget, which owns it from here
    // on.
    box->addWidget(text);
    // Maximum makes the width hint an upper limit: a short text gets a narrow bubble instead of
    // one stretched over the column.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme s = ui::currentScheme();
    const bool dark = s == ui::ColorScheme::dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = AIBubbleShape::path(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.fillPath(outline, dark ? aikit::hexAt("#44B4DC", 0.12) : ui::cachedHexColor("#EAF3FF"));
    QPen pen(dark ? aikit::hexAt("#44B4DC", 0.2) : ui::cachedHexColor("#D5E8FF"), 1, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(outline, pen);
  }
};

}  // namespace

// The radii are never scaled down, so the rectangle should be at least 32 wide and 32 high; below
// that the straight edges between the 16-radius corners run backwards.
QPainterPath AIBubbleShape::path(const QRectF& r) {
  const double minX = r.left(), maxX = r.right(), minY = r.top(), maxY = r.bottom();
  QPainterPath path;
  // Each corner is a quarter circle tangent to both of its edges.
  const auto corner = [&path](QPointF centre, double radius, double startAngle) {
    // Qt counts angles counter-clockwise from three o'clock, so a sweep of -90 runs clockwise on
    // screen. The top right corner starts at 90, its topmost point, and ends at 0, where the right
    // edge begins.
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle, -90);
  };
  path.moveTo(minX + 16, minY);
  path.lineTo(maxX - 16, minY);
  corner({maxX - 16, minY + 16}, 16, 90);
  path.lineTo(maxX, maxY - 4);
  corner({maxX - 4, maxY - 4}, 4, 0);
  path.lineTo(minX + 16, maxY);
  corner({minX + 16, maxY - 16}, 16, 270);
  path.lineTo(minX, minY + 16);
  corner({minX + 16, minY + 16}, 16, 180);
  path.closeSubpath();
  return path;
}

AIUserBubble::AIUserBubble(AIImageViewModel& model, ui::ColorScheme scheme, AIUserEcho echo, bool transparentTag,
                           QWidget* parent)
    : QWidget(parent), model_(model), scheme_(scheme), echo_(std::move(echo)), transparent_(transparentTag) {
  setObjectName(QStringLiteral("aiUserBubble"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The stretch takes the spare width on the left and pushes the content to the right edge.
  row->addStretch(1);
  auto* content = new QWidget(this);
  content->setMaximumWidth(static_cast<int>(kMaxContentWidth));
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  column_->setAlignment(Qt::AlignRight);
  row->addWidget(content, 0, Qt::AlignVCenter);

  templateRow_ = new QWidget(content);
  auto* tags = new QHBoxLayout(templateRow_);
  tags->setContentsMargins(0, 0, 0, 0);
  tags->setSpacing(6);
  templateTag_ = new AIChatTag(AIChatTag::Tone::blue, QString(), QString(), AIChatTag::bubbleMetrics(), templateRow_);
  transparentTag_ = new AIChatTag(AIChatTag::Tone::blue, QStringLiteral("checkerboard.rectangle"),
                                  l10n::localizedString(QStringLiteral("desktop.aiimage.vector.tag.transparent")),
                                  AIChatTag::bubbleMetrics(), templateRow_);
  tags->addWidget(templateTag_);
  tags->addWidget(transparentTag_);
  column_->addWidget(templateRow_, 0, Qt::AlignRight);

  thumbRow_ = new QWidget(content);
  thumbLayout_ = new QHBoxLayout(thumbRow_);
  thumbLayout_->setContentsMargins(0, 0, 0, 0);
  thumbLayout_->setSpacing(6);
  column_->addWidget(thumbRow_, 0, Qt::AlignRight);

  // The text may use the column's width less both paddings: 561.6 - 2 * 14 = 533.6. It is made
  // without a parent and gets one from the bubble's layout.
  text_ = new AIPlainTextView(ui::uiFont(14), 5, kMaxContentWidth - 2 * TextBubble::kPadX,
                              [] { return aikit::primaryText(ui::currentScheme()); });
  textBubble_ = new TextBubble(text_, content);
  column_->addWidget(textBubble_, 0, Qt::AlignRight);
  // Has to come last, because it uses the tags, both rows, the bubble and the text made above.
  apply();
}

void AIUserBubble::setEcho(const AIUserEcho& echo, bool transparentTag) {
  if (echo == echo_ && transparentTag == transparent_) return;
  echo_ = echo;
  transparent_ = transparentTag;
  apply();
}

std::vector<AIAsyncImage*> AIUserBubble::thumbnails() const {
  std::vector<AIAsyncImage*> found;
  for (int i = 0; i < thumbLayout_->count(); ++i)
    if (QWidget* tile = thumbLayout_->itemAt(i)->widget())
      if (auto* image = tile->findChild<AIAsyncImage*>()) found.push_back(image);
  return found;
}

void AIUserBubble::rebuildThumbnails() {
  // Thumbnails change only when the references do (a retry's echo, an expiry), not on streamed text.
  if (echo_.refs == shownRefs_) return;
  shownRefs_ = echo_.refs;
  // takeAt() hands the layout item to the caller, and deleting an item does not delete its widget,
  // so both are deleted here. Deleting the tile also removes the image and border inside it.
  while (QLayoutItem* item = thumbLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const AIEchoRef& ref : echo_.refs) thumbLayout_->addWidget(makeThumbnail(ref, thumbRow_));
}

void AIUserBubble::apply() {
  const bool hasTemplate = echo_.templateName.has_value();
  templateRow_->setVisible(hasTemplate);
  if (hasTemplate) {
    templateTag_->setIcon(aiTemplateSymbolName(echo_.templateIcon));
    templateTag_->setText(*echo_.templateName);
  }
  // The transparent tag sits in the template row, so it needs a template as well as the flag.
  transparentTag_->setVisible(hasTemplate && transparent_);
  thumbRow_->setVisible(!echo_.refs.empty());
  rebuildThumbnails();
  textBubble_->setVisible(!echo_.text.isEmpty());
  text_->setPlain(echo_.text);
  // One accessibility element: the template, then the text.
  QStringList spoken;
  // The template "Sticker" with the text "a red fox" is announced as "Sticker, a red fox"; a
  // missing part leaves no stray comma.
  if (hasTemplate) spoken << *echo_.templateName;
  if (!echo_.text.isEmpty()) spoken << echo_.text;
  setAccessibleName(spoken.join(QLatin1String(", ")));
}

}  // namespace kelvane
