#include "webp/webp_encoder.h"
#include "webp/webp_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pipeline/decode.h"
#include "rgba_fixture.h"
#include "test_support.h"
#include "webp/near_lossless_stand_in.h"
#include "webp_test_support.h"

namespace kelvane::webp_encoder {
namespace {

namespace fs = std::filesystem;
using test::have_tool;
using test::run_tool;

// A picture with gradients, edges and a little deterministic noise, so that every coding tool has
// something to do. Alpha follows `alpha(x, y)`.
template <class Alpha>
RgbaImage picture(std::uint32_t w, std::uint32_t h, Alpha alpha) {
  RgbaImage img = test::image_of(w, h);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 17) - 8;
      std::uint8_t* p = &img.rgba[4 * (std::size_t{y} * w + x)];
      p[0] = static_cast<std::uint8_t>(std::clamp<int>(x * 255 / w + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp<int>(y * 255 / h + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 ? 200 : 40);
      p[3] = alpha(x, y);
    }
  return img;
}

RgbaImage opaque(std::uint32_t w, std::uint32_t h) {
  return picture(w, h, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 255; });
}

// Alpha falls off to the right half, partly fully transparent.
RgbaImage translucent(std::uint32_t w, std::uint32_t h) {
  return picture(w, h, [w](std::uint32_t x, std::uint32_t) -> std::uint8_t {
    return x < w / 2 ? 255 : static_cast<std::uint8_t>(std::max<int>(0, 255 - static_cast<int>(x - w / 2) * 6));
  });
}

void write_pam(const fs::path& path, const RgbaImage& img) {
  std::string header = "P7\nWIDTH " + std::to_string(img.width) + "\nHEIGHT " + std::to_string(img.height) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), img.rgba.begin(), img.rgba.end());
  test::write_file(path, out);
}

// Pixels as an outside decoder sees them.
Bytes dwebp_pixels(const Bytes& webp) {
  test::TempDir dir;
  test::write_file(dir / "in.webp", webp);
  auto run = run_tool({"dwebp", (dir / "in.webp").string(), "-pam", "-o", (dir / "out.pam").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  Bytes pam = test::read_file(dir / "out.pam");
  const std::string marker = "ENDHDR\n";
  auto at = std::search(pam.begin(), pam.end(), marker.begin(), marker.end());
  if (at == pam.end()) return {};
  return Bytes(at + marker.size(), pam.end());
}

std::string missing_outside_tools() { return test::missing_tools({"cwebp", "dwebp", "webpinfo", "webpmux"}); }

const std::string* failure_text(const WebpFailure& f) { return std::get_if<std::string>(&f.value); }

// The chunk tagged `tag` of a WebP file, header included; none when the chunks do not walk to it.
std::optional<Bytes> riff_chunk(const Bytes& file, const char* tag) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | std::size_t{file[at + 7]} << 24;
    const std::size_t length = 8 + size + (size & 1);
    if (length > file.size() - at) return std::nullopt;
    if (std::memcmp(file.data() + at, tag, 4) == 0) return Bytes(file.begin() + at, file.begin() + at + length);
    at += length;
  }
  return std::nullopt;
}

TEST(WebpEncode, LossyMatchesCwebpWithTheSameSettings) {
  KELVANE_REQUIRE(missing_outside_tools());
  test::TempDir dir;
  struct Case {
    const char* name;
    RgbaImage image;
    const char* sns;
    std::uint8_t quality;
  } cases[] = {
      {"opaque", opaque(96, 64), "50", 80},
      {"translucent", translucent(96, 64), "25", 40},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sns_strength_for(c.image), std::stoi(c.sns));
    write_pam(dir / "in.pam", c.image);
    auto run = run_tool({"cwebp",
                         "-quiet",
                         "-q",
                         std::to_string(c.quality),
                         "-m",
                         "6",
                         "-sns",
                         c.sns,
                         "-f",
                         "60",
                         "-sharpness",
                         "0",
                         "-strong",
                         "-alpha_filter",
                         "fast",
                         "-alpha_q",
                         "100",
                         "-pass",
                         "1",
                         "-sharp_yuv",
                         "-hint",
                         "picture",
                         (dir / "in.pam").string(),
                         "-o",
                         (dir / "ref.webp").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    auto ours = encode(c.image, true, c.quality, std::nullopt);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, test::read_file(dir / "ref.webp"));
  }
}

TEST(WebpEncode, EveryModeGivesAValidFileOfTheRightKind) {
  KELVANE_REQUIRE(missing_outside_tools());
  const RgbaImage img = translucent(64, 48);
  auto lossy = encode(img, true, 75, std::nullopt);
  auto lossless = encode(img, false, 75, std::nullopt);
  auto search = encode_search(img, 75);
  auto near = encode_near_lossless(img, 40, std::nullopt);
  for (auto* r : {&lossy, &lossless, &search, &near}) ASSERT_TRUE(r->has_value());

  EXPECT_NE(test::webpinfo_text(*lossy).find("Format: Lossy"), std::string::npos);
  EXPECT_NE(test::webpinfo_text(*search).find("Format: Lossy"), std::string::npos);
  EXPECT_NE(test::webpinfo_text(*lossless).find("Format: Lossless"), std::string::npos);
  EXPECT_NE(test::webpinfo_text(*near).find("Format: Lossless"), std::string::npos);

  // Lossless keeps every pixel (libwebp may rewrite the colour of fully transparent pixels, which
  // this picture has, so compare visible pixels and alpha).
  const Bytes back = dwebp_pixels(*lossless);
  ASSERT_EQ(back.size(), img.rgba.size());
  for (std::size_t i = 0; i < back.size(); i += 4) {
    ASSERT_EQ(back[i + 3], img.rgba[i + 3]) << i;
    if (img.rgba[i + 3] != 0) {
      ASSERT_TRUE(std::equal(back.begin() + i, back.begin() + i + 3, img.rgba.begin() + i)) << i;
    }
  }
  // Our own decoder agrees with dwebp.
  auto ours = webp_decode::decode_rgba(*lossy, Limits{});
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(ours->rgba, dwebp_pixels(*lossy));
  // The search configuration differs from the final one (method, alpha filtering and quality).
  EXPECT_NE(*search, *lossy);
}

TEST(WebpEncode, IccProfileEmbeddedOnlyWhenNotEmpty) {
  KELVANE_REQUIRE(missing_outside_tools());
  const RgbaImage img = opaque(40, 30);
  Bytes profile(300);
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
  test::TempDir dir;
  for (bool lossy : {true, false}) {
    SCOPED_TRACE(lossy);
    auto with = encode(img, lossy, 70, profile);
    ASSERT_TRUE(with.has_value());
    test::write_file(dir / "icc.webp", *with);
    auto run = run_tool({"webpmux", "-get", "icc", (dir / "icc.webp").string(), "-o", (dir / "out.icc").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(test::read_file(dir / "out.icc"), profile);
    EXPECT_EQ(webp_decode::get_chunk(*with, "ICCP"), profile);
    EXPECT_EQ(dwebp_pixels(*with), dwebp_pixels(*encode(img, lossy, 70, std::nullopt)));

    auto empty = encode(img, lossy, 70, Bytes{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, *encode(img, lossy, 70, std::nullopt));
    EXPECT_FALSE(webp_decode::get_chunk(*empty, "ICCP"));
  }
  auto near = encode_near_lossless(img, 60, profile);
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(webp_decode::get_chunk(*near, "ICCP"), profile);
  EXPECT_FALSE(encode_search(img, 70)->empty());
  EXPECT_FALSE(webp_decode::get_chunk(*encode_search(img, 70), "ICCP"));

  // The mux refuses bytes that are not WebP.
  auto bad = embed_icc(Bytes{1, 2, 3, 4}, profile);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(*failure_text(bad.error()), "WebPMuxCreate 解析自家产物失败");
}

TEST(WebpEncode, QualityAndLevelAreClamped) {
  const RgbaImage img = opaque(24, 24);
  EXPECT_EQ(*encode(img, true, 0, std::nullopt), *encode(img, true, 1, std::nullopt));
  EXPECT_EQ(*encode(img, true, 255, std::nullopt), *encode(img, true, 100, std::nullopt));
  EXPECT_NE(*encode(img, true, 1, std::nullopt), *encode(img, true, 100, std::nullopt));
  EXPECT_EQ(*encode_search(img, 0), *encode_search(img, 1));
  EXPECT_EQ(*encode_search(img, 200), *encode_search(img, 100));
  EXPECT_EQ(*encode_near_lossless(img, 255, std::nullopt), *encode_near_lossless(img, 100, std::nullopt));
  // Level 0 stays 0: the strongest preprocessing, a different file from level 100.
  EXPECT_NE(*encode_near_lossless(img, 0, std::nullopt), *encode_near_lossless(img, 100, std::nullopt));
}

// The later files take their colour data from a quicker encode; every one must still be the very
// file a whole encode gives, with and without alpha and profile, in any order of qualities.
TEST(WebpEncode, LossyFilesAreTheWholeEncodesByteForByte) {
  const Bytes profile = test::profile_like(300);
  const RgbaImage with_alpha = translucent(96, 64), without = opaque(80, 48);
  for (const auto& [image, icc] :
       {std::pair{&with_alpha, std::optional<Bytes>(profile)}, std::pair{&with_alpha, std::optional<Bytes>()},
        std::pair{&without, std::optional<Bytes>(profile)}}) {
    auto source = LossySource::convert(*image);
    ASSERT_TRUE(source.has_value());
    for (std::size_t threads : {1, 3}) {
      LossyFiles files(*source, icc, threads);
      for (std::uint8_t q : {1, 51, 26, 100, 75, 51}) {
        SCOPED_TRACE(testing::Message() << "quality " << int{q} << (icc ? " with profile" : "") << ", threads "
                                        << threads);
        auto file = files.at(q);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(*file, *encode(*image, true, q, icc));
      }
    }
  }
  const RgbaImage empty = test::image_of(0, 4);
  auto refused = LossySource::convert(empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), encode(empty, true, 50, std::nullopt).error());
}

// Every file encoded from one converted source is the file of the RGBA pixels with the same
// configuration, byte for byte: translucent pictures (whose hidden pixels the coder clears in the
// picture it is given) and opaque ones, odd and tiny sizes, each configuration the paths use, one
// libwebp converts differently (lossless), and threads encoding from the one source at once.
TEST(WebpEncode, ConvertedSourceGivesTheFilesOfTheRgbaPixels) {
  const std::vector<RgbaImage> images = {translucent(160, 64), opaque(81, 47), translucent(1, 1), opaque(3, 5)};
  for (const RgbaImage& image : images) {
    SCOPED_TRACE(testing::Message() << image.width << "x" << image.height);
    auto source = LossySource::convert(image);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->sns_strength(), sns_strength_for(image));
    std::vector<WebPConfig> configs;
    for (float q : {1.0f, 37.0f, 90.0f}) {
      configs.push_back(*search_config(source->sns_strength(), q));
      configs.push_back(*lossy_config(source->sns_strength(), q));
      WebPConfig bare_alpha = configs.back();
      bare_alpha.alpha_compression = 0;
      configs.push_back(bare_alpha);
    }
    WebPConfig lossless = *lossy_config(50, 75.0f);
    lossless.lossless = 1;
    configs.push_back(lossless);
    WebPConfig exact = *lossy_config(source->sns_strength(), 60.0f);
    exact.exact = 1;  // hidden pixels kept as they are: not what the source holds
    configs.push_back(exact);

    std::vector<Bytes> expected;
    for (const WebPConfig& config : configs) expected.push_back(*encode_with_config(image, config));
    // libwebp's own threads change nothing either.
    for (std::size_t i = 0, n = configs.size(); i < n; ++i) {
      configs.push_back(configs[i]);
      configs.back().thread_level = 1;
      expected.push_back(expected[i]);
    }
    // Into one buffer that starts with junk and holds each earlier file in turn, larger or smaller.
    Bytes reused(200'000, 0xab);
    for (std::size_t i = 0; i < configs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "configuration " << i);
      auto file = source->encode(configs[i]);
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(*file, expected[i]);
      ASSERT_TRUE(source->encode_into(configs[i], reused).has_value());
      EXPECT_EQ(reused, expected[i]);
    }
    // Twice over on four threads at once: the shared picture is only read.
    std::vector<Bytes> concurrent(2 * configs.size());
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < 4; ++t)
      workers.emplace_back([&, t] {
        for (std::size_t i = t; i < concurrent.size(); i += 4)
          if (auto file = source->encode(configs[i % configs.size()])) concurrent[i] = std::move(*file);
      });
    for (auto& worker : workers) worker.join();
    for (std::size_t i = 0; i < concurrent.size(); ++i) EXPECT_EQ(concurrent[i], expected[i % configs.size()]) << i;
    EXPECT_EQ(*encode_search(*source, 63), *encode_search(image, 63));
    EXPECT_EQ(*encode_lossy(*source, 63, std::nullopt), *encode(image, true, 63, std::nullopt));
    EXPECT_EQ(*encode_lossy(*source, 63, std::nullopt, 4), *encode(image, true, 63, std::nullopt));
  }
}

// A final lossy file's preview stores its alpha plane uncompressed: decoded, it is the file's very
// pixels, its bytes outside the alpha chunk are fewer than the file's, and the file rebuilt from it
// (the alpha chunk of an encode over flat colour planes) is the whole encode byte for byte; the
// quickest method's stand-in for its size is not far below it. The corpus picture has large fully
// transparent and translucent areas over busy colour.
TEST(WebpEncode, PreviewsDecodeAsTheFileAndRebuildIt) {
  const Bytes profile = test::profile_like(300);
  std::vector<RgbaImage> images = {translucent(96, 64), translucent(33, 17), opaque(40, 24)};
  const char* corpus = "screenshot/cmlexplorer4.png";
  if (fs::exists(test::corpus_dir() / corpus)) {
    auto decoded = decode::decode(test::read_file(test::corpus_dir() / corpus), Limits{});
    ASSERT_TRUE(decoded.has_value());
    images.push_back(std::move(*decoded));
  }
  for (const RgbaImage& image : images) {
    auto source = LossySource::convert(image);
    ASSERT_TRUE(source.has_value());
    for (const auto& [q, threads, icc] : {std::tuple{std::uint8_t{1}, std::size_t{1}, std::optional<Bytes>()},
                                          std::tuple{std::uint8_t{40}, std::size_t{3}, std::optional<Bytes>(profile)},
                                          std::tuple{std::uint8_t{77}, std::size_t{1}, std::optional<Bytes>(profile)},
                                          std::tuple{std::uint8_t{100}, std::size_t{2}, std::optional<Bytes>()}}) {
      SCOPED_TRACE(testing::Message() << image.width << "x" << image.height << " quality " << int{q} << ", threads "
                                      << threads << (icc ? " with profile" : ""));
      const Bytes file = *encode_lossy(*source, q, icc, threads);
      auto preview = encode_lossy_preview(*source, q, threads);
      ASSERT_TRUE(preview.has_value());
      auto a = webp_decode::decode_rgba(*preview, Limits{});
      auto b = webp_decode::decode_rgba(file, Limits{});
      ASSERT_TRUE(a.has_value() && b.has_value());
      EXPECT_EQ(a->rgba, b->rgba);
      if (source->has_alpha()) {
        EXPECT_LT(size_outside_alpha(*preview), file.size());
        EXPECT_LT(size_outside_alpha(*preview), preview->size());
      } else {
        // An opaque picture's preview is its file, but for the profile.
        EXPECT_EQ(size_outside_alpha(*preview), preview->size());
        EXPECT_EQ(*preview, *encode_lossy(*source, q, std::nullopt, threads));
      }
      auto rebuilt = encode_lossy_from_preview(*source, *preview, q, icc, threads);
      ASSERT_TRUE(rebuilt.has_value());
      EXPECT_EQ(*rebuilt, file);
      // The quick stand-in for the preview's size is not far below it.
      EXPECT_GE(static_cast<double>(*quick_preview_size(*source, q)),
                0.97 * static_cast<double>(size_outside_alpha(*preview)));
    }
  }
  const Bytes not_webp(40, 7);
  EXPECT_EQ(size_outside_alpha(not_webp), not_webp.size());
}

// A method-6 file leaves out the guessed filter's coding of its alpha plane only where no filter wins
// anyway: each file is the one libwebp's fast filter choice gives, byte for byte. A corpus
// screenshot's plane keeps its filter; a corpus rose's plane (many levels, a guessed filter that
// loses) is coded unfiltered alone; a ramp (whose method-5 coding keeps a filter that the method-6
// one drops), a plane of three levels and a picture below the size the method-5 coding pays from go
// by the fast choice.
TEST(WebpEncode, StrongestAlphaFilteringLeavesOutOnlyALosingFilter) {
  auto ramp = [](std::uint32_t w, std::uint32_t h) {
    return picture(w, h, [w](std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(x * 255 / w); });
  };
  auto three_levels = picture(320, 224, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    return (x / 40 + y / 40) % 3 == 0 ? 0 : (x / 40 + y / 40) % 3 == 1 ? 128 : 255;
  });
  struct Case {
    const char* name;
    RgbaImage image;
    int filtering;
  };
  std::vector<Case> cases;
  cases.push_back({"ramp", ramp(320, 224), 1});
  cases.push_back({"three levels", std::move(three_levels), 1});
  cases.push_back({"small ramp", ramp(200, 160), 1});
  for (const auto& [name, filtering] :
       {std::pair{"webp/yellow_rose.lossy-with-alpha.webp", 0}, std::pair{"screenshot/cmlexplorer4.png", 1}}) {
    if (!fs::exists(test::corpus_dir() / name)) continue;
    auto decoded = decode::decode(test::read_file(test::corpus_dir() / name), Limits{});
    ASSERT_TRUE(decoded.has_value());
    cases.push_back({name, std::move(*decoded), filtering});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = LossySource::convert(c.image);
    ASSERT_TRUE(source.has_value() && source->has_alpha());
    EXPECT_EQ(source->strongest_alpha_filtering(), c.filtering);
    // The plane of a method-6 file coded with the strongest effort (the final files of these
    // pictures may keep the method-5 coding instead: see the next case).
    const Bytes fast = *encode(c.image, true, 60, std::nullopt);
    auto strongest = source->encode_over_flat_colour(*lossy_config(source->sns_strength(), 60));
    ASSERT_TRUE(strongest.has_value());
    const auto plane = riff_chunk(fast, "ALPH");
    ASSERT_TRUE(plane.has_value());
    EXPECT_EQ(riff_chunk(*strongest, "ALPH"), plane);
    // The screenshot's plane is filtered (the "ALPH" header's bits 2-3).
    if (std::string(c.name).starts_with("screenshot/")) {
      const std::string tag = "ALPH";
      auto alpha = std::search(fast.begin(), fast.end(), tag.begin(), tag.end());
      ASSERT_LT(alpha + 8, fast.end());
      EXPECT_NE((alpha[8] >> 2) & 3, 0);
    }
  }
}

// A final file whose alpha plane is a small part of it keeps the plane's method-5 coding beside the
// colour data of the whole encode; one whose plane is most of it is the whole encode, with the
// strongest coding. Either way the decoded pixels are the whole encode's, and the paths that make
// final files (a lone encode, a run of qualities, a file rebuilt from its preview) agree byte for
// byte. The ramp's plane codes differently at the two efforts (method 5 keeps a filter), so taking
// the wrong coding shows; a plane of random dots over flat colour is most of its file.
TEST(WebpEncode, SmallAlphaPlanesKeepTheirMethod5Coding) {
  auto ramp =
      picture(320, 224, [](std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(x * 255 / 320); });
  RgbaImage noisy = test::image_of(256, 256, 0xFF808080u);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < noisy.pixel_count(); ++i) {
    seed = seed * 1103515245u + 12345u;
    noisy.rgba[4 * i + 3] = seed >> 31 ? 255 : 0;
  }
  struct Case {
    const char* name;
    const RgbaImage* image;
    bool kept;
  } cases[] = {{"ramp over busy colour", &ramp, true}, {"random dots over flat colour", &noisy, false}};
  const Bytes profile = test::profile_like(300);
  for (const Case& c : cases) {
    auto source = LossySource::convert(*c.image);
    ASSERT_TRUE(source.has_value() && source->has_alpha());
    for (const auto& [q, threads, icc] :
         {std::tuple{std::uint8_t{40}, std::size_t{1}, std::optional<Bytes>()},
          std::tuple{std::uint8_t{90}, std::size_t{3}, std::optional<Bytes>(profile)}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", quality " << int{q} << ", threads " << threads);
      const Bytes* kept = method5_alpha_for(*source, q);
      EXPECT_EQ(kept != nullptr, c.kept);
      const Bytes whole = *encode(*c.image, true, q, icc);
      const Bytes file = *encode_lossy(*source, q, icc, threads);
      if (kept) {
        const auto plane = riff_chunk(file, "ALPH");
        ASSERT_TRUE(plane.has_value());
        EXPECT_EQ(plane, riff_chunk(*kept, "ALPH"));
        EXPECT_NE(plane, riff_chunk(whole, "ALPH"));
        EXPECT_EQ(riff_chunk(file, "VP8 "), riff_chunk(whole, "VP8 "));
        EXPECT_EQ(riff_chunk(file, "ICCP"), riff_chunk(whole, "ICCP"));
        EXPECT_LE(static_cast<double>(file.size()), 1.01 * static_cast<double>(whole.size()));
      } else {
        EXPECT_EQ(file, whole);
      }
      EXPECT_EQ(webp_decode::decode_rgba(file, Limits{})->rgba, webp_decode::decode_rgba(whole, Limits{})->rgba);
      LossyFiles files(*source, icc, threads);
      EXPECT_EQ(*files.at(static_cast<std::uint8_t>(q - 10)), *encode_lossy(*source, q - 10, icc, threads));
      EXPECT_EQ(*files.at(q), file);
      auto preview = encode_lossy_preview(*source, q, threads);
      ASSERT_TRUE(preview.has_value());
      EXPECT_EQ(*encode_lossy_from_preview(*source, *preview, q, icc, threads), file);
    }
  }
}

// Search probes store their alpha plane uncompressed; decoded, they must be the very pixels of a
// probe whose plane is compressed, since the search only looks at decoded pixels.
TEST(WebpEncode, SearchProbesDecodeAsWithCompressedAlpha) {
  const RgbaImage image = translucent(160, 64);
  const int sns = sns_strength_for(image);
  for (std::uint8_t q : {1, 40, 77, 100}) {
    SCOPED_TRACE(testing::Message() << "quality " << int{q});
    WebPConfig compressed = *search_config(sns, q);
    EXPECT_EQ(compressed.alpha_compression, 0);
    compressed.alpha_compression = 1;
    const Bytes probe = *encode_search(image, q), reference = *encode_with_config(image, compressed);
    EXPECT_GT(probe.size(), reference.size());
    auto a = webp_decode::decode_rgba(probe, Limits{});
    auto b = webp_decode::decode_rgba(reference, Limits{});
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->rgba, b->rgba);
  }
}

TEST(WebpEncode, RefusesImagesLibwebpCannotTake) {
  RgbaImage zero_w = test::image_of(0, 5), zero_h = test::image_of(5, 0);
  RgbaImage huge{{}, 1u << 31, 1};
  RgbaImage too_tall{{}, 1, 1u << 31};
  RgbaImage long_row{{}, 1u << 29, 1};  // passes the dimension checks, but 4 * width overflows an int
  RgbaImage short_buffer = test::image_of(10, 10);
  short_buffer.rgba.resize(10 * 10 * 4 - 1);
  struct Case {
    const RgbaImage* image;
    const char* message;
  } cases[] = {
      {&zero_w, "空图像（0 尺寸）不可编码"},
      {&zero_h, "空图像（0 尺寸）不可编码"},
      {&huge, "尺寸超出 libwebp c_int 范围"},
      {&too_tall, "尺寸超出 libwebp c_int 范围"},
      {&long_row, "stride 溢出"},
      {&short_buffer, "像素缓冲区小于图像尺寸"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (auto result : {encode(*c.image, true, 50, std::nullopt), encode(*c.image, false, 50, std::nullopt),
                        encode_search(*c.image, 50), encode_near_lossless(*c.image, 40, std::nullopt)}) {
      ASSERT_FALSE(result.has_value());
      ASSERT_NE(failure_text(result.error()), nullptr);
      EXPECT_EQ(*failure_text(result.error()), c.message);
      EXPECT_EQ(result.error().to_error(), EngineError::encode(c.message));
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto stand_in = near_lossless_stand_in_size(*c.image, 40);
    ASSERT_FALSE(stand_in.has_value());
    EXPECT_EQ(stand_in.error().to_error(), EngineError::encode(c.message));
  }
  auto config = lossy_config(50, 75.0f);
  ASSERT_TRUE(config.has_value());
  auto stride = encode_with_config(long_row, *config);
  ASSERT_FALSE(stride.has_value());
  EXPECT_EQ(*failure_text(stride.error()), "stride 溢出");
  // A quality libwebp refuses fails validation.
  auto invalid = lossy_config(50, 150.0f);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(*failure_text(invalid.error()), "WebPConfig 参数校验未通过");
}

// The near-lossless stand-in's residuals: a pixel standing out from its four neighbours by more
// than 2 has its residuals rounded to the level's step, halved until it is below that difference (ties
// towards the prediction, never out of 0..255); alpha only where translucent; the border and level 100
// keep every value. On a flat surround every predictor takes the centre from the surround.
TEST(WebpEncode, NearLosslessResidualsFollowTheLevelsStep) {
  using Pixel = std::array<std::uint8_t, 4>;
  struct Case {
    const char* what;
    Pixel around, centre;
    std::uint8_t level;
    Pixel coded;
  } cases[] = {
      {"within 2 of every neighbour", {96, 96, 96, 255}, {98, 97, 96, 255}, 40, {98, 97, 96, 255}},
      {"21 away: step 8", {96, 96, 96, 255}, {117, 99, 90, 255}, 40, {120, 96, 88, 255}},
      {"5 away: step 4", {96, 96, 96, 255}, {101, 97, 96, 255}, 40, {100, 96, 96, 255}},
      {"4 away: step 2, below the difference", {96, 96, 96, 255}, {100, 97, 96, 255}, 40, {100, 96, 96, 255}},
      {"3 away: step 2, the tie towards the prediction", {96, 96, 96, 255}, {99, 96, 96, 255}, 40, {98, 96, 96, 255}},
      {"253 would round past 255", {200, 200, 200, 255}, {253, 200, 200, 255}, 40, {248, 200, 200, 255}},
      {"2 would round below 0", {15, 15, 15, 255}, {2, 15, 15, 255}, 40, {7, 15, 15, 255}},
      {"level 60: step 4", {96, 96, 96, 255}, {117, 99, 90, 255}, 60, {116, 100, 92, 255}},
      {"level 100 keeps it", {96, 96, 96, 255}, {117, 99, 90, 255}, 100, {117, 99, 90, 255}},
      {"translucent alpha is rounded", {96, 96, 96, 100}, {96, 96, 96, 121}, 40, {96, 96, 96, 124}},
      {"alpha 0 is kept", {96, 96, 96, 255}, {117, 99, 90, 0}, 40, {120, 96, 88, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RgbaImage img = test::image_of(3, 3);
    for (std::size_t i = 0; i < 9; ++i) std::memcpy(&img.rgba[4 * i], (i == 4 ? c.centre : c.around).data(), 4);
    const NearLosslessResiduals out = near_lossless_residuals(img, c.level);
    RgbaImage want = img;
    std::memcpy(&want.rgba[16], c.coded.data(), 4);
    EXPECT_EQ(out.reconstructed.rgba, want.rgba);
    // The centre's residual against the surround, and the first pixel's against opaque black.
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(out.residuals.rgba[16 + ch], static_cast<std::uint8_t>(c.coded[ch] - c.around[ch])) << ch;
      EXPECT_EQ(out.residuals.rgba[ch], static_cast<std::uint8_t>(c.around[ch] - (ch == 3 ? 255 : 0))) << ch;
    }
  }
  // On a grainy picture only the pixels off the border move, each by less than the step, and the
  // residuals code the reconstructed picture: the left neighbour's value plus the residual along the
  // first row, the upper one's down the first column.
  const RgbaImage grainy = test::noisy_picture(40, 36, 60, 255);
  const NearLosslessResiduals out = near_lossless_residuals(grainy, 40);
  ASSERT_EQ(out.reconstructed.rgba.size(), grainy.rgba.size());
  ASSERT_EQ(out.residuals.rgba.size(), grainy.rgba.size());
  std::size_t moved = 0;
  for (std::uint32_t y = 0; y < 36; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        const std::size_t i = 4 * (std::size_t{y} * 40 + x) + c;
        const int change = std::abs(int{out.reconstructed.rgba[i]} - int{grainy.rgba[i]});
        const bool border = x == 0 || y == 0 || x == 39 || y == 35;
        EXPECT_LE(change, border ? 0 : 7) << x << "," << y;
        moved += change > 0;
        if ((y == 0 && x > 0) || (x == 0 && y > 0)) {
          const std::size_t from = y == 0 ? i - 4 : i - 40 * 4;
          EXPECT_EQ(static_cast<std::uint8_t>(out.reconstructed.rgba[from] + out.residuals.rgba[i]),
                    out.reconstructed.rgba[i]);
        }
      }
  EXPECT_GT(moved, 0u);
}

TEST(WebpEncode, NoiseShapingFollowsSampledTransparency) {
  auto with_transparent = [](std::uint32_t w, std::uint32_t h, std::size_t count) {
    RgbaImage img = test::image_of(w, h, 0xFF808080u);
    for (std::size_t i = 0; i < count; ++i) img.rgba[4 * i + 3] = 254;
    return img;
  };
  EXPECT_EQ(sns_strength_for(with_transparent(20, 10, 0)), 50);
  EXPECT_EQ(sns_strength_for(with_transparent(20, 10, 9)), 50);   // 4.5 %
  EXPECT_EQ(sns_strength_for(with_transparent(20, 10, 10)), 25);  // exactly 5 %
  EXPECT_EQ(sns_strength_for(with_transparent(1, 1, 0)), 50);
  EXPECT_EQ(sns_strength_for(with_transparent(1, 1, 1)), 25);
  // 1000 x 1000 samples every 3rd pixel both ways: only pixels on the grid count.
  EXPECT_EQ(sample_step(1000, 1000), 3u);
  RgbaImage grid = test::image_of(1000, 1000);
  for (std::uint32_t y = 0; y < 1000; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x)
      if (x % 3 != 0 || y % 3 != 0) grid.rgba[4 * (std::size_t{y} * 1000 + x) + 3] = 0;
  EXPECT_EQ(sns_strength_for(grid), 50);
  EXPECT_EQ(sample_step(0, 0), 1u);
  EXPECT_EQ(sample_step(447, 447), 1u);
  EXPECT_EQ(sample_step(448, 448), 2u);
}

// A band of rows is coded alone as a picture of those rows would be, at the whole picture's settings;
// rows outside the picture are refused.
TEST(WebpEncode, LosslessRowsAreCodedAsAPictureOfThoseRows) {
  RgbaImage img = test::image_of(97, 61);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < img.rgba.size(); ++i) {
    state = state * 1103515245u + 12345u;
    img.rgba[i] = (i % 4 == 3) ? (state >> 30 ? 255 : 90) : static_cast<std::uint8_t>((state >> 24) & 0xC0);
  }
  for (auto [first, rows] : {std::pair<std::uint32_t, std::uint32_t>{0, 61}, {0, 1}, {17, 9}, {60, 1}, {40, 21}}) {
    SCOPED_TRACE(testing::Message() << first << "+" << rows);
    RgbaImage band = test::image_of(97, rows);
    std::copy_n(img.rgba.begin() + std::ptrdiff_t{first} * 97 * 4, band.rgba.size(), band.rgba.begin());
    auto size = lossless_rows_size(img, first, rows);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, encode(band, false, 0, std::nullopt)->size());
  }
  for (auto [first, rows] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {61, 1}, {60, 2}, {0, 62}}) {
    auto refused = lossless_rows_size(img, first, rows);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(*failure_text(refused.error()), "行带超出图像");
  }
}

TEST(WebpEncode, CorpusImagesRoundTrip) {
  KELVANE_REQUIRE(missing_outside_tools());
  const fs::path dir = test::corpus_dir() / "webp";
  KELVANE_REQUIRE_CORPUS("webp/tux.lossless.webp");
  for (const char* name : {"tux.lossless.webp", "yellow_rose.lossy-with-alpha.webp"}) {
    SCOPED_TRACE(name);
    auto img = decode::decode(test::read_file(dir / name), Limits{});
    ASSERT_TRUE(img.has_value());
    auto lossless = encode(*img, false, 0, std::nullopt);
    ASSERT_TRUE(lossless.has_value());
    auto back = webp_decode::decode_rgba(*lossless, Limits{});
    ASSERT_TRUE(back.has_value());
    for (std::size_t i = 0; i < back->rgba.size(); i += 4)
      if (img->rgba[i + 3] != 0) {
        ASSERT_TRUE(std::equal(back->rgba.begin() + i, back->rgba.begin() + i + 4, img->rgba.begin() + i)) << i;
      }
    auto lossy = encode(*img, true, 75, std::nullopt);
    ASSERT_TRUE(lossy.has_value());
    EXPECT_EQ(dwebp_pixels(*lossy).size(), img->rgba.size());
  }
}

}  // namespace
}  // namespace kelvane::webp_encoder
