/*
 * Exercises the HEIC side of the compressor from two directions. The fixture tests build real
 * files in a temporary folder with ImageMagick and heif-enc, pass the bytes to the code under
 * test, then write the result out again so that separate command line tools can judge it. The
 * plain tests feed small bitmaps and byte strings straight to the helpers for routing, quality,
 * orientation, similarity and scaling. File names tie the steps together: a name given to one
 * helper is what later tools open, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <array>
#include <cmath>

#include "heic_path.h"
#include "qt_test_files.h"

// Debian 12's x265 (inside libheif's encoder) keeps about 1 KB from every encoder it opens, which
// the library never hands back; LeakSanitizer is told to ignore what x265 itself allocates.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace kelvane {
namespace {

using test::corpusFile;
using test::corpusPath;
using test::readFile;
using test::writeFile;

struct ToolRun {
  int exitCode = -1;
  QByteArray out;
};

ToolRun run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // waitForFinished also answers false when the program never started, so a missing tool and one
  // that runs past 60 seconds both come back as the default ToolRun, with -1 and no output.
  if (!p.waitForFinished(60'000)) return {};
  // The exit code counts only after a normal exit, so a crash becomes -1. Standard error is
  // appended to the output, which puts a tool's complaints into the failure message.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput() + p.readAllStandardError()};
}

const QString kConvert = QStringLiteral("/usr/bin/convert");

// An image file's pixels as read by ImageMagick, independently of libheif's reader here.
KVBitmap pixelsOf(const QString& path) {
  KVBitmap out;
  const ToolRun size = run(kConvert, {path, "-format", "%w %h", "info:"});
  const QList<QByteArray> wh = size.out.trimmed().split(' ');
  if (size.exitCode != 0 || wh.size() != 2) return out;
  out.width = wh[0].toInt();
  out.height = wh[1].toInt();
  const ToolRun raw = run(kConvert, {path, "-depth", "8", "rgba:-"});
  out.rgba.assign(raw.out.begin(), raw.out.end());
  return out;
}

std::array<int, 4> pixelAt(const KVBitmap& b, int x, int y) {
  // With a width of 3, pixel (1, 1) starts at byte (1 * 3 + 1) * 4 = 16. The range is not checked,
  // so x and y must lie inside the bitmap.
  const std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width) + static_cast<std::size_t>(x)) * 4;
  return {b.rgba[i], b.rgba[i + 1], b.rgba[i + 2], b.rgba[i + 3]};
}

// Lossy coding shifts flat colours a little, so each channel may be off by up to 40: 220 passes
// for 255, 214 does not. Alpha is not compared.
bool near(std::array<int, 4> got, std::array<int, 3> want) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[static_cast<std::size_t>(c)] - want[static_cast<std::size_t>(c)]) > 40) return false;
  return true;
}

// Fixtures made with the reference tools: heif-enc from images written here or from the corpus.
class HeicFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE_TOOLS("heif-enc", "heif-info", "heif-convert", kConvert.toStdString());
    ASSERT_TRUE(dir.isValid());
  }
  QString at(const QString& name) const { return dir.path() + "/" + name; }

  // Makes an image file with ImageMagick from its arguments.
  QString made(const QString& name, const QStringList& args) {
    const ToolRun r = run(kConvert, args + QStringList{at(name)});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    return at(name);
  }

  QByteArray heifEnc(const QString& input, const QString& output, int quality = 90) {
    const ToolRun r = run("heif-enc", {"-q", QString::number(quality), input, "-o", at(output)});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    return readFile(at(output));
  }

  // What heif-info says about bytes written to a file.
  QString info(const QByteArray& heic, const QString& name) {
    // The file stays behind under the given name. The exiftool and heif-convert steps open results
    // that way, so info has to run on a result before they do.
    writeFile(at(name), heic);
    const ToolRun r = run("heif-info", {at(name)});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    return QString::fromUtf8(r.out);
  }

  QTemporaryDir dir;
};

KVCompressOptions keep(KVQualityMode mode) {
  KVCompressOptions o;
  o.qualityMode = mode;
  o.outputFormat = KVOutputFormat::keep;
  return o;
}

const KVRoutedCompression::Output* outputOf(const KVRoutedCompression& r) {
  // Null when the variant holds one of the failures. The pointer looks into r, so r has to outlive
  // it.
  return std::get_if<KVRoutedCompression::Output>(&r.value);
}

TEST_F(HeicFixtures, ReencodeKeepsTheColourProfileAndReadsBack) {
  KELVANE_REQUIRE_CORPUS("screenshot/ColorToAlpha-ex4.png");
  const QString corpusPng = corpusPath("screenshot/ColorToAlpha-ex4.png");  // carries an ICC profile
  const QByteArray source = heifEnc(corpusPng, "icc.heic");
  ASSERT_TRUE(info(source, "icc.heic").contains("color profile: prof"));

  const auto routed =
      compressRoutingHEIC(source, QUrl::fromLocalFile(at("photo.HEIF")), keep(KVQualityMode::highFidelity()));
  const auto* out = outputOf(routed);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->heicPassthrough);
  EXPECT_TRUE(out->sameFormat);
  EXPECT_EQ(out->format, std::nullopt);
  EXPECT_EQ(out->outputSize, static_cast<std::uint64_t>(out->data.size()));
  const auto upright = decodeOrientedImage(source);
  ASSERT_TRUE(upright);
  // Comparing bytes relies on equal pixels at equal quality giving the same stream. A failed
  // encode turns into an empty array, which shows as a mismatch instead of reading a missing
  // value.
  EXPECT_EQ(out->data, encodeHEIC(*upright, 0.85).value_or(QByteArray())) << "high fidelity is one encode at 0.85";
  const QString described = info(out->data, "out.heic");
  EXPECT_TRUE(described.contains("image: 300x300")) << described.toStdString();
  EXPECT_TRUE(described.contains("color profile: prof")) << described.toStdString();

  // The profile travels byte for byte (read back by exiftool, independently of libheif).
  if (test::have_tool("exiftool")) {
    const ToolRun in = run("exiftool", {"-b", "-ICC_Profile", at("icc.heic")});
    const ToolRun res = run("exiftool", {"-b", "-ICC_Profile", at("out.heic")});
    EXPECT_GT(in.out.size(), 100);
    EXPECT_EQ(in.out, res.out);
  }
  // The pixels survive the round trip.
  ASSERT_EQ(run("heif-convert", {at("icc.heic"), at("icc.png")}).exitCode, 0);
  ASSERT_EQ(run("heif-convert", {at("out.heic"), at("out.png")}).exitCode, 0);
  const auto a = grayscalePixels(pixelsOf(at("icc.png"))), b = grayscalePixels(pixelsOf(at("out.png")));
  ASSERT_TRUE(a && b);
  // blockSSIM answers 1.0 when the dimensions do not fit the pixel arrays, so equal widths are
  // required before its score means anything.
  ASSERT_EQ(a->width, b->width);
  EXPECT_GT(blockSSIM(a->pixels, b->pixels, a->width, a->height), 0.9);
}

TEST_F(HeicFixtures, OrientationIsAppliedOnce) {
  KELVANE_REQUIRE_TOOLS("exiftool");
  // Four flat quadrants (red, lime / blue, white), so every turn and mirror shows.
  const QString jpeg = made("q.jpg", {"(", "-size", "32x20", "xc:red", "xc:lime", "+append", ")", "(", "-size", "32x20",
                                      "xc:blue", "xc:white", "+append", ")", "-append", "-quality", "95"});
  ASSERT_EQ(run("exiftool", {"-q", "-overwrite_original", "-n", "-Orientation=6", jpeg}).exitCode, 0);
  const QByteArray source = heifEnc(jpeg, "q6.heic");
  ASSERT_TRUE(info(source, "q6.heic").contains("image: 64x40")) << "the tool keeps the orientation in EXIF only";
  // The start needs both facts: pixels stored as 64x40 and a tag of 6. If the encoder had already
  // turned them, a 40x64 result would say nothing about the router.
  ASSERT_EQ(heicExifOrientation(source), 6);

  const auto routed = compressRoutingHEIC(source, QUrl::fromLocalFile(at("q6.heic")), keep(KVQualityMode::custom(90)));
  const auto* out = outputOf(routed);
  ASSERT_TRUE(out);
  EXPECT_TRUE(info(out->data, "up.heic").contains("image: 40x64"));
  EXPECT_EQ(heicExifOrientation(out->data), 1) << "the output carries no orientation to apply again";
  ASSERT_EQ(run("heif-convert", {at("up.heic"), at("up.png")}).exitCode, 0);
  const KVBitmap up = pixelsOf(at("up.png"));
  ASSERT_EQ(up.width, 40);
  ASSERT_EQ(up.height, 64);
  // Turned 90 degrees clockwise: blue top-left, red top-right, white bottom-left, lime bottom-right.
  EXPECT_TRUE(near(pixelAt(up, 8, 12), {0, 0, 255}));
  // Each quadrant is now 20 wide and 32 high, and the sample points stay at least 11 pixels from
  // the inner borders, where coding can mix colours. Point (31, 12) comes from source (12, 8),
  // since 40 - 1 - 8 = 31, and that lies in the red quadrant.
  EXPECT_TRUE(near(pixelAt(up, 31, 12), {255, 0, 0}));
  EXPECT_TRUE(near(pixelAt(up, 8, 52), {255, 255, 255}));
  EXPECT_TRUE(near(pixelAt(up, 31, 52), {0, 255, 0}));
}

TEST_F(HeicFixtures, QualitySearch) {
  // Grey images under 8 pixels always pass: the search ends at its last midpoint.
  auto tiny = searchHEICQuality(heifEnc(made("tiny.png", {"-size", "6x6", "xc:red"}), "tiny.heic"));
  ASSERT_TRUE(tiny);
  // Halving the range 0.40 to 0.82 towards its low end gives 0.61, 0.505, 0.4525, 0.42625,
  // 0.413125 and 0.4065625, which is 0.41 to two decimals. The steps pass because blockSSIM
  // answers 1.0 for anything narrower than its 8 pixel block.
  EXPECT_DOUBLE_EQ(tiny->quality, 0.41);

  // A threshold no similarity reaches: every step fails and the upper bound is used.
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg");
  const QByteArray photo =
      heifEnc(made("photo.jpg", {corpusPath("photo/FreshFlower.jpg"), "-resize", "480x"}), "photo.heic");
  auto never = searchHEICQuality(photo, 6, 1.01);
  ASSERT_TRUE(never);
  EXPECT_DOUBLE_EQ(never->quality, 0.82);

  // A photo: a quality from the bisection, equal to what the router's target-size mode gives.
  auto found = searchHEICQuality(photo);
  ASSERT_TRUE(found);
  EXPECT_GE(found->quality, 0.40);
  EXPECT_LE(found->quality, 0.82);
  // Holds only for values of at most two decimals: 0.4725 would come back as 0.47.
  EXPECT_DOUBLE_EQ(std::round(found->quality * 100) / 100, found->quality);
  EXPECT_TRUE(info(found->data, "photo-out.heic").contains("image: 480x361"));
  const auto routed =
      compressRoutingHEIC(photo, QUrl::fromLocalFile(at("photo.heic")), keep(KVQualityMode::targetSize(1)));
  // The target of 1 has no influence: the data must equal that of a search that was given no
  // target.
  ASSERT_TRUE(outputOf(routed));
  EXPECT_EQ(outputOf(routed)->data, found->data) << "the router's target-size mode is this search";

  // Larger than the preview: the search compares a preview, the output keeps the full size.
  const QByteArray tall = heifEnc(made("tall.png", {"-size", "60x1500", "gradient:red-blue"}), "tall.heic");
  auto full = searchHEICQuality(tall);
  ASSERT_TRUE(full);
  EXPECT_TRUE(info(full->data, "tall-out.heic").contains("image: 60x1500"));
}

TEST(HeicPath, DamagedAndForeignInputFailWithoutCrashing) {
  // Three synthetic inputs are tested in any case; the corpus files join in when present, whole
  // and cut to their first half. The whole files are expected to fail as well, so a HEIC file that
  // decodes does not belong in this list.
  std::vector<QByteArray> inputs = {QByteArray(), QByteArray("not an image at all"), QByteArray(5000, '\0')};
  for (const char* name : {"park.heic", "rotate.heic"}) {
    const QByteArray bytes = corpusFile(QStringLiteral("heif/") + name);
    if (!bytes.isEmpty()) inputs.push_back(bytes);
    if (!bytes.isEmpty()) inputs.push_back(bytes.left(bytes.size() / 2));
  }
  for (const QByteArray& input : inputs) {
    EXPECT_FALSE(decodeOrientedImage(input));
    EXPECT_FALSE(searchHEICQuality(input));
    EXPECT_EQ(heicExifOrientation(input), 1);
    // smart has no fixed quality while highFidelity has 0.85, so both kinds of mode meet the bad
    // bytes.
    for (const auto& mode : {KVQualityMode::smart(), KVQualityMode::highFidelity()}) {
      const auto r = compressRoutingHEIC(input, QUrl::fromLocalFile("/x/broken.heic"), keep(mode));
      EXPECT_TRUE(std::holds_alternative<KVRoutedCompression::TranscodeFailed>(r.value));
    }
  }
}

TEST(HeicPath, RoutingByExtensionAndFormat) {
  EXPECT_TRUE(isHEICPassthrough(QUrl::fromLocalFile("/p/photo.HEIF"), KVOutputFormat::keep));
  EXPECT_TRUE(isHEICPassthrough(QUrl::fromLocalFile("/p/photo.heic"), KVOutputFormat::keep));
  EXPECT_FALSE(isHEICPassthrough(QUrl::fromLocalFile("/p/photo.heic"), KVOutputFormat::png));
  EXPECT_FALSE(isHEICPassthrough(QUrl::fromLocalFile("/p/photo.avif"), KVOutputFormat::keep));
  EXPECT_FALSE(isHEICPassthrough(QUrl::fromLocalFile("/p/photo.jpg"), KVOutputFormat::keep));

  // Any other file goes to the engine, which answers for it.
  KELVANE_REQUIRE_CORPUS("png/Stripes.png", "heif/park.heic");
  const QByteArray png = corpusFile("png/Stripes.png");
  KVCompressOptions options = keep(KVQualityMode::lossless());
  const auto routed = compressRoutingHEIC(png, QUrl::fromLocalFile("/p/Stripes.png"), options);
  // The engine runs directly on the same input and options to supply the expected answer, so the
  // test holds whether it succeeds or fails.
  const auto engine = engineCompress(png, options);
  if (engine) {
    const auto* out = outputOf(routed);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->heicPassthrough);
    EXPECT_EQ(out->format, std::optional(KVConcreteFormat::png));
    EXPECT_TRUE(out->sameFormat);
    EXPECT_EQ(out->outputSize, engine->outputSize);
  } else {
    EXPECT_EQ(routed.value, KVRoutedCompression{KVRoutedCompression::EngineFailed{engine.error()}}.value);
  }
  // A HEIC file asked for as PNG is the engine's too: it never comes back as a HEIC re-encode.
  options.outputFormat = KVOutputFormat::png;
  const auto asPng = compressRoutingHEIC(corpusFile("heif/park.heic"), QUrl::fromLocalFile("/p/park.heic"), options);
  if (const auto* out = outputOf(asPng)) {
    EXPECT_FALSE(out->heicPassthrough);
  }
  EXPECT_FALSE(std::holds_alternative<KVRoutedCompression::TranscodeFailed>(asPng.value));
}

TEST(HeicPath, QualityByMode) {
  // custom is a percentage with a floor of 0.01, so 0 does not become a quality of zero and 37
  // becomes 0.37. An empty value marks the modes without a fixed quality. lossless maps to 0.72,
  // below highFidelity, so the names do not give the order of the numbers.
  const std::vector<std::pair<KVQualityMode, std::optional<double>>> table = {
      {KVQualityMode::custom(0), 0.01},       {KVQualityMode::custom(100), 1.0},
      {KVQualityMode::custom(37), 0.37},      {KVQualityMode::highFidelity(), 0.85},
      {KVQualityMode::extreme(), 0.55},       {KVQualityMode::lossless(), 0.72},
      {KVQualityMode::smart(), std::nullopt}, {KVQualityMode::targetSize(1000), std::nullopt},
  };
  for (const auto& [mode, expected] : table) EXPECT_EQ(heicQuality(mode), expected) << static_cast<int>(mode.kind);
}

// Where source pixel (x, y) of a w x h image lands for each EXIF orientation (its definition).
QPoint landing(int o, int x, int y, int w, int h) {
  // Orientations 5 to 8 swap the axes, so the result is h wide and w high. In a 3x2 image with
  // orientation 6, (0, 0) lands on (1, 0) and (2, 1) on (0, 2). Numbers outside 1 to 8 count as 1.
  switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
  }
}

KVBitmap bitmap(int w, int h) {
  KVBitmap b;
  b.width = w;
  b.height = h;
  b.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  return b;
}

TEST(HeicPath, ApplyOrientationMovesEveryPixelWhereTheTagSays) {
  KVBitmap source = bitmap(3, 2);
  // Six pixels of four bytes take the values 0 to 23 without a repeat, so a misplaced pixel or
  // swapped channel is noticed.
  for (std::size_t i = 0; i < source.rgba.size(); ++i) source.rgba[i] = static_cast<std::uint8_t>(i);
  for (int o = 0; o <= 9; ++o) {
    const KVBitmap turned = applyOrientation(source, o);
    const bool swaps = o >= 5 && o <= 8;
    ASSERT_EQ(turned.width, swaps ? 2 : 3) << o;
    ASSERT_EQ(turned.height, swaps ? 3 : 2) << o;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const QPoint p = landing(o, x, y, 3, 2);
        EXPECT_EQ(pixelAt(turned, p.x(), p.y()), pixelAt(source, x, y)) << o << " " << x << "," << y;
      }
  }
}

TEST(HeicPath, BlockSimilarity) {
  const std::vector<std::uint8_t> flat100(64, 100), flat110(64, 110);
  EXPECT_DOUBLE_EQ(blockSSIM(flat100, flat100, 8, 8), 1.0);
  // In flat blocks variance and covariance are zero, which leaves only the term for the means:
  // 22006.5025 / 22106.5025, about 0.9955.
  EXPECT_DOUBLE_EQ(blockSSIM(flat100, flat110, 8, 8),
                   (2 * 100.0 * 110 + 6.5025) / (100.0 * 100 + 110.0 * 110 + 6.5025));
  // 4 x 16 matches the 64 pixels but holds no full 8x8 block. With nothing to compare the answer
  // is 1.0, which the tiny image in the quality search depends on.
  EXPECT_DOUBLE_EQ(blockSSIM(flat100, flat110, 4, 16), 1.0) << "narrower than a block";
  EXPECT_DOUBLE_EQ(blockSSIM(flat100, flat110, 8, 7), 1.0) << "size does not match the pixels";
  EXPECT_DOUBLE_EQ(blockSSIM(flat100, std::vector<std::uint8_t>(65, 100), 8, 8), 1.0);

  // Partial blocks at the right and bottom are skipped; a checkerboard against its inverse is far apart.
  std::vector<std::uint8_t> a(12 * 9, 50), b(12 * 9, 50);
  // A 12x9 image holds one full block, columns 0 to 7 of rows 0 to 7. The changes touch only
  // columns 8 to 11 and row 8, so they must not count.
  for (int y = 0; y < 9; ++y)
    for (int x = 8; x < 12; ++x) b[static_cast<std::size_t>(y * 12 + x)] = 250;
  for (int x = 0; x < 12; ++x) b[static_cast<std::size_t>(8 * 12 + x)] = 250;
  EXPECT_DOUBLE_EQ(blockSSIM(a, b, 12, 9), 1.0);
  std::vector<std::uint8_t> board(64), inverse(64);
  for (int i = 0; i < 64; ++i) {
    board[static_cast<std::size_t>(i)] = ((i / 8 + i % 8) % 2) ? 200 : 20;
    inverse[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(220 - board[static_cast<std::size_t>(i)]);
  }
  // The boards swap 20 and 200. Both average 110, while their deviations of 90 have opposite signs
  // in each place, so the covariance is -8100 and the score falls below zero.
  EXPECT_LT(blockSSIM(board, inverse, 8, 8), 0.0);
}

TEST(HeicPath, DownscaleAndGrey) {
  // 1400 limits the longer side and the other follows: 1000 * 1400 / 1401 is 999.3 and becomes
  // 999. For 3000x1 the short side would be 0.47, but it is held at 1 so the bitmap stays valid.
  // An image already at the limit keeps its size.
  const std::vector<std::pair<QSize, QSize>> sizes = {
      {{2800, 1000}, {1400, 500}}, {{1000, 1401}, {999, 1400}}, {{3000, 1}, {1400, 1}}, {{1400, 20}, {1400, 20}}};
  for (const auto& [from, to] : sizes) {
    const KVBitmap scaled = downscaled(bitmap(from.width(), from.height()), 1400);
    EXPECT_EQ(QSize(scaled.width, scaled.height), to);
    EXPECT_TRUE(scaled.isValid());
  }
  KVBitmap flat = bitmap(2000, 1000);
  for (std::size_t i = 0; i < flat.rgba.size(); i += 4) flat.rgba[i] = 200, flat.rgba[i + 3] = 255;
  const KVBitmap small = downscaled(flat, 1400);
  EXPECT_EQ(pixelAt(small, 700, 350), (std::array<int, 4>{200, 0, 0, 255})) << "scaling keeps straight colours";

  KVBitmap img = bitmap(3, 1);
  // Opaque white, opaque red, and white with zero alpha: the last must give 0 although its colour
  // bytes are 255.
  img.rgba = {255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 0};
  const auto grey = grayscalePixels(img);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels, (std::vector<std::uint8_t>{255, 77, 0})) << "transparent counts as black";
  EXPECT_FALSE(grayscalePixels(KVBitmap()));
}

}  // namespace
}  // namespace kelvane
