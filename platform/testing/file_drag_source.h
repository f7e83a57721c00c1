// A window of the desktop from which files are dragged, as from a file manager: a press on it
// starts a drag of the files' addresses (text/uri-list). `whileDragging`, when set, runs from
// inside the drag's own event loop, where a test moves the pointer and releases it.
#pragma once

#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace kelvane::test {

class FileDragSource : public QLabel {
 public:
  std::function<void()> whileDragging;

  explicit FileDragSource(QStringList files) : files_(std::move(files)) {
    setText(QStringLiteral("%1 files").arg(files_.size()));
    setAlignment(Qt::AlignCenter);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& file : files_) urls << QUrl::fromLocalFile(file);
    mime->setUrls(urls);
    drag->setMimeData(mime);
    if (whileDragging) QTimer::singleShot(0, this, whileDragging);
    drag->exec(Qt::CopyAction);
  }

 private:
  QStringList files_;
};

}  // namespace kelvane::test
