// Small pieces the account tab and the account sheets are built from: a plain-text label in a
// colour pair that recolours with the scheme, a text button drawn in one colour pair with the
// pointing hand, the small indeterminate spinner, and the rounded card with its fill and outline.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QVariantAnimation>

#include "color_pair.h"
#include "theme.h"

namespace kelvane::account_views {

// A colour as a light / dark pair, each with its own opacity.
using Tone = ui::ColorPair;

inline constexpr Tone kPrimaryText{"#1B2532", "#EAF0F7"};
inline constexpr Tone kSecondaryText{"#5B6B82", "#A6B2C4"};
inline constexpr Tone kTertiaryText{"#7C8AA0", "#7E8BA0"};
inline constexpr Tone kAccent{"#2767D6", "#44B4DC"};
inline constexpr Tone kAccentTint{"#EAF3FF", "#44B4DC", 1.0, 0.12};
inline constexpr Tone kSuccessText{"#13784F", "#6FE6C0"};
inline constexpr Tone kSuccessTint{"#E5F7EF", "#34D6A0", 1.0, 0.14};
inline constexpr Tone kDanger{"#D92D20", "#F97066"};
inline constexpr Tone kDangerTint{"#FEE4E2", "#F97066", 1.0, 0.14};
inline constexpr Tone kCardFill{"#FFFFFF", "#131A24", 0.7, 0.5};
inline constexpr Tone kCardBorder{"#E9EEF5", "#F0F0F0", 1.0, 0.1};
inline constexpr Tone kChipFill{"#EFF3F9", "#212C3A"};

// A label that shows its text as typed (never markup) in a tone, recoloured when the scheme
// changes.
class ToneLabel : public QLabel {
  Q_OBJECT
 public:
  ToneLabel(const QString& text, double px, QFont::Weight weight, Tone tone, ui::ThemeWatcher* theme,
            QWidget* parent = nullptr, bool monospaced = false);
  void setTone(Tone tone);
  const Tone& tone() const { return tone_; }
  // The colour the text is drawn in now.
  QColor drawnColour() const;

 private:
  void recolour();
  Tone tone_;
  ui::ThemeWatcher* theme_;
};

// A borderless text button (a link-like action) in a tone, with the pointing hand over it.
class TextButton : public QAbstractButton {
  Q_OBJECT
 public:
  TextButton(const QString& title, double px, QFont::Weight weight, Tone tone, ui::ThemeWatcher* theme,
             QWidget* parent = nullptr, double cornerRadius = 4);
  void setTone(Tone tone);
  void setMonospaced(bool monospaced);
  const Tone& tone() const { return tone_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font_;
  Tone tone_;
  ui::ThemeWatcher* theme_;
};

// The small spinner (16 wide) that turns while shown.
class SmallSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit SmallSpinner(Tone tone, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Tone tone_;
  ui::ThemeWatcher* theme_;
  double degrees_ = 0;
  QVariantAnimation turn_;
};

// A card rounded by `radius`: `fill` inside, a 1-wide outline in `border` on its edge.
class ToneCard : public QFrame {
  Q_OBJECT
 public:
  ToneCard(Tone fill, Tone border, double radius, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setBorder(Tone border);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Tone fill_;
  Tone border_;
  double radius_;
  ui::ThemeWatcher* theme_;
};

// The localised text of a key.
QString keyText(const char* key);

}  // namespace kelvane::account_views
