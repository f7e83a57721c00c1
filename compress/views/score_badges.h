// Small capsules that report on compression results:
//   KVGradeBadge: a perceptual score (0 to 100) with its grade; a dot from 88 up, a warning below.
//   KVVerdictBadge: how the output measured up to its target size.
//   KVAlertChip: a clickable warning that takes the user to a file (lowest score, missed target).
//   KVNoScoreTag: a grey tag for a result without a score.
// Tooltips and spoken labels are one text each.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "target_verdict.h"

namespace kelvane {

class KVGradeBadge : public QWidget {
  Q_OBJECT
 public:
  explicit KVGradeBadge(int score, QWidget* parent = nullptr);
  int score() const { return score_; }
  KVScoreGrade grade() const { return scoreGrade(score_); }
  // The tooltip, which is also the spoken label.
  QString tipText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int score_;
};

class KVVerdictBadge : public QWidget {
  Q_OBJECT
 public:
  explicit KVVerdictBadge(KVTargetVerdict verdict, QWidget* parent = nullptr);
  const KVTargetVerdict& verdict() const { return verdict_; }
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVTargetVerdict verdict_;
};

class KVAlertChip : public QAbstractButton {
  Q_OBJECT
 public:
  KVAlertChip(QString text, QString ariaLabel, std::function<void()> action, QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QRectF capsule() const;
  std::function<void()> action_;
  bool hovering_ = false;
};

class KVNoScoreTag : public QWidget {
  Q_OBJECT
 public:
  explicit KVNoScoreTag(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvane
