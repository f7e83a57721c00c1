// Reading blocks: recognised lines regrouped into pieces of text that read as one (neighbours on a
// row that sit close together, lines stacked at an even spacing), each block and the blocks
// themselves in reading order. Every translation unit is cut from one block.
#pragma once

#include <vector>

#include "ocr_result.h"

namespace kelvane::render {

using ReadingBlock = std::vector<KVOCRLine>;

// True when `a` reads before `b`: on different rows (centres more than half the taller height
// apart) the upper one first, on one row the left one first.
bool readsBeforeInReadingOrder(const KVOCRLine& a, const KVOCRLine& b);

// Sorts lines into reading order, keeping equal positions in their order. The order is no strict
// weak ordering (its row test is not transitive), so a library sort could read out of bounds or
// depend on its implementation; a plain insertion sort gives the same order on every run.
void sortInReadingOrder(std::vector<KVOCRLine>& lines);

// Every line in exactly one block; no blocks for no lines.
std::vector<ReadingBlock> readingBlocks(const std::vector<KVOCRLine>& lines);

}  // namespace kelvane::render
