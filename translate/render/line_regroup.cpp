/*
 * Judges measured lines as a layout and gives the lines of a block common sizes. regroupLines
 * first unites close neighbours on a row and records for each line the nearest overlapping line
 * below it; a second pass weighs those links against the ones next to them, so it can only run
 * once all are recorded. The united sets then become paragraphs. columnSizes works on paragraphs
 * and returns sizes by line id. Lines without a measure, or with a tilted one, stay in the lists
 * as null entries, so that one index serves lines, measures and links alike.
 */
#include "line_regroup.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "reading_blocks.h"

namespace kelvane::render {

namespace {

// The smaller size is raised to at least 1, so a size of zero cannot divide. Sizes 20 and 22 are
// similar (1.1), 20 and 24 are not (1.2).
bool similarSizes(const LineMeasure& a, const LineMeasure& b) {
  const double larger = std::max(a.sourceSize, b.sourceSize), smaller = std::min(a.sourceSize, b.sourceSize);
  return larger / std::max(smaller, 1.0) <= 1.15;
}

double largerSize(const LineMeasure& a, const LineMeasure& b) { return std::max(a.sourceSize, b.sourceSize); }

// Union-find over line indices, the root of a set found with path halving.
struct LineSets {
  std::vector<std::size_t> parent;
  explicit LineSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t root(std::size_t i) {
    for (; parent[i] != i; i = parent[i]) parent[i] = parent[parent[i]];
    return i;
  }
  void unite(std::size_t a, std::size_t b) { parent[root(a)] = root(b); }
};

// One entry per line, in line order. The pointers lead into `measures`, which must stay alive and
// unchanged while they are used.
std::vector<const LineMeasure*> usableMeasures(const std::vector<KVOCRLine>& lines, const LineMeasures& measures) {
  std::vector<const LineMeasure*> usable;
  usable.reserve(lines.size());
  for (const KVOCRLine& line : lines) {
    const auto found = measures.find(line.id);
    usable.push_back(found != measures.end() && !found->second.tilted ? &found->second : nullptr);
  }
  return usable;
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool linkQualifies(std::size_t a, const std::vector<std::optional<BelowLink>>& links,
                   const std::vector<const LineMeasure*>& usable) {
  if (!links[a]) return false;
  const LineMeasure* ma = usable[a];
  const LineMeasure* mb = usable[links[a]->index];
  if (!ma || !mb) return false;
  return links[a]->pitch <= 1.9 * largerSize(*ma, *mb) && similarSizes(*ma, *mb);
}

std::vector<KVOCRParagraph> regroupLines(const std::vector<KVOCRLine>& lines, const LineMeasures& measures) {
  const std::size_t n = lines.size();
  const std::vector<const LineMeasure*> usable = usableMeasures(lines, measures);
  LineSets sets(n);
  std::vector<std::optional<BelowLink>> links(n);

  for (std::size_t a = 0; a < n; ++a) {
    const LineMeasure* ma = usable[a];
    if (!ma) continue;
    for (std::size_t b = 0; b < n; ++b) {
      const LineMeasure* mb = usable[b];
      if (b == a || !mb) continue;
      const double S = largerSize(*ma, *mb);
      const double down = mb->baselineY - ma->baselineY;
      if (std::abs(down) <= 0.25 * S) {
        // Negative when the two inks overlap horizontally, so overlapping lines on a row join too.
        const double gap = std::max(mb->ink.left() - ma->ink.right(), ma->ink.left() - mb->ink.right());
        if (gap <= 1.5 * S && similarSizes(*ma, *mb)) sets.unite(a, b);
      } else if (down > 0.25 * S) {
        // The overlap must reach 0.3 of the narrower ink, which lets a short last line link to a
        // wide one. An upward pair is skipped here because it comes up again with a and b swapped.
        const double overlap = std::min(ma->ink.right(), mb->ink.right()) - std::max(ma->ink.left(), mb->ink.left());
        if (overlap >= 0.3 * std::min(ma->ink.width(), mb->ink.width()) && (!links[a] || links[a]->pitch > down))
          links[a] = BelowLink{b, down};
      }
    }
  }

  for (std::size_t a = 0; a < n; ++a) {
    if (!links[a]) continue;
    const std::size_t b = links[a]->index;
    const double pitch = links[a]->pitch;
    const LineMeasure* ma = usable[a];
    const LineMeasure* mb = usable[b];
    if (!ma || !mb) continue;
    if (!(pitch <= 1.9 * largerSize(*ma, *mb) && similarSizes(*ma, *mb))) continue;
    // The smallest pitch among the qualifying links that end at a and the one that leaves b. A
    // link more than 1.3 times that pitch is taken as a gap between blocks: at size 16 with
    // pitches 20, 20 and 30, the last passes the 1.9 limit (30.4) but exceeds 26, so it does not
    // join its lines.
    std::optional<double> nearest;
    const auto neighbour = [&nearest](double p) { nearest = nearest ? std::min(*nearest, p) : p; };
    for (std::size_t i = 0; i < n; ++i) {
      if (i == a || !links[i] || links[i]->index != a || !usable[i]) continue;
      if (links[i]->pitch <= 1.9 * largerSize(*usable[i], *ma) && similarSizes(*usable[i], *ma))
        neighbour(links[i]->pitch);
    }
    if (linkQualifies(b, links, usable)) neighbour(links[b]->pitch);
    if (nearest && pitch > 1.3 * *nearest) continue;
    sets.unite(a, b);
  }

  // n marks a root that has no paragraph yet; no real group index can reach it.
  std::vector<std::size_t> groupOfRoot(n, n);
  std::vector<KVOCRParagraph> paragraphs;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t& group = groupOfRoot[sets.root(i)];
    if (group == n) {
      group = paragraphs.size();
      paragraphs.emplace_back();
    }
    paragraphs[group].lines.push_back(lines[i]);
  }
  for (KVOCRParagraph& paragraph : paragraphs) {
    paragraph.id = QUuid::createUuid();
    paragraph.text = QStringLiteral("");
    sortInReadingOrder(paragraph.lines);
    // Every group holds at least one line, so front() exists and the union starts from a real box.
    paragraph.pixelRect = paragraph.lines.front().pixelRect;
    for (const KVOCRLine& line : paragraph.lines) paragraph.pixelRect = paragraph.pixelRect.united(line.pixelRect);
  }
  return paragraphs;
}

std::map<QUuid, double> columnSizes(const std::vector<KVOCRParagraph>& paragraphs, const LineMeasures& measures) {
  std::map<QUuid, double> sizes;
  for (const KVOCRParagraph& paragraph : paragraphs) {
    const std::vector<const LineMeasure*> usable = usableMeasures(paragraph.lines, measures);
    std::vector<const LineMeasure*> measured;
    for (const LineMeasure* m : usable)
      if (m && m->inkMeasured) measured.push_back(m);
    std::stable_sort(measured.begin(), measured.end(),
                     [](const LineMeasure* a, const LineMeasure* b) { return a->sourceSize < b->sourceSize; });
    std::vector<std::vector<const LineMeasure*>> clusters;
    for (const LineMeasure* m : measured) {
      // Each size is compared with the cluster's smallest, not with the one before it, so small
      // steps cannot chain into a wide cluster. Sizes 20, 21 and 21.5 share the median 21, while
      // 22 (1.1 times 20) opens the next cluster. This relies on the ascending sort.
      if (clusters.empty() || m->sourceSize / clusters.back().front()->sourceSize > 1.08) clusters.emplace_back();
      clusters.back().push_back(m);
    }
    std::vector<double> clusterSizes;
    for (const auto& cluster : clusters) {
      std::vector<double> values;
      for (const LineMeasure* m : cluster) values.push_back(m->sourceSize);
      clusterSizes.push_back(median(values));
      for (const LineMeasure* m : cluster) sizes[m->line.id] = clusterSizes.back();
    }
    for (const LineMeasure* m : usable) {
      if (!m || m->inkMeasured) continue;
      const double z = m->sourceSize;
      double size = z;
      if (!clusterSizes.empty()) {
        // Nearness is relative to the line's own size. For 20, a cluster at 21 is taken (5 %), but
        // one at 26 is refused (30 %) and the line keeps 20, as it does when there are no
        // clusters.
        double best = clusterSizes.front();
        for (double c : clusterSizes)
          if (std::abs(c / z - 1) < std::abs(best / z - 1)) best = c;
        if (std::abs(best / z - 1) <= 0.2) size = best;
      }
      sizes[m->line.id] = size;
    }
  }
  return sizes;
}

}  // namespace kelvane::render
