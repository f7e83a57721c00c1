// The account tab and the account sheets as the main window makes them: over the program's account
// session and shell state, with the message centre's relative times, the cloud image wallet's
// points and the feedback area's support page.
#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "shell_state.h"
#include "theme.h"

namespace kelvane {

class KVAccountSessionModel;

// The account tab's pane; it follows the shell's request to show the devices.
QWidget* makeAccountSettingsPane(KVAccountSessionModel& session, AppShellState& shell, ui::ThemeWatcher* theme);

// The content of `sheet`, for the frame the console draws it in; `close` sets the sheet to none.
QWidget* makeAccountSheetContent(KVAccountSheet sheet, KVAccountSessionModel& session, std::function<void()> close,
                                 ui::ThemeWatcher* theme);

// The points a deletion forfeits: available and frozen of the cloud image wallet; none when the
// wallet cannot be read.
QCoro::Task<std::optional<qint64>> walletPoints();

}  // namespace kelvane
