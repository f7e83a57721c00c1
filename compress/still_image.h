// Still pictures for on-screen previews: Qt's readers within the application's decode cap, and
// libheif (turned upright) for HEIC and AVIF, which Qt does not read.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace kelvane {

// The first picture of the bytes; null when they are not a readable image or exceed the cap.
QImage decodeStillImage(const QByteArray& bytes);

// The same for a file; null also when it cannot be read.
QImage decodeStillImageFile(const QString& path);

}  // namespace kelvane
