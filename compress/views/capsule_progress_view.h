// The card of one progress capsule: a ring, a title and a thin bar with the file count while the
// task runs; a status symbol, a title and the summary once it has finished, with a button to the
// history records when something went wrong; a close button always. The card is 360 wide with an
// 18-pixel transparent margin for its shadow, so the widget is 396 wide; its height follows the
// content. It reads its model only and acts through the model's two actions.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

#include "capsule_view_model.h"
#include "theme.h"

namespace kelvane {

// The thin progress bar: a track and a fill of at least 4 pixels; the fill follows changes over
// 140 ms.
class KVCapsuleBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 5;
  explicit KVCapsuleBar(QWidget* parent = nullptr);

  void setProgress(double progress);
  double progress() const { return target_; }
  // The fill's width as drawn now.
  double fillWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double target_ = 0.0;
  double shown_ = 0.0;
  QVariantAnimation animation_;
};

class CapsuleProgressView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 360;
  static constexpr int kMargin = 18;
  static constexpr double kCornerRadius = 16.0;

  explicit CapsuleProgressView(std::shared_ptr<KVCapsuleViewModel> model, QWidget* parent = nullptr);

  KVCapsuleViewModel& model() const { return *model_; }
  QSize sizeHint() const override;
  // The card inside the shadow margin.
  QRectF cardRect() const;

  // What the card says now, as drawn (elided where a line is cut).
  QString titleText() const;
  QString secondLineText() const;
  // "exclamationmark.triangle.fill", "info.circle.fill", "checkmark.circle.fill"; empty while the
  // ring shows.
  QString statusSymbol() const;
  // The ring's arc as drawn now (at least 0.02).
  double ringFraction() const;

  QAbstractButton* closeButton() const { return close_; }
  // Shown only after a finish with skipped or failed files.
  QAbstractButton* viewRecordButton() const { return viewRecord_; }
  KVCapsuleBar* bar() const { return bar_; }

 signals:
  // The content changed its height.
  void heightChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Layout {
    QRectF status;
    QRectF title;
    QRectF second;  // bar row or summary
    QRectF bar;
    QRectF count;
    QRectF viewRecord;
    QRectF close;
    int height = 0;  // the whole widget
  };
  Layout computeLayout() const;
  void refresh();
  QString rawTitle() const;
  QString summary() const;

  std::shared_ptr<KVCapsuleViewModel> model_;
  KVCapsuleBar* bar_;
  QAbstractButton* viewRecord_;
  QAbstractButton* close_;
  QVariantAnimation ring_;
  double ringShown_ = 0.0;
  int lastHeight_ = 0;
};

}  // namespace kelvane
