// The cloud image page's layer over the whole main window (sidebar, header and page alike), from
// back to front: the lightbox while one is open, the backdrop and the one modal sheet of the
// moment, and the toast column hanging from the top. It reflects the view model's lightbox, modal
// and toasts at once, whatever the page shows. The layer takes input only where it draws: the
// lightbox and the backdrop take the whole window while they are shown (the backdrop swallows
// every click beside the sheet: it closes nothing and reaches nothing below), the toast column
// only its toasts; everywhere else clicks reach the window below.
//
// Motion: the sheet and the backdrop come and go on the shared spring, the sheet fading and
// scaling from 0.96 about its centre (only fading with reduced motion); the lightbox fades with
// the page curve when it opens or closes, not when it pages; each toast fades in while moving down
// from the top edge (only fading with reduced motion) and the column moves to its new places.
#pragma once

#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "ai_fade_host.h"
#include "ai_image_view_model.h"
#include "ai_lightbox.h"
#include "ai_save_dialog.h"
#include "ai_vector_composer_views.h"
#include "theme.h"

namespace kelvane {

class AIToastView;

// How a sheet is drawn while it moves: at `progress` (0 hidden, 1 in place; the spring overshoots
// a little) faded, and when `scale` also scaled from 0.96 about its centre.
class AISheetMotionEffect : public QGraphicsEffect {
  Q_OBJECT
 public:
  AISheetMotionEffect(bool scale, QObject* parent = nullptr);
  bool scales() const { return scale_; }
  double progress() const { return progress_; }
  void setProgress(double progress);

 protected:
  QRectF boundingRectFor(const QRectF& rect) const override;
  void draw(QPainter* painter) override;

 private:
  bool scale_;
  double progress_ = 0.0;
};

// Paints a picture of a sheet at `target` for `progress`, scaled from 0.96 when `scale`.
void paintSheetMotion(QPainter& painter, const QPixmap& picture, const QRectF& target, double progress, bool scale);

// The vectorisation confirmation's inputs for a request, from the page's state: the price of one
// vectorisation (none when unknown) and the thumbnail of the composer's first reference, else of
// the first reference of the held resend's echo.
AIVectorConfirmDialog::Inputs vectorConfirmInputs(AIImageViewModel& model, const AIVectorConfirmRequest& request);

class AIImageWindowLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kToastTop = 64;
  static constexpr int kToastSpacing = 8;
  static constexpr double kSheetScaleFrom = 0.96;

  // The layer covers `parent` (the window's top-level content) and follows its size.
  AIImageWindowLayer(AIImageViewModel& model, ui::ThemeWatcher* theme, QWidget* parent);
  ~AIImageWindowLayer() override;

  // Black at 0.55 (dark), "#141E2D" at 0.34 (light).
  static QColor backdropColor(ui::ColorScheme scheme);

  // What the sheet's transition animates: the opacity always, the scale from 0.96 unless motion is
  // reduced.
  struct SheetMotion {
    bool opacity = true;
    std::optional<double> scaleFrom;
  };
  SheetMotion sheetMotion() const;

  // The shown parts; none while absent.
  QWidget* lightbox() const { return lightbox_; }
  QWidget* backdrop() const;
  QWidget* sheet() const { return sheet_; }
  // The toasts in column order (oldest on top), leaving ones included.
  std::vector<AIToastView*> toastViews() const;
  // The place a toast moves to, and where it is now (in the layer).
  QRect toastTarget(const AIToastView* view) const;
  QRect toastPlace(const AIToastView* view) const;

  const QVariantAnimation& sheetAnimation() const { return sheetAnimation_; }
  const QVariantAnimation& lightboxFade() const { return lightboxFade_; }
  // Every time the lightbox's fade started (opening and closing), for the tests of paging.
  int lightboxFadeStarts() const { return lightboxFadeStarts_; }
  AISheetMotionEffect* sheetEffect() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Backdrop;
  struct ToastSlot {
    QUuid id;
    AIFadeHost* host = nullptr;
    AIToastView* view = nullptr;
    std::unique_ptr<QVariantAnimation> fade;
    std::unique_ptr<QVariantAnimation> move;
    int y = 0;
    bool leaving = false;
  };

  void follow();
  void followLightbox();
  void followModal();
  void followToasts();
  QWidget* makeSheet(const AIModal& modal);
  void placeSheet();
  void placeToasts(bool animate);
  void updateInputRegion();
  bool reduceMotion() const { return theme_->reduceMotion(); }
  // Whether the window below is shown (the layer itself hides while it has nothing to show).
  bool onScreen() const { return parentWidget() ? parentWidget()->isVisible() : isVisible(); }

  AIImageViewModel& model_;
  ui::ThemeWatcher* theme_;

  std::optional<AILightboxState> shownLightbox_;
  AIFadeHost* lightboxHost_ = nullptr;
  QPointer<QWidget> lightbox_;
  QVariantAnimation lightboxFade_;
  int lightboxFadeStarts_ = 0;

  std::optional<AIModal> shownModal_;
  Backdrop* backdrop_ = nullptr;
  QPointer<QWidget> sheet_;
  QVariantAnimation sheetAnimation_;

  std::vector<ToastSlot> toasts_;
};

}  // namespace kelvane
