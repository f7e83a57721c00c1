#include "feedback_form_model.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "capped_image.h"
#include "log.h"
#include "preferences.h"

namespace kelvane {

namespace {
const QString kCategory = QString::fromUtf8("feedback");
constexpr int kThumbnailSide = 480;

// The preview of an attached screenshot through the program's capped decoder; HEIC goes through
// its file path (libheif). Null when the bytes do not decode.
QImage thumbnailOf(const QByteArray& data, KVFeedbackImageFormat format) {
  if (format != KVFeedbackImageFormat::heic) return decodeImageDataCapped(data);
  QTemporaryFile file;
  if (!file.open() || file.write(data) != data.size() || !file.flush()) return {};
  const auto decoded = decodeImageUpright(file.fileName(), KVDecodeOptions{kThumbnailSide});
  return decoded ? *decoded : QImage();
}
}  // namespace

FeedbackFormModel::FeedbackFormModel(KVFeedback client, QObject* parent)
    : QObject(parent), client_(std::move(client)) {}

void FeedbackFormModel::setType(std::optional<KVFeedbackType> type) {
  type_ = type;
  emit changed();
}

void FeedbackFormModel::setContent(const QString& content) {
  content_ = content;
  emit changed();
}

void FeedbackFormModel::setContact(const QString& contact) {
  contact_ = contact;
  emit changed();
}

void FeedbackFormModel::clearImageError() {
  imageError_.reset();
  emit changed();
}

void FeedbackFormModel::clearSubmitError() {
  submitError_.reset();
  emit changed();
}

void FeedbackFormModel::setContentTouched(bool touched) {
  contentTouched_ = touched;
  emit changed();
}

bool FeedbackFormModel::canSubmit() const {
  const qsizetype characters = characterCount(trimmedText(content_));
  return type_.has_value() && characters >= kFeedbackMinCharacters && characters <= kFeedbackMaxCharacters &&
         phase_ == Phase::idle;
}

bool FeedbackFormModel::contentTooShort() const {
  return contentTouched_ && characterCount(trimmedText(content_)) < kFeedbackMinCharacters;
}

void FeedbackFormModel::refuse(KVFeedbackImageError error) {
  if (!imageError_) imageError_ = std::move(error);
  emit changed();
}

void FeedbackFormModel::addImage(const QByteArray& data, const QString& fileName) {
  using Kind = KVFeedbackImageError::Kind;
  if (images_.size() >= kFeedbackMaxImages) return refuse({Kind::tooMany, {}});
  const std::optional<KVFeedbackImageFormat> format = sniffFeedbackImageFormat(data);
  if (!format) return refuse({Kind::badFormat, {}});
  if (data.size() > kFeedbackMaxImageBytes) return refuse({Kind::tooLarge, fileName});
  KVFeedbackImage image{QUuid::createUuid(), fileName, data, *format};
  const QImage preview = thumbnailOf(data, *format);
  if (!preview.isNull()) thumbnails_.insert(image.id, preview);
  images_.push_back(std::move(image));
  emit changed();
}

void FeedbackFormModel::addImageFile(const QString& path) {
  using Kind = KVFeedbackImageError::Kind;
  const QFileInfo info(path);
  if (!info.isFile()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString fileName = info.fileName();
  if (file.size() <= kFeedbackMaxImageBytes) {
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    return addImage(data, fileName);
  }
  // The same order of checks as addImage, without reading more than the format's signature.
  if (images_.size() >= kFeedbackMaxImages) return refuse({Kind::tooMany, {}});
  if (!sniffFeedbackImageFormat(file.read(12))) return refuse({Kind::badFormat, {}});
  refuse({Kind::tooLarge, fileName});
}

void FeedbackFormModel::removeImage(const QUuid& id) {
  std::erase_if(images_, [&](const KVFeedbackImage& image) { return image.id == id; });
  thumbnails_.remove(id);
  imageError_.reset();
  emit changed();
}

void FeedbackFormModel::submit() {
  if (!type_ || !canSubmit()) return;
  phase_ = Phase::submitting;
  submitError_.reset();
  emit changed();
  const QString content = trimmedText(content_);
  appLog(KVLogLevel::info,
         QString::fromUtf8("意见反馈提交开始 type=%1 content_chars=%2 images=%3")
             .arg(feedbackTypeRawValue(*type_))
             .arg(characterCount(content))
             .arg(images_.size()),
         kCategory);
  runSubmit(this, client_, *type_, content, contact_, images_);
}

QCoro::Task<> FeedbackFormModel::runSubmit(QPointer<FeedbackFormModel> model, KVFeedback client, KVFeedbackType type,
                                           QString content, QString contact, std::vector<KVFeedbackImage> images) {
  const QString typeText = feedbackTypeRawValue(type);
  const QString installID = appInstallIdentifier();
  const auto result = co_await client.submit(type, content, contact, std::move(images), installID);
  if (result) {
    appLog(KVLogLevel::info, QString::fromUtf8("意见反馈提交成功 type=") + typeText, kCategory);
    if (!model) co_return;
    if (model->onSuccess_) {
      model->reset();
      const auto handler = model->onSuccess_;
      handler();
    } else {
      model->phase_ = Phase::success;
      emit model->changed();
    }
    co_return;
  }
  appLog(KVLogLevel::warn,
         QString::fromUtf8("意见反馈提交失败 type=%1 error=%2").arg(typeText, result.error().caseName()), kCategory);
  if (!model) co_return;
  model->phase_ = Phase::idle;
  model->submitError_ = result.error();
  emit model->changed();
}

void FeedbackFormModel::reset() {
  phase_ = Phase::idle;
  type_.reset();
  content_.clear();
  contact_.clear();
  images_.clear();
  thumbnails_.clear();
  imageError_.reset();
  submitError_.reset();
  contentTouched_ = false;
  emit changed();
}

}  // namespace kelvane
