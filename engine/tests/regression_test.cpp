// Inputs the fuzzers once tripped over, fed again to the function that met them and to the whole
// flat interface. Each must end in an error status now, never a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "kelvane_engine.h"
#include "locations.h"
#include "pipeline/decode.h"
#include "test_support.h"

// libdav1d keeps a 40-byte allocation when it gives up on some damaged AV1 streams; that memory is
// the library's, not ours, so LeakSanitizer builds ignore it here as the fuzz runs do.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\n"; }

namespace {

using kelvane::Bytes;
using kelvane::ByteView;

std::filesystem::path regression_file(const std::string& name) {
  return std::filesystem::path(kelvane::test::location("KELVANE_SOURCE_DIR")) / "engine/tests/data/regressions" / name;
}

// Small limits as in the fuzz targets, so a hostile header cannot make the test heavy.
kelvane::Limits small_limits() {
  kelvane::Limits limits;
  limits.max_pixels = 1u << 22;
  limits.max_memory_bytes = std::uint64_t{1} << 28;
  return limits;
}

struct Case {
  std::string file;
  // The function the fuzzer found the fault in; true when it answered with an error.
  std::function<bool(ByteView)> fails_cleanly;
};

const Case CASES[] = {
    // A damaged AV1 payload inside an otherwise plausible AVIF container.
    {"avif-damaged-av1-stream.avif",
     [](ByteView b) { return !kelvane::decode::decode(b, small_limits()).has_value(); }},
};

class Regression : public ::testing::TestWithParam<Case> {};

TEST_P(Regression, FailsWithAnErrorNotACrash) {
  const Case& c = GetParam();
  Bytes bytes = kelvane::test::read_file(regression_file(c.file));
  ASSERT_FALSE(bytes.empty()) << c.file;
  EXPECT_TRUE(c.fails_cleanly(bytes));

  for (std::uint32_t format : {KELVANE_OUTPUT_KEEP, KELVANE_OUTPUT_PNG}) {
    kelvane_options options{};
    options.output_format = format;
    options.max_pixels = 4'000'000;
    kelvane_result result;
    std::uint32_t status = kelvane_compress(bytes.data(), bytes.size(), &options, &result);
    EXPECT_GE(status, KELVANE_ERR_DECODE) << "format " << format;
    EXPECT_LE(status, KELVANE_ERR_UNSUPPORTED) << "format " << format;
    EXPECT_EQ(result.data, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, Regression, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           std::string name;
                           for (char ch : param_info.param.file)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
