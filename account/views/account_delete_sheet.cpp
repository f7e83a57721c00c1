/*
 * Walks the user through deleting the account on four stacked pages: confirm, final question, done
 * and failed. The first show loads what would be lost, and the confirm page needs the typed word
 * and the tick before the final page opens. step_, busy_, consequences_ and failMessage_ are the
 * shared state; refresh() turns them into what the pages show, so it must follow a change to them.
 * The coroutines check the sheet after waiting, because it may be gone by then.
 */
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "account_parts.h"
#include "account_session.h"
#include "account_sheets.h"
#include "buttons.h"
#include "danger_controls.h"
#include "formatters.h"
#include "l10n.h"
#include "symbols.h"
#include "text.h"
#include "views_paint.h"

namespace kelvane {

using namespace account_views;

namespace {

constexpr Tone kHighlightText{"#912018", "#FDA29B"};
constexpr Tone kHighlightFill{"#FEE4E2", "#F97066", 1.0, 0.14};
constexpr Tone kLoadingBar{"#EFF3F9", "#212C3A"};

// NFC of a text through ICU; the text as it stands when ICU refuses it.
QString composed(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  // QChar and UChar are both 16-bit UTF-16 units, so the cast only renames the type. The
  // constructor copies the text.
  const icu::UnicodeString source(reinterpret_cast<const UChar*>(text.utf16()), text.size());
  const icu::UnicodeString result = nfc->normalize(source, status);
  if (U_FAILURE(status)) return text;
  return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

// Spaces and tabs off both ends; newlines and other blanks stay.
QString trimSpacesAndTabs(const QString& text) {
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  // start and end bound a half-open range: two spaces, "ab" and a tab give 2 and 4. For a text of
  // blanks alone they meet and the result is empty.
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// A stack of a page's widgets, leading, 16 apart.
QVBoxLayout* pageColumn(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  return column;
}

// The dot and the text of one consequence; highlighted on the danger tint.
class ConsequenceRow : public QWidget {
 public:
  ConsequenceRow(const QString& text, bool highlighted, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), highlighted_(highlighted), theme_(theme) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(highlighted ? 8 : 0, highlighted ? 6 : 0, highlighted ? 8 : 0, highlighted ? 6 : 0);
    row->setSpacing(8);
    row->addWidget(new ToneLabel(QStringLiteral("\u00B7"), 14, QFont::Normal,
                                 highlighted ? kHighlightText : kSecondaryText, theme, this),
                   0, Qt::AlignTop);
    text_ = new ToneLabel(text, 14, highlighted ? QFont::Medium : QFont::Normal,
                          highlighted ? kHighlightText : kPrimaryText, theme, this);
    text_->setWordWrap(true);
    row->addWidget(text_, 1, Qt::AlignTop);
  }
  QString text() const { return text_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!highlighted_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), 6), kHighlightFill.in(theme_->scheme()));
  }

 private:
  bool highlighted_;
  ui::ThemeWatcher* theme_;
  ToneLabel* text_ = nullptr;
};

class LoadingBar : public QWidget {
 public:
  LoadingBar(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedHeight(28); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), 6), kLoadingBar.in(theme_->scheme()));
  }

 private:
  ui::ThemeWatcher* theme_;
};

// Stands in when the inputs have no source for the point count, so that loadConsequences() awaits
// the same type either way. Its null answer leads to the line without a count, not to no line.
QCoro::Task<std::optional<qint64>> noPoints() { co_return std::nullopt; }

}  // namespace

AccountDeleteSheet::AccountDeleteSheet(KVAccountSessionModel& session, std::function<void()> close, Inputs inputs,
                                       ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      session_(&session),
      close_(std::move(close)),
      inputs_(std::move(inputs)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  auto* pages = new QVBoxLayout(this);
  pages->setContentsMargins(0, 0, 0, 0);
  // refresh() compares a page's index with the number of step_, so the pages must be filled in the
  // order of Step's values.
  for (int i = 0; i < 4; ++i) {
    auto* page = new QWidget(this);
    pages->addWidget(page);
    pageWidgets_.push_back(page);
  }

  // Confirm.
  QWidget* confirm = pageWidgets_[0];
  QVBoxLayout* column = pageColumn(confirm);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  class Warning : public QWidget {
   public:
    Warning(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedSize(20, 20); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      ui::paintSymbol(p, QStringLiteral("exclamationmark.triangle.fill"), QRectF(1, 1, 18, 18),
                      kDanger.in(theme_->scheme()));
    }

   private:
    ui::ThemeWatcher* theme_;
  };
  header->addWidget(new Warning(theme_, confirm));
  header->addWidget(
      new ToneLabel(keyText("desktop.account.deleteAccount"), 18, QFont::DemiBold, kDanger, theme_, confirm));
  header->addStretch(1);
  column->addLayout(header);
  auto* intro = new ToneLabel(keyText("desktop.account.deleteIntro"), 14, QFont::Normal, kPrimaryText, theme_, confirm);
  intro->setWordWrap(true);
  column->addWidget(intro);
  list_ = new QVBoxLayout;
  list_->setSpacing(8);
  loadingBar_ = new LoadingBar(theme_, confirm);
  list_->addWidget(loadingBar_);
  for (const char* key : {"desktop.account.deleteConseq2", "desktop.account.deleteConseq3"}) {
    auto* row = new ConsequenceRow(keyText(key), false, theme_, confirm);
    list_->addWidget(row);
    // rows_ may hold ConsequenceRow widgets only, because consequenceTexts() casts its entries
    // without a check. The loading bar is in the layout but not in here.
    rows_.push_back(row);
  }
  column->addLayout(list_);
  typed_ = new QLineEdit(confirm);
  typed_->setPlaceholderText(keyText("desktop.account.deleteTypePlaceholder"));
  typed_->setFont(ui::uiFont(14));
  connect(typed_, &QLineEdit::textChanged, this, &AccountDeleteSheet::refresh);
  column->addWidget(typed_);
  ack_ = new QCheckBox(keyText("desktop.account.deleteAck"), confirm);
  ack_->setFont(ui::uiFont(13));
  connect(ack_, &QCheckBox::toggled, this, &AccountDeleteSheet::refresh);
  column->addWidget(ack_);
  auto* confirmButtons = new QHBoxLayout;
  confirmButtons->setContentsMargins(0, 4, 0, 0);
  confirmButtons->setSpacing(12);
  cancel_ =
      new ui::KVSecondaryButton({.title = keyText("desktop.account.cancel"), .action = [this] { close_(); }}, confirm);
  delete_ = new DangerSolidButton(
      keyText("desktop.account.deleteAccount"), false, true,
      [this] {
        // Tested again at the click, so that the step rests on the present text and tick and not
        // on the state the button was last given.
        if (canDelete()) setStep(Step::final);
      },
      theme_, confirm);
  confirmButtons->addStretch(1);
  confirmButtons->addWidget(cancel_);
  confirmButtons->addWidget(delete_);
  column->addLayout(confirmButtons);

  // Final.
  QWidget* last = pageWidgets_[1];
  column = pageColumn(last);
  column->addWidget(
      new ToneLabel(keyText("desktop.account.deleteFinalTitle"), 18, QFont::DemiBold, kPrimaryText, theme_, last));
  auto* body =
      new ToneLabel(keyText("desktop.account.deleteFinalBody"), 14, QFont::Normal, kSecondaryText, theme_, last);
  body->setWordWrap(true);
  auto* finalTexts = new QVBoxLayout;
  finalTexts->setSpacing(8);
  finalTexts->addWidget(body);
  finalAi_ = new ToneLabel(keyText("desktop.account.deleteFinalAi"), 14, QFont::Medium, kDanger, theme_, last);
  finalAi_->setWordWrap(true);
  finalTexts->addWidget(finalAi_);
  column->addLayout(finalTexts);
  auto* finalButtons = new QHBoxLayout;
  finalButtons->setContentsMargins(0, 4, 0, 0);
  finalButtons->setSpacing(12);
  back_ = new ui::KVSecondaryButton(
      {.title = keyText("desktop.account.deleteFinalBack"), .action = [this] { setStep(Step::confirm); }}, last);
  final_ = new DangerSolidButton(
      keyText("desktop.account.deleteFinalConfirm"), false, false, [this] { confirmDelete(); }, theme_, last);
  finalButtons->addStretch(1);
  finalButtons->addWidget(back_);
  finalButtons->addWidget(final_);
  column->addLayout(finalButtons);

  // Done.
  QWidget* done = pageWidgets_[2];
  column = pageColumn(done);
  column->setContentsMargins(0, 24, 0, 24);
  class DoneMark : public QWidget {
   public:
    DoneMark(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedSize(40, 40); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      ui::paintSymbol(p, QStringLiteral("checkmark.circle"), QRectF(rect()), kSecondaryText.in(theme_->scheme()));
    }

   private:
    ui::ThemeWatcher* theme_;
  };
  column->addWidget(new DoneMark(theme_, done), 0, Qt::AlignHCenter);
  auto* doneText =
      new ToneLabel(keyText("desktop.account.deleteDone"), 18, QFont::DemiBold, kPrimaryText, theme_, done);
  doneText->setAlignment(Qt::AlignHCenter);
  column->addWidget(doneText);

  // Failed.
  QWidget* failed = pageWidgets_[3];
  column = pageColumn(failed);
  column->addWidget(
      new ToneLabel(keyText("desktop.account.deleteFailTitle"), 18, QFont::DemiBold, kPrimaryText, theme_, failed));
  fail_ = new ToneLabel(QString(), 14, QFont::Normal, kSecondaryText, theme_, failed);
  fail_->setWordWrap(true);
  fail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(fail_);
  auto* failButtons = new QHBoxLayout;
  failButtons->setSpacing(12);
  support_ = new ui::KVSecondaryButton(
      {.title = keyText("desktop.pay.contactSupport"), .action = [this] { openSupport(); }}, failed);
  retry_ = new ui::KVPrimaryButton({.title = keyText("desktop.account.retry"), .action = [this] { retry(); }}, failed);
  failButtons->addStretch(1);
  failButtons->addWidget(support_, 0, Qt::AlignVCenter);
  failButtons->addWidget(retry_, 0, Qt::AlignVCenter);
  column->addLayout(failButtons);

  // Settles the first state: without it all four pages would show at once, and the final page
  // would keep its line about AI points.
  refresh();
}

QAbstractButton* AccountDeleteSheet::backButton() const { return back_; }
QAbstractButton* AccountDeleteSheet::cancelButton() const { return cancel_; }
QAbstractButton* AccountDeleteSheet::retryButton() const { return retry_; }
QAbstractButton* AccountDeleteSheet::supportButton() const { return support_; }
QLabel* AccountDeleteSheet::failText() const { return fail_; }
// isVisibleTo() leaves out whether the sheet itself is on screen. The second test keeps the answer
// true while the load runs, even when another step hides the confirm page.
bool AccountDeleteSheet::showsLoadingBar() const { return loadingBar_->isVisibleTo(this) || !consequences_; }
// isHidden() reads the label's own flag, which refresh() sets, so this holds on whichever page is
// showing.
bool AccountDeleteSheet::finalShowsAiLine() const { return !finalAi_->isHidden(); }

QStringList AccountDeleteSheet::consequenceTexts() const {
  QStringList texts;
  for (QWidget* row : rows_) texts << static_cast<ConsequenceRow*>(row)->text();
  return texts;
}

// Trims the typed text alone, then compares both in NFC, so an e followed by a combining acute
// accent equals the single letter é. Case counts. The expected word is not trimmed: with a space
// or tab at an end it could never match.
bool AccountDeleteSheet::matchesConfirmWord(const QString& typed, const QString& word) {
  return composed(trimSpacesAndTabs(typed)) == composed(word);
}

bool AccountDeleteSheet::canDelete() const {
  return matchesConfirmWord(typed_->text(), keyText("desktop.account.deleteConfirmWord")) && ack_->isChecked() &&
         !busy_;
}

void AccountDeleteSheet::setStep(Step step) {
  step_ = step;
  refresh();
  // The sheet is the timer's context, so the call is dropped if the sheet is destroyed first.
  if (step == Step::done) {
    // The notice stays 1.2 s, then the sheet closes.
    QTimer::singleShot(1200, this, [this] { close_(); });
  }
}

void AccountDeleteSheet::refresh() {
  for (int i = 0; i < 4; ++i) pageWidgets_[i]->setVisible(i == static_cast<int>(step_));
  showSheetClose(this, step_ != Step::done);
  typed_->setEnabled(!busy_);
  ack_->setEnabled(!busy_);
  delete_->setState(false, !canDelete());
  final_->setText(keyText(busy_ ? "desktop.account.deleting" : "desktop.account.deleteFinalConfirm"));
  final_->setState(busy_, false);
  // The line shows for an unknown count or one of at least 1: null gives true, 0 gives false, 5
  // gives true. Before the load has ended consequences_ is empty and the line stays hidden.
  const bool aiLine = consequences_ && (!consequences_->aiPoints || *consequences_->aiPoints >= 1);
  finalAi_->setVisible(aiLine);
  fail_->setText(failMessage_);
}

void AccountDeleteSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showSheetClose(this, step_ != Step::done);
  // Loads once however often the sheet is shown; a second answer could insert the highlighted row
  // twice.
  if (appeared_) return;
  appeared_ = true;
  loadConsequences();
}

void AccountDeleteSheet::loadConsequences() {
  // The wallet is asked while the profile is refreshed; both end before the list shows.
  [](QPointer<AccountDeleteSheet> sheet, QPointer<KVAccountSessionModel> owner,
     std::function<QCoro::Task<std::optional<qint64>>()> points) -> QCoro::Task<> {
    // QCoro tasks run as soon as they are created, so the wallet request is under way before the
    // profile refresh is awaited. points is a parameter kept in this coroutine's frame, so it
    // lives on when the sheet and its inputs_ go.
    QCoro::Task<std::optional<qint64>> wallet = points ? points() : noPoints();
    if (owner) co_await owner->refreshAccount();
    const std::optional<qint64> total = co_await std::move(wallet);
    // Both waits give the event loop time to destroy the sheet, so it is tested after the last of
    // them and before the first use.
    if (!sheet) co_return;
    // Two levels of optional: a set consequences_ means the load has ended, and the total in it
    // may still be null for an unknown count.
    sheet->consequences_ = KVDeleteConsequences{total};
    sheet->showConsequences();
  }(this, session_, inputs_.aiPoints);
}

// Needs consequences_ to be set. A null count gives the text without a number, 1 or more the
// grouped number, and a count of 0 leaves text empty, so that no row is added.
void AccountDeleteSheet::showConsequences() {
  loadingBar_->hide();
  const std::optional<qint64> points = consequences_->aiPoints;
  QString text;
  if (!points)
    text = keyText("desktop.account.deleteConseqAiPointsNoCount");
  else if (*points >= 1)
    text = l10n::localizedString(QStringLiteral("desktop.account.deleteConseqAiPoints"),
                                 {ui::formatGroupedInteger(*points)});
  if (!text.isEmpty()) {
    auto* row = new ConsequenceRow(text, true, theme_, pageWidgets_[0]);
    // Put first in the layout and in rows_ alike, so that consequenceTexts() lists the rows in the
    // order shown.
    list_->insertWidget(0, row);
    rows_.insert(rows_.begin(), row);
  }
  refresh();
}

void AccountDeleteSheet::confirmDelete() {
  // A second press during a deletion is dropped here, and the coroutine below counts on the
  // session being there.
  if (busy_ || !session_) return;
  busy_ = true;
  failMessage_.clear();
  refresh();
  // The answer sets the step whichever step shows then; the deletion completes in the session even
  // when the sheet has gone.
  [](QPointer<AccountDeleteSheet> sheet, QPointer<KVAccountSessionModel> owner) -> QCoro::Task<> {
    // The task starts running at once, so owner is still the session tested above. The answer is
    // the failure's text, or nothing on success.
    const std::optional<QString> failure = co_await owner->deleteAccount();
    if (!sheet) co_return;
    // Cleared before setStep(), whose refresh() would otherwise leave the field, the tick and the
    // buttons in their busy state.
    sheet->busy_ = false;
    if (failure) {
      sheet->failMessage_ = *failure;
      sheet->setStep(Step::failed);
    } else {
      sheet->setStep(Step::done);
    }
  }(this, session_);
}

// The word and the tick are still in place, so the delete button is ready again, but the final
// page must be passed once more.
void AccountDeleteSheet::retry() {
  failMessage_.clear();
  setStep(Step::confirm);
}

void AccountDeleteSheet::openSupport() {
  const QUrl& page = inputs_.supportPage;
  // Anything but a valid https address with a host does nothing at all, the empty QUrl included.
  if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty()) return;
  if (inputs_.openUrl)
    inputs_.openUrl(page);
  else
    QDesktopServices::openUrl(page);
}

}  // namespace kelvane
