// The small pieces the feedback and message views share: their colour pairs and texts, the
// wrapping row layout of the type chips and screenshots, the speech-bubble outline, the status and
// type badges, the reply editor's height rule, a sentence with an underlined link in it, the rounded
// box around a text field, the contact-support entry, and a label for server and user text that is
// always shown as plain text.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPainterPath>
#include <QUrl>
#include <QVariantAnimation>

#include <functional>
#include <optional>
#include <vector>

#include "badges.h"
#include "card_parts.h"
#include "feedback_records.h"
#include "theme.h"

namespace kelvane::feedback_views {

using cards::ColorPair;

inline constexpr ColorPair kInk{"#1B2532", "#EAF0F7"};
inline constexpr ColorPair kSecondaryInk{"#5B6B82", "#A6B2C4"};
inline constexpr ColorPair kMuted{"#7C8AA0", "#7E8BA0"};
inline constexpr ColorPair kDanger{"#D92D20", "#F97066"};
inline constexpr ColorPair kWarning{"#B54708", "#FDB022"};
inline constexpr ColorPair kRateLimited{"#7A2E0E", "#FDB022"};
inline constexpr ColorPair kLink{"#2767D6", "#44B4DC"};
inline constexpr ColorPair kHairline = cards::kHairline;
inline constexpr ColorPair kDashed{"#D2DAE6", "#F0F0F0", 1.0, 0.18};
inline constexpr ColorPair kBrandTile{"#EAF3FF", "#44B4DC", 1.0, 0.12};
inline constexpr ColorPair kSurface{"#FFFFFF", "#131A24"};
inline constexpr ColorPair kNeutralTile{"#EFF3F9", "#212C3A"};
inline constexpr ColorPair kSoftSurface{"#FAFCFF", "#18212D"};
inline constexpr const char* kBrandBlue = "#4E9BF8";

ui::ThemeWatcher& themeOf(ui::ThemeWatcher* theme);
QColor colour(ui::ThemeWatcher* theme, const ColorPair& pair);
// A text of the string table; with one number argument.
QString localized(const char* key);
QString localized(const char* key, qint64 number);

// ---- wrapping row

// The size the row needs for children of these ideal sizes: lines filled left to right, a child
// wrapping when it is not the first of its line and would pass `width` (none: never wraps).
QSizeF flowMeasure(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing);
// The top-left corner of each child placed in `bounds` by the same rule.
std::vector<QPointF> flowPlace(const std::vector<QSizeF>& sizes, const QRectF& bounds, double spacing);

// A QLayout over flowMeasure and flowPlace; children keep their size hints.
class FlowLayoutHStack : public QLayout {
 public:
  explicit FlowLayoutHStack(double spacing, QWidget* parent = nullptr);
  ~FlowLayoutHStack() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSizeF> sizes() const;
  double spacing_;
  std::vector<QLayoutItem*> items_;
};

// ---- speech bubble

enum class SmallCorner { topLeading, topTrailing };
// The bubble's outline: three corners of `radius`, the top corner on `small`'s side of `small`.
QPainterPath bubblePath(const QRectF& rect, SmallCorner small, double radius, double smallRadius);

// ---- badges

struct BadgeLook {
  QString text;
  ui::KVStatusBadge::Kind kind = ui::KVStatusBadge::Kind::neutral;
  bool operator==(const BadgeLook&) const = default;
};
BadgeLook statusBadgeLook(KVFeedbackStatus status);
// A type the program does not know shows its wire value on a neutral badge.
BadgeLook typeBadgeLook(const QString& typeRaw);
ui::KVStatusBadge* makeBadge(const BadgeLook& look, QWidget* parent);

// ---- reply editor

// 20 per line (line feeds + 1) plus 24, between 44 and 120.
int editorHeight(const QString& replyText);

// ---- a sentence with a link

// The sentence split around the first exact occurrence of the link text; when the link does not
// occur, the whole sentence and a space come before it.
struct LinkedSentence {
  QString before;
  QString link;
  QString after;
  bool operator==(const LinkedSentence&) const = default;
};
LinkedSentence linkedSentence(const QString& sentence, const QString& link);

// Paints a LinkedSentence wrapped: the link underlined in its own colour; a click anywhere on it
// runs `onClick` (with the pointing-hand cursor).
class SentenceText : public QWidget {
  Q_OBJECT
 public:
  SentenceText(LinkedSentence sentence, double px, ColorPair textColour, ColorPair linkColour,
               std::function<void()> onClick, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  const LinkedSentence& sentence() const { return sentence_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString whole() const { return sentence_.before + sentence_.link + sentence_.after; }
  LinkedSentence sentence_;
  QFont font_;
  ColorPair text_;
  ColorPair link_;
  std::function<void()> onClick_;
  ui::ThemeWatcher* theme_;
};

// ---- text boxes

// A rounded box holding one text input: the surface fill, a hairline border that turns brand blue
// while focused (or danger when asked), and a soft blue glow while focused.
class FieldBox : public QWidget {
  Q_OBJECT
 public:
  FieldBox(QWidget* field, QMargins padding, double radius, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  QWidget* field() const { return field_; }
  bool focused() const { return focused_; }
  void setDanger(bool danger);
  bool danger() const { return danger_; }
  // The border's colour now.
  QColor borderColour() const;

 signals:
  void focusChanged(bool focused);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* field_;
  double radius_;
  ui::ThemeWatcher* theme_;
  bool focused_ = false;
  bool danger_ = false;
};

// A label for server and user text: never rich text, optionally selectable, coloured by the scheme.
QLabel* plainLabel(const QString& text, double px, QFont::Weight weight, ColorPair pair, bool wrap,
                   ui::ThemeWatcher* theme, QWidget* parent);
// Recolours a plainLabel.
void setLabelColour(QLabel* label, ColorPair pair, ui::ThemeWatcher* theme);

// A flat text button of the retry kind: a label in `pair`, the clickable highlight.
QAbstractButton* textButton(const QString& title, double px, QFont::Weight weight, ColorPair pair,
                            std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent);

// A symbol of the kit in a colour pair, `size` square.
class SymbolMark : public QWidget {
  Q_OBJECT
 public:
  SymbolMark(QString name, double size, ColorPair pair, ui::ThemeWatcher* theme, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  ColorPair pair_;
  ui::ThemeWatcher* theme_;
};

// The small indeterminate progress indicator; still under reduced motion.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  QVariantAnimation spin_;
};

// ---- contact support

class ContactSupportRow : public QAbstractButton {
  Q_OBJECT
 public:
  ContactSupportRow(std::function<void()> action, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  bool hovering_ = false;
};

// ---- addresses

// Opens an https address with the desktop's handler; anything else opens nothing. True when asked.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener desktopUrlOpener();
bool openHttps(const QUrl& url, const UrlOpener& opener);
// The maker's support page (a build setting).
QUrl supportPageUrl();

}  // namespace kelvane::feedback_views
