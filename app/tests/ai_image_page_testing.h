// The main window with the cloud image page over the program's own account session (its cookie in
// gnome-keyring on a private bus) and the live cloud image client, both against the fake API
// server with its event streams, for the page's desktop tests: clicks through the X server, the
// schemes, screenshots and the server's request log. restart() ends the page's model, cache and
// window and makes them again over the same cache folder and server, as the program started anew
// finds them.
#pragma once

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>

#include "../../ai/views/tests/ai_views_testing.h"
#include "account_console_testing.h"
#include "ai_account_profile.h"
#include "ai_image_cache.h"
#include "ai_image_view.h"
#include "ai_image_view_model.h"
#include "ai_image_window_layer.h"
#include "fake_ai_api.h"
#include "fake_ai_events.h"
#include "sidebar.h"

namespace kelvane::test {

inline constexpr int kWaitMs = 60000;

inline constexpr const char* kSignedOutConfig = R"({"enabled": true, "gate": {"state": "login_required"}})";
inline constexpr const char* kReadyConfig = R"({"enabled": true, "gate": {"state": "ready"}})";

// A click at a point of `widget` through the X server, as the pointer would.
// The point is given to xdotool in the top-level window's own coordinates: right after a window
// shows, the window manager may still be moving it, and a screen position worked out from Qt's
// idea of where the window is could land on another widget (on a busy machine it hit the sidebar's
// logo, which opens the web site).
inline bool click(QWidget* widget, QPoint at = {}) {
  QWidget* top = widget->window();
  const QPoint inTop = widget->mapTo(top, at.isNull() ? widget->rect().center() : at);
  const bool sent = test::xdotool({"mousemove", "--window", QString::number(top->winId()), QString::number(inTop.x()),
                                   QString::number(inTop.y()), "click", "1"});
  QCoreApplication::processEvents();
  return sent;
}

inline const char* schemeName(ui::ColorScheme scheme) { return scheme == ui::ColorScheme::dark ? "dark" : "light"; }

// The main window with the cloud image feature of the fake service: the program's gate over the
// live client, following the account session, and the page's view model over the live client.
struct CloudPageWindow {
  explicit CloudPageWindow(test::Keyring& keyring, const std::string& fixture = "{}")
      : app(keyring), events(app.server), ai(app.server, fixture) {
    ai.setConfig(kSignedOutConfig);
    account = std::make_unique<AIAccountSessionProfile>(*app.session);
    makeModel();
    KVAccountSession* source = app.session;
    app.gate.activate(source, &KVAccountSession::changed, [source] { return source->isSignedIn(); });
  }
  ~CloudPageWindow() { app.console.reset(); }

  bool open() {
    ConsoleServices services = test::ConsoleModels::services();
    services.aiImageModel = model.get();
    services.aiAccount = account.get();
    app.console = std::make_unique<ConsoleView>(*app.vm, *app.manager, nullptr, app.shell, app.gate,
                                                std::move(services), app.theme.get());
    app.console->resize(1180, 780);
    app.console->show();
    app.console->activateWindow();
    return QTest::qWaitForWindowExposed(app.console.get(), kWaitMs) &&
           waitUntil([&] { return app.gate.isEnabled(); }, kWaitMs);
  }
  // The window, the page's model and its cache end (their streams with them); new ones are made
  // over the same cache folder, and the window opens again.
  bool restart() {
    app.console.reset();
    model.reset();
    cache.reset();
    makeModel();
    return open();
  }
  void useScheme(ui::ColorScheme scheme) {
    app.theme->pinScheme(scheme);
    ui::ThemeWatcher::shared().pinScheme(scheme);
    QCoreApplication::processEvents();
  }
  bool shot(const QString& name, const QString& shots = QStringLiteral("ai/page-root")) {
    app.console->repaint();
    QCoreApplication::processEvents();
    return test::saveWindowScreenshot(app.console.get(), shots, name);
  }
  SidebarRow* cloudRow() const {
    for (SidebarRow* row : app.console->sidebar()->rows())
      if (row->feature() == KVFeature::aiImage) return row;
    return nullptr;
  }
  AIImageView* page() const { return app.console->aiImagePage(); }
  AIImageWindowLayer* layer() const { return app.console->aiImageLayer(); }
  std::size_t requests(const std::string& method, const std::string& path) const {
    std::size_t found = 0;
    for (const auto& request : app.server.requests())
      if (request.method == method && request.path == path) ++found;
    return found;
  }

  test::AccountConsole app;
  // The event streams answer before the other cloud image routes.
  test::FakeAIEvents events;
  test::FakeAIApi ai;
  QTemporaryDir folder;
  std::unique_ptr<AIImageCache> cache;
  std::unique_ptr<AIAccountSessionProfile> account;
  std::unique_ptr<AIImageViewModel> model;

 private:
  void makeModel() {
    cache =
        std::make_unique<AIImageCache>(folder.path() + QStringLiteral("/AIImage"), 1 << 24, 50, AIImageFetcher::live());
    AIImageViewModel::Parts parts;
    parts.gate = &app.gate;
    parts.client = AIImageClient::live();
    parts.cache = cache.get();
    parts.account = account.get();
    model = std::make_unique<AIImageViewModel>(std::move(parts));
  }
};

}  // namespace kelvane::test
