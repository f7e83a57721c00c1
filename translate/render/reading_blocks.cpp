/*
 * Groups recognised lines with a union-find over their indices. A first pass over all pairs joins
 * close neighbours on a row at once, but for stacked lines only records the nearest line below;
 * joining those waits for a second pass, because it compares a link with the links next to it. The
 * sets then become blocks, and lines are sorted inside each block before the blocks are, since a
 * block is placed by its first line.
 */
#include "reading_blocks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>

namespace kelvane::render {

namespace {

// The floor of 1 keeps a rect without height from dividing by zero. Heights 20 and 25 are just
// similar (1.25); 20 and 26 are not.
bool similarHeights(double a, double b) { return std::max(a, b) / std::max(1.0, std::min(a, b)) <= 1.25; }

// About 1.81 times the mean height of the two lines.
bool closeLines(double gap, double a, double b) { return gap <= (a + b) * 0.5 * 1.9 / 1.05; }

class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  // Each step hangs the node on its grandparent, which shortens later walks. The right side is
  // evaluated first, so parent_[i] is written for the old i before i moves on.
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

 private:
  std::vector<std::size_t> parent_;
};

// Stable and deterministic for any order, transitive or not: an element moves back while it reads
// before the one in front of it.
template <class T, class Before>
void insertionSort(std::vector<T>& items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i)
    for (std::size_t j = i; j > 0 && before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
}

struct Link {
  std::size_t below = 0;
  double distance = 0;
};

}  // namespace

bool readsBeforeInReadingOrder(const KVOCRLine& a, const KVOCRLine& b) {
  const QRectF& ra = a.pixelRect;
  const QRectF& rb = b.pixelRect;
  if (std::abs(ra.center().y() - rb.center().y()) > 0.5 * std::max(ra.height(), rb.height()))
    return ra.center().y() < rb.center().y();
  return ra.left() < rb.left();
}

void sortInReadingOrder(std::vector<KVOCRLine>& lines) { insertionSort(lines, readsBeforeInReadingOrder); }

std::vector<ReadingBlock> readingBlocks(const std::vector<KVOCRLine>& lines) {
  const std::size_t n = lines.size();
  const auto rect = [&lines](std::size_t i) -> const QRectF& { return lines[i].pixelRect; };
  const auto height = [&rect](std::size_t i) { return rect(i).height(); };
  DisjointSets sets(n);
  std::vector<std::optional<Link>> links(n);

  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const double tallest = std::max(height(i), height(j));
      const double dy = rect(j).center().y() - rect(i).center().y();
      // With heights of 20, centres up to 6 apart share a row and a larger positive offset means j
      // lies below. A larger negative offset is left for the turn when i and j are swapped.
      if (std::abs(dy) <= 0.3 * tallest) {
        // For separate rects one difference is the true gap and the other is negative; rects that
        // overlap sideways give a negative gap, which passes.
        const double gap = std::max(rect(j).left() - rect(i).right(), rect(i).left() - rect(j).right());
        if (gap <= 1.5 * tallest && similarHeights(height(i), height(j))) sets.join(i, j);
      } else if (dy > 0.3 * tallest) {
        const double overlap = std::min(rect(i).right(), rect(j).right()) - std::max(rect(i).left(), rect(j).left());
        // Only the nearest line below is kept, and the earlier index wins a tie. Closeness and
        // similar height are judged later, by `spacing`.
        if (overlap >= 0.3 * std::min(rect(i).width(), rect(j).width()) && (!links[i] || links[i]->distance > dy))
          links[i] = Link{j, dy};
      }
    }
  }

  // A link counts as line spacing when the two lines are close and of similar height.
  const auto spacing = [&](std::size_t from) -> std::optional<double> {
    const std::optional<Link>& link = links[from];
    if (!link || !closeLines(link->distance, height(from), height(link->below)) ||
        !similarHeights(height(from), height(link->below)))
      return std::nullopt;
    return link->distance;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!spacing(i)) continue;
    const Link link = *links[i];
    std::optional<double> smallest;
    const auto collect = [&smallest](std::optional<double> s) {
      if (s) smallest = std::min(smallest.value_or(*s), *s);
    };
    // Compares with the spacing of links that arrive at this line and of the one that leaves the
    // line below. Next to a spacing of 20, a distance of 25 joins and 27 does not (limit 26).
    // Without such neighbours the two lines simply join.
    for (std::size_t k = 0; k < n; ++k)
      if (k != i && links[k] && links[k]->below == i) collect(spacing(k));
    collect(spacing(link.below));
    // A gap more than 1.3 times the neighbouring spacing starts a new paragraph.
    if (smallest && link.distance > 1.3 * *smallest) continue;
    sets.join(i, link.below);
  }

  std::vector<ReadingBlock> blocks;
  std::map<std::size_t, std::size_t> blockOfSet;
  for (std::size_t i = 0; i < n; ++i) {
    // The size is read before the block is added, so a set seen for the first time gets the next
    // free index. Each new block receives a line straight away, which is why front() can be called
    // on it below.
    const auto [entry, added] = blockOfSet.try_emplace(sets.find(i), blocks.size());
    if (added) blocks.emplace_back();
    blocks[entry->second].push_back(lines[i]);
  }
  for (ReadingBlock& block : blocks) sortInReadingOrder(block);
  insertionSort(blocks, [](const ReadingBlock& a, const ReadingBlock& b) {
    return readsBeforeInReadingOrder(a.front(), b.front());
  });
  return blocks;
}

}  // namespace kelvane::render
