// The panel listing the QR codes inside the selection: per code an icon, its kind, one or two
// lines of content and buttons that open, compose, show on a map or copy what it holds. Opening
// anything ends the capture first. Only web links, a mail link rebuilt from the parsed address,
// subject and body, and the map link are ever opened; payloads show as plain text.
#pragma once

#include <QAbstractButton>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include "beautify_bar.h"
#include "clock.h"
#include "qr_content.h"

namespace kelvane {
class KVOverlayModel;
}

namespace kelvane::toolbar {

// The host of map links opened from geo codes.
inline constexpr const char* kMapHost = "www.openstreetmap.org";

QString qrKindWord(const KVQRContent& content);
QString qrSymbolName(const KVQRContent& content);
QString qrActionTitle(const QString& word);
// The shortest text that reads back as `value`; whole numbers keep one decimal ("121.0").
QString coordinateText(double value);
// "lat, lon".
QString geoText(const KVQRContent::Geo& geo);
// mailto:address?subject=..&body=.. with every part percent-encoded; none for an unusable address.
std::optional<QUrl> qrMailLink(const KVQRContent::Email& email);
std::optional<QUrl> qrMapLink(const KVQRContent::Geo& geo);

// A capsule button of a row. With a copy text a click puts it on the clipboard and shows the
// copied label until 1.2 s after the last click; otherwise it runs its action.
class QRActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kCopiedFor{1200};

  QRActionButton(QString title, bool primary, std::optional<QString> copyText, ui::ColorScheme scheme,
                 std::function<void()> action, QWidget* parent = nullptr, Scheduler& scheduler = Scheduler::system());
  ~QRActionButton() override;

  bool copied() const { return copied_; }
  bool primary() const { return primary_; }
  const std::optional<QString>& copyText() const { return copyText_; }
  QString title() const { return title_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void tap();
  QString shownText() const;

  QString title_;
  bool primary_;
  std::optional<QString> copyText_;
  ui::ColorScheme scheme_;
  std::function<void()> action_;
  Scheduler& scheduler_;
  bool copied_ = false;
  bool hovering_ = false;
  int copyToken_ = 0;
  Scheduler::TaskId pending_ = 0;
};

class QRResultPanel : public SecondaryBarChrome {
  Q_OBJECT
 public:
  static constexpr int kWidth = 360;

  // How URLs are opened; the desktop's opener unless a test replaces it.
  static std::function<void(const QUrl&)> opener;

  QRResultPanel(KVOverlayModel& model, ui::ColorScheme scheme, QWidget* parent = nullptr,
                Scheduler* scheduler = nullptr);

  // Builds the rows again from the codes in the selection.
  void rebuild();

  int rowCount() const { return rows_.size(); }
  QWidget* codeRow(int index) const { return rows_[index]; }
  // The row's detail lines and buttons.
  QStringList lines(int index) const;
  QList<QRActionButton*> buttons(int index) const;
  int dividerCount() const;

 private:
  void open(const QUrl& url);

  KVOverlayModel& model_;
  ui::ColorScheme scheme_;
  Scheduler& scheduler_;
  QList<QWidget*> rows_;
  QList<QWidget*> dividers_;
};

}  // namespace kelvane::toolbar
