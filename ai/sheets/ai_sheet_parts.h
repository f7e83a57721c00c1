// Pieces the consent cards, the sheets and the gate overlay share: their texts, the addresses of
// the maker's web pages (the site is fixed when the program is built, never taken from the
// service), the rounded icon tile with a symbol, labels that show text as plain text, and the
// hairline-ruled row.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "ai_image_view_model.h"
#include "shadow.h"

#include <functional>
#include <optional>

namespace kelvane::aisheets {

QString text(const char* key);

// The page at `path` (with an optional "#fragment") on the maker's site; none unless the result is
// a valid https address.
std::optional<QUrl> webPageUrl(const QString& path);
// Opens that page with the desktop's handler; does nothing when there is no such address.
void openWebPage(const QString& path);

// A square tile of `side` with corner `radius` and a symbol `symbolSize` high, both colours asked
// on every paint so that they follow the colour scheme.
class IconTile : public QWidget {
 public:
  IconTile(int side, double radius, QString symbol, double symbolSize, std::function<QColor()> fill,
           std::function<QColor()> tint, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
  QString symbol_;
  double symbolSize_;
  std::function<QColor()> fill_;
  std::function<QColor()> tint_;
};

// A label that shows its text as plain text, in `color` (asked again on each theme change), at the
// font size and weight given; wrapping unless told otherwise.
class PlainLabel : public QLabel {
 public:
  PlainLabel(const QString& text, double pixels, QFont::Weight weight, std::function<QColor()> color,
             QWidget* parent = nullptr);
  void restyle();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  std::function<QColor()> color_;
};

// The widget a sheet is: it holds the sheet's dialog frame, takes the keyboard focus when it is
// shown (so that Escape and Return reach it, not the field that had the focus before), gives it
// back to the composer through the view model's focus token when it is hidden with the focus, and
// runs its cancel action on Escape and its default action, when it has one, on Return or Enter.
// Keys that a child (the report's note box) does not take come here too.
class SheetBase : public QWidget {
 public:
  explicit SheetBase(AIImageViewModel& model, QWidget* parent = nullptr);

 protected:
  // Lays `frame` (the dialog shell) into the sheet.
  void setFrame(QWidget* frame);
  std::function<void()> onEscape;
  std::function<void()> onReturn;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPointer<AIImageViewModel> focusOwner_;
};

// The head of the alert-like sheets: a 40 x 40 tile of radius 12 with `symbol`, beside a column of
// the title (16 semibold, a heading) and the body (13, secondary colour); padded 20 at the sides,
// 18 above and 8 below. `texts` is the column, for what follows the body.
struct AlertHead {
  QWidget* content = nullptr;
  QVBoxLayout* texts = nullptr;
};
AlertHead alertHead(const QString& symbol, double symbolSize, std::function<QColor()> fill,
                    std::function<QColor()> tint, const QString& title, const QString& body);

// Paints a card of `radius` over `shadows` inside the widget's shadow room: white at 0.97 (dark
// "#161E2A" at 0.97) with the hairline border.
void paintCard(QWidget* widget, const ui::KVShadowList& shadows, double radius);

// Opens the sheet `modal` in place of the wallet panel.
void openModal(AIImageViewModel& model, const AIModal& modal);

// A 1-pixel hairline along the top edge of a widget, painted over whatever it holds.
void paintTopRule(QWidget* widget);

}  // namespace kelvane::aisheets
