// The finder contract for the 7z, RAR and script finders, over damaged,
// random and truncated buffers built from real and hand-made files: every
// answer in bounds, and no located or not_a_file answer changed by bytes
// appended behind the buffer or by a shorter cut of the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "finders/rar_finder.h"
#include "finders/script_finder.h"
#include "finders/sevenzip_finder.h"
#include "tests/finders/archive_test_util.h"

namespace salvik {
namespace {

using namespace test;

struct Subject {
  const char* name;
  Finder finder;
  uint64_t header_len;       // bytes of the header match, kept intact
  std::vector<Bytes> seeds;  // each with its match at 0
};

std::vector<Subject> subjects() {
  const Bytes py = text("#!/usr/bin/env python3\n# caf\xC3\xA9\nx = 1\n");
  return {
      {"7z",
       find_7z_end,
       6,
       {data_file("stored.7z"), data_file("normal.7z"), data_file("ultra.7z"),
        sevenzip_start_header(100, 20) + filled(120, 0x3C)}},
      {"rar",
       find_rar_end,
       6,
       {rar4_sample(), rar5_sample(),
        truncated(rar4_sample(), rar4_sample().size() - 7) + noise(50)}},
      {"py",
       find_py_end,
       21,
       {data_file("certs.py") + filled(64), data_file("trace.py") + noise(64),
        py + noise(64)}},
      {"bat",
       find_bat_end,
       9,
       {data_file("less.bat") + filled(64),
        data_file("gnutoms_lib.bat") + noise(64)}},
  };
}

void expect_contract(const FinderResult& r, uint64_t size) {
  if (r.outcome == FinderOutcome::not_a_file) return;
  EXPECT_EQ(r.real_start, 0u);  // these finders measure from the match
  if (r.outcome == FinderOutcome::located) {
    EXPECT_LT(0u, r.end_idx);
    EXPECT_LE(r.end_idx, size);
    EXPECT_TRUE(r.ext_used.empty());
  }
}

bool is_final(const FinderResult& r) {
  return r.outcome != FinderOutcome::need_more;
}

class Damager {
 public:
  explicit Damager(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  Bytes random(uint64_t n) { return noise(n, rng_()); }

  // A copy of `seed` with a few bytes changed, mostly among the first
  // headers, or with everything behind the match made random. The match
  // itself stays, as the scan only calls on matches.
  Bytes damaged(const Bytes& seed, uint64_t header_len) {
    Bytes b = seed;
    if (below(5) == 0) {
      b.resize(header_len);
      return b + random(below(3 * seed.size() / 2 + 64));
    }
    for (uint64_t changes = below(4); changes > 0; --changes) {
      const uint64_t pos = below(4) != 0 ? below(260) : below(b.size());
      if (pos < header_len || pos >= b.size()) continue;
      b[pos] = below(3) == 0 ? uint8_t(b[pos] + 1) : uint8_t(rng_());
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(ArchiveScriptContract, HoldsOverDamagedRandomAndTruncatedBuffers) {
  Damager d(20261219);
  for (const Subject& s : subjects()) {
    int located = 0, not_a_file = 0, need_more = 0;
    for (int round = 0; round < 1500; ++round) {
      const Bytes full =
          d.damaged(s.seeds[d.below(s.seeds.size())], s.header_len);
      const uint64_t len =
          d.below(3) == 0
              ? full.size()
              : s.header_len + d.below(full.size() - s.header_len + 1);
      const Bytes buf = truncated(full, len);
      SCOPED_TRACE(std::string(s.name) + " round " + std::to_string(round) +
                   " length " + std::to_string(len));

      const FinderResult r = s.finder(view(buf), 0);
      expect_contract(r, buf.size());
      located += r.outcome == FinderOutcome::located;
      not_a_file += r.outcome == FinderOutcome::not_a_file;
      need_more += r.outcome == FinderOutcome::need_more;
      if (!is_final(r)) continue;

      EXPECT_EQ(s.finder(view(full), 0), r) << "with the rest appended";
      EXPECT_EQ(s.finder(view(buf + d.random(1 + d.below(300))), 0), r)
          << "with noise appended";
      EXPECT_EQ(s.finder(view(buf + filled(1 + d.below(300))), 0), r)
          << "with zeros appended";
      const uint64_t shorter = s.header_len + d.below(len - s.header_len + 1);
      const FinderResult early = s.finder(view(truncated(buf, shorter)), 0);
      expect_contract(early, shorter);
      if (is_final(early)) {
        EXPECT_EQ(early, r) << "cut at " << shorter;
      }
    }
    // The rounds must reach every outcome, or they test little.
    EXPECT_GT(located, 0) << s.name;
    EXPECT_GT(not_a_file, 0) << s.name;
    EXPECT_GT(need_more, 0) << s.name;
  }
}

}  // namespace
}  // namespace salvik
