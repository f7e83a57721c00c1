// The banner under the workspace's heading that offers a soft update an automatic check found: the
// version, the first line of the release notes, and view notes, later, skip version and update
// now. It is on screen while the updater's showSoftBanner is set and it holds a manifest: on the
// shared spring its room opens (what lies below moves down) while the card slides down into it
// from the top and fades in; it leaves the same way back.
#pragma once

#include <QPointer>
#include <QWidget>

#include "theme.h"
#include "updater_service.h"

class QAbstractButton;
class QLabel;

namespace kelvane {

namespace update_ui {
class SlideFade;
}

class KVSoftUpdateBanner : public QWidget {
  Q_OBJECT
 public:
  explicit KVSoftUpdateBanner(KVUpdaterService& updater, ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  bool wanted() const;
  QString versionText() const;
  QString summaryText() const;
  QAbstractButton* viewNotesButton() const { return viewNotes_; }
  QAbstractButton* laterButton() const { return later_; }
  QAbstractButton* skipButton() const { return skip_; }
  QAbstractButton* updateButton() const { return update_; }
  update_ui::SlideFade* slide() const { return slide_; }
  // The card, in the banner's coordinates (above its top while the banner's room opens).
  QRect cardRect() const;
  QWidget* card() const { return card_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void placeCard();
  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  QString version_;
  QWidget* card_ = nullptr;
  QWidget* pill_ = nullptr;
  QLabel* summary_ = nullptr;
  QAbstractButton* viewNotes_ = nullptr;
  QAbstractButton* later_ = nullptr;
  QAbstractButton* skip_ = nullptr;
  QAbstractButton* update_ = nullptr;
  update_ui::SlideFade* slide_ = nullptr;
};

}  // namespace kelvane
