// Toasts, section labels, the error card with its refund pill and reference row, and the dialog
// frame.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_error_card.h"
#include "ai_kit_paint.h"
#include "ai_kit_testing.h"
#include "ai_toast_view.h"
#include "ai_wrapped_text.h"
#include "l10n.h"
#include "text.h"

namespace kelvane {
namespace {

using aikit::testing::render;
using aikit::testing::snapshot;
using aikit::testing::Stage;
using aikit::testing::useScheme;

// Sizes the toast to its own hint, as a layout would, and returns the card's width without the
// shadow margins. The toast need not be shown, because cardRect() follows the widget's size at
// once.
int cardWidth(AIToastView& toast) {
  toast.resize(toast.sizeHint());
  return static_cast<int>(toast.cardRect().width());
}

// Checks both ends of the width clamp: a short text is raised to the minimum card, and a long one
// is held at the maximum and grows downwards.
TEST(AIToastView, StaysBetween260And480AndWrapsLongText) {
  useScheme(ui::ColorScheme::light);
  AIToastView shortToast({.kind = AIToastKind::success, .text = QStringLiteral("已保存")}, {});
  // Three characters plus the 56 pixels of padding, symbol and gap stay well below 260, so the
  // lower limit decides.
  EXPECT_EQ(cardWidth(shortToast), 260);
  EXPECT_EQ(shortToast.actionButton(), nullptr);

  const QString longText =
      QString(QStringLiteral("图片保存失败，请检查下载文件夹的权限和剩余空间后再试一次。")).repeated(3);
  AIToastView longToast({.kind = AIToastKind::error, .text = longText}, {});
  EXPECT_EQ(cardWidth(longToast), 480);
  AIWrappedText* text = longToast.textView();
  // At 65536 pixels nothing wraps, so this is the height of a single line in the toast's own font.
  const int oneLine = text->heightForWidth(1 << 16);
  EXPECT_GE(text->height(), 3 * oneLine - 2) << "the long text should wrap onto several lines";
  // The 14 repeats the toast's horizontal padding, which is private to its source file, so a
  // change there has to be made here too. The toast was never shown: this geometry comes from the
  // layout done in its constructor.
  EXPECT_LE(text->geometry().right(), longToast.cardRect().right() - 14);
  snapshot(render(&longToast), "toast-wrap-480");
}

// Covers the full row of text, detail and action, and the path from a click on the link to the
// caller's callback.
TEST(AIToastView, DetailFollowsTheTextOnTheSameRowAndTheActionCallsBack) {
  useScheme(ui::ColorScheme::dark);
  // Declared before the toast because the callback captures it by reference.
  int actions = 0;
  auto* toast = new AIToastView({.kind = AIToastKind::info,
                                 .text = QStringLiteral("已复制"),
                                 .detail = QStringLiteral("ref-7f3a"),
                                 .actionTitle = QStringLiteral("打开")},
                                [&] { ++actions; });
  Stage stage(toast);
  ASSERT_TRUE(stage.active);
  const QRect text = toast->textView()->geometry();
  const QRect detail = toast->detailView()->geometry();
  EXPECT_GE(detail.left(), text.right());
  // Equal centres follow from layOutFor centring each item in the same row height.
  EXPECT_EQ(detail.center().y(), text.center().y());
  ASSERT_NE(toast->actionButton(), nullptr);
  // QRect::right() is the last column inside the rectangle, so with the gap of 8 the link starts 9
  // past it; the check asks for at least 8.
  EXPECT_GT(toast->actionButton()->geometry().left(), detail.right() + 7);
  QTest::mouseClick(toast->actionButton(), Qt::LeftButton);
  EXPECT_EQ(actions, 1);
  snapshot(render(toast), "toast-detail-action-dark");
  // The scheme outlives the test, so light is put back for whatever runs next in the same process.
  useScheme(ui::ColorScheme::light);
}

// The table lists light tints only, so the light scheme must be in force before rendering. A new
// kind needs a row here, as the loop covers just what is listed.
TEST(AIToastView, EachKindHasItsSymbolAndTint) {
  useScheme(ui::ColorScheme::light);
  const struct {
    AIToastKind kind;
    const char* symbol;
    const char* tint;
  } cases[] = {
      {AIToastKind::success, "checkmark.circle.fill", "#1FAE76"},
      {AIToastKind::info, "info.circle.fill", "#2767D6"},
      {AIToastKind::warning, "exclamationmark.circle.fill", "#B54708"},
      {AIToastKind::error, "exclamationmark.triangle.fill", "#D92D20"},
  };
  for (const auto& c : cases) {
    // Names the symbol in any failure message, which otherwise would not tell which kind was being
    // checked.
    SCOPED_TRACE(c.symbol);
    EXPECT_STREQ(aiToastKindStyle(c.kind).symbol, c.symbol);
    AIToastView toast({.kind = c.kind, .text = QStringLiteral("提示")}, {});
    const QImage image = render(&toast);
    // Some pixel of the symbol carries the tint itself.
    const QRect area = toast.symbolRect().toRect();
    // Antialiased edge pixels are blended with the card, so one fully covered pixel of the exact
    // tint is enough, and both loops stop at the first. The area is in widget coordinates but
    // indexes image pixels directly, so the render must have one pixel per unit.
    bool found = false;
    for (int y = area.top(); y <= area.bottom() && !found; ++y)
      for (int x = area.left(); x <= area.right() && !found; ++x)
        found = image.pixelColor(x, y).rgb() == QColor(c.tint).rgb();
    EXPECT_TRUE(found);
  }
}

TEST(AISectionLabel, HintIsOptional) {
  useScheme(ui::ColorScheme::light);
  AISectionLabel alone(QStringLiteral("热门模板"), std::nullopt);
  AISectionLabel hinted(QStringLiteral("热门模板"), QStringLiteral("点击即可使用"));
  // Repeats the rounding of sizeHint(), since a truncated width would differ by one for fractional
  // text widths.
  EXPECT_EQ(alone.sizeHint().width(),
            static_cast<int>(std::ceil(ui::textWidth(QStringLiteral("热门模板"), ui::uiFont(12.5, QFont::DemiBold)))));
  // The 8 is the gap before the hint; anything above it is the hint's own width.
  EXPECT_GT(hinted.sizeHint().width(), alone.sizeHint().width() + 8);
}

// Optional parts of the card must be absent, not merely empty. The refunds run over no value,
// zero, a negative number and the boundary at 1, while the empty message and the reference made
// only of whitespace stay the same in each round.
TEST(AIErrorCard, RefundPillOnlyFromOnePointAndNoEmptyMessageOrReference) {
  useScheme(ui::ColorScheme::light);
  const struct {
    std::optional<int> refunded;
    bool pill;
  } refunds[] = {{std::nullopt, false}, {0, false}, {-3, false}, {1, true}, {5, true}};
  for (const auto& r : refunds) {
    AIErrorCard card({.tone = AIErrorCard::Tone::danger,
                      .icon = QStringLiteral("exclamationmark.triangle.fill"),
                      .title = QStringLiteral("生成失败"),
                      .message = QString(),
                      .refunded = r.refunded,
                      .errorRef = QStringLiteral(" \n\t ")});
    // The value after << is printed on failure; -100 stands for no refund, as it is not among the
    // listed amounts.
    EXPECT_EQ(card.refundPill() != nullptr, r.pill) << r.refunded.value_or(-100);
    if (card.refundPill()) {
      EXPECT_EQ(card.refundPill()->text(),
                l10n::localizedString("desktop.aiimage.turn.refunded", {QString::number(*r.refunded)}));
      // The comparison above would also hold if the lookup gave the same text without the number
      // on both sides, so the number is looked for separately.
      EXPECT_TRUE(card.refundPill()->text().contains(QString::number(*r.refunded)));
    }
    EXPECT_EQ(card.messageView(), nullptr);
    EXPECT_EQ(card.refRow(), nullptr);
  }
}

// Uses the dark scheme and a message repeated six times, so that the width cap, the wrapping and
// the tone colours are tested on one card.
TEST(AIErrorCard, TonesAndWidthCap) {
  useScheme(ui::ColorScheme::dark);
  auto* retry = new AIActionButton({.title = QStringLiteral("重试"), .icon = QStringLiteral("arrow.clockwise")});
  auto* card = new AIErrorCard({.tone = AIErrorCard::Tone::warn,
                                .icon = QStringLiteral("exclamationmark.triangle.fill"),
                                .title = QStringLiteral("服务繁忙，这一轮没有完成"),
                                .message = QString(QStringLiteral("排队的人太多了，请稍后再试。")).repeated(6),
                                .refunded = 40,
                                .errorRef = QStringLiteral("  req_81f2c9  "),
                                .actions = {retry}});
  Stage stage(card, 900);
  ASSERT_TRUE(stage.active);
  // The stage is given 900, well above the cap, so a card that merely took the offered width would
  // fail here.
  EXPECT_LE(card->cardRect().width(), 520);
  ASSERT_NE(card->messageView(), nullptr);
  // Taller than the same text at 65536 pixels, which means that the message has wrapped.
  EXPECT_GT(card->messageView()->height(), card->messageView()->heightForWidth(1 << 16));
  const QImage image = render(card);
  const QPoint badge = card->badgeRect().topLeft().toPoint() + QPoint(4, 18);
  // Dark warn badge: #FDB022 at 0.14 over the card.
  EXPECT_EQ(AIErrorCard::badgeColor(AIErrorCard::Tone::warn), aikit::hexAt("#FDB022", 0.14));
  // The colour functions take no scheme, yet dark values are expected, so these checks must come
  // before the switch back to light.
  EXPECT_EQ(AIErrorCard::tintColor(AIErrorCard::Tone::danger), QColor("#F97066"));
  // At 0.14 the tint contributes about 35 of its red 253 but only about 5 of its blue 34.
  // Comparing the two channels avoids fixing the exact blended colour.
  EXPECT_GT(image.pixelColor(badge).red(), image.pixelColor(badge).blue());
  snapshot(image, "error-card-dark");
  useScheme(ui::ColorScheme::light);
}

// Follows the copy button through one full cycle: plain, copied with a changed tooltip, and plain
// again once the timer has fired.
TEST(AIErrorRefRow, CopiesTheTrimmedReferenceAndClearsTheMarkAfterTheLastPress) {
  useScheme(ui::ColorScheme::light);
  auto* card = new AIErrorCard({.tone = AIErrorCard::Tone::neutral,
                                .icon = QStringLiteral("info.circle.fill"),
                                .title = QStringLiteral("出错了"),
                                .errorRef = QStringLiteral("\n  req_42  \n")});
  Stage stage(card);
  ASSERT_TRUE(stage.active);
  AIErrorRefRow* row = card->refRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->errorRef(), "req_42");
  EXPECT_EQ(row->label()->text(), l10n::localizedString("desktop.aiimage.error.ref", {"req_42"}));
  EXPECT_EQ(row->copyButton()->accessibleName(), l10n::localizedString("desktop.aiimage.error.copyRef"));
  EXPECT_EQ(row->copyButton()->toolTip(), l10n::localizedString("desktop.aiimage.error.copyRef"));
  // Seeds the clipboard with other text, so that a reference left there earlier cannot make the
  // check after the click pass.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));

  QTest::mouseClick(row->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "req_42");
  EXPECT_TRUE(row->copied());
  EXPECT_EQ(row->copyButton()->toolTip(), l10n::localizedString("desktop.aiimage.error.refCopied"));
  EXPECT_TRUE(row->resetTimer()->isActive());
  EXPECT_EQ(row->resetTimer()->interval(), 1500);
  EXPECT_TRUE(row->resetTimer()->isSingleShot());

  // A second press starts the wait anew: one pending reset, from the last press.
  row->resetTimer()->stop();
  // The timer was stopped by hand just above, so only this press can make it active again.
  QTest::mouseClick(row->copyButton(), Qt::LeftButton);
  EXPECT_TRUE(row->resetTimer()->isActive());
  EXPECT_TRUE(row->copied());
  QSignalSpy fired(row->resetTimer(), &QTimer::timeout);
  // 60000 ms is a ceiling, not a delay: wait() returns soon after the 1500 ms timer fires. By then
  // the emission is over, so a directly connected handler has already cleared the mark.
  ASSERT_TRUE(fired.wait(60000));
  EXPECT_FALSE(row->copied());
  EXPECT_EQ(row->copyButton()->toolTip(), l10n::localizedString("desktop.aiimage.error.copyRef"));
}

// Compares a shell without a title to a titled one; both share the counter, so a stray call from
// either would show in it.
TEST(AIDialogShell, HeaderOnlyWithATitleAndTheCloseButtonCallsBack) {
  useScheme(ui::ColorScheme::light);
  int closes = 0;
  // onClose is set here although there is no title, which shows that the callback alone does not
  // bring a close button.
  AIDialogShell untitled({.width = 360,
                          .onClose = [&] { ++closes; },
                          .content = new QLabel(QStringLiteral("内容")),
                          .footer = new AIDialogFooter({.buttons = {new AIDialogButton({.title = "好"})}})});
  EXPECT_EQ(untitled.header(), nullptr);
  EXPECT_EQ(untitled.closeButton(), nullptr);
  snapshot(render(&untitled), "dialog-untitled");

  auto* ok = new AIDialogButton({.title = QStringLiteral("删除"), .kind = AIDialogButton::Kind::danger});
  auto* cancel = new AIDialogButton({.title = QStringLiteral("取消"), .kind = AIDialogButton::Kind::secondary});
  auto* footer = new AIDialogFooter({.divider = true, .buttons = {cancel, ok}});
  auto* shell = new AIDialogShell({.width = 400,
                                   .title = QStringLiteral("删除这个对话？"),
                                   .subtitle = QStringLiteral("删除后无法恢复，对话中的图片也会一并删除。"),
                                   .onClose = [&] { ++closes; },
                                   .content = new QLabel(QStringLiteral("内容")),
                                   .footer = footer});
  Stage stage(shell);
  ASSERT_TRUE(stage.active);
  // The configured width is that of the card itself, not of the widget around it.
  EXPECT_EQ(shell->cardRect().width(), 400);
  ASSERT_NE(shell->closeButton(), nullptr);
  EXPECT_EQ(shell->closeButton()->size(), QSize(30, 30));
  EXPECT_EQ(shell->closeButton()->accessibleName(), l10n::localizedString("desktop.common.close"));
  QTest::mouseClick(shell->closeButton(), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  // Without small print the buttons sit at the trailing edge, in order.
  EXPECT_EQ(footer->fineView(), nullptr);
  // In a footer 400 wide, with no right margin on the button, this is 400 - 20 - 1 = 379: the last
  // column before 20 pixels of padding, as right() is inclusive.
  EXPECT_EQ(ok->geometry().right(), footer->width() - 20 - 1 - ok->contentsMargins().right());
  // The buttons keep the order of the list, so the cancel button, given first, lies to the left.
  EXPECT_LT(cancel->geometry().right(), ok->geometry().left());
  snapshot(render(shell), "dialog-titled");
}

}  // namespace
}  // namespace kelvane
