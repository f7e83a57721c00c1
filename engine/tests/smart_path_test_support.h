// Running Smart mode on a corpus file the way the pipeline does, and checking its output with the
// format's own command-line decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/orientation.h"
#include "pipeline/decode.h"
#include "pipeline/pipeline.h"
#include "pipeline/smart_path.h"
#include "test_support.h"

namespace kelvane::test {

inline CompressOptions smart_keep() {
  CompressOptions o;
  o.mode = QualityMode::smart();
  o.output_format = OutputFormat::Keep;
  return o;
}

struct SmartRun {
  Result<PathOutput> out = fail(EngineError::unsupported("not run"));
  pipeline::SmartTrace trace;
};

// Decodes and turns the picture upright as the pipeline does, then runs Smart with a trace.
inline SmartRun run_smart(const Bytes& input, const CompressOptions& options = smart_keep()) {
  SmartRun run;
  auto image = decode::decode(input, options.limits);
  if (!image) {
    run.out = fail(image.error());
    return run;
  }
  if (image->exif_orientation) *image = apply_orientation(std::move(*image), *image->exif_orientation);
  run.out = pipeline::compress_smart_traced(pipeline::path_context(input, *image, options), *image, &run.trace);
  return run;
}

// The container a kept source comes back in, and the tool that must accept the output.
inline std::optional<ConcreteFormat> kept_format(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".png") return ConcreteFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return ConcreteFormat::Jpeg;
  if (ext == ".webp") return ConcreteFormat::Webp;
  return std::nullopt;
}

inline bool decoder_accepts(ConcreteFormat format, const Bytes& bytes) {
  TempDir dir;
  std::vector<std::string> argv;
  const auto file = dir / "out";
  switch (format) {
    case ConcreteFormat::Png: argv = {"pngcheck", "-q", file.string()}; break;
    case ConcreteFormat::Jpeg: argv = {"djpeg", "-outfile", "/dev/null", file.string()}; break;
    case ConcreteFormat::Webp: argv = {"dwebp", "-quiet", file.string()}; break;
    default: return false;
  }
  write_file(file, bytes);
  auto run = run_tool(argv);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.exit_code == 0;
}

inline std::string missing_smart_tools() { return missing_tools({"pngcheck", "djpeg", "dwebp"}); }

// Smart with output Keep over one corpus file: a valid file of the source's container, never larger
// than the input, with the winning candidate's kind in the trace.
inline void check_smart_keep(const std::filesystem::path& file) {
  SCOPED_TRACE(file.filename().string());
  const auto format = kept_format(file);
  ASSERT_TRUE(format);
  const Bytes input = read_file(file);
  const SmartRun run = run_smart(input);
  ASSERT_TRUE(run.out) << run.out.error().describe() << "\n" << pipeline::describe(run.trace);
  const PathOutput& out = *run.out;
  EXPECT_EQ(out.format, *format);
  EXPECT_LE(out.output_size, input.size());
  EXPECT_EQ(out.output_size, out.data.size());
  EXPECT_EQ(out.input_size, input.size());
  EXPECT_TRUE(decoder_accepts(out.format, out.data));
  EXPECT_FALSE(run.trace.result.empty());
  if (run.trace.result == "exact-palette") {
    // The exact palette is lossless apart from the colour hidden under transparent pixels.
    auto source = decode::decode(input, Limits{});
    auto back = decode::decode(out.data, Limits{});
    ASSERT_TRUE(source && back);
    // (The input itself may come back, hidden colour and all.)
    for (auto* image : {&*source, &*back})
      for (std::size_t i = 0; i + 4 <= image->rgba.size(); i += 4)
        if (image->rgba[i + 3] == 0) image->rgba[i] = image->rgba[i + 1] = image->rgba[i + 2] = 0;
    EXPECT_EQ(back->rgba, source->rgba);
  }
  std::printf("%-40s %9zu -> %9llu  %s\n", file.filename().string().c_str(), input.size(),
              static_cast<unsigned long long>(out.output_size), run.trace.result.c_str());
}

}  // namespace kelvane::test
