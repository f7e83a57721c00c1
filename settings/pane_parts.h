// The pieces every settings pane is made of: the scrolling column with its title, the card with
// its title and subtitle, texts that take their colour from the scheme at every repaint, the
// hairline divider and the selectable chip. Colours are light/dark pairs resolved
// against the pane's theme watcher (the shared one when none is given).
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>

#include "card_parts.h"
#include "hover.h"
#include "theme.h"

class QScrollArea;
class QVBoxLayout;

namespace kelvane::panes {

using cards::ColorPair;

inline constexpr ColorPair kInk = cards::kPrimaryText;
inline constexpr ColorPair kSecondaryInk = cards::kSecondaryText;
inline constexpr ColorPair kMutedInk = cards::kMutedText;
inline constexpr ColorPair kHairline = cards::kHairline;
inline constexpr ColorPair kBrand{"#2767D6", "#44B4DC"};
inline constexpr ColorPair kDanger{"#D92D20", "#F97066"};
inline constexpr ColorPair kNeutralTile{"#EFF3F9", "#212C3A"};
inline constexpr ColorPair kBrandTile{"#EAF3FF", "#44B4DC", 1.0, 0.12};
inline constexpr ColorPair kCardFill{"#FFFFFF", "#131A24", 0.7, 0.5};

ui::ThemeWatcher& themeOf(ui::ThemeWatcher* theme);
QColor colour(ui::ThemeWatcher* theme, const ColorPair& pair);

// A text in a colour pair, painted anew with every repaint; wrapping ones grow in height.
class PaneText : public QWidget {
  Q_OBJECT
 public:
  PaneText(QString text, double px, QFont::Weight weight, std::function<QColor()> color, bool wrap,
           QWidget* parent = nullptr, bool monospaced = false);
  PaneText(QString text, double px, QFont::Weight weight, ColorPair pair, bool wrap, ui::ThemeWatcher* theme,
           QWidget* parent = nullptr, bool monospaced = false);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setTopBottom(int top, int bottom);
  // One line cut in the middle when it does not fit (paths, codes).
  void setElideMiddle(bool elide);
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  std::function<QColor()> color_;
  bool wrap_;
  bool elideMiddle_ = false;
  int top_ = 0;
  int bottom_ = 0;
};

// The settings card: 16 of padding, rounded by 14, the card fill and a hairline outline.
class PaneCard : public QFrame {
  Q_OBJECT
 public:
  explicit PaneCard(ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr, ColorPair fill = kCardFill,
                    int padding = 16);
  // The card's column (leading, 8 apart).
  QVBoxLayout* column() const { return column_; }
  // Adds the 14-semibold title and 13-regular subtitle.
  void addHeader(const QString& title, const QString& subtitle);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  ColorPair fill_;
  QVBoxLayout* column_;
};

class Divider : public QWidget {
  Q_OBJECT
 public:
  explicit Divider(ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
};

// A chip of a row of choices: a rounded label, filled and weighted by whether it is selected.
class ChoiceChip : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    double fontSize;
    int horizontalPadding;
    int height;
    double cornerRadius;
    ColorPair selectedFill;
    ColorPair fill;
    bool outlineWhenSelected;
    bool highlightWhenSelected;
  };
  ChoiceChip(QString title, bool selected, Look look, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  bool selected_;
  Look look_;
  ui::ThemeWatcher* theme_;
  ui::HoverTracker* tracker_ = nullptr;
};

// A pane's scrolling column: a scroll area filling `pane`, whose content is a column padded 24 with
// `spacing` between children, starting with the 20-bold title. Returns the column's layout.
QVBoxLayout* scrollingColumn(QWidget* pane, const QString& title, int spacing, ui::ThemeWatcher* theme);

}  // namespace kelvane::panes
