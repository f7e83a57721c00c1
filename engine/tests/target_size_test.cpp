// The target-size search of the largest pictures on a size model of their crops, with fake
// encoders: the full-size file of quality q has full(q) bytes, the crops' files model(q) bytes in all.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/target_size.h"

namespace kelvane::pipeline {
namespace {

using SizeAt = std::function<double(std::uint8_t)>;

struct Fake {
  Fake(SizeAt full, SizeAt model) : full_size(std::move(full)), model_size(std::move(model)) {}
  SizeAt full_size;
  SizeAt model_size;  // what the scaled crops add up to
  std::vector<std::uint8_t> full_encoded;
  std::set<std::uint8_t> crop_qualities;

  SizeModel model() {
    // Two crops of equal scale, each half the model's bytes.
    return {{2.0, 2.0}, [this](std::size_t, std::uint8_t q) -> Result<std::uint64_t> {
              crop_qualities.insert(q);
              return static_cast<std::uint64_t>(std::llround(model_size(q) / 4.0));
            }};
  }
  FullFileAt full() {
    return [this](std::uint8_t q) -> Result<Bytes> {
      full_encoded.push_back(q);
      return Bytes(static_cast<std::size_t>(full_size(q)), q);
    };
  }
};

// The highest quality whose full-size file fits, 0 when none does.
std::uint8_t highest_fitting(const SizeAt& full, std::uint64_t max_bytes) {
  std::uint8_t best = 0;
  for (int q = 1; q <= 100; ++q)
    if (full(static_cast<std::uint8_t>(q)) <= static_cast<double>(max_bytes)) best = static_cast<std::uint8_t>(q);
  return best;
}

SizeAt linear(double base, double per_quality) {
  return [=](std::uint8_t q) { return base + per_quality * q; };
}
// Sizes that grow steeply towards the top qualities, as lossy files do.
SizeAt steep(double base) {
  return [=](std::uint8_t q) { return base * std::exp(q / 25.0); };
}

TEST(ModelledTargetSize, NeverAboveTheTargetAndFewFullSizeFiles) {
  struct Case {
    const char* name;
    SizeAt full;
    SizeAt model;
    std::uint64_t target;
    FullEncodeBudget budget;
    bool exact;  // the model is proportional to the files, so the best quality must be found
  };
  const SizeAt files = steep(20'000);
  const Case cases[] = {
      {"model exact", files, files, 1'000'000, {3, true}, true},
      {"model a third low", files, [&](std::uint8_t q) { return files(q) / 3; }, 1'000'000, {3, true}, true},
      {"model twice high", files, [&](std::uint8_t q) { return 2 * files(q); }, 1'000'000, {3, true}, true},
      {"model twice high, no climb", files, [&](std::uint8_t q) { return 2 * files(q); }, 1'000'000, {2, false}, false},
      {"error growing with quality",
       files,
       [&](std::uint8_t q) { return files(q) * (0.5 + q / 60.0); },
       600'000,
       {3, true},
       false},
      {"error shrinking with quality",
       files,
       [&](std::uint8_t q) { return files(q) * (2.0 - q / 70.0); },
       600'000,
       {2, false},
       false},
      {"linear sizes, one file allowed", linear(5000, 300), linear(9000, 250), 20'000, {1, false}, false},
      {"every quality fits", linear(5000, 10), linear(5000, 10), 1'000'000, {3, true}, true},
      {"only quality 1 fits", linear(5000, 1000), linear(5000, 1000), 6'000, {3, true}, true},
      {"model says nothing fits", linear(5000, 10), [](std::uint8_t) { return 1e9; }, 5'500, {2, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake{c.full, c.model};
    auto chosen = modelled_target_size(c.target, fake.model(), fake.full(), c.budget);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_LE(chosen->bytes.size(), c.target);
    EXPECT_EQ(chosen->bytes, Bytes(static_cast<std::size_t>(c.full(chosen->quality)), chosen->quality))
        << "the file is a full-size one of the quality it reports";
    // The budget's files and, at most, the lowest quality's as the last resort.
    EXPECT_LE(fake.full_encoded.size(), c.budget.files + 1u);
    EXPECT_GE(chosen->quality, 1);
    EXPECT_LE(chosen->quality, highest_fitting(c.full, c.target));
    if (c.exact) {
      EXPECT_EQ(chosen->quality, highest_fitting(c.full, c.target));
    }
    EXPECT_EQ(chosen->attempts, fake.full_encoded.size() + fake.crop_qualities.size());
  }
}

TEST(ModelledTargetSize, AProportionalModelNeedsOneFullSizeFileWhenItsAimLeavesNoHigherQuality) {
  // Files of 10 kB per quality: the aim of 95 % of 500,000 B is quality 47 (470,000 B); quality 48
  // (480,000 B) also fits and the corrected model knows it, 49 and 50 too, so it climbs once.
  Fake fake{linear(0, 10'000), linear(0, 10'000)};
  auto chosen = modelled_target_size(500'000, fake.model(), fake.full(), {3, true});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->quality, 50);
  EXPECT_EQ(fake.full_encoded, (std::vector<std::uint8_t>{47, 50}));

  Fake once{linear(0, 10'000), linear(0, 10'000)};
  chosen = modelled_target_size(500'000, once.model(), once.full(), {2, false});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->quality, 47) << "without climbing the aim's file is the answer";
  EXPECT_EQ(once.full_encoded, (std::vector<std::uint8_t>{47}));
}

TEST(ModelledTargetSize, RefusesZeroUnreachableTargetsAndPassesOnFailures) {
  // Quality 1's full-size file is 2050 bytes (3 KiB), though the model thinks 100 bytes.
  Fake fake{linear(2049, 1), linear(99, 1)};
  auto zero = modelled_target_size(0, fake.model(), fake.full(), {});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "目标体积不能为 0");
  EXPECT_TRUE(fake.full_encoded.empty());

  auto unreachable = modelled_target_size(2049, fake.model(), fake.full(), {2, true});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, EngineError::Kind::Unsupported);
  EXPECT_EQ(unreachable.error().message(), "目标体积 2049 字节不可达：此图最低可压至 3 KB");
  EXPECT_EQ(fake.full_encoded.back(), 1) << "quality 1's own file proves it";

  auto failing_full = modelled_target_size(
      5000, fake.model(), [](std::uint8_t) -> Result<Bytes> { return fail(EngineError::encode("boom")); }, {});
  ASSERT_FALSE(failing_full);
  EXPECT_EQ(failing_full.error(), EngineError::encode("boom"));

  const SizeModel failing_crops{
      {1.0}, [](std::size_t, std::uint8_t) -> Result<std::uint64_t> { return fail(EngineError::encode("crop")); }};
  auto failed = modelled_target_size(5000, failing_crops, fake.full(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EngineError::encode("crop"));
}

}  // namespace
}  // namespace kelvane::pipeline
