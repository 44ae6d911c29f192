// MP3 reassembly: real streams (ffmpeg's libmp3lame, and lame's own when
// installed) split in two at a cluster boundary, other bytes between their
// pieces, come back whole; a stream whose rest is absent, damaged,
// unreadable or only mimicked by another stream's frames is cut at its
// break, never joined to foreign bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "finders/mp3/mp3.h"
#include "tests/finders/finder_test_util.h"
#include "tests/test_util.h"

namespace salvik {
namespace {

using namespace test::fragment;

using test::MemoryFragmentSource;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing file " << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string data_file(const char* name) {
  return read_file(
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" /
       name)
          .string());
}

ByteView view_of(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

using Layout = TwoPieces;

// [lead][the stream's first `first` bytes][gap][the rest][noise], every
// part on a cluster boundary of `cluster` bytes shifted by `phase`.
Layout split(const std::string& mp3, size_t cluster, uint64_t first,
             const std::string& gap, size_t phase = 0) {
  return two_pieces(mp3, noise(phase, 98) + std::string(cluster, '\0'), first,
                    gap, cluster);
}

// Where the frame that holds `pos` in `mp3` begins, walking its frames.
uint64_t frame_start_before(const std::string& mp3, uint64_t pos) {
  const ByteView v = view_of(mp3);
  uint64_t at = parse_id3v2_tag(v, 0).length;
  for (;;) {
    const Mp3Frame f = parse_mp3_frame(v, at);
    if (f.kind != Mp3Frame::frame || at + f.length > pos) return at;
    at += f.length;
  }
}

// The tail of `decoy` laid so that one of its frames stands where the
// next frame of `mp3` cut at `first` would: its chain goes on as the real
// rest's would.
std::string aligned_tail(const std::string& mp3, uint64_t first,
                         const std::string& decoy, size_t cluster) {
  const ByteView v = view_of(mp3);
  const uint64_t at = frame_start_before(mp3, first);
  const uint64_t next = at + parse_mp3_frame(v, at).length;
  const uint64_t into = next - first;  // the next header's place in the rest
  const uint64_t decoy_frame = frame_start_before(decoy, decoy.size() / 3);
  return padded(decoy.substr(decoy_frame - into), cluster);
}

// The tail of `decoy`, a stream as long as `mp3`, from the frame of the
// same index as the next frame of `mp3` cut at `first`, laid as its rest
// would be: for a constant bitrate, its chain and counts are the rest's.
std::string twin_tail(const std::string& mp3, uint64_t first,
                      const std::string& decoy, size_t cluster) {
  const ByteView v = view_of(mp3), d = view_of(decoy);
  uint64_t at = parse_id3v2_tag(v, 0).length;
  uint64_t twin = parse_id3v2_tag(d, 0).length;
  while (at < first) {
    at += parse_mp3_frame(v, at).length;
    twin += parse_mp3_frame(d, twin).length;
  }
  return padded(decoy.substr(twin - (at - first)), cluster);
}

struct Stream {
  std::string name;
  std::string bytes;
  bool joinable = true;  // its first frame's data can prove an assembly
};

// Checks that `r` put `mp3` back together from `l`, and that the check
// judges the result valid.
void expect_whole(const Reassembly& r, const Layout& l,
                  const std::string& mp3) {
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.fragments[0], (Fragment{l.start, l.first}));
  EXPECT_EQ(r.fragments[1].offset, l.second);
  const std::string joined = assembled(l.image, r.fragments);
  EXPECT_EQ(joined.size(), mp3.size());
  EXPECT_TRUE(joined == mp3);
  EXPECT_EQ(mp3_verdict(view_of(joined)), CarveStatus::valid);
}

// Checks that `r` cut `mp3` at its break, keeping whole frames of the
// first `first` bytes only.
void expect_cut(const Reassembly& r, const std::string& image, uint64_t start,
                uint64_t first, const std::string& mp3) {
  EXPECT_TRUE(r.fragments.empty());
  ASSERT_TRUE(r.right_length);
  EXPECT_LE(*r.right_length, first);
  EXPECT_EQ(*r.right_length, frame_start_before(mp3, first));
  EXPECT_TRUE(image.substr(start, *r.right_length) ==
              mp3.substr(0, *r.right_length));
}

void puts_streams_back(const std::vector<Stream>& streams) {
  for (const Stream& s : streams) {
    const std::string& mp3 = s.bytes;
    const struct {
      const char* what;
      size_t cluster;
      uint64_t first;  // the first piece's length
      std::string gap;
      bool gap_is_a_file;  // carved whole, so held and a file start
      size_t phase;
    } cases[] = {
        {"another file between", 4096, 4096 * 9, text(30000), true, 0},
        {"noise between", 4096, 4096 * 5, noise(20000, 1), false, 0},
        {"zeros between", 4096, 4096 * 3, std::string(8192, '\0'), false, 0},
        {"the gap right after the first cluster", 4096, 4096, noise(4096, 2),
         false, 0},
        {"32 KiB clusters", 32768, 32768 * 2, noise(40000, 3), false, 0},
        {"a phase of 1 KiB", 4096, 4096 * 7, noise(9000, 4), true, 1024},
        {"broken near the end", 4096, (mp3.size() / 4096 - 1) * 4096,
         noise(5000, 5), false, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(s.name + ": " + c.what + (s.joinable ? "" : " (cut)"));
      const Layout l = split(mp3, c.cluster, c.first, c.gap, c.phase);
      MemoryFragmentSource source(to_bytes(l.image), c.cluster, c.phase);
      source.file_begins(l.start);
      if (c.gap_is_a_file) {
        source.file_begins(l.start + l.first);
        source.hold(l.start + l.first, l.start + l.first + c.gap.size());
      }
      const Reassembly r =
          mp3_reassemble(l.start, l.image.size() - l.start, source);
      if (s.joinable)
        expect_whole(r, l, mp3);
      else
        expect_cut(r, l.image, l.start, l.first, mp3);
    }
  }
}

// Each stream with a decoy of its settings.
void never_joins_foreign_bytes(
    const std::vector<std::pair<Stream, std::string>>& streams) {
  for (const auto& [s, decoy] : streams) {
    const std::string& mp3 = s.bytes;
    const uint64_t first = 4096 * 4;
    std::string damaged = padded(mp3.substr(first), 4096);
    damaged.replace(damaged.size() / 2, 4096, noise(4096, 8));
    const std::string gap = padded(text(9000), 4096);
    const struct {
      const char* what;
      std::string rest;
      bool unreadable;
    } cases[] = {
        {"absent", noise(4096 * 30, 9), false},
        {"damaged", damaged, false},
        {"unreadable", padded(mp3.substr(first), 4096), true},
        {"only another stream's frames lined up with the break",
         aligned_tail(mp3, first, decoy, 4096), false},
        {"the tail of a stream as long, from the same frame on",
         twin_tail(mp3, first, decoy, 4096), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(s.name + ": " + c.what + (s.joinable ? "" : " (cut)"));
      const std::string image = mp3.substr(0, first) + gap + c.rest;
      MemoryFragmentSource source(to_bytes(image), 4096);
      source.file_begins(0);
      source.file_begins(first);
      source.hold(first, first + gap.size());
      const uint64_t rest_at = first + gap.size();
      if (c.unreadable)
        source.unreadable(rest_at + 8192, rest_at + 8192 + 4096);
      expect_cut(mp3_reassemble(0, first + gap.size(), source), image, 0, first,
                 mp3);
    }
    // A decoy's tail lined up with the break, nearer than the real rest
    // (behind another file's cluster, where the break shows), is passed
    // over.
    SCOPED_TRACE(s.name + ": a decoy's tail before the rest");
    const Layout l =
        split(mp3, 4096, first, gap + aligned_tail(mp3, first, decoy, 4096));
    MemoryFragmentSource source(to_bytes(l.image), 4096);
    source.file_begins(l.start + first);
    source.hold(l.start + first, l.start + first + gap.size());
    const Reassembly r =
        mp3_reassemble(l.start, l.image.size() - l.start, source);
    if (s.joinable)
      expect_whole(r, l, mp3);
    else
      expect_cut(r, l.image, l.start, first, mp3);
  }
}

// A copy of `mp3` (MPEG-1 stereo) whose LAME extension no longer vouches
// for its music CRC: its own CRC and its music length zeroed. The counts
// remain.
std::string without_music_crc(std::string mp3) {
  const uint64_t at = parse_id3v2_tag(view_of(mp3), 0).length;
  const uint64_t lame = at + 4 + 32 + 120;
  for (uint64_t i : {28, 29, 30, 31, 34, 35}) mp3[lame + i] = '\0';
  return mp3;
}

TEST(Mp3Reassembly, CommittedStreamsComeBackWhole) {
  // Both short: small clusters give them many boundaries.
  for (const char* name : {"vbr.mp3", "tone.mp3"}) {
    SCOPED_TRACE(name);
    const std::string mp3 = data_file(name);
    const Layout l = split(mp3, 512, 512 * 5, noise(3000, 11));
    MemoryFragmentSource source(to_bytes(l.image), 512);
    expect_whole(mp3_reassemble(l.start, l.image.size() - l.start, source), l,
                 mp3);
  }
}

// Without a frame count to hold the chain to, a stream is only cut: a
// chain that any lined-up stream of the same settings keeps is no proof.
TEST(Mp3Reassembly, AStreamWithoutCountsIsCutAtItsBreak) {
  const std::string mp3 = data_file("noxing.mp3");
  const std::string other = data_file("vbr.mp3");
  // Another stream's bytes right behind the first piece break its chain.
  const std::string image = mp3.substr(0, 4096) + other.substr(1024) +
                            mp3.substr(4096) + noise(4096, 12);
  MemoryFragmentSource source(to_bytes(image), 512);
  const Reassembly r = mp3_reassemble(0, 4096 + other.size() - 1024, source);
  expect_cut(r, image, 0, 4096, mp3);
}

TEST(Mp3Reassembly, AWholeStreamShowsNoBreak) {
  const std::string mp3 = data_file("vbr.mp3");
  const std::string image = mp3 + noise(8192, 13);
  MemoryFragmentSource source(to_bytes(image), 512);
  const Reassembly r = mp3_reassemble(0, mp3.size() - 100, source);
  EXPECT_TRUE(r.fragments.empty());
  EXPECT_FALSE(r.right_length);
}

// Streams of a few hundred KB, so that they span many clusters.
std::vector<Stream> host_streams(const test::ScratchDir& dir) {
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  const std::string tone = "-f lavfi -i sine=frequency=440:duration=20 ";
  const std::string hiss =
      "-f lavfi -i anoisesrc=color=pink:amplitude=0.2:duration=20 ";
  const struct {
    const char* name;
    std::string command;
  } made[] = {
      {"cbr128.mp3", ff + tone +
                         "-ac 2 -c:a libmp3lame -b:a 128k -id3v2_version 3 "
                         "-write_id3v1 1 -metadata title=Tone"},
      {"vbr_q2.mp3", ff + hiss + "-ac 2 -c:a libmp3lame -q:a 2"},
      {"mono22k.mp3", ff + hiss + "-ac 1 -ar 22050 -c:a libmp3lame -q:a 4"},
  };
  std::vector<Stream> out;
  for (const auto& m : made) {
    const std::string path = (dir / m.name).string();
    const std::string command = m.command + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    out.push_back({m.name, read_file(path)});
  }
  if (!test::find_program("lame").empty()) {
    const std::string wav = (dir / "hiss.wav").string();
    const std::string path = (dir / "lame_v2.mp3").string();
    const std::string command =
        ff + hiss + "-ac 2 '" + wav +
        "' && lame --quiet -V 2 --add-id3v2 --tt Hiss '" + wav + "' '" + path +
        "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    out.push_back({"lame_v2.mp3", read_file(path)});
  }
  return out;
}

// Adds the first two streams (constant and varying bitrate) without their
// music CRC: neither is joined. The counts alone let a varying stream's
// tail of as many frames and bytes through (seen with ffmpeg's encoder,
// one run in eight).
std::vector<Stream> with_counts_alone(std::vector<Stream> streams) {
  const Stream cbr = streams[0], vbr = streams[1];
  streams.push_back(
      {cbr.name + ", no music CRC", without_music_crc(cbr.bytes), false});
  streams.push_back(
      {vbr.name + ", no music CRC", without_music_crc(vbr.bytes), false});
  return streams;
}

TEST(Mp3ReassemblyOnHost, PutsRealStreamsBackTogether) {
  if (test::find_program("ffmpeg").empty())
    GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
  const test::ScratchDir dir;
  const std::vector<Stream> streams = with_counts_alone(host_streams(dir));
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    ASSERT_GT(s.bytes.size(), 100000u);
    ASSERT_EQ(mp3_verdict(view_of(s.bytes)), CarveStatus::valid);
  }
  puts_streams_back(streams);
}

TEST(Mp3ReassemblyOnHost, NeverJoinsForeignBytes) {
  if (test::find_program("ffmpeg").empty())
    GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
  const test::ScratchDir dir;
  const std::vector<Stream> streams = with_counts_alone(host_streams(dir));
  // Another tone and another hiss of the same settings.
  const std::string tone_decoy = (dir / "tone_decoy.mp3").string();
  const std::string hiss_decoy = (dir / "hiss_decoy.mp3").string();
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i ";
  for (const std::string& command :
       {ff +
            "sine=frequency=660:duration=20 -ac 2 -c:a libmp3lame -b:a 128k '" +
            tone_decoy + "'",
        ff +
            "anoisesrc=color=pink:amplitude=0.3:duration=20:seed=5 -ac 2 "
            "-c:a libmp3lame -q:a 2 '" +
            hiss_decoy + "'"})
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string tone = read_file(tone_decoy);
  const std::string hiss = read_file(hiss_decoy);
  // Both bitrates, with and without the music CRC.
  const size_t n = streams.size();
  never_joins_foreign_bytes({{streams[0], tone},
                             {streams[1], hiss},
                             {streams[n - 2], tone},
                             {streams[n - 1], hiss}});
}

// Songs as a card's music folder holds them: ffmpeg's libmp3lame at
// 44.1 kHz stereo and several bitrates (a Layer III stream of the same
// settings to the frame chain), an ID3v2.3 tag, bit-exact output.
std::vector<std::string> card_songs(const test::ScratchDir& dir) {
  const struct {
    const char* name;
    const char* source;
    const char* rate;
  } songs[] = {
      {"trk1.mp3", "sine=frequency=440", "128k"},
      {"trk2.mp3", "anoisesrc=c=pink:a=0.2:seed=3", "160k"},
      {"trk3.mp3", "sine=frequency=300", "96k"},
      {"trk4.mp3", "anoisesrc=c=brown:a=0.3:seed=4", "192k"},
  };
  std::vector<std::string> out;
  for (const auto& s : songs) {
    const std::string path = (dir / s.name).string();
    const std::string command =
        std::string(
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi "
            "-i ") +
        s.source + " -t 25 -ac 2 -c:a libmp3lame -b:a " + s.rate +
        " -id3v2_version 3 -metadata title=Track -fflags +bitexact "
        "-flags:a +bitexact '" +
        path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    out.push_back(read_file(path));
  }
  return out;
}

// A song's rest thousands of clusters past its first piece, behind free
// clusters that hold other songs of its settings (the tail of one whose
// start is gone, laid where its frames line up with the break, and one
// never carved) and the bytes of files never carved, then a song carved
// whole: the rest is still found, and with it absent nothing is joined.
TEST(Mp3ReassemblyOnHost, FindsTheRestFarBehindSongsOfTheSameSettings) {
  if (test::find_program("ffmpeg").empty())
    GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
  const test::ScratchDir dir;
  const std::vector<std::string> songs = card_songs(dir);
  const std::string& mp3 = songs[0];
  ASSERT_EQ(mp3_verdict(view_of(mp3)), CarveStatus::valid);
  constexpr size_t CLUSTER = 4096;
  const uint64_t first = CLUSTER * 60;
  const struct {
    const char* what;
    size_t free_clusters;  // of noise and text, besides the songs' clusters
    bool rest_present;
  } cases[] = {
      {"a few hundred clusters off", 300, true},
      {"past 512 free clusters", 700, true},
      {"2600 clusters off, as on the card", 2600, true},
      {"absent", 2600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // [zeros][first piece][song 2, carved whole][song 3's tail, lined up]
    // [song 4's tail][noise and text][song 2 again, carved whole][rest]
    std::string image(CLUSTER, '\0');
    const uint64_t start = image.size();
    image += mp3.substr(0, first);
    const uint64_t held_from = image.size();
    image += padded(songs[1], CLUSTER);
    const uint64_t held_to = image.size();
    image += aligned_tail(mp3, first, songs[2], CLUSTER);
    image += padded(songs[3].substr(songs[3].size() / 2), CLUSTER);
    image += padded(noise(c.free_clusters / 2 * CLUSTER, 21), CLUSTER);
    image += padded(text((c.free_clusters + 1) / 2 * CLUSTER), CLUSTER);
    const uint64_t held2_from = image.size();
    image += padded(songs[1], CLUSTER);
    const uint64_t held2_to = image.size();
    const uint64_t second = image.size();
    image += c.rest_present ? padded(mp3.substr(first), CLUSTER)
                            : noise(CLUSTER * 40, 22);
    image += noise(CLUSTER * 3, 23);
    MemoryFragmentSource source(to_bytes(image), CLUSTER);
    for (auto [from, to] :
         {std::pair{held_from, held_to}, {held2_from, held2_to}}) {
      source.file_begins(from);
      source.hold(from, to);
    }
    source.file_begins(start);
    const Reassembly r =
        mp3_reassemble(start, held_from - start + CLUSTER, source);
    if (c.rest_present) {
      expect_whole(r, {image, start, first, second}, mp3);
    } else {
      expect_cut(r, image, start, first, mp3);
    }
    // A small read per free cluster decides it for every boundary tried.
    EXPECT_LT(source.reads, static_cast<int>(2 * MAX_GAP_CLUSTERS));
  }
}

}  // namespace
}  // namespace salvik
