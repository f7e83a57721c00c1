// Steps over a whole picture that run in bands: the same pixels on any thread count.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

namespace kelvane::test {

// Runs `step(copy, threads)` on copies of `image` with one thread and with several, expects the
// same pixels from all, and returns the one-thread result.
template <class Image, class Step>
Image expect_same_on_every_thread_count(const Image& image, Step step) {
  Image one = image;
  step(one, 1);
  for (std::size_t threads : {2, 4}) {
    Image many = image;
    step(many, threads);
    EXPECT_TRUE(many.rgba == one.rgba) << threads << " threads";
  }
  return one;
}

}  // namespace kelvane::test
