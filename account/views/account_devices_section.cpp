/*
 * Shows the account's devices as a card of rows that follows the session. The devices functions
 * turn a platform string into a symbol and texts, and a row lays these out with a note, a spinner
 * or a sign-out button at its end. The section asks the session to load when it is shown or on
 * retry, and rebuild() makes the rows anew from the session's state whenever one of five session
 * signals fires. A sign-out click goes straight to the session.
 */
#include "account_devices_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QtMath>

#include <QVBoxLayout>
#include <algorithm>

#include "account_parts.h"
#include "account_session.h"
#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "views_paint.h"

namespace kelvane {

using namespace account_views;

namespace devices {

namespace {

bool present(const std::optional<QString>& platform) { return platform && !platform->isEmpty(); }
// Compares case, so "Windows" does not start with "win" here; a missing platform matches no
// prefix.
bool startsWith(const std::optional<QString>& platform, const char* prefix) {
  return present(platform) && platform->startsWith(QLatin1String(prefix), Qt::CaseSensitive);
}
// Looks at the end alone: "macos-arm64" is ARM, while "macos" and "macos-x64" are not and get the
// Intel or x64 wording.
bool isArm(const QString& platform) { return platform.endsWith(QLatin1String("arm64"), Qt::CaseSensitive); }

}  // namespace

QString platformSymbol(const std::optional<QString>& platform) {
  if (startsWith(platform, "macos")) return QStringLiteral("laptopcomputer");
  if (startsWith(platform, "win")) return QStringLiteral("pc");
  // Android phones share the iOS symbol; Linux, a missing platform and unknown ones fall to the
  // last line.
  if (startsWith(platform, "ios") || startsWith(platform, "android")) return QStringLiteral("iphone");
  return QStringLiteral("desktopcomputer");
}

QString platformName(const std::optional<QString>& platform) {
  if (!present(platform)) return QStringLiteral("Web");
  if (startsWith(platform, "macos")) return QStringLiteral("macOS");
  if (startsWith(platform, "win")) return QStringLiteral("Windows");
  if (startsWith(platform, "linux")) return QStringLiteral("Linux");
  // Names not listed above, those starting with "ios" or "android" among them, are shown as they
  // came.
  return *platform;
}

// Adds the chip to the name for three systems: "win-arm64" becomes "Windows · ARM" and "win-x64"
// becomes "Windows · x64". Other platforms come back unchanged, and none at all gives "Web".
QString platformDetail(const std::optional<QString>& platform) {
  static const QString dot = QStringLiteral(" \u00B7 ");
  if (!present(platform)) return QStringLiteral("Web");
  if (startsWith(platform, "macos"))
    return QStringLiteral("macOS") + dot +
           keyText(isArm(*platform) ? "desktop.device.chipApple" : "desktop.device.chipIntel");
  if (startsWith(platform, "win"))
    return QStringLiteral("Windows") + dot + (isArm(*platform) ? QStringLiteral("ARM") : QStringLiteral("x64"));
  if (startsWith(platform, "linux"))
    return QStringLiteral("Linux") + dot + (isArm(*platform) ? QStringLiteral("ARM") : QStringLiteral("x64"));
  return *platform;
}

QString rowName(const KVDeviceInfo& device) {
  if (device.deviceName) {
    const QString& name = *device.deviceName;
    // all_of is true for an empty range, so an empty name takes the fallback like one of spaces
    // and tabs. A name with other characters is returned untrimmed.
    const bool blank = std::all_of(name.cbegin(), name.cend(),
                                   [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
    if (!blank) return name;
  }
  return l10n::localizedString(QStringLiteral("desktop.device.nameFallback"), {platformName(device.platform)});
}

QString activityLine(const KVDeviceInfo& device, const std::function<QString(qint64)>& relativeTime) {
  QString line = platformDetail(device.platform);
  static const QString dot = QStringLiteral(" \u00B7 ");
  // The current device is active now whatever its stored time says. For others the time is added
  // only when it is above 0 and a formatter was given; else the platform stands alone.
  if (device.isCurrent)
    line += dot + keyText("desktop.device.activeNow");
  else if (device.lastActive && *device.lastActive > 0 && relativeTime)
    line += dot + l10n::localizedString(QStringLiteral("desktop.device.activeAgo"), {relativeTime(*device.lastActive)});
  return line;
}

}  // namespace devices

namespace {

// The platform's symbol in its 44-wide tile.
class PlatformTile : public QWidget {
 public:
  PlatformTile(QString symbol, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), theme_(theme) {
    setFixedSize(44, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme scheme = theme_->scheme();
    p.fillPath(roundedPath(QRectF(rect()), 11), kAccentTint.in(scheme));
    ui::paintSymbol(p, symbol_, QRectF(12.5, 12.5, 19, 19), kAccent.in(scheme));
  }

 private:
  QString symbol_;
  ui::ThemeWatcher* theme_;
};

// A capsule of text on a tint (the current badge, the count chip).
QLabel* capsule(const QString& text, double px, bool monospaced, Tone ink, Tone fill, int padding, int height,
                ui::ThemeWatcher* theme, QWidget* parent) {
  class Capsule : public ToneLabel {
   public:
    Capsule(const QString& text, double px, bool monospaced, Tone ink, Tone fill, int padding, int height,
            ui::ThemeWatcher* theme, QWidget* parent)
        : ToneLabel(text, px, QFont::DemiBold, ink, theme, parent, monospaced), fill_(fill), theme_(theme) {
      setAlignment(Qt::AlignCenter);
      setContentsMargins(padding, 0, padding, 0);
      setFixedHeight(height);
    }

   protected:
    void paintEvent(QPaintEvent* event) override {
      {
        // The inner block ends this painter before ToneLabel::paintEvent() runs, since only one
        // painter may be active on a widget at a time. The fill comes first so that the text lies
        // over it.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), height() / 2.0), fill_.in(theme_->scheme()));
      }
      ToneLabel::paintEvent(event);
    }

   private:
    Tone fill_;
    ui::ThemeWatcher* theme_;
  };
  return new Capsule(text, px, monospaced, ink, fill, padding, height, theme, parent);
}

// The sign-out capsule: red text, on the danger tint under the pointer.
class SignOutButton : public QAbstractButton {
 public:
  SignOutButton(const QString& rowName, ui::ThemeWatcher* theme, QWidget* parent)
      : QAbstractButton(parent), theme_(theme) {
    setText(keyText("desktop.device.signOut"));
    setAccessibleName(text() + QStringLiteral("\uFF1A") + rowName);
    setFixedHeight(30);
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool on) {
      hovering_ = on;
      update();
    });
  }
  // 12 of room on each side of the text. Rounding up keeps a fraction from cutting it: 40.2
  // becomes 41, and the hint is 65 wide.
  QSize sizeHint() const override { return {qCeil(ui::textWidth(text(), font())) + 24, 30}; }
  bool hovering() const { return hovering_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme scheme = theme_->scheme();
    if (hovering_) p.fillPath(roundedPath(QRectF(rect()), height() / 2.0), kDangerTint.in(scheme));
    p.setPen(kDanger.in(scheme));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
  bool hitButton(const QPoint& pos) const override { return roundedPath(QRectF(rect()), height() / 2.0).contains(pos); }

 private:
  ui::ThemeWatcher* theme_;
  bool hovering_ = false;
};

}  // namespace

// ---- AccountDeviceRow

AccountDeviceRow::AccountDeviceRow(KVDeviceInfo device, bool revoking, std::function<void()> onRevoke,
                                   const std::function<QString(qint64)>& relativeTime, ui::ThemeWatcher* theme,
                                   QWidget* parent)
    : QWidget(parent), device_(std::move(device)), theme_(theme), symbol_(devices::platformSymbol(device_.platform)) {
  const QString name = devices::rowName(device_);
  const QString activity = devices::activityLine(device_, relativeTime);
  auto* row = new QHBoxLayout(this);
  // Room for the glow of the current device, 3 on every side.
  row->setContentsMargins(14 + 3, 12 + 3, 14 + 3, 12 + 3);
  row->setSpacing(12);
  row->addWidget(new PlatformTile(symbol_, theme_, this), 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* nameLine = new QHBoxLayout;
  nameLine->setSpacing(8);
  name_ = new ToneLabel(QString(), 14, QFont::DemiBold, kPrimaryText, theme_, this);
  name_->setText(name);
  // An explicit minimum replaces the label's own size hint, so the layout may squeeze a long name
  // down to 20 instead of widening the row.
  name_->setMinimumWidth(20);
  nameLine->addWidget(name_);
  if (device_.isCurrent)
    nameLine->addWidget(
        capsule(keyText("desktop.device.current"), 11, false, kAccent, kAccentTint, 8, 18, theme_, this));
  nameLine->addStretch(1);
  column->addLayout(nameLine);
  activity_ = new ToneLabel(activity, 12, QFont::Normal, kTertiaryText, theme_, this);
  // Ignored makes the layout disregard the text's width, so a long activity line takes what is
  // left and cannot widen the row.
  activity_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(activity_);
  row->addLayout(column, 1);

  // One ending per row. The current device comes first, so it gets the note and no sign-out button
  // even while revoking is true; a row being revoked has a spinner in place of the button, so it
  // cannot be clicked again.
  if (device_.isCurrent) {
    currentNote_ = new ToneLabel(keyText("desktop.device.currentThis"), 12, QFont::Normal, kTertiaryText, theme_, this);
    row->addWidget(currentNote_, 0, Qt::AlignVCenter);
  } else if (revoking) {
    spinner_ = new SmallSpinner(kSecondaryText, theme_, this);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
  } else {
    auto* button = new SignOutButton(name, theme_, this);
    button->setFont(ui::uiFont(13, QFont::DemiBold));
    connect(button, &QAbstractButton::clicked, this, [onRevoke] {
      if (onRevoke) onRevoke();
    });
    signOut_ = button;
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  QStringList label{name, activity};
  if (device_.isCurrent) label << keyText("desktop.device.current");
  setAccessibleName(label.join(QStringLiteral("\uFF0C")));
  // The frame and fill are read from the scheme at paint time, so a theme change needs a repaint.
  // The row has no fallback for a null theme, unlike the section, so it must be given a watcher.
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

QString AccountDeviceRow::nameText() const { return name_->text(); }
QString AccountDeviceRow::activityText() const { return activity_->text(); }

void AccountDeviceRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = theme_->scheme();
  const QRectF body = QRectF(rect()).adjusted(3, 3, -3, -3);
  // The glow fills the whole row and the body then covers all but a 3-wide rim. Radius 15 is the
  // body's 12 plus those 3, which keeps the curves parallel.
  if (device_.isCurrent) p.fillPath(roundedPath(QRectF(rect()), 15), kAccentTint.in(scheme));
  p.fillPath(roundedPath(body, 12), pair(scheme, "#FFFFFF", "#131A24"));
  p.setPen(QPen(device_.isCurrent ? kAccent.in(scheme) : kCardBorder.in(scheme), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedPath(body.adjusted(0.5, 0.5, -0.5, -0.5), 12));
}

// ---- AccountDevicesSection

AccountDevicesSection::AccountDevicesSection(KVAccountSessionModel& session,
                                             std::function<QString(qint64)> relativeTime, ui::ThemeWatcher* theme,
                                             QWidget* parent)
    : ToneCard(kCardFill, kCardBorder, 14, theme, parent),
      session_(session),
      relativeTime_(std::move(relativeTime)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setObjectName(QStringLiteral("devices"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      new ToneLabel(keyText("desktop.device.sectionTitle"), 14, QFont::DemiBold, kPrimaryText, theme_, this));
  auto* hint = new ToneLabel(keyText("desktop.device.sectionHint"), 13, QFont::Normal, kSecondaryText, theme_, this);
  hint->setWordWrap(true);
  titles->addWidget(hint);
  header->addLayout(titles, 1);
  header->addSpacing(8);
  chip_ = capsule(QString(), 12, true, kSecondaryText, kChipFill, 10, 22, theme_, this);
  header->addWidget(chip_, 0, Qt::AlignTop);
  column->addLayout(header);

  loading_ = new QWidget(this);
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->setContentsMargins(0, 16, 0, 16);
  loadingRow->addStretch(1);
  loadingRow->addWidget(new SmallSpinner(kSecondaryText, theme_, loading_));
  loadingRow->addStretch(1);
  column->addWidget(loading_);

  failure_ = new QWidget(this);
  auto* failureRow = new QHBoxLayout(failure_);
  failureRow->setContentsMargins(0, 4, 0, 4);
  failureRow->setSpacing(8);
  failureRow->addStretch(1);
  failureRow->addWidget(
      new ToneLabel(keyText("desktop.device.loadFailed"), 12, QFont::Normal, kDanger, theme_, failure_));
  retry_ = new TextButton(keyText("desktop.account.retry"), 12, QFont::Medium, kAccent, theme_, failure_);
  connect(retry_, &QAbstractButton::clicked, this, &AccountDevicesSection::load);
  failureRow->addWidget(retry_);
  failureRow->addStretch(1);
  column->addWidget(failure_);

  list_ = new QVBoxLayout;
  // Two neighbouring rims add 3 + 3, so a spacing of 2 looks like 8 between the cards.
  list_->setSpacing(8 - 6);  // the rows keep 3 of room for the glow on each side
  column->addLayout(list_);

  for (auto signal : {&KVAccountSessionModel::devicesChanged, &KVAccountSessionModel::deviceLimitChanged,
                      &KVAccountSessionModel::devicesLoadingChanged, &KVAccountSessionModel::devicesFailedChanged,
                      &KVAccountSessionModel::revokingDeviceIDChanged})
    connect(&session_, signal, this, &AccountDevicesSection::rebuild);
  // Shows what the session already holds, for which no signal may come.
  rebuild();
}

// rebuild() writes the count even for an empty list, so the hidden chip's text is not reported.
QString AccountDevicesSection::chipText() const { return chip_->isVisibleTo(this) ? chip_->text() : QString(); }
bool AccountDevicesSection::showsLoading() const { return loading_->isVisibleTo(this); }
bool AccountDevicesSection::showsFailure() const { return failure_->isVisibleTo(this); }

void AccountDevicesSection::load() {
  // The session ignores a request while one runs; the list arrives through its signals.
  session_.loadDevices();
}

void AccountDevicesSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window returns; only
  // a show by the program itself loads the list.
  if (!event->spontaneous()) load();
}

void AccountDevicesSection::rebuild() {
  const std::vector<KVDeviceInfo>& list = session_.devices();
  const bool empty = list.empty();
  chip_->setVisible(!empty);
  chip_->setText(l10n::localizedString(QStringLiteral("desktop.device.count"),
                                       {QString::number(list.size()), QString::number(session_.deviceLimit())}));
  // Loading and failure appear for an empty list alone, so a reload leaves known devices in place.
  // While a request runs, an earlier failure stays hidden; with neither, the card shows just its
  // header.
  loading_->setVisible(empty && session_.devicesLoading());
  failure_->setVisible(empty && !session_.devicesLoading() && session_.devicesFailed());
  for (AccountDeviceRow* row : rows_) {
    list_->removeWidget(row);
    // A sign-out click may lead back here through the session's signals while the row's button is
    // still in its click handler, so deletion waits for the event loop.
    row->deleteLater();
  }
  rows_.clear();
  // Empty when nothing is being revoked; an empty optional equals no id, so no row gets the
  // spinner.
  const std::optional<qint64> revoking = session_.revokingDeviceID();
  QPointer<KVAccountSessionModel> session(&session_);
  for (const KVDeviceInfo& device : list) {
    auto* row = new AccountDeviceRow(
        device, revoking == device.id,
        [session, device] {
          // The guarded pointer covers a session that has gone; the device is the callback's own
          // copy, so the click does not depend on the list's present content.
          if (session) session->revokeDevice(device);
        },
        relativeTime_, theme_, this);
    list_->addWidget(row);
    rows_.push_back(row);
  }
}

}  // namespace kelvane
