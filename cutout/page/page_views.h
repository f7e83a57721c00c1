// The views of the background removal page, shared by the main window's page and the viewer's
// sheet: the processing card with its edge glow, the drop entry, the toast, the result dock and
// the save card. Each follows the colour scheme of a ThemeWatcher and calls back into its host.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "cutout_model.h"
#include "edge_aura_glow.h"
#include "editor_types.h"
#include "theme.h"

class QAbstractButton;
class QShortcut;

namespace kelvane::ui {
class KVPrimaryButton;
class KVSecondaryButton;
class KVToggleSwitch;
class KVShrinkLabel;
}  // namespace kelvane::ui

namespace kelvane::cutout {

using ui::EdgeAuraGlow;

// The picture being cut out on a rounded card with the glow, and below it the status row with
// the breathing dots and a cancel button; Escape cancels too while the view is shown.
class CutoutProcessingView : public QWidget {
 public:
  static constexpr double kMaxWidth = 680;
  static constexpr double kMaxHeight = 460;

  CutoutProcessingView(Picture image, std::function<void()> onCancel, double radius, ui::ThemeWatcher* theme,
                       QWidget* parent);
  // The card for a picture of `pixels` when `available` is offered: fitted, at most 680 x 460.
  static QSizeF cardSize(QSize pixels, QSizeF available);
  QRectF cardRect() const;
  QAbstractButton* cancelButton() const { return cancel_; }
  EdgeAuraGlow* glow() const { return glow_; }
  QWidget* statusLabel() const;
  // The lit dot at `seconds` after 2001-01-01 00:00 UTC; -1 lights none.
  static int litDot(double secondsSinceReference);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void place();
  Picture image_;
  QImage scaled_;
  double radius_;
  ui::ThemeWatcher* theme_;
  EdgeAuraGlow* glow_;
  QWidget* row_;
  ui::KVShrinkLabel* title_;
  QWidget* dots_;
  QAbstractButton* cancel_;
  QShortcut* escape_;
};

// The entry while nothing is loaded: the dashed zone with the wand tile, the title that follows
// the drag, the formats, the pick button and the privacy line. It takes no drops itself.
class CutoutDropView : public QWidget {
 public:
  CutoutDropView(std::function<void()> onPick, ui::ThemeWatcher* theme, QWidget* parent);
  void setDragTargeted(bool targeted);
  bool dragTargeted() const { return targeted_; }
  double tileScale() const { return scale_; }
  QColor borderColor() const;
  QString title() const;
  ui::KVPrimaryButton* pickButton() const { return pick_; }
  QWidget* privacyLine() const { return privacy_; }
  QRectF zoneRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  ui::ThemeWatcher* theme_;
  bool targeted_ = false;
  double progress_ = 0;  // 0 at rest, 1 targeted
  double scale_ = 1;
  QVariantAnimation animation_;
  QWidget* tile_;
  QLabel* title_;
  QLabel* subtitle_;
  QWidget* chips_;
  ui::KVPrimaryButton* pick_;
  QWidget* privacy_;
  int privacyWidth_;
};

// One notice of the page: a dark capsule with the kind's icon, the title and the hint.
class CutoutEmptyToast : public QWidget {
 public:
  CutoutEmptyToast(CutoutModel::Toast toast, ui::ThemeWatcher* theme, QWidget* parent);
  const CutoutModel::Toast& toast() const { return toast_; }
  QString iconName() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CutoutModel::Toast toast_;
  ui::ThemeWatcher* theme_;
};

// The bar under a result: what it is, its size, and reset, copy and save.
class CutoutActionDock : public QWidget {
 public:
  CutoutActionDock(CutoutEditorModel& editor, std::function<void()> onReset, std::function<void()> onCopy,
                   std::function<void()> onSave, ui::ThemeWatcher* theme, QWidget* parent);
  QString label() const;
  QString sizeText() const;
  QString saveTitle() const;
  QWidget* captionLabel() const;
  ui::KVSecondaryButton* resetButton() const { return reset_; }
  ui::KVSecondaryButton* copyButton() const { return copy_; }
  ui::KVPrimaryButton* saveButton() const { return save_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  CutoutEditorModel& editor_;
  ui::ThemeWatcher* theme_;
  ui::KVShrinkLabel* label_;
  QLabel* size_;
  ui::KVSecondaryButton* reset_;
  ui::KVSecondaryButton* copy_;
  ui::KVPrimaryButton* save_;
};

// The save card over a dimmed backdrop that swallows clicks: thumbnail, folder, compression and
// trim switches, Cancel (Escape) and Save (Return). It stores nothing itself.
class CutoutSaveDialog : public QWidget {
 public:
  using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& start)>;
  static constexpr double kCardWidth = 400;

  CutoutSaveDialog(const QImage& thumbnail, bool trimAvailable, const QString& directory, bool trim,
                   ui::ThemeWatcher* theme, QWidget* parent);
  // The thumbnail's box for `pixels`, in points.
  static QSizeF thumbnailBox(QSize pixels);
  static std::optional<QString> chooseFolderWithDialog(QWidget* parent, const QString& start);

  std::function<void()> onCancel;
  std::function<void(bool compress, bool trim, const QString& directory)> onSave;
  FolderChooser chooseFolder = &CutoutSaveDialog::chooseFolderWithDialog;

  QString directory() const { return directory_; }
  ui::KVToggleSwitch* compressSwitch() const { return compress_; }
  ui::KVToggleSwitch* trimSwitch() const { return trim_; }
  QAbstractButton* folderButton() const { return folder_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* saveButton() const { return save_; }
  QWidget* card() const { return card_; }
  QString subtitle() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void chooseFolderNow();
  void confirm();
  ui::ThemeWatcher* theme_;
  QString directory_;
  bool trimAvailable_;
  QWidget* card_;
  QLabel* subtitle_;
  QAbstractButton* folder_;
  ui::KVToggleSwitch* compress_;
  ui::KVToggleSwitch* trim_;
  QAbstractButton* cancel_;
  QAbstractButton* save_;
};

}  // namespace kelvane::cutout
