// TranslateOverlayView: what the translate overlay's panel shows. The capture at its display size as
// a rounded card with its shadow, a loading card over it while text is recognised or translated, a
// close button in its corner that shows while the pointer is over the overlay, and the bar area
// under, over or on the card whose content follows the model's phase (the result bar once a
// translation is done). Escape closes in every phase. The view decides nothing: every action goes
// back through the closures it was built with.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "local_langpacks.h"
#include "local_menu_panel.h"
#include "local_session.h"
#include "result_bar.h"
#include "theme.h"
#include "translate_model.h"

class QGraphicsOpacityEffect;
class QLabel;

namespace kelvane {

namespace ui {
class KVIndeterminateBar;
}

// The preparation bar's four actions: Download and Cancel of the prompt, Cancel while the download is
// being confirmed, and the hint's link to the service's settings.
struct TranslatePrepBarActions {
  std::function<void()> download;
  std::function<void()> cancel;
  std::function<void()> cancelConfirm;
  std::function<void()> openSystemSettings;
};

// Builds the bar area a model shows while it waits for system languages (its hint above the bar
// when `hintFirst`), with the overlay's actions bound; null when the program has none.
using TranslatePrepBarFactory =
    std::function<QWidget*(TranslateModel* model, ui::ColorScheme scheme, bool hintFirst, QWidget* parent)>;

struct TranslateOverlayActions {
  std::function<void()> close;
  // Each with the image shown at the moment of the click (the translation or the capture).
  std::function<void(const QImage&)> copy;
  std::function<void(const QImage&)> save;
  std::function<void(const QImage&)> pin;
  std::function<void(const KVLanguage&)> pickTarget;
  std::function<void()> manageLanguages;
  TranslatePrepBarFactory prepBar;
};

// The local engine's controls of one overlay: its session, the packs, the thirteen actions and the
// overlay's own anchor for its target chip.
struct TranslateOverlayLocalControls {
  QPointer<TranslateLocalSession> session;
  TranslateLangPacks* packs = nullptr;
  TranslateLocalActions actions;
  TranslateAnchor* anchor = nullptr;
};

// The dark card with the progress bar and "translating… Esc" over the capture.
class TranslateLoadingCard : public QWidget {
 public:
  // `imageWidth`: the capture's display width, which sets the progress bar's width.
  TranslateLoadingCard(double imageWidth, QWidget* parent);
  ui::KVIndeterminateBar* progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::KVIndeterminateBar* progress_;
};

class TranslateOverlayView : public QWidget {
  Q_OBJECT
 public:
  // Takes the views' scheme from `scheme` when given, else from the desktop.
  TranslateOverlayView(TranslateModel* model, double margin, TranslateOverlayActions actions, double corner,
                       std::optional<ui::ColorScheme> scheme = std::nullopt, QWidget* parent = nullptr);

  TranslateModel* model() const { return model_; }
  // The capture's card, in the view's coordinates.
  QRectF cardRect() const;
  // The bar area, as high as the model asks, in the view's coordinates.
  QRectF barAreaRect() const;
  // With the local engine's controls the bar area shows the language-pack bar while the model
  // waits for packs, and the result bar with the local target chip and the result hint when done.
  void setLocalControls(std::optional<TranslateOverlayLocalControls> local);
  // The bar shown now (the result bar when done, in its result area with the local engine), else
  // null.
  QWidget* bar() const { return bar_; }
  TranslateResultBar* resultBar() const;
  TranslateLoadingCard* loadingCard() const { return loading_; }
  QAbstractButton* closeButton() const { return close_; }
  // The close button's opacity now: 1 while hovering, 0 otherwise, eased over 140 ms.
  double closeOpacity() const;
  bool hovering() const { return hovering_; }
  // What the panel must show without a compositor: the card and the bar.
  QRegion windowShape() const;

 signals:
  void shapeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void modelChanged();
  void rebuildBar();
  void placeChildren();
  void setHovering(bool hovering);

  QPointer<TranslateModel> model_;
  double margin_;
  TranslateOverlayActions actions_;
  double corner_;
  ui::ColorScheme scheme_;
  bool hovering_ = false;
  TranslateModel::Phase barPhase_;
  QWidget* card_;
  TranslateLoadingCard* loading_;
  QAbstractButton* close_;
  QGraphicsOpacityEffect* closeOpacity_;
  QVariantAnimation closeFade_;
  QPointer<QWidget> bar_;
  std::optional<TranslateOverlayLocalControls> local_;
  QList<QMetaObject::Connection> localWatch_;
  QMetaObject::Connection prepWatch_;
};

}  // namespace kelvane
