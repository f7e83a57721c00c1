// The one model object behind the cloud image page: every view of the page reads its state and
// every user action of the page is one of its operations. It owns the store of conversations and
// turns, the points wallet and the vectorisation controller, and forwards their change signals (and
// the feature gate's) as its own changed(). This file holds the page's state and its construction
// and the small services the page's operations share: the toast queue, the elapsed drawing time,
// the conversation search and the install id. GUI thread only; every flow it starts holds it
// through a QPointer; toasts and searches wait on the injectable scheduler.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ai_account_profile.h"
#include "ai_catalog_records.h"
#include "ai_feature_gate.h"
#include "ai_image_cache.h"
#include "ai_image_client.h"
#include "ai_image_store.h"
#include "ai_reference_preprocessor.h"
#include "ai_sse_client.h"
#include "ai_vector_controller.h"
#include "ai_wallet_store.h"
#include "cancel_token.h"
#include "clock.h"

namespace kelvane {

struct AIToast {
  enum class Kind { success, info, warning, error };
  // The file that the toast's action button shows in the file manager.
  struct Reveal {
    QUrl file;
    bool operator==(const Reveal&) const = default;
  };
  QUuid id;
  Kind kind = Kind::info;
  QString text;
  std::optional<QString> detail;
  std::optional<QString> actionTitle;
  std::optional<Reveal> action;
  bool operator==(const AIToast&) const = default;
};

struct AIEchoRef {
  QImage thumbnail;  // null when none
  std::optional<QString> thumbURL;
  std::optional<AIRefInput> input;
  bool expired = false;
  bool fromResult = false;
  bool operator==(const AIEchoRef&) const = default;
};

// The user's side of a turn as sent, with the request used again by a retry.
struct AIUserEcho {
  QString text;
  std::optional<qint64> templateId;
  std::optional<QString> templateName;
  std::optional<QString> templateIcon;
  std::vector<AIEchoRef> refs;
  WallTime sentAt;
  AITurnDraft draft;
  bool operator==(const AIUserEcho&) const = default;
};

struct AILightboxState {
  QString turnKey;
  qint64 index = 0;
  bool showOriginal = false;
  bool operator==(const AILightboxState&) const = default;
};

struct AIComposerRef {
  enum class Source { upload, result, sample };
  enum class Status { preparing, uploading, ready };
  QUuid id;
  Source source = Source::upload;
  Status status = Status::preparing;
  std::optional<AIRefInput> input;
  QImage thumbnail;
  std::optional<QString> thumbURL;
  QString name;
  std::optional<QUrl> sourceURL;
  bool vectorUpload = false;
  bool operator==(const AIComposerRef&) const = default;
};

struct AIComposerDraft {
  QString text;
  std::optional<qint64> templateId;
  std::vector<AIComposerRef> refs;
  AIRatio ratio = AIRatio::autoRatio;
  qint64 count = 1;
  bool paramsTouched = false;
  bool operator==(const AIComposerDraft&) const = default;
};

// What a vectorisation confirmation asks for (the payload of the vectorConfirm sheet).
struct AIVectorConfirmRequest {
  QString keyPrefix;
  QString ack;
  std::optional<AIRefInput> ref;
  bool resend = false;
  bool operator==(const AIVectorConfirmRequest&) const = default;
};

// The modal sheets of the page, one at a time.
struct AIModal {
  struct Save {
    AIImageInfo image;
    std::optional<QString> sessionId;
    bool operator==(const Save&) const = default;
  };
  struct Report {
    QString imageId;
    bool operator==(const Report&) const = default;
  };
  struct Portrait {
    std::vector<QUuid> refIds;
    bool operator==(const Portrait&) const = default;
  };
  struct DeleteSession {
    AISessionInfo session;
    bool operator==(const DeleteSession&) const = default;
  };
  struct VectorConfirm {
    AIVectorConfirmRequest request;
    bool operator==(const VectorConfirm&) const = default;
  };
  struct ServiceInfo {
    bool operator==(const ServiceInfo&) const = default;
  };
  struct WithdrawCrossBorder {
    bool operator==(const WithdrawCrossBorder&) const = default;
  };
  std::variant<Save, Report, Portrait, DeleteSession, VectorConfirm, ServiceInfo, WithdrawCrossBorder> sheet;

  // "save:<imageId>", "report:<imageId>", "portrait", "delete:<sessionId>", "vectorConfirm:<keyPrefix>",
  // "serviceInfo", "withdrawCrossBorder".
  QString id() const;
  bool operator==(const AIModal&) const = default;
};

enum class AIGateKind { login, phone, region, suspended };

// A turn held back until the user answers a sheet: the draft, its echo and the composer to restore.
struct AIHeldTurn {
  AITurnDraft draft;
  std::optional<AIUserEcho> echo;
  std::optional<AIComposerDraft> restore;
};

class AIImageViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kToastShort{4000};
  static constexpr std::chrono::milliseconds kToastLong{6000};
  static constexpr std::size_t kMaxToasts = 3;
  static constexpr std::chrono::milliseconds kSearchDelay{300};
  static constexpr qint64 kSearchPage = 50;

  // What the view model is made of. Without a cache the shared one, without a streamer the event
  // stream client of the program (watchdog 45 s tested every second, back-off 1, 2, 4, 8, 15 s).
  struct Parts {
    AIImageFeatureGate* gate = nullptr;
    AIImageClient client;
    AIImageCache* cache = nullptr;
    std::optional<AITurnStreamer> streamer;
    const Clock* clock = nullptr;    // none: the system's
    Scheduler* scheduler = nullptr;  // none: the system's
    // The signed-in account; none: the one activate() is given (nobody signed in until then).
    AIAccountProfileSource* account = nullptr;
    // The zone of the day groups; none: the system's.
    std::optional<QTimeZone> zone;
    // Shows files selected in the file manager; none: revealInFileManager.
    std::function<void(const QStringList& paths)> reveal;
    // Speaks a text to assistive technologies; none: the UI kit's announcement.
    std::function<void(const QString& text)> announce;
  };

  explicit AIImageViewModel(Parts parts, QObject* parent = nullptr);
  ~AIImageViewModel() override;
  // The program's view model: the shared gate, the live client, the shared cache.
  static AIImageViewModel& shared();

  // The published state: every change of it is told by changed().
  struct Published {
    std::optional<AICatalog> catalog;
    QString searchQuery;
    std::vector<AISessionInfo> searchResults;
    AIComposerDraft composer;
    qint64 slashIndex = 0;
    bool slashDismissed = false;
    qint64 focusToken = 0;
    std::map<QString, AIUserEcho> echoes;
    std::map<QString, WallTime> drawStarts;
    bool consentAccepted = false;
    bool consentSubmitting = false;
    bool chatQuotaExhausted = false;
    bool crossBorderAcceptedLocally = false;
    bool crossBorderDemanded = false;
    bool withdrawSubmitting = false;
    std::optional<AIModal> modal;
    std::optional<AILightboxState> lightbox;
    bool walletPanelOpen = false;
    std::vector<AIToast> toasts;  // oldest first
    bool dropTargeted = false;
    bool operator==(const Published&) const = default;
  };
  // The page's own bookkeeping, not drawn.
  struct Held {
    std::map<QString, AITurnPhase> lastPhases;
    std::optional<QString> loadedCatalogVersion;
    bool sessionsLoaded = false;
    bool portraitRememberedLocally = false;
    std::optional<AIHeldTurn> pendingPortraitResend;
    std::optional<AIHeldTurn> pendingCrossBorderResend;
    std::map<QUuid, std::pair<QString, AIPreparedReference>> pendingCrossBorderUploads;
    std::map<QUuid, std::tuple<QString, AIComposerRef::Source, AIVectorPreparedSource>> pendingCrossBorderVectorUploads;
    std::optional<AIHeldTurn> pendingVectorResend;
    std::map<QString, AITurnUIState> lastTurnStates;
    // The account the page last followed: the masked phone number of the profile, none when signed
    // out; unset before activation.
    std::optional<std::optional<QString>> followedAccount;
  };

  AIImageFeatureGate& gate() const { return *gate_; }
  const AIImageClient& client() const { return client_; }
  AIWalletStore& wallet() const { return *wallet_; }
  AIImageStore& store() const { return *store_; }
  AIVectorController& vectorController() const { return *vectorController_; }
  const Clock& clock() const { return clock_; }
  Scheduler& scheduler() const { return scheduler_; }
  const QTimeZone& zone() const { return zone_; }
  // The signed-in profile as the account source has it now.
  std::optional<KVAccountEntitlement> accountProfile() const { return account_ ? account_->profile() : std::nullopt; }
  void announce(const QString& text) const { announce_(text); }
  void reveal(const QStringList& paths) const { reveal_(paths); }
  const Published& published() const { return published_; }
  Held& held() { return held_; }
  // Changes the published state and tells it.
  void publish(const std::function<void(Published&)>& change);

  // Set by the page root to open sign-in and the phone binding.
  std::function<void()> onLogin = [] {};
  std::function<void()> onBindPhone = [] {};

  // The objects whose changes are forwarded, in the order of their subscriptions.
  std::vector<const QObject*> forwardedSources() const { return forwarded_; }

  // Appends a toast (the oldest beyond three are dropped) and removes it after `duration`.
  void pushToast(AIToast::Kind kind, const QString& text, std::chrono::milliseconds duration);
  // Whole seconds since the turn entered drawing; 0 without a start or below one second.
  qint64 drawElapsed(const QString& turnKey, WallTime now) const;
  // Restarts the conversation search after searchQuery changed: an empty query clears the
  // results; otherwise the search runs after a short pause and applies only while the query is
  // still its own.
  void runSearch();
  bool searchRunning() const { return searchToken_.has_value() && !searchToken_->cancelled(); }

  // The signed-in account: another account than the cache's empties the store and the cache; none
  // (signed out) resets the store.
  void accountChanged(const std::optional<QString>& phoneMask);

  // The first call follows the gate's configuration, the store's turns and toast signal and the
  // account's profile (each delivered later from the event loop, the first three once at once for
  // their current state); later calls do nothing.
  void activate(AIAccountProfileSource& account);
  bool activated() const { return activated_; }

 signals:
  void changed();

 private:
  friend struct AIImageViewModelFlows;

  std::unique_ptr<AIVectorController> vectorController_;
  AIImageFeatureGate* gate_;
  AIImageClient client_;
  std::unique_ptr<AIWalletStore> wallet_;
  std::shared_ptr<const AISSEClient> sse_;
  std::unique_ptr<AIImageStore> store_;
  const Clock& clock_;
  Scheduler& scheduler_;
  Published published_;
  Held held_;
  std::vector<QMetaObject::Connection> cancellables_;
  std::vector<const QObject*> forwarded_;
  std::optional<KVCancelToken> searchToken_;
  std::vector<Scheduler::TaskId> toastTimers_;
  QPointer<AIAccountProfileSource> account_;
  QTimeZone zone_;
  std::function<void(const QStringList&)> reveal_;
  std::function<void(const QString&)> announce_;
  bool activated_ = false;
};

// The install id sent with consent requests: the lower-case hyphenated UUID stored under
// "ai.kelvane.aiimage.installId.v1", made and stored when absent or empty.
QString installIdentifier();

}  // namespace kelvane
