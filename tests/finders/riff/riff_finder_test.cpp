// The RIFF and RF64 finders: real files end where their header says and
// are filed by their form; what rules a match out; AVIX parts and the
// sizes of ds64.
#include <gtest/gtest.h>

#include "finders/kinds.h"
#include "tests/finders/finder_test_util.h"

namespace salvik {
namespace {

using namespace test;

// A fixed fill that is neither zeros nor the start of a RIFF header, so a finder that reads on
// behind a file meets no further part there and a failure repeats exactly.
Bytes noise_like(uint64_t n) { return Bytes(n, 0xA7); }

// Whole files have more bytes behind them, so the end has to come from the header and not from the
// buffer. Files cut to half state a size that reaches past the buffer, and the finder must ask for
// more rather than settle for what is there.
TEST(RiffFinder, RealFilesEndAtTheirStatedSizeUnderTheirForm) {
  const struct {
    const char* name;
    Finder finder;
    std::string_view ext;
  } files[] = {
      {"tone.wav", find_riff_end, "wav"},
      {"odd.wav", find_riff_end, "wav"},
      {"mjpeg.avi", find_riff_end, "avi"},
      {"mpeg4_pcm.avi", find_riff_end, "avi"},
      {"plasma_lossless.webp", find_riff_end, "webp"},
      {"plasma_alpha.webp", find_riff_end, "webp"},
      {"animated.webp", find_riff_end, "webp"},
      {"tone_rf64.wav", find_rf64_end, ""},
  };
  for (const auto& f : files) {
    const Bytes file = data_file(f.name);
    // Behind the file, the bytes of another (an AVI's end reads 12 more).
    expect_case(f.finder, {f.name, file + noise_like(64), 0,
                           FinderResult::located(0, file.size(), f.ext)});
    expect_case(f.finder, {std::string(f.name) + ", cut",
                           truncated(file, file.size() / 2), 0,
                           FinderResult::need_more(0)});
  }
}

// "RIFF", `size`, the form and a first chunk `id` of `chunk_size` bytes,
// then zeros to `length` bytes.
Bytes riff_start(uint32_t size, std::string_view form, std::string_view id,
                 uint32_t chunk_size, uint64_t length) {
  // The size field leaves out the 8 bytes before the form, so a `size` of 92 describes a file of
  // 100 bytes. The form stands at 8, `id` at 12, `chunk_size` at 16, and the chunk's data starts
  // at 20. The put_le calls write at the end of `b` and count on it to grow the buffer.
  Bytes b = text("RIFF");
  put_le(b, 4, size, 4);
  b = b + text(form) + text(id);
  put_le(b, 16, chunk_size, 4);
  // `length` is what has been read, apart from what the header states: 99 with a `size` of 92 is a
  // file one byte short.
  b.resize(length);
  return b;
}

// `length` must be at least 24: the list type goes into bytes 20 to 23 after the buffer has its
// final size, and std::copy does not grow it.
Bytes avi_start(uint32_t size, uint64_t length) {
  Bytes b = riff_start(size, "AVI ", "LIST", 4, length);
  const Bytes hdrl = text("hdrl");
  std::copy(hdrl.begin(), hdrl.end(), b.begin() + 20);
  return b;
}

Bytes avix(uint32_t size) {
  Bytes b = text("RIFF");
  put_le(b, 4, size, 4);
  b = b + text("AVIX");
  // A part takes 8 + `size` bytes but no fewer than its 12-byte header, so avix(20) is 28 bytes
  // long and avix(2) is 12, not 10.
  b.resize(std::max<uint64_t>(12, 8 + size));
  return b;
}

TEST(RiffFinder, TheFormAndTheFirstChunkRuleMatchesOut) {
  const Bytes avi = avi_start(92, 100);
  // Two AVIX parts end at 100 + 28 + 38 = 166. Behind an AVI, 12 readable bytes decide whether a
  // part follows: 12 zeros settle the end, 11 do not. A first chunk may fill the file exactly (20
  // + 80 = 100), while 85 bytes would reach 105. A size of 11 has no room for the form and a chunk
  // header, 4 + 8.
  const std::vector<FinderCase> cases = {
      {"a WAVE", riff_start(92, "WAVE", "fmt ", 16, 100), 0,
       FinderResult::located(0, 100, "wav")},
      {"an odd size", riff_start(91, "WAVE", "fmt ", 16, 100), 0,
       FinderResult::located(0, 99, "wav")},
      {"a WEBP of VP8L", riff_start(92, "WEBP", "VP8L", 80, 100), 0,
       FinderResult::located(0, 100, "webp")},
      {"an AVI alone", avi + Bytes(12, 0), 0,
       FinderResult::located(0, 100, "avi")},
      {"an AVI and two AVIX parts", avi + avix(20) + avix(30) + Bytes(12, 0), 0,
       FinderResult::located(0, 166, "avi")},
      {"an AVI and a part of no room", avi + avix(2) + Bytes(12, 0), 0,
       FinderResult::located(0, 112, "avi")},
      {"an AVI, its part's end not yet read", avi + truncated(avix(30), 20), 0,
       FinderResult::need_more(0)},
      {"an AVI, what follows it not yet read", avi + Bytes(11, 0), 0,
       FinderResult::need_more(0)},
      {"the header alone",
       truncated(riff_start(92, "WAVE", "fmt ", 16, 100), 12), 0,
       FinderResult::need_more(0)},
      {"the first chunk's size unread", truncated(avi, 23), 0,
       FinderResult::need_more(0)},
      {"the file not yet whole", riff_start(92, "WAVE", "fmt ", 16, 99), 0,
       FinderResult::need_more(0)},
      {"another form", riff_start(92, "AIFF", "fmt ", 16, 100), 0,
       FinderResult::not_a_file()},
      {"a size of no chunk", riff_start(11, "WAVE", "fmt ", 0, 100), 0,
       FinderResult::not_a_file()},
      {"a streamed file's FFFFFFFF",
       riff_start(0xFFFFFFFF, "WAVE", "fmt ", 16, 100), 0,
       FinderResult::not_a_file()},
      {"an unprintable first chunk", riff_start(92, "WAVE", "fm\x01 ", 16, 100),
       0, FinderResult::not_a_file()},
      {"a first chunk past the end", riff_start(92, "WAVE", "fmt ", 85, 100), 0,
       FinderResult::not_a_file()},
      {"a WEBP opening with EXIF", riff_start(92, "WEBP", "EXIF", 16, 100), 0,
       FinderResult::not_a_file()},
      {"an AVI opening with JUNK", riff_start(92, "AVI ", "JUNK", 16, 100), 0,
       FinderResult::not_a_file()},
  };
  expect_cases(find_riff_end, cases);
}

// "RF64", FFFFFFFF, "WAVE" and a ds64 chunk of `ds64_size` bytes stating
// `riff_size` and `data_size` and `entries` table entries; zeros to
// `length`.
Bytes rf64_start(uint64_t riff_size, uint64_t data_size, uint64_t length,
                 uint32_t ds64_size = 28, uint32_t entries = 0) {
  // ds64's data starts at 20 with the 64-bit RIFF size, then the data size at 28 and the entry
  // count at 44. The fixed part is 28 bytes and ends at 48, where table entries of 12 bytes begin.
  Bytes b = text("RF64");
  put_le(b, 4, 0xFFFFFFFF, 4);
  b = b + text("WAVEds64");
  put_le(b, 16, ds64_size, 4);
  put_le(b, 20, riff_size, 8);
  put_le(b, 28, data_size, 8);
  put_le(b, 44, entries, 4);
  b.resize(length);
  return b;
}

TEST(Rf64Finder, EndsWhereDs64Says) {
  constexpr uint64_t max = RF64_KIND.row.entry.max_size;
  // The field holds the true size here and the match still fails: in RF64 the 32-bit field must be
  // FFFFFFFF, with the size left to ds64.
  Bytes stated_size = rf64_start(192, 100, 200);
  put_le(stated_size, 4, 192, 4);
  // A ds64 of 40 bytes holds one entry (28 + 12), so a count of 2, needing 52, is ruled out. A
  // RIFF size of 47 ends the file at 55, one byte short of a chunk header behind ds64 (48 + 8).
  const std::vector<FinderCase> cases = {
      {"ds64's RIFF size", rf64_start(192, 100, 260), 0,
       FinderResult::located(0, 200)},
      {"a table entry", rf64_start(204, 100, 212, 40, 1), 0,
       FinderResult::located(0, 212)},
      {"not yet whole", rf64_start(192, 100, 199), 0,
       FinderResult::need_more(0)},
      {"ds64 not yet read", rf64_start(192, 100, 40), 0,
       FinderResult::need_more(0)},
      {"past the row's longest piece", rf64_start(max, 100, 200), 0,
       FinderResult::need_more(0)},
      {"a size field other than FFFFFFFF", stated_size, 0,
       FinderResult::not_a_file()},
      {"ds64 too short", rf64_start(192, 100, 200, 24), 0,
       FinderResult::not_a_file()},
      {"a table larger than ds64", rf64_start(204, 100, 212, 40, 2), 0,
       FinderResult::not_a_file()},
      {"a RIFF size of no chunk behind ds64", rf64_start(47, 0, 200), 0,
       FinderResult::not_a_file()},
      {"more data than file", rf64_start(192, 193, 200), 0,
       FinderResult::not_a_file()},
  };
  expect_cases(find_rf64_end, cases);
}

}  // namespace
}  // namespace salvik
