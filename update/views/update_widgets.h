// The small pieces the update views are built from: plain-text labels and symbols in a light/dark
// colour pair, plain buttons (a text in a colour, or white on the brand capsule), panels painted by
// a function, and the slide-and-fade that brings a floating view in and out on the shared spring.
// Every piece follows the theme watcher it is given (the shared one when none).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "theme.h"

class QGraphicsOpacityEffect;

namespace kelvane::update_ui {

ui::ThemeWatcher& themeOr(ui::ThemeWatcher* theme);

// A colour of a light/dark pair, each a hex text, optionally at an opacity.
struct Tone {
  const char* light;
  const char* dark;
  double lightOpacity = 1.0;
  double darkOpacity = 1.0;
  QColor in(ui::ColorScheme scheme) const;
};

// The text colours the update views share.
inline constexpr Tone kStrong{"#1B2532", "#EAF0F7"};
inline constexpr Tone kMuted{"#5B6B82", "#A6B2C4"};
inline constexpr Tone kSecondary{"#7C8AA0", "#7E8BA0"};
inline constexpr Tone kAccent{"#2767D6", "#44B4DC"};

// Plain text (never rich text) in a tone; wraps when asked, taking the height it needs.
class ToneLabel : public QLabel {
  Q_OBJECT
 public:
  ToneLabel(const QString& text, const QFont& font, Tone tone, ui::ThemeWatcher* theme, QWidget* parent,
            bool wrap = false);
  void setTone(Tone tone);
  // A wrapping label asks for the height its text needs at its present width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void recolour();
  Tone tone_;
  ui::ThemeWatcher* theme_;
};

// A label made of runs of our own table texts, each in its tone and weight; the texts are escaped,
// so nothing in them is read as markup.
class RunsLabel : public QLabel {
  Q_OBJECT
 public:
  struct Run {
    QString text;
    Tone tone;
    bool semibold = false;
  };
  RunsLabel(std::vector<Run> runs, const QFont& font, ui::ThemeWatcher* theme, QWidget* parent);
  // The joined text, for tests and accessibility.
  QString plainText() const;

 private:
  void recolour();
  std::vector<Run> runs_;
  ui::ThemeWatcher* theme_;
};

// A symbol of the UI kit's table, `pixelSize` high, in a tone, centred in a fixed frame.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(QString symbol, double pixelSize, Tone tone, QSize frame, ui::ThemeWatcher* theme, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  double pixelSize_;
  Tone tone_;
  ui::ThemeWatcher* theme_;
};

// A widget that paints its background with a function of its rectangle and the scheme; its
// children lie above.
class PaintedPanel : public QWidget {
  Q_OBJECT
 public:
  using Paint = std::function<void(QPainter&, const QRectF&, ui::ColorScheme)>;
  PaintedPanel(Paint paint, ui::ThemeWatcher* theme, QWidget* parent);
  ui::ColorScheme scheme() const { return theme_->scheme(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Paint paint_;
  ui::ThemeWatcher* theme_;
};

// A plain button: its title (after an optional symbol) in a tone, or white on a capsule of the
// brand gradient (optionally under the brand glow), with the clickable hover of the UI kit.
class PlainButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QString title{};
    std::optional<QString> symbol{};
    double symbolSize = 12;
    QFont font{};
    Tone tone = kAccent;
    bool brandCapsule = false;  // white on brandGradient, clipped to a capsule
    bool glow = false;          // brand glow under the capsule
    int horizontalPadding = 0;
    int height = 0;  // 0: the text's own height
    int spacing = 4;
    bool expanding = false;  // takes the full width it is given
    double hoverRadius = 6;
    bool highlight = true;
    QString help{};
  };
  PlainButton(Look look, std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent);
  const Look& look() const { return look_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
  ui::ThemeWatcher* theme_;
};

// Brings a widget in and out along the shared spring (at once when motion is reduced or the window
// is not shown), fading it: a floating one slides by its height from `edge` to the rest geometry
// its host gives; one in a layout opens its height (a target that keeps its content to its bottom
// edge, as the soft banner does, then slides in from the top). Hidden when out.
class SlideFade : public QObject {
  Q_OBJECT
 public:
  SlideFade(QWidget* target, Qt::Edge edge, bool floating, ui::ThemeWatcher* theme);
  // Moves towards shown (1) or hidden (0).
  void setShown(bool shown);
  bool shown() const { return shown_; }
  double progress() const { return progress_; }
  bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
  // Leaves with an ease-out of `ms` instead of the spring (the tip's own clearing).
  void hideWithEaseOut(int ms);
  // Where the host places the target at rest; the slide is drawn relative to it.
  void setRestGeometry(const QRect& rest);

 signals:
  void progressChanged();

 private:
  void apply();
  QPointer<QWidget> target_;
  Qt::Edge edge_;
  bool floating_;
  ui::ThemeWatcher* theme_;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QRect rest_;
  bool shown_ = false;
  double progress_ = 0.0;
  QVariantAnimation animation_;
};

}  // namespace kelvane::update_ui
