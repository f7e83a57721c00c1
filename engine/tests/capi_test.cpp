/*
 * Calls the flat kelvane_* functions the way a C caller would and pins their status codes, result
 * records, per-thread error text and trace sink. Failure tests mostly hand in a record full of
 * junk bytes and require the call to reset it, and the code returned shows which check ran first.
 * Tests that need a real image get it from encoded_picture, which itself goes through
 * kelvane_encode_rgba, so a break in raw encoding fails them too. A record returned with status 0
 * owns a buffer that goes back through kelvane_buffer_free; a refused call leaves nothing to free.
 * One test also runs the C++ pipeline beside the flat call and compares the two results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvane_engine.h"
#include "pipeline/pipeline.h"

namespace {

// Sets every byte to 0xAB, so a field the call forgets to write stands out: a 32-bit width left
// alone would read 0xABABABAB instead of 0. A record that started as zeros would hide that.
kelvane_result poisoned() {
  kelvane_result r;
  std::memset(&r, 0xAB, sizeof r);
  return r;
}

// The state a refused call must leave behind. All fields are zero except perceptual_score, where
// -1.0 means no score, because 0.0 and above count as real scores. The checks are EXPECT, so one
// run reports every field that is wrong.
void expect_zeroed(const kelvane_result& r) {
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(r.capacity, 0u);
  EXPECT_EQ(r.format, 0u);
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.height, 0u);
  EXPECT_EQ(r.input_size, 0u);
  EXPECT_EQ(r.output_size, 0u);
  EXPECT_EQ(r.ratio, 0.0);
  EXPECT_EQ(r.quality, 0);
  EXPECT_EQ(r.has_quality, 0);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.progressive, 0);
  EXPECT_EQ(r.perceptual_score, -1.0);
}

// Twelve bytes with no terminating zero, so sizeof is exactly 12; the limit tests compute their
// thresholds from it. No decoder recognises them, so status 1 means that all earlier checks let
// the call through.
const std::uint8_t kJunk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};

TEST(FlatInterface, Versions) {
  EXPECT_EQ(kelvane_capi_abi_version(), 8u);
  EXPECT_STREQ(kelvane_engine_version(), "0.1.0");
  // One text for the whole process, also when first asked from several threads.
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. The
  // index is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = kelvane_engine_version(); });
  for (auto& t : threads) t.join();
  // Compares addresses, not text: every thread must have been given the same pointer.
  for (auto* p : seen) EXPECT_EQ(p, kelvane_engine_version());
}

// The input is junk throughout, so a status of 10 or 4 instead of the decode error 1 proves that
// the arguments were refused before any decoding.
TEST(FlatInterface, CompressArgumentChecks) {
  kelvane_options o{};
  // A null result pointer is refused without touching anything.
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, nullptr), 10u);

  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, nullptr, &r), 10u);
  expect_zeroed(r);

  r = poisoned();
  // Null is refused here because the length claims 5 readable bytes.
  EXPECT_EQ(kelvane_compress(nullptr, 5, &o, &r), 10u);
  expect_zeroed(r);

  // A null source of length 0 is an empty input: it reaches the pipeline and fails to decode.
  r = poisoned();
  EXPECT_EQ(kelvane_compress(nullptr, 0, &o, &r), 1u);
  expect_zeroed(r);

  r = poisoned();
  o.reserved = 1;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u);
  expect_zeroed(r);
  // Without this reset the cases below would get status 4 for the reserved word, whatever their
  // mode and format.
  o.reserved = 0;

  // Each pair puts one field out of range and leaves the other at 0, so a refusal can only come
  // from that field. 0xFFFFFFFF would turn into -1 in a signed 32-bit comparison and slip under an
  // upper bound.
  struct Case {
    std::uint32_t mode, format;
  } out_of_range[] = {{6, 0}, {99, 0}, {0, 7}, {0, 0xFFFFFFFF}};
  for (auto c : out_of_range) {
    r = poisoned();
    o.mode = c.mode;
    o.output_format = c.format;
    EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u) << c.mode << "/" << c.format;
    expect_zeroed(r);
  }
}

TEST(FlatInterface, CompressOptionChecksAndLimits) {
  kelvane_result r = poisoned();
  kelvane_options o{};
  o.mode = KELVANE_MODE_CUSTOM;
  // Custom mode needs an explicit quality: 0, which zeroed options contain, is refused just like
  // 101 and the largest byte value, 255. Smart and lossless modes accept a quality of 0, as the
  // pipeline comparison further down shows.
  for (std::uint8_t q : {0, 101, 255}) {
    o.quality = q;
    EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u);
    expect_zeroed(r);
  }
  o.mode = KELVANE_MODE_TARGET_SIZE;
  // Target-size mode has no default target, so options with only the mode set are refused.
  o.target_bytes = 0;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 4u);
  // Size limits come before recognising the format.
  o = kelvane_options{};
  // One below the 12 input bytes. Status 2 instead of 1 shows that the limit is applied before the
  // bytes are looked at.
  o.max_input_bytes = sizeof kJunk - 1;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 2u);
  expect_zeroed(r);
  // Back to 0, the default limit, so that only the memory limit can refuse the next call.
  o.max_input_bytes = 0;
  // The memory budget must hold at least twice the input: 23 is refused for 12 bytes, while 24
  // passes below and the call gets as far as the decode error.
  o.max_memory_bytes = 2 * sizeof kJunk - 1;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 2u);
  // Unrecognised bytes within the limits: a decode error.
  o.max_memory_bytes = 2 * sizeof kJunk;
  EXPECT_EQ(kelvane_compress(kJunk, sizeof kJunk, &o, &r), 1u);
  expect_zeroed(r);
}

TEST(FlatInterface, EncodeRgbaGeometry) {
  kelvane_options o{};
  o.output_format = KELVANE_OUTPUT_PNG;
  // As long as the largest length claimed below, so no case describes memory beyond the buffer.
  std::vector<std::uint8_t> px(64, 0x80);
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_encode_rgba(px.data(), 16, 2, 2, 8, &o, nullptr), 10u);
  EXPECT_EQ(kelvane_encode_rgba(px.data(), 16, 2, 2, 8, nullptr, &r), 10u);
  expect_zeroed(r);
  EXPECT_EQ(kelvane_encode_rgba(nullptr, 16, 2, 2, 8, &o, &r), 10u);
  // The length needed is stride * (h - 1) + w * 4, since the last row needs no padding. For 2 x 2
  // with stride 12 that is 12 + 8 = 20, so 19 is one byte short.
  struct Case {
    std::uint64_t len;
    std::uint32_t w, h;
    std::uint64_t stride;
  } bad[] = {
      {16, 0, 2, 8},               // no width
      {16, 2, 0, 8},               // no height
      {16, 2, 2, 7},               // stride below a row
      {15, 2, 2, 8},               // one byte short
      {19, 2, 2, 12},              // padded rows: needs 12 + 8
      {64, 2, 3, UINT64_MAX / 2},  // length computation overflows
  };
  // In the last case 2 * (UINT64_MAX / 2) + 8 wraps round to 6 in 64 bits, which a length of 64
  // would seem to cover. The overflow has to be detected, not just the final sum compared.
  for (auto c : bad) {
    r = poisoned();
    EXPECT_EQ(kelvane_encode_rgba(px.data(), c.len, c.w, c.h, c.stride, &o, &r), 12u) << c.len << " " << c.stride;
    expect_zeroed(r);
  }
  // Geometry passes; a reserved word is then refused.
  o.reserved = 3;
  r = poisoned();
  // Exactly the 20 bytes needed. Status 4 instead of 12 shows that this minimum is accepted and
  // that geometry is checked before the options.
  EXPECT_EQ(kelvane_encode_rgba(px.data(), 20, 2, 2, 12, &o, &r), 4u);
  expect_zeroed(r);
}

TEST(FlatInterface, EncodeGifFramesGeometry) {
  // Two frames of 2 x 2 RGBA pixels packed without padding: 2 * 2 * 4 * 2 = 32 bytes. The length
  // must match exactly, so both 31 and 33 are refused below.
  std::vector<std::uint8_t> px(2 * 2 * 4 * 2, 0x40);
  std::uint16_t delays[2] = {10, 10};
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_encode_gif_frames(px.data(), px.size(), delays, 2, 2, 2, 2, 0, 0, 0, nullptr), 10u);
  EXPECT_EQ(kelvane_encode_gif_frames(nullptr, px.size(), delays, 2, 2, 2, 2, 0, 0, 0, &r), 10u);
  expect_zeroed(r);
  EXPECT_EQ(kelvane_encode_gif_frames(px.data(), px.size(), nullptr, 2, 2, 2, 2, 0, 0, 0, &r), 10u);
  // In the first case only the delay count is wrong. In the second, zero bytes and zero delays
  // agree with zero frames, so only the rule against an empty animation can refuse it. 65536 is
  // one more than the 16-bit side fields of a GIF can hold and would be cut to 0 there.
  struct Case {
    std::uint64_t len, delay_count;
    std::uint32_t w, h, frames;
  } bad[] = {
      {32, 1, 2, 2, 2},                        // delays and frames disagree
      {0, 0, 2, 2, 0},                         // no frames
      {32, 2, 0, 2, 2},                        // zero width
      {32, 2, 65536, 2, 2},                    // side too long
      {32, 2, 2, 65536, 2}, {31, 2, 2, 2, 2},  // one byte short
      {33, 2, 2, 2, 2},                        // one byte over
  };
  for (auto c : bad) {
    r = poisoned();
    EXPECT_EQ(kelvane_encode_gif_frames(px.data(), c.len, delays, c.delay_count, c.w, c.h, c.frames, 0, 0, 0, &r), 12u)
        << c.len << " " << c.w << "x" << c.h << " " << c.frames;
    expect_zeroed(r);
  }
  // Modes above Lossless do not exist for frames.
  r = poisoned();
  // The mode is the middle one of the last three numbers. The geometry is valid here, so the
  // refusal is the option status 4, not 12.
  EXPECT_EQ(kelvane_encode_gif_frames(px.data(), px.size(), delays, 2, 2, 2, 2, 0, 5, 0, &r), 4u);
  expect_zeroed(r);
}

// A null pointer with a non-zero length gives 10, and a real pointer with length 0 gives 12. For
// inject both rules hold for the file and for the packet alike.
TEST(FlatInterface, XmpArgumentChecks) {
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_xmp_extract(kJunk, sizeof kJunk, nullptr), 10u);
  EXPECT_EQ(kelvane_xmp_extract(nullptr, 3, &r), 10u);
  expect_zeroed(r);
  r = poisoned();
  EXPECT_EQ(kelvane_xmp_extract(kJunk, 0, &r), 12u);
  expect_zeroed(r);
  const std::uint8_t packet[] = {'<', 'x', '/', '>'};
  EXPECT_EQ(kelvane_xmp_inject(kJunk, sizeof kJunk, packet, sizeof packet, nullptr), 10u);
  r = poisoned();
  EXPECT_EQ(kelvane_xmp_inject(nullptr, 3, packet, sizeof packet, &r), 10u);
  expect_zeroed(r);
  EXPECT_EQ(kelvane_xmp_inject(kJunk, sizeof kJunk, nullptr, 2, &r), 10u);
  EXPECT_EQ(kelvane_xmp_inject(kJunk, 0, packet, sizeof packet, &r), 12u);
  EXPECT_EQ(kelvane_xmp_inject(kJunk, sizeof kJunk, packet, 0, &r), 12u);
  expect_zeroed(r);
}

TEST(FlatInterface, BufferFreeIsSafeOnZeroedAndTwice) {
  kelvane_buffer_free(nullptr);
  kelvane_result r{};
  kelvane_buffer_free(&r);
  // The memory comes from malloc, so kelvane_buffer_free has to release it with the matching free.
  r.data = static_cast<std::uint8_t*>(std::malloc(8));
  r.len = 8;
  r.capacity = 8;
  r.width = 5;
  kelvane_buffer_free(&r);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  EXPECT_EQ(r.capacity, 0u);
  EXPECT_EQ(r.width, 5u);  // the other fields stay
  // The first call reset data to null, which is what keeps this second one from freeing the same
  // memory again.
  kelvane_buffer_free(&r);
}

// A small picture with a gradient and a translucent corner, encoded by the flat interface.
std::vector<std::uint8_t> encoded_picture(std::uint32_t output_format) {
  // The size keeps both gradients within a byte: 23 * 10 = 230 and 15 * 15 = 225. Its 24 * 16 =
  // 384 pixels are also the threshold in LimitFieldsReachThePipeline, so the two must change
  // together.
  const std::uint32_t w = 24, h = 16;
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 15), 90,
                           static_cast<std::uint8_t>(x < 4 ? 128 : 255)});
  kelvane_options o{};
  // WebP requests take the PNG branch on both lines: the pixels first become a lossless PNG, which
  // is compressed to WebP further down with the mode still lossless.
  o.mode = output_format == KELVANE_OUTPUT_JPEG ? KELVANE_MODE_HIGH_FIDELITY : KELVANE_MODE_LOSSLESS;
  o.output_format = output_format == KELVANE_OUTPUT_JPEG ? KELVANE_OUTPUT_JPEG : KELVANE_OUTPUT_PNG;
  kelvane_result r{};
  EXPECT_EQ(kelvane_encode_rgba(px.data(), px.size(), w, h, w * 4, &o, &r), 0u) << output_format;
  // Copied out before the buffer is released. If the encoding failed, the zeroed record gives an
  // empty vector, which the XMP test checks for before going on.
  std::vector<std::uint8_t> out(r.data, r.data + r.len);
  kelvane_buffer_free(&r);
  if (output_format != KELVANE_OUTPUT_WEBP) return out;
  // Raw pixels encode to PNG or JPEG only; WebP comes from compressing the PNG.
  o.output_format = KELVANE_OUTPUT_WEBP;
  EXPECT_EQ(kelvane_compress(out.data(), out.size(), &o, &r), 0u);
  out.assign(r.data, r.data + r.len);
  kelvane_buffer_free(&r);
  return out;
}

// A failure's text stays with the calling thread until its next call: an unreachable size target
// names the smallest size, a failure without text and a success leave it empty, and another
// thread's failure is not seen here.
TEST(FlatInterface, LastErrorMessageBelongsToTheCallingThread) {
  const std::vector<std::uint8_t> png = encoded_picture(KELVANE_OUTPUT_PNG);
  kelvane_options o{};
  o.mode = KELVANE_MODE_TARGET_SIZE;
  o.target_bytes = 20;
  kelvane_result r{};
  ASSERT_EQ(kelvane_compress(png.data(), png.size(), &o, &r), 4u);
  // Kept as a string of its own, because the text behind the returned pointer lasts only until
  // this thread's next call, and it is compared again after the other thread has failed.
  const std::string unreachable = kelvane_last_error_message();
  // rfind with position 0 tests for a prefix. The smallest size itself is not pinned, since it
  // depends on the encoders; only its KB unit is checked.
  EXPECT_EQ(unreachable.rfind("目标体积 20 字节不可达：此图最低可压至 ", 0), 0u) << unreachable;
  EXPECT_NE(unreachable.find(" KB"), std::string::npos) << unreachable;

  // Starts as a non-empty text, so finding it empty later proves that the thread really read an
  // empty message.
  std::string other = "unset";
  std::thread([&] {
    other = kelvane_last_error_message();
    // A target of 0 makes this thread fail as well, after it has read its message. The main
    // thread's text must survive that failure, and the join makes it safe to read the result
    // afterwards.
    kelvane_options zero{};
    zero.mode = KELVANE_MODE_TARGET_SIZE;
    kelvane_result t{};
    EXPECT_EQ(kelvane_compress(png.data(), png.size(), &zero, &t), 4u);
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(kelvane_last_error_message(), unreachable);

  // Arguments refused before the pipeline carry no text.
  EXPECT_EQ(kelvane_compress(nullptr, 5, &o, &r), 10u);
  EXPECT_STREQ(kelvane_last_error_message(), "");
  // Fails with a text once more, so that the empty message after the next call is the work of the
  // success and not left over from the null-pointer refusal.
  ASSERT_EQ(kelvane_compress(png.data(), png.size(), &o, &r), 4u);
  o = kelvane_options{};
  ASSERT_EQ(kelvane_compress(png.data(), png.size(), &o, &r), 0u);
  kelvane_buffer_free(&r);
  EXPECT_STREQ(kelvane_last_error_message(), "");
}

// The engine's debug lines reach the installed sink and nothing else: with or without a sink, an
// engine call writes nothing to stderr.
TEST(FlatInterface, TraceLinesGoToTheSinkOnly) {
  const std::vector<std::uint8_t> png = encoded_picture(KELVANE_OUTPUT_PNG);
  std::vector<std::uint8_t> frames(8 * 8 * 4 * 2);
  // Every fourth byte is alpha and set to 255; the others are i * 7 cut to a byte, so i = 40 gives
  // 280 - 256 = 24. A frame is 256 bytes long and 256 * 7 is a multiple of 256, so both frames
  // hold the same pixels and differ only in delay.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
  const std::uint16_t delays[2] = {10, 20};
  kelvane_result r{};
  ASSERT_EQ(kelvane_encode_gif_frames(frames.data(), frames.size(), delays, 2, 8, 8, 2, 0, 0, 0, &r), 0u);
  const std::vector<std::uint8_t> gif(r.data, r.data + r.len);
  kelvane_buffer_free(&r);

  kelvane_options smart{};
  auto run = [&](const std::vector<std::uint8_t>& input) {
    kelvane_result out{};
    EXPECT_EQ(kelvane_compress(input.data(), input.size(), &smart, &out), 0u);
    kelvane_buffer_free(&out);
  };
  std::vector<std::string> lines;
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the context argument. push_back makes a string of the line, which then no longer
  // depends on the engine's pointer.
  auto collect = [](const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
  };

  // The capture spans runs before, during and after the sink is installed, so stderr must stay
  // silent in all three states.
  testing::internal::CaptureStderr();
  run(png);
  kelvane_set_trace(collect, &lines);
  run(png);
  run(gif);
  // The sink points at a local vector. It must be removed before the test ends, or a later engine
  // call would write into a destroyed object.
  kelvane_set_trace(nullptr, nullptr);
  const std::size_t traced = lines.size();
  run(png);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The last run came after the sink was removed, so it must not have added a line.
  EXPECT_EQ(lines.size(), traced);
  auto has = [&](std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("smart: base png")) << testing::PrintToString(lines);
  EXPECT_TRUE(has("smart: trials ")) << testing::PrintToString(lines);
  EXPECT_TRUE(has("gif-lossless: candidate 0: ")) << testing::PrintToString(lines);
  // A line arrives without its line break; adding one is up to the sink.
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(FlatInterface, XmpRecordsOfInjectAndExtract) {
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
  const auto* xmp = reinterpret_cast<const std::uint8_t*>(packet.data());
  // Output choices and reported formats are separate sets of codes, so each case names both.
  struct Case {
    std::uint32_t output;
    std::uint32_t format_code;
  } cases[] = {{KELVANE_OUTPUT_PNG, KELVANE_FORMAT_PNG},
               {KELVANE_OUTPUT_JPEG, KELVANE_FORMAT_JPEG},
               {KELVANE_OUTPUT_WEBP, KELVANE_FORMAT_WEBP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::vector<std::uint8_t> file = encoded_picture(c.output);
    ASSERT_FALSE(file.empty());
    // No packet yet: 13 with a zeroed record.
    kelvane_result r = poisoned();
    EXPECT_EQ(kelvane_xmp_extract(file.data(), file.size(), &r), 13u);
    expect_zeroed(r);

    r = poisoned();
    ASSERT_EQ(kelvane_xmp_inject(file.data(), file.size(), xmp, packet.size(), &r), 0u);
    const std::vector<std::uint8_t> tagged(r.data, r.data + r.len);
    EXPECT_EQ(r.format, c.format_code);
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(r.height, 0u);
    EXPECT_EQ(r.input_size, file.size());
    EXPECT_EQ(r.output_size, tagged.size());
    EXPECT_GE(r.capacity, r.len);
    // The ratio is output over input, so it rises above 1 when the packet makes the file larger.
    EXPECT_DOUBLE_EQ(r.ratio, static_cast<double>(tagged.size()) / static_cast<double>(file.size()));
    EXPECT_EQ(r.quality, 0);
    EXPECT_EQ(r.has_quality, 0);
    EXPECT_EQ(r.attempts, 0);
    EXPECT_EQ(r.progressive, 0);
    EXPECT_EQ(r.perceptual_score, -1.0);
    kelvane_buffer_free(&r);

    r = poisoned();
    ASSERT_EQ(kelvane_xmp_extract(tagged.data(), tagged.size(), &r), 0u);
    // The packet must come back byte for byte, while the format in the record still names the
    // container it was taken from.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.len), packet);
    EXPECT_EQ(r.format, c.format_code);
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(r.height, 0u);
    EXPECT_EQ(r.input_size, tagged.size());
    EXPECT_EQ(r.output_size, packet.size());
    EXPECT_DOUBLE_EQ(r.ratio, static_cast<double>(packet.size()) / static_cast<double>(tagged.size()));
    EXPECT_EQ(r.has_quality, 0);
    EXPECT_EQ(r.perceptual_score, -1.0);
    kelvane_buffer_free(&r);
  }
  // Another container: extract finds nothing, inject refuses it as unsupported.
  const std::uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  kelvane_result r = poisoned();
  EXPECT_EQ(kelvane_xmp_extract(gif, sizeof gif, &r), 13u);
  expect_zeroed(r);
  r = poisoned();
  EXPECT_EQ(kelvane_xmp_inject(gif, sizeof gif, xmp, packet.size(), &r), 4u);
  expect_zeroed(r);
}

// The record carries exactly what the pipeline returned: codes, sizes, quality flag, score.
TEST(FlatInterface, CompressRecordMirrorsThePipelineOutput) {
  const std::vector<std::uint8_t> png = encoded_picture(KELVANE_OUTPUT_PNG);
  const std::string svg_text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"7\"><!-- c --><rect width=\"3\" "
      "height=\"3\"/></svg>";
  const std::vector<std::uint8_t> svg(svg_text.begin(), svg_text.end());
  struct Case {
    const std::vector<std::uint8_t>* input;
    std::uint32_t mode;
    std::uint8_t quality;
    std::uint32_t output;
  } cases[] = {
      {&png, KELVANE_MODE_CUSTOM, 70, KELVANE_OUTPUT_JPEG},
      {&png, KELVANE_MODE_SMART, 0, KELVANE_OUTPUT_WEBP},
      {&png, KELVANE_MODE_LOSSLESS, 0, KELVANE_OUTPUT_KEEP},
      {&svg, KELVANE_MODE_SMART, 0, KELVANE_OUTPUT_KEEP},
  };
  bool seen_quality = false, seen_score = false, seen_svg = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.output);
    kelvane_options o{};
    o.mode = c.mode;
    o.quality = c.quality;
    o.output_format = c.output;
    kelvane_result r = poisoned();
    ASSERT_EQ(kelvane_compress(c.input->data(), c.input->size(), &o, &r), 0u);

    // Only mode and output format are set here, so the zeros in the other flat options must mean
    // the same as the pipeline's own defaults. Comparing the bytes also relies on two runs over
    // the same input giving the same output.
    kelvane::CompressOptions internal;
    internal.mode = c.mode == KELVANE_MODE_CUSTOM     ? kelvane::QualityMode::custom(c.quality)
                    : c.mode == KELVANE_MODE_LOSSLESS ? kelvane::QualityMode::lossless()
                                                      : kelvane::QualityMode::smart();
    // The cast holds only while the KELVANE_OUTPUT_ codes and the OutputFormat enumerators share
    // their numbers; the format comparison below relies on the same for the result codes.
    internal.output_format = static_cast<kelvane::OutputFormat>(c.output);
    auto expected = kelvane::pipeline::compress(*c.input, internal);
    ASSERT_TRUE(expected.has_value()) << expected.error().describe();

    EXPECT_EQ(std::vector<std::uint8_t>(r.data, r.data + r.len), expected->data);
    EXPECT_EQ(r.format, static_cast<std::uint32_t>(expected->format));
    EXPECT_EQ(r.width, expected->width);
    EXPECT_EQ(r.height, expected->height);
    EXPECT_EQ(r.input_size, expected->input_size);
    EXPECT_EQ(r.output_size, expected->output_size);
    EXPECT_EQ(r.ratio, expected->ratio);
    // An absent optional becomes a flag of 0 with quality 0, and an absent score becomes -1.0, so
    // a C caller can tell missing from real.
    EXPECT_EQ(r.has_quality, expected->quality ? 1 : 0);
    EXPECT_EQ(r.quality, expected->quality.value_or(0));
    EXPECT_EQ(r.attempts, expected->attempts);
    EXPECT_EQ(r.progressive, expected->progressive ? 1 : 0);
    EXPECT_EQ(r.perceptual_score, expected->perceptual_score.value_or(-1.0));
    // Collected over all cases, so the test fails if every comparison above only ever matched
    // absent values.
    seen_quality |= r.has_quality != 0;
    seen_score |= r.perceptual_score >= 0.0;
    seen_svg |= r.format == KELVANE_FORMAT_SVG;
    kelvane_buffer_free(&r);
  }
  // The cases cover a quality, a score and the SVG branch.
  EXPECT_TRUE(seen_quality);
  EXPECT_TRUE(seen_score);
  EXPECT_TRUE(seen_svg);
}

// Each limit field reaches the engine when it is non-zero; 0 stands for the default.
TEST(FlatInterface, LimitFieldsReachThePipeline) {
  const std::vector<std::uint8_t> png = encoded_picture(KELVANE_OUTPUT_PNG);  // 24 x 16
  struct Case {
    // Limits are inclusive: 24 * 16 = 384 pixels pass a limit of 384 and fail one of 383, and an
    // input of exactly max_input_bytes is accepted. In each case at most one limit is set, so a
    // refusal points to that field.
    std::uint64_t max_pixels, max_memory_bytes, max_input_bytes;
    std::uint32_t status;
  } cases[] = {
      {0, 0, 0, 0},
      {384, 0, 0, 0},
      {383, 0, 0, 2},
      {0, 0, png.size(), 0},
      {0, 0, png.size() - 1, 2},
      {0, 2 * png.size() - 1, 0, 2},
      // Twice the input fits, but nothing is left to decode with.
      {0, 2 * png.size(), 0, 2},
  };
  for (const auto& c : cases) {
    kelvane_options o{};
    o.mode = KELVANE_MODE_LOSSLESS;
    o.max_pixels = c.max_pixels;
    o.max_memory_bytes = c.max_memory_bytes;
    o.max_input_bytes = c.max_input_bytes;
    kelvane_result r = poisoned();
    EXPECT_EQ(kelvane_compress(png.data(), png.size(), &o, &r), c.status)
        << c.max_pixels << " " << c.max_memory_bytes << " " << c.max_input_bytes;
    // Only a successful call hands over a buffer to free; a refused one must have reset the
    // poisoned record.
    if (c.status == 0)
      kelvane_buffer_free(&r);
    else
      expect_zeroed(r);
  }
}

}  // namespace
