#include "bench/image_layout.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench/prng.h"

namespace salvik::bench {

namespace {

// What goes into the image before positions are chosen.
struct Item {
  size_t input;
  CopyKind copy;
  std::vector<uint64_t> pieces;      // source bytes of each run, in order
  std::vector<uint64_t> inner_gaps;  // filler between runs (fragmented only)

  uint64_t footprint() const {
    return std::accumulate(pieces.begin(), pieces.end(), uint64_t{0}) +
           std::accumulate(inner_gaps.begin(), inner_gaps.end(), uint64_t{0});
  }
};

// The most sectors between the runs of a fragmented copy: 32 KiB, the size
// of a small cluster's worth of other data.
constexpr uint64_t MAX_INNER_GAP_SECTORS = 64;
constexpr uint64_t MAX_FRAGMENTS = 4;

template <typename T>
void shuffle(std::vector<T>& v, Prng& rng) {
  for (size_t i = v.size(); i > 1; --i) {
    std::swap(v[i - 1], v[rng.between(0, i - 1)]);
  }
}

// Inputs that pass `eligible`, in an order drawn from the seed.
template <typename Pred>
std::vector<size_t> pick_order(const std::vector<uint64_t>& sizes,
                               Pred eligible, Prng& rng) {
  std::vector<size_t> order;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (eligible(sizes[i])) order.push_back(i);
  }
  shuffle(order, rng);
  return order;
}

Item truncated_item(size_t input, uint64_t size, Prng& rng) {
  // Keeps between a quarter and three quarters, never the whole file.
  uint64_t lo = std::max<uint64_t>(1, size / 4);
  uint64_t hi = std::max<uint64_t>(1, std::min(size - 1, size - size / 4));
  return {input, CopyKind::truncated, {rng.between(lo, hi)}, {}};
}

Item fragmented_item(size_t input, uint64_t size, Prng& rng) {
  uint64_t sectors = (size + SECTOR - 1) / SECTOR;
  uint64_t wanted = rng.between(2, std::min(MAX_FRAGMENTS, sectors));
  std::vector<uint64_t> cuts;
  for (uint64_t k = 1; k < wanted; ++k) {
    cuts.push_back(rng.between(1, sectors - 1) * SECTOR);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  Item item{input, CopyKind::fragmented, {}, {}};
  uint64_t from = 0;
  for (uint64_t cut : cuts) {
    item.pieces.push_back(cut - from);
    item.inner_gaps.push_back(rng.between(1, MAX_INNER_GAP_SECTORS) * SECTOR);
    from = cut;
  }
  item.pieces.push_back(size - from);
  return item;
}

bool straddles(uint64_t start, uint64_t length) {
  return length > 0 && start / MIB != (start + length - 1) / MIB;
}

Placement to_placement(const Item& item, uint64_t start) {
  Placement p{item.input, item.copy, {}};
  uint64_t pos = start;
  uint64_t source = 0;
  for (size_t i = 0; i < item.pieces.size(); ++i) {
    p.extents.push_back({pos, item.pieces[i], source});
    pos += item.pieces[i];
    source += item.pieces[i];
    if (i < item.inner_gaps.size()) pos += item.inner_gaps[i];
  }
  return p;
}

}  // namespace

uint64_t Placement::length() const {
  uint64_t total = 0;
  for (const Extent& e : extents) total += e.length;
  return total;
}

Layout plan_layout(const std::vector<uint64_t>& sizes,
                   const LayoutOptions& options) {
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 0) {
      throw std::invalid_argument("input " + std::to_string(i + 1) +
                                  " is empty");
    }
  }
  Prng rng(mix64(options.seed));

  std::vector<Item> items;
  for (size_t i = 0; i < sizes.size(); ++i) {
    items.push_back({i, CopyKind::whole, {sizes[i]}, {}});
  }
  std::vector<size_t> order = pick_order(
      sizes, [](uint64_t s) { return s >= 2; }, rng);
  for (size_t k = 0; k < options.truncated_copies && !order.empty(); ++k) {
    size_t input = order[k % order.size()];
    items.push_back(truncated_item(input, sizes[input], rng));
  }
  order = pick_order(
      sizes, [](uint64_t s) { return s > SECTOR; }, rng);
  for (size_t k = 0; k < options.fragmented_copies && !order.empty(); ++k) {
    size_t input = order[k % order.size()];
    items.push_back(fragmented_item(input, sizes[input], rng));
  }
  shuffle(items, rng);

  uint64_t remaining = 0;  // footprints not yet placed
  for (const Item& item : items) remaining += item.footprint();
  const bool sized = options.image_size != 0;
  // A sized image needs one byte of filler before each placement at least.
  if (sized && remaining + items.size() > options.image_size) {
    throw std::invalid_argument(
        "the files need at least " + std::to_string(remaining + items.size()) +
        " bytes, more than the " + std::to_string(options.image_size) +
        " asked for");
  }

  Layout layout;
  uint64_t cursor = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    const uint64_t footprint = item.footprint();
    const uint64_t gaps_left = items.size() - i;  // this one's included
    // Free bytes that may still go into gaps; each gap left needs one.
    uint64_t slack = sized ? options.image_size - cursor - remaining : 0;
    uint64_t gap;
    if (sized) {
      // About twice the even share at most, so the files spread over the
      // whole image and the last gaps never run dry.
      gap = rng.between(
          1, std::max<uint64_t>(1, 2 * (slack - gaps_left) / (gaps_left + 1)));
      slack -= gap;
    } else {
      gap = rng.between(options.min_gap, options.max_gap);
    }
    uint64_t start = cursor + gap;
    if (i % 3 == 0 && footprint >= 2 && !straddles(start, footprint)) {
      uint64_t boundary = (start / MIB + 1) * MIB;
      uint64_t moved = boundary - rng.between(1, footprint - 1);
      uint64_t extra = moved - start;
      if (!sized || extra + (gaps_left - 1) <= slack) start = moved;
    }
    layout.placements.push_back(to_placement(item, start));
    cursor = start + footprint;
    remaining -= footprint;
  }
  layout.image_size =
      sized ? options.image_size
            : cursor + rng.between(options.min_gap, options.max_gap);
  return layout;
}

}  // namespace salvik::bench
