/*
 * Keeps the sink in a function-local static, so it exists whenever the first warning or
 * replacement comes.
 */
#include "ui_log.h"

#include <QDebug>

namespace kelvane::ui {

namespace {
UiLogSink& sink() {
  static UiLogSink s;
  return s;
}
}  // namespace

void setUiLogSink(UiLogSink s) { sink() = std::move(s); }

void uiLogWarning(const QString& message) {
  if (sink())
    sink()(message);
  else
    qWarning().noquote() << "[ui]" << message;
}

}  // namespace kelvane::ui
