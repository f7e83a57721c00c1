/*
 * Builds the account pane and the sheets' contents, and joins them to the shell, session, wallet
 * and desktop through callbacks. A sheet asked for in the pane becomes shell state, and
 * makeAccountSheetContent turns such a state value into a widget. The session and shell are held
 * by reference, so both must outlive the widgets.
 */
#include "account_screens.h"

#include <QDateTime>
#include <QDesktopServices>

#include "account_session.h"
#include "account_settings_pane.h"
#include "account_sheets.h"
#include "ai_image_client.h"
#include "feedback_view_parts.h"
#include "login_form_fields.h"
#include "message_renderer.h"

namespace kelvane {

// With 120 available and 30 frozen the result is 150; an empty wallet that was read gives 0, which
// is distinct from nullopt.
QCoro::Task<std::optional<qint64>> walletPoints() {
  // A local of the coroutine, so the client stays alive while the request is suspended.
  const AIImageClient client = AIImageClient::live();
  const AIResult<AIWallet> wallet = co_await client.wallet();
  if (!wallet) co_return std::nullopt;
  co_return wallet->balance.available + wallet->balance.frozen;
}

QWidget* makeAccountSettingsPane(KVAccountSessionModel& session, AppShellState& shell, ui::ThemeWatcher* theme) {
  AccountSettingsPane::Inputs inputs;
  inputs.openSheet = [&shell](AccountPaneSheet sheet) {
    switch (sheet) {
      case AccountPaneSheet::avatar: shell.setAccountSheet(KVAccountSheet::avatar); break;
      case AccountPaneSheet::rebind: shell.setAccountSheet(KVAccountSheet::rebind); break;
      case AccountPaneSheet::deleteAccount: shell.setAccountSheet(KVAccountSheet::deleteAccount); break;
    }
  };
  inputs.pendingDevicesFocus = [&shell] { return shell.pendingDevicesFocus(); };
  inputs.consumeDevicesFocus = [&shell] { shell.setPendingDevicesFocus(false); };
  // The clock is read on each call, so a later refresh measures from its own moment.
  inputs.relativeTime = [](qint64 seconds) {
    return message_renderer::relativeTime(seconds, QDateTime::currentDateTime());
  };
  auto* pane = new AccountSettingsPane(session, std::move(inputs), theme);
  // With the pane as receiver, the connection ends when the pane is destroyed.
  QObject::connect(&shell, &AppShellState::pendingDevicesFocusChanged, pane, &AccountSettingsPane::followDevicesFocus);
  return pane;
}

QWidget* makeAccountSheetContent(KVAccountSheet sheet, KVAccountSessionModel& session, std::function<void()> close,
                                 ui::ThemeWatcher* theme) {
  switch (sheet) {
    case KVAccountSheet::avatar: return new AccountAvatarPicker(session, std::move(close), theme);
    case KVAccountSheet::rebind:
      return new AccountRebindSheet(session, std::move(close), theme, [] { return developmentCodesAllowed(); });
    case KVAccountSheet::signOut: return new AccountSignOutSheet(session, std::move(close), theme);
    case KVAccountSheet::deleteAccount: {
      AccountDeleteSheet::Inputs inputs;
      // The wallet is requested only when the sheet calls this.
      inputs.aiPoints = [] { return walletPoints(); };
      inputs.supportPage = feedback_views::supportPageUrl();
      inputs.openUrl = [](const QUrl& page) { return QDesktopServices::openUrl(page); };
      return new AccountDeleteSheet(session, std::move(close), std::move(inputs), theme);
    }
  }
  // Reached only for a value outside the cases above.
  return nullptr;
}

}  // namespace kelvane
