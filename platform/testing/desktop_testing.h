// Helpers for tests that need a desktop: a temporary home, a private D-Bus daemon, the X display of
// scripts/x11-session, xdotool and screenshots under build/screenshots/<topic>/.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "file_environment.h"
#include "test_requirements.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QWidget;

// Readable test failures for Qt strings and byte arrays.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }

namespace kelvane::test {

// Desktop tests wait up to 60 s for a window to be exposed (QTest::qWaitForWindowExposed(w, 60000)):
// the wait ends with the event, and Qt's default limit of 5 s was too short for an X server and a
// window manager shared by many sessions on two loaded processors.

// One application object of type App (QCoreApplication, QGuiApplication or QApplication) for the
// cases of the file that registers it: made when one of them starts, not when they are only listed,
// and deleted before exit so that what it holds (fonts among it) is released. `prepare` runs just
// before it is made (a program whose home must be set first). Use at namespace scope, without
// `inline`, so that each file that includes a header with it registers its own:
//   const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("name");
template <class App>
bool addApplicationEnvironment(const char* name, std::function<void()> prepare = {}, const char* file = __BASE_FILE__) {
  class Environment : public ::testing::Environment {
   public:
    Environment(const char* program, std::function<void()> before) : prepare_(std::move(before)) {
      std::strncpy(name_, program, sizeof name_ - 1);
    }
    void SetUp() override {
      if (prepare_) prepare_();
      if (!QCoreApplication::instance()) app_ = new App(argc_, argv_);
    }
    void TearDown() override {
      delete app_;
      app_ = nullptr;
    }

   private:
    std::function<void()> prepare_;
    char name_[64] = {};
    int argc_ = 1;
    char* argv_[2] = {name_, nullptr};
    App* app_ = nullptr;
  };
  return addFileEnvironment(new Environment(name, std::move(prepare)), file);
}

// A fresh home folder: HOME and the XDG folders (config, data, state, cache, runtime) inside it.
class TemporaryHome {
 public:
  TemporaryHome();
  // Puts the variables into this process's environment; the destructor restores the old values.
  void apply();
  ~TemporaryHome();

  QString path() const { return dir_.path(); }
  QString at(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
  // The current environment with this home's variables, for child processes.
  QProcessEnvironment environment() const;
  QString logFolder() const { return at(QStringLiteral("state/Kelvane/Logs")); }
  QString runtimeFolder() const { return at(QStringLiteral("runtime")); }

 private:
  std::map<QString, QString> variables() const;
  QTemporaryDir dir_;
  std::map<QByteArray, std::optional<QByteArray>> saved_;
};

// One home for the whole test program, applied on first use and kept to the end: the program's
// logger writes into the log folder it saw first, so tests that read the log share one home.
TemporaryHome& programHome();

// A dbus-daemon of the test's own (no service activation), for tests that own well-known names.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  bool started() const { return !address_.isEmpty(); }
  QString address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

// Runs `program` (the key-grabber helper) so that another X client holds `letter` with `modifiers`
// (such as "ctrl+alt") while this object lives; answer() is the first line it printed.
class KeyGrabber {
 public:
  KeyGrabber(const QString& program, const QString& letter, const QString& modifiers);
  ~KeyGrabber();
  QByteArray answer() const { return answer_.trimmed(); }

 private:
  QProcess process_;
  QByteArray answer_;
};

// Empty when DISPLAY names a reachable X server, else what is missing, for KELVANE_REQUIRE: the
// tests labelled x11 run under scripts/x11-session.
std::string missingDesktopSession();

// xcompmgr for the lifetime of the object; compositing is on once it owns the manager selection.
class Compositor {
 public:
  Compositor();
  // Stops it and waits until compositing is off again.
  ~Compositor();
  // Waits until compositing is on.
  bool running();

 private:
  QProcess process_;
};

// Runs xdotool with `arguments`; true on exit status 0.
bool xdotool(const QStringList& arguments);

// Call before the first key of a session that the window manager must take (Alt+F4). The first key
// xdotool types switches the X server's keyboard to the XTEST device, which the server announces as
// a new keymap; the window manager then lets go of all its key grabs and takes them again, and a
// key that comes meanwhile goes to the focused window instead (Alt+F4 closes nothing). This types a
// lone Shift, which nothing binds, and waits until the window manager has answered a request sent
// after it, so it has handled the keymap change and holds its grabs again. True once it has.
bool windowManagerKeysReady(int timeoutMs = 20000);

// Where an X window (its id as xdotool prints it) stands on the root window, and its size, as
// xwininfo tells; empty when it cannot be read.
QRect windowGeometry(const QString& window);

// build/screenshots/<topic>/<name>.png, its folder made.
QString screenshotPath(const QString& topic, const QString& name);
// Saves what `window` shows on screen; true when a PNG was written.
bool saveWindowScreenshot(QWidget* window, const QString& topic, const QString& name);
// True when a visible label inside `within` shows `text` whole: nothing cut, every wrapped line
// inside the label and the label inside `within`.
bool showsTextWhole(QWidget* within, const QString& text);

// Reads the whole file as UTF-8; empty when it cannot be read.
QString readText(const QString& path);

// A small PNG file whose header claims `width` x `height` pixels (its one row of data does not
// fill them): what a reader sees of a huge picture before it allocates anything.
QByteArray pngClaimingSize(quint32 width, quint32 height);

// The same for a 16 x 16 AVIF (a HEIF file): its image spatial extents claim the size.
QByteArray avifClaimingSize(quint32 width, quint32 height);

// A square PNG of `side` pixels for a fake service to hand out: a diagonal gradient whose hue
// follows `number` (shifted by `hueShift` degrees), faded when `faded`, with number + 1 written in
// white, `fontPixels` high, in its middle.
std::string numberedPicture(int number, int side, int fontPixels, int hueShift = 0, bool faded = false);

// While alive, a process running as root acts as an ordinary user (effective uid 65534), so that
// file permissions refuse it as they refuse anyone; does nothing for an ordinary user. Blocking
// calls only: every thread of the process changes with it.
class ActingAsOrdinaryUser {
 public:
  ActingAsOrdinaryUser();
  ~ActingAsOrdinaryUser();
  ActingAsOrdinaryUser(const ActingAsOrdinaryUser&) = delete;
  ActingAsOrdinaryUser& operator=(const ActingAsOrdinaryUser&) = delete;

 private:
  bool switched_ = false;
};

// The text of every kelvane-*.log file in `folder`, oldest day first.
QString readLogFiles(const QString& folder);
// Waits for this process's queued log lines, then reads the home's log files.
QString loggedText(const TemporaryHome& home);

// Polls `condition` while running the event loop, until it holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Where the X server has the top-level `window` now: its area on the root window, empty when the
// server cannot be asked.
QRect serverGeometry(const QWidget* window);

// "640x480 at 10,20", for the messages of a failed check on where a window is.
inline std::string rectText(const QRect& r) {
  return QString("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

// Waits until `window` is `size` on the X server and Qt has it where the server does. A window
// resized once shown (a viewer fits itself to the document it loads) gets its new frame from the
// window manager some time later: until then the server still has the old frame, and the notice of
// where the window was first put can reach Qt after the resize was asked for and take Qt's geometry
// back to that frame. A pointer aimed from Qt's geometry before this holds may land off the window.
bool waitForWindowPlaced(const QWidget* window, QSize size, int timeoutMs = 10000);

}  // namespace kelvane::test
