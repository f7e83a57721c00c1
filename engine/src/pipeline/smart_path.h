// Smart mode for sources kept in their own format: a cheap analysis picks a short ordered list of
// trials (palette PNGs of several sizes for PNG sources, the JPEG or WebP path otherwise), every
// trial is scored against the source, and the smallest one that meets its targets wins. PNG
// sources first try an exact palette and may fall back to a lossless PNG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/types.h"
#include "pipeline/finish.h"
#include "pipeline/smart_plan.h"

namespace kelvane::pipeline {

// What one call decided, for the debug trace and tests.
struct SmartTrace {
  struct Candidate {
    CandidateSpec spec;
    std::uint64_t output_size = 0;
    double banding = 0.0;
    double score = 0.0;
    bool meets_targets = false;
  };
  std::optional<ConcreteFormat> base;
  std::uint64_t colours = 0;       // n
  std::uint64_t work_colours = 0;  // m
  double gentle = 0.0;             // g
  double steps = 0.0;              // e
  std::vector<CandidateSpec> plan;
  bool exact_found = false;      // an exact palette (or its truecolour twin) was written
  bool exact_held_back = false;  // ... but the grey test let the trials try to beat it
  std::uint8_t trials = 0;       // trials that returned
  std::vector<Candidate> candidates;
  // A JPEG or WebP trial that missed its score target, then the fixed-quality runs that raised it.
  struct Raise {
    std::uint8_t quality = 0;
    std::uint64_t output_size = 0;
    double banding = 0.0;
    double score = 0.0;
  };
  std::vector<Raise> raises;
  // "exact-palette", or the winning kind's name.
  std::string result;
  bool targets_met = false;
  bool reencoded = false;  // the palette winner was written again, smaller
};

// One line per decision, prefixed "smart:".
std::string describe(const SmartTrace& trace);

// The container Smart's trials aim at for a requested output and a source format.
ConcreteFormat smart_base_format(OutputFormat requested, InputFormat source);

// Smart mode with output Keep for PNG, JPEG and still WebP sources. Its decisions go to the debug
// trace while a trace sink is installed.
Result<PathOutput> compress_smart(const PathContext& context, const DecodedImage& image);
// The same, filling `trace` when given.
Result<PathOutput> compress_smart_traced(const PathContext& context, const DecodedImage& image, SmartTrace* trace);

}  // namespace kelvane::pipeline
