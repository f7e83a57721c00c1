// Small shared pieces of the cloud image screens: the texts of points, times and aspect ratios, the
// symbol of a template, the column count of the feature grid, the fixed colours and ease curve of
// the page, the card chrome of its cards and the entrance of cards that appear.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QMargins>
#include <QRectF>
#include <QString>
#include <QVariantAnimation>

#include <cstdint>
#include <optional>

#include "ai_turn_records.h"
#include "theme.h"

class QPainter;
class QWidget;

namespace kelvane {

// "12,345", "-1,200": grouped the way the rest of the program groups numbers, whatever the process
// locale says.
QString formatPoints(std::int64_t points);

// "HH:mm" when `date` falls on the same local day as `reference`, else "MM-dd HH:mm"; fixed
// patterns, local time.
QString formatClockTime(const QDateTime& date, const QDateTime& reference);

// "3月5日" in local time (the interface language's month-day form).
QString formatMonthDay(const QDateTime& date);

// The localised name of a ratio, and its shape: "1:1", "2:3" (width:height), "3:2", or the
// localised description of the automatic choice.
QString aiRatioTitle(AIRatio ratio);
QString aiRatioSubtitle(AIRatio ratio);

// The symbol of a template's icon key, compared lower-cased and untrimmed; "wand.and.stars" for any
// key without a symbol of its own and for none.
QString aiTemplateSymbolName(const std::optional<QString>& iconKey);

// `name` when the symbol table has it, else the stand-in "wand.and.stars": what a view paints for a
// symbol name that came from elsewhere.
QString aiSymbolOrStandIn(const QString& name);

// Columns of the feature grid: tiles at least 128 wide, 2 to 5 columns; among the counts that fit,
// the fewest rows, then the fewest empty cells in the last row, then the most columns.
int aiGridColumns(int count, double width, double spacing);

// The page's fixed colours, made once (safe to call from any thread).
QColor aiBlue();              // #3D86F5
QColor aiBlueLight();         // #8AC2F5
QColor aiBluePale();          // #B4D6FB, the border of hovered secondary controls
QColor aiScrim();             // #0C121E at 0.55, behind badges on images
QColor aiScrimStrong();       // #0C121E at 0.8
QColor aiLightboxBackdrop();  // #080C12 at 0.92

// The page's ease curve, control points (0.16, 1) and (0.3, 1), and its usual duration.
QEasingCurve aiEaseCurve();
inline constexpr int kAIEaseMilliseconds = 220;

// The card chrome of the page's cards: a rounded rectangle of `radius` filled and stroked by scheme
// and the solid flag, over the card shadow. Paint it for the card's shape; widgets keep the
// shadow's room (aiCardChromeMargins) around the shape.
void paintAICardChrome(QPainter& painter, const QRectF& shape, ui::ColorScheme scheme, bool solid, double radius);
QMargins aiCardChromeMargins();
QColor aiCardChromeFill(ui::ColorScheme scheme, bool solid);
QColor aiCardChromeStroke(ui::ColorScheme scheme, bool solid);

// The entrance of a card: the first time its widget is shown it fades in over the ease curve while
// sliding up 8 pixels (only fading with reduced motion). It runs once in the widget's life; the
// effect is owned by the widget.
class AIEntranceEffect : public QGraphicsEffect {
  Q_OBJECT
 public:
  AIEntranceEffect(QWidget* widget, bool reduceMotion);

  bool shown() const { return shown_; }
  // 0 before the entrance, 1 after it.
  double progress() const { return progress_; }
  // Pixels the content is drawn below its place now.
  double offset() const { return reduceMotion_ ? 0.0 : 8.0 * (1.0 - progress_); }

 protected:
  void draw(QPainter* painter) override;
  QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, 0, 0, 8); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool reduceMotion_;
  bool shown_ = false;
  double progress_ = 0.0;
  QVariantAnimation animation_;
};

// Applies the entrance to `widget`.
AIEntranceEffect* aiEntrance(QWidget* widget, bool reduceMotion);

}  // namespace kelvane
