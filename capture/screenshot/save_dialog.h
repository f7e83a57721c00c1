// The save dialog of a capture: a dimmed backdrop over the whole screen of the capture with a card
// in its middle that previews the image and asks for the folder (through a folder chooser), whether
// to compress, and PNG or JPEG. It writes nothing: Save and Return hand the choice back, Cancel and
// Esc say no, and a click on the backdrop does nothing. The host takes the window down in both
// callbacks.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "preferences.h"
#include "screenshot_output.h"

class QScreen;

namespace kelvane {

namespace ui {
template <class T>
class KVSegmented;
}

class ScreenshotSaveDialog : public QWidget {
 public:
  static constexpr double kCardWidth = 380;
  static constexpr double kPadding = 24;
  static constexpr double kSpacing = 20;

  // Asks for a folder, starting at `start`; none when the user cancels.
  using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& start)>;

  // The folder offered first: the stored one when it is a folder, else the Downloads folder when it
  // exists, else the home folder.
  static QString defaultDirectory(const Preferences& preferences = Preferences::standard());
  // The preview's size in points for an image of `pixels`: fitted into 320 x 160 (never enlarged),
  // each side raised to its minimum on its own (40 wide, 30 high), so extreme shapes stretch.
  static QSizeF previewSize(QSize pixels);
  // The chooser of the desktop: a folder dialog transient for `parent`, so it stacks above it.
  static std::optional<QString> chooseFolderWithDialog(QWidget* parent, const QString& start);

  ScreenshotSaveDialog(const QImage& thumbnail, const QString& directory, bool compress, bool png,
                       QWidget* parent = nullptr);
  ~ScreenshotSaveDialog() override;

  std::function<void()> onCancel;
  std::function<void(const ScreenshotSaveChoice&)> onSave;
  FolderChooser chooseFolder = &ScreenshotSaveDialog::chooseFolderWithDialog;

  // Shown without a compositor under the dimming, in place of the screen the window covers.
  void setBackdropImage(const QImage& image);

  QString directory() const { return directory_; }
  bool compress() const { return compress_; }
  bool isPNG() const { return png_; }
  void setCompress(bool value);
  void setPNG(bool value);

  // The folder row's action.
  void pickFolder();
  // The save button's action: hands the current choice to onSave.
  void submit();
  void cancel();

  // Geometry of the card and its controls, in the widget's coordinates.
  QRectF cardRect() const;
  QRectF previewRect() const;
  QRectF folderButtonRect() const;
  QRectF switchRect() const;
  QRectF cancelButtonRect() const;
  QRectF saveButtonRect() const;

  // Shows the dialog over the whole of `screen` (the primary one when null), above other windows,
  // with the keyboard. GUI thread.
  void presentOn(QScreen* screen);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  struct Layout;
  Layout layout() const;
  enum class Control { none, folder, toggle, cancel, save };
  Control controlAt(QPointF point) const;

  QImage thumbnail_;
  QImage backdrop_;
  QString directory_;
  bool compress_;
  bool png_;
  Control pressed_ = Control::none;
  ui::KVSegmented<bool>* format_ = nullptr;
};

}  // namespace kelvane
