// The round account avatar: the profile's picture once it has loaded, else (no picture, while
// loading, or when the picture is refused) the brand-gradient placeholder with the initial.
// Pictures come over the network module: only an https address (plain http to this computer
// alone), at most kMaxPictureBytes, decoded by the program's capped decoder.
#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kelvane {

// A picture fetched with the network module's GET (its address rules apply), refused once the body
// passes `maxBytes`, and decoded by the program's capped decoder. A null image for any refusal, a
// failed transfer, a status other than 200 or bytes that are no picture.
QCoro::Task<QImage> fetchCappedPicture(QUrl url, qint64 maxBytes);

class Avatar : public QWidget {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxPictureBytes = 4 * 1024 * 1024;

  // Fetches a picture; a null image when it was refused or could not be had.
  using PictureLoader = std::function<QCoro::Task<QImage>(QUrl)>;

  Avatar(QString initial, int size, QWidget* parent = nullptr);
  // The initial a name shows: its first grapheme cluster, upper-cased (an emoji with its modifier
  // or a combining mark stays whole).
  static QString initialOf(const QString& name);

  // A loaded picture; a null image (not loaded, or failed) shows the placeholder.
  void setPicture(const QImage& picture);
  // Loads `url` (none: the placeholder stays) with `loader`, by default fetchPicture.
  void loadPicture(const std::optional<QUrl>& url, PictureLoader loader = {});
  bool showsPlaceholder() const { return picture_.isNull(); }
  const QString& initial() const { return initial_; }

  // The network module's fetch with the limits above.
  static QCoro::Task<QImage> fetchPicture(QUrl url);

 signals:
  // A load has ended, with or without a picture.
  void pictureSettled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString initial_;
  QImage picture_;
  quint64 loads_ = 0;  // a later load wins over an earlier one still running
};

}  // namespace kelvane
