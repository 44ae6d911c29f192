#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "finders/iso_media/mp4.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {

namespace {

using namespace test;

constexpr CarveStatus VALID = CarveStatus::valid;
constexpr CarveStatus CORRUPTED = CarveStatus::corrupted;
constexpr CarveStatus UNCERTAIN = CarveStatus::uncertain;

CarveStatus judge(const Bytes& b) { return mp4_verdict(view(b)); }

Bytes be(uint64_t value, unsigned width) {
  Bytes b;
  put_be(b, 0, value, width);
  return b;
}

Bytes box_of(std::string_view type, const Bytes& body) {
  return be(8 + body.size(), 4) + text(type) + body;
}

// A full box: version and flags, then `body`.
Bytes full_box(std::string_view type, uint32_t flags, const Bytes& body) {
  return box_of(type, be(flags, 4) + body);
}

// One track's sample tables.
struct Tables {
  std::vector<uint64_t> offsets;  // chunk offsets
  bool co64 = false;
  std::vector<std::array<uint32_t, 2>> runs;  // first chunk, per chunk
  std::vector<uint32_t> sizes;                // one each, or
  uint32_t constant = 0;                      // one for all
  uint32_t count = 0;                         // samples, with `constant`
  unsigned stz2_bits = 0;                     // "stz2" instead of "stsz"
  uint32_t dref_flags = 1;                    // 1: media in this file
};

Bytes trak_of(const Tables& t) {
  Bytes chunks = be(t.offsets.size(), 4);
  for (uint64_t o : t.offsets) chunks = chunks + be(o, t.co64 ? 8 : 4);
  Bytes runs = be(t.runs.size(), 4);
  for (auto [first, per_chunk] : t.runs)
    runs = runs + be(first, 4) + be(per_chunk, 4) + be(1, 4);
  Bytes sizes;
  if (t.stz2_bits != 0) {
    sizes = be(t.stz2_bits, 4) + be(t.sizes.size(), 4);
    for (size_t i = 0; i < t.sizes.size(); ++i) {
      if (t.stz2_bits == 4 && i % 2 == 1) continue;
      if (t.stz2_bits == 4)
        sizes.push_back(uint8_t(t.sizes[i] << 4 |
                                (i + 1 < t.sizes.size() ? t.sizes[i + 1] : 0)));
      else
        sizes = sizes + be(t.sizes[i], t.stz2_bits / 8);
    }
  } else {
    sizes = be(t.constant, 4) + be(t.constant ? t.count : t.sizes.size(), 4);
    for (uint32_t s : t.sizes) sizes = sizes + be(s, 4);
  }
  const Bytes stbl =
      box_of("stbl", full_box("stsd", 0, be(0, 4)) + full_box("stsc", 0, runs) +
                         full_box(t.stz2_bits ? "stz2" : "stsz", 0, sizes) +
                         full_box(t.co64 ? "co64" : "stco", 0, chunks));
  const Bytes dinf = box_of(
      "dinf",
      full_box("dref", 0, be(1, 4) + full_box("url ", t.dref_flags, {})));
  return box_of("trak", box_of("mdia", box_of("minf", dinf + stbl)));
}

// A 20-byte file-type box, then the media data, whose payload starts at
// MEDIA, then the movie.
constexpr uint64_t MEDIA = 28;
Bytes movie(uint64_t media_len, const Tables& t) {
  return ftyp_box("isom") + box_of("mdat", filled(media_len, 0x55)) +
         box_of("moov", trak_of(t));
}

// One chunk of three samples of 10 bytes at the start of 30 bytes of media.
const Tables ONE_CHUNK = {
    .offsets = {MEDIA}, .runs = {{1, 3}}, .sizes = {10, 10, 10}};

Tables with(Tables t, void (*change)(Tables&)) {
  change(t);
  return t;
}

TEST(Mp4Check, PlacesEveryChunkInsideTheMediaData) {
  const Tables two_chunks = {.offsets = {MEDIA, MEDIA + 22},
                             .runs = {{1, 2}, {2, 1}},
                             .sizes = {12, 10, 8}};
  const struct {
    const char* what;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"one chunk filling the media", movie(30, ONE_CHUNK), VALID},
      {"its offsets in 64 bits",
       movie(30, with(ONE_CHUNK, [](Tables& t) { t.co64 = true; })), VALID},
      {"one size for all samples",
       movie(30, with(ONE_CHUNK,
                      [](Tables& t) {
                        t.sizes = {};
                        t.constant = 10;
                        t.count = 3;
                      })),
       VALID},
      {"8-bit sizes (stz2)",
       movie(30, with(ONE_CHUNK, [](Tables& t) { t.stz2_bits = 8; })), VALID},
      {"4-bit sizes (stz2), an odd count",
       movie(30, with(ONE_CHUNK,
                      [](Tables& t) {
                        t.sizes = {15, 15, 0};
                        t.stz2_bits = 4;
                      })),
       VALID},
      {"two runs of chunks", movie(30, two_chunks), VALID},
      {"the media one byte short", movie(29, ONE_CHUNK), CORRUPTED},
      {"the last chunk one byte long",
       movie(30, with(two_chunks, [](Tables& t) { t.sizes[2] = 9; })),
       CORRUPTED},
      {"a chunk starting in the file-type box",
       movie(31, with(ONE_CHUNK, [](Tables& t) { t.offsets = {MEDIA - 1}; })),
       CORRUPTED},
      {"runs asking for more samples than there are",
       movie(30, with(ONE_CHUNK,
                      [](Tables& t) {
                        t.runs = {{1, 4}};
                      })),
       CORRUPTED},
      {"chunks holding fewer samples than there are",
       movie(30, with(ONE_CHUNK,
                      [](Tables& t) {
                        t.runs = {{1, 2}};
                      })),
       CORRUPTED},
      {"a first run that is not chunk 1",
       movie(30, with(two_chunks,
                      [](Tables& t) {
                        t.runs = {{2, 1}};
                      })),
       CORRUPTED},
      {"runs out of order",
       movie(30, with(two_chunks,
                      [](Tables& t) {
                        t.runs = {{1, 2}, {3, 1}, {2, 1}};
                      })),
       CORRUPTED},
      {"no chunks and no samples", movie(0, Tables{}), VALID},
      {"chunks but no runs",
       movie(30, with(ONE_CHUNK, [](Tables& t) { t.runs = {}; })), CORRUPTED},
      // Counts from noise: billions of samples that no table holds.
      {"a chunk of 2^32-1 samples of 2^32-1 bytes",
       movie(30, with(ONE_CHUNK,
                      [](Tables& t) {
                        t.sizes = {};
                        t.constant = t.count = 0xFFFFFFFF;
                        t.runs = {{1, 0xFFFFFFFF}};
                      })),
       CORRUPTED},
      {"media kept in another file",
       movie(0, with(ONE_CHUNK, [](Tables& t) { t.dref_flags = 0; })),
       UNCERTAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

TEST(Mp4Check, ReadsTheTopLevelBoxesToTheEndOfThePiece) {
  const Bytes ftyp = ftyp_box("isom");
  const Bytes moov = box_of("moov", trak_of(ONE_CHUNK));
  const Bytes media = filled(30, 0x55);
  // The movie first, its chunk behind a media box header of 8 or 16 bytes.
  const auto moov_before = [&](uint64_t header) {
    Tables t = ONE_CHUNK;
    t.offsets = {ftyp.size() + moov.size() + header};
    return box_of("moov", trak_of(t));
  };
  Bytes count_huge = movie(30, ONE_CHUNK);
  // The chunk-offset count, the last table's first field but one.
  put_be(count_huge, count_huge.size() - 8, 0xFFFFFFFF, 4);
  const struct {
    const char* what;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"media data with a 64-bit size",
       ftyp + moov_before(16) + large_box("mdat", 16 + 30, 16) + media, VALID},
      {"media data of size 0, to the end",
       ftyp + moov_before(8) + be(0, 4) + text("mdat") + media, VALID},
      {"no movie box", ftyp + box_of("mdat", media), CORRUPTED},
      {"two movie boxes", movie(30, ONE_CHUNK) + moov, CORRUPTED},
      {"4 bytes behind the last box", movie(30, ONE_CHUNK) + filled(4),
       CORRUPTED},
      {"a last box cut short",
       truncated(movie(30, ONE_CHUNK), movie(30, ONE_CHUNK).size() - 1),
       CORRUPTED},
      {"no file-type box first", box_of("free", {}) + movie(30, ONE_CHUNK),
       CORRUPTED},
      {"a zero terminator closing the movie box",
       ftyp + box_of("mdat", media) +
           box_of("moov", trak_of(ONE_CHUNK) + filled(4)),
       VALID},
      {"more chunk offsets than the table holds", count_huge, CORRUPTED},
      {"an image: a meta box and no movie",
       ftyp + full_box("meta", 0, {}) + box_of("mdat", media), UNCERTAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

// A fragmented file: an empty track in the movie, the track's default
// sample size of 10 ("trex"), then one fragment whose run of two samples
// starts `data_offset` bytes from the fragment's start ("tfhd" flag
// default-base-is-moof), and media data of `media_len` bytes.
Bytes fragmented(uint32_t run_flags, uint32_t data_offset, uint64_t media_len,
                 bool with_mvex = true, uint32_t count = 2) {
  const Bytes trex = full_box(
      "trex", 0, be(1, 4) + be(1, 4) + be(0, 4) + be(10, 4) + be(0, 4));
  const Bytes moov = box_of(
      "moov", trak_of(Tables{}) + (with_mvex ? box_of("mvex", trex) : Bytes{}));
  Bytes run = be(count, 4);
  if (run_flags & 1) run = run + be(data_offset, 4);
  if (run_flags & 0x200)
    for (uint32_t i = 0; i < count; ++i) run = run + be(10, 4);
  const Bytes traf = box_of("traf", full_box("tfhd", 0x020000, be(1, 4)) +
                                        full_box("trun", run_flags, run));
  const Bytes moof = box_of("moof", full_box("mfhd", 0, be(1, 4)) + traf);
  return ftyp_box("iso5") + moov + moof +
         box_of("mdat", filled(media_len, 0x66));
}

TEST(Mp4Check, PlacesEachFragmentsRunsInTheMediaDataBehindIt) {
  // The fragment is 76 bytes long with sizes and an offset in its run (68
  // without the sizes); its media payload starts 8 bytes behind it.
  const Bytes sound = fragmented(0x201, 84, 20);
  ASSERT_EQ(judge(sound), VALID);
  const struct {
    const char* what;
    Bytes file;
    CarveStatus want;
  } cases[] = {
      {"sizes from trex, no offset: the run starts at the fragment",
       fragmented(0x000, 0, 20), CORRUPTED},
      {"sizes from trex", fragmented(0x001, 76, 20), VALID},
      {"the run one byte later", fragmented(0x201, 85, 20), CORRUPTED},
      {"the media one byte short", fragmented(0x201, 84, 19), CORRUPTED},
      {"no mvex in the movie", fragmented(0x201, 84, 20, false), CORRUPTED},
      {"2^32-1 samples of 10 bytes",
       fragmented(0x001, 76, 20, true, 0xFFFFFFFF), CORRUPTED},
      {"2^32-1 sample sizes that the run does not hold",
       [&] {
         Bytes b = sound;
         put_be(b, b.size() - 28 - 16, 0xFFFFFFFF, 4);  // its count
         return b;
       }(),
       CORRUPTED},
      {"no media data behind the fragment", truncated(sound, sound.size() - 28),
       CORRUPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge(c.file), c.want);
  }
}

Bytes noise(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (uint8_t& v : b) {
    x = x * 1103515245 + 12345;
    v = uint8_t(x >> 16);
  }
  return b;
}

Bytes inserted(const Bytes& file, uint64_t at, const Bytes& block) {
  Bytes b(file.begin(), file.begin() + at);
  return b + block + Bytes(file.begin() + at, file.end());
}

// The file less its first top-level box of type `type`.
Bytes without_box(const Bytes& file, std::string_view type) {
  for (uint64_t pos = 0; pos + 8 <= file.size();) {
    const uint64_t size = uint64_t(file[pos]) << 24 | file[pos + 1] << 16 |
                          file[pos + 2] << 8 | file[pos + 3];
    if (std::string_view(reinterpret_cast<const char*>(&file[pos + 4]), 4) ==
        type) {
      Bytes b(file.begin(), file.begin() + pos);
      return b + Bytes(file.begin() + pos + size, file.end());
    }
    pos += size;
  }
  ADD_FAILURE() << "no " << type << " box";
  return file;
}

TEST(Mp4Check, JudgesRealFilesFromFfmpeg) {
  const struct {
    const char* name;
    // With a 4 KiB free box put in front of everything behind the file-type
    // box: valid only when every offset counts from its own fragment.
    CarveStatus box_inserted;
  } files[] = {
      {"clip.mp4", CORRUPTED},        // ftyp, free, mdat, moov
      {"faststart.mp4", CORRUPTED},   // ftyp, moov, mdat; two tracks
      {"tone.m4a", CORRUPTED},        // AAC audio
      {"fragmented.mp4", CORRUPTED},  // tfhd base data offsets
      {"fragmented_av.mp4", VALID},   // default-base-is-moof, two tracks
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes file = data_file(f.name);
    const uint64_t ftyp = file[3];
    EXPECT_EQ(judge(file), VALID);
    EXPECT_EQ(judge(truncated(file, file.size() / 2)), CORRUPTED);
    EXPECT_EQ(judge(inserted(file, file.size() / 2, noise(4096))), CORRUPTED);
    EXPECT_EQ(judge(without_box(file, "moov")), CORRUPTED);
    EXPECT_EQ(judge(inserted(file, ftyp, box_of("free", noise(4088)))),
              f.box_inserted);
  }
}

// What the check cannot tell, as its header says.
// Foreign bytes over a video chunk's first sample, as a fragmented file's
// piece carries them where its media data breaks: the NAL units no longer
// end at the sample's end.
TEST(Mp4Check, ForeignBytesOverAVideoChunksStartAreCorrupted) {
  const struct {
    const char* name;
    size_t chunk;  // the first video chunk's offset
  } files[] = {{"clip.mp4", 48}, {"faststart.mp4", 1854}};
  Bytes words;
  while (words.size() < 1024) words = words + text("a line of text\n");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes file = data_file(f.name);
    ASSERT_EQ(judge(file), VALID);
    for (const Bytes& block : {noise(1024), filled(1024), words}) {
      Bytes damaged = file;
      std::copy_n(block.begin(), 1024, damaged.begin() + f.chunk);
      EXPECT_EQ(judge(damaged), CORRUPTED);
    }
  }
}

TEST(Mp4Check, CannotTellOverwrittenMediaOrAFragmentedFileCutBetweenFragments) {
  // clip.mp4's first sample opens at 48 with an SEI NAL unit of 686 bytes:
  // noise inside its payload leaves every header the check reads.
  Bytes clip = data_file("clip.mp4");
  const Bytes block = noise(512);
  std::copy(block.begin(), block.end(), clip.begin() + 100);
  EXPECT_EQ(judge(clip), VALID);

  // fragmented.mp4's second fragment ends at 3477, where the third begins.
  const Bytes fragments = data_file("fragmented.mp4");
  ASSERT_EQ(text("moof"),
            Bytes(fragments.begin() + 3481, fragments.begin() + 3485));
  EXPECT_EQ(judge(truncated(fragments, 3477)), VALID);
}

}  // namespace
}  // namespace salvik
