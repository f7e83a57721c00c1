// The pieces every body of the update modal is made of: the head (an icon tile, a title and an
// optional version line), the line from the running to the offered version, and the scrolling box
// of release notes. They show what they are given and call nothing.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "theme.h"
#include "update_presentation.h"

class QLabel;
class QScrollArea;

namespace kelvane {

class KVModalHead : public QWidget {
  Q_OBJECT
 public:
  // `versionLine` (may be none) becomes the head's child.
  KVModalHead(KVModalHeadIcon icon, QString systemImage, const QString& title, QWidget* versionLine,
              ui::ThemeWatcher* theme, QWidget* parent);
  KVModalHeadIcon icon() const { return icon_; }
  QLabel* titleLabel() const { return title_; }
  QWidget* versionLine() const { return versionLine_; }
  // True for the gradient tiles, which carry the brand glow.
  bool hasGlow() const { return icon_ == KVModalHeadIcon::brand || icon_ == KVModalHeadIcon::shield; }

 private:
  KVModalHeadIcon icon_;
  QLabel* title_ = nullptr;
  QWidget* versionLine_ = nullptr;
};

class KVVersionLine : public QWidget {
  Q_OBJECT
 public:
  KVVersionLine(const QString& from, const QString& to, std::optional<QString> meta, bool forceTag,
                ui::ThemeWatcher* theme, QWidget* parent);
  // The items in order: from, arrow, to, [tag], [meta].
  int itemCount() const;
  QString toText() const;
  bool hasForceTag() const { return forceTag_ != nullptr; }
  QString metaText() const;

 private:
  QLabel* to_ = nullptr;
  QWidget* forceTag_ = nullptr;
  QLabel* meta_ = nullptr;
};

class KVReleaseNotesBox : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxScrollHeight = 132;
  KVReleaseNotesBox(const QString& notes, ui::ThemeWatcher* theme, QWidget* parent);
  const QStringList& lines() const { return lines_; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitScroll();
  QStringList lines_;
  QWidget* rows_ = nullptr;
  std::vector<QLabel*> rowLabels_;
  ui::ThemeWatcher* theme_;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace kelvane
