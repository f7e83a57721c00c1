// The two kinds of buttons of the chat's empty state. AIFeatureCard shows one catalog template as a
// card: its cover (an icon placeholder, the picture, the picture split by a bar, or the picture
// framed over a blurred copy of itself), a title row with the template's symbol and a one-line
// summary; hovering lifts it 2 pixels and deepens its shadow. AIExampleChip shows one example
// prompt as a capsule whose colours change under the pointer. Both are plain buttons: what a click
// does is the owner's connection to clicked(). Titles, summaries and prompts come from the service
// and are drawn as plain text. The cards' shadows lie outside their widgets: the owner paints them
// (paintShadow) behind the cards. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QVariantAnimation>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "ai_catalog_records.h"
#include "shadow.h"
#include "theme.h"

namespace kelvane {

class AIImagePlaceholder;

// The blurred backdrop of an outpainting cover: `picture` filled into `pixels`, blurred with the
// kit's Gaussian (standard deviation `sigma` pixels) and its saturation brought to 0.9. Kept per
// template id; a new address or size for that id makes it again.
QImage aiBlurredCover(qint64 templateId, const QString& url, const QImage& picture, QSize pixels, double sigma);
int aiBlurredCoverCount();
void clearAIBlurredCovers();

class AIFeatureCard : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr double kCoverHeight = 92;
  static constexpr double kRadius = 14;
  static constexpr double kLift = 2;

  // How the cover is drawn: the icon placeholder without a cover, for an "icon" cover or one
  // without an address; else by the cover's kind.
  enum class Cover { icon, outpaint, split, picture };
  static Cover coverOf(const AITemplate& shown);

  AIFeatureCard(AITemplate shown, ui::ColorScheme scheme, QWidget* parent = nullptr);
  ~AIFeatureCard() override;

  const AITemplate& featureTemplate() const { return template_; }
  // The same card for a changed record of its template: the hover state stays; a new cover
  // address loads again.
  void setTemplate(AITemplate shown);
  void setScheme(ui::ColorScheme scheme);

  bool hovering() const { return hovering_; }
  // How far the card is raised now, 0 to kLift (it moves over 0.22 s).
  double lift() const { return lift_; }
  const std::optional<QImage>& coverImage() const { return cover_; }
  bool coverFailed() const { return coverFailed_; }
  bool coverLoading() const { return loading_; }

  // The card's shadow, hovered or resting, for `shape` (the card's rectangle in the painter's
  // coordinates).
  void paintShadow(QPainter& painter, const QRectF& shape) const;
  // The height the card takes: the cover and the text area (with the summary's line when it has one).
  int cardHeight() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The lift or the shadow changed: the owner moves the card and paints the shadow again.
  void liftChanged();
  // The cover picture finished loading, with a picture or without.
  void coverSettled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void setHovering(bool hovering);
  void startCover();
  QCoro::Task<> loadCover(QString url, quint64 generation);
  void paintCover(QPainter& painter, const QRectF& area);
  void paintIconCover(QPainter& painter, const QRectF& area) const;
  void paintPlaceholder(QPainter& painter, const QRectF& area);
  void paintBadge(QPainter& painter, const QRectF& area) const;
  void applyTexts();

  AITemplate template_;
  ui::ColorScheme scheme_;
  bool hovering_ = false;
  double lift_ = 0;
  QVariantAnimation liftAnimation_;
  std::optional<QImage> cover_;
  bool coverFailed_ = false;
  bool loading_ = false;
  bool started_ = false;
  quint64 generation_ = 0;
  AIImagePlaceholder* placeholder_ = nullptr;
};

class AIExampleChip : public QAbstractButton {
  Q_OBJECT
 public:
  AIExampleChip(QString text, ui::ColorScheme scheme, QWidget* parent = nullptr);

  const QString& exampleText() const { return text_; }
  void setExampleText(const QString& text);
  void setScheme(ui::ColorScheme scheme);
  bool hovering() const { return hovering_; }
  // The text as drawn in the chip's present width: one line, cut at the end.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QString text_;
  ui::ColorScheme scheme_;
  bool hovering_ = false;
};

}  // namespace kelvane
