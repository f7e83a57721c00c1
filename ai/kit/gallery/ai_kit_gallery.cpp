/*
 * Builds the whole sample window in the constructor: controls and toasts in the left column, error
 * cards, a dialog and optional images in the right. Both columns are attached to the window's
 * layout before they are filled, so widgets created without a parent are adopted by the window as
 * they are added. Only a few are remembered in members, for the accessors; those pointers do not
 * own anything. The checkbox and switch samples are bound to the gallery's own bools, while the
 * sample toasts get empty callbacks.
 */
#include "ai_kit_gallery.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_error_card.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_toast_view.h"
#include "theme.h"

namespace kelvane {

namespace {

// Adds the heading first and then an empty row beneath it, and returns the row for the caller to
// fill. The column owns the row, so callers must not delete it.
QHBoxLayout* rowIn(QVBoxLayout* column, const QString& heading) {
  column->addWidget(new AISectionLabel(heading, std::nullopt));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  column->addLayout(row);
  return row;
}

}  // namespace

AIKitGallery::AIKitGallery(QStringList imageUrls, QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("AI 生图组件"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  // The colour is chosen once, here, so the scheme has to be set before the gallery is built, as
  // the program's main does by pinning it first. With auto-fill on, the Window role is what gets
  // painted behind the columns.
  palette.setColor(QPalette::Window, aikit::hexIn(ui::currentScheme(), "#F5F7FB", "#0D131C"));
  setPalette(palette);
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(24, 20, 24, 20);
  columns->setSpacing(28);
  auto* left = new QVBoxLayout;
  left->setSpacing(10);
  auto* right = new QVBoxLayout;
  right->setSpacing(10);
  columns->addLayout(left);
  columns->addLayout(right);

  QHBoxLayout* row = rowIn(left, QStringLiteral("按钮"));
  row->addWidget(new AIActionButton(
      {.title = QStringLiteral("保存"), .icon = QStringLiteral("arrow.down.to.line"), .primary = true}));
  row->addWidget(new AIActionButton({.title = QStringLiteral("再来一次"),
                                     .icon = QStringLiteral("arrow.clockwise"),
                                     .help = QStringLiteral("用同样的描述再画一次")}));
  row->addWidget(new AILinkButton({.title = QStringLiteral("查看详情"), .size = 13}));
  // The stretch takes the spare width at the end of the row, which keeps the buttons together at
  // the left.
  row->addStretch(1);

  row = rowIn(left, QStringLiteral("对话框按钮"));
  primary_ = new AIDialogButton({.title = QStringLiteral("确定"), .kind = AIDialogButton::Kind::primary, .height = 38});
  row->addWidget(primary_);
  row->addWidget(
      new AIDialogButton({.title = QStringLiteral("取消"), .kind = AIDialogButton::Kind::secondary, .height = 38}));
  row->addWidget(new AIDialogButton(
      {.title = QStringLiteral("删除"), .icon = QStringLiteral("trash"), .kind = AIDialogButton::Kind::danger}));
  row->addStretch(1);
  row = rowIn(left, QStringLiteral("不可用与加载中"));
  row->addWidget(
      new AIDialogButton({.title = QStringLiteral("确定"), .kind = AIDialogButton::Kind::primary, .disabled = true}));
  row->addWidget(
      new AIDialogButton({.title = QStringLiteral("提交中"), .kind = AIDialogButton::Kind::primary, .loading = true}));
  row->addWidget(new AIDialogButton(
      {.title = QStringLiteral("保存中"), .kind = AIDialogButton::Kind::secondary, .loading = true}));
  row->addStretch(1);

  row = rowIn(left, QStringLiteral("勾选与开关"));
  // The bound members start as checked_ true, on_ true and agreed_ false, so the samples begin
  // with both values. Being members, they last as long as the gallery that holds the controls;
  // locals of this constructor would not.
  row->addWidget(new AICheckbox({.title = QStringLiteral("记住我的选择"), .isOn = ui::KVBinding<bool>::to(checked_)}));
  switch_ = new AISwitch({.label = QStringLiteral("压缩后保存"), .isOn = ui::KVBinding<bool>::to(on_)});
  row->addWidget(switch_);
  row->addStretch(1);
  auto* agree =
      new AICheckbox({.title = QStringLiteral(
                          "我已阅读并同意服务说明，知晓上传的图片会被送往境外的服务器处理，并可在设置中随时撤回。"),
                      .isOn = ui::KVBinding<bool>::to(agreed_),
                      .multiline = true});
  // Limits the width so that the long consent sentence has to wrap, which is what the multiline
  // option is here to show.
  agree->setFixedWidth(360);
  left->addWidget(agree);

  left->addWidget(new AISectionLabel(QStringLiteral("提示"), QStringLiteral("最多同时显示三条")));
  // The empty braces are the action callback. AIToastView tests it before calling, so a toast
  // without an action needs none.
  left->addWidget(new AIToastView({.kind = AIToastKind::success, .text = QStringLiteral("已保存到下载文件夹")}, {}));
  left->addWidget(new AIToastView(
      {.kind = AIToastKind::info, .text = QStringLiteral("已复制错误编号"), .detail = QStringLiteral("req_81f2")}, {}));
  // Long enough to pass the 480 limit and wrap next to an action link. Its callback is empty too,
  // so pressing the link does nothing.
  left->addWidget(
      new AIToastView({.kind = AIToastKind::warning,
                       .text = QStringLiteral("网络不太稳定，图片可能需要多等一会儿才能显示出来，请不要关闭窗口。"),
                       .actionTitle = QStringLiteral("重试")},
                      {}));
  left->addWidget(new AIToastView({.kind = AIToastKind::error, .text = QStringLiteral("保存失败")}, {}));
  left->addStretch(1);

  right->addWidget(new AISectionLabel(QStringLiteral("错误卡片"), std::nullopt));
  // Fills every part of the card that the two samples after it leave out: refund, reference and
  // action. The reference is padded with spaces on purpose, since the card is expected to trim it.
  errorCard_ = new AIErrorCard(
      {.tone = AIErrorCard::Tone::danger,
       .icon = QStringLiteral("exclamationmark.triangle.fill"),
       .title = QStringLiteral("生成失败"),
       .message = QStringLiteral("服务暂时出了点问题，这一轮的点数已经退回。"),
       .refunded = 40,
       .errorRef = QStringLiteral("  req_7f3a9c  "),
       .actions = {new AIActionButton({.title = QStringLiteral("重试"), .icon = QStringLiteral("arrow.clockwise")})}});
  right->addWidget(errorCard_);
  right->addWidget(new AIErrorCard({.tone = AIErrorCard::Tone::warn,
                                    .icon = QStringLiteral("exclamationmark.circle.fill"),
                                    .title = QStringLiteral("描述未通过审核"),
                                    .message = QStringLiteral("描述中含有不适合生成的内容，请修改后重试。")}));
  // Only a title: message, refund, reference and actions are left at their defaults, which shows
  // the card at its smallest.
  right->addWidget(new AIErrorCard({.tone = AIErrorCard::Tone::neutral,
                                    .icon = QStringLiteral("info.circle.fill"),
                                    .title = QStringLiteral("已停止生成")}));

  right->addWidget(new AISectionLabel(QStringLiteral("对话框"), std::nullopt));
  auto* content = new QLabel(QStringLiteral("对话中的图片也会一并删除。"));
  content->setContentsMargins(20, 14, 20, 0);
  // onClose is a lambda that does nothing, so the close button can be pressed without any effect
  // from the gallery. The content and footer are built first and passed in by pointer.
  right->addWidget(new AIDialogShell(
      {.width = 400,
       .title = QStringLiteral("删除这个对话？"),
       .subtitle = QStringLiteral("删除后无法恢复。"),
       .onClose = [] {},
       .content = content,
       .footer = new AIDialogFooter(
           {.fine = QStringLiteral("删除不会退回已用的点数"),
            .divider = true,
            .buttons = {
                new AIDialogButton({.title = QStringLiteral("取消"), .kind = AIDialogButton::Kind::secondary}),
                new AIDialogButton({.title = QStringLiteral("删除"), .kind = AIDialogButton::Kind::danger})}})}));
  // Guards the heading as well as the row, so an empty list leaves no title standing over nothing.
  if (!imageUrls.isEmpty()) {
    right->addWidget(new AISectionLabel(QStringLiteral("图片"), std::nullopt));
    auto* images = new QHBoxLayout;
    images->setSpacing(10);
    for (const QString& url : imageUrls) {
      auto* image = new AIAsyncImage({.url = url, .contentMode = AIContentMode::fit});
      // A fixed 4:3 box, 140 by 105, so the row does not shift when a picture of another shape
      // arrives.
      image->setFixedSize(140, 105);
      images->addWidget(image);
      // Kept in the order of the addresses, so images()[i] shows imageUrls[i].
      images_.push_back(image);
    }
    images->addStretch(1);
    right->addLayout(images);
  }
  right->addStretch(1);
}

}  // namespace kelvane
