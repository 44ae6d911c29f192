// The finder contract checked over many damaged, random and truncated
// buffers built from real and hand-made files: every answer in bounds, and
// no located or not_a_file answer changed by bytes appended behind the
// buffer (the file's own, noise or zeros) or by a shorter cut of the same
// bytes. Every outcome must come up, or the rounds test little.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik::test {

struct ContractSubject {
  const char* name;
  Finder finder;
  uint64_t header_len;  // bytes of the header match, kept intact
  uint64_t idx;         // where the match lies in every seed
  std::vector<Bytes> seeds;
};

/// The subject of the kind `key`: its finder and header from the list of
/// kinds, the match where the header lies in a file of the kind.
inline ContractSubject subject_of(const char* key, std::vector<Bytes> seeds) {
  const Kind* kind = find_kind(key);
  if (kind == nullptr || kind->finder == nullptr) {
    ADD_FAILURE() << key << " is no kind with a finder";
    return {key,
            [](ByteView, uint64_t) { return FinderResult::not_a_file(); },
            0,
            0,
            {}};
  }
  return {key, kind->finder, kind->row.entry.header.size(), kind->header_at,
          std::move(seeds)};
}

inline bool is_final(const FinderResult& r) {
  return r.outcome != FinderOutcome::need_more;
}

/// Bounds that every answer keeps for a match at `idx` in `size` bytes.
inline void expect_in_bounds(const FinderResult& r, uint64_t idx,
                             uint64_t size) {
  if (r.outcome == FinderOutcome::not_a_file) return;
  EXPECT_LE(r.real_start, idx);
  if (r.outcome == FinderOutcome::located) {
    EXPECT_LT(idx, r.end_idx);
    EXPECT_LE(r.end_idx, size);
  }
}

class Damager {
 public:
  explicit Damager(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  Bytes random(uint64_t n) {
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(rng_());
    return b;
  }

  // A copy of `seed` with a few bytes changed, mostly among the header
  // fields near the match, or with everything behind the match made
  // random. The match itself stays, as the scan only calls on matches.
  Bytes damaged(const Bytes& seed, uint64_t idx, uint64_t header_len) {
    Bytes b = seed;
    const uint64_t keep_from = idx, keep_to = idx + header_len;
    if (below(5) == 0) {
      const Bytes tail = random(below(3 * seed.size() / 2 + 64));
      b.resize(keep_to);
      return b + tail;
    }
    const uint64_t changes = below(4);
    const uint64_t near_lo = idx >= 4 ? idx - 4 : 0;
    for (uint64_t i = 0; i < changes; ++i) {
      const uint64_t pos =
          below(4) != 0 ? near_lo + below(260) : below(b.size());
      if (pos >= b.size() || (pos >= keep_from && pos < keep_to)) continue;
      b[pos] =
          below(3) == 0 ? uint8_t(b[pos] + 1) : static_cast<uint8_t>(rng_());
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

/// `also(r, size)`, when given, adds the checks that some finders keep
/// beyond the bounds.
inline void expect_contract_over_rounds(
    const std::vector<ContractSubject>& subjects, uint64_t seed,
    const std::function<void(const FinderResult&, uint64_t)>& also = {}) {
  Damager d(seed);
  for (const ContractSubject& s : subjects) {
    auto check = [&](const FinderResult& r, uint64_t size) {
      expect_in_bounds(r, s.idx, size);
      if (also) also(r, size);
    };
    int located = 0, not_a_file = 0, need_more = 0;
    for (int round = 0; round < 1500; ++round) {
      const Bytes& source = s.seeds[d.below(s.seeds.size())];
      const Bytes full = d.damaged(source, s.idx, s.header_len);
      const uint64_t min_len = s.idx + s.header_len;
      const uint64_t len = d.below(3) == 0
                               ? full.size()
                               : min_len + d.below(full.size() - min_len + 1);
      const Bytes buf = truncated(full, len);
      SCOPED_TRACE(std::string(s.name) + " round " + std::to_string(round) +
                   " length " + std::to_string(len));

      const FinderResult r = s.finder(view(buf), s.idx);
      check(r, buf.size());
      located += r.outcome == FinderOutcome::located;
      not_a_file += r.outcome == FinderOutcome::not_a_file;
      need_more += r.outcome == FinderOutcome::need_more;
      if (!is_final(r)) continue;

      EXPECT_EQ(s.finder(view(full), s.idx), r) << "with the rest appended";
      EXPECT_EQ(s.finder(view(buf + d.random(1 + d.below(300))), s.idx), r)
          << "with noise appended";
      EXPECT_EQ(s.finder(view(buf + Bytes(1 + d.below(300), 0)), s.idx), r)
          << "with zeros appended";
      const uint64_t shorter = min_len + d.below(len - min_len + 1);
      const FinderResult early = s.finder(view(truncated(buf, shorter)), s.idx);
      check(early, shorter);
      if (is_final(early)) {
        EXPECT_EQ(early, r) << "cut at " << shorter;
      }
    }
    EXPECT_GT(located, 0) << s.name;
    EXPECT_GT(not_a_file, 0) << s.name;
    EXPECT_GT(need_more, 0) << s.name;
  }
}

}  // namespace salvik::test
