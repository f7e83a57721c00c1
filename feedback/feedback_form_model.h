// The feedback form's state and rules: type, text, contact, up to three screenshots with their
// previews, whether it may be sent, and the submit with its phases, errors and log lines.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "feedback_client.h"

namespace kelvane {

inline constexpr int kFeedbackMaxImages = 3;
inline constexpr qsizetype kFeedbackMaxImageBytes = 10'485'760;
inline constexpr qsizetype kFeedbackMinCharacters = 5;
inline constexpr qsizetype kFeedbackMaxCharacters = 2000;

class FeedbackFormModel : public QObject {
  Q_OBJECT
 public:
  enum class Phase { idle, submitting, success };

  explicit FeedbackFormModel(KVFeedback client, QObject* parent = nullptr);

  Phase phase() const { return phase_; }
  std::optional<KVFeedbackType> type() const { return type_; }
  void setType(std::optional<KVFeedbackType> type);
  const QString& content() const { return content_; }
  void setContent(const QString& content);
  const QString& contact() const { return contact_; }
  void setContact(const QString& contact);
  const std::vector<KVFeedbackImage>& images() const { return images_; }
  const QHash<QUuid, QImage>& thumbnails() const { return thumbnails_; }
  std::optional<KVFeedbackImageError> imageError() const { return imageError_; }
  void clearImageError();
  std::optional<KVFeedbackError> submitError() const { return submitError_; }
  void clearSubmitError();
  bool contentTouched() const { return contentTouched_; }
  void setContentTouched(bool touched);
  // Run after a successful submit instead of showing the form's own confirmation.
  void setOnSuccess(std::function<void()> handler) { onSuccess_ = std::move(handler); }

  bool canSubmit() const;
  bool contentTooShort() const;
  void addImage(const QByteArray& data, const QString& fileName);
  // A picked or dropped file: a folder or a file that cannot be read adds nothing and stores no
  // error; a file over the size limit is refused by its first bytes without being read whole.
  void addImageFile(const QString& path);
  void removeImage(const QUuid& id);
  // Sends when canSubmit(); returns at once.
  void submit();
  void reset();

 signals:
  void changed();

 private:
  void refuse(KVFeedbackImageError error);
  static QCoro::Task<> runSubmit(QPointer<FeedbackFormModel> model, KVFeedback client, KVFeedbackType type,
                                 QString content, QString contact, std::vector<KVFeedbackImage> images);

  KVFeedback client_;
  Phase phase_ = Phase::idle;
  std::optional<KVFeedbackType> type_;
  QString content_;
  QString contact_;
  std::vector<KVFeedbackImage> images_;
  QHash<QUuid, QImage> thumbnails_;
  std::optional<KVFeedbackImageError> imageError_;
  std::optional<KVFeedbackError> submitError_;
  bool contentTouched_ = false;
  std::function<void()> onSuccess_;
};

}  // namespace kelvane
