// What stands under the preview of a finished vectorisation:
//   AIVectorInfoLine: the facts of the result on one muted line, the fidelity flagged when the
//     result deviates from its source.
//   AIVectorFormatTags: one capsule per vector format (SVG, PDF, EPS, AI) with its size, enabled
//     when its file can be saved now, dotted when the file had to approximate effects; the four rise
//     and fade in one after another when the row first shows.
//   AIVectorHonestNotes: the short lines on what a vector result cannot reproduce.
// They hold only their inputs and appearance; a pick is the caller's. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

#include "ai_turn_records.h"
#include "ai_vector_format.h"

class QGraphicsOpacityEffect;

namespace kelvane {

namespace ui {
class HoverTracker;
}

class AIVectorInfoLine : public QWidget {
  Q_OBJECT
 public:
  explicit AIVectorInfoLine(AIVectorInfo vector, QWidget* parent = nullptr);
  void setVector(AIVectorInfo vector);

  // The pieces drawn, in order: separators "·" between segments; the fidelity segment with its
  // warning symbol when flagged.
  struct Piece {
    QString text;
    bool separator = false;
    bool fidelity = false;
    bool warning = false;
    QRectF rect;
  };
  std::vector<Piece> pieces() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  AIVectorInfo vector_;
};

class AIVectorFormatTag : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString title;  // "SVG", with " · 12 KB" when the file is known
    bool enabled = false;
    bool approxDot = false;
    QString help;
    QString a11y;
    std::function<void()> action;
  };
  explicit AIVectorFormatTag(Inputs inputs, QWidget* parent = nullptr);
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }
  bool hovering() const;
  bool hot() const { return hovering() && inputs_.enabled; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
};

class AIVectorFormatTags : public QWidget {
  Q_OBJECT
 public:
  AIVectorFormatTags(AIImageInfo image, std::set<AIVectorFormat> cached, bool offline,
                     std::function<void(AIVectorFormat)> onPick, QWidget* parent = nullptr);

  // The inputs of the tag of one format (the rule the row applies).
  static AIVectorFormatTag::Inputs makeTag(const AIImageInfo& image, const std::set<AIVectorFormat>& cached,
                                           bool offline, AIVectorFormat format);
  // New inputs change the tags in place; the appearance does not play again.
  void update(AIImageInfo image, std::set<AIVectorFormat> cached, bool offline);
  AIVectorFormatTag* tag(AIVectorFormat format) const;
  bool shown() const { return shown_; }
  // Tag i's appearance now: opacity and how far below its place it is.
  double tagOpacity(int index) const;
  double tagDrop(int index) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  AIImageInfo image_;
  std::set<AIVectorFormat> cached_;
  bool offline_ = false;
  std::function<void(AIVectorFormat)> onPick_;
  bool shown_ = false;
  std::vector<AIVectorFormatTag*> tags_;
  std::vector<QGraphicsOpacityEffect*> fades_;
  std::vector<double> progress_;
  std::vector<QVariantAnimation*> animations_;
  std::vector<std::function<void(double)>> apply_;
};

class AIVectorHonestNotes : public QWidget {
  Q_OBJECT
 public:
  AIVectorHonestNotes(bool hasText, QString quality, QWidget* parent = nullptr);
  // The keys shown, in order, and each row's icon.
  const std::vector<QString>& keys() const { return keys_; }
  static QString iconFor(const QString& key);

 private:
  std::vector<QString> keys_;
};

}  // namespace kelvane
