// The in-memory form of a GIF animation, shared by the GIF decoder, the GIF writer and the
// optimiser: every frame both as stored (indices, table, rectangle, disposal) and as displayed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/types.h"

namespace kelvane {

// One frame as stored in the file.
struct GifRawFrame {
  Bytes indices;                       // width * height palette indices of the rectangle, raster order, de-interlaced
  Bytes palette;                       // RGB triplets of the table in force for this frame (local, else global)
  std::uint8_t transparent = 0;        // flag: a transparent index is set
  std::uint8_t transparent_index = 0;  // meaningful when the flag is set
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t local = 0;     // flag: the frame carries its own colour table
  std::uint8_t disposal = 0;  // 0/1 keep, 2 clear to transparent, 3 restore previous; 4-7 keep
};

// One frame as displayed.
struct GifFrame {
  Bytes canvas;  // the whole screen right after the frame is drawn, before its disposal (RGBA)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  GifRawFrame raw;
  std::uint16_t delay = 0;  // hundredths of a second
};

struct GifAnimation {
  Bytes palette;  // global colour table as RGB triplets; empty when there is none
  std::vector<GifFrame> frames;
  // Loop setting. Not finite: loops forever. Finite with a count n > 0: the file's loop block says n.
  // Finite with count 0: the file has no loop block and plays once; writers then leave the block out.
  std::uint16_t loop_finite = 0;
  std::uint16_t loop_count = 0;
  std::uint8_t global_table_flag = 0;
  std::uint8_t background = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

}  // namespace kelvane
