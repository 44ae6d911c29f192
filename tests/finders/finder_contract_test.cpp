// The contract every finder keeps with the scan, checked over many damaged,
// random and truncated buffers built from real and hand-made files.
#include <gtest/gtest.h>

#include <random>

#include "finders/header_field_finders.h"
#include "finders/mp3_finder.h"
#include "finders/mp4_finder.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

struct Subject {
  const char* name;
  Finder finder;
  uint64_t header_len;  // bytes of the header match, kept intact
  uint64_t idx;         // where the match lies in every seed
  std::vector<Bytes> seeds;
};

std::vector<Subject> subjects() {
  Bytes json = text(
      "{\"a\": {\"b\": [1, -2.5e3, true, null]}, \"s\": \"}\\\"{\", \"c\": 3}");
  Bytes gif = gif_start(0xF1) + gif_extension(0xF9, bytes({0, 0x3B, 0, 0})) +
              gif_image(0x80, Bytes(40, 0x3B)) + bytes({0x3B});
  return {
      {"bmp",
       find_bmp_end,
       2,
       0,
       {bmp_file(60), bmp_file(300, 124, 138), data_file("info40.bmp"),
        data_file("core12.bmp")}},
      {"gif",
       find_gif_end,
       6,
       0,
       {gif, data_file("palette59.gif"), data_file("animated.gif")}},
      {"iso",
       find_iso_end,
       7,
       ISO_SYSTEM_AREA,
       {iso_image(17, 2048, 17 * 2048), iso_image(70, 512, 70 * 512)}},
      {"exe",
       find_exe_end,
       2,
       0,
       {pe_file(64, {{1000, 4000}, {2000, 1000}}, 0), pe_file(128, {}, 240),
        data_file("linuxx64.efi")}},
      {"json", find_json_end, 2, 0, {json}},
      {"mp4",
       find_mp4_container,
       4,
       4,
       {ftyp_box("isom", {"isom", "mp41"}) + box("moov", 100) +
            large_box("mdat", 40, 40) + box("free", 8),
        data_file("clip.mp4"), data_file("tone.m4a")}},
      {"mp3",
       find_mp3_end,
       3,
       0,
       {id3_tag(20) + mp3_frames(bytes({0xFF, 0xFB, 0x90, 0x00}), 417, 3) +
            mp3_frames(bytes({0xFF, 0xF3, 0x14, 0x00}), 24, 5),
        data_file("tone.mp3")}},
  };
}

void expect_contract(const FinderResult& r, uint64_t idx, uint64_t size) {
  switch (r.outcome) {
    case FinderOutcome::located:
      EXPECT_LE(r.real_start, idx);
      EXPECT_LT(idx, r.end_idx);
      EXPECT_LE(r.end_idx, size);
      break;
    case FinderOutcome::need_more:
      EXPECT_LE(r.real_start, idx);
      break;
    case FinderOutcome::not_a_file:
      break;
  }
}

bool is_final(const FinderResult& r) {
  return r.outcome != FinderOutcome::need_more;
}

class Damager {
 public:
  explicit Damager(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  uint8_t byte() { return uint8_t(rng_()); }
  Bytes random(uint64_t n) {
    Bytes b(n);
    for (uint8_t& c : b) c = byte();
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
      b[pos] = below(3) == 0 ? uint8_t(b[pos] + 1) : byte();
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(FinderContract, HoldsOverDamagedRandomAndTruncatedBuffers) {
  Damager d(20261218);
  for (const Subject& s : subjects()) {
    int located = 0, not_a_file = 0, need_more = 0;
    for (int round = 0; round < 1500; ++round) {
      const Bytes& seed = s.seeds[d.below(s.seeds.size())];
      const Bytes full = d.damaged(seed, s.idx, s.header_len);
      const uint64_t min_len = s.idx + s.header_len;
      const uint64_t len = d.below(3) == 0
                               ? full.size()
                               : min_len + d.below(full.size() - min_len + 1);
      const Bytes buf = truncated(full, len);
      SCOPED_TRACE(std::string(s.name) + " round " + std::to_string(round) +
                   " length " + std::to_string(len));

      const FinderResult r = s.finder(view(buf), s.idx);
      expect_contract(r, s.idx, buf.size());
      located += r.outcome == FinderOutcome::located;
      not_a_file += r.outcome == FinderOutcome::not_a_file;
      need_more += r.outcome == FinderOutcome::need_more;
      if (!is_final(r)) continue;

      // Bytes appended behind the buffer, whether the file's own or noise,
      // change no final answer; neither does any longer cut of the same
      // bytes.
      EXPECT_EQ(s.finder(view(full), s.idx), r) << "with the rest appended";
      EXPECT_EQ(s.finder(view(buf + d.random(1 + d.below(300))), s.idx), r)
          << "with noise appended";
      const uint64_t shorter = min_len + d.below(len - min_len + 1);
      const FinderResult early = s.finder(view(truncated(buf, shorter)), s.idx);
      expect_contract(early, s.idx, shorter);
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
