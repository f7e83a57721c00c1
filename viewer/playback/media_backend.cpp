/*
 * Sets QT_MEDIA_BACKEND to ffmpeg, treating an empty value like an unset one.
 */
#include "media_backend.h"

#include <QByteArray>
#include <QtGlobal>

namespace kelvane {

void preferFFmpegMediaBackend() {
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

}  // namespace kelvane
