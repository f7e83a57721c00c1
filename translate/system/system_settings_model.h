// SystemTranslateSettingsModel: the model of the settings pane that lists the system translation
// service's languages. It loads and sorts the rows (the default target first, then English, then
// the rest by name), asks the service to download one row at a time through the preparation
// driver the pane hosts, turns the driver's events into each row's activity, and re-reads the
// states every 2 s while downloads it started are still running, and whenever the program becomes
// active. Main thread only; every published field has its signal.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "clock.h"
#include "log.h"
#include "system_languages.h"
#include "task_host.h"
#include "translate_controller.h"

namespace kelvane {

class SystemTranslateSettingsModel : public QObject {
  Q_OBJECT
 public:
  enum class RowActivity { idle, confirming, downloading, failed };
  static constexpr std::chrono::milliseconds kPollInterval{2000};

  struct Services {
    std::shared_ptr<SystemTranslation> service;
    Scheduler* scheduler = nullptr;
    // The target the user last chose for screenshots, the system's preferred languages, and the
    // interface language the rows are named in.
    std::function<std::optional<QString>()> savedTarget;
    std::function<QStringList()> preferredLanguages;
    std::function<QString()> displayLocale;
    std::function<void(KVLogLevel, const QString&)> log;

    static Services live();
  };

  explicit SystemTranslateSettingsModel(Services services, QObject* parent = nullptr);
  ~SystemTranslateSettingsModel() override;

  bool loading() const { return loading_; }
  const QList<KVSystemTranslateLanguage>& rows() const { return rows_; }
  RowActivity activity(const QString& id) const { return activity_.value(id, RowActivity::idle); }
  const QHash<QString, RowActivity>& activities() const { return activity_; }
  const std::optional<TranslatePrepareRequest>& request() const { return request_; }
  bool isBusy() const { return request_.has_value(); }
  const std::optional<QString>& requestRowID() const { return requestRowID_; }
  const QSet<QString>& watching() const { return watching_; }
  bool polling() const { return poll_ != nullptr; }
  const std::optional<KVLanguage>& defaultTarget() const { return defaultTarget_; }

  // Loads and sorts the rows; `loading` turns false when done.
  QCoro::Task<> load();
  // Re-reads the loaded rows' states in place (no new rows, no new order); installed rows are no
  // longer watched and leave `downloading`.
  QCoro::Task<> refresh();
  // Asks the service to download the row's language (paired with its partner); a row without a
  // partner fails at once, and nothing happens while another request is in flight.
  void startDownload(const KVSystemTranslateLanguage& row);
  // The pane's driver's events; those of another request are dropped.
  void handle(const TranslatePrepareRequest& request, const TranslatePrepareEvent& event);
  // Awaits the row's installation: polls every 2 s until no watched row is left.
  void watch(const QString& id);
  // The pane left the screen: polling and the request end, confirming rows turn idle.
  void stop();

  // 0 for the default target, 1 for English, 2 for the rest.
  int sortGroup(const KVLanguage& language) const;
  bool sortsBefore(const KVSystemTranslateLanguage& a, const KVSystemTranslateLanguage& b) const;
  // The distribution and its version, as the system names itself; shown only.
  static QString systemVersionText();

 signals:
  void loadingChanged();
  void rowsChanged();
  void activityChanged();
  void requestChanged();

 private:
  void setActivity(const QString& id, RowActivity activity);
  void setRequest(std::optional<TranslatePrepareRequest> request);
  void log(KVLogLevel level, const QString& message) const;

  Services services_;
  bool loading_ = true;
  QList<KVSystemTranslateLanguage> rows_;
  QHash<QString, RowActivity> activity_;
  std::optional<TranslatePrepareRequest> request_;
  std::optional<QString> requestRowID_;
  QSet<QString> watching_;
  TranslateCancel poll_;
  QList<KVLanguage> supported_;
  std::optional<KVLanguage> defaultTarget_;
};

}  // namespace kelvane
