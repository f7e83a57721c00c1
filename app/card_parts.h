// Small painted pieces shared by the onboarding window and the integration status card: a symbol
// filled with a colour or the brand gradient, wrapped text labels, and the colour pairs both use.
#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <optional>

#include "color_pair.h"
#include "theme.h"

namespace kelvane::cards {

// The light and the dark value of a colour role.
using ColorPair = ui::ColorPair;
inline QColor resolve(const ColorPair& pair, ui::ColorScheme scheme) { return pair.in(scheme); }

inline constexpr ColorPair kPrimaryText{"#1B2532", "#EAF0F7"};
inline constexpr ColorPair kSecondaryText{"#5B6B82", "#A6B2C4"};
inline constexpr ColorPair kMutedText{"#7C8AA0", "#7E8BA0"};
inline constexpr ColorPair kCardSurface{"#FAFCFF", "#18212D"};
// Dark: white at level 0.94, opacity 0.1.
inline constexpr ColorPair kHairline{"#E9EEF5", "#F0F0F0", 1.0, 0.1};
inline constexpr ColorPair kPage{"#FFFFFF", "#131A24"};
inline constexpr ColorPair kTileFill{"#EAF3FF", "#44B4DC", 1.0, 0.12};

// A symbol of the kit at `size`, filled with `color`, or with the brand gradient when none.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(QString name, double size, std::optional<QColor> color, QWidget* parent = nullptr);
  QString symbolName() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  double size_;
  std::optional<QColor> color_;
};

// A label in the interface font at `pixelSize` and `weight`, in `color`; wrapping when asked.
QLabel* textLabel(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color, bool wrap,
                  QWidget* parent = nullptr);

// A symbol beside a wrapped text, both in `color`: the hint and warning lines.
QWidget* symbolLine(const QString& symbol, const QString& text, double pixelSize, QFont::Weight weight,
                    const QColor& color, QWidget* parent = nullptr);

// Removes every child widget and layout item of `layout`.
void clearLayout(QLayout* layout);

}  // namespace kelvane::cards
