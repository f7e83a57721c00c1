// Picture buffers for tens of megapixels.
#pragma once

#include <QImage>
#include <QSize>

namespace kelvane {

// An uninitialised picture of `size` in `format`, null when memory runs out. Large ones lie in huge
// pages where the system allows them, so that the first write into them takes a few hundred page
// faults rather than tens of thousands (each one costly, more so in a virtual machine); small ones
// are plain QImages.
QImage allocateImage(QSize size, QImage::Format format);

}  // namespace kelvane
