/*
 * Keeps held ranges in two forms: merged into disjoint stretches for overlap queries, and as given
 * for telling outer files from nested ones.
 */
#include "engine/carved_map.h"

#include <algorithm>

namespace salvik {

void CarvedMap::hold(uint64_t begin, uint64_t end) {
  if (begin >= end) return;
  uint64_t& furthest = whole_[begin];
  furthest = std::max(furthest, end);
  // Merge with every stretch it touches.
  auto it = held_.upper_bound(begin);
  // A stretch ending exactly at begin joins too: [0, 10) and [10, 20) become [0, 20).
  if (it != held_.begin() && std::prev(it)->second >= begin) {
    --it;
    begin = it->first;
    end = std::max(end, it->second);
  }
  while (it != held_.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = held_.erase(it);
  }
  held_[begin] = end;
}

void CarvedMap::file_begins(uint64_t offset) { starts_.insert(offset); }

bool CarvedMap::holds_any(uint64_t begin, uint64_t end) const {
  auto it = held_.lower_bound(end);
  // The stretches are disjoint, so the last one starting before end also reaches furthest.
  if (it == held_.begin()) return false;
  return std::prev(it)->second > begin;
}

bool CarvedMap::begins_at(uint64_t offset) const {
  return starts_.count(offset) > 0;
}

std::vector<uint64_t> CarvedMap::outermost_starts() const {
  std::vector<uint64_t> out;
  uint64_t reach = 0;  // the end of the last outermost file
  bool any = false;
  for (auto [begin, end] : whole_) {
    // Starting before reach is enough to be skipped, and a skipped file does not extend reach.
    if (any && begin < reach) continue;  // inside the one before
    out.push_back(begin);
    reach = end;
    any = true;
  }
  return out;
}

}  // namespace salvik
