/*
 * Draws a round avatar and loads its picture through a coroutine that may outlast the widget. Each
 * load gets a number, clears the old picture and starts its loader; the answer counts only while
 * the widget lives and no later load has begun. Painting chooses between picture and initial by
 * picture_ alone.
 */
#include "account_avatar.h"

#include <QPainter>
#include <QPainterPath>

#include "api_transport.h"
#include "capped_image.h"
#include "l10n.h"
#include "text.h"
#include "text_units.h"
#include "tokens.h"

namespace kelvane {

QCoro::Task<QImage> fetchCappedPicture(QUrl url, qint64 maxBytes) {
  KVGetOptions options;
  options.maxBodyBytes = maxBytes;
  const std::expected<KVGetReply, KVNetworkError> reply = co_await httpGet(std::move(url), std::move(options));
  QImage picture;
  if (reply && reply->status == 200) picture = decodeImageDataCapped(reply->body);
  co_return picture;
}

Avatar::Avatar(QString initial, int size, QWidget* parent) : QWidget(parent), initial_(std::move(initial)) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(l10n::localizedString(QStringLiteral("desktop.header.avatarA11y")));
}

QString Avatar::initialOf(const QString& name) {
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(name);
  // bounds[1] ends the first cluster, so with fewer than two boundaries there is no initial to
  // cut.
  if (bounds.size() < 2) return {};
  return name.left(bounds[1]).toUpper();
}

void Avatar::setPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

QCoro::Task<QImage> Avatar::fetchPicture(QUrl url) { return fetchCappedPicture(std::move(url), kMaxPictureBytes); }

void Avatar::loadPicture(const std::optional<QUrl>& url, PictureLoader loader) {
  const quint64 load = ++loads_;
  setPicture(QImage());
  if (!url) {
    emit pictureSettled();
    return;
  }
  if (!loader) loader = &Avatar::fetchPicture;
  // State travels as parameters, which the coroutine frame keeps; captures would end with this
  // temporary lambda.
  [](QPointer<Avatar> self, quint64 which, QCoro::Task<QImage> fetching) -> QCoro::Task<> {
    QImage picture = co_await std::move(fetching);
    // A load that was overtaken ends silently: neither the picture nor pictureSettled comes from
    // it.
    if (!self || self->loads_ != which) co_return;
    self->setPicture(picture);
    emit self->pictureSettled();
  }(QPointer<Avatar>(this), load, loader(*url));
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(QRectF(rect()));
  p.setClipPath(circle);
  if (!picture_.isNull()) {
    // Fills the circle keeping its aspect ratio; the clip crops it.
    const QSizeF scaled = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // A 200x100 picture in a 40 px avatar scales to 80x40 and starts at x = -20, y = 0.
    p.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), picture_);
    return;
  }
  p.fillRect(rect(), ui::brandGradient());
  p.setPen(Qt::white);
  p.setFont(ui::uiFont(width() * 0.42, QFont::DemiBold));
  p.drawText(rect(), Qt::AlignCenter, initial_);
}

}  // namespace kelvane
