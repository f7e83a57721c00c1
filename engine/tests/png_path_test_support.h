// The palette and PNG path tests' fixtures, and their independent view of a PNG: libpng's
// low-level reader with no colour transforms, so that samples come out as stored (16-bit samples
// narrowed as (v + 128) / 257).
#pragma once

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/types.h"
#include "rgba_fixture.h"

namespace kelvane::test {

namespace detail {
struct PngRead {
  const Bytes* input = nullptr;
  std::size_t pos = 0;
  Bytes raw;
  std::vector<png_bytep> rows;
  std::uint32_t width = 0, height = 0;
  int depth = 8;
  bool ok = false;
};

inline void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (n > r->input->size() - r->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->input->data() + r->pos, n);
  r->pos += n;
}

// Everything that may long-jump lives in this frame; `r` is owned by the caller.
inline void read_png(png_structp png, png_infop info, PngRead* r) {
  if (setjmp(png_jmpbuf(png))) return;
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_read_fn(png, r, read_bytes);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  r->width = png_get_image_width(png, info);
  r->height = png_get_image_height(png, info);
  r->depth = png_get_bit_depth(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  r->raw.resize(row_bytes * r->height);
  r->rows.resize(r->height);
  for (std::uint32_t y = 0; y < r->height; ++y) r->rows[y] = r->raw.data() + y * row_bytes;
  png_read_image(png, r->rows.data());
  r->ok = true;
}
}  // namespace detail

// 8-bit RGBA samples of a PNG as stored, or none when libpng refuses the file.
inline std::optional<RgbaImage> libpng_samples(const Bytes& file) {
  auto r = std::make_unique<detail::PngRead>();
  r->input = &file;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info) detail::read_png(png, info, r.get());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!r->ok) return std::nullopt;
  RgbaImage out;
  out.width = r->width;
  out.height = r->height;
  if (r->depth == 16) {
    out.rgba.resize(r->raw.size() / 2);
    for (std::size_t i = 0; i < out.rgba.size(); ++i)
      out.rgba[i] = static_cast<std::uint8_t>(((r->raw[2 * i] << 8 | r->raw[2 * i + 1]) + 128) / 257);
  } else {
    out.rgba = std::move(r->raw);
  }
  return out;
}

constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return r | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

// Smooth colour ramps with a little noise: thousands of colours, like a small photograph.
inline RgbaImage photo_like(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
  std::mt19937 rng(seed);
  RgbaImage img = image_of(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 9) - 4;
      auto c = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + n, 0, 255)); };
      set_pixel(img, x, y, rgba(c(int(x * 255 / w)), c(int(y * 255 / h)), c(128 + int((x + y) % 64)), 255));
    }
  return img;
}

// A dialog as a screenshot shows it: a colourful preview above, and below it a light panel with
// one-pixel widget borders, a focus outline, and rows of small text (strokes a pixel wide, drawn
// with coloured sub-pixel fringes, as desktop text rendering gives them), black and in link colours.
inline RgbaImage dialog_screenshot(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
  RgbaImage img = photo_like(w, h / 3, seed);
  img.rgba.resize(std::size_t{w} * h * 4);
  img.height = h;
  for (std::uint32_t y = h / 3; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) set_pixel(img, x, y, rgba(236, 236, 234));
  auto px = [&](std::uint32_t x, std::uint32_t y) { return img.rgba.data() + (std::size_t{y} * w + x) * 4; };
  // Widget boxes: grey borders, one with the blue focus outline around it.
  for (std::uint32_t box = 0; box < 3; ++box) {
    const std::uint32_t x0 = 6 + box * (w / 3), x1 = x0 + w / 3 - 12, y0 = h / 3 + 6, y1 = h - 6;
    const std::uint32_t c = box == 1 ? rgba(52, 101, 164) : rgba(160, 160, 158);
    for (std::uint32_t x = x0; x <= x1; ++x) set_pixel(img, x, y0, c), set_pixel(img, x, y1, c);
    for (std::uint32_t y = y0; y <= y1; ++y) set_pixel(img, x0, y, c), set_pixel(img, x1, y, c);
  }
  // Text: 5 x 7 glyphs of random strokes, each ink pixel spread over its neighbours' sub-pixels.
  std::mt19937 rng(seed * 7 + 1);
  const std::uint8_t inks[][3] = {{20, 20, 20}, {20, 20, 20}, {0, 64, 200}, {190, 30, 30}};
  for (std::uint32_t line_y = h / 3 + 12; line_y + 9 < h - 8; line_y += 19) {
    const auto& ink = inks[rng() % 4];
    for (std::uint32_t gx = 10; gx + 7 < w - 10; gx += 6) {
      if (rng() % 7 == 0) continue;  // a space
      const std::uint32_t bits = rng();
      for (std::uint32_t gy = 0; gy < 7; ++gy)
        for (std::uint32_t k = 0; k < 5; ++k) {
          const bool stem = k == 0 || k == 4                ? (bits >> gy & 1)
                            : gy == 0 || gy == 3 || gy == 6 ? (bits >> (8 + k) & 1)
                                                            : false;
          if (!stem) continue;
          const std::uint32_t x = gx + k, y = line_y + gy;
          // Full ink on the pixel, a third of it on the red side of the right neighbour and on
          // the blue side of the left one.
          std::uint8_t* p = px(x, y);
          for (int c = 0; c < 3; ++c) p[c] = ink[c];
          std::uint8_t* right = px(x + 1, y);
          right[0] = static_cast<std::uint8_t>((2 * right[0] + ink[0]) / 3);
          std::uint8_t* left = px(x - 1, y);
          left[2] = static_cast<std::uint8_t>((2 * left[2] + ink[2]) / 3);
        }
    }
  }
  return img;
}

// IHDR colour type of a PNG file (3 indexed, 6 RGBA, ...); -1 when it does not start like one.
inline int png_colour_type(const Bytes& file) { return file.size() > 25 ? file[25] : -1; }

}  // namespace kelvane::test
