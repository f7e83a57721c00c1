// The comparison stage a viewer window shows after compressing its picture: the original, the
// compressed picture, or both under the before/after slider (following the state's compare view),
// over the window's backdrop, with the savings badge in the top-right corner that springs into
// view once each time the stage is shown.
#pragma once

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "scaled_picture.h"
#include "viewer_state.h"

namespace kelvane {

class CompareSlider;

// "Saved 30 %" on the brand gradient, or "already optimal" on a plain capsule.
class ViewerSavingHero : public QWidget {
  Q_OBJECT
 public:
  explicit ViewerSavingHero(const KVViewerCompressResult& result, QWidget* parent = nullptr);
  // The saving form: compressed and at least one whole per cent saved.
  bool savingForm() const { return saving_; }
  QString text() const { return text_; }
  // 0 hidden (60 % size, transparent) to 1 shown; the spring may overshoot a little.
  void setReveal(double reveal);
  double reveal() const { return reveal_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF capsuleSize() const;
  bool saving_ = false;
  QString text_;
  double reveal_ = 0.0;
};

// A picture fitted into its area with a label chip on its top-left corner.
class ViewerLabelledImage : public QWidget {
  Q_OBJECT
 public:
  ViewerLabelledImage(QImage image, QString label, QWidget* parent = nullptr);
  // The picture, drawn from the copy nearest the shown size when `copies` are given.
  void setImage(QImage image, QString label, std::shared_ptr<const KVScaledPicture> copies = nullptr);
  const QString& label() const { return label_; }
  // Where the picture is drawn.
  QRectF imageRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QString label_;
  std::shared_ptr<const KVScaledPicture> copies_;
};

class ViewerCompareStage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPadding = 20;
  // The spring of the badge's entrance: response and damping fraction.
  static constexpr double kSpringResponse = 0.5;
  static constexpr double kSpringDamping = 0.6;

  explicit ViewerCompareStage(ViewerState* state, QWidget* parent = nullptr);

  ViewerSavingHero* hero() const { return hero_; }
  CompareSlider* slider() const { return slider_; }
  ViewerLabelledImage* labelledImage() const { return single_; }
  // The spring's position (0 to about 1.1) at `seconds` after the start.
  static double springValue(double seconds);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void layoutChildren();
  QImage originalImage() const;
  QImage compressedImage() const;
  std::shared_ptr<const KVScaledPicture> originalCopies() const;
  std::shared_ptr<const KVScaledPicture> compressedCopies() const;

  QPointer<ViewerState> state_;
  KVViewerCompressResult result_;
  ViewerSavingHero* hero_;
  ViewerLabelledImage* single_;
  CompareSlider* slider_ = nullptr;
  QVariantAnimation revealSpring_;
  bool revealed_ = false;
};

}  // namespace kelvane
