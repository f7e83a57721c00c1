// The pieces the two save dialogues of the cloud image page are drawn from: a one-line text cut in
// the middle (names keep their beginning and their extension), the small spinner, the rounded
// thumbnail, the framed box the size line sits in, the folder row, and the saving badge: the
// change of size in percent on a pale capsule that pops in along an overshooting curve (0.34, 1.56,
// 0.64, 1 over 0.6 s) and pops again when its key changes; at full size at once while motion is
// reduced.
#pragma once

#include <QFont>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "theme.h"

namespace kelvane {

class AIAsyncImage;
class AILinkButton;

// One line in `font` and `color` (asked at each paint); too long, it is cut in the middle, and its
// whole text is the tool tip. Selectable with the mouse when asked.
class AIMiddleElidedLabel : public QLabel {
  Q_OBJECT
 public:
  AIMiddleElidedLabel(QString text, QFont font, std::function<QColor()> color, bool selectable = false,
                      QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  void setFullText(const QString& text);
  // What is shown at the current width.
  QString shownText() const { return QLabel::text(); }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refit();
  void restyle();
  QString full_;
  std::function<QColor()> color_;
};

// A small turning ring (16 points) in the tertiary text colour.
class AISmallSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit AISmallSpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double angle_ = 0;
  QVariantAnimation spin_;
};

// A symbol of the table in a colour pair (dark, light), `side` square.
class AISymbolView : public QWidget {
  Q_OBJECT
 public:
  AISymbolView(QString symbol, int side, const char* dark, const char* light, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  const char* dark_;
  const char* light_;
};

// The 52 x 52 thumbnail: the image clipped to radius 10 with the hairline around it, over the
// viewer's checkerboard when asked.
class AISaveThumbnail : public QWidget {
  Q_OBJECT
 public:
  AISaveThumbnail(std::optional<QString> url, bool fill, QWidget* parent = nullptr);
  AIAsyncImage* image() const { return image_; }
  void setCheckerboard(bool shown);
  bool checkerboard() const { return checkerboard_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  AIAsyncImage* image_ = nullptr;
  QWidget* rim_ = nullptr;
  bool checkerboard_ = false;
};

// The rounded box of the size line (radius 8, at least 40 high, padded 12 and 10): "#FAFCFF" with
// the hairline, dark "#18212D".
class AISaveBox : public QWidget {
  Q_OBJECT
 public:
  explicit AISaveBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class AISavingBadge : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDurationMs = 600;
  AISavingBadge(std::uint64_t input, std::uint64_t output, QString key, QWidget* parent = nullptr);

  QString text() const;
  const QString& key() const { return key_; }
  // New counts and key; a new key pops the badge again.
  void update(std::uint64_t input, std::uint64_t output, const QString& key);
  bool shown() const { return shown_; }
  // Where the pop stands: 0 hidden, 1 settled (above 1 while it overshoots).
  double progress() const;
  double scale() const;
  double opacity() const;
  int pops() const { return pops_; }
  bool animating() const { return pop_.state() == QAbstractAnimation::Running; }
  // The curve of the pop.
  static QEasingCurve curve();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void popIn();
  std::uint64_t input_;
  std::uint64_t output_;
  QString key_;
  bool shown_ = false;
  int pops_ = 0;
  QVariantAnimation pop_;
};

// The folder row: the folder symbol, "desktop.aiimage.save.to", the folder's display name cut in
// the middle (its whole path as the tool tip) and the Change link.
class AISaveFolderRow : public QWidget {
  Q_OBJECT
 public:
  AISaveFolderRow(std::function<void()> change, QWidget* parent = nullptr);
  void setDirectory(const QString& path);
  AIMiddleElidedLabel* nameLabel() const { return name_; }
  AILinkButton* changeLink() const { return change_; }

 private:
  AIMiddleElidedLabel* name_ = nullptr;
  AILinkButton* change_ = nullptr;
};

// Row label of the dialogues: 12.5 medium in the secondary colour, 56 wide.
QLabel* aiSaveRowLabel(const QString& text);
// A one-line label in `pixels`, weight, monospaced or not, and a colour pair (dark, light).
QLabel* aiSaveText(const QString& text, double pixels, QFont::Weight weight, bool mono, const char* dark,
                   const char* light);

}  // namespace kelvane
