// The viewer window's state with every service replaced: loads complete when the test says so,
// frames advance in virtual time, toasts, copies and reveals are recorded.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <deque>

#include "animation_sequence.h"
#include "desktop_testing.h"
#include "viewer_animation.h"
#include "viewer_state.h"

namespace kelvane {
namespace {

// Registers the application before main runs the tests. QGuiApplication is enough because the
// tests use state and images but no widgets.
const bool kApplication = test::addApplicationEnvironment<QGuiApplication>("viewer-state-test");

using namespace std::chrono_literals;

// Only a path: the replaced services never open it, so the file need not exist.
QUrl file(const QString& name) { return QUrl::fromLocalFile(QStringLiteral("/pictures/") + name); }

// The kind comes from the argument, not from the name. Durations are in seconds, and an empty list
// gives a picture without animation. The frames all share one image, so tests tell them apart by
// index alone.
std::shared_ptr<const ViewerDocument> document(const QUrl& url, KVViewerMediaKind kind = KVViewerMediaKind::rasterImage,
                                               std::vector<double> frameDurations = {}) {
  auto doc = std::make_shared<ViewerDocument>();
  doc->url = url;
  doc->mediaKind = kind;
  doc->image = QImage(40, 30, QImage::Format_RGB32);
  doc->image.fill(Qt::red);
  doc->pixelWidth = doc->uprightWidth = 40;
  doc->pixelHeight = doc->uprightHeight = 30;
  if (!frameDurations.empty()) {
    std::vector<KVAnimationFrame> frames;
    for (double d : frameDurations) frames.push_back({doc->image, d});
    doc->animation = KVViewerAnimation::fromSequence(*KVAnimationSequence::fromFrames(frames));
  }
  return doc;
}

// Stands in for the services and keeps what the state asked of them. The lambdas hold a pointer to
// the fixture, so it must stay in place and outlive each state built on it; tests therefore
// declare it first.
struct Fixture {
  struct PendingLoad {
    QUrl url;
    std::function<void(KVViewerLoaded)> done;
  };
  // Loads wait here in the order they were requested. A test can take one out to complete it late,
  // or more than once.
  std::deque<PendingLoad> loads;
  // One element for each preload call, including calls with an empty list.
  std::vector<QList<QUrl>> preloads;
  std::vector<std::pair<QString, double>> toasts;
  std::vector<QImage> copiedImages;
  std::vector<QUrl> copiedFiles;
  std::vector<QUrl> revealed;
  // Callbacks stay here after they have run, so index 1 is the second compression that was started
  // and back() the latest.
  std::vector<std::function<void(KVViewerCompressResult)>> compressions;
  std::vector<QString> exportedFrames;
  std::vector<QUrl> released;
  std::vector<std::pair<std::uint64_t, QUrl>> savedInto;  // input size, folder
  std::vector<std::uint64_t> savedAs;
  // Empty means that no folder is chosen. The service reads it when called, so a test can change
  // it while a state is alive.
  std::optional<QUrl> chosenFolder;
  // Time moves only when a test calls advance, and pendingCount shows whether a frame change is
  // still scheduled.
  VirtualClock clock{WallTime{}};

  ViewerServices services() {
    ViewerServices s;
    s.load = [this](const QUrl& url, std::function<void(KVViewerLoaded)> done) {
      loads.push_back({url, std::move(done)});
    };
    s.preload = [this](const QList<QUrl>& urls) { preloads.push_back(urls); };
    s.scheduler = &clock;
    s.toast = [this](const QString& text, double seconds) { toasts.emplace_back(text, seconds); };
    s.copyImage = [this](const QImage& image) { copiedImages.push_back(image); };
    s.copyFile = [this](const QUrl& url) { copiedFiles.push_back(url); };
    s.reveal = [this](const QUrl& url) { revealed.push_back(url); };
    // Only the callback is kept, so a compression stays running until the test calls it.
    s.compress = [this](const QUrl&, KVOutputFormat, std::function<void(KVViewerCompressResult)> done) {
      compressions.push_back(std::move(done));
    };
    s.exportFrame = [this](const QImage&, const QString& name) { exportedFrames.push_back(name); };
    s.releaseCopy = [this](const QUrl& url) { released.push_back(url); };
    s.saveInto = [this](const KVViewerCompressResult& r, const QUrl& folder) {
      savedInto.emplace_back(r.inputSize, folder);
    };
    s.presentSaveAs = [this](const KVViewerCompressResult& r) { savedAs.push_back(r.inputSize); };
    s.chosenSaveFolder = [this] { return chosenFolder; };
    s.downloadsFolder = [] { return QUrl::fromLocalFile(QStringLiteral("/home/u/Downloads")); };
    return s;
  }
  // Completes the oldest pending load with `doc`.
  void finishLoad(std::shared_ptr<const ViewerDocument> doc) {
    ASSERT_FALSE(loads.empty());
    // The load leaves the queue before its callback runs, so a load requested from inside the
    // callback would find the queue already up to date.
    PendingLoad load = std::move(loads.front());
    loads.pop_front();
    load.done({std::move(doc), nullptr});
  }
};

// Entries are p0.jpg, p1.jpg and so on in /pictures. The index is not checked, which lets a test
// pass one outside the list, such as 5 with two entries.
KVViewerSequence sequenceOf(int count, int index, KVViewerContext context = KVViewerContext::folder) {
  KVViewerSequence sequence;
  for (int i = 0; i < count; ++i) sequence.entries.append(file(QStringLiteral("p%1.jpg").arg(i)));
  sequence.index = index;
  sequence.context = context;
  return sequence;
}

TEST(ViewerState, TheLastLoadWinsAndNavigationStopsAtTheEnds) {
  Fixture f;
  // The constructor itself requests the first load, so the state is loading before any other call.
  ViewerState state(sequenceOf(3, 0), f.services());
  EXPECT_TRUE(state.loading());
  f.finishLoad(document(file("p0.jpg")));
  EXPECT_EQ(state.document()->url, file("p0.jpg"));
  state.previous();  // at the first entry: nothing
  EXPECT_TRUE(f.loads.empty());

  // Two moves with neither load finished leave p1.jpg and p2.jpg waiting, in that order.
  state.next();
  state.next();
  ASSERT_EQ(f.loads.size(), 2u);
  // The second load finishes first; the first one's late outcome is dropped.
  Fixture::PendingLoad first = std::move(f.loads.front());
  // With p1.jpg taken out, finishLoad completes p2.jpg.
  f.loads.pop_front();
  f.finishLoad(document(file("p2.jpg")));
  first.done({document(file("p1.jpg")), nullptr});
  EXPECT_EQ(state.document()->url, file("p2.jpg"));
  EXPECT_EQ(state.sequence().index, 2);
  state.next();  // at the last entry: nothing
  state.go(2);   // the current entry: no reload
  state.go(7);   // out of range
  EXPECT_TRUE(f.loads.empty());

  state.go(0);
  // A null document is how a load reports failure: loading ends, the failure is set and no
  // document remains.
  f.finishLoad(nullptr);  // the file vanished
  EXPECT_TRUE(state.loadFailed());
  EXPECT_FALSE(state.loading());
  EXPECT_EQ(state.document(), nullptr);
}

TEST(ViewerState, DrawingCopiesFollowTheirDocumentOnly) {
  Fixture f;
  ViewerState state(sequenceOf(2, 0), f.services());
  // The callback is kept because it is called several times: with the document alone, then with
  // the scaled copies, and once more after the window has moved on.
  Fixture::PendingLoad first = std::move(f.loads.front());
  f.loads.pop_front();
  const auto doc = document(file("p0.jpg"));
  first.done({doc, nullptr});
  EXPECT_EQ(state.document(), doc);
  EXPECT_EQ(state.picture(), nullptr);
  const auto copies = KVScaledPicture::make(doc->image);
  // A second outcome for the same entry adds the copies to the document already shown, without a
  // new request.
  first.done({doc, copies});
  EXPECT_EQ(state.picture(), copies);

  // Copies of an entry the window has left are dropped.
  state.next();
  f.finishLoad(document(file("p1.jpg")));
  // This is still the callback of p0.jpg. It must neither bring that document back nor attach its
  // copies to p1.jpg.
  first.done({doc, copies});
  EXPECT_EQ(state.document()->url, file("p1.jpg"));
  EXPECT_EQ(state.picture(), nullptr);
}

TEST(ViewerState, NeighboursAreWarmedNearestFirst) {
  // The arguments are index, count and radius. The entry comes first, then at each distance the
  // following one before the preceding one: 5, then 6 and 4, 7 and 3, 8 and 2.
  EXPECT_EQ(ViewerState::neighborOrder(5, 20, 3), (QList<int>{5, 6, 4, 7, 3, 8, 2}));
  // Positions outside the list are left out, so from 0 only 1 and 2 remain although the radius is
  // 3.
  EXPECT_EQ(ViewerState::neighborOrder(0, 3, 3), (QList<int>{0, 1, 2}));
  // An empty list, an index equal to the count and a negative radius each give no entries instead
  // of being clamped.
  EXPECT_TRUE(ViewerState::neighborOrder(0, 0, 3).isEmpty());
  EXPECT_TRUE(ViewerState::neighborOrder(3, 3, 3).isEmpty());
  EXPECT_TRUE(ViewerState::neighborOrder(1, 3, -1).isEmpty());

  Fixture f;
  ViewerState single(sequenceOf(1, 0), f.services());
  ASSERT_EQ(f.preloads.size(), 1u);
  EXPECT_TRUE(f.preloads[0].isEmpty());  // the entry itself is being loaded
  f.finishLoad(document(file("p0.jpg")));
  ASSERT_EQ(f.preloads.size(), 2u);
  // Once the load is done the order is passed on in full, and it begins with the entry itself.
  EXPECT_EQ(f.preloads[1], (QList<QUrl>{file("p0.jpg")}));
}

TEST(ViewerState, FramesAdvanceInVirtualTimeAtEachSpeed) {
  struct Case {
    double frame;
    double speed;
    int expectedMs;
  };
  // The delay is the frame time divided by the speed, but at least 20 ms. 0.1 s at half speed
  // takes 200 ms. 0.005 s would take 10 ms at half speed and 2.5 ms at double, and both become 20,
  // so the minimum applies after the speed.
  for (const Case& c : {Case{0.005, 1.0, 20}, Case{0.005, 2.0, 20}, Case{0.005, 0.5, 20}, Case{0.1, 0.5, 200},
                        Case{0.1, 2.0, 50}, Case{0.1, 1.0, 100}}) {
    SCOPED_TRACE(testing::Message() << c.frame << " s at " << c.speed);
    Fixture f;
    ViewerState state(sequenceOf(1, 0), f.services());
    while (state.animSpeed() != c.speed) state.cycleSpeed();
    // The speed was chosen before the animation arrived, so even the first frame is timed with it.
    f.finishLoad(document(file("p0.jpg"), KVViewerMediaKind::rasterImage, {c.frame, c.frame, c.frame}));
    EXPECT_TRUE(state.animPlaying());
    // Stopping 1 ms short and then adding that last millisecond pins the delay exactly.
    f.clock.advance(std::chrono::milliseconds(c.expectedMs - 1));
    EXPECT_EQ(state.animFrameIndex(), 0);
    f.clock.advance(1ms);
    EXPECT_EQ(state.animFrameIndex(), 1);
    // Two more delays take the three frames from index 1 to 2 and back to 0.
    f.clock.advance(std::chrono::milliseconds(2 * c.expectedMs));
    EXPECT_EQ(state.animFrameIndex(), 0);  // wrapped round
  }
}

TEST(ViewerState, PlaybackControls) {
  Fixture f;
  ViewerState state(sequenceOf(2, 0), f.services());
  EXPECT_EQ(state.animSpeed(), 1.0);
  // The speeds go round in the order 1, 2, 0.5 and back to 1.
  state.cycleSpeed();
  EXPECT_EQ(state.animSpeed(), 2.0);
  state.cycleSpeed();
  EXPECT_EQ(state.animSpeed(), 0.5);
  state.cycleSpeed();
  EXPECT_EQ(state.animSpeed(), 1.0);

  state.stepFrameBackward();  // no animation: nothing
  EXPECT_EQ(state.animFrameIndex(), 0);
  f.finishLoad(document(file("photo.webp"), KVViewerMediaKind::rasterImage, std::vector<double>(10, 0.1)));
  // Stepping back from frame 0 wraps to the last of ten frames, index 9, and also pauses playback.
  state.stepFrameBackward();
  EXPECT_EQ(state.animFrameIndex(), 9);
  EXPECT_FALSE(state.animPlaying());
  f.clock.advance(1s);  // paused: the clock no longer moves frames
  EXPECT_EQ(state.animFrameIndex(), 9);
  // Pausing cancels the scheduled frame change; it does not just ignore it when it fires.
  EXPECT_EQ(f.clock.pendingCount(), 0u);

  state.stepFrameForward();
  EXPECT_EQ(state.animFrameIndex(), 0);
  state.exportCurrentFrame();
  // The name is the file name without its extension plus the frame number counted from 1, so index
  // 0 of photo.webp gives photo-1.
  EXPECT_EQ(f.exportedFrames, std::vector<QString>{QStringLiteral("photo-1")});

  // Playing again starts a full delay for the current frame, so index 1 comes after 100 ms.
  state.togglePlay();
  f.clock.advance(100ms);
  EXPECT_EQ(state.animFrameIndex(), 1);
  state.next();  // another entry stops the clock
  EXPECT_EQ(f.clock.pendingCount(), 0u);
}

TEST(ViewerState, ZoomIsClampedAndNeedsAStillPicture) {
  Fixture f;
  ViewerState state(sequenceOf(2, 0), f.services());
  state.setZoom(200);  // nothing loaded
  EXPECT_TRUE(state.fitMode());
  f.finishLoad(document(file("p0.jpg")));
  // The range is 25 to 400 percent: 10 becomes 25, and 425 becomes 400. Setting a zoom also leaves
  // fit mode, even when the value was clamped.
  state.setZoom(10);
  EXPECT_EQ(state.zoomPct(), 25);
  EXPECT_FALSE(state.fitMode());
  state.setZoom(425);
  EXPECT_EQ(state.zoomPct(), 400);
  state.setRotationQuarters(1);

  state.next();  // zoom, fit and rotation start again with the next entry
  EXPECT_EQ(state.zoomPct(), 100);
  EXPECT_TRUE(state.fitMode());
  EXPECT_EQ(state.rotationQuarters(), 0);
  f.finishLoad(document(file("p1.mp4"), KVViewerMediaKind::video));
  // A video ignores the call altogether, so the values set on entering it remain.
  state.setZoom(300);
  EXPECT_EQ(state.zoomPct(), 100);
  EXPECT_TRUE(state.fitMode());
}

TEST(ViewerState, ToolsNeedARasterPicture) {
  const QString unavailable = QStringLiteral("desktop.viewer.toast.toolUnavailable");
  // The empty optional is the case where the load has not finished, so there is no document at
  // all.
  for (std::optional<KVViewerMediaKind> kind :
       {std::optional<KVViewerMediaKind>{}, std::optional{KVViewerMediaKind::svg},
        std::optional{KVViewerMediaKind::video}}) {
    Fixture f;
    ViewerState state(sequenceOf(1, 0), f.services());
    if (kind) f.finishLoad(document(file("x"), *kind));
    state.openTool(KVViewerTool::ocr);
    state.compress();
    EXPECT_FALSE(state.activeTool());
    EXPECT_EQ(state.mode(), KVViewerMode::viewing);
    // Opening the tool and compressing are each refused with a toast of their own, and neither
    // changes the mode.
    ASSERT_EQ(f.toasts.size(), 2u);
    EXPECT_NE(f.toasts[0].first, unavailable);  // the text from the table, not the key
    EXPECT_EQ(f.toasts[0].second, 2.0);
  }
  Fixture f;
  ViewerState state(sequenceOf(1, 0), f.services());
  f.finishLoad(document(file("p0.png")));
  state.openTool(KVViewerTool::annotate);
  EXPECT_EQ(state.activeTool(), KVViewerTool::annotate);
  EXPECT_TRUE(f.toasts.empty());
}

TEST(ViewerState, CompressionComparesAndIsDroppedAfterMovingOn) {
  Fixture f;
  ViewerState state(sequenceOf(2, 0), f.services());
  f.finishLoad(document(file("p0.jpg")));
  state.compress();
  EXPECT_EQ(state.mode(), KVViewerMode::compressing);
  EXPECT_TRUE(state.compressing());
  // The refusal shows the only toast so far, and the service is not called a second time.
  state.compress();  // already running
  EXPECT_EQ(f.toasts.size(), 1u);
  EXPECT_EQ(f.compressions.size(), 1u);

  KVViewerCompressResult result;
  // These bytes cannot be decoded as an image, which forces the fallback to the source picture
  // checked below.
  result.compressedData = QByteArray("not a picture");
  f.compressions[0](result);
  EXPECT_EQ(state.mode(), KVViewerMode::comparing);
  EXPECT_FALSE(state.compressing());
  EXPECT_EQ(state.compareView(), KVViewerCompareView::compare);
  EXPECT_EQ(state.compressedImage(), state.document()->image);  // undecodable bytes show the source

  state.copyImage();
  ASSERT_EQ(f.copiedImages.size(), 1u);
  EXPECT_EQ(f.toasts.back().second, 1.4);
  state.discardCompression();
  EXPECT_EQ(state.mode(), KVViewerMode::viewing);

  // Discarding has ended the first comparison, so this starts a new compression whose callback is
  // at index 1.
  state.compress();
  state.next();  // moving on while compressing
  EXPECT_EQ(state.mode(), KVViewerMode::viewing);
  EXPECT_FALSE(state.compressing());
  // The result belongs to the entry that was left, so it must not open a comparison on the next
  // one.
  f.compressions[1](result);
  EXPECT_EQ(state.mode(), KVViewerMode::viewing);
  EXPECT_FALSE(state.compareResult());
}

TEST(ViewerState, CopyRevealAndFolderTargets) {
  Fixture f;
  ViewerState state(sequenceOf(3, 1), f.services());
  state.copyFile();  // nothing loaded: nothing happens
  state.revealInFinder();
  EXPECT_TRUE(f.copiedFiles.empty() && f.revealed.empty() && f.toasts.empty());
  // In a folder context the target is the folder of the current entry. It comes from the sequence,
  // so it is known before anything has loaded.
  EXPECT_EQ(state.folderCompressionURLs(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/pictures"))});

  // The name ends in .jpg but the kind is video, and the kind decides: copying the picture does
  // nothing, while copying and revealing the file still work.
  f.finishLoad(document(file("p1.jpg"), KVViewerMediaKind::video));
  state.copyImage();  // a video has no picture to copy
  EXPECT_TRUE(f.copiedImages.empty());
  state.copyFile();
  state.revealInFinder();
  EXPECT_EQ(f.copiedFiles, std::vector<QUrl>{file("p1.jpg")});
  EXPECT_EQ(f.revealed, std::vector<QUrl>{file("p1.jpg")});

  ViewerState selection(sequenceOf(3, 0, KVViewerContext::multiSelect), f.services());
  // For a selection the targets are the chosen entries themselves, not their folder.
  EXPECT_EQ(selection.folderCompressionURLs(), selection.sequence().entries);
  KVViewerSequence outside = sequenceOf(2, 5);
  ViewerState lost(outside, f.services());
  // An index outside the list counts as a failed load from the start and leaves no folder to
  // compress.
  EXPECT_TRUE(lost.loadFailed());
  EXPECT_TRUE(lost.folderCompressionURLs().isEmpty());
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// The temporary copy of a result goes when the comparison ends in any way; the save actions take
// the result at the moment they run.
TEST(ViewerState, ComparisonCopiesAreReleasedAndSavesGoWhereAsked) {
  const QUrl copy = QUrl::fromLocalFile(QStringLiteral("/run/kelvane-viewer/cmp-1.gif"));
  // The input size serves as a label, 10 to 13, that tells the results apart in the records; the
  // copy has the same URL in each.
  const auto result = [&](std::uint64_t input) {
    KVViewerCompressResult r;
    r.inputSize = input;
    r.compressedURL = copy;
    return r;
  };
  // The fixture sits outside the block so that its records can still be read after the state has
  // been destroyed.
  Fixture f;
  {
    ViewerState state(sequenceOf(2, 0), f.services());
    f.finishLoad(document(file("p0.gif")));
    state.downloadCompressed();  // no result yet: nothing
    state.saveCompressed();
    state.saveKeepingFormat();
    EXPECT_TRUE(f.savedInto.empty() && f.savedAs.empty());

    state.compress();
    f.compressions.back()(result(10));
    // The folder is looked up at each save, so this one goes to Downloads and the next, after the
    // choice is made, to /pictures/out.
    state.saveCompressed();  // no folder chosen in the settings: Downloads
    f.chosenFolder = QUrl::fromLocalFile(QStringLiteral("/pictures/out"));
    state.saveCompressed();
    state.downloadCompressed();  // always Downloads
    state.saveKeepingFormat();
    const std::vector<std::pair<std::uint64_t, QUrl>> expected = {
        {10, QUrl::fromLocalFile(QStringLiteral("/home/u/Downloads"))},
        {10, QUrl::fromLocalFile(QStringLiteral("/pictures/out"))},
        {10, QUrl::fromLocalFile(QStringLiteral("/home/u/Downloads"))}};
    EXPECT_EQ(f.savedInto, expected);
    EXPECT_EQ(f.savedAs, std::vector<std::uint64_t>{10});
    // Saving does not end the comparison, so four saves leave the copy in place.
    EXPECT_TRUE(f.released.empty());

    state.discardCompression();
    EXPECT_EQ(f.released.size(), 1u);
    state.compress();
    f.compressions.back()(result(11));
    state.next();  // moving on ends the comparison
    EXPECT_EQ(f.released.size(), 2u);
    f.finishLoad(document(file("p1.jpg")));
    state.compress();
    // The move comes before the result here, so no comparison ever opens, yet the copy must still
    // be released.
    state.previous();  // a result arriving for a picture no longer shown is released at once
    f.compressions.back()(result(12));
    EXPECT_EQ(f.released.size(), 3u);
    f.finishLoad(document(file("p0.gif")));
    state.compress();
    // The state is left comparing on purpose: its destruction has to make the fourth release.
    f.compressions.back()(result(13));
  }  // the window closes while comparing
  EXPECT_EQ(f.released.size(), 4u);
  EXPECT_EQ(f.released.back(), copy);
}

}  // namespace
}  // namespace kelvane
