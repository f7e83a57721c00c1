/*
 * Shows a card asking for accessibility access, then polls about once a second until the access is
 * there. show builds the panel and starts the polls; pollTrust calls onGranted when a check
 * passes, or after enough misses sets the shared state, on which the card reveals its restart row.
 * The access checks, help page, new process and quitting go through the services struct, which
 * live fills with the real ones. close outdates the pending poll, removes the event filter and
 * destroys the panel, and the destructor calls it.
 */
#include "scroll_ax_guide.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include "key_panel.h"
#include "l10n.h"
#include "log.h"
#include "private_folder.h"
#include "relaunch.h"
#include "screen_capture.h"
#include "shadow.h"
#include "symbols.h"
#include "tokens.h"

// The macro declares a function at its place of use, so it cannot be expanded inside a namespace;
// hence this wrapper outside. The call makes the resources available even when they are linked in
// from a static library.
static void initScrollResources() { Q_INIT_RESOURCE(scroll); }

namespace kelvane {

namespace {

using ui::ColorScheme;
using ui::pick;

void log(const QString& message) { appLog(KVLogLevel::info, message, QStringLiteral("screenshot")); }

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QColor hex(const char* value, double opacity = 1.0) {
  QColor c(QString::fromLatin1(value));
  c.setAlphaF(opacity);
  return c;
}

QFont pixelFont(double pixels, QFont::Weight weight) {
  QFont f;
  // Qt takes whole pixels here and needs more than zero, so a fractional size is rounded.
  f.setPixelSize(int(std::lround(pixels)));
  f.setWeight(weight);
  return f;
}

// A full-width capsule button: a gradient or colour fill (or none), a label, the pointing hand.
class CapsuleButton : public QAbstractButton {
 public:
  // A brand look takes the gradient and ignores fill. With neither, only the label is drawn, as
  // for the Later button.
  struct Look {
    QFont font;
    QColor foreground;
    std::optional<QColor> fill;
    bool brand = false;
    int height = 30;
  };
  CapsuleButton(const QString& title, Look look, std::function<void()> action, QWidget* parent)
      : QAbstractButton(parent), look_(std::move(look)) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(look_.height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The action may be empty, in which case a click does nothing. It is held by the connection,
    // so it lives as long as the button.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
      if (action) action();
    });
  }
  QSize sizeHint() const override { return {100, look_.height}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    // Half the height makes the ends full half circles: a button 38 high gets a radius of 19.
    const double radius = shape.height() / 2;
    if (look_.brand) {
      QLinearGradient gradient = ui::brandGradient();
      // Object mode measures the gradient against the shape being filled, so it spans the button
      // at any width.
      gradient.setCoordinateMode(QGradient::ObjectMode);
      p.setBrush(gradient);
    } else if (look_.fill) {
      p.setBrush(*look_.fill);
    } else {
      p.setBrush(Qt::NoBrush);
    }
    p.setPen(Qt::NoPen);
    if (look_.brand || look_.fill) p.drawRoundedRect(shape, radius, radius);
    if (isDown()) p.fillRect(QRectF(), Qt::transparent);
    p.setFont(look_.font);
    p.setPen(look_.foreground);
    p.drawText(shape, Qt::AlignCenter, text());
  }

 private:
  Look look_;
};

// The 44-point badge: a tinted circle with the accessibility symbol.
class Badge : public QWidget {
 public:
  Badge(ColorScheme scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) { setFixedSize(44, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pick(scheme_, hex("#EAF3FF"), hex("#44B4DC", 0.12)));
    p.drawEllipse(QRectF(rect()));
    // The symbol set may lack the first name, so a general person symbol stands in. Either is
    // drawn 20 wide at 12 from each edge of the 44 badge.
    const QString symbol = ui::hasSymbol(QStringLiteral("accessibility")) ? QStringLiteral("accessibility")
                                                                          : QStringLiteral("person.circle");
    ui::paintSymbol(p, symbol, QRectF(12, 12, 20, 20), pick(scheme_, hex("#2767D6"), hex("#44B4DC")));
  }

 private:
  ColorScheme scheme_;
};

QLabel* label(const QString& value, QFont f, const QColor& color, QWidget* parent) {
  auto* made = new QLabel(value, parent);
  // Keeps Qt from reading a translated string as rich text if it happens to contain markup.
  made->setTextFormat(Qt::PlainText);
  made->setFont(f);
  made->setWordWrap(true);
  made->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QPalette palette = made->palette();
  palette.setColor(QPalette::WindowText, color);
  made->setPalette(palette);
  return made;
}

// Writes the help page out of the program's resources into the cache folder once, for the
// desktop's opener, which needs a file.
QString helpPageFile() {
  initScrollResources();
  const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                             .filePath(QStringLiteral("Kelvane/help"));
  // Each failure on the way returns an empty path, which the openHelp service takes as nothing to
  // open.
  if (!ensurePrivateFolder(folder)) return {};
  const QString path = QDir(folder).filePath(QStringLiteral("automatic-scrolling.html"));
  QFile source(QStringLiteral(":/scroll/help/automatic-scrolling.html"));
  if (!source.open(QIODevice::ReadOnly)) return {};
  const QByteArray page = source.readAll();
  // Compared in full, not just by existence: a page left by a different build, or one cut short by
  // a failed write, is written again, while an identical one is left alone.
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == page) return path;
  // Closed before the same path is opened for truncation below. Closing is harmless if the open
  // failed.
  existing.close();
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(page) != page.size()) return {};
  return path;
}

}  // namespace

void ScrollAXGuideState::setShowRestart(bool value) {
  // Signals real changes only, so the card does not redo its layout for a value it already shows.
  if (showRestart_ == value) return;
  showRestart_ = value;
  emit showRestartChanged();
}

// Callers can pass a struct of their own in place of these, since the controller and the free
// functions use only its fields. The new process is started detached, so it survives this one's
// quitting.
ScrollAXGuideServices ScrollAXGuideServices::live() {
  ScrollAXGuideServices s;
  s.scheduler = &Scheduler::system();
  s.access = SyntheticInputAccess::live();
  s.openHelp = [] {
    const QString page = helpPageFile();
    if (!page.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(page));
  };
  s.startProcess = [](const QString& executable, const QStringList& arguments) {
    return QProcess::startDetached(executable, arguments);
  };
  s.program = QCoreApplication::applicationFilePath();
  s.pid = QCoreApplication::applicationPid();
  s.quit = [] { QCoreApplication::quit(); };
  return s;
}

// Builds one column whose size follows its content: with the fixed-size constraint the card grows
// when the restart row appears. The state is captured by reference and must outlive the card; the
// controller sees to that by destroying the panel, and the card with it, in close while it still
// holds the state.
ScrollAXGuideCard::ScrollAXGuideCard(ScrollAXGuideState& state, std::function<void()> onOpenSettings,
                                     std::function<void()> onRestart, std::function<void()> onLater, ColorScheme scheme,
                                     QWidget* parent)
    : QWidget(parent), scheme_(scheme) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  // kMargin is the room around the card where the shadow falls, and the 24 is padding within it.
  // paintEvent insets by kMargin alone to find the card's edge.
  column->setContentsMargins(kMargin + 24, kMargin + 24, kMargin + 24, kMargin + 24);
  column->setSpacing(16);
  column->setSizeConstraint(QLayout::SetFixedSize);
  auto* badge = new Badge(scheme, this);
  column->addWidget(badge, 0, Qt::AlignHCenter);
  // The card's width less the padding of 24 on each side. Every row is fixed to it, so the wrapped
  // labels have a known width from which their height follows.
  const int inner = kCardWidth - 48;
  auto* title = label(text("desktop.screenshot.scroll.ax.title"), pixelFont(18, QFont::Bold),
                      pick(scheme, hex("#1B2532"), hex("#EAF0F7")), this);
  title->setFixedWidth(inner);
  column->addWidget(title);
  auto* body = label(text("desktop.screenshot.scroll.ax.body"), pixelFont(13, QFont::Normal),
                     pick(scheme, hex("#5B6B82"), hex("#A6B2C4")), this);
  body->setFixedWidth(inner);
  column->addWidget(body);
  open_ = new CapsuleButton(text("desktop.screenshot.scroll.ax.open"),
                            {pixelFont(14, QFont::Bold), ui::onBrandColor(), std::nullopt, true, 38},
                            std::move(onOpenSettings), this);
  open_->setFixedWidth(inner);
  column->addWidget(open_);

  // The hint and its button share one container so that a single visibility change shows or hides
  // both, along with their spacing.
  restartGroup_ = new QWidget(this);
  auto* group = new QVBoxLayout(restartGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(8);
  auto* hint = label(text("desktop.screenshot.scroll.ax.restartHint"), pixelFont(12, QFont::Normal),
                     pick(scheme, hex("#7C8AA0"), hex("#7E8BA0")), restartGroup_);
  hint->setFixedWidth(inner);
  group->addWidget(hint);
  restart_ = new CapsuleButton(text("desktop.screenshot.scroll.ax.restart"),
                               {pixelFont(13, QFont::Bold), pick(scheme, hex("#2767D6"), hex("#44B4DC")),
                                pick(scheme, hex("#EAF3FF"), hex("#44B4DC", 0.12)), false, 32},
                               std::move(onRestart), restartGroup_);
  restart_->setFixedWidth(inner);
  group->addWidget(restart_);
  column->addWidget(restartGroup_);
  restartGroup_->setVisible(state.showRestart());
  // The card is the connection's context, so the slot is dropped when the card is destroyed.
  connect(&state, &ScrollAXGuideState::showRestartChanged, this,
          [this, &state] { restartGroup_->setVisible(state.showRestart()); });

  later_ = new CapsuleButton(
      text("desktop.screenshot.scroll.ax.later"),
      {pixelFont(13, QFont::DemiBold), pick(scheme, hex("#5B6B82"), hex("#A6B2C4")), std::nullopt, false, 30},
      std::move(onLater), this);
  later_->setFixedWidth(inner);
  column->addWidget(later_);
}

void ScrollAXGuideCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const ui::KVShadowList shadow{{pick(scheme_, hex("#1B2532", 0.14), QColor(0, 0, 0, int(0.28 * 255))), 12, 0, 5}};
  // The colour is already the scheme's: drawn as given.
  ui::paintTokenShadow(p, card, 16, shadow, ColorScheme::light);
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  p.fillPath(shape, pick(scheme_, hex("#FFFFFF"), hex("#131A24")));
  p.setPen(QPen(pick(scheme_, hex("#E9EEF5"), QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.1f)), 1));
  p.drawPath(shape);
}

// Nothing is shown until show is called. A missing scheduler is replaced by the system one because
// schedulePoll uses it without a check.
ScrollAXGuideController::ScrollAXGuideController(QScreen* screen, std::function<void()> onGranted,
                                                 std::function<void()> onLater, bool showRestart,
                                                 int restartHintAfterPolls, ScrollAXGuideServices services)
    : screen_(screen),
      onGranted_(std::move(onGranted)),
      onLater_(std::move(onLater)),
      state_(std::make_unique<ScrollAXGuideState>(showRestart)),
      restartHintAfterPolls_(restartHintAfterPolls),
      services_(std::move(services)) {
  if (!services_.scheduler) services_.scheduler = &Scheduler::system();
}

ScrollAXGuideController::~ScrollAXGuideController() { close(); }

// Falls back to the primary screen, and with no screen to a fixed area. In that 1280 by 800 area
// QRect's centre is (639, 399), so a panel of 400 by 300 is placed at (439, 249).
QRect ScrollAXGuideController::centredFrame(QSize size) const {
  QScreen* screen = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
  const QRect visible = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  return QRect(QPoint(visible.center().x() - size.width() / 2, visible.center().y() - size.height() / 2), size);
}

// Does nothing while a panel is up. After close it can be called again and builds a new panel from
// the same state, so a restart row already revealed is there from the start.
void ScrollAXGuideController::show() {
  if (panel_) return;
  // The buttons' actions hold this guarded pointer rather than this, so a click that comes after
  // the controller is gone does nothing.
  const QPointer<ScrollAXGuideController> self(this);
  panel_ = std::make_unique<KVKeyPanel>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  panel_->setAttribute(Qt::WA_TranslucentBackground);
  panel_->setWindowTitle(text("desktop.screenshot.scroll.ax.title"));
  auto* layout = new QVBoxLayout(panel_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  host_ = new ScrollAXGuideCard(
      *state_,
      [self] {
        if (self) requestAccessibilityAccess(self->services_);
      },
      [self] {
        if (self) relaunchApplication(self->services_);
      },
      [self] {
        if (self) self->later();
      },
      ui::currentScheme(), panel_.get());
  layout->addWidget(host_);
  refitPanel();
  panel_->makeKeyAndOrderFront();
  // Filters events for the whole application, so Escape is caught whichever widget or window of it
  // receives the key. keyMonitor_ records the installation for close to undo.
  qApp->installEventFilter(this);
  keyMonitor_ = true;
  schedulePoll();
}

void ScrollAXGuideController::refitPanel() {
  if (!panel_ || !host_) return;
  // Brings the layout up to date before measuring, so that a row just shown or hidden counts in
  // the size.
  panel_->layout()->activate();
  const QSize size = host_->sizeHint();
  panel_->setGeometry(centredFrame(size));
  // Without a compositor the transparent margin would be black: the window is cut to the card.
  if (!desktopCompositing()) {
    // The mask follows the card's rounded edge, so the shadow in the margin is cut away as well.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size))
                             .adjusted(ScrollAXGuideCard::kMargin, ScrollAXGuideCard::kMargin,
                                       -ScrollAXGuideCard::kMargin, -ScrollAXGuideCard::kMargin),
                         16, 16);
    panel_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
  panel_->update();
}

// Can be called repeatedly, or without show having run. Raising the token comes first so that a
// poll still waiting in the scheduler finds itself outdated.
void ScrollAXGuideController::close() {
  ++pollToken_;
  if (keyMonitor_) {
    qApp->removeEventFilter(this);
    keyMonitor_ = false;
  }
  if (panel_) panel_->hide();
  // host_ only points at the card; the panel is its parent and deletes it on the next line.
  host_.clear();
  panel_.reset();
}

// A scheduled call is not cancelled but outdated: each carries the token of its time, and only the
// latest passes the check in pollTrust. A call scheduled with token 5 returns at once if close has
// since made it 6. This keeps a single chain of polls even after closing and showing again.
void ScrollAXGuideController::schedulePoll() {
  const int token = ++pollToken_;
  const QPointer<ScrollAXGuideController> self(this);
  services_.scheduler->schedule(std::chrono::seconds(1), [self, token] {
    if (self) self->pollTrust(token);
  });
}

void ScrollAXGuideController::pollTrust(int token) {
  if (!panel_ || token != pollToken_) return;
  // Either check is enough, and a service left empty counts as a no. The second is asked only when
  // the first fails.
  const bool posting = services_.access.postingAllowed && services_.access.postingAllowed();
  const bool trusted = posting || (services_.access.trusted && services_.access.trusted());
  if (trusted) {
    log(QStringLiteral("滚动截图辅助功能授权检测命中：cg=") +
        (posting ? QStringLiteral("true") : QStringLiteral("false")) +
        QStringLiteral(" ax=true（cg=false 即 preflight 缓存坑）"));
    // The owner closes and drops this guide from inside the call.
    const auto granted = onGranted_;
    // Calls the local copy because the member may be destroyed along with this object during the
    // call. Nothing of the object may be used afterwards, and no further poll is scheduled.
    if (granted) granted();
    return;
  }
  ++pollCount_;
  // Polls are a second apart, so a limit of 30 reveals the row after roughly half a minute. The
  // second condition makes this happen once. The card shows its row during setShowRestart, so
  // refitPanel, called after it, measures the larger size.
  if (pollCount_ >= restartHintAfterPolls_ && !state_->showRestart()) {
    state_->setShowRestart(true);
    log(QStringLiteral("滚动截图辅助功能轮询超 %1s 未命中，浮出重启兜底提示").arg(restartHintAfterPolls_));
    refitPanel();
  }
  schedulePoll();
}

// Shared by the Later button and the Escape key. The work is queued on this object, and the
// callback is copied before the call for the same reason as in pollTrust.
void ScrollAXGuideController::later() {
  // After the click or key has been handled: the owner removes the card from inside the call.
  const QPointer<ScrollAXGuideController> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        const auto later = self->onLater_;
        if (later) later();
      },
      Qt::QueuedConnection);
}

// Takes Escape only while a panel is up, and leaves every other event to its receiver. Qt offers a
// key press first to the window and then to the widget; returning true at the first stop keeps one
// press from asking twice.
bool ScrollAXGuideController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && panel_ &&
      (watched->isWidgetType() || watched->isWindowType())) {
    later();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// The immediate answer is only logged. The help page opens whatever it was, and a grant is noticed
// by the next poll rather than here.
void requestAccessibilityAccess(const ScrollAXGuideServices& services) {
  const bool immediate = services.access.request && services.access.request();
  log(QStringLiteral("滚动截图辅助功能授权请求（immediate=") +
      (immediate ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("），已深链系统设置"));
  if (services.openHelp) services.openHelp();
}

void relaunchApplication(const ScrollAXGuideServices& services) {
  log(QStringLiteral("滚动截图辅助功能引导：用户选择重启 Kelvane 使授权生效"));
  // No start function, an empty program path and a failed start are treated alike and logged as a
  // warning. The process id goes into the new process's arguments.
  if (!services.startProcess || services.program.isEmpty() ||
      !services.startProcess(services.program, relaunchArguments(services.pid)))
    appLog(KVLogLevel::warn, QStringLiteral("滚动截图辅助功能引导：无法启动新进程 ") + services.program,
           QStringLiteral("screenshot"));
  if (services.quit) services.quit();
}

}  // namespace kelvane
