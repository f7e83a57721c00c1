/*
 * Checks the layer between the application and the compression engine in both directions: options
 * packed into the engine's C record, status codes turned into KVEngineError values, and the
 * results of real calls. The packing and status tests compare tables of expected values, while the
 * later tests send bytes through engineCompress and the XMP calls. The outcome of the interface
 * check is shared state that stays failed once it has failed. Tests that expect an answer from the
 * engine therefore reset it first, and the test that forces a failure resets it before ending.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine_bridge.h"
#include "kelvane_engine.h"

namespace kelvane {
namespace {

// Each row pairs options with the four numbers expected in the record. For example, custom(75)
// with webp gives mode 3, quality 75, target 0 and format 3, while targetSize(200000) gives mode
// 5, puts its number in the target and leaves the quality at 0.
TEST(EngineBridge, PacksOptionRecords) {
  struct Case {
    KVCompressOptions options;
    uint32_t mode;
    uint8_t quality;
    uint64_t target;
    uint32_t format;
  } cases[] = {
      {{KVQualityMode::smart(), KVOutputFormat::keep}, 0, 0, 0, 0},
      {{KVQualityMode::custom(75), KVOutputFormat::webp}, 3, 75, 0, 3},
      {{KVQualityMode::targetSize(200000), KVOutputFormat::jpeg}, 5, 0, 200000, 2},
      {{KVQualityMode::lossless(), KVOutputFormat::png}, 4, 0, 0, 1},
      // Out-of-range values are packed unchanged: the engine refuses them.
      {{KVQualityMode::custom(0), KVOutputFormat::keep}, 3, 0, 0, 0},
      {{KVQualityMode::custom(150), KVOutputFormat::keep}, 3, 150, 0, 0},
  };
  for (const auto& c : cases) {
    kelvane_options r = c.options.engineRecord();
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.quality, c.quality);
    EXPECT_EQ(r.target_bytes, c.target);
    EXPECT_EQ(r.output_format, c.format);
    EXPECT_EQ(r.max_pixels, 0u);
    EXPECT_EQ(r.max_memory_bytes, 0u);
    EXPECT_EQ(r.max_input_bytes, 0u);
    EXPECT_EQ(r.reserved, 0u);
    // ORing the three padding bytes gives 0 only if each of them is 0, so stray memory in the
    // record would fail here.
    EXPECT_EQ(r._pad0[0] | r._pad0[1] | r._pad0[2], 0);
  }
  // The flags are given by position. The single false must come out as preserve_creation 0, so
  // mixing that flag up with a neighbour fails.
  KVCompressOptions flags{KVQualityMode::smart(), KVOutputFormat::keep, true, false, true, true};
  kelvane_options r = flags.engineRecord();
  EXPECT_EQ(r.preserve_copyright, 1);
  EXPECT_EQ(r.preserve_creation, 0);
  EXPECT_EQ(r.preserve_location, 1);
  EXPECT_EQ(r.strip_icc, 1);
}

// Codes 10 and 12 share one kind and one text, FFI_NULL. The numbers outside the known set (7, -1
// and 13) become unknown and carry the number itself, so 7 gives ENG_7 and -1 gives ENG_-1.
TEST(EngineBridge, MapsEveryStatus) {
  using C = KVEngineError::Case;
  struct Case {
    int32_t status;
    C expected;
    const char* code;
  } cases[] = {
      {1, C::decode, "ENG_DECODE"},     {2, C::limit, "ENG_LIMIT"},
      {3, C::encode, "ENG_ENCODE"},     {4, C::unsupported, "ENG_UNSUPPORTED"},
      {10, C::nullPointer, "FFI_NULL"}, {11, C::enginePanic, "FFI_PANIC"},
      {12, C::nullPointer, "FFI_NULL"}, {7, C::unknown, "ENG_7"},
      {-1, C::unknown, "ENG_-1"},       {13, C::unknown, "ENG_13"},
  };
  for (const auto& c : cases) {
    auto e = KVEngineError::fromStatus(c.status);
    EXPECT_EQ(e.kind(), c.expected) << c.status;
    EXPECT_EQ(e.code().toStdString(), c.code);
    EXPECT_FALSE(e.localizedMessage().isEmpty());
    // Text keys begin with "desktop.", so a message starting that way would be a key whose text
    // was not found.
    EXPECT_FALSE(e.localizedMessage().startsWith("desktop.")) << c.status;
  }
  EXPECT_TRUE(KVEngineError::fromStatus(7).localizedMessage().contains("7"));
  // The expected interface number comes first and the reported one second; the message has to name
  // both.
  auto abi = KVEngineError::abiMismatch(7, 6);
  EXPECT_EQ(abi.code(), "FFI_ABI");
  EXPECT_TRUE(abi.localizedMessage().contains("7"));
  EXPECT_TRUE(abi.localizedMessage().contains("6"));
  auto write = KVEngineError::writeFailed("disk full");
  EXPECT_EQ(write.code(), "IO_WRITE");
  EXPECT_EQ(write.localizedMessage(), "disk full");
}

TEST(EngineBridge, RealEngineErrorsComeBackAsErrors) {
  // Clears a failure latched earlier in the process; otherwise the calls below would return the
  // interface error instead of the engine's own.
  resetEngineInterfaceCheckForTesting();
  ASSERT_TRUE(checkEngineInterface().has_value());
  auto junk = engineCompress(QByteArray("definitely not an image"), {});
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().kind(), KVEngineError::Case::decode);
  // Empty input is a decode error like junk, not a null pointer error.
  auto empty = engineCompress(QByteArray(), {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), KVEngineError::Case::decode);
  // "x" is no image either, yet the error concerns the quality: a bad option is reported ahead of
  // undecodable data.
  auto badQuality = engineCompress(QByteArray("x"), {KVQualityMode::custom(0)});
  ASSERT_FALSE(badQuality.has_value());
  EXPECT_EQ(badQuality.error().kind(), KVEngineError::Case::unsupported);
  // An unsupported setting comes with the engine's own sentence.
  EXPECT_EQ(badQuality.error().localizedMessage(), QStringLiteral("自定义质量值 0 越界（合法范围 1–100）"));
  auto inject = engineInjectXMP(QByteArray(), QByteArray("image"));
  ASSERT_FALSE(inject.has_value());
  EXPECT_EQ(inject.error().kind(), KVEngineError::Case::nullPointer);
  // The result has two layers: the outer one says the call succeeded, the inner optional that no
  // XMP was found.
  auto noXmp = engineExtractXMP(QByteArray());
  ASSERT_TRUE(noXmp.has_value());
  EXPECT_FALSE(noXmp->has_value());
}

TEST(EngineBridge, FailedInterfaceCheckIsLatched) {
  // Runs the check as if the engine had reported interface 6.
  auto mismatch = checkEngineInterfaceForTesting(6);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), KVEngineError::abiMismatch(kExpectedEngineABI, 6));
  // Every later call fails with the same error instead of reaching the engine.
  auto call = engineCompress(QByteArray("x"), {});
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error(), KVEngineError::abiMismatch(kExpectedEngineABI, 6));
  auto xmp = engineExtractXMP(QByteArray("x"));
  ASSERT_FALSE(xmp.has_value());
  EXPECT_EQ(xmp.error().kind(), KVEngineError::Case::abiMismatch);
  // The ordinary check returns the latched failure too, until the reset below. Without that reset
  // the failure would outlast this test.
  EXPECT_FALSE(checkEngineInterface().has_value());
  resetEngineInterfaceCheckForTesting();
  EXPECT_TRUE(checkEngineInterface().has_value());
}

}  // namespace
}  // namespace kelvane

#include "qt_test_files.h"

namespace kelvane {
namespace {

using test::corpusFile;

// A small corpus JPEG, through the real engine: the record comes back as a KVCompressResult
// and the engine's buffer is released (the asan run checks for leaks and double frees).
TEST(EngineBridge, RealJpegThroughTheBridge) {
  resetEngineInterfaceCheckForTesting();
  KELVANE_REQUIRE_CORPUS("screenshot/alien-map-taj.jpg");
  const QByteArray source = corpusFile("screenshot/alien-map-taj.jpg");
  struct Case {
    KVCompressOptions options;
  } cases[] = {
      {{KVQualityMode::custom(60), KVOutputFormat::jpeg}},
      {{KVQualityMode::smart(), KVOutputFormat::jpeg}},
  };
  for (const auto& c : cases) {
    auto r = engineCompress(source, c.options);
    ASSERT_TRUE(r.has_value()) << r.error().code().toStdString();
    EXPECT_EQ(r->format, KVConcreteFormat::jpeg);
    EXPECT_EQ(r->inputSize, static_cast<std::uint64_t>(source.size()));
    EXPECT_EQ(r->outputSize, static_cast<std::uint64_t>(r->data.size()));
    // The ratio is output over input, so 400 bytes made from 1000 give 0.4 and a lower number is a
    // bigger saving.
    EXPECT_DOUBLE_EQ(r->ratio, double(r->outputSize) / double(r->inputSize));
    EXPECT_GT(r->width, 0);
    EXPECT_GT(r->height, 0);
    EXPECT_TRUE(r->data.startsWith("\xFF\xD8\xFF"));
    // Data equal to the source may come back without a quality or score, so both are demanded only
    // when the bytes changed.
    if (r->data != source) {
      ASSERT_TRUE(r->qualityUsed.has_value());
      ASSERT_TRUE(r->perceptualScore.has_value());
      EXPECT_GE(*r->perceptualScore, 0.0);
      EXPECT_LE(*r->perceptualScore, 100.0);
    }
  }
  // Smart mode has no quality known beforehand, so only the custom request can be checked for an
  // exact number.
  auto custom = engineCompress(source, {KVQualityMode::custom(60), KVOutputFormat::jpeg});
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->qualityUsed, std::optional<std::uint8_t>(60));
}

// The two modes report differently: lossless gives no quality and must not grow the file, while
// custom(60) must come with a score above 0.
TEST(EngineBridge, RealPngThroughTheBridge) {
  resetEngineInterfaceCheckForTesting();
  KELVANE_REQUIRE_CORPUS("screenshot/brushes-dialog-simple.png");
  const QByteArray source = corpusFile("screenshot/brushes-dialog-simple.png");
  auto lossless = engineCompress(source, {KVQualityMode::lossless(), KVOutputFormat::png});
  ASSERT_TRUE(lossless.has_value()) << lossless.error().code().toStdString();
  EXPECT_EQ(lossless->format, KVConcreteFormat::png);
  EXPECT_TRUE(lossless->data.startsWith("\x89PNG"));
  EXPECT_LE(lossless->outputSize, static_cast<std::uint64_t>(source.size()));
  EXPECT_EQ(lossless->outputSize, static_cast<std::uint64_t>(lossless->data.size()));
  EXPECT_FALSE(lossless->qualityUsed.has_value());

  auto custom = engineCompress(source, {KVQualityMode::custom(60), KVOutputFormat::png});
  ASSERT_TRUE(custom.has_value()) << custom.error().code().toStdString();
  EXPECT_EQ(custom->format, KVConcreteFormat::png);
  ASSERT_TRUE(custom->perceptualScore.has_value());
  EXPECT_GT(*custom->perceptualScore, 0.0);
  EXPECT_LE(*custom->perceptualScore, 100.0);
  EXPECT_DOUBLE_EQ(custom->ratio, double(custom->outputSize) / double(custom->inputSize));
}

}  // namespace
}  // namespace kelvane
