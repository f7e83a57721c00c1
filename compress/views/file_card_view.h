// One task of the workspace list as a card 64 high: a status stripe, the source's thumbnail, its
// path with a line of facts (format, size, quality, score or target notes), and a status area that
// follows the task (queued, compressing, the result with its badges and actions, the failure, the
// rejection or the guard's reason). The card never changes its task: remove, retry and compare go
// back to the workspace through callbacks; revealing a saved file asks the file manager itself.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "file_task.h"
#include "theme.h"

class QHBoxLayout;
class QLabel;

namespace kelvane {

class KVThumbnailCache;

// What a card shows of a task beyond its status: all derived on each redraw.
struct FileCardFacts {
  std::optional<KVTargetVerdict> verdict;
  std::optional<int> quality;  // custom and target-size results
  std::optional<int> score;    // custom-quality results with a score, rounded
  bool noScore = false;        // a custom-quality result that has no score (HEIC re-encodes excepted)
  bool compareCue = false;     // a missed target, or a score of 87 or less

  static FileCardFacts of(const KVFileTask& task);
};

// The failure text of a failed task.
QString fileCardFailureText(const KVFileTask& task);

// A 28 x 28 plain button with one symbol; the compare button draws its cue.
class FileCardIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  FileCardIconButton(QString symbol, const QString& text, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  const QString& symbol() const { return symbol_; }
  void setCue(bool cue) { cue_ = cue; }
  bool cue() const { return cue_; }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  ui::ThemeWatcher* theme_;
  bool cue_ = false;
};

class FileCardView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 64;

  struct Actions {
    std::function<void()> onRemove;
    std::function<void()> onRetry;
    std::function<void()> onCompare;
  };

  FileCardView(KVFileTask* task, Actions actions, bool flashing, ui::ThemeWatcher* theme = nullptr,
               KVThumbnailCache* thumbnails = nullptr, QWidget* parent = nullptr);

  KVFileTask* task() const { return task_; }
  void setFlashing(bool flashing);
  bool flashing() const { return flashing_; }

  // What the card shows now, for tests and assistive checks.
  QColor stripeColor() const;
  // The format chip's text, or "—" when the format is unknown.
  QString formatText() const;
  QStringList factTexts() const;
  QString statusText() const;
  // The file's path as the card paints it now (on one line, cut in the middle when too long).
  QString shownPath() const;
  enum class Badge { none, verdict, grade };
  Badge badge() const { return badge_; }
  bool showsNoScoreTag() const { return noScoreTag_ != nullptr; }
  bool hasThumbnail() const { return !thumb_.isNull(); }
  // The highlight border's strength, 0 to 1.
  double flashLevel() const { return flashLevel_; }
  bool hovering() const { return hovering_; }
  FileCardIconButton* removeButton() const { return remove_; }
  FileCardIconButton* retryButton() const { return retry_; }
  FileCardIconButton* compareButton() const { return compare_; }
  FileCardIconButton* revealButton() const { return reveal_; }
  const QVariantAnimation& flashAnimation() const { return flash_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void rebuild();
  void rebuildFacts(const FileCardFacts& facts);
  void rebuildStatus(const FileCardFacts& facts);
  QWidget* replaceWidget(QWidget* old);
  void startFlash();
  void loadThumbnail();
  void setHovering(bool hovering);
  QRectF cardRect() const;

  QPointer<KVFileTask> task_;
  Actions actions_;
  bool flashing_ = false;
  ui::ThemeWatcher* theme_;
  KVThumbnailCache* thumbnails_;
  bool hovering_ = false;
  double flashLevel_ = 0.0;
  QImage thumb_;
  QVariantAnimation flash_;

  QWidget* stripe_ = nullptr;
  QWidget* thumbView_ = nullptr;
  QWidget* pathView_ = nullptr;
  QWidget* factsRow_ = nullptr;
  QHBoxLayout* factsLayout_ = nullptr;
  QWidget* status_ = nullptr;
  QHBoxLayout* statusLayout_ = nullptr;
  QStringList factTexts_;
  QString statusText_;
  QString formatText_;
  Badge badge_ = Badge::none;
  QWidget* noScoreTag_ = nullptr;
  FileCardIconButton* remove_ = nullptr;
  FileCardIconButton* retry_ = nullptr;
  FileCardIconButton* compare_ = nullptr;
  FileCardIconButton* reveal_ = nullptr;
};

}  // namespace kelvane
