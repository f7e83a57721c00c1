// The matting request over a fake back end: the checkpoints, the outcome of every step, the log
// lines, and the order requests run in.
#include <gtest/gtest.h>

#include <QFuture>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "desktop_testing.h"
#include "foreground_matte.h"
#include "log.h"

namespace kelvane {
namespace {

// A one-shot gate a step waits at until the test opens it.
class Gate {
 public:
  // The flag is set under the lock, so a thread that has just tested it in wait() but not yet gone
  // to sleep cannot miss the signal.
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    signal_.notify_all();
  }
  // The predicate covers both a spurious wake-up and an open() that came first, in which case this
  // returns at once. A gate stays open after that, so a test needs a new one for each use.
  void wait() {
    std::unique_lock hold(lock_);
    signal_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  bool open_ = false;
};

// What a fake back end answers. The defaults describe a full success with one instance, so a test
// names just the fields its case changes, in the order they are declared here. The gates are
// borrowed pointers and must outlive the request that waits at them.
struct Script {
  bool available = true;
  std::expected<int, QString> found = 1;
  std::expected<void, QString> masked = {};
  bool renders = true;
  // When set, perform() (or generateMaskedImage()) announces that it started and waits at the gate.
  Gate* performStarted = nullptr;
  Gate* performGate = nullptr;
  Gate* maskStarted = nullptr;
  Gate* maskGate = nullptr;
  QString name = QStringLiteral("fake");
};

// The call list is locked because the steps run on another thread than the test, which may read
// calls() while a request is still going.
class FakeBackend : public MatteBackend {
 public:
  explicit FakeBackend(Script script) : script_(std::move(script)) {}

  bool available() const override { return script_.available; }
  MatteBackendKind kind() const override { return MatteBackendKind::network; }
  // The token is ignored here, so a cancelled result in these tests comes from the checkpoints
  // around the steps and not from the back end. The request keeps a plain pointer to this object,
  // which therefore has to outlive it.
  std::unique_ptr<MatteRequest> makeRequest(const QImage& source, const KVMatteCancellation&) override {
    note(QStringLiteral("request"));
    return std::make_unique<Request>(this, source);
  }

  std::vector<QString> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void note(const QString& call) {
    std::lock_guard guard(lock_);
    calls_.push_back(script_.name + QLatin1Char(':') + call);
  }
  // Shared by every fake, so that the order of requests across back ends is visible.
  static std::vector<QString>& journal() {
    // The list has no lock and relies on requests running one at a time. It also lives as long as
    // the program, so a test that compares it clears it first.
    static std::vector<QString> all;
    return all;
  }

 private:
  struct Request : MatteRequest {
    Request(FakeBackend* owner, QImage image) : owner_(owner), image_(std::move(image)) {}
    std::expected<int, QString> perform() override {
      owner_->note(QStringLiteral("perform"));
      journal().push_back(owner_->script_.name + QStringLiteral(" starts"));
      // The call is recorded before the start is announced, so a test woken by this gate already
      // finds it in the list.
      if (owner_->script_.performStarted) owner_->script_.performStarted->open();
      if (owner_->script_.performGate) owner_->script_.performGate->wait();
      journal().push_back(owner_->script_.name + QStringLiteral(" ends"));
      return owner_->script_.found;
    }
    std::expected<void, QString> generateMaskedImage() override {
      owner_->note(QStringLiteral("mask"));
      if (owner_->script_.maskStarted) owner_->script_.maskStarted->open();
      if (owner_->script_.maskGate) owner_->script_.maskGate->wait();
      return owner_->script_.masked;
    }
    std::optional<QImage> render() override {
      owner_->note(QStringLiteral("render"));
      if (!owner_->script_.renders) return std::nullopt;
      // The source comes back unchanged, which lets a success be compared with sample() pixel for
      // pixel.
      return image_;
    }
    FakeBackend* owner_;
    QImage image_;
  };

  Script script_;
  std::mutex lock_;
  std::vector<QString> calls_;
};

QImage sample() {
  QImage image(8, 6, QImage::Format_ARGB32_Premultiplied);
  image.fill(qRgba(10, 20, 30, 255));
  return image;
}

class ForegroundMatte : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    // The log is shared and grows from test to test; the length of its text here is where
    // newLogLines() starts to cut.
    logBefore_ = test::loggedText(test::programHome());
  }
  // What the log gained during the test.
  QString newLogLines() { return test::loggedText(test::programHome()).mid(logBefore_.size()); }

  // Runs one request to its end and blocks meanwhile. The default argument is evaluated at each
  // call, so no two runs share a token by accident.
  static KVMatteResult run(const std::shared_ptr<FakeBackend>& backend,
                           std::shared_ptr<KVMatteCancellation> token = std::make_shared<KVMatteCancellation>()) {
    QFuture<KVMatteResult> future = segment(sample(), token, backend);
    future.waitForFinished();
    return future.result();
  }

  QString logBefore_;
};

TEST_F(ForegroundMatte, EachOutcomeOfTheStepsAndItsLogLine) {
  struct Case {
    const char* what;
    Script script;
    // The position of the expected alternative in KVMatteResult: 0 for success, 1 for no instance,
    // 2 for each failure. Reordering the variant's types would change these numbers.
    std::size_t resultIndex;
    std::vector<QString> calls;
    QString logLine;  // empty: nothing logged
  };
  const QString boom = QStringLiteral("boom");
  // Each call list ends at the step that decided the outcome: with found = 0 the request stops
  // after perform, and an unavailable back end is not even asked for a request.
  const std::vector<Case> cases = {
      {"success", {}, 0, {"fake:request", "fake:perform", "fake:mask", "fake:render"}, {}},
      {"no instance", {.found = 0}, 1, {"fake:request", "fake:perform"}, {}},
      {"request fails",
       {.found = std::unexpected(boom)},
       2,
       {"fake:request", "fake:perform"},
       QStringLiteral("[ERROR] [cutout] 抠图前景分割失败 \u2014 boom")},
      {"masked image fails",
       {.masked = std::unexpected(boom)},
       2,
       {"fake:request", "fake:perform", "fake:mask"},
       QStringLiteral("[ERROR] [cutout] 抠图遮罩合成失败 \u2014 boom")},
      {"render fails",
       {.renders = false},
       2,
       {"fake:request", "fake:perform", "fake:mask", "fake:render"},
       QStringLiteral("[ERROR] [cutout] 抠图结果像素缓冲转换失败\n")},
      {"back end unavailable", {.available = false}, 2, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so a line logged by an earlier case is not counted against this
    // one.
    const QString before = test::loggedText(test::programHome());
    auto backend = std::make_shared<FakeBackend>(c.script);
    const KVMatteResult result = run(backend);
    EXPECT_EQ(result.index(), c.resultIndex) << matteResultWord(result);
    EXPECT_EQ(backend->calls(), c.calls);
    const QString logged = test::loggedText(test::programHome()).mid(before.size());
    if (c.logLine.isEmpty()) {
      EXPECT_EQ(logged, QString());
    } else {
      EXPECT_TRUE(logged.contains(c.logLine)) << logged.toStdString();
      // One line break means one line: a failure must not be logged a second time further up.
      EXPECT_EQ(logged.count(QLatin1Char('\n')), 1) << logged.toStdString();
    }
    if (const auto* success = std::get_if<KVMatteSuccess>(&result)) {
      EXPECT_EQ(success->instanceCount, 1);
      EXPECT_EQ(success->image, sample());
    }
  }
}

TEST_F(ForegroundMatte, CancelledBeforeTheCallAsksNothingOfTheBackEnd) {
  auto backend = std::make_shared<FakeBackend>(Script{});
  auto token = std::make_shared<KVMatteCancellation>();
  // Cancelled before segment() is called, so the very first checkpoint has to end the request,
  // ahead of makeRequest().
  token->cancel();
  EXPECT_TRUE(std::holds_alternative<KVMatteCancelled>(run(backend, token)));
  EXPECT_TRUE(backend->calls().empty());
}

TEST_F(ForegroundMatte, CancelledDuringAStepEndsAtTheNextCheckpointWithoutLogging) {
  // The step itself succeeds or fails; either way the token decides, and nothing is logged.
  struct Case {
    const char* what;
    bool duringMask;
    bool stepFails;
    std::vector<QString> calls;
  };
  const std::vector<Case> cases = {
      {"mask request succeeds", false, false, {"fake:request", "fake:perform"}},
      {"mask request fails", false, true, {"fake:request", "fake:perform"}},
      {"masked image succeeds", true, false, {"fake:request", "fake:perform", "fake:mask"}},
      {"masked image fails", true, true, {"fake:request", "fake:perform", "fake:mask"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New gates for each case, as an opened gate cannot be closed. They stay alive until
    // waitForFinished() below has returned.
    Gate started, gate;
    const auto late = std::unexpected(QStringLiteral("late"));
    // Just the step that waits at the gate may fail. With stepFails and duringMask both set,
    // performFails is false and maskFails is true, so the request gets past perform and reaches
    // the mask step.
    const bool performFails = c.stepFails && !c.duringMask;
    const bool maskFails = c.stepFails && c.duringMask;
    auto backend = std::make_shared<FakeBackend>(Script{
        .found = performFails ? std::expected<int, QString>(late) : std::expected<int, QString>(1),
        .masked = maskFails ? std::expected<void, QString>(late) : std::expected<void, QString>(),
        .performStarted = c.duringMask ? nullptr : &started,
        .performGate = c.duringMask ? nullptr : &gate,
        .maskStarted = c.duringMask ? &started : nullptr,
        .maskGate = c.duringMask ? &gate : nullptr,
    });
    auto token = std::make_shared<KVMatteCancellation>();
    QFuture<KVMatteResult> future = segment(sample(), token, backend);
    // The order matters: the step is known to be running, then the token is cancelled, then the
    // step may return. Opening the gate before cancelling would let the request pass the next
    // checkpoint.
    started.wait();
    token->cancel();
    gate.open();
    future.waitForFinished();
    EXPECT_TRUE(std::holds_alternative<KVMatteCancelled>(future.result())) << matteResultWord(future.result());
    EXPECT_EQ(backend->calls(), c.calls);
  }
  EXPECT_EQ(newLogLines(), QString());
}

TEST_F(ForegroundMatte, RequestsRunOneAfterAnotherInTheOrderMade) {
  FakeBackend::journal().clear();
  Gate firstStarted, firstGate;
  auto first = std::make_shared<FakeBackend>(
      Script{.performStarted = &firstStarted, .performGate = &firstGate, .name = QStringLiteral("first")});
  auto second = std::make_shared<FakeBackend>(Script{.name = QStringLiteral("second")});
  QFuture<KVMatteResult> a = segment(sample(), std::make_shared<KVMatteCancellation>(), first);
  QFuture<KVMatteResult> b = segment(sample(), std::make_shared<KVMatteCancellation>(), second);
  // Without this wait, an empty call list for the second back end could just mean that neither
  // request had begun.
  firstStarted.wait();
  // The second request is queued behind the first, which is still in its mask step.
  EXPECT_TRUE(second->calls().empty());
  EXPECT_FALSE(b.isFinished());
  firstGate.open();
  b.waitForFinished();
  // Only b was waited for, so a finished a shows that the first request was over by the time the
  // second ended.
  EXPECT_TRUE(a.isFinished());
  EXPECT_EQ(FakeBackend::journal(),
            (std::vector<QString>{"first starts", "first ends", "second starts", "second ends"}));
  EXPECT_TRUE(std::holds_alternative<KVMatteSuccess>(b.result()));
}

}  // namespace
}  // namespace kelvane
