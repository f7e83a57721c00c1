// The feedback form and thread views offscreen: the wrapping row, the bubble outline, the badges,
// the reply editor's height and the done notice's sentence; the form's counter, length limits,
// too-short message, Ctrl+Return, dropped and picked files; the reply box's keys.
#include <QInputMethodEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include "buttons.h"
#include "feedback_pane.h"
#include "feedback_thread_view.h"
#include "feedback_view_parts.h"
#include "feedback_views_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using namespace feedback_views;
using test::ServiceLog;

// ---- pieces

TEST(FlowLayout, WrapsOnlyAChildThatIsNotFirstOnItsLine) {
  const std::vector<QSizeF> three{{40, 20}, {40, 30}, {40, 10}};
  // The third child would start at 96 and end at 136, past 100, so it goes to a new line. That
  // line starts below the tallest child of the first one: 30 + 8 = 38.
  const auto placed = flowPlace(three, QRectF(0, 0, 100, 200), 8);
  EXPECT_EQ(placed, (std::vector<QPointF>{{0, 0}, {48, 0}, {0, 38}}));
  // A proposed width is reported back as it is (100, though the longer line only reaches 88); the
  // height is the sum of each line's tallest child plus the gap.
  EXPECT_EQ(flowMeasure(three, 100, 8), QSizeF(100, 30 + 8 + 10));

  // Wrapping before a child that is already first would leave an empty line above it and add a gap
  // to the height, so an oversized child stays at the origin and overflows.
  const std::vector<QSizeF> wide{{150, 20}};
  EXPECT_EQ(flowPlace(wide, QRectF(0, 0, 100, 50), 8), (std::vector<QPointF>{{0, 0}}));
  EXPECT_EQ(flowMeasure(wide, 100, 8), QSizeF(100, 20));

  // Without a proposed width everything stays on one line: the sum of widths and gaps.
  EXPECT_EQ(flowMeasure(three, std::nullopt, 8), QSizeF(40 + 8 + 40 + 8 + 40, 30));
  // No children means no gaps either; counting gaps as children minus one would give a width of -8
  // here.
  EXPECT_EQ(flowMeasure({}, std::nullopt, 8), QSizeF(0, 0));

  // The layout places real widgets the same way.
  QWidget host;
  auto* flow = new FlowLayoutHStack(8, &host);
  for (int i = 0; i < 3; ++i) {
    auto* child = new QWidget(&host);
    child->setFixedSize(40, 20);
    flow->addWidget(child);
  }
  // Three children of 40 by 20 in a width of 100 need two lines: 20 + 8 + 20 = 48.
  EXPECT_EQ(flow->heightForWidth(100), 48);
  // The host is never shown, so the test hands the layout its rectangle itself.
  flow->setGeometry(QRect(0, 0, 100, 48));
  EXPECT_EQ(flow->itemAt(2)->geometry().topLeft(), QPoint(0, 28));
}

// The radius of a corner as the outline shows it: a quarter circle of radius r meets the corner's
// diagonal r(1 - 1/sqrt(2)) in from the corner.
double cornerRadius(const QPainterPath& path, QPointF corner, QPointF inward) {
  // `inward` moves one unit on both axes, so t is the inset per axis and dividing by 1 - 1/sqrt(2)
  // gives the radius: about 4.1 for radius 14, 1.46 for 5. A step of 0.01 is about 0.03 of radius,
  // well within the tolerance of 0.3 used below.
  for (double t = 0; t < 10; t += 0.01)
    if (path.contains(corner + inward * t)) return t / (1 - std::sqrt(0.5));
  // No point within the walk lies inside the outline; -1 is no radius, so the comparison fails
  // instead of passing by chance.
  return -1;
}

TEST(BubbleShape, TheSmallCornerIsOnTheSpeakersSide) {
  const QRectF rect(0, 0, 100, 40);
  struct Case {
    SmallCorner small;
    double topLeft, topRight;
  };
  // Only the two top corners depend on the case; the bottom ones keep the large radius in both.
  for (const Case& c : {Case{SmallCorner::topTrailing, 14, 5}, Case{SmallCorner::topLeading, 5, 14}}) {
    // Element 0 is the path's starting point, so the check of element 1 holds only while the
    // outline begins with its top edge, drawn towards the right.
    const QPainterPath path = bubblePath(rect, c.small, 14, 5);
    EXPECT_NEAR(cornerRadius(path, rect.topLeft(), {1, 1}), c.topLeft, 0.3);
    EXPECT_NEAR(cornerRadius(path, rect.topRight(), {-1, 1}), c.topRight, 0.3);
    EXPECT_NEAR(cornerRadius(path, rect.bottomLeft(), {1, -1}), 14, 0.3);
    EXPECT_NEAR(cornerRadius(path, rect.bottomRight(), {-1, -1}), 14, 0.3);
    // The straight top edge ends where the top-right arc starts.
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(100 - c.topRight, 0));
  }
}

TEST(FeedbackParts, EditorHeightBadgesAndTheNoticeSentence) {
  // One line is 44 high and each further one adds 20, up to a cap of 120: four lines give 104,
  // five would give 124 and are cut.
  for (auto [lines, height] :
       std::vector<std::pair<int, int>>{{1, 44}, {2, 64}, {3, 84}, {4, 104}, {5, 120}, {9, 120}}) {
    QStringList text;
    for (int i = 0; i < lines; ++i) text << QStringLiteral("行");
    EXPECT_EQ(editorHeight(text.join(QLatin1Char('\n'))), height) << lines;
  }
  EXPECT_EQ(editorHeight(QString(400, QLatin1Char('w'))), 44);  // wrapping alone adds no line

  // The sentence is split around the link's words, so the text before, the link and the text after
  // can be shown separately.
  EXPECT_EQ(linkedSentence(QStringLiteral("已处理，请提交新的反馈。"), QStringLiteral("提交新的反馈")),
            (LinkedSentence{QStringLiteral("已处理，请"), QStringLiteral("提交新的反馈"), QStringLiteral("。")}));
  // When the sentence doesn't contain the link's words, they are appended after a space and
  // nothing follows them; the link is never lost to a differing translation.
  EXPECT_EQ(linkedSentence(QStringLiteral("已处理。"), QStringLiteral("新建")),
            (LinkedSentence{QStringLiteral("已处理。 "), QStringLiteral("新建"), {}}));

  using Kind = ui::KVStatusBadge::Kind;
  // Types come in as raw strings. One that matches no known type is shown exactly as received,
  // markup and capitals included, on a neutral badge.
  const std::vector<std::pair<BadgeLook, BadgeLook>> table{
      {statusBadgeLook(KVFeedbackStatus::open), {feedbackStatusTitle(KVFeedbackStatus::open), Kind::neutral}},
      {statusBadgeLook(KVFeedbackStatus::replied), {feedbackStatusTitle(KVFeedbackStatus::replied), Kind::brand}},
      {statusBadgeLook(KVFeedbackStatus::done), {feedbackStatusTitle(KVFeedbackStatus::done), Kind::success}},
      {typeBadgeLook(QStringLiteral("client_bug")), {feedbackTypeTitle(KVFeedbackType::clientBug), Kind::danger}},
      {typeBadgeLook(QStringLiteral("quality")), {feedbackTypeTitle(KVFeedbackType::quality), Kind::warning}},
      {typeBadgeLook(QStringLiteral("suggestion")), {feedbackTypeTitle(KVFeedbackType::suggestion), Kind::brand}},
      {typeBadgeLook(QStringLiteral("other")), {feedbackTypeTitle(KVFeedbackType::other), Kind::neutral}},
      {typeBadgeLook(QStringLiteral("<b>Client_Bug</b>")), {QStringLiteral("<b>Client_Bug</b>"), Kind::neutral}},
  };
  for (const auto& [got, want] : table) EXPECT_EQ(got, want) << want.text.toStdString();
}

TEST(FeedbackParts, OnlyHttpsAddressesOpen) {
  std::vector<QUrl> opened;
  // The recorder accepts whatever reaches it, so a false result below can only come from openHttps
  // itself.
  const UrlOpener record = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  EXPECT_TRUE(openHttps(QUrl(QStringLiteral("https://example.com/help")), record));
  for (const char* refused : {"http://example.com", "file:///etc/passwd", "javascript:alert(1)", "https://", ""})
    EXPECT_FALSE(openHttps(QUrl(QString::fromLatin1(refused)), record)) << refused;
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(supportPageUrl().scheme(), QStringLiteral("https"));
}

// ---- the form

class FeedbackFormView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    // Keeps each send in flight for a while, so the submitting phase lasts long enough for a
    // second key press to fall into it.
    log_->pause = std::chrono::milliseconds(150);
    pane_ = std::make_unique<FeedbackPane>(model_, false,
                                           FeedbackPaneServices{.chooseImages =
                                                                    [this](QWidget*) {
                                                                      ++dialogs_;
                                                                      return picked_;
                                                                    },
                                                                .revealLog = [this] { ++reveals_; }},
                                           theme_.get());
    pane_->resize(560, 900);
  }
  void TearDown() override {
    // No request may still be suspended when the model goes; the pane is then released before the
    // model and the theme it was built on.
    EXPECT_TRUE(test::drained(*log_));
    pane_.reset();
  }
  // Keyboard focus needs an active window, so tests that type or send keys start here; the others
  // leave the pane hidden.
  bool activate() {
    pane_->show();
    pane_->activateWindow();
    return QTest::qWaitForWindowActive(pane_.get());
  }
  QString file(const QString& name) const { return folder_.filePath(name); }

  QTemporaryDir folder_;
  // Declaration order matters: the model's initializer takes the log, and the pane, declared after
  // folder, log, theme and model, is destroyed before them.
  std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::pinnedTheme();
  FeedbackFormModel model_{test::countingFeedback(log_)};
  std::unique_ptr<FeedbackPane> pane_;
  QStringList picked_;
  int dialogs_ = 0;
  int reveals_ = 0;
};

TEST_F(FeedbackFormView, CounterWarnsFrom1900AndAPasteIsCutTo2000) {
  // The theme is pinned to light, so the expected colours are resolved for light too, whatever
  // scheme the desktop uses.
  const QColor muted = cards::resolve(kMuted, ui::ColorScheme::light);
  const QColor warning = cards::resolve(kWarning, ui::ColorScheme::light);
  pane_->contentEditor()->setPlainText(QString(1899, QLatin1Char('a')));
  EXPECT_EQ(pane_->counterColour(), muted);
  EXPECT_EQ(pane_->counterText(), l10n::localizedString(QStringLiteral("desktop.feedback.contentCount"), {"1899"}));
  // 1900 is the first count that warns. Only the counter's colour changes; the message under the
  // editor waits until text is actually cut.
  pane_->contentEditor()->setPlainText(QString(1900, QLatin1Char('a')));
  EXPECT_EQ(pane_->counterColour(), warning);
  EXPECT_TRUE(pane_->contentMessage().isEmpty());

  pane_->contentEditor()->clear();
  // Characters are what the user sees: a flag is one, though four UTF-16 units.
  const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3");
  // 1250 flags of four units and 1250 single-unit characters make 6250 UTF-16 units. Cutting at
  // 2000 units would leave about 800 visible characters, and could split a flag in two.
  QString pasted;
  for (int i = 0; i < 2500; ++i) pasted += i % 2 ? flag : QStringLiteral("字");
  pane_->contentEditor()->insertPlainText(pasted);
  EXPECT_EQ(characterCount(model_.content()), 2000);
  // The cut has to reach the editor as well as the model, or the user would see text that is not
  // going to be sent.
  EXPECT_EQ(pane_->contentEditor()->toPlainText(), model_.content());
  EXPECT_EQ(pane_->contentMessage(), l10n::localizedString(QStringLiteral("desktop.feedback.contentMax")));

  pane_->contactField()->setText(QString(150, QLatin1Char('c')));
  EXPECT_EQ(model_.contact().size(), 100);
  EXPECT_EQ(pane_->contactField()->text().size(), 100);
}

TEST_F(FeedbackFormView, TooShortShowsOnlyAfterLeavingTheEditor) {
  ASSERT_TRUE(activate());
  QPlainTextEdit* editor = pane_->contentEditor();
  editor->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return pane_->contentBox()->focused(); }));
  QTest::keyClicks(editor, QStringLiteral("abcd"));
  EXPECT_EQ(model_.content(), QStringLiteral("abcd"));  // each key where the caret was
  // The model counts the text as touched from the first keys on; the message also needs the focus
  // to have left, so nobody is scolded while still typing.
  EXPECT_TRUE(model_.contentTouched());
  EXPECT_TRUE(pane_->contentMessage().isEmpty());
  EXPECT_FALSE(pane_->contentBox()->danger());

  // A click elsewhere in the window ends the editing.
  QTest::mouseClick(pane_->chips()[1], Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !pane_->contentBox()->focused(); }));
  EXPECT_EQ(pane_->contentMessage(), l10n::localizedString(QStringLiteral("desktop.feedback.contentTooShort")));
  EXPECT_EQ(pane_->contentMessageColour(), cards::resolve(kDanger, ui::ColorScheme::light));
  EXPECT_TRUE(pane_->contentBox()->danger());
  EXPECT_EQ(model_.type(), KVFeedbackType::quality);
  EXPECT_EQ(pane_->imagesHint(), l10n::localizedString(QStringLiteral("desktop.feedback.imagesHintQuality")));

  // Returning to the editor hides the message, but the text is still too short: the button's state
  // follows the text, not the message.
  editor->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return pane_->contentBox()->focused(); }));
  EXPECT_TRUE(pane_->contentMessage().isEmpty());
  EXPECT_TRUE(pane_->submitButton()->inputs().disabled);  // four characters
  // The fifth character reaches the minimum, and the button is enabled at once, without the focus
  // leaving the editor.
  QTest::keyClicks(editor, QStringLiteral("e"));
  EXPECT_FALSE(pane_->submitButton()->inputs().disabled);
  EXPECT_TRUE(pane_->submitButton()->toolTip().isEmpty());
}

TEST_F(FeedbackFormView, CtrlReturnSendsOnceAndTheSuccessColumnLeadsBack) {
  ASSERT_TRUE(activate());
  // Keys go to the window, so Qt routes them to shortcuts and the focused widget as it does for
  // real input. The handle exists only once the pane has been shown.
  QWindow* window = pane_->windowHandle();
  // Not ready: nothing is sent, the button says why.
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(log_->submits, 0);
  EXPECT_TRUE(pane_->submitButton()->inputs().disabled);
  EXPECT_EQ(pane_->submitButton()->toolTip(),
            l10n::localizedString(QStringLiteral("desktop.feedback.submitHintDisabled")));

  // This type brings the note about the log; the note must go again when the form is reset at the
  // end.
  QTest::mouseClick(pane_->chips()[0], Qt::LeftButton);
  EXPECT_TRUE(pane_->showsLogNote());
  pane_->contentEditor()->setPlainText(QStringLiteral("导出后程序闪退"));
  pane_->contentEditor()->setFocus();
  // The form as the pane shows it while the request runs (the pane follows the model before this
  // connection does); on a fast run the reply may already have come when the keys are through.
  int submittingSeen = 0;
  // The first flag turns true if the form was enabled at even one notification, the second turns
  // false if loading was missing at one. With no notification at all both would pass, hence the
  // check of `submittingSeen`.
  bool formEnabledWhileSubmitting = false, loadingWhileSubmitting = true;
  const QMetaObject::Connection watch = QObject::connect(&model_, &FeedbackFormModel::changed, [&] {
    if (model_.phase() != FeedbackFormModel::Phase::submitting) return;
    ++submittingSeen;
    formEnabledWhileSubmitting |= pane_->formColumn()->isEnabled();
    loadingWhileSubmitting &= pane_->submitButton()->inputs().loading;
  });
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  // The second press comes while the first request is pending and must not start another one.
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(test::waitUntil([&] { return model_.phase() == FeedbackFormModel::Phase::success; }));
  // The handler refers to locals of this test while the model outlives them, so the connection has
  // to end here.
  QObject::disconnect(watch);
  EXPECT_GE(submittingSeen, 1);
  EXPECT_FALSE(formEnabledWhileSubmitting);
  EXPECT_TRUE(loadingWhileSubmitting);
  EXPECT_EQ(log_->submits, 1);
  // The Ctrl+Return did not reach the editor as a line break.
  EXPECT_TRUE(pane_->successColumn()->isVisible());
  EXPECT_FALSE(pane_->formColumn()->isVisible());

  pane_->againButton()->click();
  EXPECT_FALSE(pane_->successColumn()->isVisible());
  EXPECT_FALSE(model_.type().has_value());
  EXPECT_TRUE(pane_->contentEditor()->toPlainText().isEmpty());
  EXPECT_FALSE(pane_->showsLogNote());
}

TEST_F(FeedbackFormView, FilesFromADropOrTheDialog) {
  QStringList images;
  for (int i = 0; i < 5; ++i) {
    images << file(QStringLiteral("shot%1.png").arg(i));
    ASSERT_TRUE(test::writePng(images.back()));
  }
  QList<QUrl> urls;
  for (const QString& path : images) urls << QUrl::fromLocalFile(path);
  pane_->addDroppedFiles(urls);
  // The first three files are kept in their order; the two over the limit are dropped, with one
  // error for both.
  EXPECT_EQ(model_.images().size(), 3u);
  EXPECT_EQ(pane_->thumbs().size(), 3u);
  EXPECT_EQ(pane_->imageErrorText(), l10n::localizedString(QStringLiteral("desktop.feedback.imagesTooMany")));
  // The pane is never shown in this test, so isVisible() would be false for every child;
  // isHidden() tells whether the tile itself was hidden.
  EXPECT_TRUE(pane_->addTile()->isHidden());
  EXPECT_EQ(pane_->thumbs()[1]->accessibleName(), QStringLiteral("shot1.png，2/3"));

  // Removing one brings the tile back and clears the error.
  pane_->thumbs()[0]->removeButton()->click();
  EXPECT_EQ(pane_->thumbs().size(), 2u);
  EXPECT_FALSE(pane_->addTile()->isHidden());
  EXPECT_TRUE(pane_->imageErrorText().isEmpty());

  // A folder, a missing file and a URL that is no file add nothing and say nothing.
  QDir(folder_.path()).mkdir(QStringLiteral("folder"));
  pane_->addDroppedFiles({QUrl::fromLocalFile(file(QStringLiteral("folder"))),
                          QUrl::fromLocalFile(file(QStringLiteral("gone.png"))),
                          QUrl(QStringLiteral("https://example.com/a.png"))});
  EXPECT_EQ(model_.images().size(), 2u);
  EXPECT_TRUE(pane_->imageErrorText().isEmpty());

  // A text file from the dialog is a bad format.
  QFile text(file(QStringLiteral("notes.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("just some notes, not a picture");
  // Closing flushes the text to disk before the pane reads the file.
  text.close();
  picked_ = {text.fileName()};
  pane_->addTile()->click();
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(pane_->imageErrorText(), l10n::localizedString(QStringLiteral("desktop.feedback.imagesBadFormat")));

  // A file over 10 MiB is refused by name without being read whole.
  const QString big = file(QStringLiteral("huge.png"));
  // It starts as a real PNG, so its size is the only reason to refuse it; growing it to one byte
  // over the limit tests the boundary.
  ASSERT_TRUE(test::writePng(big));
  QFile grow(big);
  ASSERT_TRUE(grow.resize(kFeedbackMaxImageBytes + 1));
  picked_ = {big};
  pane_->addTile()->click();
  EXPECT_EQ(pane_->imageErrorText(),
            l10n::localizedString(QStringLiteral("desktop.feedback.imagesTooLarge"), {QStringLiteral("huge.png")}));
  EXPECT_EQ(model_.images().size(), 2u);

  // A dialog closed without a choice changes nothing.
  picked_.clear();
  pane_->addTile()->click();
  // The error about the previous file is still there: an empty choice doesn't count as a new
  // attempt that would clear it.
  EXPECT_FALSE(pane_->imageErrorText().isEmpty());
}

TEST_F(FeedbackFormView, TheDropTargetTakesFileUrlsFromADrag) {
  ASSERT_TRUE(activate());
  const QString path = file(QStringLiteral("dropped.png"));
  ASSERT_TRUE(test::writePng(path));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  // The drop target is found as the tile's grandparent, so putting another widget between the two
  // breaks this lookup.
  QWidget* card = pane_->addTile()->parentWidget()->parentWidget();
  // The events are sent by hand, without a real drag. They hold only a pointer to the mime data,
  // so `data` has to outlive both.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(card, &enter);
  EXPECT_TRUE(pane_->dropTargeted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(card, &drop);
  EXPECT_FALSE(pane_->dropTargeted());
  EXPECT_EQ(model_.images().size(), 1u);
}

TEST(FeedbackFormFailure, ARateLimitedSendShowsItsTextUntilTheNextEdit) {
  auto theme = test::pinnedTheme();
  KVFeedback client;
  int sends = 0;
  client.send = [&sends](KVApiRequest) -> QCoro::Task<std::expected<int, KVFeedbackError>> {
    ++sends;
    // The status travels as a value, not as an error: the exchange itself worked, and it is the
    // model that turns 429 into the rate-limited failure.
    co_return 429;
  };
  client.packLogs = [](int) { return std::optional<QByteArray>(); };
  FeedbackFormModel model(client);
  // Built with true as its second argument, the pane has no title. Theme and model are declared
  // before it because it uses both until it is destroyed.
  FeedbackPane pane(model, true, {}, theme.get());
  EXPECT_EQ(pane.titleText(), nullptr);
  QTest::mouseClick(pane.chips()[2], Qt::LeftButton);
  pane.contentEditor()->setPlainText(QStringLiteral("希望支持批量重命名"));
  pane.submitButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return model.submitError().has_value(); }));
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(pane.failureText(), l10n::localizedString(QStringLiteral("desktop.feedback.failRateLimited")));
  // Everything entered stays for another try; typing hides the failure.
  EXPECT_EQ(model.type(), KVFeedbackType::suggestion);
  // Any edit clears the error in the model, not just its text in the pane.
  pane.contentEditor()->insertPlainText(QStringLiteral("。"));
  EXPECT_TRUE(pane.failureText().isEmpty());
  EXPECT_FALSE(model.submitError().has_value());
}

// ---- the reply box

class ReplyBox : public ::testing::Test {
 protected:
  void SetUp() override {
    KVFeedbackThread thread{
        1, QStringLiteral("quality"), KVFeedbackStatus::replied, QStringLiteral("画面发灰"), 1'800'000'000, 2, {}};
    thread.messages.push_back({11, KVFeedbackSender::admin, QStringLiteral("请附上原图"), 1'800'000'100});
    log_->threadsByID[1] = thread;
    // The thread is loaded before the view is built, so the view starts with its messages in
    // place. The log's pause stays zero here, so requests are answered without delay.
    model_.openThread(1);
    ASSERT_TRUE(test::waitUntil([&] { return !model_.threadLoading(); }));
    view_ = std::make_unique<FeedbackThreadView>(
        model_, [this] { ++composes_; }, theme_.get());
    view_->resize(520, 520);
    view_->show();
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    view_->replyEditor()->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return view_->replyEditor()->hasFocus(); }));
  }
  void TearDown() override {
    EXPECT_TRUE(test::drained(*log_));
    view_.reset();
  }
  void type(const QString& text) { QTest::keyClicks(view_->replyEditor(), text); }
  void key(Qt::Key key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view_->windowHandle(), key, mods); }
  // The log records a reply when the request starts, so the count alone would be too early; the
  // editor is checked only after the model has finished sending.
  bool replied(std::size_t count) {
    return test::waitUntil([&] { return log_->replies.size() == count && !model_.replySending(); });
  }

  std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
  std::unique_ptr<ui::ThemeWatcher> theme_ = test::pinnedTheme();
  FeedbackCenterModel model_{test::countingCenterClient(log_), QStringLiteral("inst")};
  std::unique_ptr<FeedbackThreadView> view_;
  int composes_ = 0;
};

TEST_F(ReplyBox, ReturnSendsAndModifiedReturnsBreakTheLine) {
  // The feedback's own text is the first bubble and the one message from the thread the second.
  EXPECT_EQ(view_->bubbles().size(), 2u);
  EXPECT_TRUE(view_->sendButton()->inputs().disabled);
  key(Qt::Key_Return);  // empty: consumed, nothing sent, no line break
  EXPECT_TRUE(view_->replyEditor()->toPlainText().isEmpty());

  type(QStringLiteral("first"));
  key(Qt::Key_Return, Qt::ShiftModifier);
  key(Qt::Key_Return, Qt::AltModifier);
  key(Qt::Key_Return, Qt::MetaModifier);
  type(QStringLiteral("third"));
  // Shift, Alt and Meta each added one break, so there are four lines, two of them empty, and the
  // editor is 44 + 3 * 20 = 104 high.
  EXPECT_EQ(model_.replyText(), QStringLiteral("first\n\n\nthird"));
  EXPECT_EQ(view_->editorHeight(), 104);
  key(Qt::Key_Return);
  ASSERT_TRUE(replied(1));
  EXPECT_EQ(log_->replies[0], QStringLiteral("first\n\n\nthird"));
  EXPECT_TRUE(view_->replyEditor()->toPlainText().isEmpty());
  EXPECT_EQ(view_->bubbles().size(), 3u);
  EXPECT_EQ(view_->bubbles().back()->objectName(), QStringLiteral("userBubble"));

  type(QStringLiteral("one more"));
  key(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(replied(2));

  // While an input method composes, Return is the input method's.
  type(QStringLiteral("ni"));
  // Text being composed is not part of the document yet. Sending on this Return would lose it and
  // send only the "ni" before it.
  QInputMethodEvent preedit(QStringLiteral("ni hao"), {});
  QCoreApplication::sendEvent(view_->replyEditor(), &preedit);
  key(Qt::Key_Return);
  EXPECT_EQ(log_->replies.size(), 2u);
  // The commit ends the composition, so the editor isn't left composing when the view is torn
  // down.
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  QCoreApplication::sendEvent(view_->replyEditor(), &commit);
}

TEST_F(ReplyBox, AFailedReplyKeepsItsTextAndADoneThreadShowsTheNotice) {
  // Setting the error on the model directly tests the display without a request. A rate limit has
  // its own text and colour; the server error gets the general reply text in the danger colour.
  model_.setReplyError(KVFeedbackError::rateLimited());
  EXPECT_EQ(view_->replyErrorText(), l10n::localizedString(QStringLiteral("desktop.feedback.failRateLimited")));
  EXPECT_EQ(view_->replyErrorColour(), cards::resolve(kRateLimited, ui::ColorScheme::light));
  model_.setReplyError(KVFeedbackError::server(500));
  EXPECT_EQ(view_->replyErrorText(), l10n::localizedString(QStringLiteral("desktop.feedback.replyFailed")));
  EXPECT_EQ(view_->replyErrorColour(), cards::resolve(kDanger, ui::ColorScheme::light));

  KVFeedbackThread done = *model_.thread();
  done.status = KVFeedbackStatus::done;
  log_->threadsByID[1] = done;
  // Opening the same thread again fetches it anew, which is how the changed status reaches the
  // view.
  model_.openThread(1);
  // The thread may be absent while it loads, so it is checked before its status is read.
  ASSERT_TRUE(test::waitUntil([&] { return model_.thread() && model_.thread()->status == KVFeedbackStatus::done; }));
  EXPECT_TRUE(view_->doneNotice()->isVisible());
  EXPECT_FALSE(view_->replyEditor()->isVisible());
  QTest::mouseClick(view_->doneNotice(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(composes_, 1);
}

}  // namespace
}  // namespace kelvane
