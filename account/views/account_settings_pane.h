// The account tab of the settings window: the profile card (avatar with the change badge under the
// pointer, display name with the inline nickname editor, masked identifier), the identifiers card
// (phone with its bind or change button, WeChat's status), the signed-in devices and the deletion
// row, in one scrolling column, with the session's result line as a toast at the bottom. The pane
// changes the account only through the session; the sheets it opens are the host's to show. A
// request to show the devices (the shell's pending flag) is taken when the pane appears and each
// time the host reports the flag changed: the flag is cleared and the column scrolls the section
// to its top 0.15 s later. Names, masks and messages are plain text; the editor takes text only.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "account_avatar.h"
#include "theme.h"

class QLabel;

namespace kelvane {

class AccountDevicesSection;
class KVAccountSessionModel;

namespace account_views {
class ToneLabel;
class TextButton;
class SmallSpinner;
}  // namespace account_views

enum class AccountPaneSheet { avatar, rebind, deleteAccount };

class AccountSettingsPane : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    // Shows a sheet (the shell's accountSheet).
    std::function<void(AccountPaneSheet)> openSheet;
    // The shell's pending request to show the devices, and its clearing.
    std::function<bool()> pendingDevicesFocus;
    std::function<void()> consumeDevicesFocus;
    // How long ago a time in seconds since 1970 was, against now.
    std::function<QString(qint64)> relativeTime;
    // Fetches the avatar's picture (by default the avatar's own fetch).
    Avatar::PictureLoader pictureLoader;
  };

  AccountSettingsPane(KVAccountSessionModel& session, Inputs inputs, ui::ThemeWatcher* theme,
                      QWidget* parent = nullptr);

  // Checks the shell's pending request (the host calls this when it changes).
  void followDevicesFocus();

  // The display name, or the fallback name; its first grapheme is the avatar's initial.
  QString displayName() const;
  QString nameText() const;
  // The masked identifier under the name; hidden without one.
  QLabel* maskLabel() const;
  QString phoneValue() const;
  QAbstractButton* avatarButton() const { return avatarButton_; }
  Avatar* avatar() const { return avatar_; }
  QAbstractButton* editButton() const { return edit_; }
  QLineEdit* nicknameField() const { return field_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  bool editing() const { return editing_; }
  bool showsBusySpinner() const;
  QAbstractButton* phoneButton() const;
  QLabel* wechatStatus() const;
  QLabel* wechatNote() const;
  QAbstractButton* deleteRow() const { return delete_; }
  AccountDevicesSection* devicesSection() const { return devices_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The toast; hidden without a message.
  QLabel* toast() const;
  // How often the column was scrolled to the devices.
  int devicesScrolls() const { return devicesScrolls_; }

 signals:
  // The column has scrolled the devices section to its top.
  void devicesScrolled();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void followProfile();
  void followBusy();
  void followMessage();
  void openEditor();
  void saveNickname();
  void cancelEditor();
  void setEditing(bool editing);
  void placeToast();
  void scrollToDevices();

  KVAccountSessionModel& session_;
  Inputs inputs_;
  ui::ThemeWatcher* theme_;
  bool editing_ = false;
  QScrollArea* scroll_ = nullptr;
  QAbstractButton* avatarButton_ = nullptr;
  Avatar* avatar_ = nullptr;
  QWidget* nameLine_ = nullptr;
  QWidget* editorLine_ = nullptr;
  account_views::ToneLabel* name_ = nullptr;
  account_views::ToneLabel* mask_ = nullptr;
  QAbstractButton* edit_ = nullptr;
  QLineEdit* field_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  account_views::SmallSpinner* spinner_ = nullptr;
  account_views::ToneLabel* phoneValue_ = nullptr;
  account_views::TextButton* phone_ = nullptr;
  account_views::ToneLabel* wechatStatus_ = nullptr;
  account_views::ToneLabel* wechatNote_ = nullptr;
  QAbstractButton* delete_ = nullptr;
  AccountDevicesSection* devices_ = nullptr;
  account_views::ToneLabel* toast_ = nullptr;
  std::optional<std::optional<QUrl>> shownPicture_;
  QVariantAnimation scrollAnimation_;
  int devicesScrolls_ = 0;
};

}  // namespace kelvane
