// The watched-folders page: title, the add-folder and run-all buttons with the already-watched
// notice, one WatchTaskRow per folder (or the empty state), and the note that everything stays on
// this computer. Everything it shows comes from the manager, and every action is one manager call.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "buttons.h"
#include "theme.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace kelvane {

class AutoCompressManager;
class WatchTaskRow;

// The folder picker: several folders at once; none when the user cancels.
using FolderPicker = std::function<std::optional<QList<QUrl>>(QWidget* parent)>;
// Qt's own (non-native) dialog in multi-folder mode, run modally.
std::optional<QList<QUrl>> pickFolders(QWidget* parent);

class AddFolderButton : public ui::KVPrimaryButton {
  Q_OBJECT
 public:
  AddFolderButton(std::function<void(const QList<QUrl>&)> onPick, FolderPicker picker = pickFolders,
                  QWidget* parent = nullptr);
};

class AutoCompressView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNoticeMilliseconds = 3000;

  AutoCompressView(AutoCompressManager* manager, ui::ThemeWatcher* theme = nullptr, FolderPicker picker = pickFolders,
                   QWidget* parent = nullptr);

  // Adds every picked folder and shows the notice when one was already watched.
  void handlePickedFolders(const QList<QUrl>& folders);

  std::optional<QString> duplicateNotice() const { return duplicateNotice_; }
  AddFolderButton* addFolderButton() const { return addButton_; }
  ui::KVSecondaryButton* runAllButton() const { return runAll_; }
  QLabel* noticeLabel() const { return notice_; }
  bool showsEmptyState() const;
  QList<WatchTaskRow*> rows() const;

 private:
  void refresh();
  void setNotice(std::optional<QString> text);

  QPointer<AutoCompressManager> manager_;
  ui::ThemeWatcher* theme_;
  std::optional<QString> duplicateNotice_;
  AddFolderButton* addButton_ = nullptr;
  ui::KVSecondaryButton* runAll_ = nullptr;
  QLabel* notice_ = nullptr;
  QGraphicsOpacityEffect* noticeOpacity_ = nullptr;
  QVariantAnimation* noticeFade_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QWidget* empty_ = nullptr;
  std::map<QString, WatchTaskRow*> rows_;
};

}  // namespace kelvane
