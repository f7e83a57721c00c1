// The chat column's empty state and its drop target.
//
// AIEmptyState is what the column shows while no conversation is open and there are no turns: the
// brand mark with a title and a subtitle, and below them nothing while a gate covers the page, the
// consent prompt while a consent is due, or else the template cards (a grid of 2 to 5 columns, by
// aiGridColumns) and the example prompts (two columns). A card chooses its template for the next
// turn; a chip puts its prompt into the composer and focuses the input. It follows the view model's
// changes and keeps the cards of templates that stay in the catalog.
//
// AIDropTarget makes a whole widget, its children included, take dragged image files and image
// data as references of the next turn: local file addresses first, then PNG, JPEG or TIFF bytes;
// other addresses are not read and cause no request. While such a drag hovers over the widget the
// view model's dropTargeted is set, and while the composer is also open AIDropOverlay lies over
// the widget, saying how many references a turn may carry. A drop goes to the reference intake at
// once (acceptDrop), which answers a folder or another file that is no image with its message.
//
// How the chat column uses them:
//   emptyState_ = new AIEmptyState(model, scheme, reduceMotion);  // inside the scroll area, while
//                                                                 // showsEmptyState holds
//   new AIDropTarget(this, model);  // once, in the column's constructor; it owns the overlay
// The empty state paints its cards' shadows around them; a host that gives it its side padding as
// contents margins (setContentsMargins) keeps those shadows whole at its edges. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ai_catalog_records.h"
#include "ai_image_view_model.h"
#include "theme.h"

class QMimeData;
class QVBoxLayout;

namespace kelvane {

class AIConsentPromptView;
class AIExampleChip;
class AIFeatureCard;
class AISectionLabel;
class AIWrappedText;

// A grid of equal columns whose widgets keep their own heights, top-aligned in their rows; the
// column count comes from the number of widgets and the width.
class AIEmptyGrid : public QWidget {
  Q_OBJECT
 public:
  using Columns = std::function<int(int count, double width)>;
  AIEmptyGrid(Columns columns, double columnSpacing, double rowSpacing, QWidget* parent = nullptr);

  void setItems(std::vector<QWidget*> items);
  const std::vector<QWidget*>& items() const { return items_; }
  // The columns used at the present width.
  int columns() const { return columns_; }
  // Where each item rests, before a card's lift.
  QRect cell(std::size_t index) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Places the items again (a card's lift moved).
  void place();

 signals:
  void columnsChanged(int columns);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QRect> cells(int width, int* height) const;

  Columns columnsFor_;
  double columnSpacing_;
  double rowSpacing_;
  int columns_;
  bool laidOut_ = false;
  std::vector<QWidget*> items_;
};

class AIEmptyState : public QWidget {
  Q_OBJECT
 public:
  enum class Form { header, consent, sections };

  AIEmptyState(AIImageViewModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);

  ui::ColorScheme scheme() const { return scheme_; }
  void setScheme(ui::ColorScheme scheme);
  bool reduceMotion() const { return reduceMotion_; }

  Form form() const { return form_; }
  // Columns of the template grid (5 until the grid has a width).
  int featureColumns() const { return featureColumns_; }
  // The parts, for the page and tests; none while absent.
  AIWrappedText* title() const { return title_; }
  AIWrappedText* subtitle() const { return subtitle_; }
  AIConsentPromptView* consentPrompt() const { return consent_; }
  AISectionLabel* featuresLabel() const { return featuresLabel_; }
  AISectionLabel* examplesLabel() const { return examplesLabel_; }
  AIEmptyGrid* featureGrid() const { return featureGrid_; }
  AIEmptyGrid* exampleGrid() const { return exampleGrid_; }
  std::vector<AIFeatureCard*> cards() const;
  const std::vector<AIExampleChip*>& chips() const { return chips_; }

  // Runs when a card chooses a template that needs an image and the draft has none; by default
  // the program's file picker over this window.
  void setOpenPicker(std::function<void()> openPicker) { openPicker_ = std::move(openPicker); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  void showForm(Form form);
  void syncSections();
  void syncCards(const std::vector<AITemplate>& templates);
  void syncChips(const std::vector<AIExample>& examples);
  void clearBody();

  QPointer<AIImageViewModel> model_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  Form form_ = Form::header;
  bool formShown_ = false;
  int featureColumns_ = 5;
  std::function<void()> openPicker_;

  AIWrappedText* title_ = nullptr;
  AIWrappedText* subtitle_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  AIConsentPromptView* consent_ = nullptr;
  QWidget* features_ = nullptr;
  AISectionLabel* featuresLabel_ = nullptr;
  AIEmptyGrid* featureGrid_ = nullptr;
  QWidget* examples_ = nullptr;
  AISectionLabel* examplesLabel_ = nullptr;
  AIEmptyGrid* exampleGrid_ = nullptr;
  std::map<qint64, AIFeatureCard*> cardsById_;
  std::vector<qint64> cardOrder_;
  std::vector<AIExampleChip*> chips_;
};

// The dashed panel over the column during a drag: the brand tile with the picture symbol, the
// hint and the reference limit. It takes no pointer input.
class AIDropOverlay : public QWidget {
  Q_OBJECT
 public:
  AIDropOverlay(ui::ColorScheme scheme, qint64 maxRefs, QWidget* parent = nullptr);

  qint64 maxRefs() const { return maxRefs_; }
  void setMaxRefs(qint64 maxRefs);
  void setScheme(ui::ColorScheme scheme);
  QString hint() const;
  QString sub() const;
  // The opacity it is drawn with (it fades in and out over 0.14 s).
  double opacity() const { return opacity_; }
  void setOpacity(double opacity);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
  qint64 maxRefs_;
  double opacity_ = 1;
};

// The reference limit the overlay names: the service configuration's, else 4.
qint64 aiDropOverlayLimit(const AIImageViewModel& model);
// Whether a drag carries what a drop takes: a local file address or PNG, JPEG or TIFF data.
bool aiDropAcceptable(const QMimeData& data);

class AIDropTarget : public QObject {
  Q_OBJECT
 public:
  // Takes drops for `target` and every widget inside it; a child of `target`.
  AIDropTarget(QWidget* target, AIImageViewModel& model);
  ~AIDropTarget() override;

  QWidget* target() const { return target_; }
  AIDropOverlay* overlay() const { return overlay_; }
  // The overlay is there now (shown and not fading out).
  bool overlayShown() const { return wanted_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool within(QObject* watched) const;
  void setTargeted(bool targeted);
  void follow();

  QPointer<QWidget> target_;
  QPointer<AIImageViewModel> model_;
  AIDropOverlay* overlay_ = nullptr;
  QVariantAnimation fade_;
  bool wanted_ = false;
  quint64 leaves_ = 0;  // an enter after a leave cancels the leave's pending reset
};

}  // namespace kelvane
